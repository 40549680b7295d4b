// Scene import through Assimp: node hierarchy, merged triangle meshes, accumulated
// transformations in the chosen length unit, and the failures. The scene files are written
// by the tests. Imported meshes get vertex buffers, hence the OpenGL context.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <fstream>
#include <string>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "Umbravis/AssimpSceneGraphBinder.h"
#include "Umbravis/Exception.h"
#include "support/GLTestContext.h"

using namespace Umbravis;

namespace
{

const float TOLERANCE = 1e-4f; // mm; products of a few single-precision matrices

std::string tempPath(const std::string& aName)
{
    return ::testing::TempDir() + aName;
}

std::string writeFile(const std::string& aName, const std::string& aContent)
{
    const std::string path = tempPath(aName);
    std::ofstream(path, std::ios::binary) << aContent;
    return path;
}

// Two groups: "first" a quad (two triangles once triangulated), "second" two triangles and
// a line segment, which the import leaves out.
std::string writeTwoGroupObj()
{
    return writeFile("umbx_two_groups.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                            "v 0 0 2\nv 3 0 2\nv 0 4 2\nv 3 4 5\n"
                                            "g first\nf 1 2 3 4\n"
                                            "g second\nf 5 6 7\nf 6 8 7\nl 1 5\n");
}

// glTF 2.0 hierarchy (buffer in a separate file): Top translates by (10, 0, 0) and holds
// two siblings named Twin (offset along z) and Arm, which scales by 2 and holds Hand
// (offset (0, 1, 0)). Every mesh is the triangle (0,0,0), (1,0,0), (0,1,0).
std::string writeHierarchyGltf()
{
    std::string buffer;
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const unsigned short indices[4] = {0, 1, 2, 0};
    buffer.append(reinterpret_cast<const char*>(positions), sizeof(positions));
    buffer.append(reinterpret_cast<const char*>(indices), sizeof(indices));
    writeFile("umbx_hierarchy.bin", buffer);
    return writeFile("umbx_hierarchy.gltf",
                     R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}],
 "nodes": [{"name": "Top", "translation": [10, 0, 0], "children": [1, 2, 3]},
           {"name": "Twin", "mesh": 0, "translation": [0, 0, 1]},
           {"name": "Twin", "mesh": 0, "translation": [0, 0, 2]},
           {"name": "Arm", "scale": [2, 2, 2], "children": [4]},
           {"name": "Hand", "mesh": 0, "translation": [0, 1, 0]}],
 "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
 "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                "min": [0, 0, 0], "max": [1, 1, 0]},
               {"bufferView": 1, "componentType": 5123, "count": 3, "type": "SCALAR"}],
 "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36},
                 {"buffer": 0, "byteOffset": 36, "byteLength": 6}],
 "buffers": [{"byteLength": 44, "uri": "umbx_hierarchy.bin"}]})");
}

void expectVec(const Vec3<float>& anExpected, const Vec3<float>& anActual)
{
    EXPECT_NEAR(anExpected.x, anActual.x, TOLERANCE);
    EXPECT_NEAR(anExpected.y, anActual.y, TOLERANCE);
    EXPECT_NEAR(anExpected.z, anActual.z, TOLERANCE);
}

unsigned int triangleCount(const SceneGraphNode& aNode)
{
    return aNode.getPolygonMesh().getNumberOfFaces();
}

// A mesh of triangles (a fan over its vertices) or of other primitives, for scenes built
// in memory.
aiMesh* makeMesh(unsigned int aVertexCount, unsigned int aPrimitiveTypes, float anX)
{
    aiMesh* mesh = new aiMesh();
    mesh->mPrimitiveTypes = aPrimitiveTypes;
    mesh->mNumVertices = aVertexCount;
    mesh->mVertices = new aiVector3D[aVertexCount];
    for (unsigned int v = 0; v < aVertexCount; ++v)
    {
        mesh->mVertices[v] = aiVector3D(anX + v, float(v % 2), 0);
    }
    const unsigned int corners = (aPrimitiveTypes & aiPrimitiveType_LINE) ? 2 : 3;
    mesh->mNumFaces = aVertexCount - corners + 1;
    mesh->mFaces = new aiFace[mesh->mNumFaces];
    for (unsigned int f = 0; f < mesh->mNumFaces; ++f)
    {
        mesh->mFaces[f].mNumIndices = corners;
        mesh->mFaces[f].mIndices = new unsigned int[corners];
        mesh->mFaces[f].mIndices[0] = 0;
        for (unsigned int k = 1; k < corners; ++k)
        {
            mesh->mFaces[f].mIndices[k] = f + k;
        }
    }
    return mesh;
}

// Scene whose root node "R" holds the given meshes (it owns and frees them).
struct MemoryScene
{
    explicit MemoryScene(const std::vector<aiMesh*>& aMeshes)
    {
        scene.mNumMeshes = unsigned(aMeshes.size());
        scene.mMeshes = new aiMesh*[aMeshes.size()];
        scene.mRootNode = new aiNode("R");
        scene.mRootNode->mNumMeshes = unsigned(aMeshes.size());
        scene.mRootNode->mMeshes = new unsigned int[aMeshes.size()];
        for (unsigned int m = 0; m < aMeshes.size(); ++m)
        {
            scene.mMeshes[m] = aMeshes[m];
            scene.mRootNode->mMeshes[m] = m;
        }
    }
    aiScene scene;
};

class AssimpImportTest : public umbx_test::GLTest
{
};

} // namespace

TEST_F(AssimpImportTest, ObjGroupsBecomeNodesInTheLengthUnit)
{
    const std::string file = writeTwoGroupObj();
    ::testing::internal::CaptureStdout();
    AssimpSceneGraphBinder binder(file, 10.0f); // centimetres
    const std::string listing = ::testing::internal::GetCapturedStdout();

    // The file's root node has no mesh: its two groups hang directly under "root".
    EXPECT_EQ("umbx_two_groups.obj\t2\t0\nfirst\t0\t1\nsecond\t0\t2\n", listing);
    const SceneGraphNode* root = binder.findNode("root");
    ASSERT_EQ(2u, root->getNumberOfChildren());
    const SceneGraphNode* first = root->getChild(0);
    const SceneGraphNode* second = root->getChild(1);
    EXPECT_EQ("first", first->getLabel());
    EXPECT_EQ("second", second->getLabel());
    EXPECT_EQ(2u, triangleCount(*first));  // the quad, triangulated, is kept
    EXPECT_EQ(2u, triangleCount(*second)); // the line is not
    EXPECT_EQ(GLenum(GL_UNSIGNED_INT), second->getPolygonMesh().getIndexType());
    EXPECT_EQ(10.0f, binder.getUnitOfLength());

    // Vertices stay in file units; the unit enters through the local matrix.
    expectVec(Vec3<float>(0, 0, 2), second->getPolygonMesh().getLocalMinCorner());
    expectVec(Vec3<float>(0, 0, 20), second->getWorldMinCorner());
    expectVec(Vec3<float>(30, 40, 50), second->getWorldMaxCorner());
    const std::vector<float> box = binder.getBoundingBox();
    EXPECT_EQ((std::vector<float>{0, 0, 0, 30, 40, 50}), box);

    // A transformed node: moving "second" by one file unit along x is 10 mm in the world.
    binder.translateNode("second", Vec3<float>(1, 0, 0));
    expectVec(Vec3<float>(10, 0, 20), second->getWorldMinCorner());
}

TEST_F(AssimpImportTest, HierarchyAccumulatesTransformations)
{
    ::testing::internal::CaptureStdout();
    AssimpSceneGraphBinder binder(writeHierarchyGltf(), 1.0f);
    const std::string listing = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ("Top\t3\t0\nTwin\t0\t1\nTwin\t0\t1\nArm\t1\t0\nHand\t0\t1\n", listing);

    // Top and Arm carry no triangles: they add no node, and pass their transformations on.
    const SceneGraphNode* root = binder.findNode("root");
    ASSERT_EQ(3u, root->getNumberOfChildren());
    const SceneGraphNode* twin_a = root->getChild(0);
    const SceneGraphNode* twin_b = root->getChild(1);
    const SceneGraphNode* hand = root->getChild(2);
    EXPECT_EQ("Twin", twin_a->getLabel());
    EXPECT_EQ("Twin", twin_b->getLabel());
    EXPECT_EQ("Hand", hand->getLabel());
    EXPECT_NE(&twin_a->getPolygonMesh(), &twin_b->getPolygonMesh());
    expectVec(Vec3<float>(11, 0, 1), twin_a->getWorldTransformationMatrix() * Vec3<float>(1, 0, 0));
    expectVec(Vec3<float>(11, 0, 2), twin_b->getWorldTransformationMatrix() * Vec3<float>(1, 0, 0));
    // Hand: translate(10,0,0) x scale 2 x translate(0,1,0): (1,0,0) -> (1,1,0) -> (2,2,0)
    // -> (12, 2, 0).
    expectVec(Vec3<float>(12, 2, 0), hand->getWorldTransformationMatrix() * Vec3<float>(1, 0, 0));
    expectVec(Vec3<float>(10, 2, 0), hand->getWorldMinCorner());
    expectVec(Vec3<float>(12, 4, 0), hand->getWorldMaxCorner());
    EXPECT_EQ(binder.findNode("Twin"), twin_b); // the later sibling is found first
}

TEST_F(AssimpImportTest, UnitScalesVerticesAndTranslations)
{
    const std::string file =
        writeFile("umbx_one_vertex.obj", "v 1 2 3\nv 2 2 3\nv 1 3 3\nf 1 2 3\n");
    ::testing::internal::CaptureStdout();
    AssimpSceneGraphBinder binder(file.c_str(), 10.0f);
    ::testing::internal::GetCapturedStdout();
    const SceneGraphNode* node = binder.findNode("root")->getChild(0);
    expectVec(Vec3<float>(10, 20, 30), node->getWorldMinCorner());

    ::testing::internal::CaptureStdout();
    AssimpSceneGraphBinder gltf(writeHierarchyGltf(), 10.0f);
    ::testing::internal::GetCapturedStdout();
    expectVec(Vec3<float>(120, 20, 0),
              gltf.findNode("Hand")->getWorldTransformationMatrix() * Vec3<float>(1, 0, 0));
}

TEST_F(AssimpImportTest, SecondLoadAddsBesideTheFirst)
{
    const std::string file = writeTwoGroupObj();
    AssimpSceneGraphBinder binder;
    ::testing::internal::CaptureStdout();
    binder.loadSceneGraph(file, 1.0f);
    SceneGraphNode* first_first = binder.findNode("root")->getChild(0);
    binder.loadSceneGraph(file.c_str(), 2.0f);
    const std::string listing = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(2u * 3u, unsigned(std::count(listing.begin(), listing.end(), '\n')));
    ASSERT_EQ(4u, binder.findNode("root")->getNumberOfChildren());
    EXPECT_EQ(first_first, binder.findNode("root")->getChild(0));
    EXPECT_EQ(2u, triangleCount(*first_first)); // the first set keeps its own geometry
    EXPECT_EQ(2.0f, binder.getUnitOfLength());
    EXPECT_NE(nullptr, binder.getScene());
}

TEST_F(AssimpImportTest, CopiesRebuildTheNodesWithoutTheSourceScene)
{
    ::testing::internal::CaptureStdout();
    AssimpSceneGraphBinder* source = new AssimpSceneGraphBinder(writeHierarchyGltf(), 10.0f);
    AssimpSceneGraphBinder copy(*source);
    ::testing::internal::GetCapturedStdout();
    delete source; // its importer frees the scene; the copy never reads it
    EXPECT_EQ(nullptr, copy.getScene());
    EXPECT_EQ(10.0f, copy.getUnitOfLength());
    ASSERT_EQ(3u, copy.findNode("root")->getNumberOfChildren());
    expectVec(Vec3<float>(120, 20, 0),
              copy.findNode("Hand")->getWorldTransformationMatrix() * Vec3<float>(1, 0, 0));

    AssimpSceneGraphBinder target;
    try
    {
        target = copy;
        ADD_FAILURE() << "assignment must throw";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(0u, std::string(e.what()).find("Error: Not implemented\n"));
    }
    EXPECT_EQ(10.0f, target.getUnitOfLength());
}

TEST_F(AssimpImportTest, MergedMeshesOfOneNode)
{
    // One node with triangle meshes of 3, 4 and 5 vertices and a line mesh in between.
    MemoryScene memory(
        {makeMesh(3, aiPrimitiveType_TRIANGLE, 0),
         makeMesh(4, aiPrimitiveType_TRIANGLE | aiPrimitiveType_NGONEncodingFlag, 10),
         makeMesh(3, aiPrimitiveType_LINE, 50), makeMesh(5, aiPrimitiveType_TRIANGLE, 20)});
    AssimpSceneGraphBinder binder;
    ::testing::internal::CaptureStdout();
    binder.importScene(&memory.scene, 1.0f);
    ::testing::internal::GetCapturedStdout();

    const PolygonMesh& mesh = binder.findNode("R")->getPolygonMesh();
    ASSERT_EQ(12u, mesh.getNumberOfVertices());
    ASSERT_EQ(3u * (1 + 2 + 3), mesh.getNumberOfIndices());
    // Second mesh's indices raised by 3, third's (after the skipped lines) by 7.
    const unsigned int expected[18] = {0, 1, 2, 3, 4, 5, 3, 5, 6, 7, 8, 9, 7, 9, 10, 7, 10, 11};
    for (unsigned int k = 0; k < 18; ++k)
    {
        EXPECT_EQ(expected[k], mesh.getIndex(k)) << k;
    }
    expectVec(Vec3<float>(10, 0, 0), mesh.getVertex(3));
    expectVec(Vec3<float>(20, 0, 0), mesh.getVertex(7));
    EXPECT_EQ(&memory.scene, binder.getScene());
}

TEST_F(AssimpImportTest, NodeWithoutTrianglesPassesItsTransformationOn)
{
    MemoryScene memory({makeMesh(3, aiPrimitiveType_LINE, 0), makeMesh(3, aiPrimitiveType_POINT, 0),
                        makeMesh(3, aiPrimitiveType_TRIANGLE, 0)});
    // Root R holds only lines and points; its child C the triangle mesh.
    memory.scene.mRootNode->mNumMeshes = 2;
    memory.scene.mRootNode->mTransformation =
        aiMatrix4x4(1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    aiNode* child = new aiNode("C");
    child->mNumMeshes = 1;
    child->mMeshes = new unsigned int[1]{2};
    memory.scene.mRootNode->addChildren(1, &child);

    AssimpSceneGraphBinder binder;
    ::testing::internal::CaptureStdout();
    binder.importScene(&memory.scene, 2.0f);
    EXPECT_EQ("R\t1\t2\nC\t0\t1\n", ::testing::internal::GetCapturedStdout());
    ASSERT_EQ(1u, binder.findNode("root")->getNumberOfChildren());
    const SceneGraphNode* c = binder.findNode("root")->getChild(0);
    EXPECT_EQ("C", c->getLabel());
    // S x translate(5, 0, 0): vertex (1, 1, 0) -> (6, 1, 0) -> (12, 2, 0).
    expectVec(Vec3<float>(12, 2, 0), c->getWorldTransformationMatrix() * Vec3<float>(1, 1, 0));
}

TEST_F(AssimpImportTest, FaceIndexOutsideItsMeshIsRejected)
{
    aiMesh* bad = makeMesh(4, aiPrimitiveType_TRIANGLE, 0);
    bad->mFaces[1].mIndices[2] = 4; // one past the last vertex
    MemoryScene memory({makeMesh(3, aiPrimitiveType_TRIANGLE, 0), bad});
    AssimpSceneGraphBinder binder;
    ::testing::internal::CaptureStdout();
    try
    {
        binder.importScene(&memory.scene, 1.0f);
        ADD_FAILURE() << "no exception";
    }
    catch (const Exception& e)
    {
        EXPECT_NE(std::string::npos,
                  std::string(e.what()).find("Face 1 of mesh 1 of the imported scene refers to "
                                             "vertex 4, but the mesh has 4 vertices."))
            << e.what();
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, binder.findNode("root")->getNumberOfChildren()); // nothing reached the GPU
}

// A file that Assimp reads but that holds only lines and points (as some exporters
// write a scene whose solids they could not export) is no scene to X-ray: an error
// naming the file, with the nodes and the unit of an earlier load kept.
TEST_F(AssimpImportTest, FileWithoutTriangleMeshIsAnError)
{
    AssimpSceneGraphBinder binder;
    ::testing::internal::CaptureStdout();
    binder.loadSceneGraph(writeTwoGroupObj(), 10.0f);
    const std::string lines =
        writeFile("umbx_lines_only.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2\nl 2 3\np 3\n");
    try
    {
        binder.loadSceneGraph(lines, 2.0f);
        ADD_FAILURE() << "no exception";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(0u, std::string(e.what()).find("Error: Cannot import the scene file \"" + lines +
                                                 "\": it holds no triangle mesh.\n"))
            << e.what();
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(2u, binder.findNode("root")->getNumberOfChildren());
    EXPECT_EQ(10.0f, binder.getUnitOfLength());
    EXPECT_EQ(nullptr, binder.getScene()); // the importer released the earlier scene

    ::testing::internal::CaptureStdout();
    EXPECT_THROW(AssimpSceneGraphBinder(lines, 1.0f), Exception);
    ::testing::internal::GetCapturedStdout();
}

TEST_F(AssimpImportTest, UnreadableFilesReportTheirCause)
{
    AssimpSceneGraphBinder binder;
    const std::string missing = tempPath("umbx_no_such_scene.obj");
    try
    {
        binder.loadSceneGraph(missing, 1.0f);
        ADD_FAILURE() << "no exception";
    }
    catch (const FileDoesNotExistException& e)
    {
        EXPECT_NE(std::string::npos, std::string(e.what()).find(missing)) << e.what();
        EXPECT_NE(std::string::npos, std::string(e.what()).find("in Function: loadSceneGraph"));
    }
    EXPECT_THROW(AssimpSceneGraphBinder(missing, 1.0f), FileDoesNotExistException);

    // A file that Assimp cannot read: the message names it and gives Assimp's own text.
    const std::string broken =
        writeFile("umbx_broken.ply", "ply\nformat ascii 1.0\nelement vertex 3\n"
                                     "property float x\nend_header\n0 0\n");
    Assimp::Importer reference;
    ASSERT_EQ(nullptr, reference.ReadFile(broken, aiProcess_ValidateDataStructure |
                                                      aiProcessPreset_TargetRealtime_Quality));
    const std::string assimp_text = reference.GetErrorString();
    ASSERT_FALSE(assimp_text.empty());
    try
    {
        binder.loadSceneGraph(broken, 1.0f);
        ADD_FAILURE() << "no exception";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(0u, std::string(e.what()).find("Error: Cannot import the scene file \"" + broken +
                                                 "\": " + assimp_text + "\n"))
            << e.what();
    }
    EXPECT_EQ(0u, binder.findNode("root")->getNumberOfChildren());
    EXPECT_EQ(0.0f, binder.getUnitOfLength());
    EXPECT_EQ(nullptr, binder.getScene());
}

// One triangle whose second index is -1, read as 4294967295: Assimp's reader passes it on,
// and the post-processing steps of the preset read far outside the vertex array (they
// crashed the process). Validated first, the file is refused with a message naming it.
TEST_F(AssimpImportTest, FaceIndexOutOfRangeIsRefusedBeforePostProcessing)
{
    const auto writePly = [](const std::string& aName, const char* aFace)
    {
        return writeFile(aName, std::string("ply\nformat ascii 1.0\nelement vertex 3\n"
                                            "property float x\nproperty float y\n"
                                            "property float z\nelement face 1\n"
                                            "property list uchar int vertex_indices\n"
                                            "end_header\n0 0 0\n1 0 0\n0 1 0\n") +
                                    aFace + "\n");
    };
    const std::string hostile = writePly("umbx_face_index_minus_one.ply", "3 0 -1 2");
    AssimpSceneGraphBinder binder;
    try
    {
        binder.loadSceneGraph(hostile, 1.0f);
        ADD_FAILURE() << "no exception";
    }
    catch (const Exception& e)
    {
        const std::string text = e.what();
        const std::string first_line = text.substr(0, text.find('\n'));
        EXPECT_EQ(0u, first_line.find("Error: Cannot import the scene file \"" + hostile +
                                      "\": Validation failed: "))
            << text;
        EXPECT_NE(std::string::npos, first_line.find("out of range")) << text;
    }
    EXPECT_EQ(0u, binder.findNode("root")->getNumberOfChildren());
    EXPECT_EQ(nullptr, binder.getScene());

    // With the index in range the same file is one triangle.
    ::testing::internal::CaptureStdout();
    binder.loadSceneGraph(writePly("umbx_face_index_in_range.ply", "3 0 1 2"), 1.0f);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(1u, binder.findNode("root")->getNumberOfChildren());
    EXPECT_EQ(1u, triangleCount(*binder.findNode("root")->getChild(0)));
}
