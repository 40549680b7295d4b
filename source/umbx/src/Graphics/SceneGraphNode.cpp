/*
 * Implements a tree node that owns its children, shows either its own mesh or one it merely points
 * to, and places it with a local matrix and an offset. World matrices are cached: a change of
 * local matrix marks the whole subtree stale, and the next read refreshes the stale chain from the
 * top down. Boxes and ray intersections go through that cache, so they follow earlier moves
 * without an explicit update. Copying, deleting and traversing subtrees use explicit stacks
 * instead of recursion. A current mesh pointer may point inside its own node, which is why each
 * copy has to redirect it.
 */
#include "Umbravis/SceneGraphNode.h"

#include <algorithm>
#include <cfloat>
#include <sstream>
#include <utility>

#include "Umbravis/Exception.h"
#include "Umbravis/MeshEnclosure.h"
#include "Umbravis/PhotonCrossSection.h"

namespace Umbravis
{

namespace
{

// Message of a child index past the last child of the node aLabel.
std::string noChildAt(const std::string& aLabel, unsigned int anIndex, std::size_t aCount)
{
    std::string message = "The node \"" + aLabel + "\" has no child at index " +
                          std::to_string(anIndex) + ": it has ";
    // Zero is handled first because aCount - 1 below would wrap around. With 3 children the last
    // sentence reads "3 children, at indices 0 to 2".
    if (aCount == 0)
    {
        return message + "no child.";
    }
    if (aCount == 1)
    {
        return message + "1 child, at index 0.";
    }
    return message + std::to_string(aCount) + " children, at indices 0 to " +
           std::to_string(aCount - 1) + ".";
}

// Why aMatrix cannot be the local matrix of the node aLabel, "" when it can: a value that
// is not finite, or a last row other than (0, 0, 0, 1). The renderer interpolates the
// mesh's own coordinates across each triangle before it applies the matrix, which places
// the surface right only for a matrix that keeps w = 1.
std::string refusalOfLocalMatrix(const Matrix4x4<float>& aMatrix, const std::string& aLabel)
{
    std::ostringstream message;
    // An index below 16 designates a value that is not finite. Values are stored column by column,
    // so value 13 is row 1 of column 3, and the last row is made of values 3, 7, 11 and 15.
    const unsigned int non_finite = aMatrix.findNonFiniteValue();
    if (non_finite < 16)
    {
        message << "Invalid transformation of the node \"" << aLabel << "\": value " << non_finite
                << " is " << aMatrix[non_finite] << "; every value must be finite.";
    }
    else if (!aMatrix.isAffine())
    {
        message << "Invalid transformation of the node \"" << aLabel << "\": its last row is ("
                << aMatrix[3] << ", " << aMatrix[7] << ", " << aMatrix[11] << ", " << aMatrix[15]
                << "), not (0, 0, 0, 1); a projective matrix cannot place a mesh.";
    }
    return message.str();
}

} // namespace

// Stores the parent pointer but does not enter the node in the parent's child list; addChild does
// both. With no current mesh, getPolygonMesh falls back to the node's own mesh.
SceneGraphNode::SceneGraphNode(const std::string& aLabel, SceneGraphNode* apParent)
    : m_label(aLabel), m_p_current_mesh(nullptr), m_offset(0, 0, 0), m_p_parent(apParent),
      m_world_valid(false)
{
}

SceneGraphNode::SceneGraphNode(const std::string& aLabel, const PolygonMesh& aMesh,
                               const Vec3<float>& aOffset, SceneGraphNode* apParent)
    : m_label(aLabel), m_own_mesh(aMesh), m_p_current_mesh(&m_own_mesh), m_offset(aOffset),
      m_p_parent(apParent), m_world_valid(false)
{
}

// The node keeps the pointer and does not delete the mesh, so the caller must keep it alive for as
// long as the node uses it.
SceneGraphNode::SceneGraphNode(const std::string& aLabel, PolygonMesh* apMesh,
                               const Vec3<float>& aOffset, SceneGraphNode* apParent)
    : m_label(aLabel), m_p_current_mesh(apMesh), m_offset(aOffset), m_p_parent(apParent),
      m_world_valid(false)
{
}

// Deep copy of the subtree. The copy names the same parent as the source without being in that
// parent's child list, and since matrix, offset and parent all match, the copied world cache
// remains right.
SceneGraphNode::SceneGraphNode(const SceneGraphNode& aNode)
    : m_label(aNode.m_label), m_own_mesh(aNode.m_own_mesh), m_p_current_mesh(nullptr),
      m_local_matrix(aNode.m_local_matrix), m_world_matrix(aNode.m_world_matrix),
      m_offset(aNode.m_offset), m_p_parent(aNode.m_p_parent), m_world_valid(aNode.m_world_valid)
{
    // A source showing its own mesh must yield a copy showing the copy's mesh; the raw address
    // would still lead into the source and dangle after its deletion. A pointer to an outside mesh
    // is shared as it is.
    m_p_current_mesh =
        (aNode.m_p_current_mesh == &aNode.m_own_mesh) ? &m_own_mesh : aNode.m_p_current_mesh;
    try
    {
        appendCopiesOfChildren(aNode);
    }
    catch (...)
    {
        // The destructor does not run when a constructor throws, so the children copied so far
        // have to be deleted here.
        deleteChildren();
        throw;
    }
}

SceneGraphNode& SceneGraphNode::operator=(const SceneGraphNode& aNode)
{
    // Self-assignment leaves the existing children in place, so pointers to them stay valid.
    if (this == &aNode)
    {
        return *this;
    }

    // Copy the source's subtree before deleting the former children: the source may be one
    // of them.
    SceneGraphNode copy(aNode);

    deleteChildren();
    // Reads from the copy because aNode may have just been deleted along with the former children.
    copyFieldsFrom(copy);
    m_p_child_set = std::move(copy.m_p_child_set);
    // The local copy must end up without children, or its destructor would delete the nodes that
    // now belong to this one.
    copy.m_p_child_set.clear();
    for (SceneGraphNode* p_child : m_p_child_set)
    {
        // The adopted children still point at the local copy, which disappears on return.
        p_child->m_p_parent = this;
    }
    return *this;
}

SceneGraphNode::~SceneGraphNode()
{
    // Frees the descendants but does not take the node out of its parent's list; removeChild is
    // the way to delete a node that is still attached.
    deleteChildren();
}

// Copies everything except the child list. The parent pointer comes from the source too, so a
// caller building a new tree must set it again afterwards.
void SceneGraphNode::copyFieldsFrom(const SceneGraphNode& aNode)
{
    m_label = aNode.m_label;
    m_own_mesh = aNode.m_own_mesh;
    m_p_current_mesh =
        (aNode.m_p_current_mesh == &aNode.m_own_mesh) ? &m_own_mesh : aNode.m_p_current_mesh;
    m_local_matrix = aNode.m_local_matrix;
    m_world_matrix = aNode.m_world_matrix;
    m_offset = aNode.m_offset;
    m_p_parent = aNode.m_p_parent;
    m_world_valid = aNode.m_world_valid;
}

void SceneGraphNode::appendCopiesOfChildren(const SceneGraphNode& aNode)
{
    // Pairs (source node, its copy) whose children remain to be copied.
    std::vector<std::pair<const SceneGraphNode*, SceneGraphNode*>> stack;
    stack.emplace_back(&aNode, this);
    while (!stack.empty())
    {
        const SceneGraphNode* p_source = stack.back().first;
        SceneGraphNode* p_target = stack.back().second;
        stack.pop_back();

        // Space is reserved before any node is allocated, so the push_back below cannot fail and
        // leak the new node.
        p_target->m_p_child_set.reserve(p_source->m_p_child_set.size());
        for (const SceneGraphNode* p_source_child : p_source->m_p_child_set)
        {
            // Null entries are dropped, which can shift indices: children A, null, B are copied as
            // A, B, and B moves from index 2 to 1.
            if (!p_source_child)
            {
                continue;
            }
            SceneGraphNode* p_copy = new SceneGraphNode(p_source_child->m_label, p_target);
            p_target->m_p_child_set.push_back(p_copy);
            // The copy is already in the tree at this point, so if copying the mesh throws, the
            // constructor's clean-up finds and deletes it.
            p_copy->copyFieldsFrom(*p_source_child);
            // Replaces the source's parent, which copyFieldsFrom has just written.
            p_copy->m_p_parent = p_target;
            stack.emplace_back(p_source_child, p_copy);
        }
    }
}

void SceneGraphNode::deleteChildren()
{
    // Detach every descendant into a flat list first, so deep trees need no recursion.
    std::vector<SceneGraphNode*> stack;
    stack.swap(m_p_child_set);
    while (!stack.empty())
    {
        SceneGraphNode* p_node = stack.back();
        stack.pop_back();
        if (!p_node)
        {
            continue;
        }
        stack.insert(stack.end(), p_node->m_p_child_set.begin(), p_node->m_p_child_set.end());
        // Emptied before the delete: the node's destructor calls deleteChildren as well and would
        // otherwise free the children that are now waiting on the stack.
        p_node->m_p_child_set.clear();
        delete p_node;
    }
}

void SceneGraphNode::addChild(const std::string& aLabel)
{
    // Growing the list first means that a failed allocation happens before the node exists, or
    // inside new itself, so no node is lost.
    m_p_child_set.reserve(m_p_child_set.size() + 1);
    m_p_child_set.push_back(new SceneGraphNode(aLabel, this));
}

void SceneGraphNode::addChild(const std::string& aLabel, const PolygonMesh& aMesh,
                              const Vec3<float>& aOffset)
{
    m_p_child_set.reserve(m_p_child_set.size() + 1);
    m_p_child_set.push_back(new SceneGraphNode(aLabel, aMesh, aOffset, this));
}

// Compares addresses and looks at direct children only; a deeper descendant gives false and stays
// in place.
bool SceneGraphNode::removeChild(const SceneGraphNode* apChild)
{
    const auto position = std::find(m_p_child_set.begin(), m_p_child_set.end(), apChild);
    if (position == m_p_child_set.end())
    {
        return false;
    }
    // Takes the child's whole subtree with it, so apChild must not be used after a true result.
    // Later siblings move down by one index.
    delete *position;
    m_p_child_set.erase(position);
    return true;
}

void SceneGraphNode::addChild(const std::string& aLabel, PolygonMesh* apMesh,
                              const Vec3<float>& aOffset)
{
    // This overload attaches the caller's mesh by pointer, so several nodes can show one mesh
    // without duplicating it.
    m_p_child_set.reserve(m_p_child_set.size() + 1);
    m_p_child_set.push_back(new SceneGraphNode(aLabel, apMesh, aOffset, this));
}

SceneGraphNode* SceneGraphNode::getChild(unsigned int anIndex)
{
    if (anIndex >= m_p_child_set.size())
    {
        UMBX_THROW(OutOfBoundsException, noChildAt(m_label, anIndex, m_p_child_set.size()));
    }
    return m_p_child_set[anIndex];
}

const SceneGraphNode* SceneGraphNode::getChild(unsigned int anIndex) const
{
    if (anIndex >= m_p_child_set.size())
    {
        UMBX_THROW(OutOfBoundsException, noChildAt(m_label, anIndex, m_p_child_set.size()));
    }
    return m_p_child_set[anIndex];
}

// Searches direct children only and returns the first match in list order. A missing label throws
// here, whereas the binder's findNode returns null.
SceneGraphNode* SceneGraphNode::getChild(const std::string& aLabel)
{
    for (SceneGraphNode* p_child : m_p_child_set)
    {
        if (p_child && p_child->m_label == aLabel)
        {
            return p_child;
        }
    }
    UMBX_THROW(Exception, "Node not found");
}

const SceneGraphNode* SceneGraphNode::getChild(const std::string& aLabel) const
{
    for (const SceneGraphNode* p_child : m_p_child_set)
    {
        if (p_child && p_child->m_label == aLabel)
        {
            return p_child;
        }
    }
    UMBX_THROW(Exception, "Node not found");
}

unsigned int SceneGraphNode::getNumberOfChildren() const
{
    return static_cast<unsigned int>(m_p_child_set.size());
}

// Returns a usable mesh even when there is no current one. Data loaded through this reference then
// fills the own mesh, which the display methods draw once it has vertices.
PolygonMesh& SceneGraphNode::getPolygonMesh()
{
    return m_p_current_mesh ? *m_p_current_mesh : m_own_mesh;
}

const PolygonMesh& SceneGraphNode::getPolygonMesh() const
{
    return m_p_current_mesh ? *m_p_current_mesh : m_own_mesh;
}

void SceneGraphNode::setGeometry(const PolygonMesh& aMesh)
{
    // The own mesh is overwritten and becomes current, so a mesh set earlier by pointer is no
    // longer shown, though it is not deleted.
    m_own_mesh = aMesh;
    m_p_current_mesh = &m_own_mesh;
}

void SceneGraphNode::setGeometryPointer(PolygonMesh* apMesh)
{
    // A null pointer makes the node fall back to its own mesh, whose content is untouched by this
    // call.
    m_p_current_mesh = apMesh;
}

PhotonCrossSection& SceneGraphNode::getPhotonCrossSection()
{
    // Goes through the current mesh, so nodes that point to one shared mesh also reach the same
    // cross section.
    return getPolygonMesh().getPhotonCrossSection();
}

const PhotonCrossSection& SceneGraphNode::getPhotonCrossSection() const
{
    return getPolygonMesh().getPhotonCrossSection();
}

// Without a current mesh the own mesh is drawn when it was filled (as by an import or a
// mesh loaded through getPolygonMesh); an empty own mesh draws nothing.
void SceneGraphNode::display()
{
    if (m_p_current_mesh)
    {
        m_p_current_mesh->display();
    }
    else if (m_own_mesh.getNumberOfVertices())
    {
        m_own_mesh.display();
    }
}

void SceneGraphNode::displayWireFrame()
{
    // Same choice of mesh as display, so the solid and wire-frame views show the same geometry.
    if (m_p_current_mesh)
    {
        m_p_current_mesh->displayWireFrame();
    }
    else if (m_own_mesh.getNumberOfVertices())
    {
        m_own_mesh.displayWireFrame();
    }
}

Matrix4x4<float> SceneGraphNode::getLocalTransformationMatrix() const
{
    // L x T(offset): columns 0 to 2 of L unchanged, column 3 moved by the offset.
    Matrix4x4<float> result(m_local_matrix);
    const float* l = m_local_matrix.getData();
    for (unsigned int r = 0; r < 4; ++r)
    {
        // The offset passes through the linear part of L: with a scale by 2 and an offset of (3,
        // 0, 0), the x translation is 3 * 2 = 6 plus that of L.
        result(r, 3) =
            m_offset.x * l[r] + m_offset.y * l[4 + r] + m_offset.z * l[8 + r] + l[12 + r];
    }
    return result;
}

// Replaces the matrix but not the offset, so with a non-zero offset getLocalTransformationMatrix
// does not return aMatrix itself. A refused matrix throws before anything is changed.
void SceneGraphNode::setLocalTransformationMatrix(const Matrix4x4<float>& aMatrix)
{
    const std::string refusal = refusalOfLocalMatrix(aMatrix, m_label);
    if (!refusal.empty())
    {
        UMBX_THROW(Exception, refusal);
    }
    m_local_matrix = aMatrix;
    invalidateSubtree();
}

void SceneGraphNode::applyLocalTransformation(const Matrix4x4<float>& aMatrix)
{
    // The factor, then the product, are judged before the product is kept: a projective
    // factor, or one that overflows the product, leaves the local matrix as it was.
    std::string refusal = refusalOfLocalMatrix(aMatrix, m_label);
    const Matrix4x4<float> product = m_local_matrix * aMatrix;
    if (refusal.empty())
    {
        // Two finite factors can still overflow: 1e30 * 1e30 exceeds the float range and gives an
        // infinity.
        refusal = refusalOfLocalMatrix(product, m_label);
    }
    if (!refusal.empty())
    {
        UMBX_THROW(Exception, refusal);
    }
    m_local_matrix = product;
    invalidateSubtree();
}

Matrix4x4<float> SceneGraphNode::getWorldTransformationMatrix() const
{
    // Refreshes the cache on demand, which is why a const read can still write the world matrix
    // and its flag.
    checkWorldTransformationMatrix();
    return m_world_matrix;
}

void SceneGraphNode::checkWorldTransformationMatrix() const
{
    if (!m_world_valid)
    {
        updateWorldTransformationMatrix();
    }
}

void SceneGraphNode::updateWorldTransformationMatrix() const
{
    // Walk up to the first ancestor whose cache is valid (or to the root), then refresh
    // downwards, so that a deep chain of stale nodes needs no recursion.
    std::vector<const SceneGraphNode*> chain;
    chain.push_back(this);
    // Stopping at the first valid ancestor relies on invalidateSubtree marking all descendants: a
    // node with a valid cache then has no stale ancestor above it.
    for (const SceneGraphNode* p = m_p_parent; p && !p->m_world_valid; p = p->m_p_parent)
    {
        chain.push_back(p);
    }
    // The highest stale node goes first because each product needs its parent's finished matrix.
    // With a valid root and stale a and b below it, a call on b collects b, a, then computes a
    // from the root and b from a.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    {
        const SceneGraphNode* p_node = *it;
        p_node->m_world_matrix = p_node->getLocalTransformationMatrix();
        if (p_node->m_p_parent)
        {
            p_node->m_world_matrix = p_node->m_p_parent->m_world_matrix * p_node->m_world_matrix;
        }
        p_node->m_world_valid = true;
    }
}

// Each descendant's world matrix contains this node's, so all of them must be marked. Only flags
// change here; several moves in a row cost a single recomputation at the next read.
void SceneGraphNode::invalidateSubtree()
{
    std::vector<SceneGraphNode*> stack;
    stack.push_back(this);
    while (!stack.empty())
    {
        SceneGraphNode* p_node = stack.back();
        stack.pop_back();
        p_node->m_world_valid = false;
        for (SceneGraphNode* p_child : p_node->m_p_child_set)
        {
            if (p_child)
            {
                stack.push_back(p_child);
            }
        }
    }
}

Vec3<float> SceneGraphNode::getWorldCorner(bool aMinFlag) const
{
    const PolygonMesh& mesh = getPolygonMesh();
    if (!mesh.getNumberOfVertices())
    {
        // These starting values leave any later minimum or maximum unchanged, so an empty mesh
        // adds nothing to a box.
        const float start = aMinFlag ? FLT_MAX : -FLT_MAX;
        return Vec3<float>(start, start, start);
    }
    // All eight corners of the mesh's box: under a rotation or a mirror the two stored
    // corners need not hold the extremes of the placed mesh. Under a translation or a
    // positive scale the result is the stored corner's, value for value.
    checkWorldTransformationMatrix();
    Vec3<float> world_min, world_max;
    // The result bounds the placed box of the mesh rather than its vertices, so under a rotation
    // it can be larger than the tightest box.
    worldBox(mesh, m_world_matrix, world_min, world_max);
    return aMinFlag ? world_min : world_max;
}

Vec3<float> SceneGraphNode::getWorldMinCorner() const
{
    return getWorldCorner(true);
}

Vec3<float> SceneGraphNode::getWorldMaxCorner() const
{
    return getWorldCorner(false);
}

Vec3<float> SceneGraphNode::getSubtreeCorner(bool aMinFlag) const
{
    const float start = aMinFlag ? FLT_MAX : -FLT_MAX;
    Vec3<float> result(start, start, start);
    std::vector<const SceneGraphNode*> stack;
    stack.push_back(this);
    while (!stack.empty())
    {
        const SceneGraphNode* p_node = stack.back();
        stack.pop_back();
        // Tests the mesh that the node currently shows, so grouping nodes without geometry are
        // passed over while their children are still visited.
        if (p_node->getPolygonMesh().getNumberOfVertices())
        {
            const Vec3<float> p = p_node->getWorldCorner(aMinFlag);
            for (unsigned int axis = 0; axis < 3; ++axis)
            {
                result[axis] =
                    aMinFlag ? std::min(result[axis], p[axis]) : std::max(result[axis], p[axis]);
            }
        }
        for (const SceneGraphNode* p_child : p_node->m_p_child_set)
        {
            if (p_child)
            {
                stack.push_back(p_child);
            }
        }
    }
    // Without any vertex in the subtree the starting values come back, and centreNode in the
    // binder turns them into a zero translation.
    return result;
}

Vec3<float> SceneGraphNode::getSubtreeMinCorner() const
{
    return getSubtreeCorner(true);
}

Vec3<float> SceneGraphNode::getSubtreeMaxCorner() const
{
    return getSubtreeCorner(false);
}

std::map<float, Vec3<float>>
SceneGraphNode::computeIntersections(const Vec3<float>& anOrigin, const Vec3<float>& aDirection,
                                     const Matrix4x4<float>& aMatrix) const
{
    // aMatrix acts on the mesh coordinates first, then the node's world matrix. Only this node's
    // mesh is tested, so a caller wanting the whole subtree has to visit the children itself.
    return getPolygonMesh().computeIntersections(anOrigin, aDirection,
                                                 getWorldTransformationMatrix() * aMatrix);
}

} // namespace Umbravis
