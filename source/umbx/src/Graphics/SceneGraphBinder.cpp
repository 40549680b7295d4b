/*
 * Edits a tree of scene nodes by label: each edit looks its node up from the root, then changes
 * that node's local matrix or child list. Scaling, rotating and translating do nothing when no
 * node has the label, whereas adding a mesh under an unknown parent throws. Centring reads the
 * world box of a whole subtree and turns the shift it needs into the coordinates of the node's
 * parent. The root is a member of the binder, so the tree lives and dies with it, and node
 * pointers obtained from a lookup stay usable only while their node remains in the tree.
 */
#include "Umbravis/SceneGraphBinder.h"

#include <cfloat>
#include <cmath>
#include <sstream>

#include "Umbravis/Exception.h"

namespace Umbravis
{

namespace
{
const char* const NOT_IMPLEMENTED = "Not implemented.";
} // namespace

SceneGraphBinder::SceneGraphBinder() : m_root_node("root", nullptr), m_unit_of_length(0) {}

SceneGraphBinder::SceneGraphBinder(const SceneGraphBinder& aBinder)
    : m_root_node("root", nullptr), m_unit_of_length(aBinder.m_unit_of_length)
{
}

SceneGraphBinder::SceneGraphBinder(const std::string& aFileName, float aUnitOfLength)
    : m_root_node("root", nullptr), m_unit_of_length(0)
{
    SceneGraphBinder::loadSceneGraph(aFileName.c_str(), aUnitOfLength);
}

SceneGraphBinder::SceneGraphBinder(const char* aFileName, float aUnitOfLength)
    : m_root_node("root", nullptr), m_unit_of_length(0)
{
    SceneGraphBinder::loadSceneGraph(aFileName, aUnitOfLength);
}

SceneGraphBinder::~SceneGraphBinder() = default;

SceneGraphBinder& SceneGraphBinder::operator=(const SceneGraphBinder& aBinder)
{
    m_unit_of_length = aBinder.m_unit_of_length;
    UMBX_THROW(Exception, "Not implemented");
}

void SceneGraphBinder::loadSceneGraph(const char*, float)
{
    UMBX_THROW(Exception, "Do not call");
}

void SceneGraphBinder::loadSceneGraph(const std::string& aFileName, float aUnitOfLength)
{
    loadSceneGraph(aFileName.c_str(), aUnitOfLength);
}

// The scale is multiplied onto the right of the node's local matrix, so it acts on coordinates
// before the transformations already there. After a translation by 5, a scale by 2 sends x = 1 to
// 2 * 1 + 5 = 7 and leaves the translation itself at 5.
void SceneGraphBinder::scaleNode(const char* aLabel, const Vec3<float>& aFactors)
{
    SceneGraphNode* p_node = findNode(aLabel);
    if (p_node)
    {
        p_node->applyLocalTransformation(
            Matrix4x4<float>::buildScaleMatrix(aFactors.x, aFactors.y, aFactors.z));
    }
}

void SceneGraphBinder::rotateNode(const char* aLabel, float anAngle, const Vec3<float>& anAxis)
{
    SceneGraphNode* p_node = findNode(aLabel);
    if (p_node)
    {
        // Only the direction of the axis counts: (2, 0, 0) and (1, 0, 0) give the same rotation.
        const Vec3<float> axis = anAxis.normalised();
        p_node->applyLocalTransformation(
            Matrix4x4<float>::buildRotationMatrix(anAngle, axis.x, axis.y, axis.z));
    }
}

void SceneGraphBinder::translateNode(const char* aLabel, const Vec3<float>& aTranslation)
{
    SceneGraphNode* p_node = findNode(aLabel);
    if (p_node)
    {
        // Being applied before the existing matrix, the translation is measured in the node's own
        // axes. Under an earlier scale by 2, a translation by 3 moves the node by 6 in its parent.
        p_node->applyLocalTransformation(Matrix4x4<float>::buildTranslationMatrix(
            aTranslation.x, aTranslation.y, aTranslation.z));
    }
}

Matrix4x4<float> SceneGraphBinder::getRootNodeTransformationMatrix()
{
    UMBX_THROW(Exception, NOT_IMPLEMENTED);
}

Matrix4x4<float> SceneGraphBinder::getLocalTransformationMatrix(const char*)
{
    UMBX_THROW(Exception, NOT_IMPLEMENTED);
}

Matrix4x4<float> SceneGraphBinder::getWorldTransformationMatrix(const char*)
{
    UMBX_THROW(Exception, NOT_IMPLEMENTED);
}

void SceneGraphBinder::setRootNodeTransformationMatrix(const Matrix4x4<float>&)
{
    UMBX_THROW(Exception, NOT_IMPLEMENTED);
}

void SceneGraphBinder::setNodeLocalTransformationMatrix(const char*, const Matrix4x4<float>&)
{
    UMBX_THROW(Exception, NOT_IMPLEMENTED);
}

SceneGraphNode* SceneGraphBinder::findNode(const std::string& aLabel)
{
    // The cast to a const binder selects the other overload; without it this method would call
    // itself forever. Removing const from the result is legitimate because the node belongs to
    // this non-const binder.
    return const_cast<SceneGraphNode*>(
        static_cast<const SceneGraphBinder*>(this)->findNode(aLabel));
}

// Depth-first search with an explicit stack, so a deep tree costs no recursion. The root is tested
// first, then the last child of a node before its earlier siblings: with children A and B, B and
// its whole subtree are visited before A. When labels repeat, the first match in that order wins.
const SceneGraphNode* SceneGraphBinder::findNode(const std::string& aLabel) const
{
    std::vector<const SceneGraphNode*> stack;
    const SceneGraphNode* p_node = &m_root_node;
    for (;;)
    {
        if (p_node->getLabel() == aLabel)
        {
            return p_node;
        }
        const unsigned int child_count = p_node->getNumberOfChildren();
        for (unsigned int i = 0; i < child_count; ++i)
        {
            stack.push_back(p_node->getChild(i));
        }
        if (stack.empty())
        {
            return nullptr;
        }
        p_node = stack.back();
        stack.pop_back();
    }
}

void SceneGraphBinder::scaleNode(const std::string& aLabel, const Vec3<float>& aFactors)
{
    // The pointer form selects the overload that does the work; passing the string itself would
    // call this method again.
    scaleNode(aLabel.c_str(), aFactors);
}

void SceneGraphBinder::rotateNode(const std::string& aLabel, float anAngle,
                                  const Vec3<float>& anAxis)
{
    rotateNode(aLabel.c_str(), anAngle, anAxis);
}

void SceneGraphBinder::translateNode(const std::string& aLabel, const Vec3<float>& aTranslation)
{
    translateNode(aLabel.c_str(), aTranslation);
}

Matrix4x4<float> SceneGraphBinder::getLocalTransformationMatrix(const std::string&)
{
    UMBX_THROW(Exception, NOT_IMPLEMENTED);
}

Matrix4x4<float> SceneGraphBinder::getWorldTransformationMatrix(const std::string&)
{
    UMBX_THROW(Exception, NOT_IMPLEMENTED);
}

void SceneGraphBinder::display()
{
    UMBX_THROW(Exception, NOT_IMPLEMENTED);
}

void SceneGraphBinder::centreNode(const char* aLabel)
{
    SceneGraphNode* p_node = findNode(aLabel);
    if (!p_node)
    {
        return;
    }
    const Vec3<float> min_corner = p_node->getSubtreeMinCorner();
    const Vec3<float> max_corner = p_node->getSubtreeMaxCorner();

    // The world translation by minus the box centre. The difference is formed in double so
    // that an empty subtree (corners at plus and minus the largest float) gives exactly 0
    // instead of an overflow.
    double world_translation[3];
    for (unsigned int axis = 0; axis < 3; ++axis)
    {
        // Half the box size, then minus the centre: corners 2 and 6 give half = 2 and a
        // translation of -2 - 2 = -4, which brings the centre 4 to 0.
        const float half = float((double(max_corner[axis]) - double(min_corner[axis])) * 0.5);
        world_translation[axis] = double(float(-double(min_corner[axis]) - double(half)));
    }
    // Nothing to move, either because the box is already centred or because the subtree has no
    // vertices. Returning here keeps the local matrix and the cached world matrices as they are.
    if (world_translation[0] == 0 && world_translation[1] == 0 && world_translation[2] == 0)
    {
        return;
    }

    // The subtree moves in the world by P x T(v) = T(P' v) x P, P being the parent's world
    // matrix and P' its linear part, so T(v) is put before the node's local matrix with
    // v = P'^-1 x the world translation; without a parent (or under a pure translation) v is
    // the world translation itself. This holds whatever the node's own matrix turns or
    // scales, where a translation composed after it would be turned and scaled with it.
    Vec3<float> v{float(world_translation[0]), float(world_translation[1]),
                  float(world_translation[2])};
    // Under a parent that scales by 2, the cofactors on the diagonal are 4 and the determinant is
    // 8, so a world translation of -4 becomes 4 * -4 / 8 = -2, which the parent doubles back to
    // -4.
    if (const SceneGraphNode* p_parent = p_node->getParent())
    {
        const Matrix4x4<float> parent = p_parent->getWorldTransformationMatrix();
        double cofactors[9];
        const double det = parent.computeNormalCofactors(cofactors);
        // inverse(P') = transpose(cofactors) / det; cofactor (r, c) sits at 3c + r.
        for (unsigned int r = 0; r < 3; ++r)
        {
            double sum = 0.0;
            for (unsigned int k = 0; k < 3; ++k)
            {
                sum += cofactors[3 * r + k] * world_translation[k];
            }
            v[r] = float(sum / det);
        }
        // A zero determinant makes the division give an infinity or a NaN, and a tiny one can
        // overflow the float. Testing the result catches both before the node is changed.
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
        {
            std::ostringstream message;
            message << "Cannot centre the node \"" << p_node->getLabel()
                    << "\": the transformation of its parent \"" << p_parent->getLabel()
                    << "\" flattens the space (determinant " << det
                    << "), so no translation of the node brings its box centre ("
                    << 0.0 - world_translation[0] << ", " << 0.0 - world_translation[1] << ", "
                    << 0.0 - world_translation[2] << ") mm to the origin.";
            UMBX_THROW(Exception, message.str());
        }
    }
    // The setter, rather than a direct write to the matrix, is what marks the world matrices of
    // the node and its descendants as stale.
    p_node->setLocalTransformationMatrix(Matrix4x4<float>::buildTranslationMatrix(v.x, v.y, v.z) *
                                         p_node->m_local_matrix);
}

void SceneGraphBinder::centreNode(const std::string& aLabel)
{
    centreNode(aLabel.c_str());
}

void SceneGraphBinder::centreNode()
{
    // The constructors and clearSceneGraph give the root this label, and the search tests the root
    // before its descendants, so a child that is also called "root" is not picked instead.
    centreNode("root");
}

void SceneGraphBinder::addPolygonMesh(const std::string& aLabel, const PolygonMesh& aMesh,
                                      const Vec3<float>& anOffset, const std::string& aParentLabel)
{
    SceneGraphNode* p_parent = findNode(aParentLabel);
    if (!p_parent)
    {
        UMBX_THROW(Exception, "The parent node does not exist.");
    }
    // The mesh is passed by const reference, which selects the addChild overload whose node keeps
    // a mesh of its own. Labels are not checked for duplicates.
    p_parent->addChild(aLabel, aMesh, anOffset);
}

std::vector<float> SceneGraphBinder::getBoundingBox() const
{
    const Vec3<float> min_corner = m_root_node.getSubtreeMinCorner();
    const Vec3<float> max_corner = m_root_node.getSubtreeMaxCorner();
    // World coordinates, ordered as min x, y, z then max x, y, z. A graph without vertices gives
    // the largest float for each minimum and its negative for each maximum, so a caller can
    // recognise it by min > max.
    return {min_corner.x, min_corner.y, min_corner.z, max_corner.x, max_corner.y, max_corner.z};
}

void SceneGraphBinder::clearSceneGraph()
{
    // The assignment deletes the former children, and their subtrees, with their meshes.
    const SceneGraphNode fresh_root("root", nullptr);
    // The root object stays at its address and only its content is replaced, but pointers to
    // former descendants dangle from here on. The unit of length is kept.
    m_root_node = fresh_root;
}

} // namespace Umbravis
