#pragma once

// One OpenGL framebuffer object whose attachments can be changed without
// disturbing the caller's framebuffer binding, and FBOException, which reports
// an incomplete framebuffer.

#include <GL/glew.h>

#include <cstdint>

#include "Umbravis/Exception.h"

namespace Umbravis
{

// The bound framebuffer is not complete; the text names the status.
class FBOException : public Exception
{
public:
    // aStatus is the value of glCheckFramebufferStatus.
    FBOException(const char* file, const char* function, int line, GLenum aStatus);
    ~FBOException() override;

    // Message for a framebuffer status ("FBO error: unknown." for unknown values).
    static const char* statusMessage(GLenum aStatus);
};

} // namespace Umbravis

// Wraps one framebuffer object. Every attach, detach and query binds it only
// for its own duration and puts the previous binding back. Owners bind it
// explicitly around their passes (bind / disable). Not copyable; a move
// transfers the name and leaves the source with none. Contexts never share
// framebuffers: the name is deleted only in the context that made it (in any
// other the same number names another framebuffer, or none) and is otherwise
// left to that context, which frees it.
class FramebufferObject
{
public:
    // Creates the framebuffer object; the current binding is left in place.
    FramebufferObject();

    // Deletes the framebuffer object when its context is current.
    virtual ~FramebufferObject();

    FramebufferObject(const FramebufferObject&) = delete;
    FramebufferObject& operator=(const FramebufferObject&) = delete;
    FramebufferObject(FramebufferObject&& anFBO) noexcept;
    FramebufferObject& operator=(FramebufferObject&& anFBO) noexcept;

    // Bind to GL_FRAMEBUFFER.
    void bind();

    // Bind the default framebuffer (0) to GL_FRAMEBUFFER.
    static void disable();

    // GL_MAX_COLOR_ATTACHMENTS.
    static int getMaxColorAttachments();

    // A new framebuffer name from glGenFramebuffers.
    static GLuint generateId();

    // Attach level aMipLevel of a texture (GL_TEXTURE_1D, GL_TEXTURE_3D with
    // aZSlice as the layer, or any 2-D target) to anAttachment; texture 0 detaches.
    virtual void attachTexture(GLenum aTextureTarget, GLuint aTextureId,
                               GLenum anAttachment = GL_COLOR_ATTACHMENT0, int aMipLevel = 0,
                               int aZSlice = 0);

    // attachTexture for each i < aCount; null arrays mean GL_COLOR_ATTACHMENT0 + i,
    // mip level 0 and z slice 0.
    virtual void attachTextures(int aCount, const GLenum aTextureTargetSet[],
                                const GLuint aTextureIdSet[],
                                const GLenum anAttachmentSet[] = nullptr,
                                const int aMipLevelSet[] = nullptr,
                                const int aZSliceSet[] = nullptr);

    // Attach a render buffer to anAttachment; buffer 0 detaches.
    virtual void attachRenderBuffer(GLuint aBufferId, GLenum anAttachment = GL_COLOR_ATTACHMENT0);

    // attachRenderBuffer for each i < aCount; a null array means GL_COLOR_ATTACHMENT0 + i.
    virtual void attachRenderBuffers(int aCount, const GLuint aBufferIdSet[],
                                     const GLenum anAttachmentSet[] = nullptr);

    // GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE: GL_TEXTURE, GL_RENDERBUFFER or GL_NONE.
    GLint getAttachedType(GLenum anAttachment);

    // GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME.
    GLint getAttachedId(GLenum anAttachment);

    // GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL.
    GLint getAttachedMipLevel(GLenum anAttachment);

    // GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE.
    GLint getAttachedCubeFace(GLenum anAttachment);

    // Detach whatever is attached at anAttachment.
    void unbind_attachment(GLenum anAttachment);

    // Detach every colour attachment (a depth attachment stays).
    void unattachAll();

    // Framebuffer name.
    GLuint getId() const { return m_fbo_id; }

protected:
    // Save GL_FRAMEBUFFER_BINDING and bind this object when it differs.
    void guardedBind();

    // Rebind the saved binding when it differs from this object.
    void guardedUnbind();

    // Query one attachment parameter between guardedBind and guardedUnbind.
    GLint getAttachmentParameter(GLenum anAttachment, GLenum aParameter);

    // Deletes the name when its context is current; the name becomes 0.
    void deleteName();

    GLuint m_fbo_id;
    GLint m_saved_fbo_id;
    // getCurrentContextSerial() of the context that made the name.
    std::uint64_t m_context;
};
