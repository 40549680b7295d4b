// A scene built only through the node functions of the interface and X-rayed
// under a parallel beam, a mesh written as STL and loaded back under a label,
// and a whole scene imported over it.
//
// The interface keeps one process-wide simulation whose renderer starts once,
// so the run happens in a child process: this binary re-executed with
// UMBX_INTERFACE_NODES_CHILD=1 and a filter selecting one InterfaceNodesChild
// test. Run directly, that test skips.

#include <gtest/gtest.h>

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "SimpleUMBX.h"
#include "SimpleUMBXState.h"
#include "Umbravis/Exception.h"
#include "Umbravis/PolygonMesh.h"
#include "Umbravis/SceneGraphNode.h"
#include "interface/InterfaceTestSupport.h"
#include "interface/SphereFile.h"
#include "support/ChildProcess.h"
#include "support/HeapUse.h"
#include "support/ThrownText.h"

namespace
{

using Rows = std::vector<std::vector<float>>;

// Path lengths come from 32-bit float render targets and the attenuation sum is
// single precision; NIST's water value is rounded to 4 digits (0.05%), its
// difference from the library's cross sections stays below 0.1%.
constexpr double k_relative_tolerance = 2e-3;

// Photons x energy: 1000 photons of 0.08 MeV.
constexpr double k_background = 1000 * 0.08;
// Water at 80 keV, NIST: 0.1837 cm2/g; at 1 g/cm3, cm-1.
constexpr double k_mu_water = 0.1837;

bool isChild()
{
    return std::getenv("UMBX_INTERFACE_NODES_CHILD") != nullptr;
}

void expectRelative(double actual, double expected, const std::string& what)
{
    EXPECT_NEAR(actual, expected, std::fabs(expected) * k_relative_tolerance) << what;
}

// Chord of the cylinder of radius r (mm) at distance d (mm) from its axis, in cm.
double chord(double r, double d)
{
    return 2.0 * std::sqrt(r * r - d * d) / 10.0;
}

// Wavefront OBJ of two closed boxes (file units), groups "first" then "second".
std::string writeTwoBoxes(const std::string& name)
{
    std::ostringstream obj;
    const auto box = [&](const char* group, double cy, double half, int base)
    {
        for (int i = 0; i < 8; ++i)
            obj << "v " << ((i & 1) ? half : -half) << ' ' << cy + ((i & 2) ? half : -half) << ' '
                << ((i & 4) ? half : -half) << '\n';
        const int faces[12][3] = {{0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}, {0, 1, 5}, {0, 5, 4},
                                  {2, 6, 7}, {2, 7, 3}, {0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}};
        obj << "g " << group << '\n';
        for (const auto& f : faces)
            obj << "f " << base + f[0] << ' ' << base + f[1] << ' ' << base + f[2] << '\n';
    };
    box("first", -1.5, 0.5, 1); // 10 mm box centred at y = -15 mm
    box("second", 1.5, 0.3, 9); // 6 mm box centred at y = +15 mm
    std::ofstream(name) << obj.str();
    return name;
}

// --- Child run ----------------------------------------------------------------------

// A hidden window, a parallel beam along +x from x = -200 mm, 1000 photons of 80 keV,
// a detector of 64 x 64 pixels of 1 mm centred at x = 100 mm with up vector -z.
void setUpParallelBeamScene()
{
    umbx::createWindow(-1, false);
    umbx::setSourcePosition(-200, 0, 0, "mm");
    umbx::useParallelBeam();
    umbx::setMonoChromatic(80, "keV", 1000);
    umbx::setDetectorPosition(10, 0, 0, "cm");
    umbx::setDetectorUpVector(0, 0, -1);
    umbx::setDetectorNumberOfPixels(64, 64);
    umbx::setDetectorPixelSize(1, 1, "mm");
}

// 64 x 64 pixels of 1 mm, parallel beam along +x, detector centre at x = 100 mm, up
// vector -z: column i sees y = i - 31.5 mm, row j sees z = 31.5 - j mm.
TEST(InterfaceNodesChild, Scene)
{
    if (!isChild())
        GTEST_SKIP() << "runs in a child process of InterfaceNodesGL.*";
    umbx_test::ensureDisplay();

    setUpParallelBeamScene();

    // Parent P holds: C, a 20 mm water cube at the origin, with D (a 6 mm cube moved
    // to y = +20 mm and baked) added to its mesh; Y, a cylinder along y of radius
    // 30 mm and height 60 mm, the outer surface, of 0.1 cm-1.
    umbx::emptyMesh("P", "root");
    EXPECT_EQ(umbx_test::thrownText([] { umbx::displayNode("P"); })
                  .rfind("Error: Cannot display the mesh: it has no vertex.\n", 0),
              0u);
    umbx::makeCube("C", 2, "cm", "P");
    umbx::makeCube("D", 6, "mm", "P");
    umbx::translateNode("D", 0, 20, 0, "mm");
    umbx::applyCurrentLocalTransformation("D");
    umbx::addMesh("C", "D");
    umbx::makeCylinder("Y", 256, 60, 30, "mm", "P");
    umbx::setColour("Y", 0.2f, 0.4f, 0.8f, 0.5f);
    umbx::addPolygonMeshAsInnerSurface("C");
    umbx::addPolygonMeshAsOuterSurface("Y");
    umbx::setCompound("C", "H2O");
    umbx::setDensity("C", 1, "g/cm3");
    umbx::setMu("Y", 0.1, "cm-1");
    ASSERT_EQ(umbx::getNumberOfChildren("P"), 3u);

    // Building gives no vertex buffer; drawing the node builds it.
    Umbravis::PolygonMesh& cube = umbx::g_p_scene_graph->findNode("C")->getPolygonMesh();
    EXPECT_FALSE(cube.hasFilledVBO());
    umbx::displayNode("C");
    EXPECT_TRUE(cube.hasFilledVBO());

    const Rows image = umbx::computeXRayImage();
    ASSERT_EQ(umbx::getImageHeight(image), 64u);
    ASSERT_EQ(umbx::getImageWidth(image), 64u);

    // Inside the outer surface its material fills what the inner objects leave:
    // N E exp(-(mu_C L_C + mu_Y (L_Y - L_C))).
    const double lCylinder = chord(30, 0.5); // rows 31 and 32 pass 0.5 mm off the axis
    for (int j : {31, 32})
        for (int i : {31, 32})
            expectRelative(image[j][i],
                           k_background * std::exp(-(k_mu_water * 2.0 + 0.1 * (lCylinder - 2.0))),
                           "through the cube");
    // The added cube: 6 mm of water at y = +19.5 mm; nothing at the mirrored column.
    for (int j : {31, 32})
    {
        expectRelative(image[j][51],
                       k_background * std::exp(-(k_mu_water * 0.6 + 0.1 * (lCylinder - 0.6))),
                       "through the added cube");
        expectRelative(image[j][12], k_background * std::exp(-0.1 * lCylinder),
                       "mirror of the added cube");
    }
    // Outer surface alone, 15.5 mm off the axis; outside everything.
    expectRelative(image[16][31], k_background * std::exp(-0.1 * chord(30, 15.5)), "cylinder only");
    expectRelative(image[0][31], k_background, "above the cylinder");
    expectRelative(image[32][0], k_background, "beside the cylinder");

    // C written as binary STL and loaded back under a label: the same triangles.
    const std::string stl = ::testing::TempDir() + "interface_nodes_C.stl";
    std::remove(stl.c_str());
    umbx::saveSTLFile("C", stl);
    umbx::loadMeshFile("R", stl, "mm");
    const Umbravis::PolygonMesh& reloaded = umbx::g_p_scene_graph->findNode("R")->getPolygonMesh();
    ASSERT_EQ(reloaded.getNumberOfFaces(), 24u);
    ASSERT_EQ(reloaded.getNumberOfFaces(), cube.getNumberOfFaces());
    for (unsigned int f = 0; f < cube.getNumberOfFaces(); ++f)
    {
        Umbravis::Vec3<float> a[3], b[3];
        cube.getTriangleVertices(a[0], a[1], a[2], f);
        reloaded.getTriangleVertices(b[0], b[1], b[2], f);
        for (int v = 0; v < 3; ++v)
        {
            EXPECT_EQ(a[v].x, b[v].x) << "face " << f;
            EXPECT_EQ(a[v].y, b[v].y) << "face " << f;
            EXPECT_EQ(a[v].z, b[v].z) << "face " << f;
        }
    }
    EXPECT_EQ(umbx::getNodeOnlyBoundingBox("R", "mm"), umbx::getNodeOnlyBoundingBox("C", "mm"));

    // A failed import keeps the scene and what the renderer lists.
    const auto scene = umbx::g_p_scene_graph;
    const std::vector<Umbravis::SceneGraphNode*> inner = umbx::g_xray_renderer.getInnerObjects();
    EXPECT_THROW(umbx::loadSceneGraph(::testing::TempDir() + "interface_nodes_none.obj", "cm"),
                 Umbravis::Exception);
    EXPECT_EQ(umbx::g_p_scene_graph, scene);
    EXPECT_EQ(umbx::g_xray_renderer.getInnerObjects(), inner);
    EXPECT_THROW(umbx::loadSceneGraph(::testing::TempDir() + "interface_nodes_none.obj", "inch"),
                 Umbravis::Exception);
    // So does a file that holds no triangle mesh, with a message naming it.
    const std::string lines = ::testing::TempDir() + "interface_nodes_lines.obj";
    std::ofstream(lines) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2 3\n";
    ::testing::internal::CaptureStdout();
    const std::string noMesh = umbx_test::thrownText([&] { umbx::loadSceneGraph(lines, "cm"); });
    ::testing::internal::GetCapturedStdout();
    EXPECT_NE(
        noMesh.find("Cannot import the scene file \"" + lines + "\": it holds no triangle mesh."),
        std::string::npos)
        << noMesh;
    EXPECT_EQ(umbx::g_p_scene_graph, scene);
    EXPECT_EQ(umbx::g_xray_renderer.getInnerObjects(), inner);
    EXPECT_EQ(umbx::getNumberOfChildren("P"), 3u);

    // Importing a scene (in cm) replaces the container; the renderer drops the nodes
    // of the old scene (C, R and the outer surface Y) before they are destroyed and
    // lists the new meshes, the last child first.
    ::testing::internal::CaptureStdout();
    umbx::loadSceneGraph(writeTwoBoxes(::testing::TempDir() + "interface_nodes_boxes.obj"), "cm");
    ::testing::internal::GetCapturedStdout();
    EXPECT_NE(umbx::g_p_scene_graph, scene);
    EXPECT_EQ(umbx::g_p_scene_graph->findNode("C"), nullptr);
    Umbravis::SceneGraphNode* first = umbx::g_p_scene_graph->findNode("first");
    Umbravis::SceneGraphNode* second = umbx::g_p_scene_graph->findNode("second");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(umbx::g_xray_renderer.getInnerObjects(),
              (std::vector<Umbravis::SceneGraphNode*>{second, first}));
    EXPECT_EQ(umbx::g_xray_renderer.getOuterSurface(), nullptr);
    EXPECT_TRUE(umbx::g_xray_renderer.areMaterialGroupsStale());

    umbx::setMu("first", 0.3, "cm-1");
    umbx::setMu("second", 0.5, "cm-1");
    const Rows imported = umbx::computeXRayImage();
    expectRelative(imported[32][16], k_background * std::exp(-0.3 * 1.0), "first box");
    expectRelative(imported[32][47], k_background * std::exp(-0.5 * 0.6), "second box");
    expectRelative(imported[32][31], k_background, "between the boxes");
}

// Cycles of removing the scene, loading a 20,480-triangle sphere with its vertex buffer
// and computing an image: the memory in use, the driver's copies of the buffers
// included, stays flat once the renderer has settled.
TEST(InterfaceNodesChild, RemoveLoadComputeLoop)
{
    if (!isChild())
        GTEST_SKIP() << "runs in a child process of InterfaceNodesGL.*";
    umbx_test::ensureDisplay();

    setUpParallelBeamScene();
    const std::string sphere = ::testing::TempDir() + "interface_nodes_loop_sphere.stl";
    umbx_test::writeSphere(sphere, 2); // 2 cm

    std::size_t settled = 0;
    Rows image;
    ::testing::internal::CaptureStdout();
    for (int cycle = 0; cycle < 200; ++cycle)
    {
        umbx::removePolygonMeshesFromSceneGraph();
        umbx::loadMeshFile("Sphere", sphere, "cm");
        umbx::setMu("Sphere", 0.2, "cm-1");
        image = umbx::computeXRayImage();
        ASSERT_EQ(umbx::getImageHeight(image), 64u);
        if (cycle == 20)
            settled = umbx_test::heapBytesInUse();
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_LT(umbx_test::heapBytesInUse(), settled + (std::size_t(8) << 20));
    // Rows and columns 31 and 32 pass 0.5 mm off the centre on both axes.
    expectRelative(image[32][32], k_background * std::exp(-0.2 * chord(20, std::sqrt(0.5))),
                   "through the sphere");
}

// Path (cm) of the ray from the point source at (-100, 0, 0) mm to the detector point
// (100, y, z) mm through the 20 mm cube centred on `centre` (mm), when the ray crosses both
// of the cube's faces normal to x at least `margin` mm inside their edges; 0 otherwise.
// Between those faces the ray's x runs over 20 of its 200 mm, so a tenth of its length
// sqrt(200^2 + y^2 + z^2) mm lies inside the cube.
double pathThroughCube(const double centre[3], double y, double z, double margin)
{
    for (const double x : {centre[0] - 10, centre[0] + 10})
    {
        const double t = (x + 100) / 200; // where along the ray it meets that face
        if (std::fabs(y * t - centre[1]) > 10 - margin ||
            std::fabs(z * t - centre[2]) > 10 - margin)
            return 0;
    }
    return std::sqrt(200.0 * 200.0 + y * y + z * z) / 100.0;
}

// A 20 mm cube of 0.5 cm-1 moved to (5, 8, -4) mm, then mirrored, under the point source
// of setUpSourceAndDetectorAlongX with 100 x 80 pixels of 1 mm (column i sees the detector
// point y = i - 49.5 mm, row j z = 39.5 - j mm). Baked into the vertices, the mirror gives
// the L-buffer and the image of the mirror left in the node matrix, in every filtering
// mode, and both read the path worked out above, where the cube has gone.
TEST(InterfaceNodesChild, BakedMirrors)
{
    if (!isChild())
        GTEST_SKIP() << "runs in a child process of InterfaceNodesGL.*";
    umbx_test::ensureDisplay();
    umbx::createWindow(-1, false);
    umbx_test::setUpSourceAndDetectorAlongX();
    const int width = 100, height = 80;
    umbx::setDetectorNumberOfPixels(width, height);
    umbx::makeCube("A", 20, "mm");
    umbx::addPolygonMeshAsInnerSurface("A");

    // 32-bit float targets: each distance to the detector (~10 cm) is good to a few
    // float ulps; the baked vertices are the ones the node matrix makes, exactly.
    const double pathTolerance = 1e-4; // cm
    const struct
    {
        const char* name;
        double factors[3];
    } mirrors[] = {{"x", {-1, 1, 1}}, {"y", {1, -1, 1}}, {"x, y and z", {-1, -1, -1}}};
    const struct
    {
        const char* name;
        void (*choose)();
    } filterings[] = {{"no filtering", umbx::disableArtefactFiltering},
                      {"GPU cleaning", umbx::enableArtefactFilteringOnGPU},
                      {"CPU correction", umbx::enableArtefactFilteringOnCPU}};
    for (const auto& filtering : filterings)
    {
        for (const auto& mirror : mirrors)
        {
            SCOPED_TRACE(std::string("mirrored in ") + mirror.name + ", " + filtering.name);
            filtering.choose();
            const double* m = mirror.factors;
            umbx::makeCube("A", 20, "mm");
            umbx::setMu("A", 0.5, "cm-1");
            umbx::setLocalTransformationMatrix("A", Umbravis::Matrix4x4<float>().getAsVector());
            umbx::scaleNode("A", m[0], m[1], m[2], "mm"); // acts after the move below
            umbx::translateNode("A", 5, 8, -4, "mm");
            const Rows unbakedPaths = umbx::computeLBuffer("A");
            const Rows unbaked = umbx::computeXRayImage();

            umbx::applyCurrentLocalTransformation("A");
            ASSERT_EQ(umbx::getLocalTransformationMatrix("A"),
                      Umbravis::Matrix4x4<float>().getAsVector());
            const Rows paths = umbx::computeLBuffer("A");
            const Rows image = umbx::computeXRayImage();

            const double centre[3] = {5 * m[0], 8 * m[1], -4 * m[2]};
            unsigned int inside = 0;
            for (int j = 0; j < height; ++j)
            {
                for (int i = 0; i < width; ++i)
                {
                    ASSERT_NEAR(paths[j][i], unbakedPaths[j][i], pathTolerance)
                        << "pixel (" << i << ", " << j << ")";
                    ASSERT_NEAR(image[j][i], unbaked[j][i], k_background * 1e-5)
                        << "pixel (" << i << ", " << j << ")";
                    // Cleaning blurs the silhouette by a pixel: 1.5 mm at the faces is
                    // about 3 pixels on the detector.
                    const double path = pathThroughCube(centre, i - 49.5, 39.5 - j, 1.5);
                    if (path == 0)
                        continue;
                    ++inside;
                    ASSERT_NEAR(paths[j][i], path, pathTolerance)
                        << "pixel (" << i << ", " << j << ")";
                    ASSERT_NEAR(image[j][i], k_background * std::exp(-0.5 * path),
                                k_background * 1e-4)
                        << "pixel (" << i << ", " << j << ")";
                }
            }
            EXPECT_GT(inside, 500u);
        }
    }
}

// --- Parent ---------------------------------------------------------------------------

using umbx_test::ChildRun;

// Runs one InterfaceNodesChild test in a fresh process and collects its output.
ChildRun runChild(const std::string& test)
{
    return umbx_test::runChildTest("UMBX_INTERFACE_NODES_CHILD", "InterfaceNodesChild", test);
}

TEST(InterfaceNodesGL, SceneBuiltThroughNodeFunctionsAndXRayed)
{
    umbx_test::requireDisplay();
    if (IsSkipped() || HasFatalFailure())
        return;
    const ChildRun run = runChild("Scene");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out << run.err;
}

TEST(InterfaceNodesGL, BakedMirrorsReadAsTheMirrorInTheNodeMatrix)
{
    umbx_test::requireDisplay();
    if (IsSkipped() || HasFatalFailure())
        return;
    const ChildRun run = runChild("BakedMirrors");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out << run.err;
}

TEST(InterfaceNodesGL, RemovingLoadingAndComputingKeepsMemoryFlat)
{
    umbx_test::requireDisplay();
    if (IsSkipped() || HasFatalFailure())
        return;
    const ChildRun run = runChild("RemoveLoadComputeLoop");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out << run.err;
}

} // namespace
