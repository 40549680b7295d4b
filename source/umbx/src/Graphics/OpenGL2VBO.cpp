/*
 * Keeps each vertex attribute in its own buffer object and draws through the fixed-function client
 * arrays of OpenGL 2. uploadVertexData and setIndexData fill the buffers whose names, counts and
 * types live in members shared with the VBO base class. display then binds each buffer, points the
 * matching client array at it, draws, and switches the arrays off again. Nothing about the arrays
 * is remembered between draws, so display repeats the whole set-up on every call.
 */
#include "Umbravis/OpenGL2VBO.h"

#include <utility>

#include "Umbravis/Exception.h"
#include "Umbravis/OpenGLUtilities.h"

namespace Umbravis
{

OpenGL2VBO::OpenGL2VBO() = default;

OpenGL2VBO::~OpenGL2VBO()
{
    destroy();
}

OpenGL2VBO::OpenGL2VBO(OpenGL2VBO&& aVBO) noexcept : VBO(std::move(aVBO)) {}

OpenGL2VBO& OpenGL2VBO::operator=(OpenGL2VBO&& aVBO) noexcept
{
    VBO::operator=(std::move(aVBO));
    return *this;
}

void OpenGL2VBO::uploadVertexData(const void* aVertexSet, const void* aNormalSet,
                                  const void* aTexCoordSet, const void* aColourSet)
{
    // A null pointer uploads nothing for that attribute. Its existing buffer survives unless the
    // count or byte size tested further down is 0.
    if (aNormalSet)
    {
        uploadBuffer(m_normal_vbo_id, GL_ARRAY_BUFFER, m_normal_byte_size, aNormalSet);
    }
    if (aColourSet)
    {
        uploadBuffer(m_colour_vbo_id, GL_ARRAY_BUFFER, m_colour_byte_size, aColourSet);
    }
    if (aTexCoordSet)
    {
        uploadBuffer(m_texture_coord_vbo_id, GL_ARRAY_BUFFER, m_texture_coord_byte_size,
                     aTexCoordSet);
    }
    if (aVertexSet)
    {
        uploadBuffer(m_vertex_vbo_id, GL_ARRAY_BUFFER, m_vertex_byte_size, aVertexSet);
    }

    // Attributes that disappeared lose their buffers; new vertices invalidate the indices.
    if (m_vertex_count == 0)
    {
        deleteBuffer(m_vertex_vbo_id);
    }
    if (m_texture_coord_byte_size == 0)
    {
        deleteBuffer(m_texture_coord_vbo_id);
    }
    if (m_normal_byte_size == 0)
    {
        deleteBuffer(m_normal_vbo_id);
    }
    if (m_colour_byte_size == 0)
    {
        deleteBuffer(m_colour_vbo_id);
    }
    if (m_index_count == 0)
    {
        deleteBuffer(m_index_vbo_id);
    }

    glBindBuffer(GL_ARRAY_BUFFER, 0);
    UMBX_CHECK_GL_ERRORS();
}

void OpenGL2VBO::setIndexData(int anIndexCount, GLenum anIndexType, const void* anIndexSet)
{
    forgetBuffersOfAnotherContext();
    storeIndexData(anIndexCount, anIndexType, anIndexSet);
    UMBX_CHECK_GL_ERRORS();
}

void OpenGL2VBO::display()
{
    if (m_primitive_type == 0)
    {
        UMBX_THROW(Exception, "Invalid primitive type.");
    }
    // This check comes before the flags below, because they trust the buffer names held by the
    // object.
    requireBuffersOfCurrentContext();

    // An attribute is drawn only from a buffer: a count without a buffer would
    // make the client array read from address 0.
    const bool normals = m_normal_count != 0 && m_normal_vbo_id != 0;
    const bool colours = m_colour_count != 0 && m_colour_vbo_id != 0;
    const bool vertices = m_vertex_count != 0 && m_vertex_vbo_id != 0;
    const bool tex_coords = m_texture_coord_count != 0 && m_texture_coord_vbo_id != 0;

    if (normals)
    {
        // The pointer call takes its data from whichever buffer is bound to GL_ARRAY_BUFFER at
        // that moment, so the bind must come first. With a buffer bound, nullptr means offset 0,
        // and stride 0 means tightly packed values.
        glBindBuffer(GL_ARRAY_BUFFER, m_normal_vbo_id);
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(m_normal_type, 0, nullptr);
    }
    if (colours)
    {
        glBindBuffer(GL_ARRAY_BUFFER, m_colour_vbo_id);
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(m_colour_components, m_colour_type, 0, nullptr);
    }
    if (vertices)
    {
        glBindBuffer(GL_ARRAY_BUFFER, m_vertex_vbo_id);
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(m_vertex_components, m_vertex_type, 0, nullptr);
    }
    if (tex_coords)
    {
        glBindBuffer(GL_ARRAY_BUFFER, m_texture_coord_vbo_id);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(m_texture_coord_components, m_texture_coord_type, 0, nullptr);
    }
    UMBX_CHECK_GL_ERRORS();

    // Without positions there is nothing to draw, but the clean-up below still runs for the arrays
    // enabled above.
    if (vertices)
    {
        drawElementsOrArrays();
        UMBX_CHECK_GL_ERRORS();
    }

    // Client array switches belong to the context, not to this object. One left enabled would be
    // read by the next draw call of any other object.
    if (normals)
    {
        glDisableClientState(GL_NORMAL_ARRAY);
    }
    if (colours)
    {
        glDisableClientState(GL_COLOR_ARRAY);
    }
    if (vertices)
    {
        glDisableClientState(GL_VERTEX_ARRAY);
    }
    if (tex_coords)
    {
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    UMBX_CHECK_GL_ERRORS();
}

} // namespace Umbravis
