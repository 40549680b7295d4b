// Window registry on GLFW: creation with the OpenGL hints and the viewer's
// callbacks, the active window, visibility, size, destruction, the exit
// handler, one-frame display and the render loop. GLFW is never terminated:
// the global renderer and shader release their OpenGL names after the
// windows, at static destruction.
//
// Every window shares its objects with one hidden resource context, made with
// the first window and destroyed by the exit handler (see RendererContext):
// textures, buffers and programs made in any window stay valid in every other
// and after the window that made them is gone.

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "SimpleUMBX.h"
#include "SimpleUMBXState.h"
#include "Umbravis/Exception.h"
#include "Umbravis/OpenGLUtilities.h"

namespace umbx
{

namespace
{

// Hidden context whose objects every window shares; null until the first window (or
// the first pixel count checked against the implementation, makeResourceContext).
GLFWwindow* g_resource_context = nullptr;
// Its getCurrentContextSerial(), 0 before it exists.
std::uint64_t g_resource_context_serial = 0;

// Handed to GLFW in createWindow. A null description is printed as empty text, because streaming a
// null char pointer is undefined.
void errorCallback(int /*code*/, const char* description)
{
    std::cerr << "GLFW error: " << (description ? description : "") << std::endl;
}

void destroyAllWindowsAtExit()
{
    std::cout << "umbxStatus:\tQuit and destroy all the windows" << std::endl;
    destroyAllWindows();
    if (g_resource_context)
    {
        glfwDestroyWindow(g_resource_context);
        g_resource_context = nullptr;
    }
}

// The five hints of every window, set before each creation.
void setWindowHints(bool visible)
{
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    glfwWindowHint(GLFW_VISIBLE, visible ? 1 : 0);
    glfwWindowHint(GLFW_SAMPLES, 4);
}

// The resource context, made (with the windows' hints, so that they can share
// with it) when missing; null when it cannot be made.
GLFWwindow* resourceContext()
{
    if (g_resource_context)
        return g_resource_context;

    setWindowHints(false);
    // It never draws into its own framebuffer: without multisampling it is made in a
    // fifth of the time (about 30 ms instead of 150 ms with Mesa's llvmpipe).
    glfwWindowHint(GLFW_SAMPLES, 0);
    GLFWwindow* context = glfwCreateWindow(1, 1, "Umbravis -- resources", nullptr, nullptr);
    if (!context)
        return nullptr;
    // GLEW gives the context its serial (and its entry points, before any window).
    GLFWwindow* previous = glfwGetCurrentContext();
    glfwMakeContextCurrent(context);
    try
    {
        initialiseGLEW();
    }
    catch (...)
    {
        glfwMakeContextCurrent(previous);
        glfwDestroyWindow(context);
        throw;
    }
    g_resource_context_serial = Umbravis::getCurrentContextSerial();
    glfwMakeContextCurrent(previous);
    g_resource_context = context;
    return context;
}

GLFWwindow* createGLFWWindow(int id, bool visible)
{
    const std::string title = "Umbravis -- Window " + std::to_string(id);

    GLFWwindow* resources = resourceContext();
    if (!resources)
        return nullptr;

    setWindowHints(visible);
    GLFWwindow* window = glfwCreateWindow(500, 500, title.c_str(), nullptr, resources);
    if (!window)
        return nullptr;

    glfwMakeContextCurrent(window);
    reshapeWindow(window, 500, 500);
    glfwSetKeyCallback(window, keyCallback);
    glfwSetMouseButtonCallback(window, mouseButtonCallback);
    glfwSetCursorPosCallback(window, cursorPositionCallback);
    glfwSetScrollCallback(window, scrollCallback);
    glfwSetFramebufferSizeCallback(window, reshapeWindow);
    return window;
}

// Resolves -1 to the active window. Returns false (after printing the matching
// warning) when there is nothing to work on; on success `window` is the entry's handle.
bool resolveWindow(int& id, GLFWwindow*& window, const char* noActiveWarning,
                   const char* notFoundSuffix)
{
    if (id == -1)
    {
        if (!hasActiveWindow())
        {
            std::cerr << "umbxWarning:\t" << noActiveWarning << std::endl;
            return false;
        }
        // id is a reference, so the caller also gets the real identifier in place of -1: with the
        // stack {0, 2} it becomes 2.
        id = g_p_window_id_stack.back();
        if (id == -1)
            return false;
    }
    // find rather than operator[], which would add a null entry for an unknown identifier.
    const auto entry = g_p_window_set.find(id);
    if (entry == g_p_window_set.end())
    {
        std::cerr << "umbxWarning:\tWindow " << id << notFoundSuffix << std::endl;
        return false;
    }
    // The handle may still be null for a registered identifier, so callers test it even after a
    // true result.
    window = entry->second;
    return true;
}

} // namespace

bool makeResourceContext()
{
    if (g_resource_context)
        return true;
    glfwSetErrorCallback(errorCallback);
    return glfwInit() && resourceContext();
}

RendererContext::RendererContext()
{
    if (!g_resource_context)
        return;
    GLFWwindow* current = glfwGetCurrentContext();
    if (current == g_resource_context)
        return;
    m_previous = current;
    glfwMakeContextCurrent(g_resource_context);
    m_switched = true;
}

RendererContext::~RendererContext()
{
    if (m_switched)
        glfwMakeContextCurrent(m_previous);
}

bool hasActiveWindow()
{
    return !g_p_window_id_stack.empty() && !g_p_window_set.empty();
}

void createWindow(int id, bool visible)
{
    // The exit handler runs once per registration, made whenever the registry is
    // empty, but only as this call ends: exit handlers run in reverse order of
    // registration, and the OpenGL driver, loaded and started while the window is
    // made, registers the destructors of its own static objects (its shader
    // compiler's among them). Registered earlier, the handler would destroy the
    // windows after those destructors ran, and the driver would crash in them.
    struct ExitHandlerRegistration
    {
        bool pending = false;
        ~ExitHandlerRegistration()
        {
            if (pending)
                std::atexit(destroyAllWindowsAtExit);
        }
    } registration;
    if (g_p_window_set.empty())
    {
        glfwSetErrorCallback(errorCallback);
        if (!glfwInit())
        {
            UMBX_THROW(Umbravis::Exception, "ERROR: cannot initialise GLFW.");
        }
        registration.pending = true;
    }

    if (id == -1)
        id = int(g_p_window_set.size());

    std::cout << "umbxStatus:\tCreate window " << id << std::endl;

    const auto inserted = g_p_window_set.emplace(id, nullptr);
    if (!inserted.second && inserted.first->second)
    {
        std::cerr << "umbxWarning:\tWindow " << id << " already exists." << std::endl;
        return;
    }

    GLFWwindow* window = createGLFWWindow(id, visible);
    if (!window)
    {
        std::cerr << "umbxWarning:\tWindow " << id << " cannot be created." << std::endl;
        g_p_window_set.erase(id);
        return;
    }

    g_p_window_set[id] = window;
    g_p_window_id_stack.push_back(id);

    initialiseGLEW();
    initShader();
    // A renderer started in the caller's own context, before any window, has its
    // framebuffers there, while its work now runs in the resource context, which
    // shares nothing with that one: it starts again there.
    if (g_renderer_initialised && g_xray_renderer.getContextSerial() != g_resource_context_serial)
        g_renderer_initialised = false;
    initialiseRendererIfReady();
}

void createOffScreenWindow(int id)
{
    createWindow(id, false);
}

void showWindow(int id)
{
    GLFWwindow* window = nullptr;
    if (!resolveWindow(id, window, "No active window to show.", " not found."))
        return;
    if (window)
        glfwShowWindow(window);
}

void hideWindow(int id)
{
    GLFWwindow* window = nullptr;
    if (!resolveWindow(id, window, "No active window to hide.", " not found."))
        return;
    if (window)
        glfwHideWindow(window);
}

void setWindowSize(int width, int height, int id)
{
    GLFWwindow* window = nullptr;
    if (!resolveWindow(id, window, "No active window to resize.", " not found."))
        return;
    if (!window)
        return;
    // GLFW aborts the process on a size below 1.
    if (width < 1 || height < 1)
        UMBX_THROW(Umbravis::Exception, "ERROR: Invalid window size " + std::to_string(width) +
                                            " x " + std::to_string(height) + ".");
    glfwSetWindowSize(window, width, height);
    // Applies the new size immediately instead of waiting for GLFW to deliver the framebuffer size
    // callback.
    reshapeWindow(window, width, height);
}

// Removes the window from both the map and the stack; an identifier missing from one gives a
// warning, and the other is still cleaned up.
void destroyWindow(int id)
{
    if (id == -1)
    {
        if (!hasActiveWindow())
        {
            std::cerr << "umbxWarning:\tNo active window to destroy." << std::endl;
            return;
        }
        id = g_p_window_id_stack.back();
        if (id == -1)
            return;
    }

    bool destroyedCurrentContext = false;
    const auto entry = g_p_window_set.find(id);
    if (entry != g_p_window_set.end())
    {
        std::cout << "umbxStatus:\tDestroy window " << id << "("
                  << static_cast<void*>(entry->second) << ")" << std::endl;
        if (entry->second)
        {
            // Has to be asked before the destruction, after which GLFW no longer reports this
            // window's context as current.
            destroyedCurrentContext = glfwGetCurrentContext() == entry->second;
            glfwDestroyWindow(entry->second);
        }
        g_p_window_set.erase(entry);
    }
    else
    {
        std::cerr << "umbxWarning:\tWindow " << id << " not found in g_p_window_set." << std::endl;
    }

    // The identifier may sit anywhere in the stack. Destroying 1 in {0, 1, 2} leaves 2 active,
    // while destroying 2 makes 1 active.
    const auto position = std::find(g_p_window_id_stack.begin(), g_p_window_id_stack.end(), id);
    if (position != g_p_window_id_stack.end())
    {
        g_p_window_id_stack.erase(position);
    }
    else
    {
        std::cerr << "umbxWarning:\tWindow " << id << " not found in g_p_window_id_stack."
                  << std::endl;
    }

    // Later computations use the current context: hand it to the window that is now
    // active rather than leaving none current.
    if (destroyedCurrentContext && hasActiveWindow())
    {
        const auto active = g_p_window_set.find(g_p_window_id_stack.back());
        if (active != g_p_window_set.end() && active->second)
            glfwMakeContextCurrent(active->second);
    }
}

void destroyAllWindows()
{
    std::cout << "umbxStatus:\tDestroy all the windows" << std::endl;
    // Restarts from the first entry each time, because destroyWindow erases from the map and would
    // invalidate a running iterator.
    while (!g_p_window_set.empty())
        destroyWindow(g_p_window_set.begin()->first);
}

void displayScene(bool useViewerRotation, int id)
{
    // Here the caller owns the context: id is ignored, and clearing, swapping and event handling
    // are left to the caller.
    if (g_window_management_disabled)
    {
        render(useViewerRotation);
        glFinish();
        return;
    }

    GLFWwindow* window = nullptr;
    if (!resolveWindow(id, window, "No active window to use.", " not found in g_p_window_set."))
        return;
    if (!window)
    {
        glfwPollEvents();
        return;
    }

    // Displaying a hidden window makes it visible, including one made by createOffScreenWindow.
    if (glfwGetWindowAttrib(window, GLFW_VISIBLE) == 0)
        glfwShowWindow(window);

    glfwMakeContextCurrent(window);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    updateZoom();

    render(useViewerRotation);
    glFinish();

    glfwSwapBuffers(window);
    // Runs the input callbacks, so a key press or drag takes effect from the next frame, and a
    // close request is seen by renderLoop.
    glfwPollEvents();
}

void renderLoop(int id)
{
    GLFWwindow* window = nullptr;
    // Resolved once: id now holds the real identifier, so the loop keeps drawing this window even
    // if another becomes active.
    if (!resolveWindow(id, window, "No active window for the render loop.",
                       " not found in g_p_window_set."))
        return;
    if (!window)
        return;

    // Set before the loop, so a stop left from an earlier run does not end this one. Clearing it
    // during a frame lets that frame finish first; the window stays registered when the loop ends.
    g_render_loop_running = true;
    while (!glfwWindowShouldClose(window) && g_render_loop_running)
        displayScene(true, id);
}

} // namespace umbx
