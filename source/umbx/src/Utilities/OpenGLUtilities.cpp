/*
 * Saves and restores OpenGL state on global stacks, tests what the current context can do and
 * tells contexts apart. Each push records the live binding or switch, and the matching pop,
 * usually run by a Scoped object's destructor, changes the state back only if it differs. Contexts
 * get serial numbers that are never reused; markCurrentContext() leaves a small buffer in a
 * context, and sharesObjectsWithCurrentContext() later looks for it from another one. The stacks
 * and tables are plain globals without locks, so calls must not overlap between threads.
 */
#include "Umbravis/OpenGLUtilities.h"

#include <GL/glxew.h>

#include <exception>
#include <iostream>
#include <string>

#include "Umbravis/Exception.h"
#include "Umbravis/FramebufferObject.h"
#include "Umbravis/Shader.h"

namespace Umbravis
{

// Defined in this order so that construction and destruction order is fixed.
Matrix4x4<float> g_current_modelview_matrix;
Matrix4x4<float> g_current_projection_matrix;
std::vector<Matrix4x4<float>> g_modelview_matrix_stack;
std::vector<Matrix4x4<float>> g_projection_matrix_stack;
// Holds GLint and not GLuint because glGetIntegerv() delivers names in that type; the pops cast
// them back.
std::vector<GLint> g_fbo_stack;
std::vector<GLint> g_shader_program_stack;
// The target is kept beside the name because popTexture() takes no argument and must know which
// binding to restore.
std::vector<std::pair<GLenum, GLint>> g_texture_stack;
std::vector<std::pair<GLenum, bool>> g_enable_disable_state_stack;

namespace
{

// Set only when a probe has run to its end; until then g_opengl32_available is just a starting
// value.
bool g_opengl32_probe_done = false;
bool g_opengl32_available = true;

// Serials of the contexts seen so far, by native context address (GLX). A
// context without a GLX handle (another platform layer) shares the null entry.
struct ContextSerial
{
    // Used only for comparison and never dereferenced. An address can come back for a later
    // context, which is why the serial is the real identity.
    const void* handle;
    std::uint64_t serial;
};
// Incremented before use, so no context gets 0 and 0 can stand for "no context".
std::uint64_t g_last_context_serial = 0;

// Never destroyed, so that objects destroyed during static destruction can still ask.
std::vector<ContextSerial>& contextSerials()
{
    static auto* serials = new std::vector<ContextSerial>();
    return *serials;
}

const void* currentNativeContext()
{
    return static_cast<const void*>(glXGetCurrentContext());
}

// Finds the entry or adds one with a fresh serial. The reference points into a vector, so it must
// not be kept across a call that may add another context.
ContextSerial& contextSerialOf(const void* aHandle)
{
    std::vector<ContextSerial>& serials = contextSerials();
    for (ContextSerial& entry : serials)
    {
        if (entry.handle == aHandle)
        {
            return entry;
        }
    }
    serials.push_back({aHandle, ++g_last_context_serial});
    return serials.back();
}

// The mark of a context (markCurrentContext): a buffer holding these two words.
// Another context sees that buffer, with this content, under its name only when it
// shares the objects of the context that made it.
struct ContextMark
{
    std::uint64_t serial;
    GLuint buffer;
};
// It must not be zero: readsMark() compares it with a buffer that starts as zeros, and an unread
// mark has to fail.
constexpr std::uint64_t g_context_mark_word = 0x756d62782d6d726bull;

// Never destroyed, like the serials.
std::vector<ContextMark>& contextMarks()
{
    static auto* marks = new std::vector<ContextMark>();
    return *marks;
}

// Answers of sharesObjectsWithCurrentContext: (context of the objects, context
// asking, shared). Serials are never reused, so an answer never goes stale.
struct ShareAnswer
{
    std::uint64_t owner;
    std::uint64_t user;
    bool shared;
};
std::vector<ShareAnswer>& shareAnswers()
{
    static auto* answers = new std::vector<ShareAnswer>();
    return *answers;
}

// True when the current context reads aMark's buffer back under its name, with its content.
bool readsMark(const ContextMark& aMark)
{
    // A name unknown to this context has to be turned away before glBindBuffer(), which in a
    // compatibility context would create a buffer under it.
    if (!glIsBuffer(aMark.buffer))
    {
        return false;
    }
    GLint bound = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    glBindBuffer(GL_ARRAY_BUFFER, aMark.buffer);
    GLint size = 0;
    GLint mapped = GL_FALSE;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_MAPPED, &mapped);
    std::uint64_t content[2] = {0, 0};
    // Reading past the end of a buffer, or from a mapped one, is a GL error. When the read is
    // skipped, the content stays zero and the comparison below fails.
    if (size == GLint(sizeof(content)) && mapped == GL_FALSE)
    {
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(content), content);
    }
    // The caller's binding is put back, so asking the question leaves no trace in the array buffer
    // state.
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(bound));
    // Both words must match: an unrelated buffer may have the same name, and the serial tells this
    // mark from that of another context.
    return content[0] == g_context_mark_word && content[1] == aMark.serial;
}

// Minimal GLSL 1.50 program used by the probe. Each text starts with a blank
// line before the version line.
const char* const g_probe_vertex_source =
    "        \n"
    "        #version 150\n"
    "\n"
    "        in vec3 in_Vertex;\n"
    "        uniform mat4 g_projection_matrix;\n"
    "        uniform mat4 g_modelview_matrix;\n"
    "\n"
    "        void main()\n"
    "        {\n"
    "            gl_Position = g_projection_matrix * g_modelview_matrix * vec4(in_Vertex, 1.0);\n"
    "        }\n";

const char* const g_probe_fragment_source = "        \n"
                                            "        #version 150\n"
                                            "        precision highp float;\n"
                                            "\n"
                                            "        out vec4 fragColor;\n"
                                            "\n"
                                            "        void main()\n"
                                            "        {\n"
                                            "            fragColor = vec4(1.0, 1.0, 1.0, 1.0);\n"
                                            "        }\n";

// Query target of the binding of a texture target; 0 for an unknown target.
GLenum textureBindingQuery(GLenum aTarget)
{
    switch (aTarget)
    {
    case GL_TEXTURE_1D:
        return GL_TEXTURE_BINDING_1D;
    case GL_TEXTURE_2D:
        return GL_TEXTURE_BINDING_2D;
    case GL_TEXTURE_3D:
        return GL_TEXTURE_BINDING_3D;
    case GL_TEXTURE_RECTANGLE:
        return GL_TEXTURE_BINDING_RECTANGLE;
    default:
        return 0;
    }
}

// The target must be one that textureBindingQuery() knows. The binding belongs to the active
// texture unit, which is not saved, so the matching pop needs the same unit active.
void pushTexture(GLenum aTarget)
{
    GLint id = 0;
    glGetIntegerv(textureBindingQuery(aTarget), &id);
    g_texture_stack.emplace_back(aTarget, id);
}

} // namespace

void applyModelViewMatrix()
{
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    // Without a program there is nowhere to put uniforms, and glUniform calls would raise an
    // error.
    if (program == 0)
    {
        return;
    }

    const GLint modelview_location = glGetUniformLocation(GLuint(program), "g_modelview_matrix");
    // A program that lacks the uniform yields location -1, which glUniform calls ignore; the same
    // holds for the normal matrix below.
    glUniformMatrix4fv(modelview_location, 1, GL_FALSE, g_current_modelview_matrix.getData());
    UMBX_CHECK_GL_ERRORS();

    // Normal matrix: transpose of the inverse, upper-left 3x3 block.
    const Matrix4x4<float> inverse = g_current_modelview_matrix.inverse();
    const float* inv = inverse.getData();
    // Both arrays are read column by column, so taking elements 0, 4, 8 of the inverse as the
    // first column does the transposing. This keeps normals perpendicular to surfaces under uneven
    // scaling.
    const GLfloat normal_matrix[9] = {inv[0], inv[4], inv[8], inv[1], inv[5],
                                      inv[9], inv[2], inv[6], inv[10]};
    const GLint normal_location = glGetUniformLocation(GLuint(program), "g_normal_matrix");
    glUniformMatrix3fv(normal_location, 1, GL_FALSE, normal_matrix);
    UMBX_CHECK_GL_ERRORS();
}

void pushFBO()
{
    GLint id = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &id);
    g_fbo_stack.push_back(id);
}

void popFBO()
{
    if (g_fbo_stack.empty())
    {
        UMBX_THROW(OutOfBoundsException,
                   "The framebuffer stack is empty: popFBO has no matching pushFBO.");
    }
    GLint live = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &live);
    const GLint saved = g_fbo_stack.back();
    // Binds only on a difference, which spares a state change when nothing moved in between.
    if (saved != live)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(saved));
        UMBX_CHECK_GL_ERRORS();
    }
    g_fbo_stack.pop_back();
}

void pushShaderProgram()
{
    GLint id = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &id);
    g_shader_program_stack.push_back(id);
}

void popShaderProgram()
{
    if (g_shader_program_stack.empty())
    {
        UMBX_THROW(OutOfBoundsException, "The shader program stack is empty: popShaderProgram has "
                                         "no matching pushShaderProgram.");
    }
    GLint live = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &live);
    const GLint saved = g_shader_program_stack.back();
    if (saved != live)
    {
        glUseProgram(GLuint(saved));
        UMBX_CHECK_GL_ERRORS();
    }
    g_shader_program_stack.pop_back();
}

void pushTexture1D()
{
    pushTexture(GL_TEXTURE_1D);
}

void pushTexture2D()
{
    pushTexture(GL_TEXTURE_2D);
}

void pushTexture3D()
{
    pushTexture(GL_TEXTURE_3D);
}

void pushTextureRectangle()
{
    pushTexture(GL_TEXTURE_RECTANGLE);
}

void popTexture()
{
    if (g_texture_stack.empty())
    {
        UMBX_THROW(OutOfBoundsException,
                   "The texture stack is empty: popTexture has no matching pushTexture1D, "
                   "pushTexture2D, pushTexture3D or pushTextureRectangle.");
    }
    const std::pair<GLenum, GLint> saved = g_texture_stack.back();
    // The entry is taken off before anything below can throw, so a failed restore does not leave
    // it for the next pop.
    g_texture_stack.pop_back();

    const GLenum query = textureBindingQuery(saved.first);
    if (query == 0)
    {
        UMBX_THROW(Exception, "Invalid texture type");
    }
    GLint live = 0;
    glGetIntegerv(query, &live);
    if (live != saved.second)
    {
        glBindTexture(saved.first, GLuint(saved.second));
        UMBX_CHECK_GL_ERRORS();
    }
}

void pushEnableDisableState(GLenum aCapability)
{
    GLboolean enabled = GL_FALSE;
    glGetBooleanv(aCapability, &enabled);
    g_enable_disable_state_stack.emplace_back(aCapability, enabled == GL_TRUE);
}

void popEnableDisableState()
{
    if (g_enable_disable_state_stack.empty())
    {
        UMBX_THROW(OutOfBoundsException,
                   "The enable/disable state stack is empty: popEnableDisableState has no matching "
                   "pushEnableDisableState.");
    }
    const std::pair<GLenum, bool> saved = g_enable_disable_state_stack.back();
    g_enable_disable_state_stack.pop_back();

    GLboolean live = GL_FALSE;
    glGetBooleanv(saved.first, &live);
    // Compares two truth values, so that glEnable() or glDisable() is called only when the state
    // has changed since the push.
    if ((live == GL_TRUE) == saved.second)
    {
        return;
    }
    if (saved.second)
    {
        glEnable(saved.first);
    }
    else
    {
        glDisable(saved.first);
    }
    UMBX_CHECK_GL_ERRORS();
}

// Probes by building a tiny GLSL 1.50 program, not by reading a version number. The result is kept
// for the process: later calls return it whatever context is then current.
bool isOpenGL32Available()
{
    if (g_opengl32_probe_done)
    {
        return g_opengl32_available;
    }
    // The answer belongs to a context: without one there is nothing to probe (and
    // nothing is cached).
    requireCurrentContext("The OpenGL 3.2 probe");

    {
        Shader probe;
        probe.setVertexShaderName("g_vertex_shader");
        probe.setFragmentShaderName("g_fragment_shader");
        try
        {
            // Failure can show as an exception or as a shader that is not ready; both lead to the
            // OpenGL 2 answer.
            probe.loadSource(g_probe_vertex_source, g_probe_fragment_source);
            if (!probe.isReady())
            {
                g_opengl32_available = false;
            }
        }
        catch (const std::exception&)
        {
            // A context that cannot build GLSL 1.50 takes the OpenGL 2 edition.
            g_opengl32_available = false;
        }
        probe.release();
    }

    std::cout << (g_opengl32_available ? "Use OpenGL 3.2 or above." : "Use OpenGL 2.0 or above.")
              << std::endl;
    g_opengl32_probe_done = true;
    return g_opengl32_available;
}

GLenum initialiseGLEW()
{
    // Makes GLEW load entry points that the driver does not advertise as extensions, as core
    // contexts need. It has to be set before glewInit().
    glewExperimental = GL_TRUE;
    const GLenum code = glewInit();
    if (code != GLEW_OK)
    {
        const std::string message = std::string("ERROR: cannot initialise GLEW:\t") +
                                    reinterpret_cast<const char*>(glewGetErrorString(code));
        UMBX_THROW(Exception, message);
    }
    // A context made at the address of a destroyed one is a new context.
    contextSerialOf(currentNativeContext()).serial = ++g_last_context_serial;
    // GLEW's start-up can leave GL_INVALID_ENUM on core contexts; reading it clears it.
    return glGetError();
}

bool hasCurrentContext()
{
    // Without a current context the OpenGL 1.x entry points answer null.
    return glGetString(GL_VERSION) != nullptr;
}

void requireCurrentContext(const char* anOperation)
{
    if (!hasCurrentContext())
    {
        UMBX_THROW(Exception, std::string(anOperation) +
                                  " needs a current OpenGL context, and none is current: "
                                  "create a window first.");
    }
    // GLEW's entry points are null pointers until glewInit() fills them, so calling one earlier
    // would crash. Two are tested as a sign that this has happened.
    if (glCreateProgram == nullptr || glGenBuffers == nullptr)
    {
        UMBX_THROW(Exception, std::string(anOperation) +
                                  " needs GLEW started on the current OpenGL context: call "
                                  "initialiseGLEW first.");
    }
}

std::uint64_t getCurrentContextSerial()
{
    if (!hasCurrentContext())
    {
        return 0;
    }
    return contextSerialOf(currentNativeContext()).serial;
}

// Repeated calls are harmless: a context already marked just gets its serial back. Without GLEW
// the serial is returned but no mark is made, so a later call can still make it.
std::uint64_t markCurrentContext()
{
    const std::uint64_t serial = getCurrentContextSerial();
    if (serial == 0 || glGenBuffers == nullptr)
    {
        return serial;
    }
    for (const ContextMark& mark : contextMarks())
    {
        if (mark.serial == serial)
        {
            return serial;
        }
    }
    const std::uint64_t content[2] = {g_context_mark_word, serial};
    GLint bound = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(content), content, GL_STATIC_DRAW);
    // Restores the caller's array buffer; the mark is found again by its name and needs no
    // binding.
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(bound));
    // It lives as long as its share group, which frees it.
    contextMarks().push_back({serial, buffer});
    return serial;
}

// Tries the cheap answers first: no context, the same context, then a stored answer. Only after
// that does it read the mark through OpenGL, once per pair of contexts.
bool sharesObjectsWithCurrentContext(std::uint64_t aContextSerial)
{
    const std::uint64_t current = getCurrentContextSerial();
    if (current == 0 || aContextSerial == 0)
    {
        return false;
    }
    if (current == aContextSerial)
    {
        return true;
    }
    for (const ShareAnswer& answer : shareAnswers())
    {
        if (answer.owner == aContextSerial && answer.user == current)
        {
            return answer.shared;
        }
    }
    // Returns without storing anything, since the same question can be answered once GLEW has been
    // started.
    if (glIsBuffer == nullptr)
    {
        return false;
    }
    // Only an answer based on a mark is stored. A context without one may be marked later, and a
    // stored false would then hide it.
    for (const ContextMark& mark : contextMarks())
    {
        if (mark.serial == aContextSerial)
        {
            const bool shared = readsMark(mark);
            shareAnswers().push_back({aContextSerial, current, shared});
            return shared;
        }
    }
    // A context never marked made no object that could be recognised here.
    return false;
}

GLenum initializeGLEW()
{
    return initialiseGLEW();
}

void checkGLErrors(const char* /*aFile*/, const char* /*aFunction*/, int /*aLine*/) {}

// Throws directly with the caller's file, function and line, so that the message points to the
// place of the check and not to this function.
void checkFBOStatus(const char* aFile, const char* aFunction, int aLine)
{
    if (glCheckFramebufferStatus == nullptr)
    {
        return;
    }
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
    {
        throw FBOException(aFile, aFunction, aLine, status);
    }
}

// Destructors are noexcept by default, so an exception leaving one would end the program. A failed
// pop is therefore dropped, here and in the other Scoped destructors.
ScopedModelViewMatrix::~ScopedModelViewMatrix()
{
    try
    {
        popModelViewMatrix();
    }
    catch (...)
    {
    }
}

ScopedProjectionMatrix::~ScopedProjectionMatrix()
{
    try
    {
        popProjectionMatrix();
    }
    catch (...)
    {
    }
}

// Nested scopes end in reverse order, which matches the stack: each destructor pops its own entry
// as long as pushes and pops in between are balanced.
ScopedFBO::~ScopedFBO()
{
    try
    {
        popFBO();
    }
    catch (...)
    {
    }
}

ScopedShaderProgram::~ScopedShaderProgram()
{
    try
    {
        popShaderProgram();
    }
    catch (...)
    {
    }
}

ScopedTexture::ScopedTexture(GLenum aTarget)
{
    // Tested before the push. If the constructor throws, the destructor does not run, so no entry
    // may have been added by then.
    if (textureBindingQuery(aTarget) == 0)
    {
        UMBX_THROW(Exception, "Invalid texture type");
    }
    pushTexture(aTarget);
}

ScopedTexture::~ScopedTexture()
{
    try
    {
        popTexture();
    }
    catch (...)
    {
    }
}

// Restores the one capability its entry names; other switches changed within the scope stay as
// they are.
ScopedEnableDisableState::~ScopedEnableDisableState()
{
    try
    {
        popEnableDisableState();
    }
    catch (...)
    {
    }
}

} // namespace Umbravis
