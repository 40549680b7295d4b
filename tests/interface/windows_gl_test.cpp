// The interface across windows and refused set-ups: images computed after a
// second window came and went, after every window was destroyed, after a pixel
// count the renderer refused, and in the caller's own context before the first
// window; calls that need an OpenGL context before any window exists; programs
// that return from main after sequences of windows, all ending well.
//
// Every check runs in a fresh process (this binary re-executed with
// UMBX_WINDOWS_CHILD=1 and a filter selecting one WindowsChild test): the
// interface's simulation and windows are process-wide. Run directly, the
// WindowsChild tests skip.

#include <gtest/gtest.h>

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "SimpleUMBX.h"
#include "SimpleUMBXState.h"
#include "Umbravis/AssimpSceneGraphBinder.h"
#include "Umbravis/Exception.h"
#include "Umbravis/XRayRenderer.h"
#include "interface/InterfaceTestSupport.h"
#include "support/ChildProcess.h"

namespace
{

using umbx_test::ensureDisplay;
using umbx_test::requireDisplay;
using umbx_test::standardError;
using umbx_test::standardOutput;
using umbx_test::thrownText;
using umbx_test::writeCube;

using Rows = std::vector<std::vector<float>>;

// 80 keV photons, 1000 per pixel: N x E = 80 MeV on an unattenuated pixel.
constexpr double k_background = 80.0;

// 32-bit float targets: 1e-3 relative covers the rounding of depths and sums.
constexpr double k_relative_tolerance = 1e-3;

bool isChild()
{
    return std::getenv("UMBX_WINDOWS_CHILD") != nullptr;
}

// Beer-Lambert by hand through the 20 mm cube of the scene: the central rays
// cross 2 cm (obliquity below 1e-5 for the pixels next to the axis).
double throughCube(double muPerCm)
{
    return k_background * std::exp(-muPerCm * 2.0);
}

void expectRelative(double actual, double expected, const std::string& what)
{
    EXPECT_NEAR(actual, expected, expected * k_relative_tolerance) << what;
}

// Point source at x = -100 mm, detector centre at x = +100 mm, up vector -z,
// pixels of 1 mm, and a 20 mm cube of mu = 0.5 cm-1 on the axis (its shadow is
// at most 45 mm wide).
void setUpScene(unsigned int columns, unsigned int rows)
{
    umbx_test::setUpSourceAndDetectorAlongX();
    umbx::setDetectorNumberOfPixels(columns, rows);
    const std::string cube = ::testing::TempDir() + "windows_cube.stl";
    writeCube(cube, 0, 0, 0, 10);
    umbx::loadMeshFile("A", cube, "mm");
    umbx::setMu("A", 0.5, "cm-1");
}

// The image is columns x rows; its central pixel and its first pixel (off the cube).
void expectImage(const Rows& image, unsigned int columns, unsigned int rows, double centre,
                 const std::string& what)
{
    ASSERT_EQ(umbx::getImageHeight(image), rows) << what;
    ASSERT_EQ(umbx::getImageWidth(image), columns) << what;
    expectRelative(image[rows / 2][columns / 2], centre, what + ", centre");
    expectRelative(image[0][0], k_background, what + ", corner");
}

// --- Child runs -------------------------------------------------------------------

// A second window and a new pixel count while it is active, then the first window
// again; then every window destroyed, a new coefficient, a new pixel count and a
// viewer frame in the window made on demand.
TEST(WindowsChild, TwoWindowsThenNone)
{
    if (!isChild())
        GTEST_SKIP() << "runs in a child process of Windows.*";
    ensureDisplay();

    umbx::createWindow(0, false);
    setUpScene(256, 256);
    expectImage(umbx::computeXRayImage(), 256, 256, throughCube(0.5), "first window");

    umbx::createWindow(1, false);
    umbx::setDetectorNumberOfPixels(100, 1);
    umbx::destroyWindow(1);
    umbx::enableArtefactFilteringOnCPU();
    // One row of 100 pixels: row 0 is the central row.
    const Rows row = umbx::computeXRayImage();
    ASSERT_EQ(umbx::getImageHeight(row), 1u);
    ASSERT_EQ(umbx::getImageWidth(row), 100u);
    expectRelative(row[0][50], throughCube(0.5), "after the second window, centre");
    expectRelative(row[0][0], k_background, "after the second window, end of the row");
    EXPECT_EQ(umbx::getLastImage(), row);

    // No window left: the next computation opens one and sees the new coefficient.
    umbx::destroyAllWindows();
    umbx::setMu("A", 1.0, "cm-1");
    const Rows again = umbx::computeXRayImage();
    ASSERT_EQ(umbx::getImageWidth(again), 100u);
    expectRelative(again[0][50], throughCube(1.0), "window made on demand");

    umbx::setDetectorNumberOfPixels(64, 64);
    expectImage(umbx::computeXRayImage(), 64, 64, throughCube(1.0), "new set-up");
    EXPECT_EQ(standardError([] { umbx::displayScene(true); }), "");
    expectImage(umbx::computeXRayImage(), 64, 64, throughCube(1.0), "after a viewer frame");
}

// A pixel count the renderer refuses leaves the previous size and image working.
TEST(WindowsChild, RefusedPixelCount)
{
    if (!isChild())
        GTEST_SKIP() << "runs in a child process of Windows.*";
    ensureDisplay();

    umbx::createWindow(-1, false);
    setUpScene(64, 64);
    const Rows before = umbx::computeXRayImage();
    expectImage(before, 64, 64, throughCube(0.5), "before");

    // 65535 columns exceed every texture limit; 0 is no size at all.
    for (const auto& size : std::vector<std::vector<unsigned int>>{{65535, 64}, {0, 0}, {64, 0}})
    {
        const std::string what = std::to_string(size[0]) + " x " + std::to_string(size[1]);
        EXPECT_THROW(umbx::setDetectorNumberOfPixels(size[0], size[1]), Umbravis::Exception)
            << what;
        EXPECT_EQ(umbx::getDetectorNumberOfPixels(), (std::vector<int>{64, 64})) << what;
        // The last image is still there, without computing it again.
        EXPECT_EQ(umbx::getLastImage(), before) << what;
        EXPECT_TRUE(umbx::g_renderer_initialised) << what;
        // Unrelated setters do not meet the refused size again.
        EXPECT_EQ(thrownText([] { umbx::setDetectorPixelSize(1, 1, "mm"); }), "") << what;
        expectImage(umbx::computeXRayImage(), 64, 64, throughCube(0.5), "after " + what);
    }
    EXPECT_EQ(umbx::getDetectorSize("mm"), (std::vector<double>{64, 64}));
}

// With no earlier set-up, a refused pixel count leaves the pixel count unset: a
// computation is refused, saying so.
TEST(WindowsChild, RefusedFirstPixelCount)
{
    if (!isChild())
        GTEST_SKIP() << "runs in a child process of Windows.*";
    ensureDisplay();

    umbx::createWindow(-1, false);
    EXPECT_THROW(setUpScene(65535, 64), Umbravis::Exception);
    EXPECT_FALSE(umbx::g_renderer_initialised);
    EXPECT_EQ(umbx::g_xray_renderer.getNumberOfFBOs(), 0u);
    const std::string refusal = thrownText([] { umbx::computeXRayImage(); });
    EXPECT_EQ(refusal.rfind("Error: ERROR: X-ray renderer not ready: set the number of pixels "
                            "first.\n",
                            0),
              0u)
        << refusal;
    EXPECT_NE(
        thrownText([] { umbx::getLastImage(); }).find("No X-ray image has been computed yet."),
        std::string::npos);

    // A size that fits starts the renderer.
    umbx::setDetectorNumberOfPixels(64, 64);
    const std::string cube = ::testing::TempDir() + "windows_cube.stl";
    umbx::loadMeshFile("A", cube, "mm");
    umbx::setMu("A", 0.5, "cm-1");
    expectImage(umbx::computeXRayImage(), 64, 64, throughCube(0.5), "after a size that fits");
}

// Before any window no OpenGL context exists (nor GLEW's entry points): the calls
// that need one refuse instead of crashing.
TEST(WindowsChild, CallsBeforeAnyWindow)
{
    if (!isChild())
        GTEST_SKIP() << "runs in a child process of Windows.*";
    const std::string cube = ::testing::TempDir() + "windows_import_cube.stl";
    writeCube(cube, 0, 0, 0, 10);

    const std::string shader = thrownText([] { umbx::initShader(); });
    EXPECT_NE(shader.find("needs a current OpenGL context"), std::string::npos) << shader;

    Umbravis::AssimpSceneGraphBinder binder;
    const std::string import = thrownText([&] { binder.loadSceneGraph(cube, 1.0f); });
    EXPECT_NE(import.find("needs a current OpenGL context"), std::string::npos) << import;
    EXPECT_EQ(binder.findNode("root")->getNumberOfChildren(), 0u);

    Umbravis::XRayRenderer renderer;
    Umbravis::XRayDetector detector;
    Umbravis::XRayBeam beam;
    detector.setNumberOfPixels(4, 4);
    const std::string start = thrownText(
        [&] { renderer.initialise(Umbravis::XRayRenderer::OPENGL, GL_RGB32F, &detector, &beam); });
    EXPECT_NE(start.find("needs a current OpenGL context"), std::string::npos) << start;

    // The interface's own guards stay silent: nothing to draw into.
    EXPECT_EQ(standardError([] { umbx::render(true); }), "");
}

// With window management off, a set-up, a computation and a viewer frame in the
// caller's own context; then the first window, whose resource context shares
// nothing with that one: the renderer starts again there and the images stay
// right, and the objects of that context (the display program) are not touched.
TEST(WindowsChild, CallersContextThenAWindow)
{
    if (!isChild())
        GTEST_SKIP() << "runs in a child process of Windows.*";
    ensureDisplay();
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* own = glfwCreateWindow(8, 8, "caller's context", nullptr, nullptr);
    glfwDefaultWindowHints();
    ASSERT_NE(own, nullptr);
    glfwMakeContextCurrent(own);
    umbx::setWindowManagement(false);
    umbx::initialiseGLEW();

    setUpScene(64, 64);
    expectImage(umbx::computeXRayImage(), 64, 64, throughCube(0.5), "caller's context");
    // A viewer frame there, where no window made the display program: it is made there.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    EXPECT_EQ(standardError([] { umbx::displayScene(true); }), "");
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    umbx::setWindowManagement(true);
    const std::string created = standardOutput([] { umbx::createWindow(0, false); });
    EXPECT_NE(created.find("INIT RENDER\n"), std::string::npos) << created;
    const GLuint display = umbx::g_display_shader.getProgramHandle();
    expectImage(umbx::computeXRayImage(), 64, 64, throughCube(0.5), "first window");

    umbx::setDetectorNumberOfPixels(100, 1);
    const Rows row = umbx::computeXRayImage();
    ASSERT_EQ(umbx::getImageWidth(row), 100u);
    expectRelative(row[0][50], throughCube(0.5), "new pixel count, centre");
    expectRelative(row[0][0], k_background, "new pixel count, end of the row");

    // The window's own program is still the one it draws with.
    EXPECT_TRUE(glIsProgram(display));
    EXPECT_EQ(umbx::g_display_shader.getProgramHandle(), display);
    EXPECT_EQ(standardError([] { umbx::displayScene(true); }), "");
    glfwDestroyWindow(own);
}

// Runs the steps of UMBX_EXIT_SEQUENCE, separated by blanks, then returns from
// main: "scene" (a set-up and a 20 mm cube, no window needed), "compute",
// "window:ID" (hidden), "shown:ID", "display:ROTATION:ID" (0 or 1), "size:W:H"
// (of the active window), "destroy:ID", "destroyAll".
TEST(WindowsChild, ExitSequence)
{
    if (!isChild())
        GTEST_SKIP() << "runs in a child process of Windows.*";
    ensureDisplay();
    const char* sequence = std::getenv("UMBX_EXIT_SEQUENCE");
    ASSERT_NE(sequence, nullptr);
    std::istringstream steps(sequence);
    for (std::string step; steps >> step;)
    {
        std::vector<std::string> word;
        std::istringstream parts(step);
        for (std::string part; std::getline(parts, part, ':');)
            word.push_back(part);
        const auto number = [&](std::size_t k) { return std::stoi(word.at(k)); };
        if (word[0] == "scene")
        {
            umbx_test::setUpSourceAndDetectorAlongX();
            umbx::setDetectorNumberOfPixels(64, 64);
            const std::string cube = ::testing::TempDir() + "windows_exit_cube.stl";
            writeCube(cube, 0, 0, 0, 10);
            umbx::loadMeshFile("A", cube, "mm");
            umbx::setMu("A", 0.5, "cm-1");
        }
        else if (word[0] == "compute")
            expectImage(umbx::computeXRayImage(), 64, 64, throughCube(0.5), step);
        else if (word[0] == "window")
            umbx::createOffScreenWindow(number(1));
        else if (word[0] == "shown")
            umbx::createWindow(number(1), true);
        else if (word[0] == "display")
            umbx::displayScene(number(1) != 0, number(2));
        else if (word[0] == "size")
            umbx::setWindowSize(number(1), number(2));
        else if (word[0] == "destroy")
            umbx::destroyWindow(number(1));
        else if (word[0] == "destroyAll")
            umbx::destroyAllWindows();

        else
            FAIL() << "unknown step " << step;
    }
}

// A sequence of calls before main returns, and how many times the exit handler
// was registered (the registry was empty at a window's creation).
struct ExitCase
{
    const char* name;
    const char* sequence;
    std::size_t registrations;
};

void PrintTo(const ExitCase& aCase, std::ostream* anOutput)
{
    *anOutput << aCase.name << " (" << aCase.sequence << ")";
}

class WindowsAtExit : public ::testing::TestWithParam<ExitCase>
{
protected:
    void SetUp() override { requireDisplay(); }
};

TEST_P(WindowsAtExit, ProgramReturningFromMainEndsWell)
{
    setenv("UMBX_EXIT_SEQUENCE", GetParam().sequence, 1);
    const umbx_test::ChildRun run =
        umbx_test::runChildTest("UMBX_WINDOWS_CHILD", "WindowsChild", "ExitSequence");
    unsetenv("UMBX_EXIT_SEQUENCE");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out << run.err;

    // The exit lines, once per registration, after the test program's own output.
    const std::string atExit = run.out.substr(run.out.find("[  PASSED  ]"));
    std::size_t quits = 0;
    const std::string quit = "umbxStatus:\tQuit and destroy all the windows\n";
    for (auto at = atExit.find(quit); at != std::string::npos; at = atExit.find(quit, at + 1))
        ++quits;
    EXPECT_EQ(quits, GetParam().registrations) << atExit;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, WindowsAtExit,
    ::testing::Values(
        // A window on demand, three more, a frame in one, a resize of another and a
        // frame in a third: the driver had work left for the exit handler.
        ExitCase{"ManyWindowsResizedAndDrawn",
                 "scene compute window:3 window:-1 window:7 display:0:-1 size:2000:40000 "
                 "display:1:2",
                 1},
        ExitCase{"TwoWindowsOneResized",
                 "window:0 window:1 display:0:-1 size:2000:40000 display:1:0", 1},
        ExitCase{"AllDestroyedThenMadeAgain",
                 "window:0 scene compute display:1:0 destroyAll window:1 display:0:1 "
                 "size:2000:40000 display:1:1",
                 2},
        ExitCase{"ShownWindowDestroyedWhileCurrent",
                 "shown:0 scene display:1:0 shown:1 display:1:1 destroy:1 compute display:1:0", 1},
        ExitCase{"OneWindow", "window:-1", 1}, ExitCase{"NoWindow", "", 0},
        // The hidden resource context alone, made to ask about the pixel count.
        ExitCase{"SetUpWithoutAWindow", "scene", 0}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

class Windows : public ::testing::Test
{
protected:
    void SetUp() override { requireDisplay(); }

    static void expectChildPasses(const std::string& test)
    {
        const umbx_test::ChildRun run =
            umbx_test::runChildTest("UMBX_WINDOWS_CHILD", "WindowsChild", test);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out << run.err;
    }
};

TEST_F(Windows, ImagesStayRightAcrossWindows)
{
    expectChildPasses("TwoWindowsThenNone");
}

TEST_F(Windows, RefusedPixelCountKeepsThePreviousSetUp)
{
    expectChildPasses("RefusedPixelCount");
}

TEST_F(Windows, RefusedFirstPixelCountLeavesTheRendererNotReady)
{
    expectChildPasses("RefusedFirstPixelCount");
}

TEST_F(Windows, CallsBeforeAnyWindowRefuse)
{
    expectChildPasses("CallsBeforeAnyWindow");
}

TEST_F(Windows, ImagesStayRightFromTheCallersContextToAWindow)
{
    expectChildPasses("CallersContextThenAWindow");
}

} // namespace
