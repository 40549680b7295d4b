#pragma once

// Scene container filled from any 3-D scene file that the Assimp library reads.

#include <string>

#include <assimp/Importer.hpp>
#include <assimp/matrix4x4.h>

#include "Umbravis/SceneGraphBinder.h"

struct aiScene;
struct aiNode;

namespace Umbravis
{

// Each Assimp node that carries triangles becomes one SceneGraphNode labelled with the
// node's name, holding one merged triangle mesh (vertices in file units) and, as its local
// matrix, the transformation accumulated since the nearest converted ancestor; the unit
// of length enters once, as a scale at the top of the hierarchy. Nodes without triangles
// add no node and pass their transformation on to their children. Importing builds vertex
// buffers, so it needs a current OpenGL context.
class AssimpSceneGraphBinder : public SceneGraphBinder
{
public:
    using SceneGraphBinder::loadSceneGraph;

    // Empty scene (root only), no imported scene.
    AssimpSceneGraphBinder();

    // Empty scene, then loadSceneGraph(aFileName, aUnitOfLength).
    AssimpSceneGraphBinder(const char* aFileName, float aUnitOfLength);
    AssimpSceneGraphBinder(const std::string& aFileName, float aUnitOfLength);

    // Rebuilds the source's imported nodes in a fresh tree. The copy does not keep the
    // source's scene, which the source's importer owns and frees.
    AssimpSceneGraphBinder(const AssimpSceneGraphBinder& aBinder);

    // Copies the unit of length, then throws Exception "Not implemented".
    AssimpSceneGraphBinder& operator=(const AssimpSceneGraphBinder& aBinder);

    // Destroys the importer (and its scene), then the tree.
    ~AssimpSceneGraphBinder() override;

    // Reads, validates and post-processes the file and adds its nodes under the root (a
    // second load adds a second set beside the first). aUnitOfLength is in mm per unit of
    // the file. FileDoesNotExistException when the file cannot be opened; Exception naming
    // the file, with Assimp's error text, when Assimp cannot read it or finds its data
    // invalid, or when a face refers to a vertex that its mesh does not have or the file
    // holds no triangle mesh (the tree and the unit of length are then as before).
    void loadSceneGraph(const char* aFileName, float aUnitOfLength) override;

    // Records apScene and the unit (mm per file unit), then converts from its root node.
    void importScene(const aiScene* apScene, float aUnitOfLength);

    // Converts anAssimpNode and its descendants under apParent; aMatrix is the running
    // transformation (row-major, as Assimp holds it) not yet carried by apParent.
    void importNode(const aiNode* anAssimpNode, SceneGraphNode* apParent, aiMatrix4x4 aMatrix);

    // The scene of the last import, owned by the importer; null before.
    const aiScene* getScene() const { return m_p_scene; }

private:
    // Converts from the root node of apScene with the scale of aUnitOfLength.
    void convertScene(const aiScene* apScene, float aUnitOfLength);

    Assimp::Importer m_importer;        // reads the file; owns the scene it returns
    const aiScene* m_p_scene;           // scene of the last import, not owning
    const aiScene* m_p_converted_scene; // scene being converted (for index checks)
    std::string m_file_name;            // file of the last load, named in error messages
};

} // namespace Umbravis
