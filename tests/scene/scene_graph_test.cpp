// Scene graph nodes and the scene binder: transformations, bounding corners, label search,
// node operations by label, ownership. No OpenGL context is needed: meshes are filled
// without vertex buffers and nothing is drawn.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "Umbravis/CubeMesh.h"
#include "Umbravis/Exception.h"
#include "Umbravis/SceneGraphBinder.h"
#include "Umbravis/SceneGraphNode.h"
#include "support/HeapUse.h"

using namespace Umbravis;

namespace
{

// The bound is absolute, not relative, so it suits the coordinates of about ten or less compared
// here. The centring tests that chain several turns and scales compare with 1e-4 instead.
const float TOLERANCE = 1e-5f; // single-precision rounding of products of a few matrices

// Calls aCall and checks that it throws E whose text names aMessage and aFunction.
template <typename E, typename F>
void expectThrowWith(F aCall, const std::string& aMessage, const std::string& aFunction)
{
    // An exception that is not an E passes through this helper uncaught, so a wrong exception type
    // still fails the calling test.
    try
    {
        aCall();
        ADD_FAILURE() << "no exception, expected \"" << aMessage << "\"";
    }
    catch (const E& e)
    {
        const std::string text = e.what();
        // Position 0 makes the text start with the message, and the closing newline makes the
        // message end there: "Node not found" would not match a longer sentence that begins the
        // same way.
        EXPECT_EQ(0u, text.find("Error: " + aMessage + "\n")) << text;
        // The function line may stand anywhere in the text, since more than the message can come
        // before it.
        EXPECT_NE(std::string::npos, text.find("\t- in Function: " + aFunction + "\n")) << text;
    }
}

// Compares axis by axis, so a failure shows which coordinate is off. The checks are not fatal, and
// the calling test goes on after a mismatch.
void expectVec(const Vec3<float>& anExpected, const Vec3<float>& anActual)
{
    EXPECT_NEAR(anExpected.x, anActual.x, TOLERANCE);
    EXPECT_NEAR(anExpected.y, anActual.y, TOLERANCE);
    EXPECT_NEAR(anExpected.z, anActual.z, TOLERANCE);
}

void expectMatrix(const Matrix4x4<float>& anExpected, const Matrix4x4<float>& anActual)
{
    // The 16 values are read in storage order, column by column: the translation is in values 12
    // to 14 and the last row in values 3, 7, 11 and 15.
    for (unsigned int i = 0; i < 16; ++i)
    {
        EXPECT_NEAR(anExpected[i], anActual[i], TOLERANCE) << "value " << i;
    }
}

// Cube of edge 2 centred at the origin: box (-1, -1, -1) to (1, 1, 1).
PolygonMesh makeUnitBox()
{
    // The cube is handed back as a plain PolygonMesh. Later tests rely on it having 8 vertices.
    CubeMesh<float> cube;
    cube.create(2.0, GL_UNSIGNED_INT);
    return cube;
}

// One triangle whose bounding box spans aMin to aMax.
PolygonMesh makeTriangle(const Vec3<float>& aMin, const Vec3<float>& aMax)
{
    PolygonMesh mesh;
    // The third vertex mixes coordinates of the two corners, so it never widens the box: for (2,
    // 4, 6) and (4, 8, 10) it is (2, 8, 6).
    mesh.setInternalData(
        GL_TRIANGLES,
        std::vector<float>{aMin.x, aMin.y, aMin.z, aMax.x, aMax.y, aMax.z, aMin.x, aMax.y, aMin.z},
        false, GL_STATIC_DRAW);
    return mesh;
}

// Quarter turn that takes (x, y, z) to (-y, x, z): (1, 0, 0) lands on (0, 1, 0). The worked values
// in the tests below rest on this direction.
const Matrix4x4<float> ROTATE_Z_90 = Matrix4x4<float>::buildRotationMatrix(90, 0, 0, 1);

} // namespace

// ------------------------------------------------------------------------- nodes

TEST(SceneGraphNodeTest, OffsetIsAppliedBeforeTheLocalMatrix)
{
    // The mesh vertex (0, 0, 0) moves by the offset (1, 0, 0) first, then turns about z.
    PolygonMesh mesh = makeUnitBox();
    // The node gets the address of the mesh, not a copy. The mesh is declared first, so it is
    // destroyed after the node that points to it.
    SceneGraphNode node("n", &mesh, Vec3<float>(1, 0, 0));
    node.setLocalTransformationMatrix(ROTATE_Z_90);
    // The order shows in the result: turning first would leave the origin in place, and the offset
    // would then bring it to (1, 0, 0).
    expectVec(Vec3<float>(0, 1, 0), node.getWorldTransformationMatrix() * Vec3<float>(0, 0, 0));
    // The local matrix handed back already contains the offset. Without it, the turn alone would
    // keep the origin at (0, 0, 0).
    expectVec(Vec3<float>(0, 1, 0), node.getLocalTransformationMatrix() * Vec3<float>(0, 0, 0));
}

// Uses a translation, a turn and an offset that do not commute, so any other order of the three
// factors gives a different matrix.
TEST(SceneGraphNodeTest, WorldMatrixIsParentTimesLocalTimesOffset)
{
    SceneGraphNode root("root");
    root.setLocalTransformationMatrix(Matrix4x4<float>::buildTranslationMatrix(10, 0, 0));
    root.addChild("child", makeUnitBox(), Vec3<float>(1, 0, 0));
    SceneGraphNode* child = root.getChild(0);
    child->setLocalTransformationMatrix(ROTATE_Z_90);

    const Matrix4x4<float> expected = Matrix4x4<float>::buildTranslationMatrix(10, 0, 0) *
                                      ROTATE_Z_90 *
                                      Matrix4x4<float>::buildTranslationMatrix(1, 0, 0);
    expectMatrix(expected, child->getWorldTransformationMatrix());
    // Traced from the right: the origin moves to (1, 0, 0) by the offset, turns to (0, 1, 0), then
    // moves to (10, 1, 0) with the parent.
    expectVec(Vec3<float>(10, 1, 0), child->getWorldTransformationMatrix() * Vec3<float>());
}

TEST(SceneGraphNodeTest, AppliedTransformationsActOnTheMeshFirst)
{
    // L x A x B: B acts on the vertices first.
    const Matrix4x4<float> l = Matrix4x4<float>::buildTranslationMatrix(5, 0, 0);
    const Matrix4x4<float> a = ROTATE_Z_90;
    // The factors differ on purpose: a uniform scale commutes with a turn, and a swapped order of
    // a and b would go unnoticed.
    const Matrix4x4<float> b = Matrix4x4<float>::buildScaleMatrix(2, 3, 4);
    SceneGraphNode node("n");
    node.setLocalTransformationMatrix(l);
    // Each call multiplies the current local matrix on its right, so the matrix applied last is
    // the first to act on a vertex.
    node.applyLocalTransformation(a);
    node.applyLocalTransformation(b);
    expectMatrix(l * a * b, node.getLocalTransformationMatrix());
    // (1, 0, 0) -> scaled (2, 0, 0) -> rotated (0, 2, 0) -> translated (5, 2, 0).
    expectVec(Vec3<float>(5, 2, 0), node.getWorldTransformationMatrix() * Vec3<float>(1, 0, 0));
}

// A world matrix depends on every ancestor, so a change two levels up must make the grandchild
// compute its matrix again.
TEST(SceneGraphNodeTest, ChangeAboveReachesCachedGrandchild)
{
    SceneGraphNode grandparent("g");
    grandparent.addChild("p");
    grandparent.getChild(0)->addChild("c");
    SceneGraphNode* grandchild = grandparent.getChild(0)->getChild(0);

    // This first read matters: it makes the grandchild compute its world matrix before anything
    // above it changes. Without it, a stale cached matrix could not show up in the checks below.
    expectVec(Vec3<float>(0, 0, 0), grandchild->getWorldTransformationMatrix() * Vec3<float>());
    grandparent.setLocalTransformationMatrix(Matrix4x4<float>::buildTranslationMatrix(0, 7, 0));
    expectVec(Vec3<float>(0, 7, 0), grandchild->getWorldTransformationMatrix() * Vec3<float>());
    // The second way of changing a matrix must reach the grandchild too. The two translations add
    // up: (0, 7, 0) and (1, 0, 0) give (1, 7, 0).
    grandparent.applyLocalTransformation(Matrix4x4<float>::buildTranslationMatrix(1, 0, 0));
    expectVec(Vec3<float>(1, 7, 0), grandchild->getWorldTransformationMatrix() * Vec3<float>());
}

TEST(SceneGraphNodeTest, CornersOfRotatedTranslatedSubtree)
{
    // P = translate(10, 0, 0) x rotate 90 about z, no mesh. Child C: box (-1..1)^3 with
    // offset (2, 0, 0); child D: the same box with local translate (0, 0, 5).
    SceneGraphNode p("P");
    p.setLocalTransformationMatrix(Matrix4x4<float>::buildTranslationMatrix(10, 0, 0) *
                                   ROTATE_Z_90);
    p.addChild("C", makeUnitBox(), Vec3<float>(2, 0, 0));
    p.addChild("D", makeUnitBox(), Vec3<float>(0, 0, 0));
    // The pointer from getChild refers to the node inside the tree, so this changes D itself. D
    // then sits 5 higher in z than its parent's frame.
    p.getChild(1)->setLocalTransformationMatrix(Matrix4x4<float>::buildTranslationMatrix(0, 0, 5));

    // C: x 1..3 after the offset; (x, y) -> (-y, x) turns it to x -1..1, y 1..3; + 10 on x.
    expectVec(Vec3<float>(9, 1, -1), p.getChild(0)->getWorldMinCorner());
    // The corners are those of the turned box along the world axes, with the smaller and larger
    // value on each axis, not the two stored corners pushed through the matrix.
    expectVec(Vec3<float>(11, 3, 1), p.getChild(0)->getWorldMaxCorner());
    // D: z 4..6 after its translation; turned and moved: x 9..11, y -1..1.
    expectVec(Vec3<float>(9, -1, -1), p.getSubtreeMinCorner());
    // The subtree box joins both children, since P has no vertex to add: x 9..11 from both, y from
    // -1 (D) to 3 (C), z from -1 (C) to 6 (D).
    expectVec(Vec3<float>(11, 3, 6), p.getSubtreeMaxCorner());
}

TEST(SceneGraphNodeTest, MirroredNodeKeepsItsMinimumBelowItsMaximum)
{
    // Box (2, 4, 6)..(4, 8, 10) mirrored in x spans x -4..-2: the stored minimum corner
    // lands on the larger x.
    SceneGraphNode node("m", makeTriangle(Vec3<float>(2, 4, 6), Vec3<float>(4, 8, 10)),
                        Vec3<float>());
    // The factor -1 sends x = 2 to -2 and x = 4 to -4, so the corners have to be sorted again on
    // each axis after the transformation.
    node.setLocalTransformationMatrix(Matrix4x4<float>::buildScaleMatrix(-1, 1, 1));
    expectVec(Vec3<float>(-4, 4, 6), node.getWorldMinCorner());
    expectVec(Vec3<float>(-2, 8, 10), node.getWorldMaxCorner());
}

// A local matrix is refused, and the former one kept, when one of its values is not
// finite or its last row (values 3, 7, 11, 15) is not (0, 0, 0, 1), whether it is set
// whole or reached by a product.
TEST(SceneGraphNodeTest, ProjectiveOrNonFiniteLocalMatricesAreRefused)
{
    // One bad value to place in an otherwise valid matrix: its index in storage order, the value,
    // and the end of the message expected after the node's name.
    struct Case
    {
        unsigned int index;
        float value;
        const char* message;
    };
    const Case cases[] = {
        {3, 0.5f,
         "its last row is (0.5, 0, 0, 1), not (0, 0, 0, 1); a projective matrix "
         "cannot place a mesh."},
        {7, -0.25f,
         "its last row is (0, -0.25, 0, 1), not (0, 0, 0, 1); a projective matrix "
         "cannot place a mesh."},
        {11, 1e-3f,
         "its last row is (0, 0, 0.001, 1), not (0, 0, 0, 1); a projective matrix "
         "cannot place a mesh."},
        {15, 2.0f,
         "its last row is (0, 0, 0, 2), not (0, 0, 0, 1); a projective matrix "
         "cannot place a mesh."},
        {13, std::nanf(""), "value 13 is nan; every value must be finite."},
        {0, -INFINITY, "value 0 is -inf; every value must be finite."},
    };
    SceneGraphNode parent("p");
    parent.addChild("n", makeUnitBox(), Vec3<float>());
    SceneGraphNode* node = parent.getChild(0);
    const Matrix4x4<float> kept = Matrix4x4<float>::buildTranslationMatrix(1, 2, 3) * ROTATE_Z_90;
    for (const Case& c : cases)
    {
        // Names the running case in the output of the helpers, which otherwise report the same
        // source line for every case.
        SCOPED_TRACE(c.message);
        Matrix4x4<float> m;
        // The matrix starts as the identity, so this value is its sole defect: 0.5 at index 3
        // gives the last row (0.5, 0, 0, 1) quoted in the message.
        m[c.index] = c.value;
        // Each case starts again from the same valid matrix, so one case cannot influence the
        // next.
        node->setLocalTransformationMatrix(kept);
        const Vec3<float> corner = node->getWorldMaxCorner(); // the world matrix is cached
        const std::string message =
            std::string("Invalid transformation of the node \"n\": ") + c.message;
        expectThrowWith<Exception>([&] { node->setLocalTransformationMatrix(m); }, message,
                                   "setLocalTransformationMatrix");
        // The same message is expected as for setting, so it must describe the argument and not
        // the product: multiplying by the kept matrix would spread a nan at index 13 to index 12
        // as well.
        expectThrowWith<Exception>([&] { node->applyLocalTransformation(m); }, message,
                                   "applyLocalTransformation");
        // Compared without tolerance: a refused call must leave exactly the former values, not
        // values that come close.
        EXPECT_EQ(kept.getAsVector(), node->getLocalTransformationMatrix().getAsVector());
        EXPECT_EQ(corner, node->getWorldMaxCorner());
    }

    // A product that overflows is refused the same way.
    node->setLocalTransformationMatrix(Matrix4x4<float>::buildScaleMatrix(1e30f, 1, 1));
    // Both factors are finite, so checking the argument is not enough here. The product 1e30 x
    // 1e30 exceeds the largest float, about 3.4e38, and becomes infinite.
    EXPECT_THROW(node->applyLocalTransformation(Matrix4x4<float>::buildScaleMatrix(1e30f, 1, 1)),
                 Exception);
    EXPECT_EQ(1e30f, node->getLocalTransformationMatrix()[0]);
}

// The empty box is inside out, its minimum above its maximum. Joining it with a real box by
// smallest and largest values therefore leaves the real box unchanged.
TEST(SceneGraphNodeTest, NodesWithoutVerticesReportTheLargestFloat)
{
    SceneGraphNode node("empty");
    node.addChild("also empty");
    const Vec3<float> big(FLT_MAX, FLT_MAX, FLT_MAX);
    EXPECT_EQ(big, node.getWorldMinCorner());
    EXPECT_EQ(-big, node.getWorldMaxCorner());
    // The child has no vertex either, so the subtree gives the same inverted box as the node
    // alone.
    EXPECT_EQ(big, node.getSubtreeMinCorner());
    EXPECT_EQ(-big, node.getSubtreeMaxCorner());
    EXPECT_EQ(3.4028235e38f, FLT_MAX);
}

// Two children share the label "a" and a grandchild sits under the first, so the test tells apart
// first match from last, and direct children from deeper nodes.
TEST(SceneGraphNodeTest, ChildLookupByIndexAndLabel)
{
    SceneGraphNode root("root");
    root.addChild("a");
    root.addChild("b", makeUnitBox(), Vec3<float>());
    root.addChild("a", makeUnitBox(), Vec3<float>());
    root.getChild(0)->addChild("grandchild");

    ASSERT_EQ(3u, root.getNumberOfChildren());
    EXPECT_EQ(root.getChild(0u), root.getChild(std::string("a"))); // first added wins
    EXPECT_EQ(&root, root.getChild(1)->getParent());
    EXPECT_EQ(nullptr, root.getParent());
    // The message changes its wording with the number of children: several, none and exactly one
    // are checked in turn.
    expectThrowWith<OutOfBoundsException>(
        [&] { root.getChild(3u); },
        "The node \"root\" has no child at index 3: it has 3 children, at indices 0 to 2.",
        "getChild");
    // A const reference selects the const form of getChild, which must report the same error.
    const SceneGraphNode& const_child = *root.getChild(1);
    expectThrowWith<OutOfBoundsException>(
        [&] { const_child.getChild(0u); },
        "The node \"b\" has no child at index 0: it has no child.", "getChild");
    expectThrowWith<OutOfBoundsException>(
        [&] { root.getChild(0)->getChild(1u); },
        "The node \"a\" has no child at index 1: it has 1 child, at index 0.", "getChild");
    // The label exists in the tree, but one level too deep: lookup by label covers direct children
    // and does not descend.
    expectThrowWith<Exception>([&] { root.getChild(std::string("grandchild")); }, "Node not found",
                               "getChild");
    expectThrowWith<Exception>([&] { root.getChild(std::string("A")); }, "Node not found",
                               "getChild");
}

// A node can hold its own mesh or point to one of the caller's. The test goes through both forms
// and the switch from the second to the first.
TEST(SceneGraphNodeTest, MeshOwnershipForms)
{
    PolygonMesh callers_mesh = makeUnitBox();
    SceneGraphNode root("root");

    root.addChild("label only");
    SceneGraphNode* label_only = root.getChild(0);
    EXPECT_EQ(0u, label_only->getPolygonMesh().getNumberOfVertices());
    label_only->getPolygonMesh() = makeUnitBox(); // fills the own mesh
    EXPECT_EQ(8u, label_only->getPolygonMesh().getNumberOfVertices());

    // Passing the mesh by reference gives the child a copy at another address; passing its address
    // below makes the child use the caller's object itself.
    root.addChild("copied", callers_mesh, Vec3<float>());
    EXPECT_NE(&callers_mesh, &root.getChild(1)->getPolygonMesh());

    root.addChild("pointed", &callers_mesh, Vec3<float>());
    EXPECT_EQ(&callers_mesh, &root.getChild(2)->getPolygonMesh());
    EXPECT_EQ(&callers_mesh.getPhotonCrossSection(), &root.getChild(2)->getPhotonCrossSection());

    // The node stops pointing to the caller's mesh and takes a mesh of its own. Had it written
    // through the pointer, the caller's mesh would now have 3 vertices instead of 8.
    root.getChild(2)->setGeometry(makeTriangle(Vec3<float>(0, 0, 0), Vec3<float>(1, 1, 1)));
    EXPECT_EQ(3u, root.getChild(2)->getPolygonMesh().getNumberOfVertices());
    EXPECT_EQ(8u, callers_mesh.getNumberOfVertices()); // the caller's mesh is untouched

    {
        // The block ends the life of a node and its child that both point to the caller's mesh.
        // Neither may delete it, as it is a local variable of the test.
        SceneGraphNode temporary("t", &callers_mesh, Vec3<float>());
        temporary.addChild("sub", &callers_mesh, Vec3<float>());
    }
    EXPECT_EQ(8u, callers_mesh.getNumberOfVertices()); // still alive after the nodes went
}

// The source has three levels, so the copy is checked below the direct children as well.
TEST(SceneGraphNodeTest, CopiesAreDeepAndOwnTheirChildren)
{
    SceneGraphNode source("s", makeUnitBox(), Vec3<float>(1, 2, 3));
    source.addChild("c", makeUnitBox(), Vec3<float>());
    source.getChild(0)->addChild("gc");

    SceneGraphNode copy(source);
    ASSERT_EQ(1u, copy.getNumberOfChildren());
    EXPECT_NE(source.getChild(0), copy.getChild(0));
    // Parent pointers must be rebuilt in the copy. One still aimed at the source would take world
    // matrices from the wrong tree, and would dangle once the source is gone.
    EXPECT_EQ(&copy, copy.getChild(0)->getParent());
    EXPECT_EQ(copy.getChild(0), copy.getChild(0)->getChild(0)->getParent());
    EXPECT_NE(&source.getPolygonMesh(), &copy.getPolygonMesh()); // maps onto its own mesh
    EXPECT_EQ("gc", copy.getChild(0)->getChild(0)->getLabel());
    expectMatrix(source.getLocalTransformationMatrix(), copy.getLocalTransformationMatrix());

    // Moving the copy's child leaves the source's alone.
    copy.getChild(0)->setLocalTransformationMatrix(
        Matrix4x4<float>::buildTranslationMatrix(5, 0, 0));
    // The root offset (1, 2, 3) reaches both children. The copy's child adds its own (5, 0, 0) and
    // gets (6, 2, 3), while the source's child stays at (1, 2, 3).
    expectVec(Vec3<float>(1, 2, 3),
              source.getChild(0)->getWorldTransformationMatrix() * Vec3<float>());
    expectVec(Vec3<float>(6, 2, 3),
              copy.getChild(0)->getWorldTransformationMatrix() * Vec3<float>());
    // Both trees are destroyed at the end of the test: no child is deleted twice.
}

TEST(SceneGraphNodeTest, AssignmentReplacesChildrenWithCopies)
{
    SceneGraphNode target("t");
    target.addChild("old");
    SceneGraphNode source("s", makeUnitBox(), Vec3<float>());
    source.addChild("new");

    // The target already has a child, which must disappear: the count of 1 below shows that
    // children are replaced and not appended.
    target = source;
    EXPECT_EQ("s", target.getLabel());
    ASSERT_EQ(1u, target.getNumberOfChildren());
    EXPECT_EQ("new", target.getChild(0)->getLabel());
    EXPECT_NE(source.getChild(0), target.getChild(0));
    EXPECT_EQ(&target, target.getChild(0)->getParent());
    EXPECT_EQ(8u, target.getPolygonMesh().getNumberOfVertices());

    // Assigning from one's own descendant copies it before the old subtree goes.
    target.getChild(0)->addChild("leaf");
    // The right-hand side is a child of the target itself. Deleting the old children before
    // copying would read a destroyed node; afterwards the target is "new" with "leaf" as its
    // child.
    target = *target.getChild(0);
    EXPECT_EQ("new", target.getLabel());
    ASSERT_EQ(1u, target.getNumberOfChildren());
    EXPECT_EQ("leaf", target.getChild(0)->getLabel());
}

// Searching corners, computing world matrices, copying and deleting all have to walk this chain
// with loops, because one call per level would exhaust the stack.
TEST(SceneGraphNodeTest, DeepTreesNeedNoRecursion)
{
    // A chain far deeper than a call stack allows for recursive walks.
    const unsigned int depth = 100000;
    SceneGraphNode* root = new SceneGraphNode("root");
    SceneGraphNode* node = root;
    for (unsigned int i = 0; i < depth; ++i)
    {
        node->addChild("n");
        node = node->getChild(0);
    }
    // The deepest node alone has a mesh, so both corner checks depend on the whole chain: the box
    // -1..1 in x, moved by 3 at the root, becomes 2..4.
    node->setGeometry(makeUnitBox());
    root->setLocalTransformationMatrix(Matrix4x4<float>::buildTranslationMatrix(3, 0, 0));
    expectVec(Vec3<float>(2, -1, -1), root->getSubtreeMinCorner());
    expectVec(Vec3<float>(4, 1, 1), node->getWorldMaxCorner());
    SceneGraphNode copy(*root);
    EXPECT_EQ(1u, copy.getNumberOfChildren());
    // Destroys the original chain here; the copy, just as deep, is destroyed when the test
    // returns.
    delete root;
}

// ------------------------------------------------------------------------- binder

namespace
{

// Binder whose loader records its call, and whose unit of length can be set.
class RecordingBinder : public SceneGraphBinder
{
public:
    using SceneGraphBinder::loadSceneGraph;
    // Overriding one overload hides the others of the same name, so the using-declaration above
    // keeps the std::string form callable on this class.
    void loadSceneGraph(const char* aFileName, float aUnitOfLength) override
    {
        // Stored as a std::string, so the recorded name stays valid after the caller's characters
        // are gone.
        m_loaded = aFileName;
        m_unit_of_length = aUnitOfLength;
    }
    std::string m_loaded;
};

} // namespace

TEST(SceneGraphBinderTest, SearchVisitsNodesBeforeDescendantsAndLastChildFirst)
{
    SceneGraphBinder binder;
    // A new binder already holds one node labelled "root", under which the tests hang everything
    // else.
    SceneGraphNode* root = binder.findNode("root");
    ASSERT_NE(nullptr, root);
    root->addChild("A");
    root->addChild("B");
    root->addChild("root"); // a second "root" never wins over the real one
    SceneGraphNode* a = root->getChild(0);
    SceneGraphNode* b = root->getChild(1);
    // The tree is now A with x and dup, B with y and dup, and a second x below y. Each repeated
    // label occurs once under A and once under B.
    a->addChild("x");
    b->addChild("y");
    b->getChild(0)->addChild("x");
    a->addChild("dup");
    b->addChild("dup");

    EXPECT_EQ(root, binder.findNode("root"));
    // B was added after A, so its whole subtree is searched first. The x two levels below B wins
    // over the x directly below A: order of search counts, not depth.
    EXPECT_EQ(b->getChild(0)->getChild(0), binder.findNode("x")); // later-added subtree first
    EXPECT_EQ(b->getChild(1), binder.findNode("dup"));
    EXPECT_EQ(nullptr, binder.findNode("X"));    // case-sensitive
    EXPECT_EQ(nullptr, binder.findNode("dup ")); // same length required

    const SceneGraphBinder& const_binder = binder;
    EXPECT_EQ(b, const_binder.findNode("B"));
}

TEST(SceneGraphBinderTest, ScaleRotateTranslateArePostMultiplied)
{
    SceneGraphBinder binder;
    binder.addPolygonMesh("n", makeUnitBox(), Vec3<float>(), "root");
    SceneGraphNode* node = binder.findNode("n");
    node->setLocalTransformationMatrix(Matrix4x4<float>::buildTranslationMatrix(10, 0, 0));

    // The point (1, 0, 0) is scaled to (2, 0, 0), then moved to (12, 0, 0). Scaling after the
    // translation would give (22, 0, 0).
    binder.scaleNode("n", Vec3<float>(2, 2, 2)); // scales first, translates after
    expectVec(Vec3<float>(12, 0, 0), node->getWorldTransformationMatrix() * Vec3<float>(1, 0, 0));

    SceneGraphBinder other;
    other.addPolygonMesh("r", makeUnitBox(), Vec3<float>(), "root");
    // The axis has length 2 and must act like the unit axis: the result has to equal the plain
    // quarter turn, without any scaling from the axis.
    other.rotateNode(std::string("r"), 90, Vec3<float>(0, 0, 2));
    expectMatrix(ROTATE_Z_90, other.findNode("r")->getLocalTransformationMatrix());

    // The node's x axis points along the world's y axis after the turn, so the step (1, 0, 0) ends
    // at (0, 1, 0).
    other.translateNode("r", Vec3<float>(1, 0, 0)); // in the rotated frame: along y
    expectVec(Vec3<float>(0, 1, 0),
              other.findNode("r")->getWorldTransformationMatrix() * Vec3<float>(0, 0, 0));

    // Unknown labels change nothing and report nothing.
    const Matrix4x4<float> before = other.findNode("r")->getLocalTransformationMatrix();
    EXPECT_NO_THROW(other.translateNode("missing", Vec3<float>(5, 5, 5)));
    EXPECT_NO_THROW(other.scaleNode("missing", Vec3<float>(5, 5, 5)));
    EXPECT_NO_THROW(other.rotateNode("missing", 5, Vec3<float>(0, 1, 0)));
    EXPECT_NO_THROW(other.centreNode("missing"));
    expectMatrix(before, other.findNode("r")->getLocalTransformationMatrix());
}

TEST(SceneGraphBinderTest, CentreNodeMovesTheBoxCentreToTheOrigin)
{
    SceneGraphBinder binder;
    binder.addPolygonMesh("t", makeTriangle(Vec3<float>(2, 4, 6), Vec3<float>(4, 8, 10)),
                          Vec3<float>(), "root");
    binder.centreNode("t");
    // The box (2, 4, 6)..(4, 8, 10) has its centre at (3, 6, 8), and the node moves by the
    // opposite of that.
    expectMatrix(Matrix4x4<float>::buildTranslationMatrix(-3, -6, -8),
                 binder.findNode("t")->getLocalTransformationMatrix());
    expectVec(Vec3<float>(-1, -2, -2), binder.findNode("t")->getWorldMinCorner());

    // A subtree without vertex does not move (and nothing overflows to infinity).
    binder.addPolygonMesh("empty", PolygonMesh(), Vec3<float>(), "root");
    binder.centerNode(std::string("empty"));
    expectMatrix(Matrix4x4<float>(), binder.findNode("empty")->getLocalTransformationMatrix());

    // Centring the whole scene.
    binder.centreNode();
    // Six values: the minimum corner in the first three, the maximum corner in the last three.
    const std::vector<float> box = binder.getBoundingBox();
    ASSERT_EQ(6u, box.size());
    for (unsigned int axis = 0; axis < 3; ++axis)
    {
        // A box centred on the origin has opposite corners: its minimum equals minus its maximum
        // on each axis.
        EXPECT_NEAR(-box[3 + axis], box[axis], TOLERANCE);
    }
}

// Centring puts the centre of the true world box on the origin whatever the node's own
// and its parent's matrices turn, scale or mirror.
TEST(SceneGraphBinderTest, CentreNodeUnderTurnedScaledAndMirroredMatrices)
{
    SceneGraphBinder binder;
    binder.addPolygonMesh("p", PolygonMesh(), Vec3<float>(), "root");
    binder.addPolygonMesh("c", makeTriangle(Vec3<float>(2, 4, 6), Vec3<float>(4, 8, 10)),
                          Vec3<float>(1, 0, 0), "p");
    SceneGraphNode* parent = binder.findNode("p");
    SceneGraphNode* child = binder.findNode("c");
    // The scale has a negative factor but no zero: its determinant is 2 x -1 x 0.5 = -1. The space
    // is mirrored yet not flattened, so a centring translation exists.
    parent->setLocalTransformationMatrix(Matrix4x4<float>::buildTranslationMatrix(5, -7, 3) *
                                         Matrix4x4<float>::buildRotationMatrix(30, 1, 2, 3) *
                                         Matrix4x4<float>::buildScaleMatrix(2, -1, 0.5f));
    child->setLocalTransformationMatrix(Matrix4x4<float>::buildRotationMatrix(70, 0, 1, 0) *
                                        Matrix4x4<float>::buildScaleMatrix(3, 1, 1));
    // The world centre cannot simply be subtracted in the node's own frame: the matrices above
    // would turn and scale that step, and the box would miss the origin.
    binder.centreNode("c");
    const Vec3<float> low = child->getWorldMinCorner();
    const Vec3<float> high = child->getWorldMaxCorner();
    for (unsigned int axis = 0; axis < 3; ++axis)
    {
        // The sum of the two corners is twice the centre, so it must vanish on each axis.
        EXPECT_NEAR(0.0f, low[axis] + high[axis], 1e-4f) << "axis " << axis;
        // A box collapsed to the origin would pass the check above, so its size is checked as
        // well.
        EXPECT_GT(high[axis] - low[axis], 1.0f) << "axis " << axis; // not flattened
    }

    // The root carries the whole scene: centred under its own turn and scale.
    binder.addPolygonMesh("d", makeUnitBox(), Vec3<float>(20, 0, 0), "root");
    // The box of "d", around x = 20, has pushed the scene off centre again, so centring the root
    // has real work to do.
    SceneGraphNode* root = binder.findNode("root");
    root->setLocalTransformationMatrix(Matrix4x4<float>::buildRotationMatrix(45, 0, 0, 1) *
                                       Matrix4x4<float>::buildScaleMatrix(2, 2, 2));
    binder.centreNode();
    const std::vector<float> box = binder.getBoundingBox();
    for (unsigned int axis = 0; axis < 3; ++axis)
    {
        EXPECT_NEAR(0.0f, box[axis] + box[3 + axis], 1e-4f) << "axis " << axis;
    }
}

// Under a parent that flattens the space, no translation of the node reaches the origin
// off the plane: the call is refused and the node stays where it was.
TEST(SceneGraphBinderTest, CentreNodeUnderAFlatteningParentIsRefused)
{
    SceneGraphBinder binder;
    binder.addPolygonMesh("p", PolygonMesh(), Vec3<float>(), "root");
    binder.addPolygonMesh("c", makeUnitBox(), Vec3<float>(), "p");
    // The factor 0 sends every x to 0 and the translation then puts it at 4. Whatever the child's
    // own translation is, its x in the world stays 4.
    binder.findNode("p")->setLocalTransformationMatrix(
        Matrix4x4<float>::buildTranslationMatrix(4, 0, 0) *
        Matrix4x4<float>::buildScaleMatrix(0, 1, 1));
    SceneGraphNode* child = binder.findNode("c");
    // Puts the box centre at y = 5, which gives the world centre (4, 5, 0) quoted in the message.
    child->setLocalTransformationMatrix(Matrix4x4<float>::buildTranslationMatrix(0, 5, 0));
    expectThrowWith<Exception>(
        [&] { binder.centreNode("c"); },
        "Cannot centre the node \"c\": the transformation of its parent \"p\" flattens the "
        "space (determinant 0), so no translation of the node brings its box centre (4, 5, 0) "
        "mm to the origin.",
        "centreNode");
    // The refusal must come before any change: the child keeps its step of 5 along y.
    expectMatrix(Matrix4x4<float>::buildTranslationMatrix(0, 5, 0),
                 child->getLocalTransformationMatrix());
}

TEST(SceneGraphBinderTest, BoundingBoxOfTheScene)
{
    // The scene holds just the root, which has no vertex, so the inverted empty box comes back.
    SceneGraphBinder binder;
    EXPECT_EQ((std::vector<float>{FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX}),
              binder.getBoundingBox());

    binder.addPolygonMesh("a", makeUnitBox(), Vec3<float>(5, 0, 0), "root");
    // Whole-number offsets without any turn are exact in floats, which is why the box below can be
    // compared without tolerance.
    binder.addPolygonMesh("b", makeUnitBox(), Vec3<float>(0, 0, -3), "a");
    // A parent's offset is part of its world matrix, so b inherits a's (5, 0, 0):
    // a spans (4, -1, -1)..(6, 1, 1), b (4, -1, -4)..(6, 1, -2).
    EXPECT_EQ((std::vector<float>{4, -1, -4, 6, 1, 1}), binder.getBoundingBox());
}

TEST(SceneGraphBinderTest, AddPolygonMeshNeedsAnExistingParent)
{
    SceneGraphBinder binder;
    expectThrowWith<Exception>(
        [&] { binder.addPolygonMesh("a", makeUnitBox(), Vec3<float>(), "nowhere"); },
        "The parent node does not exist.", "addPolygonMesh");
    // The failed call must leave nothing behind, not even a node without a parent hung on the
    // root.
    EXPECT_EQ(0u, binder.findNode("root")->getNumberOfChildren());

    binder.addPolygonMesh("a", makeUnitBox(), Vec3<float>(), "root");
    // The parent is looked up before the new node exists, so the second "a" goes under the first
    // one and not under itself.
    binder.addPolygonMesh("a", makeUnitBox(), Vec3<float>(), "a"); // duplicates accepted
    EXPECT_EQ(1u, binder.findNode("root")->getNumberOfChildren());
    // Nodes are searched before their descendants, so this finds the upper "a", which has the
    // lower one as its child.
    EXPECT_EQ(1u, binder.findNode("a")->getNumberOfChildren());
}

TEST(SceneGraphBinderTest, ClearingDestroysEveryNodeAndMesh)
{
    SceneGraphBinder binder;
    // The root gets a matrix of its own so that the end of the test can show clearing also resets
    // it to the identity.
    binder.findNode("root")->setLocalTransformationMatrix(
        Matrix4x4<float>::buildTranslationMatrix(1, 1, 1));
    // 30,000 vertices: 720 kB of vertices and normals per node.
    std::vector<float> triangles(9 * 10000);
    for (std::size_t i = 0; i < triangles.size(); ++i)
    {
        // A repeating pattern of values from 0 to 5: i = 20 gives 6 x 0.5 + 2 = 5.
        triangles[i] = float(i % 7) * 0.5f + float(i % 3);
    }
    PolygonMesh mesh;
    mesh.setInternalData(GL_TRIANGLES, triangles);

    // Clearing after each of 200 fillings (a node with a child under it): the memory in
    // use stays where it was, where 200 detached pairs would hold 290 MB.
    const std::size_t before = umbx_test::heapBytesInUse();
    // The memory reading comes after the triangles and the mesh are built, so what grows from here
    // on belongs to the nodes and their copies.
    for (int cycle = 0; cycle < 200; ++cycle)
    {
        binder.addPolygonMesh("a", mesh, Vec3<float>(), "root");
        binder.addPolygonMesh("b", mesh, Vec3<float>(), "a");
        // Proves that both nodes really hold the full mesh in each cycle. With empty meshes, the
        // memory check below would pass without testing anything.
        ASSERT_EQ(2u * 30000u, binder.findNode("a")->getPolygonMesh().getNumberOfVertices() +
                                   binder.findNode("b")->getPolygonMesh().getNumberOfVertices());
        binder.clearSceneGraph();
    }
    // The margin of 1 MiB allows for small changes in the heap, yet it is less than the 1.44 MB of
    // one pair of nodes, so even a single leaked pair fails the test.
    EXPECT_LT(umbx_test::heapBytesInUse(), before + (std::size_t(1) << 20));

    EXPECT_EQ(nullptr, binder.findNode("a"));
    // The root is looked up afresh, so the test does not depend on whether clearing keeps the old
    // root object or makes a new one.
    SceneGraphNode* root = binder.findNode("root");
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(0u, root->getNumberOfChildren());
    expectMatrix(Matrix4x4<float>(), root->getLocalTransformationMatrix());
}

TEST(SceneGraphBinderTest, UnavailableOperationsReportThemselves)
{
    SceneGraphBinder binder;
    const std::string not_implemented = "Not implemented.";
    expectThrowWith<Exception>([&] { binder.getRootNodeTransformationMatrix(); }, not_implemented,
                               "getRootNodeTransformationMatrix");
    // The label "root" exists, so the exception comes from the operation itself and not from a
    // failed search.
    expectThrowWith<Exception>([&] { binder.getLocalTransformationMatrix("root"); },
                               not_implemented, "getLocalTransformationMatrix");
    expectThrowWith<Exception>([&] { binder.getWorldTransformationMatrix(std::string("root")); },
                               not_implemented, "getWorldTransformationMatrix");
    expectThrowWith<Exception>([&] { binder.setRootNodeTransformationMatrix(Matrix4x4<float>()); },
                               not_implemented, "setRootNodeTransformationMatrix");
    expectThrowWith<Exception>(
        [&] { binder.setNodeLocalTransformationMatrix("root", Matrix4x4<float>()); },
        not_implemented, "setNodeLocalTransformationMatrix");
    expectThrowWith<Exception>([&] { binder.display(); }, not_implemented, "display");
    expectThrowWith<Exception>([&] { binder.loadSceneGraph("scene.obj", 1.0f); }, "Do not call",
                               "loadSceneGraph");
    // The constructor that takes a file name reports the loader's error, function name included. A
    // virtual call made during construction reaches this class's own version, never a subclass's
    // override.
    expectThrowWith<Exception>([&] { SceneGraphBinder b(std::string("scene.obj"), 1.0f); },
                               "Do not call", "loadSceneGraph");
}

TEST(SceneGraphBinderTest, StringLoadReachesTheSubclassAndCopiesKeepOnlyTheUnit)
{
    RecordingBinder binder;
    SceneGraphBinder& base = binder;
    // Called through the base class with a std::string, the name must still arrive in the override
    // that takes a const char*.
    base.loadSceneGraph(std::string("scene.dae"), 10.0f);
    EXPECT_EQ("scene.dae", binder.m_loaded);
    EXPECT_EQ(10.0f, binder.getUnitOfLength());

    binder.addPolygonMesh("a", makeUnitBox(), Vec3<float>(), "root");
    // Copying into a plain SceneGraphBinder takes over the unit of length and leaves the nodes
    // behind, so "a" is not found in the copy.
    SceneGraphBinder copy(binder);
    EXPECT_EQ(10.0f, copy.getUnitOfLength());
    EXPECT_EQ(nullptr, copy.findNode("a"));

    SceneGraphBinder target;
    // Assignment, unlike copy construction, is refused with an exception, and the target's tree
    // receives no node.
    expectThrowWith<Exception>([&] { target = binder; }, "Not implemented", "operator=");
    EXPECT_EQ(10.0f, target.getUnitOfLength());
    EXPECT_EQ(nullptr, target.findNode("a"));
}
