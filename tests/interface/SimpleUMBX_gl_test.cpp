// The interface with OpenGL: whole simulations driven through the umbx
// functions only, the window registry and its exit handler, meshes loaded
// under labels and baked transformations.
//
// The interface keeps one process-wide simulation and registers an exit
// handler with its first window, so the runs that depend on a fresh state or
// on what is printed at exit run in a child process: this binary re-executed
// with UMBX_INTERFACE_CHILD=1 and a filter selecting one InterfaceChild test.
// Run directly, those tests skip.

#include <gtest/gtest.h>

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "SimpleUMBX.h"
#include "SimpleUMBXState.h"
#include "Umbravis/Exception.h"
#include "Umbravis/PolygonMesh.h"
#include "Umbravis/SceneGraphNode.h"
#include "interface/InterfaceTestSupport.h"
#include "support/ChildProcess.h"

namespace
{

using umbx_test::ensureDisplay;
using umbx_test::requireDisplay;
using umbx_test::standardError;
using umbx_test::standardOutput;
using umbx_test::windowUnavailableReason;
using umbx_test::writeCube;

using Rows = std::vector<std::vector<float>>;

// Path lengths come from 32-bit float render targets; a relative error of 1e-3
// covers the rounding of depths and of the attenuation sum.
constexpr double k_relative_tolerance = 1e-3;

size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

bool isChild()
{
    return std::getenv("UMBX_INTERFACE_CHILD") != nullptr;
}

using umbx_test::ChildRun;

// Runs one InterfaceChild test in a fresh process and collects its output.
ChildRun runChild(const std::string& test)
{
    return umbx_test::runChildTest("UMBX_INTERFACE_CHILD", "InterfaceChild", test);
}

void expectRelative(double actual, double expected, const char* what)
{
    EXPECT_NEAR(actual, expected, std::fabs(expected) * k_relative_tolerance) << what;
}

// --- Child runs -------------------------------------------------------------------

// A whole simulation, in the program's call order: 64 x 64 pixels of 1 mm, source at
// x = -100 mm, detector centre at x = +100 mm, up vector -z, 1000 photons of 80 keV,
// a 20 mm cube centred on the origin.
TEST(InterfaceChild, WholeSimulation)
{
    if (!isChild())
        GTEST_SKIP() << "runs in a child process of Interface.WholeSimulation*";
    ensureDisplay();
    // Result files are written into the working directory.
    const std::string saves = ::testing::TempDir() + "interface_saves";
    mkdir(saves.c_str(), 0755);
    ASSERT_EQ(chdir(saves.c_str()), 0);
    for (const char* name :
         {"xray_image-0.mha", "xray_image-1.mha", "xray_image-2.mha", "xray_image-3.mha",
          "named.mha", "lbuffer-0.mha", "early.mha", "cumulated_lbuffer-0.mha"})
        std::remove(name);
    const std::string cube = ::testing::TempDir() + "interface_cube.stl";
    writeCube(cube, 0, 0, 0, 10);

    umbx::createWindow(-1, false);
    umbx::setWindowSize(500, 500);
    // The source position always sets the point shape: a parallel beam comes after it.
    umbx::useParallelBeam();
    umbx::setSourcePosition(-10, 0, 0, "cm");
    EXPECT_EQ(umbx::g_xray_detector.getSourceShape(), 0);
    umbx::useParallelBeam();
    EXPECT_EQ(umbx::g_xray_detector.getSourceShape(), 4);
    umbx::usePointSource();
    EXPECT_EQ(umbx::g_xray_detector.getSourceShape(), 0);
    umbx::enableArtefactFilteringOnCPU(); // before the start: overridden by it
    umbx::setMonoChromatic(0.08, "MeV", 1000);
    umbx::setDetectorPosition(10, 0, 0, "cm");
    umbx::setDetectorUpVector(0, 0, -1);
    umbx::setDetectorNumberOfPixels(64, 64);
    std::cout << "SEVENTH STEP" << std::endl;
    umbx::setDetectorPixelSize(1, 1, "mm");
    EXPECT_TRUE(umbx::g_xray_renderer.getGPUCleaning());
    EXPECT_FALSE(umbx::g_xray_renderer.getCPUCorrection());
    EXPECT_EQ(umbx::g_xray_renderer.getNegativeDisplay(), 0);

    umbx::loadMeshFile("A", cube, "mm");
    umbx::setHounsfieldUnit("A", 1000);
    umbx::setDensity("A", 1.5, "g/cm3");

    // Started, nothing computed yet: no result is handed out or saved (and no name used up).
    const auto refusal = [](auto call)
    {
        const std::string text = umbx_test::thrownText(call);
        return text.substr(0, text.find('\n'));
    };
    const std::string no_image = "Error: No X-ray image has been computed yet.";
    EXPECT_EQ(refusal([] { umbx::getLastImage(); }), no_image);
    EXPECT_EQ(refusal([] { umbx::saveLastXRayImage(); }), no_image);
    EXPECT_EQ(refusal([] { umbx::saveLastLBuffer("early.mha"); }),
              "Error: No L-buffer has been computed yet.");

    const Rows image = umbx::computeXRayImage();
    // Without an outer surface no cumulated L-buffer is made.
    EXPECT_EQ(refusal([] { umbx::saveLastCumulatedLBuffer(); }),
              "Error: No cumulated L-buffer has been computed yet.");
    ASSERT_EQ(umbx::getImageHeight(image), 64u);
    ASSERT_EQ(umbx::getImageWidth(image), 64u);
    const Rows last = umbx::getLastImage();
    EXPECT_EQ(last, image);
    // The renderer's own result image holds what was returned.
    EXPECT_EQ(umbx::imageToVector(umbx::g_xray_renderer.getEnergyFluenceImage()), image);

    // The four central rays cross 20 mm (obliquity below 1e-5) of the cube.
    const double background = 1000 * 0.08;                                   // N x E in MeV
    const double mu = umbx::getLinearAttenuationCoefficient("A", 80, "keV"); // cm-1
    EXPECT_NEAR(mu, umbx::getMassAttenuationCoefficient("A", 0.08, "MeV") * 1.5, 1e-9);
    const double centre = background * std::exp(-mu * 2.0);
    for (int j : {31, 32})
        for (int i : {31, 32})
            expectRelative(last[j][i], centre, "centre pixel");
    expectRelative(last[0][0], background, "corner pixel");
    expectRelative(last[63][63], background, "corner pixel");

    // Computing again without changes gives the same image.
    EXPECT_EQ(umbx::computeXRayImage(), image);

    // A fixed coefficient: Beer-Lambert by hand, exp(-0.5 cm-1 x 2 cm).
    umbx::setMu("A", 0.5, "cm-1");
    const Rows fixed = umbx::computeXRayImage();
    expectRelative(fixed[32][32], background * std::exp(-1.0), "fixed mu, centre");

    // Orientation: with the cube moved by (0, 8, 6) mm, the pixel at detector point
    // (100, 24.5, 19.5) mm (column 56: +y is the right vector (1,0,0) x (0,0,-1);
    // row 12: row 0 lies at the most negative coordinate along the up vector -z) sees the
    // whole cube along a ray 1.012182 times longer than 20 mm; the mirrored pixel sees none.
    umbx::translateNode("A", 0, 8, 6, "mm");
    const Rows moved = umbx::computeXRayImage();
    expectRelative(moved[12][56], background * std::exp(-0.5 * 2.0 * 1.012182), "moved cube");
    expectRelative(moved[51][7], background, "mirror of the moved cube");
    umbx::setLocalTransformationMatrix("A", Umbravis::Matrix4x4<float>().getAsVector());

    // L-buffer of the cube: 2 cm through its centre.
    const Rows lbuffer = umbx::computeLBuffer("A");
    expectRelative(lbuffer[32][32], 2.0, "path length in cm");
    EXPECT_EQ(umbx::getLastLBuffer(), lbuffer);
    EXPECT_EQ(umbx::imageToVector(umbx::g_xray_renderer.getLBufferImage()), lbuffer);
    // An unknown label is refused; the last L-buffer stays.
    EXPECT_EQ(refusal([] { umbx::computeLBuffer("B"); }),
              "Error: ERROR: PolygonMesh B not found in g_p_polygon_mesh_set.");
    EXPECT_EQ(umbx::getLastLBuffer(), lbuffer);

    // Numbered result files.
    umbx::saveLastXRayImage();
    umbx::saveLastXRayImage("named.mha");
    umbx::saveLastXRayImage();
    umbx::saveLastXRayImage();
    umbx::saveLastLBuffer();
    for (const char* name :
         {"xray_image-0.mha", "xray_image-1.mha", "xray_image-2.mha", "named.mha", "lbuffer-0.mha"})
    {
        EXPECT_TRUE(std::ifstream(name).good()) << name;
    }
    for (const char* name : {"xray_image-3.mha", "early.mha", "cumulated_lbuffer-0.mha"})
        EXPECT_FALSE(std::ifstream(name).good()) << name;

    // Filtering chosen after the start lasts until a new pixel count starts the
    // renderer again, at once.
    umbx::enableArtefactFilteringOnCPU();
    EXPECT_TRUE(umbx::g_xray_renderer.getCPUCorrection());
    std::cout << "NEW PIXEL COUNT" << std::endl;
    umbx::setDetectorNumberOfPixels(32, 16);
    EXPECT_TRUE(umbx::g_xray_renderer.getGPUCleaning());
    EXPECT_FALSE(umbx::g_xray_renderer.getCPUCorrection());
    EXPECT_EQ(refusal([] { umbx::getLastImage(); }), no_image); // new framebuffers, no result
    const Rows small = umbx::computeXRayImage();
    EXPECT_EQ(umbx::getImageHeight(small), 16u);
    EXPECT_EQ(umbx::getImageWidth(small), 32u);

    // Without any object the renderer is not ready: refused, saying why; the last image
    // computed stays.
    umbx::removePolygonMeshesFromSceneGraph();
    EXPECT_EQ(refusal([] { umbx::computeXRayImage(); }),
              "Error: ERROR: X-ray renderer not ready: there is no 3D object to render.");
    EXPECT_EQ(umbx::getLastImage(), small);
}

// The seven set-up steps and a mesh before any window. The pixel count is checked
// against the implementation in the interface's resource context, which it makes for
// that, so the renderer starts with the seventh step; with window management off no
// context is made, and the start happens inside the first window's creation. Either way
// the mesh gets its vertex buffer when it is first drawn.
void setUpBeforeTheFirstWindow(bool windowManagement)
{
    ensureDisplay();
    umbx::setWindowManagement(windowManagement);
    const std::string cube = ::testing::TempDir() + "interface_early_cube.stl";
    writeCube(cube, 0, 0, 0, 10);
    umbx::loadMeshFile("A", cube, "mm");
    umbx::translateNode("A", 0, 0, 0, "mm");
    umbx::applyCurrentLocalTransformation("A");
    umbx::setMu("A", 0.5, "cm-1");
    umbx::usePointSource();
    umbx::setMonoChromatic(80, "keV", 1000);
    umbx::setSourcePosition(-10, 0, 0, "cm");
    umbx::setDetectorPosition(10, 0, 0, "cm");
    umbx::setDetectorUpVector(0, 0, -1);
    umbx::setDetectorNumberOfPixels(8, 4);
    umbx::setDetectorPixelSize(1, 1, "mm");
    EXPECT_EQ(umbx::g_renderer_initialised, windowManagement);
    EXPECT_TRUE(umbx::g_p_window_set.empty());
    std::cout << "BEFORE THE WINDOW" << std::endl;

    umbx::setWindowManagement(true);
    umbx::createWindow(-1, false);
    EXPECT_TRUE(umbx::g_renderer_initialised);
    EXPECT_EQ(umbx::g_xray_renderer.getWidth(), 8u);
    EXPECT_EQ(umbx::g_xray_renderer.getHeight(), 4u);

    // The central rays cross 2 cm of the cube: Beer-Lambert by hand, exp(-0.5 x 2).
    const Rows image = umbx::computeXRayImage();
    ASSERT_EQ(umbx::getImageHeight(image), 4u);
    expectRelative(image[2][4], 1000 * 0.08 * std::exp(-1.0), "centre pixel");
}

TEST(InterfaceChild, SetUpBeforeTheFirstWindow)
{
    if (!isChild())
        GTEST_SKIP() << "runs in a child process of Interface.SetUpBeforeTheFirstWindow*";
    setUpBeforeTheFirstWindow(true);
}

TEST(InterfaceChild, SetUpWithoutWindowManagementBeforeTheFirstWindow)
{
    if (!isChild())
        GTEST_SKIP() << "runs in a child process of Interface.SetUpBeforeTheFirstWindow*";
    setUpBeforeTheFirstWindow(false);
}

// The window registry: ids, the active window, warnings, and the exit handler
// registered again after every window was destroyed.
TEST(InterfaceChild, WindowRegistry)
{
    if (!isChild())
        GTEST_SKIP() << "runs in a child process of Interface.WindowRegistry*";
    ensureDisplay();

    const std::string created = standardOutput([] { umbx::createWindow(-1, false); });
    EXPECT_NE(created.find("umbxStatus:\tCreate window 0\n"), std::string::npos) << created;
    ASSERT_EQ(umbx::g_p_window_id_stack, std::vector<int>{0});
    GLFWwindow* first = umbx::g_p_window_set.at(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(glfwGetWindowAttrib(first, GLFW_VISIBLE), 0);
    EXPECT_EQ(glfwGetCurrentContext(), first);

    umbx::createWindow(1, false);
    GLFWwindow* second = umbx::g_p_window_set.at(1);
    umbx::destroyWindow(1); // the active, current one: window 0 takes over the context
    EXPECT_EQ(umbx::g_p_window_id_stack, std::vector<int>{0});
    EXPECT_EQ(glfwGetCurrentContext(), first);
    umbx::createWindow(1, false);
    second = umbx::g_p_window_set.at(1);
    umbx::destroyWindow(0);
    EXPECT_EQ(standardError([] { umbx::createWindow(-1, false); }),
              "umbxWarning:\tWindow 1 already exists.\n");
    EXPECT_EQ(umbx::g_p_window_id_stack, std::vector<int>{1});

    EXPECT_EQ(standardError([] { umbx::destroyWindow(7); }),
              "umbxWarning:\tWindow 7 not found in g_p_window_set.\n"
              "umbxWarning:\tWindow 7 not found in g_p_window_id_stack.\n");
    EXPECT_EQ(standardError([] { umbx::showWindow(7); }), "umbxWarning:\tWindow 7 not found.\n");
    EXPECT_EQ(standardError([] { umbx::setWindowSize(10, 10, 7); }),
              "umbxWarning:\tWindow 7 not found.\n");
    EXPECT_EQ(standardError([] { umbx::displayScene(true, 7); }),
              "umbxWarning:\tWindow 7 not found in g_p_window_set.\n");

    // Displaying a hidden window shows it.
    umbx::displayScene(true);
    EXPECT_EQ(glfwGetWindowAttrib(second, GLFW_VISIBLE), 1);
    umbx::hideWindow();
    EXPECT_EQ(glfwGetWindowAttrib(second, GLFW_VISIBLE), 0);

    // A size below 1 pixel is refused with the size named (GLFW would abort the
    // process on it); the window keeps its size.
    struct
    {
        int width, height;
        const char* text;
    } const badSizes[] = {{0, 500, "0 x 500"}, {500, -3, "500 x -3"}, {-1, 0, "-1 x 0"}};
    for (const auto& size : badSizes)
    {
        std::string text;
        try
        {
            umbx::setWindowSize(size.width, size.height);
        }
        catch (const Umbravis::Exception& e)
        {
            text = e.what();
        }
        EXPECT_NE(text.find(std::string("Invalid window size ") + size.text), std::string::npos)
            << text;
    }
    int width = 0, height = 0;
    glfwGetWindowSize(second, &width, &height);
    EXPECT_EQ(width, 500);
    EXPECT_EQ(height, 500);
    EXPECT_EQ(standardOutput([] { umbx::setWindowSize(1, 1); }), "0 0 1 1\n");

    const std::string destroyed = standardOutput([] { umbx::destroyAllWindows(); });
    EXPECT_EQ(
        destroyed.rfind("umbxStatus:\tDestroy all the windows\numbxStatus:\tDestroy window 1(", 0),
        0u)
        << destroyed;
    EXPECT_TRUE(umbx::g_p_window_set.empty());

    EXPECT_EQ(standardError([] { umbx::showWindow(); }),
              "umbxWarning:\tNo active window to show.\n");
    EXPECT_EQ(standardError([] { umbx::hideWindow(); }),
              "umbxWarning:\tNo active window to hide.\n");
    EXPECT_EQ(standardError([] { umbx::setWindowSize(1, 1); }),
              "umbxWarning:\tNo active window to resize.\n");
    EXPECT_EQ(standardError([] { umbx::destroyWindow(); }),
              "umbxWarning:\tNo active window to destroy.\n");
    EXPECT_EQ(standardError([] { umbx::displayScene(); }),
              "umbxWarning:\tNo active window to use.\n");
    EXPECT_EQ(standardError([] { umbx::renderLoop(); }).rfind("umbxWarning:\t", 0), 0u);

    // Without window management nothing opens a window on its own.
    umbx::setWindowManagement(false);
    EXPECT_EQ(standardError([] { umbx::displayScene(); }), "");
    // Nothing set up: refused, saying what is missing.
    EXPECT_EQ(umbx_test::thrownText([] { umbx::computeXRayImage(); })
                  .rfind("Error: ERROR: X-ray renderer not ready: set the source shape, the beam "
                         "spectrum, the source position, the detector position, the detector's "
                         "up vector, the number of pixels and the pixel size first.\n",
                         0),
              0u);
    EXPECT_TRUE(umbx::g_p_window_set.empty());
    umbx::setWindowManagement(true);

    // The registry is empty again: this creation registers a second exit handler.
    umbx::createWindow(-1, false);
    EXPECT_EQ(umbx::g_p_window_id_stack, std::vector<int>{0});
}

class Interface : public ::testing::Test
{
protected:
    void SetUp() override { requireDisplay(); }
};

TEST_F(Interface, WholeSimulationThroughTheInterface)
{
    const ChildRun run = runChild("WholeSimulation");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out << run.err;

    // "INIT RENDER" once during the seventh step, once more for the new pixel count.
    EXPECT_EQ(countOf(run.out, "INIT RENDER\n"), 2u) << run.out;
    const size_t seventh = run.out.find("SEVENTH STEP\n");
    const size_t again = run.out.find("NEW PIXEL COUNT\n");
    const size_t firstStart = run.out.find("INIT RENDER\n");
    EXPECT_GT(firstStart, seventh);
    EXPECT_LT(firstStart, again);
    EXPECT_NE(run.out.find("INIT RENDER\n", again), std::string::npos);

    // The exit handler runs once, after the test program's own output.
    const std::string quit = "umbxStatus:\tQuit and destroy all the windows\n";
    EXPECT_EQ(countOf(run.out, quit), 1u) << run.out;
    EXPECT_GT(run.out.find(quit), run.out.find("[  PASSED  ]"));
}

TEST_F(Interface, SetUpBeforeTheFirstWindowStartsTheRendererOnce)
{
    for (const bool managed : {true, false})
    {
        const ChildRun run = runChild(managed ? "SetUpBeforeTheFirstWindow"
                                              : "SetUpWithoutWindowManagementBeforeTheFirstWindow");
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        ASSERT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out << run.err;
        EXPECT_EQ(countOf(run.out, "INIT RENDER\n"), 1u) << run.out;
        // With the seventh step, or inside the first window's creation.
        EXPECT_EQ(run.out.find("INIT RENDER\n") > run.out.find("BEFORE THE WINDOW\n"), !managed)
            << run.out;
    }
}

TEST_F(Interface, WindowRegistryAndExitHandlers)
{
    const ChildRun run = runChild("WindowRegistry");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out << run.err;

    // Two registrations (first window, first after all were destroyed): two runs at exit.
    const std::string atExit = run.out.substr(run.out.find("[  PASSED  ]"));
    EXPECT_EQ(countOf(atExit, "umbxStatus:\tQuit and destroy all the windows\n"), 2u) << atExit;
    EXPECT_EQ(countOf(atExit, "umbxStatus:\tDestroy all the windows\n"), 2u) << atExit;
    EXPECT_EQ(countOf(atExit, "umbxStatus:\tDestroy window 0("), 1u) << atExit;
}

// --- In this process: meshes under labels -----------------------------------------

class InterfaceMeshes : public umbx_test::WindowedInterfaceTest
{
protected:
    void SetUp() override
    {
        WindowedInterfaceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_cube = ::testing::TempDir() + "interface_unit_cube.stl";
        writeCube(m_cube, 0, 0, 0, 1);
    }

    std::string m_cube;
};

TEST_F(InterfaceMeshes, LoadingScalesToMillimetresAndRegistersTheNode)
{
    umbx::loadMeshFile("A", m_cube, "cm");
    Umbravis::SceneGraphNode* root = umbx::g_p_scene_graph->findNode("root");
    ASSERT_EQ(root->getNumberOfChildren(), 1u);
    EXPECT_EQ(root->getChild(0u)->getLabel(), "A");
    const Umbravis::PolygonMesh& mesh = root->getChild(0u)->getPolygonMesh();
    EXPECT_EQ(mesh.getFileName(), m_cube);
    EXPECT_FLOAT_EQ(mesh.getLocalMinCorner().x, -10);
    EXPECT_FLOAT_EQ(mesh.getLocalMaxCorner().z, 10);
    ASSERT_EQ(umbx::g_xray_renderer.getInnerObjects().size(), 1u);
    EXPECT_EQ(umbx::g_xray_renderer.getInnerObjects()[0], root->getChild(0u));

    umbx::addPolygonMeshAsInnerSurface("A");
    EXPECT_EQ(umbx::g_xray_renderer.getInnerObjects().size(), 2u);
    EXPECT_EQ(standardError([] { umbx::addPolygonMeshAsInnerSurface("Z"); }),
              "umbxWarning:\tPolygonMesh Z not found in g_p_polygon_mesh_set.\n");

    umbx::removePolygonMeshesFromSceneGraph();
    EXPECT_EQ(umbx::g_p_scene_graph->findNode("root")->getNumberOfChildren(), 0u);
    EXPECT_EQ(umbx::g_p_scene_graph->findNode("A"), nullptr);
    EXPECT_TRUE(umbx::g_xray_renderer.getInnerObjects().empty());
    EXPECT_EQ(umbx::g_xray_renderer.getOuterSurface(), nullptr);
}

TEST_F(InterfaceMeshes, RefusedLoadsAddNoNode)
{
    EXPECT_THROW(umbx::loadMeshFile("A", m_cube, "inch"), Umbravis::Exception);
    EXPECT_THROW(umbx::loadMeshFile("B", m_cube + ".missing", "mm"),
                 Umbravis::FileDoesNotExistException);
    EXPECT_EQ(umbx::g_p_scene_graph->findNode("A"), nullptr);
    EXPECT_EQ(umbx::g_p_scene_graph->findNode("B"), nullptr);
    EXPECT_EQ(umbx::getNumberOfChildren("root"), 0u);
    EXPECT_TRUE(umbx::g_xray_renderer.getInnerObjects().empty());

    // A label already in the scene is refused, naming it; the first node keeps its mesh.
    umbx::loadMeshFile("A", m_cube, "mm");
    EXPECT_EQ(umbx_test::thrownText([&] { umbx::loadMeshFile("A", m_cube, "cm"); })
                  .rfind("Error: ERROR: Cannot load " + m_cube +
                             " under the label \"A\": a node of that label is already in the "
                             "scene.\n",
                         0),
              0u);
    EXPECT_EQ(umbx::getNumberOfChildren("root"), 1u);
    EXPECT_EQ(umbx::getNodeOnlyBoundingBox("A", "mm").at(3), 1.0);
    EXPECT_EQ(umbx::g_xray_renderer.getInnerObjects().size(), 1u);
}

TEST_F(InterfaceMeshes, BakingMovesVerticesAndKeepsNormalsUnit)
{
    umbx::loadMeshFile("A", m_cube, "mm");
    umbx::translateNode("A", 10, 0, 0, "mm");
    umbx::rotateNode("A", 90, 0, 0, 1); // acts first: x -> y, then the translation
    umbx::applyCurrentLocalTransformation("A");

    EXPECT_EQ(umbx::getLocalTransformationMatrix("A"), Umbravis::Matrix4x4<float>().getAsVector());
    const Umbravis::PolygonMesh& mesh = umbx::g_p_scene_graph->findNode("A")->getPolygonMesh();
    EXPECT_NEAR(mesh.getLocalMinCorner().x, 9, 1e-5);
    EXPECT_NEAR(mesh.getLocalMaxCorner().x, 11, 1e-5);
    EXPECT_NEAR(mesh.getLocalMaxCorner().y, 1, 1e-5);

    // Each normal still points out of the face it belongs to (the rotation turns it,
    // the translation does not), and has unit length.
    ASSERT_EQ(mesh.getNumberOfNormals(), mesh.getNumberOfVertices());
    for (unsigned int face = 0; face < mesh.getNumberOfVertices() / 3; ++face)
    {
        Umbravis::Vec3<float> centroid(0, 0, 0);
        for (unsigned int k = 0; k < 3; ++k)
            centroid += mesh.getVertex(3 * face + k);
        centroid = centroid / 3.0f - Umbravis::Vec3<float>(10, 0, 0);
        for (unsigned int k = 0; k < 3; ++k)
        {
            const Umbravis::Vec3<float> n = mesh.getVertexNormal(3 * face + k);
            EXPECT_NEAR(n.length(), 1.0f, 1e-5);
            EXPECT_NEAR(n.dotProduct(centroid), 1.0f, 1e-4) << "face " << face;
        }
    }
}

TEST_F(InterfaceMeshes, BakingANonUniformScaleUsesTheNormalMatrix)
{
    umbx::loadMeshFile("A", m_cube, "mm");
    umbx::setHU("A", 0);
    umbx::shearNode("A", 0, 0, 1, 0, 0, 0); // x' = x + y
    umbx::applyCurrentLocalTransformation("A");
    const Umbravis::PolygonMesh& mesh = umbx::g_p_scene_graph->findNode("A")->getPolygonMesh();
    // Every normal stays perpendicular to the two edges of its (sheared) face.
    for (unsigned int face = 0; face < mesh.getNumberOfVertices() / 3; ++face)
    {
        const Umbravis::Vec3<float> a = mesh.getVertex(3 * face);
        const Umbravis::Vec3<float> b = mesh.getVertex(3 * face + 1);
        const Umbravis::Vec3<float> c = mesh.getVertex(3 * face + 2);
        const Umbravis::Vec3<float> n = mesh.getVertexNormal(3 * face);
        EXPECT_NEAR(n.dotProduct(b - a), 0.0f, 1e-5) << "face " << face;
        EXPECT_NEAR(n.dotProduct(c - a), 0.0f, 1e-5) << "face " << face;
        EXPECT_NEAR(n.length(), 1.0f, 1e-5);
    }
    EXPECT_EQ(umbx::getMaterialLabel("A"), "HU: 0"); // the material is untouched
}

} // namespace
