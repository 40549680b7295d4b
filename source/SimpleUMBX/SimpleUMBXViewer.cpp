// Interactive viewer, set-up and input: the display program and default OpenGL
// state, the camera (projections, look-at, resize), the mouse trackball, the
// scroll zoom and the keyboard toggles. The drawing of a frame is in
// SimpleUMBXViewerDraw.cpp.

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <memory>

#include "SimpleUMBX.h"
#include "SimpleUMBXState.h"
#include "SimpleUMBXViewer.h"
#include "Umbravis/Compression.h"
#include "Umbravis/EmbeddedData.h"
#include "Umbravis/Exception.h"
#include "Umbravis/OpenGLUtilities.h"
#include "Umbravis/Shader.h"

// Each declaration provides the byte array and the matching _size constant that initShader
// inflates.
UMBX_DECLARE_EMBEDDED(viewer_display_gl3_vert);
UMBX_DECLARE_EMBEDDED(viewer_display_gl3_frag);
UMBX_DECLARE_EMBEDDED(viewer_display_gl2_vert);
UMBX_DECLARE_EMBEDDED(viewer_display_gl2_frag);

namespace umbx
{

// The display switches here are flipped by keyCallback, one key each.
bool g_show_detector = true;
bool g_lighting_enabled = true;
bool g_show_beam = true;
bool g_show_vertex_normals = false;
bool g_show_wireframe = false;
bool g_trackball_active = false;
// A drag turns the view from the last to the current cursor position, both in whole window units.
// trackballRotate moves the last one forward once it has used the pair.
int g_last_cursor_x = 0;
int g_last_cursor_y = 0;
int g_current_cursor_x = 0;
int g_current_cursor_y = 0;
double g_display_shift = 0.0;
double g_display_scale = 1.0;

namespace
{

using Matrix = Umbravis::Matrix4x4<float>;
using Vector = Umbravis::Vec3<float>;

void printGLString(const char* label, GLenum name)
{
    // glGetString returns null on an error, and a null char pointer must not be streamed, hence
    // the empty text.
    const GLubyte* text = glGetString(name);
    std::cout << label << (text ? reinterpret_cast<const char*>(text) : "") << std::endl;
}

// Inflated text of one compiled-in source; empty when it does not inflate.
std::string inflateSource(const unsigned char* data, unsigned int size)
{
    char* raw = nullptr;
    const int length = Umbravis::inflateBuffer(data, size, raw);
    // Ownership is taken before the result is checked, so the buffer is released on the failure
    // path as well.
    const std::unique_ptr<char[]> owner(raw);
    if (length <= 0 || !raw)
        return std::string();
    // The text ends at the first zero byte, so the inflated data must contain a terminator.
    return std::string(raw, std::strlen(raw));
}

// A matrix whose 16 values are all zero.
Matrix zeroMatrix()
{
    // The projections start from zeros because a default matrix has ones on its diagonal, and a
    // perspective matrix needs element 15 to be zero.
    Matrix m;
    for (unsigned int i = 0; i < 16; ++i)
        m[i] = 0.0f;
    return m;
}

// The display program of a context that shares nothing with the interface's
// windows (a caller's own, with window management off), made there by its first
// frame; the windows keep theirs in g_display_shader.
Umbravis::Shader g_unshared_display_shader;

// Builds the display program of the probed edition in the current context.
void buildDisplayShader(Umbravis::Shader& shader)
{
    std::string vertex;
    std::string fragment;
    const char* vertexName;
    const char* fragmentName;
    if (Umbravis::isOpenGL32Available())
    {
        vertex = inflateSource(Umbravis::EmbeddedData::viewer_display_gl3_vert,
                               Umbravis::EmbeddedData::viewer_display_gl3_vert_size);
        fragment = inflateSource(Umbravis::EmbeddedData::viewer_display_gl3_frag,
                                 Umbravis::EmbeddedData::viewer_display_gl3_frag_size);
        vertexName = "display_gl3.vert";
        fragmentName = "display_gl3.frag";
    }
    else
    {
        vertex = inflateSource(Umbravis::EmbeddedData::viewer_display_gl2_vert,
                               Umbravis::EmbeddedData::viewer_display_gl2_vert_size);
        fragment = inflateSource(Umbravis::EmbeddedData::viewer_display_gl2_frag,
                                 Umbravis::EmbeddedData::viewer_display_gl2_frag_size);
        vertexName = "display_gl2.vert";
        fragmentName = "display_gl2.frag";
    }
    if (vertex.empty() || fragment.empty())
        UMBX_THROW(Umbravis::Exception, "Cannot decode the shader using ZLib.");

    shader.setVertexShaderName(vertexName);
    shader.setFragmentShaderName(fragmentName);
    shader.loadSource(vertex, fragment);
}

} // namespace

// --- Display program and default state ------------------------------------------

void initShader()
{
    Umbravis::requireCurrentContext("initShader");
    printGLString("OpenGL renderer:   ", GL_RENDERER);
    printGLString("OpenGL version:    ", GL_VERSION);
    printGLString("OpenGL vender:     ", GL_VENDOR);

    glEnable(GL_DEPTH_TEST);
    glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
    glEnable(GL_MULTISAMPLE);

    // Every window shares the display program: it is built once. Rebuilding it
    // would delete a program that other windows have drawn with, which crashes
    // Mesa's next draw there.
    if (!g_display_shader.isUsableInCurrentContext())
    {
        // One that a frame made in a caller's context before the first window stays
        // that context's.
        if (g_display_shader.isReady())
            g_unshared_display_shader = std::move(g_display_shader);
        buildDisplayShader(g_display_shader);
    }

    updateZoom();
}

Umbravis::Shader& getDisplayShaderOfCurrentContext()
{
    for (Umbravis::Shader* shader : {&g_display_shader, &g_unshared_display_shader})
    {
        if (shader->isUsableInCurrentContext())
            return *shader;
    }
    // Made here, as the renderer makes its programs again in a context that shares
    // nothing with the one that held them; the windows' program is not touched.
    Umbravis::Shader& shader =
        g_display_shader.isReady() ? g_unshared_display_shader : g_display_shader;
    buildDisplayShader(shader);
    return shader;
}

void placeViewerCamera()
{
    Umbravis::g_current_modelview_matrix = Matrix::buildLookAtMatrix(
        Vector(0.0f, 0.0f, g_viewer_zoom), Vector(0.0f, 0.0f, 0.0f), Vector(0.0f, 1.0f, 0.0f));
}

namespace
{
// Width over height of the last window reshaped.
double g_viewer_aspect = 1.0;
} // namespace

void placeViewerProjection()
{
    const double near = g_viewer_near;
    const double far = g_viewer_far;
    Matrix projection = zeroMatrix();
    projection[0] = float(2.414213562373095 / g_viewer_aspect);
    projection[5] = 2.4142136f;
    projection[10] = float((far + near) / (near - far));
    projection[11] = -1.0f;
    projection[14] = float(2.0 * far * near / (near - far));
    Umbravis::g_current_projection_matrix = projection;
}

// --- Camera --------------------------------------------------------------------

void reshapeWindow(GLFWwindow* /*window*/, int width, int height)
{
    if (height == 0)
        height = 1;
    std::cout << "0 0 " << width << " " << height << std::endl;
    glViewport(0, 0, width, height);
    g_viewer_aspect = double(width) / double(height);
    updateZoom();
    placeViewerProjection();
    placeViewerCamera();
}

void lookAt(double eyeX, double eyeY, double eyeZ, double centreX, double centreY, double centreZ,
            double upX, double upY, double upZ)
{
    // Holds only until the next resize or scroll, which both return the eye to the z axis.
    Umbravis::g_current_modelview_matrix =
        Matrix::buildLookAtMatrix(Vector(float(eyeX), float(eyeY), float(eyeZ)),
                                  Vector(float(centreX), float(centreY), float(centreZ)),
                                  Vector(float(upX), float(upY), float(upZ)));
}

void setOrthographicProjection(double left, double right, double bottom, double top, double near,
                               double far)
{
    Matrix projection = zeroMatrix();
    // Each pair of bounds must differ, or its terms divide by zero. With left 0 and right 10,
    // element 0 is 0.2 and element 12 is -1, so x = 0 maps to -1 and x = 10 to 1.
    projection[0] = float(2.0 / (right - left));
    projection[5] = float(2.0 / (top - bottom));
    projection[10] = float(-2.0 / (far - near));
    projection[12] = float(-(right + left) / (right - left));
    projection[13] = float(-(top + bottom) / (top - bottom));
    projection[14] = float(-(far + near) / (far - near));
    projection[15] = 1.0f;
    Umbravis::g_current_projection_matrix = projection;
}

void setPerspectiveProjection(double fovy, double aspect, double near, double far)
{
    // The cotangent of half the vertical angle, given in degrees: 90 gives tan(45 degrees) = 1.
    const double f = std::tan(3.141592653589793 / 2.0 - fovy * 3.141592653589793 / 180.0 * 0.5);
    Matrix projection = zeroMatrix();
    projection[0] = float(f / aspect);
    projection[5] = float(f);
    projection[10] = float((near + far) / (near - far));
    projection[11] = -1.0f;
    projection[14] = float(2.0 * far * near / (near - far));
    Umbravis::g_current_projection_matrix = projection;
}

void setShiftFilter(double shift)
{
    g_display_shift = shift;
}

double getShiftFilter()
{
    return g_display_shift;
}

void setScaleFilter(double scale)
{
    g_display_scale = scale;
}

double getScaleFilter()
{
    return g_display_scale;
}

// --- Trackball and zoom ----------------------------------------------------------

void startTrackball(double x, double y)
{
    // Both positions start at the press point; otherwise the first movement would turn the view by
    // the jump from wherever the cursor was last used.
    g_last_cursor_x = g_current_cursor_x = int(x);
    g_last_cursor_y = g_current_cursor_y = int(y);
    g_trackball_active = true;
}

void stopTrackball()
{
    g_trackball_active = false;
}

bool isTrackballActive()
{
    return g_trackball_active;
}

float radianToDegree(float angle)
{
    return float(angle * 180.0 / 3.141592653589793);
}

Vector projectOnTrackball(int x, int y, int width, int height)
{
    // Maps the window to -1..1 on both axes and flips y, which grows downwards in window
    // coordinates. In an 800 x 600 window the cursor (600, 300) gives (0.5, 0) and, on the unit
    // ball, z = 0.866.
    const float px = float(2.0 * x / width - 1.0);
    const float py = -float(2.0 * y / height - 1.0);
    const float d = px * px + py * py;
    if (d <= 1.0f)
        return Vector(px, py, std::sqrt(1.0f - d));
    // Outside the ball's outline the point is pulled back to the rim: the corner (1, 1) becomes
    // (0.707, 0.707, 0).
    const float length = std::sqrt(d);
    return Vector(px / length, py / length, 0.0f);
}

void trackballRotate(Matrix& matrix, int width, int height)
{
    if (g_last_cursor_x == g_current_cursor_x && g_last_cursor_y == g_current_cursor_y)
        return;

    const Vector p0 = projectOnTrackball(g_last_cursor_x, g_last_cursor_y, width, height);
    const Vector p1 = projectOnTrackball(g_current_cursor_x, g_current_cursor_y, width, height);
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos returns
    // NaN.
    const float cosine = std::max(-1.0f, std::min(p0.dotProduct(p1), 1.0f));
    const float angle = radianToDegree(std::acos(cosine));
    const Vector cross = p0.crossProduct(p1);
    // Two cursor positions beyond the ball on one line through its centre give the same
    // (or the opposite) rim point and no axis: the view does not turn (a zero axis would
    // fill the matrix with NaN).
    if (cross.dotProduct(cross) > 0.0f)
    {
        // The axis is found in view space, but the new rotation is multiplied on the right, so the
        // axis is first carried into the matrix's own frame. The angle is doubled: a drag from the
        // centre to the rim spans 90 degrees and turns the view by 180.
        const Vector axis = matrix.inverse() * cross;
        matrix = matrix * Matrix::buildRotationMatrix(2.0f * angle, axis);
    }

    // Runs even when there was no axis, so the next movement is measured from here.
    g_last_cursor_x = g_current_cursor_x;
    g_last_cursor_y = g_current_cursor_y;
}

void updateTrackball(Matrix& matrix, int width, int height)
{
    if (g_trackball_active)
        trackballRotate(matrix, width, height);
}

void cursorMoved(double x, double y, int width, int height)
{
    // The current position is tracked without a drag too, but only an active trackball changes the
    // rotation matrix.
    g_current_cursor_x = int(x);
    g_current_cursor_y = int(y);
    updateTrackball(g_viewer_rotation_matrix, width, height);
}

void scrollZoom(double offset)
{
    if (std::abs(offset) <= 1e-7)
        return;
    g_trackball_active = false;
    g_viewer_zoom = float(offset * 10.0 + g_viewer_zoom);
    placeViewerCamera();
}

// --- GLFW callbacks ----------------------------------------------------------------

void keyCallback(GLFWwindow* /*window*/, int key, int /*scancode*/, int action, int /*mods*/)
{
    // Releases and key repeats are ignored, so holding a key flips its switch once.
    if (action != GLFW_PRESS)
        return;
    switch (key)
    {
    case GLFW_KEY_B:
        g_show_beam = !g_show_beam;
        break;
    case GLFW_KEY_D:
        g_show_detector = !g_show_detector;
        break;
    case GLFW_KEY_L:
        g_lighting_enabled = !g_lighting_enabled;
        break;
    case GLFW_KEY_N:
        g_xray_renderer.setNegativeDisplay(g_xray_renderer.getNegativeDisplay() ? 0 : 1);
        break;
    case GLFW_KEY_Q:
    case GLFW_KEY_ESCAPE:
        // Only clears the flag; no window is closed here.
        g_render_loop_running = false;
        break;
    case GLFW_KEY_V:
        g_show_vertex_normals = !g_show_vertex_normals;
        break;
    case GLFW_KEY_W:
        g_show_wireframe = !g_show_wireframe;
        break;
    default:
        break;
    }
}

void mouseButtonCallback(GLFWwindow* window, int /*button*/, int action, int /*mods*/)
{
    // The button is not examined, so any button starts a drag and the release of any button ends
    // it.
    if (action == GLFW_PRESS)
    {
        double x = 0.0;
        double y = 0.0;
        glfwGetCursorPos(window, &x, &y);
        startTrackball(x, y);
    }
    else
    {
        stopTrackball();
    }
}

void cursorPositionCallback(GLFWwindow* window, double x, double y)
{
    int width = 0;
    int height = 0;
    // Cursor positions are in screen coordinates, so they are paired with the window size and not
    // with the framebuffer size, which can differ on high-density displays.
    glfwGetWindowSize(window, &width, &height);
    cursorMoved(x, y, width, height);
}

void scrollCallback(GLFWwindow* /*window*/, double /*xOffset*/, double yOffset)
{
    scrollZoom(yOffset);
}

} // namespace umbx
