// The renderer and the OpenGL context it was initialised in: passes and
// framebuffer read-backs refuse another context, texture read-backs refuse a
// texture of another size under the same name, and an initialise that fails
// after its checks leaves nothing half-made.

#include <gtest/gtest.h>

#include <GL/glew.h>
#include <GLFW/glfw3.h>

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
