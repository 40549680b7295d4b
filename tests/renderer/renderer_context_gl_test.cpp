// The renderer and the OpenGL context it was initialised in: passes and
// framebuffer read-backs refuse another context, texture read-backs refuse a
// context that does not share its textures, an initialise that fails after its
// checks leaves nothing half-made, and a renderer started again in a new
// context computes there without touching that context's own objects.

#include <gtest/gtest.h>

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Umbravis/Exception.h"
#include "Umbravis/OpenGLUtilities.h"
#include "Umbravis/XRayRenderer.h"
#include "renderer/RendererTestSupport.h"
#include "support/GLTestContext.h"
#include "support/ThrownText.h"

using namespace Umbravis;

namespace
{

constexpr unsigned int WIDTH = 64;  // pixels across
constexpr unsigned int HEIGHT = 48; // pixels down

// 32-bit float targets: exp(-mu L) good to ~1e-6 relative.
constexpr double RELATIVE_TOLERANCE = 1e-5;

// A parallel beam through a 20 mm cube of 0.5 cm-1: N E exp(-0.5 x 2) in every
// covered pixel (Beer-Lambert by hand).
const double CENTRE =
    umbx_test::BOX_SCENE_PHOTON_COUNT * umbx_test::BOX_SCENE_ENERGY * std::exp(-1.0);

class RendererContextGLTest : public umbx_test::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_scene.reset(new umbx_test::BoxScene(true, Vec3<float>(0, 1, 0), WIDTH, HEIGHT, 1, 1));
        m_scene->addBox(Vec3<float>(0, 0, 0), Vec3<float>(20, 20, 20), 0.5);
    }

    void TearDown() override
    {
        if (hasContext())
            glfwMakeContextCurrent(window());
        m_scene.reset();
    }

    // Central pixel of the energy fluence, read in the current context.
    float centrePixel() { return m_scene->renderer.getFBO(3)[(HEIGHT / 2) * WIDTH + WIDTH / 2]; }

    // One projection in the current context against Beer-Lambert by hand: every
    // ray of the parallel beam crosses the cube along 20 mm or misses it (the
    // cube's faces lie half-way between pixel centres; no filtering, which would
    // blend the pixels along them).
    void expectBeerLambert(const std::string& aWhat)
    {
        const std::vector<float> image = m_scene->computeImage();
        const Vec3<double> low(-10, -10, -10);
        const Vec3<double> high(10, 10, 10);
        for (unsigned int j = 0; j < HEIGHT; ++j)
        {
            for (unsigned int i = 0; i < WIDTH; ++i)
            {
                const double length = umbx_test::crossBox(low, high, m_scene->rayOrigin(i, j),
                                                          m_scene->pixelCentre(i, j), 1.0)
                                          .length;
                const double expected = umbx_test::BOX_SCENE_INCIDENT * std::exp(-0.05 * length);
                ASSERT_NEAR(image[j * WIDTH + i], expected, expected * RELATIVE_TOLERANCE)
                    << aWhat << ", pixel (" << i << ", " << j << ")";
            }
        }
        EXPECT_NEAR(image[(HEIGHT / 2) * WIDTH + WIDTH / 2], CENTRE, CENTRE * RELATIVE_TOLERANCE)
            << aWhat;
    }

    std::unique_ptr<umbx_test::BoxScene> m_scene;
};

TEST_F(RendererContextGLTest, PassesAndReadBacksStayInTheirContext)
{
    XRayRenderer& renderer = m_scene->renderer;
    m_scene->initialise();
    renderer.computeImage(Matrix4x4<float>());
    EXPECT_NEAR(centrePixel(), CENTRE, CENTRE * RELATIVE_TOLERANCE);

    // A context of its own, sharing nothing, where the renderer's texture names
    // name other, larger textures.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* other = glfwCreateWindow(8, 8, "other context", nullptr, nullptr);
    glfwDefaultWindowHints();
    ASSERT_NE(other, nullptr);
    glfwMakeContextCurrent(other);
    initialiseGLEW();
    std::vector<GLuint> textures(8, 0);
    glGenTextures(GLsizei(textures.size()), textures.data());
    for (GLuint id : textures)
    {
        glBindTexture(GL_TEXTURE_2D, id);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 256, 256, 0, GL_RGBA, GL_FLOAT, nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, 0);

    for (unsigned int k = 0; k < 4; ++k)
    {
        const std::string text = umbx_test::thrownText([&] { renderer.get2DTexture(k); });
        EXPECT_NE(text.find("Cannot read texture " + std::to_string(k) + " back"),
                  std::string::npos)
            << text;
    }
    for (const std::string& text :
         {umbx_test::thrownText([&] { renderer.getFBO(3); }),
          umbx_test::thrownText([&] { renderer.computeImage(Matrix4x4<float>()); })})
    {
        EXPECT_NE(text.find("initialised in another OpenGL context"), std::string::npos) << text;
    }
    glDeleteTextures(GLsizei(textures.size()), textures.data());
    glfwMakeContextCurrent(window());
    glfwDestroyWindow(other);

    // Its own context still has everything.
    renderer.computeImage(Matrix4x4<float>());
    EXPECT_NEAR(centrePixel(), CENTRE, CENTRE * RELATIVE_TOLERANCE);
    EXPECT_NEAR(renderer.get2DTexture(3)[(HEIGHT / 2) * WIDTH + WIDTH / 2], CENTRE,
                CENTRE * RELATIVE_TOLERANCE);
}

// A library user whose context is gone starts the renderer again, with the same
// scene, in a new context that already holds objects of its own under the
// numbers the old context used.
TEST_F(RendererContextGLTest, StartedAgainInANewContextAfterTheOldOneIsGone)
{
    XRayRenderer& renderer = m_scene->renderer;
    m_scene->setFiltering(umbx_test::Filtering::None);
    GLFWwindow* first = createOtherContext(nullptr);
    ASSERT_NE(first, nullptr);
    m_scene->initialise();
    expectBeerLambert("first context");
    glfwMakeContextCurrent(window());
    glfwDestroyWindow(first);

    GLFWwindow* second = createOtherContext(nullptr);
    ASSERT_NE(second, nullptr);
    // The caller's textures, buffers and programs: 1, 2, 3 ... as in the first context.
    constexpr GLsizei count = 32;
    std::vector<GLuint> textures(count);
    std::vector<GLuint> buffers(count);
    std::vector<GLuint> programs;
    glGenTextures(count, textures.data());
    glGenBuffers(count, buffers.data());
    const float texel[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    for (GLsizei k = 0; k < count; ++k)
    {
        glBindTexture(GL_TEXTURE_2D, textures[k]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 1, 1, 0, GL_RGBA, GL_FLOAT, texel);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[k]);
        glBufferData(GL_ARRAY_BUFFER, sizeof(texel), texel, GL_STATIC_DRAW);
        programs.push_back(glCreateProgram());
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    m_scene->initialise();
    EXPECT_EQ(renderer.getContextSerial(), getCurrentContextSerial());
    expectBeerLambert("second context");

    for (GLsizei k = 0; k < count; ++k)
    {
        EXPECT_TRUE(glIsProgram(programs[k])) << "program " << programs[k];
        float read[4] = {0, 0, 0, 0};
        glBindTexture(GL_TEXTURE_2D, textures[k]);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, read);
        EXPECT_EQ(std::vector<float>(read, read + 4), std::vector<float>(texel, texel + 4))
            << "texture " << textures[k];
        glBindBuffer(GL_ARRAY_BUFFER, buffers[k]);
        std::fill(read, read + 4, 0.0f);
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(read), read);
        EXPECT_EQ(std::vector<float>(read, read + 4), std::vector<float>(texel, texel + 4))
            << "buffer " << buffers[k];
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    // Started again in the same context, it keeps its programs and display quad.
    const GLuint program = renderer.getShader(XRayRenderer::L_BUFFER_SHADER).getProgramHandle();
    const VBO* quad = renderer.getDisplayQuad();
    m_scene->initialise();
    EXPECT_EQ(renderer.getShader(XRayRenderer::L_BUFFER_SHADER).getProgramHandle(), program);
    EXPECT_EQ(renderer.getDisplayQuad(), quad);
    expectBeerLambert("second context, started again");

    glfwMakeContextCurrent(window());
    glfwDestroyWindow(second);
}

TEST_F(RendererContextGLTest, RefusedSizeKeepsTheTargetsAndFailedInitialiseLeavesNone)
{
    XRayRenderer& renderer = m_scene->renderer;
    m_scene->initialise();
    renderer.computeImage(Matrix4x4<float>());

    // Wider than any 2-D texture: refused before anything is released, so the
    // targets and the image in them stay.
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    m_scene->detector.setNumberOfPixels(unsigned(max_size) + 1, HEIGHT);
    EXPECT_THROW(m_scene->initialise(), Exception);
    m_scene->detector.setNumberOfPixels(WIDTH, HEIGHT);
    EXPECT_EQ(renderer.getNumberOfFBOs(), unsigned(XRayRenderer::NUMBER_OF_TARGETS));
    EXPECT_EQ(renderer.getWidth(), WIDTH);
    EXPECT_NEAR(centrePixel(), CENTRE, CENTRE * RELATIVE_TOLERANCE);

    // A start that fails once the old targets are gone (a refused computing mode)
    // leaves none: never half the resources.
    EXPECT_THROW(
        renderer.initialise(XRayRenderer::CUDA, GL_RGB32F, &m_scene->detector, &m_scene->beam),
        Exception);
    EXPECT_EQ(renderer.getNumberOfFBOs(), 0u);
    for (unsigned int k = 0; k < XRayRenderer::NUMBER_OF_TARGETS; ++k)
    {
        EXPECT_EQ(renderer.getTextureId(k), 0u) << "texture " << k;
    }
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(renderer.isReady());
    const std::string text =
        umbx_test::thrownText([&] { renderer.computeImage(Matrix4x4<float>()); });
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find("WARNING: the X-ray renderer has not been initialised.\n"),
              std::string::npos)
        << warnings;
    EXPECT_EQ(text.rfind("Error: The renderer is not ready to simulate X-ray images.\n", 0), 0u)
        << text;
    EXPECT_THROW(renderer.getFBO(3), OutOfBoundsException);

    m_scene->initialise();
    renderer.computeImage(Matrix4x4<float>());
    EXPECT_NEAR(centrePixel(), CENTRE, CENTRE * RELATIVE_TOLERANCE);
}

} // namespace
