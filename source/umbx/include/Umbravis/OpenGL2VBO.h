#pragma once

// Vertex buffers drawn through the fixed-function client arrays of OpenGL 2.

#include "Umbravis/VBO.h"

namespace Umbravis
{

// VBO for OpenGL 2 contexts: attributes feed gl_Vertex, gl_Normal,
// gl_MultiTexCoord0 and gl_Color through the client arrays at draw time.
class OpenGL2VBO : public VBO
{
public:
    // Empty: no buffers, usage GL_DYNAMIC_DRAW.
    OpenGL2VBO();

    // Deletes the buffers.
    ~OpenGL2VBO() override;

    // Transfer the buffers; the source is left empty.
    OpenGL2VBO(OpenGL2VBO&& aVBO) noexcept;
    OpenGL2VBO& operator=(OpenGL2VBO&& aVBO) noexcept;

    // See VBO::setIndexData.
    void setIndexData(int anIndexCount, GLenum anIndexType, const void* anIndexSet) override;

    // Enable the client arrays, draw (glDrawElements with indices, else
    // glDrawArrays), disable them again.
    void display() override;

protected:
    // Fill the buffers; they feed the client arrays at draw time.
    void uploadVertexData(const void* aVertexSet, const void* aNormalSet, const void* aTexCoordSet,
                          const void* aColourSet) override;
};

} // namespace Umbravis
