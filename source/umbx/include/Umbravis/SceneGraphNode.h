#pragma once

// One node of the labelled scene tree: a mesh to draw, a transformation relative to the
// parent, a cached transformation relative to the world and the children it owns.

#include <map>
#include <string>
#include <vector>

#include "Umbravis/Matrix4x4.h"
#include "Umbravis/PolygonMesh.h"
#include "Umbravis/Vec3.h"

namespace Umbravis
{

class PhotonCrossSection;
class SceneGraphBinder;

// A node owns its children (deleted with it) and its own mesh; the current mesh is either
// null, the own mesh, or a mesh kept alive by the caller. A vertex v of the mesh lands in
// the world at parentWorld x local x (v + offset). The world matrix is cached per node and
// recomputed on the next query after a change of this node's or an ancestor's local matrix;
// walks over subtrees use explicit stacks, so the depth of a tree is not limited by the
// call stack. Not thread-safe: even queries may refresh the cache.
class SceneGraphNode
{
public:
    // Node without mesh, identity local matrix, offset (0, 0, 0).
    explicit SceneGraphNode(const std::string& aLabel = "", SceneGraphNode* apParent = nullptr);

    // Node drawing a copy of aMesh; aOffset (mm) translates the mesh before the local matrix.
    SceneGraphNode(const std::string& aLabel, const PolygonMesh& aMesh, const Vec3<float>& aOffset,
                   SceneGraphNode* apParent = nullptr);

    // Node drawing the caller's mesh (not copied, not owned; must outlive the node).
    SceneGraphNode(const std::string& aLabel, PolygonMesh* apMesh, const Vec3<float>& aOffset,
                   SceneGraphNode* apParent = nullptr);

    // Deep copy: the children are copied too, so no child is ever owned twice. The copy keeps
    // the source's parent pointer without being listed in that parent's children.
    SceneGraphNode(const SceneGraphNode& aNode);

    // Field-by-field assignment with a deep copy of the source's children; the former
    // children of this node are deleted.
    SceneGraphNode& operator=(const SceneGraphNode& aNode);

    // Deletes the whole subtree; a caller-owned current mesh is left alone.
    ~SceneGraphNode();

    // Appends a child without mesh.
    void addChild(const std::string& aLabel);
    // Appends a child drawing a copy of aMesh, translated by aOffset (mm).
    void addChild(const std::string& aLabel, const PolygonMesh& aMesh, const Vec3<float>& aOffset);
    // Appends a child drawing the caller's mesh, translated by aOffset (mm).
    void addChild(const std::string& aLabel, PolygonMesh* apMesh, const Vec3<float>& aOffset);

    // Deletes the direct child apChild with its subtree; false (nothing changes) when
    // apChild is not a direct child.
    bool removeChild(const SceneGraphNode* apChild);

    // Child at anIndex in the order of addition; OutOfBoundsException past the end.
    SceneGraphNode* getChild(unsigned int anIndex);
    const SceneGraphNode* getChild(unsigned int anIndex) const;

    // First direct child labelled aLabel (exact comparison); Exception "Node not found".
    SceneGraphNode* getChild(const std::string& aLabel);
    const SceneGraphNode* getChild(const std::string& aLabel) const;

    // Number of direct children.
    unsigned int getNumberOfChildren() const;

    // Parent node, null for a root.
    SceneGraphNode* getParent() { return m_p_parent; }
    const SceneGraphNode* getParent() const { return m_p_parent; }

    // The node's label.
    std::string& getLabel() { return m_label; }
    const std::string& getLabel() const { return m_label; }

    // The current mesh when one is set, otherwise the own mesh.
    PolygonMesh& getPolygonMesh();
    const PolygonMesh& getPolygonMesh() const;

    // Own mesh = aMesh (copied); the node then draws its own mesh.
    void setGeometry(const PolygonMesh& aMesh);

    // The node draws the caller's mesh (not owned).
    void setGeometryPointer(PolygonMesh* apMesh);

    // Material of the mesh that getPolygonMesh returns.
    PhotonCrossSection& getPhotonCrossSection();
    const PhotonCrossSection& getPhotonCrossSection() const;

    // Draws the current mesh; without one, the own mesh when it has vertices (needs a
    // current OpenGL context).
    void display();

    // As display, as outlines.
    void displayWireFrame();

    // Local matrix x translation by the offset.
    Matrix4x4<float> getLocalTransformationMatrix() const;

    // Local matrix = aMatrix; the world matrices of the subtree become stale. A matrix with
    // a value that is not finite, or whose last row is not (0, 0, 0, 1), throws Exception
    // and leaves the local matrix as it was.
    void setLocalTransformationMatrix(const Matrix4x4<float>& aMatrix);

    // Local matrix = local matrix x aMatrix (aMatrix acts on the mesh first); a product
    // that setLocalTransformationMatrix would refuse throws the same way.
    void applyLocalTransformation(const Matrix4x4<float>& aMatrix);

    // parentWorld x local x translation by the offset, refreshed when stale.
    Matrix4x4<float> getWorldTransformationMatrix() const;

    // Recomputes the world matrix when the cache is stale.
    void checkWorldTransformationMatrix() const;

    // Recomputes the world matrix unconditionally.
    void updateWorldTransformationMatrix() const;

    // Minimum (maximum) corner, in mm, of the world box around the eight corners of the
    // mesh's bounding box placed by the world matrix, so that the box holds the placed
    // mesh under any rotation or mirror; the largest float (or its negation for the
    // maximum) on each axis when the mesh has no vertex.
    Vec3<float> getWorldMinCorner() const;
    Vec3<float> getWorldMaxCorner() const;

    // Component-wise minimum (maximum) of the world boxes of this node and all its
    // descendants that have vertices, in mm.
    Vec3<float> getSubtreeMinCorner() const;
    Vec3<float> getSubtreeMaxCorner() const;

    // Hits of the ray (anOrigin, aDirection) with the mesh placed by world matrix x aMatrix:
    // distance along aDirection to the hit's unit normal.
    std::map<float, Vec3<float>> computeIntersections(const Vec3<float>& anOrigin,
                                                      const Vec3<float>& aDirection,
                                                      const Matrix4x4<float>& aMatrix) const;

private:
    friend class SceneGraphBinder;

    // Copies every field but the children and maps the current mesh onto the own mesh
    // where the source draws its own mesh.
    void copyFieldsFrom(const SceneGraphNode& aNode);

    // Appends deep copies of aNode's children (walked with an explicit stack).
    void appendCopiesOfChildren(const SceneGraphNode& aNode);

    // Deletes every descendant without recursion and empties the children list.
    void deleteChildren();

    // Clears the world-valid flag of this node and every node below it.
    void invalidateSubtree();

    // Folds the world corners of the subtree, minimum when aMinFlag, else maximum.
    Vec3<float> getSubtreeCorner(bool aMinFlag) const;

    // World corner of this node's mesh, or the start value when it has no vertex.
    Vec3<float> getWorldCorner(bool aMinFlag) const;

    std::string m_label;                        // compared byte for byte by every lookup
    PolygonMesh m_own_mesh;                     // geometry that belongs to the node
    PolygonMesh* m_p_current_mesh;              // mesh drawn: own, caller's, or null
    Matrix4x4<float> m_local_matrix;            // parentFromNode, without the offset
    mutable Matrix4x4<float> m_world_matrix;    // cache of worldFromMesh
    Vec3<float> m_offset;                       // translation of the mesh (mm), fixed
    SceneGraphNode* m_p_parent;                 // not owning; null for a root
    std::vector<SceneGraphNode*> m_p_child_set; // owned, in order of addition
    mutable bool m_world_valid;                 // true when m_world_matrix is current
};

} // namespace Umbravis
