#pragma once

// Vertex buffers recorded in a vertex-array object for the OpenGL 3.2 core profile.

#include <cstdint>
#include <vector>

#include "Umbravis/VBO.h"

namespace Umbravis
{

// VBO for OpenGL 3.2 core contexts: the attributes are recorded in a
// vertex-array object with generic locations matching Shader::linkProgram
// ("in_Vertex" 0, "in_TexCoord" 1, "in_Normal" 2, colours 3).
//
// Buffers are shared between the contexts of a share group, vertex-array
// objects are not: the object keeps one per context it is used in
// (getCurrentContextSerial), made on first use there and recorded again when
// the attributes changed since. The vertex arrays of other contexts that
// destroy() cannot delete from the current one are deleted the next time their
// context is current and an OpenGL3VBO is used.
class OpenGL3VBO : public VBO
{
public:
    // Empty: no buffers, no vertex-array object, usage GL_DYNAMIC_DRAW.
    OpenGL3VBO();

    // Deletes the vertex-array object and the buffers.
    ~OpenGL3VBO() override;

    // Transfer the buffers and the vertex-array object; the source is left empty.
    OpenGL3VBO(OpenGL3VBO&& aVBO) noexcept;
    OpenGL3VBO& operator=(OpenGL3VBO&& aVBO) noexcept;

    // Delete the vertex-array object, then the buffers (see VBO::destroy).
    void destroy() override;

    // Delete the vertex-array object, then forget the buffers (see VBO::forget).
    void forget() override;

    // See VBO::setIndexData; the element buffer is recorded in the vertex-array object.
    void setIndexData(int anIndexCount, GLenum anIndexType, const void* anIndexSet) override;

    // Bind the vertex-array object and draw (glDrawElements with indices, else glDrawArrays).
    void display() override;

    // Adopt buffers filled elsewhere (3 float vertex and normal components, 2
    // texture-coordinate components, GL_TRIANGLES); a name of 0 means absent.
    // A buffer the object already owns stays in use. Adopted names are owned
    // and deleted by this object.
    void setVertexVBO(int aVertexCount, GLuint aVertexBufferId, GLuint aNormalBufferId,
                      GLuint aTexCoordBufferId);

    // Adopt an element buffer filled elsewhere (type checked as in setIndexData);
    // kept when the object already owns one.
    void setIndexVBO(int anIndexCount, GLenum anIndexType, GLuint anIndexBufferId);

    // Vertex-array object of the current context, 0 when it has none yet.
    GLuint getVertexArrayId() const;

protected:
    // Fill the buffers and record them in the vertex-array object.
    void uploadVertexData(const void* aVertexSet, const void* aNormalSet, const void* aTexCoordSet,
                          const void* aColourSet) override;

private:
    // One vertex-array object and the attribute layout it holds.
    struct VertexArray
    {
        std::uint64_t context; // getCurrentContextSerial() of its context
        GLuint id;
        std::uint64_t layout; // m_layout of the attributes recorded in it
    };

    // Delete the current context's vertex-array object; leave those of other
    // contexts to be deleted there.
    void releaseVertexArrays();

    // Bind the current context's vertex-array object, made when missing and
    // recorded when the layout changed since. Throws Exception without a context.
    void bindVertexArray();

    // Point the enabled locations at their buffers and disable the others, in
    // the bound vertex-array object.
    void recordAttributes() const;

    // A new attribute layout (enabled locations, buffers, components, types):
    // every vertex-array object records it again when next bound.
    void changeLayout(unsigned int anEnabledLocations);

    // Point one generic location at the bound GL_ARRAY_BUFFER.
    static void enableAttribute(GLuint aLocation, int aComponents, GLenum aType);

    std::vector<VertexArray> m_vertex_arrays;
    // Bit k set: location k is enabled in the layout.
    unsigned int m_enabled_locations;
    std::uint64_t m_layout;
};

} // namespace Umbravis
