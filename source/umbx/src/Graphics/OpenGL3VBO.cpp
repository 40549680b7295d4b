/*
 * Draws a mesh through a vertex array object, which records the buffer, layout and enabled state
 * of each attribute, while the ids, counts and types live in the base class VBO. uploadVertexData
 * and setIndexData fill buffers from memory, whereas setVertexVBO and setIndexVBO adopt buffers
 * created elsewhere. Both ways write into the same vertex array, which bindVertexArray creates on
 * first use, so display only has to bind it and draw. The methods bind vertex array 0 again when
 * done, so that later GL calls do not change the recorded state.
 */
#include "Umbravis/OpenGL3VBO.h"

#include <utility>

#include "Umbravis/Exception.h"
#include "Umbravis/OpenGLUtilities.h"

namespace Umbravis
{

namespace
{

// Generic attribute locations, matching Shader::linkProgram.
const GLuint g_vertex_location = 0;
const GLuint g_tex_coord_location = 1;
const GLuint g_normal_location = 2;
const GLuint g_colour_location = 3;

} // namespace

OpenGL3VBO::OpenGL3VBO() : m_vertex_array_id(0) {}

// Called here because once the base destructor runs, this part of the object is gone and the
// vertex array could no longer be deleted.
OpenGL3VBO::~OpenGL3VBO()
{
    destroy();
}

// The source is left with id 0, so its destructor does not delete the vertex array that now
// belongs to this object.
OpenGL3VBO::OpenGL3VBO(OpenGL3VBO&& aVBO) noexcept
    : VBO(std::move(aVBO)), m_vertex_array_id(std::exchange(aVBO.m_vertex_array_id, 0))
{
}

OpenGL3VBO& OpenGL3VBO::operator=(OpenGL3VBO&& aVBO) noexcept
{
    // destroy frees the GL objects held so far before the new ids overwrite them. Without the self
    // test it would delete the very objects that are to be kept.
    if (this != &aVBO)
    {
        destroy();
        VBO::operator=(std::move(aVBO));
        m_vertex_array_id = std::exchange(aVBO.m_vertex_array_id, 0);
    }
    return *this;
}

void OpenGL3VBO::destroy()
{
    if (m_vertex_array_id != 0)
    {
        glDeleteVertexArrays(1, &m_vertex_array_id);
        m_vertex_array_id = 0;
    }
    VBO::destroy();
}

void OpenGL3VBO::bindVertexArray()
{
    if (m_vertex_array_id == 0)
    {
        glGenVertexArrays(1, &m_vertex_array_id);
    }
    glBindVertexArray(m_vertex_array_id);
}

void OpenGL3VBO::enableAttribute(GLuint aLocation, int aComponents, GLenum aType)
{
    glEnableVertexAttribArray(aLocation);
    // This records whichever buffer is bound to GL_ARRAY_BUFFER, so the attribute's buffer must be
    // bound by now. The null pointer means offset 0, and GL_FALSE leaves integer values unscaled.
    glVertexAttribPointer(aLocation, aComponents, aType, GL_FALSE, 0, nullptr);
}

void OpenGL3VBO::uploadVertexData(const void* aVertexSet, const void* aNormalSet,
                                  const void* aTexCoordSet, const void* aColourSet)
{
    bindVertexArray();

    const struct
    {
        const void* data;
        GLuint* id;
        int byte_size;
        int components;
        GLenum type;
        GLuint location;
    } attributes[] = {
        {aNormalSet, &m_normal_vbo_id, m_normal_byte_size, m_normal_components, m_normal_type,
         g_normal_location},
        {aColourSet, &m_colour_vbo_id, m_colour_byte_size, m_colour_components, m_colour_type,
         g_colour_location},
        {aTexCoordSet, &m_texture_coord_vbo_id, m_texture_coord_byte_size,
         m_texture_coord_components, m_texture_coord_type, g_tex_coord_location},
        {aVertexSet, &m_vertex_vbo_id, m_vertex_byte_size, m_vertex_components, m_vertex_type,
         g_vertex_location},
    };
    for (const auto& attribute : attributes)
    {
        if (attribute.data)
        {
            uploadBuffer(*attribute.id, GL_ARRAY_BUFFER, attribute.byte_size, attribute.data);
            enableAttribute(attribute.location, attribute.components, attribute.type);
        }
        else
        {
            // Without new data the location is switched off, even where an older buffer exists,
            // and a shader then reads the constant current value of the attribute.
            glDisableVertexAttribArray(attribute.location);
        }
    }
    UMBX_CHECK_GL_ERRORS();

    // Attributes that disappeared lose their buffers; new vertices invalidate the indices.
    if (m_vertex_count == 0 && m_vertex_vbo_id != 0)
    {
        deleteBuffer(m_vertex_vbo_id);
        glDisableVertexAttribArray(g_vertex_location);
    }
    if (m_texture_coord_byte_size == 0 && m_texture_coord_vbo_id != 0)
    {
        deleteBuffer(m_texture_coord_vbo_id);
        glDisableVertexAttribArray(g_tex_coord_location);
    }
    if (m_normal_byte_size == 0 && m_normal_vbo_id != 0)
    {
        deleteBuffer(m_normal_vbo_id);
        glDisableVertexAttribArray(g_normal_location);
    }
    if (m_colour_byte_size == 0 && m_colour_vbo_id != 0)
    {
        deleteBuffer(m_colour_vbo_id);
        glDisableVertexAttribArray(g_colour_location);
    }
    if (m_index_count == 0)
    {
        deleteBuffer(m_index_vbo_id);
    }

    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    UMBX_CHECK_GL_ERRORS();
}

void OpenGL3VBO::setIndexData(int anIndexCount, GLenum anIndexType, const void* anIndexSet)
{
    // The index buffer binding is part of the vertex array state, so the array is bound while the
    // indices are stored. If storing throws, it is unbound before the exception goes on.
    bindVertexArray();
    try
    {
        storeIndexData(anIndexCount, anIndexType, anIndexSet);
    }
    catch (...)
    {
        glBindVertexArray(0);
        throw;
    }
    glBindVertexArray(0);
    UMBX_CHECK_GL_ERRORS();
}

void OpenGL3VBO::display()
{
    if (m_primitive_type == 0)
    {
        UMBX_THROW(Exception, "Invalid primitive type.");
    }
    glBindVertexArray(m_vertex_array_id);
    drawElementsOrArrays();
    UMBX_CHECK_GL_ERRORS();
    glBindVertexArray(0);
}

void OpenGL3VBO::setVertexVBO(int aVertexCount, GLuint aVertexBufferId, GLuint aNormalBufferId,
                              GLuint aTexCoordBufferId)
{
    clearDescription();
    m_vertex_count = aVertexCount;
    m_normal_count = aVertexCount;
    m_texture_coord_count = aVertexCount;
    m_vertex_components = 3;
    m_normal_components = 3;
    m_texture_coord_components = 2;
    m_vertex_type = GL_FLOAT;
    m_normal_type = GL_FLOAT;
    m_texture_coord_type = GL_FLOAT;
    // Three floats take 12 bytes and two take 8, so 100 vertices give 1200, 1200 and 800 bytes.
    m_vertex_byte_size = 12 * aVertexCount;
    m_normal_byte_size = 12 * aVertexCount;
    m_texture_coord_byte_size = 8 * aVertexCount;
    m_primitive_type = GL_TRIANGLES;

    bindVertexArray();

    const struct
    {
        GLuint given;
        GLuint* own;
        GLuint location;
        int components;
    } attributes[] = {
        {aNormalBufferId, &m_normal_vbo_id, g_normal_location, 3},
        {aTexCoordBufferId, &m_texture_coord_vbo_id, g_tex_coord_location, 2},
        {aVertexBufferId, &m_vertex_vbo_id, g_vertex_location, 3},
    };
    // This path takes no colours, so a colour location enabled by an earlier upload is switched
    // off.
    glDisableVertexAttribArray(g_colour_location);
    for (const auto& attribute : attributes)
    {
        if (attribute.given != 0)
        {
            // A buffer the object already owns stays in use.
            if (*attribute.own == 0)
            {
                *attribute.own = attribute.given;
            }
            glBindBuffer(GL_ARRAY_BUFFER, *attribute.own);
            enableAttribute(attribute.location, attribute.components, GL_FLOAT);
        }
        else
        {
            glDisableVertexAttribArray(attribute.location);
        }
    }

    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    UMBX_CHECK_GL_ERRORS();
}

void OpenGL3VBO::setIndexVBO(int anIndexCount, GLenum anIndexType, GLuint anIndexBufferId)
{
    m_index_count = anIndexCount;
    m_index_byte_size = indexByteSize(anIndexCount, anIndexType);
    m_index_type = anIndexType;

    bindVertexArray();
    // The given buffer is adopted only when the object has none yet and there are indices to draw.
    if (m_index_vbo_id == 0 && anIndexCount != 0)
    {
        m_index_vbo_id = anIndexBufferId;
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_index_vbo_id);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    UMBX_CHECK_GL_ERRORS();
}

} // namespace Umbravis
