// Sound call sequences are never refused, and refused calls change nothing.
//
// The set-up calls take their values in any order, through states that make no
// image (the source on the detector's centre, a beam along the up vector); only a
// computation judges the geometry, before it draws anything, and then the last
// results stay. A call either does all it says or throws and changes nothing, and
// never throws for another call's value.

#include <gtest/gtest.h>

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "SimpleUMBX.h"
#include "SimpleUMBXState.h"
#include "Umbravis/Exception.h"
#include "Umbravis/Image.h"
#include "Umbravis/PolygonMesh.h"
#include "Umbravis/SceneGraphNode.h"
#include "interface/InterfaceTestSupport.h"
#include "support/ChildProcess.h"

namespace
{

using umbx_test::ensureDisplay;
using umbx_test::requireDisplay;
using umbx_test::thrownText;
using umbx_test::writeCube;

using Rows = std::vector<std::vector<float>>;
using Volume = std::vector<Rows>;

// 80 keV photons, 1000 per pixel: N x E = 80 MeV on an unattenuated pixel.
constexpr double k_background = 80.0;

// 32-bit float targets: 1e-3 relative covers the rounding of depths and sums, and
// the rasterisation of a scene turned by a quarter turn.
constexpr double k_relative_tolerance = 1e-3;

// First line of the text a call throws, "" when it throws nothing.
template <typename F> std::string refusal(F&& call)
{
    const std::string text = thrownText(call);
    return text.substr(0, text.find('\n'));
}

// Names the cases of a table by their `name`.
struct CaseName
{
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};

struct Geometry
{
    double source[3];
    double detector[3];
    double up[3];
};

void setSource(const Geometry& g)
{
    umbx::setSourcePosition(g.source[0], g.source[1], g.source[2], "mm");
}
void setDetector(const Geometry& g)
{
    umbx::setDetectorPosition(g.detector[0], g.detector[1], g.detector[2], "mm");
}
void setUp(const Geometry& g)
{
    umbx::setDetectorUpVector(g.up[0], g.up[1], g.up[2]);
}
void setDirectly(const Geometry& g)
{
    setSource(g);
    setDetector(g);
    setUp(g);
}

// The beam along +x, source 100 mm before and detector 100 mm behind the origin, up -z,
// turned about y by k quarter turns: (x, y, z) -> (z, y, -x) per turn.
Geometry orbitStep(int k)
{
    Geometry g{{-100, 0, 0}, {100, 0, 0}, {0, 0, -1}};
    for (int i = 0; i < k; ++i)
    {
        for (double* v : {g.source, g.detector, g.up})
        {
            const double x = v[0], z = v[2];
            v[0] = z;
            v[2] = -x;
        }
    }
    return g;
}

// A 20 mm cube at the origin (mu 0.5 cm-1) and an 8 mm cube on the y axis at y = 20 mm
// (mu 1 cm-1): the scene is the same after a quarter turn about y, so every step of an
// orbit about y sees the same image. 64 x 64 pixels of 2 mm, magnification 2.
class CallOrders : public umbx_test::WindowedInterfaceTest
{
protected:
    void SetUp() override
    {
        WindowedInterfaceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        umbx::resetSceneTransformation();
        umbx::usePointSource();
        umbx::setMonoChromatic(80, "keV", 1000);
        setDirectly(orbitStep(0));
        umbx::setDetectorPixelSize(2, 2, "mm");
        umbx::setDetectorNumberOfPixels(64, 64);
        umbx::makeCube("A", 20, "mm");
        umbx::setMu("A", 0.5, "cm-1");
        umbx::addPolygonMeshAsInnerSurface("A");
        umbx::makeCube("B", 8, "mm");
        umbx::translateNode("B", 0, 20, 0, "mm");
        umbx::setMu("B", 1.0, "cm-1");
        umbx::addPolygonMeshAsInnerSurface("B");
    }

    // Column 52 sees the small cube (y = 20 mm, at y = 41 mm on the detector), column 32
    // the large one, column 2 nothing; mirrored (the right vector along -y), column 11.
    static void expectOrbitImage(const Rows& image, const std::string& what, bool mirrored)
    {
        const unsigned int small = mirrored ? 11 : 52;
        const unsigned int empty = mirrored ? 52 : 11;
        ASSERT_EQ(umbx::getImageHeight(image), 64u) << what;
        ASSERT_EQ(umbx::getImageWidth(image), 64u) << what;
        // The central rays cross 2 cm of the large cube (obliquity below 1e-4).
        EXPECT_NEAR(image[32][32], k_background * std::exp(-0.5 * 2.0),
                    k_background * k_relative_tolerance)
            << what;
        EXPECT_LT(image[32][small], k_background * 0.5) << what << ": the small cube's shadow";
        EXPECT_NEAR(image[32][2], k_background, k_background * 1e-6) << what;
        EXPECT_NEAR(image[32][empty], k_background, k_background * 1e-6) << what;
    }
};

void expectClose(const Rows& actual, const Rows& expected, const std::string& what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t j = 0; j < actual.size(); ++j)
    {
        ASSERT_EQ(actual[j].size(), expected[j].size()) << what;
        for (std::size_t i = 0; i < actual[j].size(); ++i)
        {
            // Pixels on the shadows' edges may flip between inside and outside.
            if (std::abs(actual[j][i] - expected[j][i]) > k_background * k_relative_tolerance)
            {
                ADD_FAILURE() << what << ": pixel (" << i << ", " << j << ") " << actual[j][i]
                              << " instead of " << expected[j][i];
                return;
            }
        }
    }
}

struct CallOrder
{
    const char* name;
    // From the set-up of the fixture to an end geometry, one call at a time.
    std::function<void()> calls;
    Geometry end;
    bool mirrored; // the end geometry sees the scene from behind, up unchanged
};

void PrintTo(const CallOrder& c, std::ostream* os)
{
    *os << c.name;
}

class SoundCallOrder : public CallOrders, public ::testing::WithParamInterface<CallOrder>
{
};

// Each sequence ends in the image of the same geometry set directly.
TEST_P(SoundCallOrder, EndsInTheImageOfTheSameGeometrySetDirectly)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    const CallOrder& order = GetParam();
    ASSERT_EQ(refusal(order.calls), "");
    const Rows image = umbx::computeXRayImage();

    setDirectly(orbitStep(0));
    umbx::computeXRayImage();
    setDirectly(order.end);
    EXPECT_EQ(umbx::computeXRayImage(), image);
    expectOrbitImage(image, order.name, order.mirrored);
}

INSTANTIATE_TEST_SUITE_P(Interface, SoundCallOrder,
                         ::testing::Values(
                             // Source, detector, up vector at each step: the detector lands on the
                             // beam along the old up vector at the first and third steps.
                             CallOrder{"orbit_about_y_in_quarter_turns",
                                       []
                                       {
                                           for (int k = 1; k <= 3; ++k)
                                           {
                                               setSource(orbitStep(k));
                                               setDetector(orbitStep(k));
                                               setUp(orbitStep(k));
                                           }
                                       },
                                       orbitStep(3), false},
                             // Through the source on the detector's centre; the up vector stays.
                             CallOrder{"swap_source_first",
                                       []
                                       {
                                           umbx::setSourcePosition(100, 0, 0, "mm");
                                           umbx::setDetectorPosition(-100, 0, 0, "mm");
                                       },
                                       Geometry{{100, 0, 0}, {-100, 0, 0}, {0, 0, -1}}, true},
                             CallOrder{"swap_detector_first",
                                       []
                                       {
                                           umbx::setDetectorPosition(-100, 0, 0, "mm");
                                           umbx::setSourcePosition(100, 0, 0, "mm");
                                       },
                                       Geometry{{100, 0, 0}, {-100, 0, 0}, {0, 0, -1}}, true},
                             // The up vector first lies along the beam held then.
                             CallOrder{"gantry_turned_up_vector_first",
                                       []
                                       {
                                           setUp(orbitStep(1));
                                           setSource(orbitStep(1));
                                           setDetector(orbitStep(1));
                                       },
                                       orbitStep(1), false},
                             CallOrder{"up_vector_then_detector_then_source",
                                       []
                                       {
                                           setUp(orbitStep(3));
                                           setDetector(orbitStep(3));
                                           setSource(orbitStep(3));
                                       },
                                       orbitStep(3), false}),
                         CaseName());

// The orbit's four steps see the same scene: the same image at each one.
TEST_F(CallOrders, OrbitAboutYSeesTheSameImageAtEveryStep)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    const Rows first = umbx::computeXRayImage();
    expectOrbitImage(first, "step 0", false);
    for (int k = 1; k < 4; ++k)
    {
        setSource(orbitStep(k));
        setDetector(orbitStep(k));
        setUp(orbitStep(k));
        expectClose(umbx::computeXRayImage(), first, "step " + std::to_string(k));
    }
}

struct Degenerate
{
    const char* name;
    std::function<void()> calls;
    std::string message; // first line, after "Error: "
};

void PrintTo(const Degenerate& c, std::ostream* os)
{
    *os << c.name;
}

class DegenerateGeometry : public CallOrders, public ::testing::WithParamInterface<Degenerate>
{
};

// A geometry that makes no image is taken by the setters and refused by every
// computation, saying which relation is wrong; the last results stay, are handed out
// and saved, and a sound geometry computes again.
TEST_P(DegenerateGeometry, IsRefusedWhenComputingAndKeepsTheLastResults)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    const Degenerate& c = GetParam();
    const Rows image = umbx::computeXRayImage();
    umbx::computeLBuffer("A");
    const Volume sinogram = umbx::computeSinogram(0, 0, 0, "mm", 2, 90);
    const Volume set = umbx::computeProjectionSet(0, 0, 0, "mm", 2, 90);
    // The series drew the last image and L-buffer.
    const Rows last = umbx::getLastImage();
    const Rows lbuffer = umbx::getLastLBuffer();

    ASSERT_EQ(refusal(c.calls), "");
    // The viewer still draws the scene, source and detector as they stand.
    EXPECT_EQ(refusal([] { umbx::displayScene(false); }), "");
    const std::string expected = "Error: " + c.message;
    EXPECT_EQ(refusal([] { umbx::computeXRayImage(); }), expected);
    EXPECT_EQ(refusal([] { umbx::computeLBuffer("A"); }), expected);
    EXPECT_EQ(refusal([] { umbx::computeSinogram(0, 0, 0, "mm", 2, 90); }), expected);
    EXPECT_EQ(refusal([] { umbx::computeProjectionSet(0, 0, 0, "mm", 2, 90); }), expected);

    EXPECT_EQ(umbx::getLastImage(), last);
    EXPECT_EQ(umbx::getLastLBuffer(), lbuffer);
    EXPECT_EQ(umbx::getLastSinogram(), sinogram);
    EXPECT_EQ(umbx::getLastProjectionSet(), set);
    const std::string saved = ::testing::TempDir() + "degenerate_kept.mha";
    std::remove(saved.c_str());
    umbx::saveLastXRayImage(saved);
    EXPECT_EQ(umbx::loadImage2D(saved), last);

    setDirectly(orbitStep(0));
    EXPECT_EQ(umbx::computeXRayImage(), image);
}

const std::string k_along = " runs along the beam from the source ";

INSTANTIATE_TEST_SUITE_P(
    Interface, DegenerateGeometry,
    ::testing::Values(
        Degenerate{"source_on_detector_centre", [] { umbx::setSourcePosition(100, 0, 0, "mm"); },
                   "The source (100, 0, 0) mm lies on the detector's centre: the beam has no "
                   "direction. Move the source or the detector."},
        Degenerate{"detector_on_source", [] { umbx::setDetectorPosition(-10, 0, 0, "cm"); },
                   "The source (-100, 0, 0) mm lies on the detector's centre: the beam has no "
                   "direction. Move the source or the detector."},
        Degenerate{"up_vector_along_the_beam", [] { umbx::setDetectorUpVector(2, 0, 0); },
                   "The detector's up vector (1, 0, 0)" + k_along +
                       "(-100, 0, 0) mm to the detector's centre (100, 0, 0) mm: the detector "
                       "would have no width. Change the up vector or move the source or the "
                       "detector."},
        Degenerate{"detector_moved_onto_the_up_vector",
                   [] { umbx::setDetectorPosition(-100, 0, -50, "mm"); },
                   "The detector's up vector (0, 0, -1)" + k_along +
                       "(-100, 0, 0) mm to the detector's centre (-100, 0, -50) mm: the detector "
                       "would have no width. Change the up vector or move the source or the "
                       "detector."}),
    CaseName());

// A source inside an object is refused before anything is drawn: the last image stays,
// is handed out and saved.
TEST_F(CallOrders, SourceInsideAnObjectKeepsTheLastImage)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    const Rows image = umbx::computeXRayImage();
    umbx::setSourcePosition(0, 0, 0, "mm");
    EXPECT_EQ(refusal([] { umbx::computeXRayImage(); }),
              "Error: The source point (0, 0, 0) mm lies inside the object \"A\" or on its "
              "surface: its rays would not cross it whole. Move the source or the object.");
    EXPECT_EQ(umbx::getLastImage(), image);
    const std::string saved = ::testing::TempDir() + "source_inside_kept.mha";
    std::remove(saved.c_str());
    umbx::saveLastXRayImage(saved);
    EXPECT_EQ(umbx::loadImage2D(saved), image);
}

// Every saved result carries the pixel size it was computed with.
TEST_F(CallOrders, SavedResultsCarryThePixelSizeTheyWereComputedWith)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    const auto spacingOf = [](const std::string& name)
    {
        std::ifstream in(name, std::ios::binary);
        std::string line;
        while (std::getline(in, line))
        {
            if (line.rfind("ElementSpacing = ", 0) == 0)
                return line.substr(17);
        }
        return std::string("none");
    };
    const std::string dir = ::testing::TempDir();
    umbx::computeXRayImage();
    umbx::computeLBuffer("A");
    umbx::setDetectorPixelSize(0.5, 0.25, "mm");
    // Computed with 2 mm pixels: saved so, although the detector has changed since.
    umbx::saveLastXRayImage(dir + "spacing_before.mha");
    umbx::saveLastLBuffer(dir + "lbuffer_before.mha");
    EXPECT_EQ(spacingOf(dir + "spacing_before.mha"), "2 2");
    EXPECT_EQ(spacingOf(dir + "lbuffer_before.mha"), "2 2 1");

    umbx::computeXRayImage();
    umbx::saveLastXRayImage(dir + "spacing_after.mha");
    EXPECT_EQ(spacingOf(dir + "spacing_after.mha"), "0.5 0.25");
    umbx::computeLBuffer("A");
    umbx::saveLastLBuffer(dir + "lbuffer_after.mha");
    EXPECT_EQ(spacingOf(dir + "lbuffer_after.mha"), "0.5 0.25 1");
    umbx::computeProjectionSet(0, 0, 0, "mm", 2, 10);
    umbx::saveLastProjectionSet(dir + "set_after.mha");
    EXPECT_EQ(spacingOf(dir + "set_after.mha"), "0.5 0.25 10");
}

// --- Refused calls change nothing --------------------------------------------------

// Everything a refused call could have changed.
struct State
{
    std::vector<double> source, detector, up, size, energies, counts;
    std::vector<int> pixels;
    std::vector<std::string> children;
    std::vector<unsigned int> vertices;
    std::vector<std::vector<double>> boxes;
    std::size_t inner_objects;
    bool initialised;
    std::size_t windows;
    Rows image;
};

State currentState()
{
    State s;
    s.source = umbx::getSourcePosition("mm");
    s.detector = umbx::getDetectorPosition("mm");
    s.up = umbx::getDetectorUpVector();
    s.size = umbx::getDetectorSize("mm");
    s.pixels = umbx::getDetectorNumberOfPixels();
    s.energies = umbx::getEnergyBins("MeV");
    s.counts = umbx::getPhotonCountEnergyBins();
    for (unsigned int i = 0; i < umbx::getNumberOfChildren("root"); ++i)
    {
        const std::string label = umbx::getChildLabel("root", i);
        s.children.push_back(label);
        s.vertices.push_back(
            umbx::g_p_scene_graph->findNode(label)->getPolygonMesh().getNumberOfVertices());
        s.boxes.push_back(umbx::getNodeOnlyBoundingBox(label, "mm"));
    }
    s.inner_objects = umbx::g_xray_renderer.getInnerObjects().size();
    s.initialised = umbx::g_renderer_initialised;
    s.windows = umbx::g_p_window_set.size();
    s.image = umbx::getLastImage();
    return s;
}

void expectSameState(const State& a, const State& b, const std::string& what)
{
    EXPECT_EQ(a.source, b.source) << what;
    EXPECT_EQ(a.detector, b.detector) << what;
    EXPECT_EQ(a.up, b.up) << what;
    EXPECT_EQ(a.size, b.size) << what;
    EXPECT_EQ(a.pixels, b.pixels) << what;
    EXPECT_EQ(a.energies, b.energies) << what;
    EXPECT_EQ(a.counts, b.counts) << what;
    EXPECT_EQ(a.children, b.children) << what;
    EXPECT_EQ(a.vertices, b.vertices) << what;
    EXPECT_EQ(a.boxes, b.boxes) << what;
    EXPECT_EQ(a.inner_objects, b.inner_objects) << what;
    EXPECT_EQ(a.initialised, b.initialised) << what;
    EXPECT_EQ(a.windows, b.windows) << what;
    EXPECT_EQ(a.image, b.image) << what;
}

struct RefusedCall
{
    const char* name;
    std::function<void(const std::string& file)> call;
    std::string message; // first line, after "Error: "; FILE stands for the file's stem
};

void PrintTo(const RefusedCall& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedCallState : public CallOrders, public ::testing::WithParamInterface<RefusedCall>
{
};

TEST_P(RefusedCallState, ThrowsAndChangesNothing)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    const RefusedCall& c = GetParam();
    const std::string file = ::testing::TempDir() + "refused_calls_file";
    {
        std::ofstream(file + ".txt") << "0.05 2\n0.1 1\n";
    }
    writeCube(file + ".stl", 0, 0, 0, 5);
    umbx::computeXRayImage();
    const State before = currentState();
    std::string message = c.message;
    if (message.find("FILE") != std::string::npos)
        message.replace(message.find("FILE"), 4, file);
    EXPECT_EQ(refusal([&] { c.call(file); }), "Error: " + message);
    expectSameState(before, currentState(), c.name);
    // Nothing refused later for that call's value: the scene computes as before.
    EXPECT_EQ(umbx::computeXRayImage(), before.image) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Interface, RefusedCallState,
    ::testing::Values(
        // More than this implementation makes (its 3-D textures stop at 2048).
        RefusedCall{"pixel_count_beyond_the_implementation",
                    [](const std::string&) { umbx::setDetectorNumberOfPixels(4096, 16); },
                    "Cannot create a (4096, 16, 1) floating point render texture."},
        RefusedCall{"mesh_in_an_unknown_unit",
                    [](const std::string& f) { umbx::loadMeshFile("C", f + ".stl", "inch"); },
                    "ERROR: Unknown unit of length."},
        RefusedCall{"mesh_file_missing",
                    [](const std::string& f) { umbx::loadMeshFile("C", f + ".missing", "mm"); },
                    "cannot open the file \"FILE.missing\""},
        RefusedCall{"mesh_under_a_label_in_the_scene",
                    [](const std::string& f) { umbx::loadMeshFile("B", f + ".stl", "mm"); },
                    "ERROR: Cannot load FILE.stl under the label \"B\": a node of that label is "
                    "already in the scene."},
        RefusedCall{"spectrum_file_missing",
                    [](const std::string& f)
                    { umbx::loadSpectrumFromFile(f + ".missing", "keV", true); },
                    "cannot open the file \"FILE.missing\""},
        RefusedCall{"spectrum_in_an_unknown_unit",
                    [](const std::string& f)
                    { umbx::loadSpectrumFromFile(f + ".txt", "kev", true); },
                    "ERROR: Unknown unit of energy."}),
    CaseName());

// --- In fresh processes ---------------------------------------------------------------

bool isChild()
{
    return std::getenv("UMBX_CALL_ORDERS_CHILD") != nullptr;
}

// The seven set-up steps but a pixel count this implementation cannot make, before any
// window: the pixel count alone is refused (the interface asks the implementation in
// its resource context), and no later call meets it again.
TEST(CallOrdersChild, PixelCountRefusedBeforeAnyWindow)
{
    if (!isChild())
        GTEST_SKIP() << "runs in a child process of CallOrdersInChildren.*";
    ensureDisplay();
    const std::string cube = ::testing::TempDir() + "call_orders_cube.stl";
    writeCube(cube, 0, 0, 0, 10);

    umbx::usePointSource();
    umbx::setDetectorPixelSize(1, 1, "mm");
    EXPECT_EQ(refusal([] { umbx::setDetectorNumberOfPixels(4096, 16); }),
              "Error: Cannot create a (4096, 16, 1) floating point render texture.");
    EXPECT_FALSE(umbx::g_number_of_pixels_set);
    EXPECT_EQ(umbx::getDetectorNumberOfPixels(), (std::vector<int>{0, 0}));
    EXPECT_EQ(refusal([] { umbx::setMonoChromatic(80, "keV", 1000); }), "");
    EXPECT_EQ(refusal([] { umbx::setSourcePosition(-10, 0, 0, "cm"); }), "");
    EXPECT_EQ(refusal([] { umbx::setDetectorPosition(10, 0, 0, "cm"); }), "");
    EXPECT_EQ(refusal([] { umbx::setDetectorUpVector(0, 0, -1); }), "");
    EXPECT_EQ(refusal([&] { umbx::loadMeshFile("A", cube, "mm"); }), "");
    EXPECT_EQ(refusal([] { umbx::createWindow(-1, false); }), "");
    EXPECT_TRUE(umbx::hasActiveWindow());
    EXPECT_EQ(refusal([] { umbx::computeXRayImage(); }),
              "Error: ERROR: X-ray renderer not ready: set the number of pixels first.");

    umbx::setMu("A", 0.5, "cm-1");
    umbx::setDetectorNumberOfPixels(64, 16);
    const Rows image = umbx::computeXRayImage();
    ASSERT_EQ(umbx::getImageWidth(image), 64u);
    // The central rays cross 2 cm of the cube: Beer-Lambert by hand.
    EXPECT_NEAR(image[8][32], k_background * std::exp(-1.0), k_background * k_relative_tolerance);
}

// Without window management and without any context there is nothing to ask: the
// pixel count is taken, and the start that would make it fails without failing the
// call that triggers it (here the first window's creation); the computation says why.
TEST(CallOrdersChild, PixelCountTakenWithoutAContext)
{
    if (!isChild())
        GTEST_SKIP() << "runs in a child process of CallOrdersInChildren.*";
    ensureDisplay();
    umbx::setWindowManagement(false);
    umbx_test::setUpSourceAndDetectorAlongX();
    EXPECT_EQ(refusal([] { umbx::setDetectorNumberOfPixels(4096, 16); }), "");
    umbx::makeCube("A", 20, "mm");
    umbx::addPolygonMeshAsInnerSurface("A");
    EXPECT_EQ(refusal([] { umbx::computeXRayImage(); }),
              "Error: ERROR: X-ray renderer not ready: it needs a current OpenGL context; with "
              "window management off, make one current or create a window first.");
    umbx::setWindowManagement(true);
    EXPECT_EQ(refusal([] { umbx::createWindow(-1, false); }), "");
    EXPECT_FALSE(umbx::g_renderer_initialised);
    // The computation starts the renderer again, and says why it cannot.
    EXPECT_EQ(refusal([] { umbx::computeXRayImage(); }),
              "Error: Cannot create a (4096, 16, 1) floating point render texture.");
    EXPECT_EQ(umbx::getDetectorNumberOfPixels(), (std::vector<int>{4096, 16}));
}

// A hidden window of the caller's own with its context current, and the interface's
// window management off; null when no window can be made.
GLFWwindow* makeCallersOwnContext()
{
    ensureDisplay();
    if (glfwInit() != GLFW_TRUE)
        return nullptr;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* own = glfwCreateWindow(64, 64, "caller", nullptr, nullptr);
    if (own)
    {
        glfwMakeContextCurrent(own);
        umbx::setWindowManagement(false);
        umbx::initialiseGLEW();
    }
    return own;
}

// The image of a 20 mm cube "A" of 0.5 cm-1 at the origin, 64 x 16 pixels, source and
// detector along x.
Rows imageOfTheCubeAlongX()
{
    umbx_test::setUpSourceAndDetectorAlongX();
    umbx::setDetectorNumberOfPixels(64, 16);
    umbx::makeCube("A", 20, "mm");
    umbx::setMu("A", 0.5, "cm-1");
    umbx::addPolygonMeshAsInnerSurface("A");
    return umbx::computeXRayImage();
}

// A caller's own context and no window of the interface: a mesh drawn there cannot
// take new geometry once no context is current, and is refused before it changes.
TEST(CallOrdersChild, DrawnMeshWithoutAContext)
{
    if (!isChild())
        GTEST_SKIP() << "runs in a child process of CallOrdersInChildren.*";
    GLFWwindow* own = makeCallersOwnContext();
    ASSERT_NE(own, nullptr);

    const Rows image = imageOfTheCubeAlongX();
    EXPECT_NEAR(image[8][32], k_background * std::exp(-1.0), k_background * k_relative_tolerance);

    glfwMakeContextCurrent(nullptr);
    const std::vector<double> box = umbx::getNodeOnlyBoundingBox("A", "mm");
    const unsigned int vertices =
        umbx::g_p_scene_graph->findNode("A")->getPolygonMesh().getNumberOfVertices();
    const std::string needs = "Error: A vertex buffer upload needs a current OpenGL context, and "
                              "none is current: create a window first.";
    EXPECT_EQ(refusal([] { umbx::makeCube("A", 40, "mm"); }), needs);
    EXPECT_EQ(refusal([] { umbx::makeCylinder("A", 16, 30, 5, "mm"); }), needs);
    EXPECT_EQ(umbx::getNodeOnlyBoundingBox("A", "mm"), box);
    EXPECT_EQ(umbx::g_p_scene_graph->findNode("A")->getPolygonMesh().getNumberOfVertices(),
              vertices);

    // With the context back the new cube is drawn: 4 cm of it on the central rays.
    glfwMakeContextCurrent(own);
    umbx::makeCube("A", 40, "mm");
    umbx::setMu("A", 0.5, "cm-1");
    const Rows bigger = umbx::computeXRayImage();
    EXPECT_NEAR(bigger[8][32], k_background * std::exp(-2.0), k_background * k_relative_tolerance);
}

// A caller's own context and no window of the interface: once no context is current,
// baking the node matrix into a mesh drawn there, or inverting its normals, is refused
// before anything changes; with the context back the bake goes through, and the next
// image shows the cube where it now is.
TEST(CallOrdersChild, BakedMeshWithoutAContext)
{
    if (!isChild())
        GTEST_SKIP() << "runs in a child process of CallOrdersInChildren.*";
    GLFWwindow* own = makeCallersOwnContext();
    ASSERT_NE(own, nullptr);

    // 64 x 16 pixels of 1 mm: column i sees the detector point y = i - 31.5 mm, row 8
    // z = -0.5 mm. A ray from the source at x = -100 mm to the detector point (100, y, z)
    // that crosses both faces x = -10 and x = 10 of the 20 mm cube runs a tenth of its
    // length inside: sqrt(200^2 + y^2 + z^2) / 10 mm.
    const auto path_cm = [](double y, double z)
    { return std::sqrt(200.0 * 200.0 + y * y + z * z) / 100.0; };
    const Rows image = imageOfTheCubeAlongX();
    EXPECT_NEAR(image[8][32], k_background * std::exp(-0.5 * path_cm(0.5, -0.5)),
                k_background * k_relative_tolerance);

    // Moved to y in [2, 22] mm: the ray to column 56 (y = 24.5 mm) crosses it from
    // y = 11.0 to 13.5 mm, the one to column 32 (y = 0.5 mm) passes beside it.
    umbx::translateNode("A", 0, 12, 0, "mm");
    const std::vector<double> matrix = umbx::getLocalTransformationMatrix("A");
    const Umbravis::PolygonMesh& mesh = umbx::g_p_scene_graph->findNode("A")->getPolygonMesh();
    const Umbravis::PolygonMesh before = mesh;
    glfwMakeContextCurrent(nullptr);
    const std::string needs = "Error: A vertex buffer upload needs a current OpenGL context, and "
                              "none is current: create a window first.";
    EXPECT_EQ(refusal([] { umbx::applyCurrentLocalTransformation("A"); }), needs);
    EXPECT_EQ(refusal([] { umbx::invertNormalVectors("A"); }), needs);
    EXPECT_EQ(umbx::getLocalTransformationMatrix("A"), matrix);
    ASSERT_EQ(mesh.getNumberOfVertices(), before.getNumberOfVertices());
    for (unsigned int i = 0; i < mesh.getNumberOfVertices(); ++i)
    {
        EXPECT_EQ(mesh.getVertex(i), before.getVertex(i)) << "vertex " << i;
        EXPECT_EQ(mesh.getVertexNormal(i), before.getVertexNormal(i)) << "normal " << i;
    }

    // The context back: the refused calls left a scene that draws as it stands, and the
    // retried bake draws the same.
    glfwMakeContextCurrent(own);
    const double through = k_background * std::exp(-0.5 * path_cm(24.5, -0.5));
    const Rows moved = umbx::computeXRayImage();
    EXPECT_NEAR(moved[8][56], through, k_background * k_relative_tolerance);
    EXPECT_NEAR(moved[8][32], k_background, k_background * 1e-6);
    umbx::applyCurrentLocalTransformation("A");
    EXPECT_EQ(umbx::getLocalTransformationMatrix("A"), Umbravis::Matrix4x4<float>().getAsVector());
    const Rows baked = umbx::computeXRayImage();
    EXPECT_NEAR(baked[8][56], through, k_background * k_relative_tolerance);
    EXPECT_NEAR(baked[8][32], k_background, k_background * 1e-6);
    const Umbravis::Vec3<float> normal = mesh.getVertexNormal(0);
    umbx::invertNormalVectors("A");
    EXPECT_EQ(mesh.getVertexNormal(0), normal * -1.0f);
}

TEST(CallOrdersInChildren, RefusalsBeforeAWindowOrWithoutAContext)
{
    requireDisplay();
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure())
        return;
    for (const char* test : {"PixelCountRefusedBeforeAnyWindow", "PixelCountTakenWithoutAContext",
                             "DrawnMeshWithoutAContext", "BakedMeshWithoutAContext"})
    {
        const umbx_test::ChildRun run =
            umbx_test::runChildTest("UMBX_CALL_ORDERS_CHILD", "CallOrdersChild", test);
        EXPECT_EQ(run.status, 0) << test << "\n" << run.out << run.err;
        EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << test << "\n"
                                                                          << run.out << run.err;
    }
}

} // namespace
