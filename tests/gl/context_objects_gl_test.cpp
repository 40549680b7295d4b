// OpenGL names and the contexts they belong to: the mark by which a context
// recognises the objects of its share group, and programs, vertex buffers and
// framebuffers that are used and deleted only where their names reach them.
// Elsewhere the same numbers name the current context's own objects, which
// must come out untouched.

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Umbravis/Exception.h"
#include "Umbravis/FramebufferObject.h"
#include "Umbravis/OpenGLUtilities.h"
#include "Umbravis/Shader.h"
#include "gl_test_helpers.h"
#include "support/GLTestContext.h"
#include "support/ThrownText.h"

using namespace Umbravis;

namespace
{

// Objects of each kind a context makes for itself: more than the suite's
// context has made by the time the tests compare their numbers.
constexpr GLsizei g_count = 64;

const float g_triangle[] = {-1, -1, 0, 1, -1, 0, -1, 1, 0};

void setPositions(VBO& aVBO, const float* aPositions)
{
    aVBO.setVertexData(GL_TRIANGLES, 3, 3, GL_FLOAT, aPositions, 0, 0, 0, nullptr, 0, 0, 0, nullptr,
                       0, 0, 0, nullptr);
}

// The four floats of a buffer of the current context, all -1 when unreadable.
std::vector<float> bufferContent(GLuint aBuffer)
{
    std::vector<float> content(4, -1.0f);
    GLint bound = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    glBindBuffer(GL_ARRAY_BUFFER, aBuffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(4 * sizeof(float)), content.data());
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(bound));
    return content;
}

// Programs, buffers (four floats: k, k, k, k) and framebuffers of the current
// context, made before anything of another context is used there.
struct OwnObjects
{
    std::vector<GLuint> programs;
    std::vector<GLuint> buffers;
    std::vector<GLuint> framebuffers;

    OwnObjects() : buffers(g_count), framebuffers(g_count)
    {
        for (GLsizei k = 0; k < g_count; ++k)
        {
            programs.push_back(glCreateProgram());
        }
        glGenBuffers(g_count, buffers.data());
        for (GLsizei k = 0; k < g_count; ++k)
        {
            const float value = float(buffers[k]);
            const float content[4] = {value, value, value, value};
            glBindBuffer(GL_ARRAY_BUFFER, buffers[k]);
            glBufferData(GL_ARRAY_BUFFER, sizeof(content), content, GL_STATIC_DRAW);
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glGenFramebuffers(g_count, framebuffers.data());
        for (GLuint id : framebuffers)
        {
            glBindFramebuffer(GL_FRAMEBUFFER, id);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    // Every object still there, every buffer with its content.
    void expectUntouched(const std::string& aStep) const
    {
        for (GLsizei k = 0; k < g_count; ++k)
        {
            EXPECT_TRUE(glIsProgram(programs[k])) << aStep << ": program " << programs[k];
            EXPECT_TRUE(glIsFramebuffer(framebuffers[k]))
                << aStep << ": framebuffer " << framebuffers[k];
            const float value = float(buffers[k]);
            EXPECT_EQ(bufferContent(buffers[k]), std::vector<float>(4, value))
                << aStep << ": buffer " << buffers[k];
        }
    }
};

class ContextObjectsGLTest : public umbx_test::GLTest
{
protected:
    void TearDown() override
    {
        for (GLFWwindow* other : m_others)
        {
            glfwDestroyWindow(other);
        }
        if (hasContext())
        {
            glfwMakeContextCurrent(window());
        }
    }

    // A second context (see createOtherContext), destroyed at the end of the test.
    GLFWwindow* otherContext(GLFWwindow* aShare)
    {
        GLFWwindow* other = createOtherContext(aShare);
        if (other)
        {
            m_others.push_back(other);
        }
        return other;
    }

    std::vector<GLFWwindow*> m_others;
};

TEST_F(ContextObjectsGLTest, MarksTellWhichContextsShareObjects)
{
    const std::uint64_t suite = markCurrentContext();
    EXPECT_EQ(suite, getCurrentContextSerial());
    EXPECT_TRUE(sharesObjectsWithCurrentContext(suite));
    EXPECT_FALSE(sharesObjectsWithCurrentContext(0));

    GLFWwindow* sharing = otherContext(window());
    ASSERT_NE(sharing, nullptr);
    const std::uint64_t sharing_serial = markCurrentContext();
    GLFWwindow* alone = otherContext(nullptr);
    ASSERT_NE(alone, nullptr);
    // Buffers of its own under every small number, the mark's included, but not its content.
    std::vector<GLuint> buffers(g_count);
    glGenBuffers(g_count, buffers.data());
    for (GLuint id : buffers)
    {
        const std::uint64_t zero[2] = {0, 0};
        glBindBuffer(GL_ARRAY_BUFFER, id);
        glBufferData(GL_ARRAY_BUFFER, sizeof(zero), zero, GL_STATIC_DRAW);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    const std::uint64_t alone_serial = markCurrentContext();

    const struct
    {
        const char* name;
        GLFWwindow* context;
        std::uint64_t owner;
        bool shared;
    } cases[] = {
        {"suite's objects in the sharing context", sharing, suite, true},
        {"sharing context's objects in the suite's", window(), sharing_serial, true},
        {"suite's objects in the unshared context", alone, suite, false},
        {"sharing context's objects in the unshared one", alone, sharing_serial, false},
        {"unshared context's objects in the suite's", window(), alone_serial, false},
        {"unshared context's objects in the sharing one", sharing, alone_serial, false},
    };
    for (const auto& c : cases)
    {
        glfwMakeContextCurrent(c.context);
        EXPECT_EQ(sharesObjectsWithCurrentContext(c.owner), c.shared) << c.name;
        // Answered again from what was found.
        EXPECT_EQ(sharesObjectsWithCurrentContext(c.owner), c.shared) << c.name << ", again";
    }

    // A context made after the unshared one is gone, possibly at its address, is another.
    glfwMakeContextCurrent(window());
    glfwDestroyWindow(alone);
    m_others.pop_back();
    ASSERT_NE(otherContext(nullptr), nullptr);
    EXPECT_NE(getCurrentContextSerial(), alone_serial);
    EXPECT_FALSE(sharesObjectsWithCurrentContext(alone_serial));
    EXPECT_FALSE(sharesObjectsWithCurrentContext(suite));

    // Without a current context nothing is reachable, and nothing is marked.
    glfwMakeContextCurrent(nullptr);
    EXPECT_FALSE(sharesObjectsWithCurrentContext(suite));
    EXPECT_EQ(markCurrentContext(), 0u);
}

TEST_F(ContextObjectsGLTest, NamesOfAnUnsharedContextAreNeitherUsedNorDeletedThere)
{
    Shader program;
    program.loadSource(umbx_test::flatVertexSource(), umbx_test::flatFragmentSource());
    const std::unique_ptr<VBO> refilled = umbx_test::makeVBO();
    const std::unique_ptr<VBO> dropped = umbx_test::makeVBO();
    setPositions(*refilled, g_triangle);
    setPositions(*dropped, g_triangle);
    auto framebuffer = std::make_unique<FramebufferObject>();
    const GLuint refilled_name = refilled->getVertexBufferId();
    const GLuint dropped_name = dropped->getVertexBufferId();
    const GLuint program_name = program.getProgramHandle();
    const GLuint framebuffer_name = framebuffer->getId();

    ASSERT_NE(otherContext(nullptr), nullptr);
    const OwnObjects own;
    own.expectUntouched("before");

    // Filled here: new buffers of this context; the old names stay with theirs.
    EXPECT_TRUE(refilled->holdsBuffersOfAnotherContext());
    const float moved[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    setPositions(*refilled, moved);
    EXPECT_FALSE(refilled->holdsBuffersOfAnotherContext());
    EXPECT_EQ(bufferContent(refilled->getVertexBufferId()), (std::vector<float>{0, 0, 0, 1}));
    own.expectUntouched("vertex buffer filled");

    // Drawing with names of another context is refused, before any OpenGL call: no
    // error is left pending and no program of this context is made current.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    EXPECT_FALSE(program.isUsableInCurrentContext());
    for (const std::string& refusal : {umbx_test::thrownText([&] { dropped->display(); }),
                                       umbx_test::thrownText([&] { program.enable(); })})
    {
        EXPECT_NE(
            refusal.find("made in an OpenGL context whose objects the current one does not share"),
            std::string::npos)
            << refusal;
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);

    program.release();
    dropped->destroy();
    framebuffer.reset();
    EXPECT_FALSE(program.isReady());
    EXPECT_EQ(dropped->getVertexBufferId(), 0u);
    own.expectUntouched("program, vertex buffer and framebuffer released");

    // Back home the old names were neither written nor deleted by the other context;
    // they are this context's to free.
    refilled->destroy();
    glfwMakeContextCurrent(window());
    EXPECT_EQ(bufferContent(refilled_name), (std::vector<float>{-1, -1, 0, 1}));
    EXPECT_TRUE(glIsBuffer(dropped_name));
    EXPECT_TRUE(glIsProgram(program_name));
    EXPECT_TRUE(glIsFramebuffer(framebuffer_name));
    glDeleteBuffers(1, &refilled_name);
    glDeleteBuffers(1, &dropped_name);
    glDeleteProgram(program_name);
    glDeleteFramebuffers(1, &framebuffer_name);
}

TEST_F(ContextObjectsGLTest, NamesOfASharingContextAreUsedAndDeletedThere)
{
    Shader program;
    program.loadSource(umbx_test::flatVertexSource(), umbx_test::flatFragmentSource());
    const GLuint program_name = program.getProgramHandle();
    const std::unique_ptr<VBO> vbo = umbx_test::makeVBO();
    setPositions(*vbo, g_triangle);
    const GLuint buffer_name = vbo->getVertexBufferId();

    ASSERT_NE(otherContext(window()), nullptr);
    EXPECT_FALSE(vbo->holdsBuffersOfAnotherContext());
    EXPECT_TRUE(program.isUsableInCurrentContext());
    program.enable();
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLuint(current), program_name);
    const float moved[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    setPositions(*vbo, moved);
    EXPECT_EQ(vbo->getVertexBufferId(), buffer_name);
    program.release();
    vbo->destroy();

    glfwMakeContextCurrent(window());
    EXPECT_FALSE(glIsProgram(program_name));
    EXPECT_FALSE(glIsBuffer(buffer_name));
}

} // namespace
