#pragma once

// Container of one scene: the root node "root" and the operations on nodes by label.

#include <string>
#include <vector>

#include "Umbravis/Matrix4x4.h"
#include "Umbravis/PolygonMesh.h"
#include "Umbravis/SceneGraphNode.h"
#include "Umbravis/Vec3.h"

namespace Umbravis
{

// Owns the root node, under which every object of the scene hangs. Nodes are found by
// label in depth-first pre-order: a node before its descendants, the last-added child (and
// its subtree) before the one added before it; the first match wins. Transformations given
// here are post-multiplied into the node's local matrix, so they act on the node's mesh
// first, in the node's own frame. Loading files is left to subclasses; this class's
// loadSceneGraph only reports that it is not available.
class SceneGraphBinder
{
public:
    // Childless root labelled "root"; unit of length 0.
    SceneGraphBinder();

    // Fresh root (the source's tree is not copied) and the source's unit of length.
    SceneGraphBinder(const SceneGraphBinder& aBinder);

    // Builds the root, then calls this class's loadSceneGraph, which throws "Do not call".
    SceneGraphBinder(const std::string& aFileName, float aUnitOfLength);
    SceneGraphBinder(const char* aFileName, float aUnitOfLength);

    // Destroys the tree.
    virtual ~SceneGraphBinder();

    // Copies the unit of length, then throws Exception "Not implemented".
    SceneGraphBinder& operator=(const SceneGraphBinder& aBinder);

    // Reads a scene file; aUnitOfLength is in mm per unit of the file. Throws "Do not call"
    // in this class.
    virtual void loadSceneGraph(const char* aFileName, float aUnitOfLength);

    // Forwards to the const char* form through the table of virtual operations.
    virtual void loadSceneGraph(const std::string& aFileName, float aUnitOfLength);

    // Scales the node's mesh by aFactors along its own axes; unknown labels are ignored.
    virtual void scaleNode(const char* aLabel, const Vec3<float>& aFactors);

    // Rotates the node by anAngle degrees about anAxis (any length); unknown labels ignored.
    virtual void rotateNode(const char* aLabel, float anAngle, const Vec3<float>& anAxis);

    // Translates the node by aTranslation (mm) in its own frame; unknown labels ignored.
    virtual void translateNode(const char* aLabel, const Vec3<float>& aTranslation);

    // Not available: throw Exception "Not implemented.".
    virtual Matrix4x4<float> getRootNodeTransformationMatrix();
    virtual Matrix4x4<float> getLocalTransformationMatrix(const char* aLabel);
    virtual Matrix4x4<float> getWorldTransformationMatrix(const char* aLabel);
    virtual void setRootNodeTransformationMatrix(const Matrix4x4<float>& aMatrix);
    virtual void setNodeLocalTransformationMatrix(const char* aLabel,
                                                  const Matrix4x4<float>& aMatrix);

    // First node labelled aLabel in the search order above (the root included); null if none.
    SceneGraphNode* findNode(const std::string& aLabel);
    const SceneGraphNode* findNode(const std::string& aLabel) const;

    // String forms of the virtual node operations (dispatched through the table).
    void scaleNode(const std::string& aLabel, const Vec3<float>& aFactors);
    void rotateNode(const std::string& aLabel, float anAngle, const Vec3<float>& anAxis);
    void translateNode(const std::string& aLabel, const Vec3<float>& aTranslation);

    // Not available: throw as the virtual forms do.
    Matrix4x4<float> getLocalTransformationMatrix(const std::string& aLabel);
    Matrix4x4<float> getWorldTransformationMatrix(const std::string& aLabel);

    // Not available: throws Exception "Not implemented.".
    void display();

    // Moves the node so that the centre of its subtree's world bounding box lies on the
    // origin, whatever its own and its parent's matrices turn or scale: the translation is
    // put before the node's local matrix, expressed in the parent's frame. A node whose
    // subtree has no vertex does not move; unknown labels are ignored. Exception when the
    // parent's matrix flattens the space so that no translation of the node reaches the
    // origin (nothing changes then).
    void centreNode(const char* aLabel);
    void centreNode(const std::string& aLabel);
    // The node labelled "root".
    void centreNode();

    // Second names of centreNode.
    void centerNode(const char* aLabel) { centreNode(aLabel); }
    void centerNode(const std::string& aLabel) { centreNode(aLabel); }
    void centerNode() { centreNode(); }

    // Appends under the node labelled aParentLabel a child labelled aLabel drawing a copy of
    // aMesh translated by anOffset (mm); Exception "The parent node does not exist." when
    // there is no such parent. Duplicate labels are accepted.
    void addPolygonMesh(const std::string& aLabel, const PolygonMesh& aMesh,
                        const Vec3<float>& anOffset, const std::string& aParentLabel);

    // Minimum x, y, z then maximum x, y, z of the scene in world coordinates (mm); the
    // largest float and its negation when the scene has no vertex.
    std::vector<float> getBoundingBox() const;

    // Resets the root to a fresh childless node "root" and destroys every former node
    // with its mesh: pointers to them fetched before (findNode, lists kept by a renderer)
    // must be dropped first. The unit of length stays.
    void clearSceneGraph();

    // Scale factor of the last import, in mm per unit of the imported file; 0 before.
    float getUnitOfLength() const { return m_unit_of_length; }

protected:
    SceneGraphNode m_root_node; // owns every node of the tree
    float m_unit_of_length;     // mm per unit of the last imported file
};

} // namespace Umbravis
