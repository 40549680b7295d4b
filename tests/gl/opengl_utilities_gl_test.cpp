// OpenGL state utilities: the save/restore stacks, matrix uploads, the 3.2
// probe, GLEW start-up and the framebuffer status check.

#include <GL/glew.h>

#include <cmath>
#include <functional>
#include <string>

#include "Umbravis/Exception.h"
#include "Umbravis/FramebufferObject.h"
#include "Umbravis/OpenGLUtilities.h"
#include "Umbravis/Shader.h"
#include "gl_test_helpers.h"
#include "support/GLTestContext.h"

using namespace Umbravis;

namespace
{

// Counts the calls made through one GLEW entry point while in scope.
int g_call_count = 0;

// GLEW's glBindFramebuffer is a macro for the function pointer __glewBindFramebuffer, so a call
// can be intercepted by changing that pointer. This variable keeps the genuine entry and is null
// until a CallCounter fills it in, so countingBindFramebuffer must not run before then. The other
// pairs below work the same way.
PFNGLBINDFRAMEBUFFERPROC g_real_bind_framebuffer = nullptr;
// GLAPIENTRY gives the wrapper the calling convention of the driver function it stands in for. It
// forwards the call after counting it, so the binding still changes and the tests can check the
// resulting state as well as the count.
void GLAPIENTRY countingBindFramebuffer(GLenum aTarget, GLuint anId)
{
    ++g_call_count;
    g_real_bind_framebuffer(aTarget, anId);
}

PFNGLUSEPROGRAMPROC g_real_use_program = nullptr;
void GLAPIENTRY countingUseProgram(GLuint anId)
{
    ++g_call_count;
    g_real_use_program(anId);
}

PFNGLUNIFORMMATRIX4FVPROC g_real_uniform_matrix4 = nullptr;
void GLAPIENTRY countingUniformMatrix4(GLint aLocation, GLsizei aCount, GLboolean aTranspose,
                                       const GLfloat* aValue)
{
    ++g_call_count;
    g_real_uniform_matrix4(aLocation, aCount, aTranspose, aValue);
}

PFNGLUNIFORMMATRIX3FVPROC g_real_uniform_matrix3 = nullptr;
void GLAPIENTRY countingUniformMatrix3(GLint aLocation, GLsizei aCount, GLboolean aTranspose,
                                       const GLfloat* aValue)
{
    ++g_call_count;
    g_real_uniform_matrix3(aLocation, aCount, aTranspose, aValue);
}

// Looking up a location is counted too, so a test can tell "no upload" from "no uniform work at
// all".
PFNGLGETUNIFORMLOCATIONPROC g_real_get_uniform_location = nullptr;
GLint GLAPIENTRY countingGetUniformLocation(GLuint aProgram, const GLchar* aName)
{
    ++g_call_count;
    // The real location has to be returned, because the caller uses it for its upload.
    return g_real_get_uniform_location(aProgram, aName);
}

// Replaces a GLEW function pointer while in scope and counts its calls.
template <typename Proc> class CallCounter
{
public:
    // aReal must take the old pointer before anEntry is overwritten; the other way round the
    // counting function would forward to itself without end. For the same reason one entry may
    // have just one counter alive at a time. Construction also sets the shared count to zero, so
    // calls made earlier in a test don't matter.
    CallCounter(Proc& anEntry, Proc& aReal, Proc aCounting) : m_entry(anEntry), m_saved(anEntry)
    {
        aReal = anEntry;
        anEntry = aCounting;
        g_call_count = 0;
    }
    // Restoring in the destructor puts the entry back even when the counted call throws, so later
    // tests don't run through the wrapper.
    ~CallCounter() { m_entry = m_saved; }
    // Reads the global count, not one of its own: with several counters alive, each reports the
    // sum of the calls through all their entries.
    int count() const { return g_call_count; }

private:
    // A reference to GLEW's own variable, since a copy of the pointer would leave the calls made
    // elsewhere unintercepted.
    Proc& m_entry;
    Proc m_saved;
};

// Owned framebuffer and program names made without the classes under test.
struct RawFramebuffer
{
    GLuint id = 0;
    RawFramebuffer()
    {
        // glGenFramebuffers merely reserves a name; the object comes into being when the name is
        // first bound. Hence the bind below, followed by a return to the earlier binding so that
        // making one of these leaves the caller's framebuffer in place.
        glGenFramebuffers(1, &id);
        GLint previous = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
        glBindFramebuffer(GL_FRAMEBUFFER, id);
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    }
    // Deleting a framebuffer that is still bound makes OpenGL fall back to binding 0.
    ~RawFramebuffer() { glDeleteFramebuffers(1, &id); }
};

GLint currentFramebuffer()
{
    // No binding can be -1, so a query that fails to write its result shows up in the comparison.
    GLint id = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &id);
    return id;
}

GLint currentProgram()
{
    GLint id = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &id);
    return id;
}

// Program whose vertex stage uses g_modelview_matrix and g_normal_matrix.
std::string normalVertexSource()
{
    // Both editions must use both matrices in a way that reaches an output. A linker may drop a
    // uniform without effect, its location would then be -1, and uniformValues would have nothing
    // to read.
    if (isOpenGL32Available())
    {
        return "#version 150\n"
               "in vec3 in_Vertex;\n"
               "in vec3 in_Normal;\n"
               "uniform mat4 g_modelview_matrix;\n"
               "uniform mat3 g_normal_matrix;\n"
               "out vec3 normal;\n"
               "void main()\n"
               "{\n"
               "    normal = g_normal_matrix * in_Normal;\n"
               "    gl_Position = g_modelview_matrix * vec4(in_Vertex, 1.0);\n"
               "}\n";
    }
    return "#version 110\n"
           "uniform mat4 g_modelview_matrix;\n"
           "uniform mat3 g_normal_matrix;\n"
           "varying vec3 normal;\n"
           "void main()\n"
           "{\n"
           "    normal = g_normal_matrix * gl_Normal;\n"
           "    gl_Position = g_modelview_matrix * gl_Vertex;\n"
           "}\n";
}

// Writes the interpolated normal out as the colour. Reading it here is what keeps g_normal_matrix
// in use in the linked program. The edition is chosen by the same probe as in normalVertexSource,
// so that the two stages fit together.
std::string normalFragmentSource()
{
    if (isOpenGL32Available())
    {
        return "#version 150\n"
               "precision highp float;\n"
               "in vec3 normal;\n"
               "out vec4 fragColor;\n"
               "void main()\n"
               "{\n"
               "    fragColor = vec4(normal, 1.0);\n"
               "}\n";
    }
    return "#version 110\n"
           "varying vec3 normal;\n"
           "void main()\n"
           "{\n"
           "    gl_FragColor = vec4(normal, 1.0);\n"
           "}\n";
}

class OpenGLUtilitiesTest : public umbx_test::GLTest
{
protected:
    // Runs after each test of the derived fixtures as well. It resets the program, the framebuffer
    // and the two matrices; tests that change texture bindings or capabilities put those back
    // themselves.
    void TearDown() override
    {
        // Leave nothing behind for the next test.
        if (!hasContext())
            return;
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // The current matrices are globals that outlive the fixture, so a translation set by one
        // test would otherwise be the starting point of the next.
        g_current_modelview_matrix.loadIdentity();
        g_current_projection_matrix.loadIdentity();
    }

    // Values of a mat4 / mat3 uniform of aProgram.
    static std::vector<float> uniformValues(GLuint aProgram, const char* aName, int aCount)
    {
        // aCount must cover the whole uniform, 16 for a mat4 and 9 for a mat3, because
        // glGetUniformfv writes all its components without being told the size of the array. For a
        // name that isn't an active uniform the location is -1, the call writes nothing and the
        // -99 fill stays visible in the failure.
        std::vector<float> values(std::size_t(aCount), -99.0f);
        glGetUniformfv(aProgram, glGetUniformLocation(aProgram, aName), values.data());
        return values;
    }
};

// ---- empty stacks ---------------------------------------------------------

struct PopCase
{
    const char* name;
    void (*pop)();
    // A function and not a number, so that the size is read afresh before and after the pop. The
    // lambdas in the table capture nothing and therefore convert to this plain pointer.
    std::size_t (*size)();
    const char* message; // first line of the text after "Error: "
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the bytes of the struct.
void PrintTo(const PopCase& aCase, std::ostream* anOutput)
{
    *anOutput << aCase.name;
}

class EmptyStackPopTest : public OpenGLUtilitiesTest, public ::testing::WithParamInterface<PopCase>
{
};

TEST_P(EmptyStackPopTest, ThrowsOutOfBoundsAndLeavesStackEmpty)
{
    const PopCase& c = GetParam();
    // The stacks are global, so this also requires that earlier tests in the process have paired
    // their pushes and pops. It is an ASSERT because popping a filled stack would not throw and
    // would say nothing about the empty case.
    ASSERT_EQ(c.size(), 0u);
    try
    {
        c.pop();
        // Needed because a pop that silently did nothing would also leave the size at 0 and pass
        // the last check. FAIL records the failure and returns, so the handler below is not
        // involved.
        FAIL() << "no exception";
    }
    catch (const OutOfBoundsException& e)
    {
        const std::string text = e.what();
        // rfind with position 0 can match only at the start, which makes this a "starts with"
        // test. As the message is followed directly by the line break and the file entry, the
        // first line has to match in full.
        EXPECT_EQ(text.rfind(std::string("Error: ") + c.message + "\n\t- in File: ", 0), 0u)
            << text;
        EXPECT_NE(text.find("OpenGLUtilities"), std::string::npos) << text;
    }
    // A pop that reduced its count before noticing the empty stack would show here as a huge
    // std::size_t.
    EXPECT_EQ(c.size(), 0u);
}

// The last argument turns each case's name into the suffix of its test name, so names must be
// unique and limited to letters, digits and underscores. Neighbouring string literals are joined
// by the compiler; the space before each break belongs to the expected text.
INSTANTIATE_TEST_SUITE_P(
    AllStacks, EmptyStackPopTest,
    ::testing::Values(
        PopCase{"ModelView", &popModelViewMatrix, [] { return g_modelview_matrix_stack.size(); },
                "The modelview matrix stack is empty: popModelViewMatrix has no matching "
                "pushModelViewMatrix."},
        PopCase{"Projection", &popProjectionMatrix, [] { return g_projection_matrix_stack.size(); },
                "The projection matrix stack is empty: popProjectionMatrix has no matching "
                "pushProjectionMatrix."},
        PopCase{"FBO", &popFBO, [] { return g_fbo_stack.size(); },
                "The framebuffer stack is empty: popFBO has no matching pushFBO."},
        PopCase{"ShaderProgram", &popShaderProgram, [] { return g_shader_program_stack.size(); },
                "The shader program stack is empty: popShaderProgram has no matching "
                "pushShaderProgram."},
        PopCase{"Texture", &popTexture, [] { return g_texture_stack.size(); },
                "The texture stack is empty: popTexture has no matching pushTexture1D, "
                "pushTexture2D, pushTexture3D or pushTextureRectangle."},
        PopCase{"EnableDisable", &popEnableDisableState,
                [] { return g_enable_disable_state_stack.size(); },
                "The enable/disable state stack is empty: popEnableDisableState has no matching "
                "pushEnableDisableState."}),
    [](const ::testing::TestParamInfo<PopCase>& anInfo) { return anInfo.param.name; });

// ---- framebuffer and program stacks ---------------------------------------

TEST_F(OpenGLUtilitiesTest, FBOStackRestoresBindingAndRebindsOnlyWhenChanged)
{
    RawFramebuffer a;
    RawFramebuffer b;
    glBindFramebuffer(GL_FRAMEBUFFER, a.id);

    // Saves a. With b bound afterwards, the live binding differs from the saved one and the pop
    // has to bind exactly once.
    pushFBO();
    glBindFramebuffer(GL_FRAMEBUFFER, b.id);
    {
        // Created after b is bound, so that bind isn't counted. The inner block ends the
        // replacement before the state is checked and before the second counter takes the same
        // entry.
        CallCounter<PFNGLBINDFRAMEBUFFERPROC> binds(__glewBindFramebuffer, g_real_bind_framebuffer,
                                                    countingBindFramebuffer);
        popFBO();
        EXPECT_EQ(binds.count(), 1);
    }
    // The count alone would not tell which framebuffer was bound.
    EXPECT_EQ(currentFramebuffer(), GLint(a.id));

    // Now a is both saved and live, so the pop has nothing to change and should save the driver
    // call.
    pushFBO();
    {
        CallCounter<PFNGLBINDFRAMEBUFFERPROC> binds(__glewBindFramebuffer, g_real_bind_framebuffer,
                                                    countingBindFramebuffer);
        popFBO();
        EXPECT_EQ(binds.count(), 0) << "the live binding already equals the saved one";
    }
    EXPECT_EQ(currentFramebuffer(), GLint(a.id));
    EXPECT_TRUE(g_fbo_stack.empty());
}

TEST_F(OpenGLUtilitiesTest, ProgramStackRestoresProgramAndRebindsOnlyWhenChanged)
{
    Shader first;
    first.loadSource(umbx_test::flatVertexSource(), umbx_test::flatFragmentSource());
    Shader second;
    second.loadSource(umbx_test::flatVertexSource(), umbx_test::flatFragmentSource());

    // The same two situations as for framebuffers: first saved and second live gives one
    // glUseProgram, first saved and first live gives none.
    first.enable();
    pushShaderProgram();
    second.enable();
    {
        CallCounter<PFNGLUSEPROGRAMPROC> uses(__glewUseProgram, g_real_use_program,
                                              countingUseProgram);
        popShaderProgram();
        EXPECT_EQ(uses.count(), 1);
    }
    EXPECT_EQ(currentProgram(), GLint(first.getProgramHandle()));

    pushShaderProgram();
    {
        CallCounter<PFNGLUSEPROGRAMPROC> uses(__glewUseProgram, g_real_use_program,
                                              countingUseProgram);
        popShaderProgram();
        EXPECT_EQ(uses.count(), 0);
    }
    EXPECT_EQ(currentProgram(), GLint(first.getProgramHandle()));
}

// ---- texture stacks -------------------------------------------------------

struct TextureCase
{
    const char* name;
    GLenum target;
    // The glGetIntegerv name that reports what is bound to target; OpenGL has a separate one for
    // each target.
    GLenum binding;
    void (*push)();
};

void PrintTo(const TextureCase& aCase, std::ostream* anOutput)
{
    *anOutput << aCase.name;
}

class TextureStackTest : public OpenGLUtilitiesTest,
                         public ::testing::WithParamInterface<TextureCase>
{
};

TEST_P(TextureStackTest, PopRestoresTheBindingOfItsTarget)
{
    const TextureCase& c = GetParam();
    umbx_test::Texture saved;
    umbx_test::Texture other;
    // A texture name takes on its target at its first bind and can't be bound to a different one
    // later, so each case works with two fresh names.
    glBindTexture(c.target, saved.id);

    c.push();
    ASSERT_EQ(g_texture_stack.size(), 1u);
    // popTexture serves all targets, so it depends on the target stored as the first half of the
    // entry.
    EXPECT_EQ(g_texture_stack.back().first, c.target);
    glBindTexture(c.target, other.id);
    popTexture();

    GLint live = -1;
    glGetIntegerv(c.binding, &live);
    EXPECT_EQ(live, GLint(saved.id));
    EXPECT_TRUE(g_texture_stack.empty());
    EXPECT_EQ(takeGLError(), unsigned(GL_NO_ERROR));
    // TearDown doesn't reset texture bindings, so the target is returned to the default texture
    // here.
    glBindTexture(c.target, 0);
}

INSTANTIATE_TEST_SUITE_P(
    AllTargets, TextureStackTest,
    ::testing::Values(
        TextureCase{"Texture1D", GL_TEXTURE_1D, GL_TEXTURE_BINDING_1D, &pushTexture1D},
        TextureCase{"Texture2D", GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D, &pushTexture2D},
        TextureCase{"Texture3D", GL_TEXTURE_3D, GL_TEXTURE_BINDING_3D, &pushTexture3D},
        TextureCase{"TextureRectangle", GL_TEXTURE_RECTANGLE, GL_TEXTURE_BINDING_RECTANGLE,
                    &pushTextureRectangle}),
    [](const ::testing::TestParamInfo<TextureCase>& anInfo) { return anInfo.param.name; });

TEST_F(OpenGLUtilitiesTest, PopTextureWithUnknownTargetThrowsAndDropsTheEntry)
{
    // Written straight into the stack, as pairs of target and name, to give popTexture a target
    // that none of the four push functions in the table above stands for.
    g_texture_stack.emplace_back(GLenum(GL_TEXTURE_CUBE_MAP), 0);
    try
    {
        popTexture();
        FAIL() << "no exception";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(std::string(e.what()).rfind("Error: Invalid texture type\n", 0), 0u) << e.what();
    }
    // The entry must go even though the pop throws. If it stayed, PopRestoresTheBindingOfItsTarget
    // would find two entries where it asserts one.
    EXPECT_TRUE(g_texture_stack.empty());
}

// ---- capability stack -----------------------------------------------------

class CapabilityStackTest : public OpenGLUtilitiesTest, public ::testing::WithParamInterface<GLenum>
{
};

TEST_P(CapabilityStackTest, PopRestoresEnabledAndDisabledStates)
{
    const GLenum capability = GetParam();
    for (const bool initially_enabled : {false, true})
    {
        // Both starting states are needed: a pop that always disabled, or always enabled, would
        // pass with one of them.
        initially_enabled ? glEnable(capability) : glDisable(capability);
        pushEnableDisableState(capability);
        initially_enabled ? glDisable(capability) : glEnable(capability);
        popEnableDisableState();
        EXPECT_EQ(glIsEnabled(capability) == GL_TRUE, initially_enabled);

        // Unchanged state: the pop leaves it as it is.
        pushEnableDisableState(capability);
        popEnableDisableState();
        EXPECT_EQ(glIsEnabled(capability) == GL_TRUE, initially_enabled);
    }
    // The loop ends with the capability enabled, and TearDown doesn't touch it. Off is the OpenGL
    // default for the three capabilities tested.
    glDisable(capability);
    EXPECT_TRUE(g_enable_disable_state_stack.empty());
}

INSTANTIATE_TEST_SUITE_P(Capabilities, CapabilityStackTest,
                         ::testing::Values(GLenum(GL_BLEND), GLenum(GL_DEPTH_TEST),
                                           GLenum(GL_CULL_FACE)));

// ---- scope guards ---------------------------------------------------------

TEST_F(OpenGLUtilitiesTest, ScopeGuardsRestoreEverythingWhenAnExceptionLeaves)
{
    // The program, framebuffer and texture live outside the try block on purpose. Deleting a bound
    // texture or framebuffer resets its binding to 0 by itself, so objects that died during
    // unwinding could hide a guard that restored nothing.
    Shader program;
    program.loadSource(umbx_test::flatVertexSource(), umbx_test::flatFragmentSource());
    RawFramebuffer target;
    umbx_test::Texture texture;
    // Values that differ from the identity loaded inside the block. The matrices are column-major,
    // so translation (1, 2, 3) puts y = 2 at index 13, where the identity has 0; the scale puts 2
    // at index 0, where the identity has 1.
    g_current_modelview_matrix = Matrix4x4<float>::buildTranslationMatrix(1, 2, 3);
    g_current_projection_matrix = Matrix4x4<float>::buildScaleMatrix(2, 2, 2);
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);

    try
    {
        // The guards must exist before the state is changed, as they save what they find. They are
        // destroyed in reverse order, so the modelview matrix is put back while the program
        // enabled below is still current, and the framebuffer comes last.
        ScopedFBO fbo;
        ScopedShaderProgram shader;
        ScopedTexture texture_binding(GL_TEXTURE_2D);
        ScopedEnableDisableState blend(GL_BLEND);
        ScopedModelViewMatrix modelview;
        ScopedProjectionMatrix projection;

        glBindFramebuffer(GL_FRAMEBUFFER, target.id);
        program.enable();
        glBindTexture(GL_TEXTURE_2D, texture.id);
        glEnable(GL_BLEND);
        g_current_modelview_matrix.loadIdentity();
        g_current_projection_matrix.loadIdentity();
        UMBX_THROW(Exception, "pass failed");
    }
    catch (const Exception&)
    {
    }

    EXPECT_EQ(currentFramebuffer(), 0);
    EXPECT_EQ(currentProgram(), 0);
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    EXPECT_EQ(glIsEnabled(GL_BLEND), GL_FALSE);
    EXPECT_FLOAT_EQ(g_current_modelview_matrix[13], 2.0f);
    EXPECT_FLOAT_EQ(g_current_projection_matrix[0], 2.0f);
    EXPECT_TRUE(g_fbo_stack.empty());
    EXPECT_TRUE(g_shader_program_stack.empty());
    EXPECT_TRUE(g_texture_stack.empty());
    EXPECT_TRUE(g_enable_disable_state_stack.empty());
    EXPECT_TRUE(g_modelview_matrix_stack.empty());
    EXPECT_TRUE(g_projection_matrix_stack.empty());
}

TEST_F(OpenGLUtilitiesTest, ScopedTextureRefusesUnknownTargets)
{
    // The constructor throws, so the destructor never runs and nobody would pop an entry pushed
    // before the throw. That is why the stack must still be empty.
    EXPECT_THROW(ScopedTexture guard(GL_TEXTURE_CUBE_MAP), Exception);
    EXPECT_TRUE(g_texture_stack.empty());
}

// ---- matrices -------------------------------------------------------------

TEST_F(OpenGLUtilitiesTest, PopModelViewUploadsTheRestoredMatrixPopProjectionUploadsNothing)
{
    Shader program;
    program.loadSource(normalVertexSource(), normalFragmentSource());
    program.enable();
    const GLuint id = program.getProgramHandle();

    // Set after enable(), so finding these values in the uniform means they were uploaded later,
    // by the stack calls. The scale by 3 stands in between and must leave no trace in either the
    // global matrix or the program.
    const Matrix4x4<float> saved = Matrix4x4<float>::buildTranslationMatrix(0.5f, -2.0f, 7.0f);
    g_current_modelview_matrix = saved;
    pushModelViewMatrix();
    g_current_modelview_matrix = Matrix4x4<float>::buildScaleMatrix(3, 3, 3);
    popModelViewMatrix();

    const std::vector<float> uploaded = uniformValues(id, "g_modelview_matrix", 16);
    for (unsigned int i = 0; i < 16; ++i)
    {
        EXPECT_FLOAT_EQ(g_current_modelview_matrix[i], saved[i]) << i;
        EXPECT_FLOAT_EQ(uploaded[i], saved[i]) << i;
    }

    g_current_projection_matrix = Matrix4x4<float>::buildScaleMatrix(1, 2, 3);
    pushProjectionMatrix();
    g_current_projection_matrix.loadIdentity();
    {
        // The program is still enabled, so an upload would be possible; a count of 0 therefore
        // shows that the projection pop restores the global matrix and leaves the upload to the
        // caller.
        CallCounter<PFNGLUNIFORMMATRIX4FVPROC> uploads(
            __glewUniformMatrix4fv, g_real_uniform_matrix4, countingUniformMatrix4);
        popProjectionMatrix();
        EXPECT_EQ(uploads.count(), 0);
    }
    // Indices 0, 5 and 10 are the diagonal. Scale (1, 2, 3) has the identity's 1 at index 0, so
    // just 5 and 10 can tell the restored matrix from the identity.
    EXPECT_FLOAT_EQ(g_current_projection_matrix[5], 2.0f);
    EXPECT_FLOAT_EQ(g_current_projection_matrix[10], 3.0f);
}

TEST_F(OpenGLUtilitiesTest, ApplyModelViewWithoutProgramMakesNoUniformCall)
{
    glUseProgram(0);
    // The three counters share one total, which each constructor sets to 0. All are therefore
    // created before the call under test, and the single check at the end covers both uploads and
    // the location lookup.
    CallCounter<PFNGLUNIFORMMATRIX4FVPROC> mat4(__glewUniformMatrix4fv, g_real_uniform_matrix4,
                                                countingUniformMatrix4);
    CallCounter<PFNGLUNIFORMMATRIX3FVPROC> mat3(__glewUniformMatrix3fv, g_real_uniform_matrix3,
                                                countingUniformMatrix3);
    CallCounter<PFNGLGETUNIFORMLOCATIONPROC> lookups(
        __glewGetUniformLocation, g_real_get_uniform_location, countingGetUniformLocation);
    applyModelViewMatrix();
    EXPECT_EQ(g_call_count, 0);
}

struct NormalMatrixCase
{
    const char* name;
    Matrix4x4<float> modelview;
    // Value i belongs to column i / 3 and row i % 3. For scale (2, 4, 8) the inverse transpose
    // holds 1/2, 1/4 and 1/8 at indices 0, 4 and 8. A translation lies outside the 3x3 block, so
    // (4, -5, 6) in the first case must not show.
    float expected[9]; // column-major inverse transpose of the 3x3 block
};

void PrintTo(const NormalMatrixCase& aCase, std::ostream* anOutput)
{
    *anOutput << aCase.name;
}

class NormalMatrixTest : public OpenGLUtilitiesTest,
                         public ::testing::WithParamInterface<NormalMatrixCase>
{
};

TEST_P(NormalMatrixTest, UploadsTheInverseTransposeBlock)
{
    const NormalMatrixCase& c = GetParam();
    Shader program;
    program.loadSource(normalVertexSource(), normalFragmentSource());
    program.enable();

    g_current_modelview_matrix = c.modelview;
    applyModelViewMatrix();

    const std::vector<float> normal =
        uniformValues(program.getProgramHandle(), "g_normal_matrix", 9);
    for (unsigned int i = 0; i < 9; ++i)
    {
        // An absolute tolerance, because a rotation by 90 degrees computed from sine and cosine
        // may give a tiny value where 0 is expected, and a comparison relative to 0 would reject
        // it.
        EXPECT_NEAR(normal[i], c.expected[i], 1e-6f) << "value " << i;
    }
}

// Rotation by 90 degrees about z: columns (0, 1, 0), (-1, 0, 0), (0, 0, 1). A
// rotation is orthonormal, so its inverse transpose is itself; with a uniform
// scale by s it is the rotation divided by s.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalMatrixTest,
    ::testing::Values(NormalMatrixCase{"RotationAndTranslation",
                                       Matrix4x4<float>::buildTranslationMatrix(4, -5, 6) *
                                           Matrix4x4<float>::buildRotationMatrix(90, 0, 0, 1),
                                       {0, 1, 0, -1, 0, 0, 0, 0, 1}},
                      NormalMatrixCase{"RotationWithUniformScale",
                                       Matrix4x4<float>::buildRotationMatrix(90, 0, 0, 1) *
                                           Matrix4x4<float>::buildScaleMatrix(4, 4, 4),
                                       {0, 0.25f, 0, -0.25f, 0, 0, 0, 0, 0.25f}},
                      NormalMatrixCase{"NonUniformScale",
                                       Matrix4x4<float>::buildScaleMatrix(2, 4, 8),
                                       {0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 0.125f}},
                      NormalMatrixCase{"SingularGivesZero",
                                       Matrix4x4<float>::buildScaleMatrix(0, 1, 1),
                                       {0, 0, 0, 0, 0, 0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<NormalMatrixCase>& anInfo) { return anInfo.param.name; });

// ---- probe, GLEW and framebuffer status -----------------------------------

TEST_F(OpenGLUtilitiesTest, ProbeAnswersOnceAndThenSilently)
{
    // The fixture ran the probe already, which printed its line.
    ::testing::internal::CaptureStdout();
    const bool first = isOpenGL32Available();
    const bool second = isOpenGL32Available();
    // Ends the capture before the first check, so that failure messages reach the real output.
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, second);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(first, contextVersion() >= 32);
    // Core profiles exist from OpenGL 3.2 on, so in a core context the probe has to say yes.
    if (isCoreContext())
    {
        EXPECT_TRUE(first);
    }
}

TEST_F(OpenGLUtilitiesTest, InitialiseGLEWLeavesNoPendingError)
{
    const GLenum cleared = initialiseGLEW();
    (void)cleared; // whatever GLEW left has been read
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // Both spellings are called in a context that is already running, so repeating the start-up
    // must be harmless as well.
    EXPECT_NO_THROW(initializeGLEW());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(OpenGLUtilitiesTest, CheckFBOStatusThrowsForIncompleteFramebuffer)
{
    RawFramebuffer empty;
    glBindFramebuffer(GL_FRAMEBUFFER, empty.id);
    try
    {
        // Fixed arguments in place of __FILE__ and __LINE__ let the whole text be compared
        // exactly, including how the caller's position is laid out.
        checkFBOStatus("caller.cpp", "render", 42);
        FAIL() << "no exception";
    }
    catch (const FBOException& e)
    {
        EXPECT_EQ(std::string(e.what()),
                  "FBO error: the framebuffer does not have at least one image attached to it.\n"
                  "\t- in File: caller.cpp\n\t- in Function: render\n\t- at Line: 42\n");
    }
    EXPECT_EQ(currentFramebuffer(), GLint(empty.id)) << "the binding is not changed";

    // Not loaded: no check at all.
    const PFNGLCHECKFRAMEBUFFERSTATUSPROC saved = __glewCheckFramebufferStatus;
    // The incomplete framebuffer is still bound, so a check that did take place would throw as
    // above. EXPECT_NO_THROW catches what is thrown and carries on, so the next line always puts
    // the entry back.
    __glewCheckFramebufferStatus = nullptr;
    EXPECT_NO_THROW(checkFBOStatus(__FILE__, __func__, __LINE__));
    __glewCheckFramebufferStatus = saved;

    // Complete framebuffer: nothing.
    umbx_test::FloatTarget complete(GL_RGBA32F, 4, 4);
    // Bound explicitly, since the check looks at the current binding and the incomplete
    // framebuffer could otherwise still be the one examined.
    glBindFramebuffer(GL_FRAMEBUFFER, complete.fbo.getId());
    EXPECT_NO_THROW(checkFBOStatus(__FILE__, __func__, __LINE__));
}

} // namespace
