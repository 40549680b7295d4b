#pragma once

// Process-wide OpenGL utilities shared by every drawing pass: the current
// modelview and projection matrices with their save/restore stacks, stacks for
// the framebuffer binding, the current program, texture bindings and
// capabilities, the upload of the modelview and normal matrices, GLEW start-up
// and the one-time probe that picks the OpenGL 3.2 (GLSL 1.50) or the
// OpenGL 2 (GLSL 1.10) edition of shaders and vertex buffers.
//
// A pass pushes every piece of state it is about to change, changes it, draws,
// and pops in reverse order. A pop restores the saved value and calls OpenGL
// only when the live value differs. The Scoped* guards at the end of this file
// pair a push with its pop so that an exception cannot leave state behind.
//
// Everything here is unsynchronised and used only on the thread that owns the
// current OpenGL context.

#include <GL/glew.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "Umbravis/Matrix4x4.h"

// Error-check hook placed after OpenGL calls: calls checkGLErrors with the call
// site in debug builds, an empty statement in release builds.
#ifndef NDEBUG
#define UMBX_CHECK_GL_ERRORS() ::Umbravis::checkGLErrors(__FILE__, __func__, __LINE__)
#else
#define UMBX_CHECK_GL_ERRORS() ((void)0)
#endif

namespace Umbravis
{

// Modelview matrix uploaded by applyModelViewMatrix; written directly by its users.
extern Matrix4x4<float> g_current_modelview_matrix;

// Projection matrix; its users upload it themselves as "g_projection_matrix".
extern Matrix4x4<float> g_current_projection_matrix;

// Saved modelview matrices.
extern std::vector<Matrix4x4<float>> g_modelview_matrix_stack;

// Saved projection matrices.
extern std::vector<Matrix4x4<float>> g_projection_matrix_stack;

// Saved values of GL_FRAMEBUFFER_BINDING.
extern std::vector<GLint> g_fbo_stack;

// Saved values of GL_CURRENT_PROGRAM.
extern std::vector<GLint> g_shader_program_stack;

// Saved texture bindings of the active unit, each with its target.
extern std::vector<std::pair<GLenum, GLint>> g_texture_stack;

// Saved enabled states of capabilities (GL_BLEND, GL_DEPTH_TEST ...).
extern std::vector<std::pair<GLenum, bool>> g_enable_disable_state_stack;

// Save a copy of g_current_modelview_matrix.
inline void pushModelViewMatrix();

// Restore the top saved modelview matrix, upload it with applyModelViewMatrix
// and drop it; throws OutOfBoundsException when the stack is empty.
inline void popModelViewMatrix();

// Save a copy of g_current_projection_matrix.
inline void pushProjectionMatrix();

// Restore the top saved projection matrix and drop it (nothing is uploaded);
// throws OutOfBoundsException when the stack is empty.
inline void popProjectionMatrix();

// Upload "g_modelview_matrix" and "g_normal_matrix" (inverse transpose of the
// modelview's 3x3 block, all zero for a singular matrix) to the current
// program; does nothing when no program is current.
void applyModelViewMatrix();

// Save the GL_FRAMEBUFFER binding.
void pushFBO();

// Restore the top saved GL_FRAMEBUFFER binding (rebinding only when it
// differs); throws OutOfBoundsException when the stack is empty.
void popFBO();

// Save the current program.
void pushShaderProgram();

// Restore the top saved program (only when it differs); throws
// OutOfBoundsException when the stack is empty.
void popShaderProgram();

// Save the GL_TEXTURE_1D binding of the active texture unit.
void pushTexture1D();

// Save the GL_TEXTURE_2D binding of the active texture unit.
void pushTexture2D();

// Save the GL_TEXTURE_3D binding of the active texture unit.
void pushTexture3D();

// Save the GL_TEXTURE_RECTANGLE binding of the active texture unit.
void pushTextureRectangle();

// Restore the top saved texture binding (only when it differs); throws
// OutOfBoundsException when empty, Exception "Invalid texture type" for an
// unknown target (the entry is dropped).
void popTexture();

// Save whether aCapability is enabled.
void pushEnableDisableState(GLenum aCapability);

// Restore the top saved capability state (only when it differs); throws
// OutOfBoundsException when the stack is empty.
void popEnableDisableState();

// True when a GLSL 1.50 program compiles and links on the current context.
// Runs once per process (printing "Use OpenGL 3.2 or above." or
// "Use OpenGL 2.0 or above."); later calls return the cached answer.
bool isOpenGL32Available();

// Start GLEW on the current context (core entry points included); returns the
// glGetError value read right after, which clears the error GLEW leaves.
// Throws Exception "ERROR: cannot initialise GLEW:\t" + GLEW's text on failure.
GLenum initialiseGLEW();

// Same as initialiseGLEW.
GLenum initializeGLEW();

// True when an OpenGL context is current on this thread.
bool hasCurrentContext();

// Throws Exception, naming anOperation, when no OpenGL context is current or GLEW
// has not been started (its entry points would be null).
void requireCurrentContext(const char* anOperation);

// Identity of the OpenGL context current on this thread: the same number for as
// long as that context lives, a number that no other context, earlier or later,
// has had; 0 when none is current. Objects that OpenGL does not share between
// contexts (framebuffers, vertex arrays) are kept per serial. A context is told
// apart from an earlier one at the same address by initialiseGLEW, which opens a
// new serial for the context it starts on.
std::uint64_t getCurrentContextSerial();

// getCurrentContextSerial(), after making the current context recognisable by the
// contexts that share its objects (a 16-byte buffer, made once per context). Owners
// of textures, buffers and programs record it when they make their names, and ask
// sharesObjectsWithCurrentContext before they use or delete them elsewhere.
std::uint64_t markCurrentContext();

// True when objects made in the context of serial aContextSerial (recorded with
// markCurrentContext) are the current context's own: it is that context, or one
// of its share group. False without a current context, for 0, and for a context
// that shares nothing with the current one: its names, used here, would name
// other objects or none. Found once per pair of contexts by reading the mark back.
bool sharesObjectsWithCurrentContext(std::uint64_t aContextSerial);

// Error-check hook called after OpenGL calls; performs no check.
void checkGLErrors(const char* aFile, const char* aFunction, int aLine);

// Throw FBOException with the caller's location when the bound framebuffer is
// not complete; does nothing before GLEW has loaded glCheckFramebufferStatus.
void checkFBOStatus(const char* aFile, const char* aFunction, int aLine);

// Scope guards: push in the constructor, pop in the destructor. Destructors
// never throw.

// Saves and restores g_current_modelview_matrix (the pop uploads it).
class ScopedModelViewMatrix
{
public:
    ScopedModelViewMatrix() { pushModelViewMatrix(); }
    ~ScopedModelViewMatrix();
    ScopedModelViewMatrix(const ScopedModelViewMatrix&) = delete;
    ScopedModelViewMatrix& operator=(const ScopedModelViewMatrix&) = delete;
};

// Saves and restores g_current_projection_matrix.
class ScopedProjectionMatrix
{
public:
    ScopedProjectionMatrix() { pushProjectionMatrix(); }
    ~ScopedProjectionMatrix();
    ScopedProjectionMatrix(const ScopedProjectionMatrix&) = delete;
    ScopedProjectionMatrix& operator=(const ScopedProjectionMatrix&) = delete;
};

// Saves and restores the GL_FRAMEBUFFER binding.
class ScopedFBO
{
public:
    ScopedFBO() { pushFBO(); }
    ~ScopedFBO();
    ScopedFBO(const ScopedFBO&) = delete;
    ScopedFBO& operator=(const ScopedFBO&) = delete;
};

// Saves and restores the current program.
class ScopedShaderProgram
{
public:
    ScopedShaderProgram() { pushShaderProgram(); }
    ~ScopedShaderProgram();
    ScopedShaderProgram(const ScopedShaderProgram&) = delete;
    ScopedShaderProgram& operator=(const ScopedShaderProgram&) = delete;
};

// Saves and restores the binding of one texture target of the active unit:
// GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D or GL_TEXTURE_RECTANGLE (any
// other target throws Exception "Invalid texture type" at construction).
class ScopedTexture
{
public:
    explicit ScopedTexture(GLenum aTarget);
    ~ScopedTexture();
    ScopedTexture(const ScopedTexture&) = delete;
    ScopedTexture& operator=(const ScopedTexture&) = delete;
};

// Saves and restores whether one capability is enabled.
class ScopedEnableDisableState
{
public:
    explicit ScopedEnableDisableState(GLenum aCapability) { pushEnableDisableState(aCapability); }
    ~ScopedEnableDisableState();
    ScopedEnableDisableState(const ScopedEnableDisableState&) = delete;
    ScopedEnableDisableState& operator=(const ScopedEnableDisableState&) = delete;
};

} // namespace Umbravis

#include "Umbravis/OpenGLUtilities.inl"
