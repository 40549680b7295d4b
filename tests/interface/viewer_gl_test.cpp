// The interactive viewer in a real window: a frame of a small scene read back
// from the window (object in its colour inside its projected outline, the
// X-ray image on the detector), the drawing toggles, the stacks after a frame
// that fails half-way, frames before the renderer starts and in a context that
// shares nothing with the windows, the scroll steps, and the GLFW callbacks
// driven with the window.
//
// Each check runs in a fresh process (this binary re-executed with
// UMBX_VIEWER_CHILD=1 and a filter selecting one ViewerChild test), since the
// viewer, the renderer and the window registry are process-wide. Run directly,
// the ViewerChild tests skip. With UMBX_VIEWER_SCREENSHOT set, the screenshot
// check also writes the frame it read back as a PNG file at that path.

#include <gtest/gtest.h>

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "SimpleUMBX.h"
#include "SimpleUMBXState.h"
#include "SimpleUMBXViewer.h"
#include "Umbravis/OpenGL2VBO.h"
#include "Umbravis/OpenGL3VBO.h"
#include "Umbravis/OpenGLUtilities.h"
#include "Umbravis/PolygonMesh.h"
#include "Umbravis/SceneGraphNode.h"
#include "interface/InterfaceTestSupport.h"
#include "support/ChildProcess.h"

namespace
{

using umbx_test::ensureDisplay;
using umbx_test::standardError;
using umbx_test::standardOutput;
using umbx_test::writeCube;

using Matrix = Umbravis::Matrix4x4<float>;
using Vector = Umbravis::Vec3<float>;

constexpr int k_size = 500; // window width and height in pixels

// Cube of the scene: centred on the origin, half side in mm.
constexpr float k_half_side = 30.0f;

// Background: the clear colour 0.5 grey, stored as 127 or 128.
constexpr int k_grey = 128;

bool isChild()
{
    return std::getenv("UMBX_VIEWER_CHILD") != nullptr;
}

// RGB frame, row 0 at the bottom as OpenGL reads it.
struct Frame
{
    std::vector<unsigned char> rgb;

    const unsigned char* at(int x, int y) const { return &rgb[3 * (std::size_t(y) * k_size + x)]; }
    int red(int x, int y) const { return at(x, y)[0]; }
    int green(int x, int y) const { return at(x, y)[1]; }
    int blue(int x, int y) const { return at(x, y)[2]; }
    int luminance(int x, int y) const { return red(x, y) + green(x, y) + blue(x, y); }
    bool isBackground(int x, int y) const
    {
        for (int c = 0; c < 3; ++c)
            if (std::abs(at(x, y)[c] - k_grey) > 1)
                return false;
        return true;
    }
};

// Draws one frame into the cleared back buffer of the current context, with window
// management off (no swap), and reads it.
Frame drawAndReadFrame(bool useViewerRotation)
{
    umbx::setWindowManagement(false);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    umbx::displayScene(useViewerRotation);
    umbx::setWindowManagement(true);

    Frame frame;
    frame.rgb.resize(std::size_t(3) * k_size * k_size);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, k_size, k_size, GL_RGB, GL_UNSIGNED_BYTE, frame.rgb.data());
    return frame;
}

// Shows one frame in the visible window (umbx::displayScene), then draws the same
// frame once more and reads it (drawAndReadFrame): the content of a buffer after a
// swap is undefined, and reading the front buffer of a multisampled window gives
// nothing on some X servers.
Frame showAndReadFrame(bool useViewerRotation)
{
    umbx::displayScene(useViewerRotation, 0);
    return drawAndReadFrame(useViewerRotation);
}

// Errors left pending by earlier calls, cleared so that the next check sees only its own.
void clearGLErrors()
{
    while (glGetError() != GL_NO_ERROR)
    {
    }
}

void appendBigEndian(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char((value >> shift) & 0xFF));
}

void appendChunk(std::string& out, const char* type, const std::string& data)
{
    appendBigEndian(out, std::uint32_t(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    appendBigEndian(out, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                             uInt(body.size()))));
}

// 8-bit RGB PNG of the frame, top row first.
bool writePNG(const std::string& name, const Frame& frame)
{
    std::string raw;
    for (int y = k_size - 1; y >= 0; --y)
    {
        raw.push_back(0); // no filter
        raw.append(reinterpret_cast<const char*>(frame.at(0, y)), std::size_t(3) * k_size);
    }
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedSize,
                  reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 9) != Z_OK)
        return false;
    packed.resize(packedSize);

    std::string header;
    appendBigEndian(header, k_size);
    appendBigEndian(header, k_size);
    header +=
        std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter, no interlace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", "");
    std::ofstream out(name, std::ios::binary);
    out.write(png.data(), std::streamsize(png.size()));
    return bool(out);
}

// Window pixel (x, y from the bottom) of a world point as the last frame drew it.
struct Pixel
{
    int x;
    int y;
};

Pixel project(const Vector& world, bool withViewerRotation)
{
    Matrix modelview = Umbravis::g_current_modelview_matrix;
    if (withViewerRotation)
        modelview = modelview * umbx::g_viewer_rotation_matrix;
    const Vector ndc = Umbravis::g_current_projection_matrix *
                       (modelview * (umbx::g_scene_transformation_matrix * world));
    return {int((ndc.x + 1.0f) * 0.5f * k_size), int((ndc.y + 1.0f) * 0.5f * k_size)};
}

// Points strictly inside the cube's projected outline: the centre and the
// corners of the cube of half the size (the outline of a convex body holds
// the projection of everything inside it).
std::vector<Pixel> insideCube(bool withViewerRotation)
{
    std::vector<Pixel> pixels{project(Vector(0, 0, 0), withViewerRotation)};
    const float h = k_half_side * 0.5f;
    for (int i = 0; i < 8; ++i)
        pixels.push_back(project(Vector((i & 1) ? h : -h, (i & 2) ? h : -h, (i & 4) ? h : -h),
                                 withViewerRotation));
    return pixels;
}

// Pixels of the cube's colour: red well above green and blue.
int countReddish(const Frame& frame)
{
    int count = 0;
    for (int y = 0; y < k_size; ++y)
        for (int x = 0; x < k_size; ++x)
            if (frame.red(x, y) > frame.green(x, y) + 40 && frame.red(x, y) > frame.blue(x, y) + 40)
                ++count;
    return count;
}

void pressKey(int key)
{
    umbx::keyCallback(nullptr, key, 0, GLFW_PRESS, 0);
}

// The view turned so that the detector, seen edge-on along z, shows its face.
const Matrix k_oblique_view = Matrix::buildRotationMatrix(25.0f, 1.0f, 0.0f, 0.0f) *
                              Matrix::buildRotationMatrix(35.0f, 0.0f, 1.0f, 0.0f);

// Writes the 60 mm cube of the scenes and loads it under "cube", painted red.
void loadRedCube()
{
    const std::string cube = ::testing::TempDir() + "viewer_cube.stl";
    writeCube(cube, 0, 0, 0, k_half_side);
    umbx::loadMeshFile("cube", cube, "mm");
    Umbravis::PolygonMesh& mesh = umbx::g_p_scene_graph->findNode("cube")->getPolygonMesh();
    const float ambient[4] = {0.6f, 0.2f, 0.1f, 1.0f};
    const float diffuse[4] = {0.8f, 0.1f, 0.1f, 1.0f};
    const float specular[4] = {0.2f, 0.2f, 0.2f, 1.0f};
    std::copy(ambient, ambient + 4, mesh.getAmbientColour());
    std::copy(diffuse, diffuse + 4, mesh.getDiffuseColour());
    std::copy(specular, specular + 4, mesh.getSpecularColour());
}

// Every point inside the cube's outline in the cube's colour: red well above green and blue.
void expectCubeDrawn(const Frame& frame, bool withViewerRotation, const std::string& what)
{
    for (const Pixel& p : insideCube(withViewerRotation))
    {
        EXPECT_GT(frame.red(p.x, p.y), frame.green(p.x, p.y) + 40)
            << what << " at " << p.x << ", " << p.y;
        EXPECT_GT(frame.red(p.x, p.y), frame.blue(p.x, p.y) + 40)
            << what << " at " << p.x << ", " << p.y;
    }
}

// The detector seen through k_oblique_view shows the image: its centre lies in the
// cube's shadow (rays through 60 mm of bone), a point 85 mm off centre along the up
// vector gets the whole beam.
void expectXRayImageShown(const Frame& frame, const std::string& what)
{
    const Pixel shadow = project(Vector(200, 0, 0), true);
    const Pixel open = project(Vector(200, 85, 0), true);
    ASSERT_GE(shadow.x, 0);
    ASSERT_LT(shadow.x, k_size);
    ASSERT_GE(open.y, 0);
    ASSERT_LT(open.y, k_size);
    EXPECT_GT(frame.luminance(open.x, open.y), frame.luminance(shadow.x, shadow.y) + 150) << what;
}

// Vertex buffers of the probed edition that upload as usual and refuse to draw.
template <class Edition> class RefusingVBO : public Edition
{
public:
    void display() override { throw std::runtime_error("these vertex buffers do not draw"); }
};

std::unique_ptr<Umbravis::VBO> makeRefusingVBO()
{
    if (Umbravis::isOpenGL32Available())
        return std::make_unique<RefusingVBO<Umbravis::OpenGL3VBO>>();
    return std::make_unique<RefusingVBO<Umbravis::OpenGL2VBO>>();
}

// A visible window 0 with the whole simulation of a 60 mm cube of bone-like
// material (Hounsfield value 1000): source at x = -200 mm, detector centre at
// x = +200 mm (64 x 64 pixels of 3 mm), 1000 photons of 80 keV, X-ray image computed.
GLFWwindow* buildScene()
{
    umbx::createWindow(0, true);
    GLFWwindow* window = umbx::g_p_window_set.at(0);
    umbx::setWindowSize(k_size, k_size);
    umbx::usePointSource();
    umbx::setSourcePosition(-200, 0, 0, "mm");
    umbx::setMonoChromatic(80, "keV", 1000);
    umbx::setDetectorPosition(200, 0, 0, "mm");
    umbx::setDetectorUpVector(0, 1, 0);
    umbx::setDetectorNumberOfPixels(64, 64);
    umbx::setDetectorPixelSize(3, 3, "mm");

    loadRedCube();
    umbx::setHounsfieldUnit("cube", 1000);

    umbx::computeXRayImage();
    return window;
}

// The first frame fits the zoom to the scene (about 75 mm: the cube fills the view);
// then the camera backs off 500 mm (scroll callback) and the view turns by the
// trackball's matrix, showing cube, beam and detector.
void viewFromAfar(GLFWwindow* window)
{
    umbx::displayScene(true, 0);
    umbx::scrollCallback(window, 0.0, 50.0);
    umbx::g_viewer_rotation_matrix = k_oblique_view;
}

// --- Child runs ------------------------------------------------------------------------

// One frame of the scene seen from above and in front of the detector: the cube in
// its colour inside its outline, the background elsewhere, the X-ray image on the
// detector (darker in the cube's shadow); then N, L, B, D and W change the frame.
TEST(ViewerChild, Screenshot)
{
    if (!isChild())
        GTEST_SKIP() << "runs in a child process of Viewer.InAWindow/Screenshot";
    ensureDisplay();
    GLFWwindow* window = buildScene();

    viewFromAfar(window);

    Frame frame;
    EXPECT_EQ(standardError([&] { frame = showAndReadFrame(true); }), "");
    EXPECT_EQ(glfwGetWindowAttrib(window, GLFW_VISIBLE), 1);
    if (const char* path = std::getenv("UMBX_VIEWER_SCREENSHOT"))
        EXPECT_TRUE(writePNG(path, frame)) << path;
    writePNG(::testing::TempDir() + "viewer_screenshot.png", frame);

    // Inside the cube's outline: red dominant (the beam tints it).
    expectCubeDrawn(frame, true, "lit cube");
    // Far from source, detector and beam: the clear colour.
    EXPECT_TRUE(frame.isBackground(5, k_size - 5));
    EXPECT_TRUE(frame.isBackground(k_size - 5, k_size - 5));

    expectXRayImageShown(frame, "first frame");
    const Pixel shadow = project(Vector(200, 0, 0), true);
    const Pixel open = project(Vector(200, 85, 0), true);

    // N: the negative image swaps bright and dark on the detector.
    pressKey(GLFW_KEY_N);
    const Frame negative = showAndReadFrame(true);
    EXPECT_LT(negative.luminance(open.x, open.y) + 150, negative.luminance(shadow.x, shadow.y));
    pressKey(GLFW_KEY_N);

    // L, B, D: without the light, the beam and the detector, the cube is flat in its
    // ambient colour; render(false) draws it without the viewer rotation.
    pressKey(GLFW_KEY_L);
    pressKey(GLFW_KEY_B);
    pressKey(GLFW_KEY_D);
    const Frame flat = showAndReadFrame(false);
    for (const Pixel& p : insideCube(false))
    {
        EXPECT_NEAR(flat.red(p.x, p.y), 153, 1) << p.x << ", " << p.y;  // 0.6
        EXPECT_NEAR(flat.green(p.x, p.y), 51, 1) << p.x << ", " << p.y; // 0.2
        EXPECT_NEAR(flat.blue(p.x, p.y), 26, 1) << p.x << ", " << p.y;  // 0.1
    }
    // Inside the beam's cone, between the cube and the detector: background without the beam.
    const Pixel inBeam = project(Vector(100, 60, 0), false);
    EXPECT_TRUE(flat.isBackground(inBeam.x, inBeam.y)) << inBeam.x << ", " << inBeam.y;

    // W: the wire frame covers far fewer pixels than the filled faces.
    const int filled = countReddish(flat);
    pressKey(GLFW_KEY_W);
    const int wire = countReddish(showAndReadFrame(false));
    EXPECT_GT(filled, 1000);
    EXPECT_GT(wire, 0);
    EXPECT_LT(wire * 3, filled);

    // V: the vertex normals stick out of the corners in the mesh's colour; the second
    // press restores the frame.
    pressKey(GLFW_KEY_W);
    pressKey(GLFW_KEY_V);
    Frame normals;
    EXPECT_EQ(standardError([&] { normals = showAndReadFrame(false); }), "");
    EXPECT_GT(countReddish(normals), filled);
    pressKey(GLFW_KEY_V);
    EXPECT_EQ(showAndReadFrame(false).rgb, flat.rgb);
}

// A frame that fails half-way reports the failure and leaves every stack and the
// OpenGL state as it found them, frame after frame.
TEST(ViewerChild, FailedFrameRestoresStacks)
{
    if (!isChild())
        GTEST_SKIP() << "runs in a child process of Viewer.InAWindow/FailedFrameRestoresStacks";
    ensureDisplay();
    umbx::createWindow(0, false);
    loadRedCube();

    const Matrix camera = Umbravis::g_current_modelview_matrix;
    const auto expectUnchanged = [&](const char* what)
    {
        EXPECT_TRUE(Umbravis::g_modelview_matrix_stack.empty()) << what;
        EXPECT_TRUE(Umbravis::g_shader_program_stack.empty()) << what;
        EXPECT_TRUE(Umbravis::g_enable_disable_state_stack.empty()) << what;
        EXPECT_TRUE(Umbravis::g_texture_stack.empty()) << what;
        EXPECT_EQ(Umbravis::g_current_modelview_matrix.getAsVector(), camera.getAsVector()) << what;
        GLint program = -1;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        EXPECT_EQ(program, 0) << what;
        EXPECT_FALSE(glIsEnabled(GL_CULL_FACE)) << what;
    };

    // The cube's buffers refuse to draw: the frame fails with the scene matrix and the
    // node's matrix pushed.
    Umbravis::PolygonMesh& mesh = umbx::g_p_scene_graph->findNode("cube")->getPolygonMesh();
    mesh.setVBO(makeRefusingVBO());
    for (int frame = 0; frame < 3; ++frame)
    {
        EXPECT_EQ(standardError([] { umbx::render(true); }), "these vertex buffers do not draw\n");
        expectUnchanged("mesh that does not draw");
    }
    mesh.setVBO(nullptr);

    // An incomplete framebuffer fails the check at the start of the frame.
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    const std::string error = standardError([] { umbx::render(false); });
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    EXPECT_FALSE(error.empty());
    expectUnchanged("incomplete framebuffer");

    // With buffers that draw, the same frame succeeds.
    EXPECT_EQ(standardError([] { umbx::render(true); }), "");
    expectUnchanged("frame that succeeds");
}

// A window and a mesh, nothing else set up: the frame shows the scene without an
// X-ray image (the renderer has not started), says nothing and leaves no OpenGL error.
TEST(ViewerChild, FrameBeforeTheRendererStarts)
{
    if (!isChild())
        GTEST_SKIP() << "runs in a child process of Viewer.InAWindow/FrameBeforeTheRendererStarts";
    ensureDisplay();
    umbx::createWindow(0, false);
    loadRedCube();
    ASSERT_FALSE(umbx::g_renderer_initialised);

    clearGLErrors();
    EXPECT_EQ(standardError([] { umbx::displayScene(true, 0); }), "");
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    Frame frame;
    EXPECT_EQ(standardError([&] { frame = drawAndReadFrame(true); }), "");
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    expectCubeDrawn(frame, true, "scene without a renderer");
}

// With window management off, frames in the caller's own context, which shares no
// objects with the interface's windows: the scene is drawn with a display program
// made there, the X-ray image (in textures out of its reach) is left out and said
// so once, and no OpenGL error is left behind. The windows go on drawing with their
// own program, the image included.
TEST(ViewerChild, FrameInAContextSharingNothing)
{
    if (!isChild())
        GTEST_SKIP() << "runs in a child process of Viewer.InAWindow/FrameInAContextSharingNothing";
    ensureDisplay();
    viewFromAfar(buildScene());
    const GLuint windowsProgram = umbx::g_display_shader.getProgramHandle();

    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* own = glfwCreateWindow(k_size, k_size, "caller's context", nullptr, nullptr);
    glfwDefaultWindowHints();
    ASSERT_NE(own, nullptr);
    glfwMakeContextCurrent(own);
    clearGLErrors();

    Frame first;
    EXPECT_EQ(standardError([&] { first = drawAndReadFrame(true); }),
              "umbxWarning:\tThe X-ray image is not shown: the current OpenGL context shares no "
              "objects with the one that holds it.\n");
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    expectCubeDrawn(first, true, "caller's context");

    Frame second;
    EXPECT_EQ(standardError([&] { second = drawAndReadFrame(true); }), "");
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(second.rgb, first.rgb);

    Frame inWindow;
    EXPECT_EQ(standardError([&] { inWindow = showAndReadFrame(true); }), "");
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(umbx::g_display_shader.getProgramHandle(), windowsProgram);
    expectCubeDrawn(inWindow, true, "window after the caller's context");
    expectXRayImageShown(inWindow, "window after the caller's context");

    // Back in the caller's context: its own program again, nothing said.
    glfwMakeContextCurrent(own);
    EXPECT_EQ(standardError([&] { second = drawAndReadFrame(true); }), "");
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(second.rgb, first.rgb);
    glfwDestroyWindow(own);
}

// The camera sits at the zoom fitted to the source and detector from the first
// frame on, so each scroll moves the eye by 10 mm per unit of offset, and
// scrolling in and out again gives back the same picture.
TEST(ViewerChild, ScrollStepsFromTheFittedZoom)
{
    if (!isChild())
        GTEST_SKIP() << "runs in a child process of Viewer.InAWindow/ScrollStepsFromTheFittedZoom";
    ensureDisplay();
    GLFWwindow* window = buildScene();
    umbx::g_viewer_rotation_matrix = k_oblique_view;
    const auto eye = []
    { return Umbravis::g_current_modelview_matrix.inverse() * Vector(0, 0, 0); };
    const auto expectEyeOnTheAxisAt = [&](float z, const char* what)
    {
        EXPECT_NEAR(eye().x, 0.0f, 1e-4f) << what;
        EXPECT_NEAR(eye().y, 0.0f, 1e-4f) << what;
        EXPECT_NEAR(eye().z, z, 1e-4f) << what;
    };

    // Source and detector centre 200 mm from the origin: the fitted zoom is
    // 200 x 0.37419668 mm.
    const float fitted = 200.0f * 0.37419668f;
    const Frame before = showAndReadFrame(true);
    EXPECT_FLOAT_EQ(umbx::g_viewer_zoom, fitted);
    expectEyeOnTheAxisAt(fitted, "first frame");
    // The projection follows the refit too: its near plane is the fitted one (a fifth
    // of the 60 mm cube's diagonal), not the 50 mm the window was made with, which
    // would cut the cube's front 30 mm before the origin from an eye 74.8 mm away.
    const Matrix& projection = Umbravis::g_current_projection_matrix;
    const double near = projection[14] / (projection[10] - 1.0);
    EXPECT_NEAR(umbx::g_viewer_near, std::sqrt(3.0) * 60.0 / 5.0, 1e-4);
    EXPECT_NEAR(near, umbx::g_viewer_near, 1e-3);

    umbx::scrollCallback(window, 0.0, 1.0);
    expectEyeOnTheAxisAt(fitted + 10.0f, "one step out");
    EXPECT_NE(showAndReadFrame(true).rgb, before.rgb);
    umbx::scrollCallback(window, 0.0, -1.0);
    expectEyeOnTheAxisAt(fitted, "and back");
    EXPECT_EQ(showAndReadFrame(true).rgb, before.rgb);

    umbx::scrollCallback(window, 0.0, -3.0);
    expectEyeOnTheAxisAt(fitted - 30.0f, "three steps in");
    EXPECT_NE(showAndReadFrame(true).rgb, before.rgb);
    umbx::scrollCallback(window, 0.0, 3.0);
    EXPECT_EQ(showAndReadFrame(true).rgb, before.rgb);
}

// The callbacks as GLFW calls them with the window: set-up lines, resize, mouse
// buttons and cursor motion.
TEST(ViewerChild, WindowCallbacks)
{
    if (!isChild())
        GTEST_SKIP() << "runs in a child process of Viewer.InAWindow/WindowCallbacks";
    ensureDisplay();
    const std::string created = standardOutput([] { umbx::createWindow(0, false); });
    for (const char* label : {"\nOpenGL renderer:   ", "\nOpenGL version:    ",
                              "\nOpenGL vender:     ", "\n0 0 500 500\n"})
        EXPECT_NE(created.find(label), std::string::npos) << label << " in\n" << created;
    const bool gl3 = Umbravis::isOpenGL32Available();
    EXPECT_EQ(umbx::g_display_shader.getVertexShaderName(),
              gl3 ? "display_gl3.vert" : "display_gl2.vert");
    EXPECT_EQ(umbx::g_display_shader.getFragmentShaderName(),
              gl3 ? "display_gl3.frag" : "display_gl2.frag");
    EXPECT_TRUE(umbx::g_display_shader.isReady());
    GLFWwindow* window = umbx::g_p_window_set.at(0);

    // A height of 0 counts as 1.
    EXPECT_EQ(standardOutput([&] { umbx::reshapeWindow(window, 640, 0); }), "0 0 640 1\n");
    EXPECT_NEAR(Umbravis::g_current_projection_matrix[0], 2.414213562373095 / 640, 1e-9);
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 640);
    EXPECT_EQ(viewport[3], 1);
    umbx::reshapeWindow(window, k_size, k_size);

    // A press starts a drag at the cursor, any other action ends it.
    double x = 0.0;
    double y = 0.0;
    glfwGetCursorPos(window, &x, &y);
    umbx::mouseButtonCallback(window, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0);
    EXPECT_TRUE(umbx::isTrackballActive());
    EXPECT_EQ(umbx::g_current_cursor_x, int(x));
    EXPECT_EQ(umbx::g_current_cursor_y, int(y));
    umbx::mouseButtonCallback(window, GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE, 0);
    EXPECT_FALSE(umbx::isTrackballActive());

    // A drag across half the 500 x 500 window turns the view by 180 degrees about y.
    umbx::startTrackball(250, 250);
    umbx::cursorPositionCallback(window, 500.7, 250.2);
    EXPECT_EQ(umbx::g_last_cursor_x, 500);
    const Matrix expected = Matrix::buildRotationMatrix(180.0f, 0.0f, 1.0f, 0.0f);
    for (unsigned int i = 0; i < 16; ++i)
        EXPECT_NEAR(umbx::g_viewer_rotation_matrix[i], expected[i], 1e-5) << i;

    // Motion without a drag turns nothing.
    umbx::stopTrackball();
    umbx::cursorPositionCallback(window, 10, 10);
    for (unsigned int i = 0; i < 16; ++i)
        EXPECT_NEAR(umbx::g_viewer_rotation_matrix[i], expected[i], 1e-5) << i;
}

// Every window draws with the display program that the first one built: later
// windows, also after every window was gone, neither build another nor delete it.
TEST(ViewerChild, OneDisplayProgramForEveryWindow)
{
    if (!isChild())
        GTEST_SKIP()
            << "runs in a child process of Viewer.InAWindow/OneDisplayProgramForEveryWindow";
    ensureDisplay();
    umbx::createWindow(0, false);
    const GLuint program = umbx::g_display_shader.getProgramHandle();
    ASSERT_NE(program, 0u);
    // A frame leaves the program in use in its window.
    EXPECT_EQ(standardError([] { umbx::displayScene(true, 0); }), "");
    for (int id : {1, 2})
    {
        if (id == 2)
            umbx::destroyAllWindows();
        umbx::createWindow(id, false);
        EXPECT_EQ(umbx::g_display_shader.getProgramHandle(), program) << "window " << id;
        EXPECT_TRUE(glIsProgram(program)) << "window " << id;
        EXPECT_EQ(standardError([id] { umbx::displayScene(true, id); }), "") << "window " << id;
    }
}

// --- Parent: one fresh process per check -----------------------------------------------

using umbx_test::ChildRun;

// Runs one ViewerChild test in a fresh process and collects its output.
ChildRun runChild(const std::string& test)
{
    return umbx_test::runChildTest("UMBX_VIEWER_CHILD", "ViewerChild", test);
}

class Viewer : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        if (isChild())
            GTEST_SKIP() << "parent of the ViewerChild runs";
        umbx_test::requireDisplay();
    }
};

TEST_P(Viewer, InAWindow)
{
    const ChildRun run = runChild(GetParam());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Checks, Viewer,
    ::testing::Values("Screenshot", "FailedFrameRestoresStacks", "FrameBeforeTheRendererStarts",
                      "FrameInAContextSharingNothing", "ScrollStepsFromTheFittedZoom",
                      "WindowCallbacks", "OneDisplayProgramForEveryWindow"),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
