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

    // See VBO::setVertexData.
    void setVertexData(GLenum aPrimitiveType, int aVertexCount, int aVertexComponents,
                       GLenum aVertexType, const void* aVertexSet, int aNormalCount,
                       int aNormalComponents, GLenum aNormalType, const void* aNormalSet,
                       int aTexCoordCount, int aTexCoordComponents, GLenum aTexCoordType,
                       const void* aTexCoordSet, int aColourCount, int aColourComponents,
                       GLenum aColourType, const void* aColourSet) override;

    // See VBO::setIndexData.
    void setIndexData(int anIndexCount, GLenum anIndexType, const void* anIndexSet) override;

    // Enable the client arrays, draw (glDrawElements with indices, else
    // glDrawArrays), disable them again.
    void display() override;
};

} // namespace Umbravis
