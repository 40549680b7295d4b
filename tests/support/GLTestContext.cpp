#include "GLTestContext.h"

#include <GL/glew.h>

#include <GLFW/glfw3.h>

#include <cstdlib>
#include <exception>
#include <sstream>

#include "Umbravis/OpenGLUtilities.h"

namespace umbx_test
{

namespace
{

GLFWwindow* g_window = nullptr;
bool g_core_context = false;
int g_context_version = 0;
bool g_glfw_ready = false;

// Why the suite has no context (display or context creation): a skip outside CI.
std::string g_unavailable_reason;

// A context exists but the set-up is broken (GLEW, edition mismatch): always a failure.
std::string g_setup_error;

std::string g_last_glfw_error;

void recordGLFWError(int aCode, const char* aDescription)
{
    std::ostringstream text;
    text << "GLFW error " << aCode << ": " << (aDescription ? aDescription : "");
    g_last_glfw_error = text.str();
}

// Hidden window with a context of the given version, sharing the objects of
// aShare's context when it is not null; the hints are set before the window is
// created, as they only affect windows created afterwards.
GLFWwindow* createWindow(int aMajor, int aMinor, bool aCoreProfile, GLFWwindow* aShare = nullptr)
{
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, aMajor);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, aMinor);
    if (aCoreProfile)
    {
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    }
    GLFWwindow* window = glfwCreateWindow(64, 64, "umbx GL test", nullptr, aShare);
    // The hints are process-wide: leave them as GLFW starts, for windows that
    // other code (the interface) creates later with its own few hints.
    glfwDefaultWindowHints();
    return window;
}

} // namespace

void GLTest::SetUpTestSuite()
{
    g_unavailable_reason.clear();
    g_setup_error.clear();
    g_core_context = false;
    g_context_version = 0;

    // Tests connect to display :0 unless told otherwise.
    setenv("DISPLAY", ":0", 0);

    if (!g_glfw_ready)
    {
        glfwSetErrorCallback(recordGLFWError);
        if (glfwInit() != GLFW_TRUE)
        {
            g_unavailable_reason =
                "cannot initialise GLFW on DISPLAY=" + std::string(std::getenv("DISPLAY")) + " (" +
                g_last_glfw_error + ")";
            return;
        }
        g_glfw_ready = true;
    }

    // A 3.2 forward-compatible core context first, else a 2.1 context.
    g_window = createWindow(3, 2, true);
    if (g_window == nullptr)
    {
        const std::string core_error = g_last_glfw_error;
        g_window = createWindow(2, 1, false);
        if (g_window == nullptr)
        {
            g_unavailable_reason = "cannot create an OpenGL 3.2 core context (" + core_error +
                                   ") nor an OpenGL 2.1 context (" + g_last_glfw_error + ")";
            return;
        }
    }
    glfwMakeContextCurrent(g_window);

    try
    {
        Umbravis::initialiseGLEW();
    }
    catch (const std::exception& e)
    {
        g_setup_error = e.what();
        return;
    }

    const int major = glfwGetWindowAttrib(g_window, GLFW_CONTEXT_VERSION_MAJOR);
    const int minor = glfwGetWindowAttrib(g_window, GLFW_CONTEXT_VERSION_MINOR);
    g_context_version = major * 10 + minor;
    g_core_context = glfwGetWindowAttrib(g_window, GLFW_OPENGL_PROFILE) == GLFW_OPENGL_CORE_PROFILE;

    // The library's probe picks the shader edition; it must agree with the context.
    const bool gl32 = Umbravis::isOpenGL32Available();
    if (gl32 != (g_context_version >= 32))
    {
        g_setup_error = "the OpenGL 3.2 probe answers " + std::string(gl32 ? "true" : "false") +
                        " on an OpenGL " + std::to_string(major) + "." + std::to_string(minor) +
                        " context";
        return;
    }

    // The CTest registrations name the edition they expect.
    const char* edition = std::getenv("UMBX_TEST_EDITION");
    if (edition != nullptr)
    {
        const std::string expected(edition);
        if ((expected == "glsl150" && !gl32) || (expected == "glsl110" && gl32))
        {
            g_setup_error = "edition " + expected +
                            " requested, but the OpenGL 3.2 probe answers " +
                            (gl32 ? "true" : "false");
            return;
        }
    }
    takeGLError();
}

void GLTest::TearDownTestSuite()
{
    if (g_window != nullptr)
    {
        glfwMakeContextCurrent(nullptr);
        glfwDestroyWindow(g_window);
        g_window = nullptr;
    }
}

void GLTest::SetUp()
{
    if (!g_setup_error.empty())
    {
        FAIL() << "OpenGL test set-up failed: " << g_setup_error;
    }
    if (g_window == nullptr)
    {
        const std::string reason =
            g_unavailable_reason.empty() ? std::string("no OpenGL context") : g_unavailable_reason;
        if (runningUnderCI())
        {
            FAIL() << "No OpenGL context under CI: " << reason;
        }
        GTEST_SKIP() << "No OpenGL context: " << reason;
    }
    glfwMakeContextCurrent(g_window);
    // The library's current matrices are process-wide: start every test from
    // identity, whatever an earlier suite of the same binary left there.
    Umbravis::g_current_modelview_matrix.loadIdentity();
    Umbravis::g_current_projection_matrix.loadIdentity();
    takeGLError();
}

GLFWwindow* GLTest::createOtherContext(GLFWwindow* aShare)
{
    if (g_window == nullptr)
    {
        return nullptr;
    }
    GLFWwindow* other =
        g_core_context ? createWindow(3, 2, true, aShare) : createWindow(2, 1, false, aShare);
    if (other == nullptr)
    {
        return nullptr;
    }
    glfwMakeContextCurrent(other);
    try
    {
        Umbravis::initialiseGLEW();
    }
    catch (const std::exception&)
    {
        glfwMakeContextCurrent(g_window);
        glfwDestroyWindow(other);
        return nullptr;
    }
    return other;
}

GLFWwindow* GLTest::window()
{
    return g_window;
}

bool GLTest::isCoreContext()
{
    return g_core_context;
}

int GLTest::contextVersion()
{
    return g_context_version;
}

const std::string& GLTest::failureReason()
{
    return g_setup_error.empty() ? g_unavailable_reason : g_setup_error;
}

bool GLTest::runningUnderCI()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

unsigned int GLTest::takeGLError()
{
    if (g_window == nullptr)
    {
        return GL_NO_ERROR;
    }
    GLenum first = GL_NO_ERROR;
    for (int i = 0; i < 64; ++i)
    {
        const GLenum error = glGetError();
        if (error == GL_NO_ERROR)
        {
            break;
        }
        if (first == GL_NO_ERROR)
        {
            first = error;
        }
    }
    return first;
}

} // namespace umbx_test
