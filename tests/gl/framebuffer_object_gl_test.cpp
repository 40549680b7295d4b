// Framebuffer objects: guarded attach, detach and queries, completeness
// errors, and the float colour targets with additive blending that the
// renderer relies on (GL_RGB16F, GL_RGB32F, GL_R16F, GL_R32F and one layer of
// a 3-D float texture).

#include <GL/glew.h>

#include <memory>
#include <string>
#include <vector>

#include "Umbravis/Exception.h"
#include "Umbravis/FramebufferObject.h"
#include "Umbravis/OpenGLUtilities.h"
#include "Umbravis/Shader.h"
#include "gl_test_helpers.h"
#include "support/GLTestContext.h"

using namespace Umbravis;

namespace
{

// GL_FRAMEBUFFER_BINDING is the draw binding. The -1 start value keeps a failed query from passing
// for framebuffer 0, and the signed return type is why ids are cast to GLint in the comparisons.
GLint currentFramebuffer()
{
    GLint id = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &id);
    return id;
}

class FramebufferObjectTest : public umbx_test::GLTest
{
protected:
    void TearDown() override
    {
        // The binding belongs to the context and would outlive the test. Without a context there
        // is nothing to reset, and no GL call may be made.
        if (hasContext())
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
};

TEST_F(FramebufferObjectTest, ConstructionLeavesTheCurrentBinding)
{
    FramebufferObject other;
    other.bind();
    // Another framebuffer is bound at this point, so a constructor that binds the new name and
    // does not put the old one back would show up as fresh's id instead of other's.
    FramebufferObject fresh;
    EXPECT_EQ(currentFramebuffer(), GLint(other.getId()));
    // A name from glGenFramebuffers becomes a framebuffer object at its first bind, so GL_TRUE
    // together with the unchanged binding shows that the object exists without staying bound.
    EXPECT_EQ(glIsFramebuffer(fresh.getId()), GL_TRUE) << "the name is a framebuffer object";
    FramebufferObject::disable();
    EXPECT_EQ(currentFramebuffer(), 0);
}

TEST_F(FramebufferObjectTest, AttachTextureKeepsWhicheverBindingIsInPlace)
{
    umbx_test::Texture texture;
    umbx_test::allocateTexture2D(texture, GL_RGBA32F, 4, 4);
    FramebufferObject fbo;

    // The first half works with framebuffer 0 bound, the second with fbo itself bound. The guarded
    // calls must find the right framebuffer in both states and hand back the one they met.
    FramebufferObject::disable();
    fbo.attachTexture(GL_TEXTURE_2D, texture.id, GL_COLOR_ATTACHMENT0, 0, 0);
    EXPECT_EQ(currentFramebuffer(), 0);
    EXPECT_EQ(fbo.getAttachedType(GL_COLOR_ATTACHMENT0), GL_TEXTURE);
    EXPECT_EQ(fbo.getAttachedId(GL_COLOR_ATTACHMENT0), GLint(texture.id));
    EXPECT_EQ(fbo.getAttachedMipLevel(GL_COLOR_ATTACHMENT0), 0);
    EXPECT_EQ(currentFramebuffer(), 0) << "queries are guarded too";

    fbo.bind();
    fbo.unbind_attachment(GL_COLOR_ATTACHMENT0);
    EXPECT_EQ(currentFramebuffer(), GLint(fbo.getId()));
    // GL_NONE proves that the detach took effect, so the attach that follows starts from an empty
    // point and its id cannot be left over from the first half.
    EXPECT_EQ(fbo.getAttachedType(GL_COLOR_ATTACHMENT0), GL_NONE);
    fbo.attachTexture(GL_TEXTURE_2D, texture.id, GL_COLOR_ATTACHMENT0, 0, 0);
    EXPECT_EQ(currentFramebuffer(), GLint(fbo.getId()));
    EXPECT_EQ(fbo.getAttachedId(GL_COLOR_ATTACHMENT0), GLint(texture.id));
}

TEST_F(FramebufferObjectTest, AttachTexturesWithNullArraysUsesConsecutiveColourAttachments)
{
    ASSERT_GE(FramebufferObject::getMaxColorAttachments(), 3);
    umbx_test::Texture textures[3];
    GLenum targets[3];
    GLuint ids[3];
    for (int i = 0; i < 3; ++i)
    {
        umbx_test::allocateTexture2D(textures[i], GL_RGBA32F, 4, 4);
        targets[i] = GL_TEXTURE_2D;
        ids[i] = textures[i].id;
    }
    FramebufferObject fbo;
    // No attachment or level arrays are passed, so texture i must land on GL_COLOR_ATTACHMENT0 + i
    // at level 0; for example, ids[2] is expected on GL_COLOR_ATTACHMENT2.
    fbo.attachTextures(3, targets, ids);
    for (int i = 0; i < 3; ++i)
    {
        const GLenum attachment = GLenum(GL_COLOR_ATTACHMENT0 + i);
        EXPECT_EQ(fbo.getAttachedId(attachment), GLint(ids[i])) << i;
        EXPECT_EQ(fbo.getAttachedMipLevel(attachment), 0) << i;
    }
}

TEST_F(FramebufferObjectTest, RenderBufferAttachAndDetach)
{
    GLuint render_buffer = 0;
    glGenRenderbuffers(1, &render_buffer);
    glBindRenderbuffer(GL_RENDERBUFFER, render_buffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA32F, 4, 4);
    // With the binding back at 0, attachRenderBuffers has to work from the name it is given and
    // cannot lean on a render buffer that happens to be bound.
    glBindRenderbuffer(GL_RENDERBUFFER, 0);

    FramebufferObject fbo;
    fbo.attachRenderBuffers(1, &render_buffer);
    EXPECT_EQ(fbo.getAttachedType(GL_COLOR_ATTACHMENT0), GL_RENDERBUFFER);
    EXPECT_EQ(fbo.getAttachedId(GL_COLOR_ATTACHMENT0), GLint(render_buffer));
    fbo.unbind_attachment(GL_COLOR_ATTACHMENT0);
    EXPECT_EQ(fbo.getAttachedType(GL_COLOR_ATTACHMENT0), GL_NONE);
    // This is a raw name with no owning wrapper, so the test deletes it by hand once it has been
    // detached.
    glDeleteRenderbuffers(1, &render_buffer);
}

TEST_F(FramebufferObjectTest, UnattachAllDetachesColoursOnlyAndKeepsTheBinding)
{
    umbx_test::Texture colour0;
    umbx_test::Texture colour1;
    umbx_test::Texture depth;
    umbx_test::allocateTexture2D(colour0, GL_RGBA32F, 4, 4);
    umbx_test::allocateTexture2D(colour1, GL_R32F, 4, 4);
    {
        // Depth storage is made by hand because allocateTexture2D passes GL_RGBA as the pixel
        // format, which GL rejects for a depth internal format. The block ends the guard early and
        // restores the texture binding.
        ScopedTexture saved(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, depth.id);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, 4, 4, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                     nullptr);
    }
    FramebufferObject fbo;
    fbo.attachTexture(GL_TEXTURE_2D, colour0.id, GL_COLOR_ATTACHMENT0);
    fbo.attachTexture(GL_TEXTURE_2D, colour1.id, GL_COLOR_ATTACHMENT1);
    fbo.attachTexture(GL_TEXTURE_2D, depth.id, GL_DEPTH_ATTACHMENT);

    // A third party is bound before the detach, so unattachAll has to reach fbo's attachments and
    // still leave previous bound.
    FramebufferObject previous;
    previous.bind();
    fbo.unattachAll();
    EXPECT_EQ(currentFramebuffer(), GLint(previous.getId()));
    EXPECT_EQ(fbo.getAttachedType(GL_COLOR_ATTACHMENT0), GL_NONE);
    EXPECT_EQ(fbo.getAttachedType(GL_COLOR_ATTACHMENT1), GL_NONE);
    // The depth attachment must survive with the same texture.
    EXPECT_EQ(fbo.getAttachedType(GL_DEPTH_ATTACHMENT), GL_TEXTURE);
    EXPECT_EQ(fbo.getAttachedId(GL_DEPTH_ATTACHMENT), GLint(depth.id));
    // GL keeps an error flag until it is read, so this one check at the end covers the GL calls of
    // the whole test.
    EXPECT_EQ(takeGLError(), unsigned(GL_NO_ERROR));
}

TEST_F(FramebufferObjectTest, ThreeDTextureAttachesTheGivenSliceAsLayer)
{
    umbx_test::Texture volume;
    {
        ScopedTexture saved(GL_TEXTURE_3D);
        glBindTexture(GL_TEXTURE_3D, volume.id);
        // The volume has three slices, so the slice 2 attached below is the last valid one and
        // differs from the default a lost argument would give.
        glTexImage3D(GL_TEXTURE_3D, 0, GL_R32F, 4, 4, 3, 0, GL_RED, GL_FLOAT, nullptr);
    }
    FramebufferObject fbo;
    fbo.attachTexture(GL_TEXTURE_3D, volume.id, GL_COLOR_ATTACHMENT0, 0, 2);
    GLint layer = -1;
    {
        // The layer is read with a raw GL query, which looks at the bound framebuffer. fbo is
        // therefore bound for the query, and the guard puts the earlier binding back at the
        // closing brace.
        ScopedFBO saved;
        fbo.bind();
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                              GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LAYER, &layer);
    }
    EXPECT_EQ(layer, 2);
    EXPECT_EQ(fbo.getAttachedId(GL_COLOR_ATTACHMENT0), GLint(volume.id));
}

// ---- completeness ---------------------------------------------------------

TEST_F(FramebufferObjectTest, IncompleteFramebufferRaisesFBOException)
{
    // Nothing attached.
    FramebufferObject empty;
    // checkFBOStatus takes no framebuffer argument and examines the one that is bound, so binding
    // comes first.
    empty.bind();
    try
    {
        checkFBOStatus(__FILE__, __func__, __LINE__);
        FAIL() << "no exception";
    }
    catch (const FBOException& e)
    {
        // Calling rfind with position 0 can match at the very start alone, which makes it a
        // "starts with" test. The text after the prefix is the path from __FILE__ and depends on
        // the build, so it is not compared.
        EXPECT_EQ(std::string(e.what()).rfind(
                      "FBO error: the framebuffer does not have at least one image attached to "
                      "it.\n\t- in File: ",
                      0),
                  0u)
            << e.what();
    }

    // A texture without storage is an incomplete attachment.
    umbx_test::Texture no_storage;
    {
        // The first bind turns the generated name into a texture object. Without it the attach
        // itself would be a GL error, and the test would no longer be about a texture that lacks
        // an image.
        ScopedTexture saved(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, no_storage.id);
    }
    FramebufferObject broken;
    broken.attachTexture(GL_TEXTURE_2D, no_storage.id);
    broken.bind();
    EXPECT_THROW(checkFBOStatus(__FILE__, __func__, __LINE__), FBOException);
    // Throwing must not disturb the binding: the broken framebuffer is still the current one.
    EXPECT_EQ(currentFramebuffer(), GLint(broken.getId()));
}

// One status code with the text expected for it, up to but not including the location lines. The
// name becomes the test's suffix.
struct StatusCase
{
    const char* name;
    GLenum status;
    const char* message;
};

// GoogleTest finds this overload through the parameter's namespace and prints the case name
// instead of the raw bytes of the struct.
void PrintTo(const StatusCase& aCase, std::ostream* anOutput)
{
    *anOutput << aCase.name;
}

// This suite does not derive from the GL fixture: the exception is built from a plain number, so
// its text can be tested without a context.
class FBOExceptionTextTest : public ::testing::TestWithParam<StatusCase>
{
};

TEST_P(FBOExceptionTextTest, MessageThenLocationWithoutErrorPrefix)
{
    const StatusCase& c = GetParam();
    const FBOException e("renderer.cpp", "computeImage", 17, c.status);
    // The whole string is compared, including the newline after "Line: 17", so any change in the
    // order or layout of the location lines fails here.
    EXPECT_EQ(std::string(e.what()), std::string(c.message) +
                                         "\n\t- in File: renderer.cpp\n\t- in Function: "
                                         "computeImage\n\t- at Line: 17\n");
    // Code that catches Exception by reference must see the same text, so what() is also called
    // through the base class.
    const Exception& base = e;
    EXPECT_STREQ(base.what(), e.what());
}

// Status 0 matches none of the other cases and must take the fallback text. The lambda turns the
// name into a test suffix such as "/Undefined", so names have to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Statuses, FBOExceptionTextTest,
    ::testing::Values(
        StatusCase{"IncompleteAttachment", 0x8CD6,
                   "FBO error: any of the framebuffer attachment points are framebuffer "
                   "incomplete."},
        StatusCase{"MissingAttachment", 0x8CD7,
                   "FBO error: the framebuffer does not have at least one image attached to it."},
        StatusCase{"Undefined", 0x8219,
                   "FBO error: the target is the default framebuffer, but the default "
                   "framebuffer does not exist."},
        StatusCase{"Unsupported", 0x8CDD,
                   "FBO error: the combination of internal formats of the attached images "
                   "violates an implementation-dependent set of restrictions."},
        StatusCase{"LayerTargets", 0x8DA8,
                   "FBO error: any framebuffer attachment is layered, and any populated "
                   "attachment is not layered, or if all populated color attachments are not "
                   "from textures of the same target."},
        StatusCase{"Unknown", 0, "FBO error: unknown."}),
    [](const ::testing::TestParamInfo<StatusCase>& anInfo) { return anInfo.param.name; });

// This message spans several lines, so it is checked in pieces: its start, the joint around the
// "or" line, and the joint between its end and the location lines.
TEST(FBOExceptionText, MultisampleMessageHasFourLines)
{
    const FBOException e("f", "g", 1, 0x8D56);
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("FBO error:\nthe value of GL_RENDERBUFFER_SAMPLES", 0), 0u) << text;
    EXPECT_NE(text.find("GL_TEXTURE_SAMPLES.\nor\nthe value of GL_TEXTURE_FIXED_SAMPLE_LOCATIONS"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("for all attached textures.\n\t- in File: f\n"), std::string::npos);
}

// ---- float targets with additive blending ---------------------------------

// Sums that every format holds exactly (half floats included), above 1 so that
// clamping would show.
const float g_first[3] = {1.25f, 0.5f, 2.0f};
const float g_second[3] = {0.5f, 0.25f, 1.0f};
// Channel by channel this is g_first + g_second: 1.25 + 0.5 = 1.75, 0.5 + 0.25 = 0.75 and 2 + 1 =
// 3. The tests compare with exact equality, so changing one array means changing this one too.
const float g_sum[3] = {1.75f, 0.75f, 3.0f};

// Draws the full-screen quad twice with additive blending into the bound framebuffer.
void drawTwiceAdditively(int aWidth, int aHeight)
{
    // The program and the quad are declared before the guards. Locals are destroyed in reverse, so
    // the earlier program is current again before this one goes away.
    Shader program;
    program.loadSource(umbx_test::flatVertexSource(), umbx_test::flatFragmentSource());
    std::unique_ptr<VBO> quad = umbx_test::makeVBO();
    umbx_test::setFullScreenQuad(*quad);

    ScopedShaderProgram saved_program;
    ScopedEnableDisableState blend(GL_BLEND);
    // The viewport has to match the target or some pixels would stay untouched. It is not
    // restored, so a later draw must set its own.
    glViewport(0, 0, aWidth, aHeight);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    // uploadMatrices and setValue both look up the current program, so the program has to be
    // enabled before either of them. The quad's corners lie at -1 and 1, so it fills the target
    // while the global matrices are identity.
    program.enable();
    umbx_test::uploadMatrices();
    umbx_test::setValue(g_first[0], g_first[1], g_first[2], 1.0f);
    quad->display();
    umbx_test::setValue(g_second[0], g_second[1], g_second[2], 1.0f);
    quad->display();
    // The guard above saves the GL_BLEND switch but not the blend function, so the GL default is
    // put back by hand.
    glBlendFunc(GL_ONE, GL_ZERO);
}

struct FormatCase
{
    const char* name;
    GLint internal_format;
    int components; // channels the format stores
};

void PrintTo(const FormatCase& aCase, std::ostream* anOutput)
{
    *anOutput << aCase.name;
}

// The base fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class FloatAttachmentTest : public FramebufferObjectTest,
                            public ::testing::WithParamInterface<FormatCase>
{
};

TEST_P(FloatAttachmentTest, CompleteAndAddsWithoutClamping)
{
    const FormatCase& c = GetParam();
    const int width = 5;
    const int height = 3;
    umbx_test::FloatTarget target(c.internal_format, width, height);

    // Declared after target, so the previous framebuffer is bound again before target deletes its
    // own.
    ScopedFBO saved;
    target.fbo.bind();
    ASSERT_NO_THROW(checkFBOStatus(__FILE__, __func__, __LINE__));
    // The texture was allocated without data and its content is undefined. Blending adds to what
    // is there, so the target must start from zero for the sums to hold.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    drawTwiceAdditively(width, height);

    // A one-channel target is read as GL_RED, since GL_RGB would add channels that the format does
    // not store. Such a case is compared with g_sum[0] alone.
    const GLenum format = c.components == 1 ? GL_RED : GL_RGB;
    const std::vector<float> pixels = umbx_test::readPixels(width, height, format, c.components);
    for (int p = 0; p < width * height; ++p)
    {
        for (int k = 0; k < c.components; ++k)
        {
            // Pixels are packed without gaps: with three components, pixel 7 channel 2 sits at 7 *
            // 3 + 2 = 23.
            EXPECT_EQ(pixels[std::size_t(p * c.components + k)], g_sum[k])
                << "pixel " << p << " channel " << k;
        }
    }
    EXPECT_EQ(takeGLError(), unsigned(GL_NO_ERROR));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FloatAttachmentTest,
    ::testing::Values(FormatCase{"RGB16F", GL_RGB16F, 3}, FormatCase{"RGB32F", GL_RGB32F, 3},
                      FormatCase{"R16F", GL_R16F, 1}, FormatCase{"R32F", GL_R32F, 1}),
    [](const ::testing::TestParamInfo<FormatCase>& anInfo) { return anInfo.param.name; });

TEST_F(FramebufferObjectTest, OneLayerOfAThreeDFloatTextureAddsUp)
{
    const int width = 4;
    const int height = 2;
    const int depth = 3;
    // A start value other than zero shows that the draws add to existing texels, and it gives the
    // untouched layers a value to be checked against.
    const float initial = 0.5f;
    std::vector<float> values(std::size_t(width * height * depth * 3), initial);

    umbx_test::Texture volume;
    {
        ScopedTexture saved(GL_TEXTURE_3D);
        glBindTexture(GL_TEXTURE_3D, volume.id);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage3D(GL_TEXTURE_3D, 0, GL_RGB32F, width, height, depth, 0, GL_RGB, GL_FLOAT,
                     values.data());
    }

    FramebufferObject fbo;
    // Layer 1 is the middle one of three, so a draw that spilled to either side would be noticed.
    fbo.attachTexture(GL_TEXTURE_3D, volume.id, GL_COLOR_ATTACHMENT0, 0, 1);
    {
        ScopedFBO saved;
        fbo.bind();
        ASSERT_NO_THROW(checkFBOStatus(__FILE__, __func__, __LINE__));
        // There is no clear before this draw, unlike in the 2-D test: the initial 0.5 must stay in
        // the sum.
        drawTwiceAdditively(width, height);
    }

    std::vector<float> result(values.size(), -1.0f);
    {
        ScopedTexture saved(GL_TEXTURE_3D);
        glBindTexture(GL_TEXTURE_3D, volume.id);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // This reads all three layers in one call, where glReadPixels would return just the
        // attached one. The -1 fill exposes values that were never written.
        glGetTexImage(GL_TEXTURE_3D, 0, GL_RGB, GL_FLOAT, result.data());
    }
    for (int z = 0; z < depth; ++z)
    {
        for (int p = 0; p < width * height; ++p)
        {
            for (int k = 0; k < 3; ++k)
            {
                // Layer 1 is expected to hold 0.5 + 1.75 = 2.25, 0.5 + 0.75 = 1.25 and 0.5 + 3 =
                // 3.5; layers 0 and 2 stay at 0.5.
                const float expected = z == 1 ? initial + g_sum[k] : initial;
                EXPECT_EQ(result[std::size_t(((z * width * height) + p) * 3 + k)], expected)
                    << "layer " << z << " texel " << p << " channel " << k;
            }
        }
    }
    EXPECT_EQ(takeGLError(), unsigned(GL_NO_ERROR));
}

} // namespace
