// Node and mesh operations by label that need no OpenGL context: building
// meshes under parents, replacing them, colours, child queries, bounding boxes
// in a unit, iso-surfaces, and a mesh written as STL and read back.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "SimpleUMBX.h"
#include "SimpleUMBXState.h"
#include "Umbravis/Exception.h"
#include "Umbravis/PolygonMesh.h"
#include "Umbravis/SceneGraphNode.h"
#include "interface/InterfaceTestSupport.h"
#include "interface/SphereFile.h"
#include "support/HeapUse.h"
#include "support/ThrownText.h"

namespace
{

using umbx_test::standardError;

// Compared for equality with everything caught on standard error, so a second warning or a changed
// tab or newline fails a test as well. Tests using it must not have built a node "B".
const char* const k_missing_B = "umbxWarning:\tPolygonMesh B not found in g_p_polygon_mesh_set.\n";

// Goes through the global container, which the fixture resets, so a building call has to come
// before it. The result is null for an unknown label, and most callers dereference it directly.
Umbravis::SceneGraphNode* node(const std::string& label)
{
    return umbx::g_p_scene_graph->findNode(label);
}

// Entries run minimum x, y, z and then maximum x, y, z, in the unit the caller asked the box in.
void expectBox(const std::vector<double>& box, const std::vector<double>& expected,
               double tolerance)
{
    // Guards the indexing below. A failed ASSERT leaves only this helper, so the calling test
    // carries on.
    ASSERT_EQ(box.size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(box[i], expected[i], tolerance) << "entry " << i;
}

class InterfaceNodes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Removal comes before the reset because it also empties the renderer's lists, which hold
        // plain pointers to nodes of this container. After the reset each test starts with no
        // container at all.
        umbx::removePolygonMeshesFromSceneGraph();
        umbx::g_p_scene_graph.reset();
    }
    void TearDown() override { umbx::removePolygonMeshesFromSceneGraph(); }
};

TEST_F(InterfaceNodes, CubeUnderRootInUnitsAndReplacedInPlace)
{
    // No container yet: the building function creates it.
    umbx::makeCube("A", 10, "cm", "root");
    ASSERT_TRUE(umbx::g_p_scene_graph);
    ASSERT_EQ(umbx::getNumberOfChildren("root"), 1u);
    EXPECT_EQ(umbx::getChildLabel("root", 0), "A");
    const Umbravis::PolygonMesh& cube = node("A")->getPolygonMesh();
    EXPECT_EQ(cube.getNumberOfVertices(), 8u);
    EXPECT_EQ(cube.getNumberOfFaces(), 12u);
    // Local corners are held in millimetres: a 10 cm edge centred on the origin runs from -50 to
    // 50.
    EXPECT_FLOAT_EQ(cube.getLocalMinCorner().x, -50);
    EXPECT_FLOAT_EQ(cube.getLocalMaxCorner().y, 50);
    EXPECT_FLOAT_EQ(cube.getLocalMaxCorner().z, 50);

    // Same label: the mesh is replaced, no node added; the parent is not looked at.
    umbx::makeCylinder("A", 16, 30, 5, "mm", "no such parent");
    EXPECT_EQ(umbx::getNumberOfChildren("root"), 1u);
    // The height of 30 lies along y, giving -15 to 15, and the radius of 5 spans x and z.
    expectBox(umbx::getNodeOnlyBoundingBox("A", "mm"), {-5, -15, -5, 5, 15, 5}, 1e-5);
    // 34 vertices, which fits a ring of 16 at each end plus one centre point for each cap.
    EXPECT_EQ(node("A")->getPolygonMesh().getNumberOfVertices(), 2u + 2u * 16u);
}

TEST_F(InterfaceNodes, BuildingFailuresAddNothing)
{
    EXPECT_THROW(umbx::makeCube("A", 10, "inch", "root"), Umbravis::Exception);
    // Two sectors cannot enclose a volume, so the cylinder is refused although its unit and parent
    // are valid.
    EXPECT_THROW(umbx::makeCylinder("B", 2, 10, 5, "mm", "root"), Umbravis::Exception);
    // Returns the message of the exception, or an empty string when nothing is thrown, which then
    // fails the search below.
    const std::string text = []
    {
        try
        {
            umbx::emptyMesh("C", "nowhere");
        }
        catch (const Umbravis::Exception& e)
        {
            return std::string(e.what());
        }
        return std::string();
    }();
    EXPECT_NE(text.find("The parent node does not exist."), std::string::npos) << text;
    EXPECT_EQ(umbx::getNumberOfChildren("root"), 0u);
}

TEST_F(InterfaceNodes, EmptyMeshResetsGeometryColoursAndMaterial)
{
    umbx::makeCube("A", 10, "mm", "root");
    umbx::setColour("A", 0.2f, 0.3f, 0.4f, 0.5f);
    // Gives the mesh a Hounsfield material, so that the isHU() check further down sees a real
    // change back.
    umbx::setHounsfieldUnit("A", 1000);
    umbx::emptyMesh("A", "root");
    EXPECT_EQ(umbx::getNumberOfChildren("root"), 1u);
    const Umbravis::PolygonMesh& mesh = node("A")->getPolygonMesh();
    EXPECT_EQ(mesh.getNumberOfVertices(), 0u);
    EXPECT_FALSE(mesh.getPhotonCrossSection().isHU());
    EXPECT_EQ(umbx::getAmbientColour("A"), std::vector<float>(4, 1.0f));
    EXPECT_EQ(umbx::getShininess("A"), 50.0f);
}

TEST_F(InterfaceNodes, ReplacingAnObjectOfTheRendererRegroupsIt)
{
    umbx::makeCube("A", 10, "mm", "root");
    umbx::addPolygonMeshAsInnerSurface("A");
    // Lowered by hand, so that the raised flag checked at the end can only come from the second
    // makeCube.
    umbx::g_xray_renderer.setMaterialGroupsStale(false);
    umbx::makeCube("A", 20, "mm", "root");
    EXPECT_TRUE(umbx::g_xray_renderer.areMaterialGroupsStale());
}

TEST_F(InterfaceNodes, ColoursAndTheirDefaults)
{
    umbx::makeCube("A", 10, "mm", "root");
    // One call sets the ambient and diffuse colours together and leaves the specular colour at its
    // default of four ones.
    umbx::setColor("A", 0.25f, 0.5f, 0.75f, 0.125f);
    const std::vector<float> colour = {0.25f, 0.5f, 0.75f, 0.125f};
    EXPECT_EQ(umbx::getAmbientColour("A"), colour);
    EXPECT_EQ(umbx::getDiffuseColour("A"), colour);
    EXPECT_EQ(umbx::getSpecularColour("A"), std::vector<float>(4, 1.0f));
    EXPECT_EQ(umbx::getShininess("A"), 50.0f);

    std::vector<float> missing;
    EXPECT_EQ(standardError([&] { missing = umbx::getAmbientColour("B"); }), k_missing_B);
    EXPECT_EQ(missing, std::vector<float>(4, 1.0f));
    // A missing label gives shininess 0, not the default 50 of a real mesh, whereas a missing
    // colour does come back as the default ones.
    EXPECT_EQ(standardError([] { EXPECT_EQ(umbx::getShininess("B"), 0.0f); }), k_missing_B);
    EXPECT_EQ(standardError([] { umbx::setColour("B", 0, 0, 0, 0); }), k_missing_B);
}

TEST_F(InterfaceNodes, CombiningMeshesNamesTheMissingLabel)
{
    umbx::makeCube("A", 10, "mm", "root");
    umbx::makeCube("C", 4, "mm", "root");
    // The missing label is the second argument here and the first in the next call; the warning
    // names it either way, and A keeps its 12 faces.
    EXPECT_EQ(standardError([] { umbx::addMesh("A", "B"); }), k_missing_B);
    EXPECT_EQ(standardError([] { umbx::subtractMesh("B", "A"); }), k_missing_B);
    EXPECT_EQ(node("A")->getPolygonMesh().getNumberOfFaces(), 12u);

    umbx::addMesh("A", "C");
    EXPECT_EQ(node("A")->getPolygonMesh().getNumberOfFaces(), 24u);
    EXPECT_EQ(node("C")->getPolygonMesh().getNumberOfFaces(), 12u);
    umbx::subtractMesh("A", "C");
    // Subtracting appends triangles too and cuts nothing away: 12 + 12 from the addition, then 12
    // more from C, makes 36.
    EXPECT_EQ(node("A")->getPolygonMesh().getNumberOfFaces(), 36u);
    // A mesh added to itself doubles.
    umbx::addMesh("C", "C");
    EXPECT_EQ(node("C")->getPolygonMesh().getNumberOfFaces(), 24u);
}

TEST_F(InterfaceNodes, InvertedNormalsAreNegated)
{
    umbx::makeCube("A", 10, "mm", "root");
    // Taken by value, since the inversion works on the mesh's own array; a reference would show
    // the new values on both sides.
    const std::vector<float> before = node("A")->getPolygonMesh().getNormalArray();
    // With an empty array the loop below would pass without comparing anything.
    ASSERT_FALSE(before.empty());
    umbx::invertNormalVectors("A");
    const std::vector<float>& after = node("A")->getPolygonMesh().getNormalArray();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(after[i], -before[i]);
    EXPECT_EQ(standardError([] { umbx::invertNormalVectors("B"); }), k_missing_B);
}

TEST_F(InterfaceNodes, ChildQueries)
{
    umbx::emptyMesh("P", "root");
    umbx::makeCube("X", 1, "mm", "P");
    umbx::makeCube("Y", 1, "mm", "P");
    EXPECT_EQ(umbx::getNumberOfChildren("P"), 2u);
    EXPECT_EQ(umbx::getChildLabel("P", 1), "Y");
    EXPECT_THROW(umbx::getChildLabel("P", 5), Umbravis::OutOfBoundsException);
    EXPECT_EQ(umbx_test::thrownText([] { umbx::getChildLabel("P", 5); })
                  .rfind("Error: The node \"P\" has no child at index 5: it has 2 children, at "
                         "indices 0 to 1.\n",
                         0),
              0u);
    // Childless or missing: "" without a word.
    EXPECT_EQ(standardError([] { EXPECT_EQ(umbx::getChildLabel("X", 0), ""); }), "");
    EXPECT_EQ(standardError([] { EXPECT_EQ(umbx::getChildLabel("B", 0), ""); }), "");
    EXPECT_EQ(standardError([] { EXPECT_EQ(umbx::getNumberOfChildren("B"), 0u); }), k_missing_B);
}

TEST_F(InterfaceNodes, BoundingBoxesInAUnit)
{
    umbx::emptyMesh("P", "root");
    umbx::makeCube("C", 10, "mm", "P");
    umbx::makeCube("D", 4, "mm", "P");
    umbx::translateNode("D", 0, 0, 30, "mm");

    expectBox(umbx::getNodeOnlyBoundingBox("C", "cm"), {-0.5, -0.5, -0.5, 0.5, 0.5, 0.5}, 1e-6);
    // The 4 mm cube reaches 2 mm either side of its centre, so moving it by 30 puts z at 28 to 32.
    expectBox(umbx::getNodeOnlyBoundingBox("D", "mm"), {-2, -2, 28, 2, 2, 32}, 1e-5);
    // Joins C's -5 to 5 with D's z of 28 to 32. P has no vertices and must be left out of the
    // union, because its own box, checked below, spans the whole float range.
    expectBox(umbx::getNodeAndChildrenBoundingBox("P", "mm"), {-5, -5, -5, 5, 5, 32}, 1e-5);

    // Half a turn about y (acting on the mesh before the translation) swaps the stored
    // corners in x and z: still minimum before maximum.
    umbx::rotateNode("D", 180, 0, 1, 0);
    // The turn sends the corner (-2, -2, -2) to (2, -2, 2), so z would read 32 before 28 if the
    // corners were not sorted again. Turning after the translation would instead put z at -32 to
    // -28.
    expectBox(umbx::getNodeOnlyBoundingBox("D", "mm"), {-2, -2, 28, 2, 2, 32}, 1e-4);

    // A node without vertices: minus then plus the largest float, over the factor.
    expectBox(
        umbx::getNodeOnlyBoundingBox("P", "cm"),
        {-FLT_MAX / 10, -FLT_MAX / 10, -FLT_MAX / 10, FLT_MAX / 10, FLT_MAX / 10, FLT_MAX / 10},
        1e30);

    // Starts with one entry, so an empty vector afterwards must come from the call.
    std::vector<double> missing = {1};
    // The label is looked up before the unit: "furlong" is unknown, yet only the warning appears.
    // With the existing node P the same unit throws.
    EXPECT_EQ(standardError([&] { missing = umbx::getNodeOnlyBoundingBox("B", "furlong"); }),
              k_missing_B);
    EXPECT_TRUE(missing.empty());
    EXPECT_THROW(umbx::getNodeAndChildrenBoundingBox("P", "furlong"), Umbravis::Exception);
}

// min x, y, z then max x, y, z of the vertices of the node's mesh placed by aWorld (mm).
std::vector<double> placedVertexBox(const std::string& label,
                                    const Umbravis::Matrix4x4<float>& aWorld)
{
    std::vector<double> box = {DBL_MAX, DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX, -DBL_MAX};
    const Umbravis::PolygonMesh& mesh = node(label)->getPolygonMesh();
    for (unsigned int i = 0; i < mesh.getNumberOfVertices(); ++i)
    {
        const Umbravis::Vec3<float> p = aWorld * mesh.getVertex(i);
        for (int axis = 0; axis < 3; ++axis)
        {
            box[axis] = std::min(box[axis], double(p[axis]));
            box[3 + axis] = std::max(box[3 + axis], double(p[axis]));
        }
    }
    return box;
}

// The boxes hold the placed mesh under turns and mirrors: for cubes, whose vertices are the
// corners of their own box, they are exactly the extremes of the placed vertices, the
// world matrices being built here from the calls made.
TEST_F(InterfaceNodes, BoundingBoxesOfTurnedMirroredAndNestedNodes)
{
    using M = Umbravis::Matrix4x4<float>;
    // Turned: a 20 mm cube an eighth of a turn about z reaches 10 sqrt(2) mm on x and y.
    umbx::makeCube("T", 20, "mm", "root");
    umbx::rotateNode("T", 45, 0, 0, 1);
    const std::vector<double> turned = umbx::getNodeOnlyBoundingBox("T", "mm");
    expectBox(turned, placedVertexBox("T", M::buildRotationMatrix(45, 0, 0, 1)), 1e-4);
    EXPECT_NEAR(turned[0], -10 * std::sqrt(2.0), 1e-4);
    EXPECT_NEAR(turned[3], 10 * std::sqrt(2.0), 1e-4);
    EXPECT_NEAR(turned[5], 10, 1e-5);

    // Mirrored: the calls compose in the node's frame, the last acting first on the
    // vertices: mirrored in x and stretched along z, turned, then moved.
    umbx::makeCube("M", 10, "mm", "root");
    umbx::translateNode("M", 3, 4, 5, "mm");
    umbx::rotateNode("M", 30, 0, 0, 1);
    umbx::scaleNode("M", -1, 1, 2, "mm");
    expectBox(
        umbx::getNodeOnlyBoundingBox("M", "cm"),
        [&]
        {
            std::vector<double> box = placedVertexBox("M", M::buildTranslationMatrix(3, 4, 5) *
                                                               M::buildRotationMatrix(30, 0, 0, 1) *
                                                               M::buildScaleMatrix(-1, 1, 2));
            for (double& value : box)
                value /= 10;
            return box;
        }(),
        1e-5);

    // Nested: the parent turned about x, the child moved along y in the parent's frame.
    umbx::emptyMesh("P", "root");
    umbx::rotateNode("P", 60, 1, 0, 0);
    umbx::makeCube("N", 10, "mm", "P");
    umbx::translateNode("N", 0, 20, 0, "mm");
    const M nested = M::buildRotationMatrix(60, 1, 0, 0) * M::buildTranslationMatrix(0, 20, 0);
    expectBox(umbx::getNodeOnlyBoundingBox("N", "mm"), placedVertexBox("N", nested), 1e-4);
    expectBox(umbx::getNodeAndChildrenBoundingBox("P", "mm"), placedVertexBox("N", nested), 1e-4);

    // The scene: the three boxes folded.
    const std::vector<double> scene = umbx::getNodeAndChildrenBoundingBox("root", "mm");
    const std::vector<double> mirrored = umbx::getNodeOnlyBoundingBox("M", "mm");
    const std::vector<double> child = umbx::getNodeOnlyBoundingBox("N", "mm");
    for (int axis = 0; axis < 3; ++axis)
    {
        EXPECT_EQ(scene[axis], std::min({turned[axis], mirrored[axis], child[axis]}));
        EXPECT_EQ(scene[3 + axis],
                  std::max({turned[3 + axis], mirrored[3 + axis], child[3 + axis]}));
    }
}

// Centring moves the true box's centre to the origin, under any matrix of the node and of
// its parents; the box keeps its size.
TEST_F(InterfaceNodes, MoveToCentreUnderTurnsAndScales)
{
    // A 10 mm cube moved by (3, 4, 5) mm, then doubled: its box spans -7..13, -6..14,
    // -5..15 around (3, 4, 5) and ends at -10..10 on every axis.
    umbx::makeCube("E", 10, "mm", "root");
    umbx::translateNode("E", 3, 4, 5, "mm");
    umbx::scaleNode("E", 2, 2, 2, "mm");
    expectBox(umbx::getNodeOnlyBoundingBox("E", "mm"), {-7, -6, -5, 13, 14, 15}, 1e-5);
    umbx::moveToCentre("E");
    expectBox(umbx::getNodeOnlyBoundingBox("E", "mm"), {-10, -10, -10, 10, 10, 10}, 1e-5);

    // A child scaled and turned under a turned and moved parent.
    umbx::emptyMesh("P", "root");
    umbx::rotateNode("P", 30, 1, 1, 0);
    umbx::translateNode("P", 7, 0, 0, "mm");
    umbx::makeCube("N", 10, "mm", "P");
    umbx::scaleNode("N", 1, 2, 3, "mm");
    umbx::rotateNode("N", 40, 0, 0, 1);
    umbx::translateNode("N", 5, 6, 7, "mm");
    const std::vector<double> before = umbx::getNodeOnlyBoundingBox("N", "mm");
    umbx::moveToCenter("N");
    const std::vector<double> after = umbx::getNodeOnlyBoundingBox("N", "mm");
    ASSERT_EQ(after.size(), 6u);
    for (int axis = 0; axis < 3; ++axis)
    {
        EXPECT_NEAR(after[axis], -after[3 + axis], 1e-4) << "axis " << axis;
        EXPECT_NEAR(after[3 + axis] - after[axis], before[3 + axis] - before[axis], 1e-4);
    }

    // The scene form centres the whole scene under a turned and stretched root.
    umbx::rotateNode("root", 25, 0, 1, 0);
    umbx::scaleNode("root", 2, 1, 1, "mm");
    umbx::moveToCentre();
    const std::vector<double> scene = umbx::getNodeAndChildrenBoundingBox("root", "mm");
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_NEAR(scene[axis], -scene[3 + axis], 1e-4) << "axis " << axis;
}

TEST_F(InterfaceNodes, IsoSurfaceOfAVolume)
{
    // 3 x 3 x 3 voxels of 100 with a 0 at the centre: the surface at 50 lies half
    // way to each neighbour, around voxel (1, 1, 1) at (2, 3, 4) mm.
    std::vector<short> voxels(27, 100);
    // The centre voxel (1, 1, 1) sits at index 1 + 3 * 1 + 9 * 1 = 13.
    voxels[13] = 0;
    umbx::makeIsoSurface("S", 50, voxels, 3, 3, 3, 2.0, 3.0, 4.0, 0.0, "root");
    ASSERT_NE(node("S"), nullptr);
    EXPECT_GT(node("S")->getPolygonMesh().getNumberOfFaces(), 0u);
    // Half a voxel spacing of 2, 3 and 4 mm either side of (2, 3, 4): x 2 ± 1, y 3 ± 1.5, z 4 ± 2.
    expectBox(umbx::getNodeOnlyBoundingBox("S", "mm"), {1, 1.5, 2, 3, 4.5, 6}, 1e-4);

    // Extra values after width x height x depth are not read.
    voxels.push_back(-1000);
    umbx::makeIsoSurface("S", 50, voxels, 3, 3, 3, 2.0, 3.0, 4.0, 0.0, "root");
    expectBox(umbx::getNodeOnlyBoundingBox("S", "mm"), {1, 1.5, 2, 3, 4.5, 6}, 1e-4);
    EXPECT_EQ(umbx::getNumberOfChildren("root"), 1u);
}

TEST_F(InterfaceNodes, IsoSurfaceRefusesAShortVoxelList)
{
    // One value short of 3 x 3 x 3 = 27.
    const std::vector<short> voxels(26, 100);
    EXPECT_THROW(umbx::makeIsoSurface("S", 50, voxels, 3, 3, 3, 1, 1, 1, 0, "root"),
                 Umbravis::Exception);
    // Sizes whose product does not fit 32 bits are not wrapped round to a small count.
    EXPECT_THROW(umbx::makeIsoSurface("S", 50, voxels, 65536, 65536, 1, 1, 1, 1, 0, "root"),
                 Umbravis::Exception);
    EXPECT_EQ(umbx::getNumberOfChildren("root"), 0u);
}

TEST_F(InterfaceNodes, OuterSurface)
{
    umbx::makeCube("A", 10, "mm", "root");
    umbx::addPolygonMeshAsOuterSurface("A");
    EXPECT_EQ(umbx::g_xray_renderer.getOuterSurface(), node("A"));
    EXPECT_TRUE(umbx::g_xray_renderer.areMaterialGroupsStale());
    EXPECT_EQ(standardError([] { umbx::addPolygonMeshAsOuterSurface("B"); }), k_missing_B);
    // The failed call leaves the earlier outer surface in place.
    EXPECT_EQ(umbx::g_xray_renderer.getOuterSurface(), node("A"));
    umbx::removePolygonMeshesFromXRayRenderer();
}

// Removing the scene destroys its nodes and meshes, and nothing keeps them: over 300
// cycles of removing and loading a 20,480-triangle sphere (1.5 MB of vertices and
// normals each) the memory in use stays flat, and the renderer lists nothing between.
TEST_F(InterfaceNodes, RemovingAndLoadingMeshesKeepsMemoryFlat)
{
    const std::string sphere = ::testing::TempDir() + "interface_nodes_sphere.stl";
    umbx_test::writeSphere(sphere, 2);
    // Each cycle begins by using "Outer", so it has to exist before the first one.
    umbx::makeCube("Outer", 10, "cm", "root");

    std::size_t settled = 0;
    ::testing::internal::CaptureStdout();
    for (int cycle = 0; cycle < 300; ++cycle)
    {
        umbx::addPolygonMeshAsOuterSurface("Outer");
        umbx::removePolygonMeshesFromSceneGraph();
        EXPECT_TRUE(umbx::g_xray_renderer.getInnerObjects().empty());
        EXPECT_EQ(umbx::g_xray_renderer.getOuterSurface(), nullptr);
        EXPECT_TRUE(umbx::g_xray_renderer.getMaterialGroups().empty());
        EXPECT_EQ(umbx::getNumberOfChildren("root"), 0u);

        umbx::loadMeshFile("Sphere", sphere, "cm");
        umbx::setHounsfieldUnit("Sphere", 100);
        umbx::makeCube("Outer", 10, "cm", "root");
        // Fills the material groups, so that the next cycle's check for empty groups tests the
        // removal.
        umbx::g_xray_renderer.groupInnerObjectsByMaterial();
        // Measured after eleven cycles, when one-time allocations are done, and with the sphere
        // loaded, as in the final measurement.
        if (cycle == 10)
            settled = umbx_test::heapBytesInUse();
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(node("Sphere")->getPolygonMesh().getNumberOfFaces(), 20480u);
    // The 4 MiB allowance absorbs small variations, yet three leaked spheres of 1.5 MB would
    // already exceed it.
    EXPECT_LT(umbx_test::heapBytesInUse(), settled + (std::size_t(4) << 20));
}

TEST_F(InterfaceNodes, SavedSTLReadsBackAsTheSameMesh)
{
    // The default file name is label + ".stl" in the working directory.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(::testing::TempDir().c_str()), 0);
    // Clears any file left by an earlier run, so that finding one proves this save wrote it.
    std::remove("Cyl.stl");
    umbx::makeCylinder("Cyl", 12, 30, 7.5, "mm", "root");
    umbx::saveSTLFile("Cyl");
    // Stored rather than asserted here: a failing ASSERT would leave the test before the working
    // directory, shared by the whole process, is restored.
    const bool written = std::ifstream("Cyl.stl").good();
    ASSERT_EQ(chdir(previous), 0);
    ASSERT_TRUE(written);

    const std::string path = ::testing::TempDir() + "Cyl.stl";
    const Umbravis::PolygonMesh& saved = node("Cyl")->getPolygonMesh();
    EXPECT_EQ(saved.getFileName(), "Cyl.stl");
    Umbravis::PolygonMesh loaded;
    loaded.setFileName(path);
    loaded.loadSTLFile(false, true, false, false, 1.0f, GL_STATIC_DRAW);
    // Must stop the test on a mismatch, as the loop indexes both meshes by the saved face count.
    ASSERT_EQ(loaded.getNumberOfFaces(), saved.getNumberOfFaces());
    for (unsigned int f = 0; f < saved.getNumberOfFaces(); ++f)
    {
        Umbravis::Vec3<float> a[3], b[3];
        saved.getTriangleVertices(a[0], a[1], a[2], f);
        loaded.getTriangleVertices(b[0], b[1], b[2], f);
        for (int v = 0; v < 3; ++v)
        {
            // Compared without a tolerance: face order, corner order and float values must all
            // survive the file.
            EXPECT_EQ(a[v].x, b[v].x) << "face " << f;
            EXPECT_EQ(a[v].y, b[v].y) << "face " << f;
            EXPECT_EQ(a[v].z, b[v].z) << "face " << f;
        }
    }

    // An explicit name is used as given.
    const std::string named = ::testing::TempDir() + "interface_nodes_named.stl";
    umbx::saveSTLFile("Cyl", named);
    EXPECT_TRUE(std::ifstream(named).good());
    EXPECT_EQ(standardError([] { umbx::saveSTLFile("B", ""); }), k_missing_B);
}

} // namespace

// This binary has no OpenGL context: importing a scene uploads its meshes to OpenGL,
// so it is refused (the scene and the renderer's lists stay), and drawing a node
// draws nothing instead of calling OpenGL.
TEST_F(InterfaceNodes, NoOpenGLCallsWithoutAContext)
{
    const std::string file = ::testing::TempDir() + "interface_nodes_box.obj";
    {
        // The inner block closes the stream, so the whole file is on disk before it is loaded.
        std::ofstream obj(file);
        // Bits 0, 1 and 2 of i choose the sign of x, y and z. For i = 5 the line is "v 1 -1 1",
        // which is vertex 6, as OBJ counts from 1.
        for (int i = 0; i < 8; ++i)
            obj << "v " << ((i & 1) ? 1 : -1) << ' ' << ((i & 2) ? 1 : -1) << ' '
                << ((i & 4) ? 1 : -1) << '\n';
        // Two triangles per side; 1 5 7 and 1 7 3 together cover x = -1.
        obj << "g box\nf 1 5 7\nf 1 7 3\nf 2 4 8\nf 2 8 6\nf 1 2 6\nf 1 6 5\n"
               "f 3 7 8\nf 3 8 4\nf 1 3 4\nf 1 4 2\nf 5 6 8\nf 5 8 7\n";
    }
    umbx::makeCube("A", 10, "mm", "root");
    umbx::addPolygonMeshAsInnerSurface("A");
    // The copied pointer keeps the present scene alive, so the equality below cannot be met by a
    // new scene at a reused address.
    const auto scene = umbx::g_p_scene_graph;

    std::string text;
    try
    {
        umbx::loadSceneGraph(file, "cm");
    }
    catch (const Umbravis::Exception& e)
    {
        text = e.what();
    }
    EXPECT_NE(text.find("No current OpenGL context"), std::string::npos) << text;
    EXPECT_NE(text.find(file), std::string::npos) << text;
    EXPECT_EQ(umbx::g_p_scene_graph, scene);
    EXPECT_EQ(umbx::g_xray_renderer.getInnerObjects(),
              std::vector<Umbravis::SceneGraphNode*>{node("A")});
    // The unit is still looked at first.
    EXPECT_NE(
        [&]
        {
            try
            {
                umbx::loadSceneGraph(file, "inch");
            }
            catch (const Umbravis::Exception& e)
            {
                return std::string(e.what());
            }
            return std::string();
        }()
            .find("Unknown unit of length"),
        std::string::npos);

    EXPECT_EQ(standardError([] { umbx::displayNode("A"); }), "");
    EXPECT_FALSE(node("A")->getPolygonMesh().hasFilledVBO());
    // An unknown label is still reported without a context.
    EXPECT_EQ(standardError([] { umbx::displayNode("B"); }), k_missing_B);
    umbx::removePolygonMeshesFromXRayRenderer();
}
