/*
 * Wraps an OpenGL framebuffer name together with the serial of the context that created it, and
 * turns framebuffer status codes into exception messages. The attach, query and detach methods
 * work between guardedBind() and guardedUnbind(), which save the caller's framebuffer binding and
 * put it back. The saved binding is a single member, so nested guarded calls overwrite it and the
 * outer method has to keep its own copy. bind() and disable() change the binding without saving
 * it.
 */
#include "Umbravis/FramebufferObject.h"

#include <iostream>
#include <string>
#include <utility>

#include "Umbravis/OpenGLUtilities.h"

namespace Umbravis
{

FBOException::FBOException(const char* file, const char* function, int line, GLenum aStatus)
    : Exception(file, function, line, statusMessage(aStatus))
{
    // Same layout as Exception, without the "Error: " prefix.
    m_error_message = std::string(statusMessage(aStatus)) + "\n" + location(file, function, line);
}

FBOException::~FBOException() = default;

// Returns string literals, so the pointer stays valid without an owner. GL_FRAMEBUFFER_COMPLETE
// has no case and would give the "unknown" text.
const char* FBOException::statusMessage(GLenum aStatus)
{
    switch (aStatus)
    {
    case 0x8219: // GL_FRAMEBUFFER_UNDEFINED
        return "FBO error: the target is the default framebuffer, but the default framebuffer "
               "does not exist.";
    case 0x8CD6: // GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT
        return "FBO error: any of the framebuffer attachment points are framebuffer incomplete.";
    case 0x8CD7: // GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT
        return "FBO error: the framebuffer does not have at least one image attached to it.";
    case 0x8CDB: // GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER
        return "FBO error: the value of GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE is GL_NONE for any "
               "color attachment point(s) named by GL_DRAW_BUFFERi.";
    case 0x8CDC: // GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER
        return "FBO error: GL_READ_BUFFER is not GL_NONE and the value of "
               "GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE is GL_NONE for the color attachment point "
               "named by GL_READ_BUFFER.";
    case 0x8CDD: // GL_FRAMEBUFFER_UNSUPPORTED
        return "FBO error: the combination of internal formats of the attached images violates "
               "an implementation-dependent set of restrictions.";
    case 0x8D56: // GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE
        return "FBO error:\n"
               "the value of GL_RENDERBUFFER_SAMPLES is not the same for all attached "
               "renderbuffers; if the value of GL_TEXTURE_SAMPLES is the not same for all "
               "attached textures; or, if the attached images are a mix of renderbuffers and "
               "textures, the value of GL_RENDERBUFFER_SAMPLES does not match the value of "
               "GL_TEXTURE_SAMPLES.\n"
               "or\n"
               "the value of GL_TEXTURE_FIXED_SAMPLE_LOCATIONS is not the same for all attached "
               "textures; or, if the attached images are a mix of renderbuffers and textures, the "
               "value of GL_TEXTURE_FIXED_SAMPLE_LOCATIONS is not GL_TRUE for all attached "
               "textures.";
    case 0x8DA8: // GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS
        return "FBO error: any framebuffer attachment is layered, and any populated attachment "
               "is not layered, or if all populated color attachments are not from textures of "
               "the same target.";
    default:
        return "FBO error: unknown.";
    }
}

} // namespace Umbravis

FramebufferObject::FramebufferObject()
    : m_fbo_id(generateId()), m_saved_fbo_id(0), m_context(Umbravis::getCurrentContextSerial())
{
    // Binding once makes the name a framebuffer object in OpenGL.
    guardedBind();
    // Puts back the framebuffer that the caller had bound, so creating an object does not disturb
    // rendering in progress.
    guardedUnbind();
}

FramebufferObject::~FramebufferObject()
{
    deleteName();
}

// The source is left with name 0, which its destructor skips. The saved binding is not taken over,
// because it has a meaning only between a guarded bind and its unbind.
FramebufferObject::FramebufferObject(FramebufferObject&& anFBO) noexcept
    : m_fbo_id(std::exchange(anFBO.m_fbo_id, 0)), m_saved_fbo_id(0), m_context(anFBO.m_context)
{
}

FramebufferObject& FramebufferObject::operator=(FramebufferObject&& anFBO) noexcept
{
    // Without this test a self-move would delete the framebuffer that the object is about to keep.
    if (this != &anFBO)
    {
        deleteName();
        m_fbo_id = std::exchange(anFBO.m_fbo_id, 0);
        m_saved_fbo_id = 0;
        m_context = anFBO.m_context;
    }
    return *this;
}

void FramebufferObject::deleteName()
{
    // Names are numbers local to a context: in another context the same number may belong to a
    // different framebuffer. The name is therefore deleted only while its own context is current,
    // and otherwise just forgotten.
    if (m_fbo_id != 0 && m_context == Umbravis::getCurrentContextSerial())
    {
        glDeleteFramebuffers(1, &m_fbo_id);
    }
    // Cleared in either case, so a second call does nothing.
    m_fbo_id = 0;
}

// Leaves the framebuffer bound for the caller. A moved-from object has name 0 and so binds the
// default framebuffer.
void FramebufferObject::bind()
{
    glBindFramebuffer(GL_FRAMEBUFFER, m_fbo_id);
    UMBX_CHECK_GL_ERRORS();
}

// Binds the default framebuffer, not the one that was bound before bind().
void FramebufferObject::disable()
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    UMBX_CHECK_GL_ERRORS();
}

int FramebufferObject::getMaxColorAttachments()
{
    GLint count = 0;
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &count);
    return count;
}

GLuint FramebufferObject::generateId()
{
    GLuint id = 0;
    glGenFramebuffers(1, &id);
    UMBX_CHECK_GL_ERRORS();
    return id;
}

// aZSlice matters for 3D textures only. A texture id of 0 detaches what is at the attachment
// point, which unbind_attachment() relies on.
void FramebufferObject::attachTexture(GLenum aTextureTarget, GLuint aTextureId, GLenum anAttachment,
                                      int aMipLevel, int aZSlice)
{
    guardedBind();
    if (aTextureTarget == GL_TEXTURE_1D)
    {
        glFramebufferTexture1D(GL_FRAMEBUFFER, anAttachment, GL_TEXTURE_1D, aTextureId, aMipLevel);
    }
    else if (aTextureTarget == GL_TEXTURE_3D)
    {
        glFramebufferTexture3D(GL_FRAMEBUFFER, anAttachment, GL_TEXTURE_3D, aTextureId, aMipLevel,
                               aZSlice);
    }
    else
    {
        glFramebufferTexture2D(GL_FRAMEBUFFER, anAttachment, aTextureTarget, aTextureId, aMipLevel);
    }
    UMBX_CHECK_GL_ERRORS();
    guardedUnbind();
}

// The target and id arrays are required. A null attachment array means consecutive colour
// attachments (entry 2 goes to GL_COLOR_ATTACHMENT2), and null level or slice arrays mean 0.
void FramebufferObject::attachTextures(int aCount, const GLenum aTextureTargetSet[],
                                       const GLuint aTextureIdSet[], const GLenum anAttachmentSet[],
                                       const int aMipLevelSet[], const int aZSliceSet[])
{
    for (int i = 0; i < aCount; ++i)
    {
        attachTexture(aTextureTargetSet[i], aTextureIdSet[i],
                      anAttachmentSet ? anAttachmentSet[i] : GLenum(GL_COLOR_ATTACHMENT0 + i),
                      aMipLevelSet ? aMipLevelSet[i] : 0, aZSliceSet ? aZSliceSet[i] : 0);
    }
}

void FramebufferObject::attachRenderBuffer(GLuint aBufferId, GLenum anAttachment)
{
    guardedBind();
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, anAttachment, GL_RENDERBUFFER, aBufferId);
    UMBX_CHECK_GL_ERRORS();
    guardedUnbind();
}

void FramebufferObject::attachRenderBuffers(int aCount, const GLuint aBufferIdSet[],
                                            const GLenum anAttachmentSet[])
{
    for (int i = 0; i < aCount; ++i)
    {
        attachRenderBuffer(aBufferIdSet[i],
                           anAttachmentSet ? anAttachmentSet[i] : GLenum(GL_COLOR_ATTACHMENT0 + i));
    }
}

GLint FramebufferObject::getAttachmentParameter(GLenum anAttachment, GLenum aParameter)
{
    guardedBind();
    GLint value = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, anAttachment, aParameter, &value);
    UMBX_CHECK_GL_ERRORS();
    guardedUnbind();
    return value;
}

// Gives GL_NONE for an empty attachment point, otherwise GL_TEXTURE or GL_RENDERBUFFER;
// unbind_attachment() chooses its detach call by this value.
GLint FramebufferObject::getAttachedType(GLenum anAttachment)
{
    return getAttachmentParameter(anAttachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE);
}

GLint FramebufferObject::getAttachedId(GLenum anAttachment)
{
    return getAttachmentParameter(anAttachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME);
}

GLint FramebufferObject::getAttachedMipLevel(GLenum anAttachment)
{
    return getAttachmentParameter(anAttachment, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL);
}

GLint FramebufferObject::getAttachedCubeFace(GLenum anAttachment)
{
    return getAttachmentParameter(anAttachment, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE);
}

void FramebufferObject::unbind_attachment(GLenum anAttachment)
{
    // Example with this object named 3 while the caller has 7 bound: this saves 7, the inner calls
    // save 3 and see no need to rebind, and the copy of 7 is put back before the final unbind.
    guardedBind();
    // The inner guarded operations overwrite the saved binding; keep the outer one.
    const GLint previous = m_saved_fbo_id;

    switch (getAttachedType(anAttachment))
    {
    case GL_TEXTURE:
        // With texture 0 the call detaches, whatever kind of texture was attached, so the 2D
        // target serves for the other kinds too.
        attachTexture(GL_TEXTURE_2D, 0, anAttachment, 0, 0);
        break;
    case GL_RENDERBUFFER:
        attachRenderBuffer(0, anAttachment);
        break;
    case GL_NONE:
        break;
    default:
        std::cerr << "FramebufferObject::unbind_attachment ERROR: Unknown attached resource type\n";
        break;
    }

    m_saved_fbo_id = previous;
    guardedUnbind();
}

// Clears the colour attachment points only; depth and stencil attachments stay.
void FramebufferObject::unattachAll()
{
    const int count = getMaxColorAttachments();
    for (int i = 0; i < count; ++i)
    {
        unbind_attachment(GLenum(GL_COLOR_ATTACHMENT0 + i));
    }
}

void FramebufferObject::guardedBind()
{
    // Has to be paired with guardedUnbind(): the binding saved here is the one restored there. The
    // bind is skipped when this framebuffer is already current.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &m_saved_fbo_id);
    if (m_saved_fbo_id != GLint(m_fbo_id))
    {
        glBindFramebuffer(GL_FRAMEBUFFER, m_fbo_id);
    }
}

void FramebufferObject::guardedUnbind()
{
    if (m_saved_fbo_id != GLint(m_fbo_id))
    {
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(m_saved_fbo_id));
    }
}
