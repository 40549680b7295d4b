#pragma once

// The hidden window that the renderer benchmarks draw in: one for the whole
// run, a 3.2 core context first, else 2.1.

#include <GL/glew.h>

#include <GLFW/glfw3.h>

#include "Umbravis/OpenGLUtilities.h"

namespace umbx_bench
{

// Makes the run's context current (creating it on first use); false when no
// context can be had.
inline bool ensureContext()
{
    static GLFWwindow* window = nullptr;
    static bool tried = false;
    if (!tried)
    {
        tried = true;
        if (glfwInit() != GLFW_TRUE)
            return false;
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        window = glfwCreateWindow(64, 64, "bench", nullptr, nullptr);
        if (!window)
        {
            glfwDefaultWindowHints();
            glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
            glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
            glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
            window = glfwCreateWindow(64, 64, "bench", nullptr, nullptr);
        }
        glfwDefaultWindowHints();
        if (window)
        {
            glfwMakeContextCurrent(window);
            Umbravis::initialiseGLEW();
        }
    }
    // Other benchmarks of the binary may have made their own context current.
    if (window)
        glfwMakeContextCurrent(window);
    return window != nullptr;
}

} // namespace umbx_bench
