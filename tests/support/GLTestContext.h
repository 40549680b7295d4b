#pragma once

// Test fixture for every GL test: one hidden GLFW window and OpenGL context
// per test suite, made current, with GLEW started and the library's OpenGL 3.2
// probe run.
//
// It asks for a 3.2 forward-compatible core context first and falls back to a
// 2.1 context; the library's probe (isOpenGL32Available) must agree with the
// context obtained. When no context can be made every test of the suite is
// skipped with the reason, except when the environment has CI=true, where
// that is a failure. DISPLAY is set to ":0" when unset.
//
// Suites derive from umbx_test::GLTest. A suite that overrides SetUp must
// call GLTest::SetUp() first and return when IsSkipped() or HasFatalFailure();
// a TearDown that makes OpenGL calls must return first when !hasContext()
// (TearDown also runs after a skip); one that defines its own SetUpTestSuite /
// TearDownTestSuite must call GLTest's first / last. GL objects made in a
// suite must be deleted before its TearDownTestSuite destroys the context.

#include <gtest/gtest.h>

#include <string>

struct GLFWwindow;

namespace umbx_test
{

class GLTest : public ::testing::Test
{
public:
    // Open the suite's window and context (see above).
    static void SetUpTestSuite();

    // Destroy the suite's window and context.
    static void TearDownTestSuite();

protected:
    // Skip (or fail under CI) when the suite has no context; make it current.
    void SetUp() override;

    // The suite's hidden window, null when none could be made.
    static GLFWwindow* window();

    // True when the suite has a window and context, so OpenGL may be called.
    static bool hasContext() { return window() != nullptr; }

    // True when the context is a 3.2 (or later) core profile context.
    static bool isCoreContext();

    // OpenGL version of the context as major * 10 + minor (e.g. 45), 0 when none.
    static int contextVersion();

    // Why no context could be made, empty when there is one.
    static const std::string& failureReason();

    // True when the environment variable CI is "true".
    static bool runningUnderCI();

    // Drain the OpenGL error queue; returns the first error found (GL_NO_ERROR when none).
    static unsigned int takeGLError();

    // A second hidden window whose context is of the suite's kind (version and
    // profile) and shares the objects of aShare's context (none when null); made
    // current, with GLEW started on it. Null when it cannot be made. The caller
    // destroys it, and makes the suite's context current again.
    static GLFWwindow* createOtherContext(GLFWwindow* aShare);
};

} // namespace umbx_test
