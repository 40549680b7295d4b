#include "Umbravis/AssimpSceneGraphBinder.h"

#include <fstream>
#include <iostream>
#include <utility>
#include <vector>

#include <assimp/mesh.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "Umbravis/Exception.h"
#include "Umbravis/OpenGLUtilities.h"

namespace Umbravis
{

namespace
{

// The real-time quality preset: calc. tangent space, join identical vertices, triangulate,
// smooth normals, split large meshes, limit bone weights, improve cache locality, remove
// redundant materials, sort by primitive type, find degenerates and invalid data, UV coords.
// In front of them Assimp validates what its reader returned: the steps of the preset trust
// it, and a face index outside its mesh, for one, crashes them. A valid scene passes
// unchanged; an invalid one fails the read with Assimp's "Validation failed: ..." text.
const unsigned int IMPORT_FLAGS =
    aiProcess_ValidateDataStructure | aiProcessPreset_TargetRealtime_Quality;
// Pins the set of post-processing steps: a library whose preset differs stops the build instead of
// silently changing the geometry the conversion receives.
static_assert(aiProcessPreset_TargetRealtime_Quality == 0x79ACB,
              "unexpected post-processing preset");

// True for a mesh of triangles only. Triangulation marks meshes that came from polygons
// with the n-gon encoding flag, which says nothing about the primitives themselves.
bool isTriangleMesh(const aiMesh& aMesh)
{
    // Masks the encoding flag out before comparing. Triangles from polygons give 0x14, which
    // becomes 0x4 and passes; a mix of lines and triangles gives 0x6 and fails.
    return (aMesh.mPrimitiveTypes & ~unsigned(aiPrimitiveType_NGONEncodingFlag)) ==
           unsigned(aiPrimitiveType_TRIANGLE);
}

// Names the scene in error messages; the file name is empty after importScene.
std::string describeSource(const std::string& aFileName)
{
    return aFileName.empty() ? std::string("the imported scene") : "\"" + aFileName + "\"";
}

// Row-major Assimp matrix to the column-major layout of Matrix4x4 (same transformation).
Matrix4x4<float> toMatrix4x4(const aiMatrix4x4& aMatrix)
{
    Matrix4x4<float> result;
    for (unsigned int r = 0; r < 4; ++r)
    {
        for (unsigned int c = 0; c < 4; ++c)
        {
            result(r, c) = float(aMatrix[r][c]);
        }
    }
    return result;
}

} // namespace

AssimpSceneGraphBinder::AssimpSceneGraphBinder()
    : SceneGraphBinder(), m_p_scene(nullptr), m_p_converted_scene(nullptr)
{
}

// The delegated constructor has completed before loading starts, so an exception from
// loadSceneGraph still runs the destructor.
AssimpSceneGraphBinder::AssimpSceneGraphBinder(const char* aFileName, float aUnitOfLength)
    : AssimpSceneGraphBinder()
{
    loadSceneGraph(aFileName, aUnitOfLength);
}

AssimpSceneGraphBinder::AssimpSceneGraphBinder(const std::string& aFileName, float aUnitOfLength)
    : AssimpSceneGraphBinder()
{
    loadSceneGraph(aFileName.c_str(), aUnitOfLength);
}

// The source's scene pointer is only read, not kept, because the source's importer may own that
// scene. The conversion therefore runs with m_p_scene null and finds its meshes through
// m_p_converted_scene.
AssimpSceneGraphBinder::AssimpSceneGraphBinder(const AssimpSceneGraphBinder& aBinder)
    : SceneGraphBinder(aBinder), m_p_scene(nullptr), m_p_converted_scene(nullptr),
      m_file_name(aBinder.m_file_name)
{
    if (aBinder.m_p_scene)
    {
        convertScene(aBinder.m_p_scene, aBinder.m_unit_of_length);
    }
}

AssimpSceneGraphBinder& AssimpSceneGraphBinder::operator=(const AssimpSceneGraphBinder& aBinder)
{
    SceneGraphBinder::operator=(aBinder);
    return *this;
}

AssimpSceneGraphBinder::~AssimpSceneGraphBinder() = default;

void AssimpSceneGraphBinder::loadSceneGraph(const char* aFileName, float aUnitOfLength)
{
    const std::string file_name(aFileName ? aFileName : "");
    {
        std::ifstream input(file_name);
        if (!input.is_open())
        {
            UMBX_THROW(FileDoesNotExistException, file_name);
        }
    }
    // Every imported mesh gets its vertex buffer at once.
    requireCurrentContext("A scene import");

    const aiScene* p_scene = m_importer.ReadFile(file_name, IMPORT_FLAGS);
    if (!p_scene)
    {
        // A failed read also frees the importer's previous scene.
        m_p_scene = nullptr;
        UMBX_THROW(Exception, "Cannot import the scene file \"" + file_name +
                                  "\": " + m_importer.GetErrorString());
    }
    const std::string previous_file_name = m_file_name;
    const float previous_unit = m_unit_of_length;
    const unsigned int previous_children = m_root_node.getNumberOfChildren();
    m_file_name = file_name;
    m_p_scene = p_scene;
    m_unit_of_length = aUnitOfLength;
    convertScene(p_scene, aUnitOfLength);

    // Every converted node holds triangles and hangs under the root: none added means the
    // file gave no triangle mesh, which is no scene to X-ray.
    if (m_root_node.getNumberOfChildren() == previous_children)
    {
        m_importer.FreeScene();
        m_p_scene = nullptr;
        m_file_name = previous_file_name;
        m_unit_of_length = previous_unit;
        UMBX_THROW(Exception, "Cannot import the scene file \"" + file_name +
                                  "\": it holds no triangle mesh.");
    }
}

void AssimpSceneGraphBinder::importScene(const aiScene* apScene, float aUnitOfLength)
{
    requireCurrentContext("A scene import");
    m_file_name.clear(); // a scene handed over directly comes from no known file
    m_p_scene = apScene;
    m_unit_of_length = aUnitOfLength;
    convertScene(apScene, aUnitOfLength);
}

void AssimpSceneGraphBinder::convertScene(const aiScene* apScene, float aUnitOfLength)
{
    if (!apScene || !apScene->mRootNode)
    {
        return;
    }
    // Starts as the identity, so only the diagonal needs setting. Being the leftmost factor, it
    // scales node translations as well as vertices: with a unit of 10, a point at (1, 2, 3) ends
    // at (10, 20, 30).
    aiMatrix4x4 scale;
    scale.a1 = aUnitOfLength;
    scale.b2 = aUnitOfLength;
    scale.c3 = aUnitOfLength;

    // Tells importNode which scene its mesh indices refer to. It is reset on success and on
    // failure, so no later call can read a scene that has since been freed.
    m_p_converted_scene = apScene;
    try
    {
        importNode(apScene->mRootNode, &m_root_node, scale);
    }
    catch (...)
    {
        m_p_converted_scene = nullptr;
        throw;
    }
    m_p_converted_scene = nullptr;
}

void AssimpSceneGraphBinder::importNode(const aiNode* anAssimpNode, SceneGraphNode* apParent,
                                        aiMatrix4x4 aMatrix)
{
    const aiScene* p_scene = m_p_converted_scene ? m_p_converted_scene : m_p_scene;
    if (!anAssimpNode || !apParent || !p_scene)
    {
        return;
    }

    struct PendingNode
    {
        const aiNode* p_node;
        SceneGraphNode* p_parent;
        aiMatrix4x4 matrix;
    };
    // Explicit stack, children pushed in reverse so that they are converted in array order
    // and every node before its children.
    std::vector<PendingNode> stack;
    stack.push_back({anAssimpNode, apParent, aMatrix});

    std::vector<float> vertices;
    std::vector<unsigned int> indices;
    while (!stack.empty())
    {
        const PendingNode pending = stack.back();
        stack.pop_back();
        const aiNode& node = *pending.p_node;
        const std::string name(node.mName.C_Str());

        std::cout << name << '\t' << node.mNumChildren << '\t' << node.mNumMeshes << std::endl;

        const aiMatrix4x4 transformation = pending.matrix * node.mTransformation;

        vertices.clear();
        indices.clear();
        for (unsigned int m = 0; m < node.mNumMeshes; ++m)
        {
            const unsigned int mesh_index = node.mMeshes[m];
            if (mesh_index >= p_scene->mNumMeshes || !p_scene->mMeshes[mesh_index])
            {
                UMBX_THROW(Exception, "Node \"" + name + "\" of " + describeSource(m_file_name) +
                                          " refers to mesh " + std::to_string(mesh_index) +
                                          ", which the scene does not have.");
            }
            const aiMesh& mesh = *p_scene->mMeshes[mesh_index];
            if (!isTriangleMesh(mesh))
            {
                continue;
            }
            if (mesh.mNumVertices && !mesh.mVertices)
            {
                UMBX_THROW(Exception, "Mesh " + std::to_string(mesh_index) + " of " +
                                          describeSource(m_file_name) + " has no vertex array.");
            }
            const std::size_t base = vertices.size() / 3;
            if (base + mesh.mNumVertices > 0xFFFFFFFFull)
            {
                UMBX_THROW(Exception, "Node \"" + name + "\" of " + describeSource(m_file_name) +
                                          " has too many vertices.");
            }
            // Every index is checked against its own mesh before anything reaches the GPU.
            for (unsigned int f = 0; f < mesh.mNumFaces; ++f)
            {
                const aiFace& face = mesh.mFaces[f];
                if (face.mNumIndices != 3 || !face.mIndices)
                {
                    UMBX_THROW(Exception, "Face " + std::to_string(f) + " of mesh " +
                                              std::to_string(mesh_index) + " of " +
                                              describeSource(m_file_name) + " is not a triangle.");
                }
                for (unsigned int k = 0; k < 3; ++k)
                {
                    const unsigned int index = face.mIndices[k];
                    if (index >= mesh.mNumVertices)
                    {
                        UMBX_THROW(Exception, "Face " + std::to_string(f) + " of mesh " +
                                                  std::to_string(mesh_index) + " of " +
                                                  describeSource(m_file_name) +
                                                  " refers to vertex " + std::to_string(index) +
                                                  ", but the mesh has " +
                                                  std::to_string(mesh.mNumVertices) + " vertices.");
                    }
                    indices.push_back(unsigned(base) + index);
                }
            }
            for (unsigned int v = 0; v < mesh.mNumVertices; ++v)
            {
                vertices.push_back(float(mesh.mVertices[v].x));
                vertices.push_back(float(mesh.mVertices[v].y));
                vertices.push_back(float(mesh.mVertices[v].z));
            }
        }

        SceneGraphNode* p_children_parent = pending.p_parent;
        aiMatrix4x4 children_matrix = transformation;
        if (!vertices.empty() && !indices.empty())
        {
            pending.p_parent->addChild(name);
            SceneGraphNode* p_child =
                pending.p_parent->getChild(pending.p_parent->getNumberOfChildren() - 1);
            PolygonMesh& polygon_mesh = p_child->getPolygonMesh();
            // The normals are computed with the data, before the upload.
            polygon_mesh.setInternalData(GL_TRIANGLES, vertices, indices, true, GL_STATIC_DRAW);
            p_child->setLocalTransformationMatrix(toMatrix4x4(transformation));

            p_children_parent = p_child;
            children_matrix = aiMatrix4x4();
        }

        for (unsigned int c = node.mNumChildren; c-- > 0;)
        {
            if (node.mChildren && node.mChildren[c])
            {
                stack.push_back({node.mChildren[c], p_children_parent, children_matrix});
            }
        }
    }
}

} // namespace Umbravis
