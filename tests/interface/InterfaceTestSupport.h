#pragma once

// Header-only helpers shared by the interface test suites: a cube written as
// binary STL, the display the windows open on, and the text a call prints or throws.

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "SimpleUMBX.h"
#include "Umbravis/Exception.h"
#include "support/ThrownText.h"

namespace umbx_test
{

// Writes a binary STL cube of the given half side around a centre (file units),
// faces counter-clockwise seen from outside.
inline void writeCube(const std::string& name, float cx, float cy, float cz, float half)
{
    float corner[8][3];
    for (int i = 0; i < 8; ++i)
    {
        corner[i][0] = cx + ((i & 1) ? half : -half);
        corner[i][1] = cy + ((i & 2) ? half : -half);
        corner[i][2] = cz + ((i & 4) ? half : -half);
    }
    const int triangles[12][3] = {{0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}, {0, 1, 5}, {0, 5, 4},
                                  {2, 6, 7}, {2, 7, 3}, {0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}};
    std::ofstream out(name, std::ios::binary);
    const char header[80] = "cube";
    out.write(header, 80);
    const std::uint32_t count = 12;
    out.write(reinterpret_cast<const char*>(&count), 4);
    for (const auto& t : triangles)
    {
        const float normal[3] = {0, 0, 0};
        out.write(reinterpret_cast<const char*>(normal), 12);
        for (int v : t)
            out.write(reinterpret_cast<const char*>(corner[v]), 12);
        const std::uint16_t attribute = 0;
        out.write(reinterpret_cast<const char*>(&attribute), 2);
    }
}

// Opens windows on display :0 unless DISPLAY is already set.
inline void ensureDisplay()
{
    setenv("DISPLAY", ":0", 0);
}

// Why no interface window can be made in this process, empty when one can: no
// display, or no OpenGL 2.1 context on it (the version the interface asks for).
// Probed once with a hidden GLFW window of the interface's hints.
inline const std::string& windowUnavailableReason()
{
    static const std::string reason = []() -> std::string
    {
        ensureDisplay();
        const std::string display = std::getenv("DISPLAY");
        if (glfwInit() != GLFW_TRUE)
            return "no X display for OpenGL windows on DISPLAY=" + display;
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        GLFWwindow* probe = glfwCreateWindow(8, 8, "probe", nullptr, nullptr);
        glfwDefaultWindowHints();
        if (probe == nullptr)
            return "no OpenGL 2.1 context on DISPLAY=" + display;
        glfwDestroyWindow(probe);
        return "";
    }();
    return reason;
}

// Skips the current test (or fails it when CI is "true") when no window can be
// made on the display. A test calling it outside SetUp returns when
// IsSkipped() or HasFatalFailure().
inline void requireDisplay()
{
    const std::string& reason = windowUnavailableReason();
    if (reason.empty())
        return;
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true")
    {
        FAIL() << reason;
    }
    GTEST_SKIP() << reason;
}

// Interface tests in this process, sharing one hidden window per suite. SetUp skips
// the test (fails it under CI) when no window can be made, and starts from an empty
// scene; a fixture's own SetUp goes on only when !IsSkipped() && !HasFatalFailure().
class WindowedInterfaceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ensureDisplay();
        if (windowUnavailableReason().empty() && !umbx::hasActiveWindow())
            umbx::createWindow(-1, false);
    }

    static void TearDownTestSuite()
    {
        umbx::removePolygonMeshesFromSceneGraph();
        umbx::destroyAllWindows();
    }

    void SetUp() override
    {
        if (!umbx::hasActiveWindow())
        {
            requireDisplay();
            if (IsSkipped() || HasFatalFailure())
                return;
            FAIL() << "no window";
        }
        umbx::removePolygonMeshesFromSceneGraph();
    }
};

// Point source 100 mm before and detector centre 100 mm behind the origin on x, up
// vector -z, pixels of 1 mm, and 1000 photons of 80 keV (N x E = 80 MeV).
inline void setUpSourceAndDetectorAlongX()
{
    umbx::usePointSource();
    umbx::setMonoChromatic(80, "keV", 1000);
    umbx::setSourcePosition(-10, 0, 0, "cm");
    umbx::setDetectorPosition(10, 0, 0, "cm");
    umbx::setDetectorUpVector(0, 0, -1);
    umbx::setDetectorPixelSize(1, 1, "mm");
}

// Runs the call and returns what it wrote on standard error.
template <typename F> std::string standardError(F&& call)
{
    ::testing::internal::CaptureStderr();
    call();
    return ::testing::internal::GetCapturedStderr();
}

// Runs the call and returns what it wrote on standard output.
template <typename F> std::string standardOutput(F&& call)
{
    ::testing::internal::CaptureStdout();
    call();
    return ::testing::internal::GetCapturedStdout();
}

} // namespace umbx_test
