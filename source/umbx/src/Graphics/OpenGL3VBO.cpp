/*
 * Draws from attribute buffers through vertex array objects, which OpenGL does not share between
 * contexts, so one is kept per context in m_vertex_arrays. A change to the set of attributes only
 * bumps m_layout; bindVertexArray compares that number with the one stored in the current
 * context's vertex array and records the attributes again when they differ. Buffers are either
 * uploaded here or adopted by name from the caller. Vertex arrays whose context is not current on
 * release go to a shared orphan list, which is emptied for a context at its next bind.
 */
#include "Umbravis/OpenGL3VBO.h"

#include <algorithm>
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

// Maps a location to its bit in m_enabled_locations, so location 2 gives 4 and locations 0 and 2
// together give 5.
unsigned int locationBit(GLuint aLocation)
{
    return 1u << aLocation;
}

// Vertex arrays left behind in a context that was not current when their object
// was destroyed: (context serial, name). Never destroyed itself, so objects
// destroyed during static destruction can still reach it.
std::vector<std::pair<std::uint64_t, GLuint>>& orphanVertexArrays()
{
    static auto* orphans = new std::vector<std::pair<std::uint64_t, GLuint>>();
    return *orphans;
}

// Deletes the orphans of aContext, which is current.
void deleteOrphansOf(std::uint64_t aContext)
{
    auto& orphans = orphanVertexArrays();
    for (std::size_t i = 0; i < orphans.size();)
    {
        if (orphans[i].first == aContext)
        {
            glDeleteVertexArrays(1, &orphans[i].second);
            // The last entry fills the gap, as order does not matter. The index stays put so that
            // the entry moved in is tested too.
            orphans[i] = orphans.back();
            orphans.pop_back();
        }
        else
        {
            ++i;
        }
    }
}

} // namespace

// The layout starts at 1 because a new vertex array is stored with layout 0, which forces its
// first bind to record the attributes.
OpenGL3VBO::OpenGL3VBO() : m_enabled_locations(0), m_layout(1) {}

OpenGL3VBO::~OpenGL3VBO()
{
    destroy();
}

// m_layout is copied along with the vertex arrays, so those already recorded still match and need
// no second recording.
OpenGL3VBO::OpenGL3VBO(OpenGL3VBO&& aVBO) noexcept
    : VBO(std::move(aVBO)), m_vertex_arrays(std::move(aVBO.m_vertex_arrays)),
      m_enabled_locations(std::exchange(aVBO.m_enabled_locations, 0)), m_layout(aVBO.m_layout)
{
    aVBO.m_vertex_arrays.clear();
}

OpenGL3VBO& OpenGL3VBO::operator=(OpenGL3VBO&& aVBO) noexcept
{
    if (this != &aVBO)
    {
        // The old vertex arrays and buffers must be released while their names are still held,
        // before the members are overwritten.
        destroy();
        VBO::operator=(std::move(aVBO));
        m_vertex_arrays = std::move(aVBO.m_vertex_arrays);
        aVBO.m_vertex_arrays.clear();
        // With layouts 3 and 7 the result is 8, a number that no vertex array of either object can
        // carry.
        m_enabled_locations = std::exchange(aVBO.m_enabled_locations, 0);
        // Past every layout of both objects, so no vertex array counts as recorded.
        m_layout = std::max(m_layout, aVBO.m_layout) + 1;
    }
    return *this;
}

void OpenGL3VBO::destroy()
{
    releaseVertexArrays();
    VBO::destroy();
}

void OpenGL3VBO::forget()
{
    releaseVertexArrays();
    VBO::forget();
}

// A vertex array can be deleted only while its own context is current. One of another context is
// queued as an orphan. The layout bump makes any vertex array created later record its attributes
// afresh.
void OpenGL3VBO::releaseVertexArrays()
{
    if (!m_vertex_arrays.empty())
    {
        const std::uint64_t current = getCurrentContextSerial();
        for (const VertexArray& vertex_array : m_vertex_arrays)
        {
            if (vertex_array.context == current)
            {
                glDeleteVertexArrays(1, &vertex_array.id);
            }
            else if (current != 0)
            {
                orphanVertexArrays().emplace_back(vertex_array.context, vertex_array.id);
            }
            // Without a current context (at exit) no context is left to delete them in.
        }
        m_vertex_arrays.clear();
    }
    m_enabled_locations = 0;
    ++m_layout;
}

// Returns 0 when no vertex array has been made for the current context yet; it never creates one.
GLuint OpenGL3VBO::getVertexArrayId() const
{
    const std::uint64_t current = getCurrentContextSerial();
    for (const VertexArray& vertex_array : m_vertex_arrays)
    {
        if (vertex_array.context == current)
        {
            return vertex_array.id;
        }
    }
    return 0;
}

// Finds or creates the vertex array of the current context, binds it and brings it up to date. It
// stays bound on return, so each caller has to bind 0 when it is done.
void OpenGL3VBO::bindVertexArray()
{
    requireCurrentContext("A vertex array");
    const std::uint64_t current = getCurrentContextSerial();
    deleteOrphansOf(current);

    VertexArray* found = nullptr;
    for (VertexArray& vertex_array : m_vertex_arrays)
    {
        if (vertex_array.context == current)
        {
            found = &vertex_array;
            break;
        }
    }
    if (!found)
    {
        GLuint id = 0;
        glGenVertexArrays(1, &id);
        m_vertex_arrays.push_back({current, id, 0});
        found = &m_vertex_arrays.back();
    }
    glBindVertexArray(found->id);
    // Only this context's vertex array is refreshed. Those of other contexts keep their older
    // layout number and catch up when they are next bound.
    if (found->layout != m_layout)
    {
        recordAttributes();
        found->layout = m_layout;
    }
}

// Writes the attribute set into the vertex array that is bound, so it must be called with the
// right one bound, as bindVertexArray does.
void OpenGL3VBO::recordAttributes() const
{
    const struct
    {
        GLuint id;
        GLuint location;
        int components;
        GLenum type;
    } attributes[] = {
        {m_normal_vbo_id, g_normal_location, m_normal_components, m_normal_type},
        {m_colour_vbo_id, g_colour_location, m_colour_components, m_colour_type},
        {m_texture_coord_vbo_id, g_tex_coord_location, m_texture_coord_components,
         m_texture_coord_type},
        {m_vertex_vbo_id, g_vertex_location, m_vertex_components, m_vertex_type},
    };
    for (const auto& attribute : attributes)
    {
        if ((m_enabled_locations & locationBit(attribute.location)) && attribute.id != 0)
        {
            // glVertexAttribPointer stores the buffer bound at that moment in the vertex array, so
            // each attribute needs its own bind before enableAttribute.
            glBindBuffer(GL_ARRAY_BUFFER, attribute.id);
            enableAttribute(attribute.location, attribute.components, attribute.type);
        }
        else
        {
            // The vertex array may have been recorded with an earlier layout, so a dropped
            // attribute has to be switched off explicitly.
            glDisableVertexAttribArray(attribute.location);
        }
    }
    // The GL_ARRAY_BUFFER binding is not part of a vertex array, so clearing it leaves the
    // recorded attributes intact.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    UMBX_CHECK_GL_ERRORS();
}

void OpenGL3VBO::changeLayout(unsigned int anEnabledLocations)
{
    m_enabled_locations = anEnabledLocations;
    ++m_layout;
}

void OpenGL3VBO::enableAttribute(GLuint aLocation, int aComponents, GLenum aType)
{
    glEnableVertexAttribArray(aLocation);
    // GL_FALSE passes integer values on without scaling them to the unit range. Stride 0 means
    // packed values, and nullptr is offset 0 in the bound buffer.
    glVertexAttribPointer(aLocation, aComponents, aType, GL_FALSE, 0, nullptr);
}

void OpenGL3VBO::uploadVertexData(const void* aVertexSet, const void* aNormalSet,
                                  const void* aTexCoordSet, const void* aColourSet)
{
    requireCurrentContext("A vertex buffer upload");
    const struct
    {
        const void* data;
        GLuint* id;
        int byte_size;
        GLuint location;
    } attributes[] = {
        {aNormalSet, &m_normal_vbo_id, m_normal_byte_size, g_normal_location},
        {aColourSet, &m_colour_vbo_id, m_colour_byte_size, g_colour_location},
        {aTexCoordSet, &m_texture_coord_vbo_id, m_texture_coord_byte_size, g_tex_coord_location},
        {aVertexSet, &m_vertex_vbo_id, m_vertex_byte_size, g_vertex_location},
    };
    // The mask is rebuilt from nothing, so an attribute passed as null is not drawn after this
    // call even if its buffer is kept.
    unsigned int enabled = 0;
    for (const auto& attribute : attributes)
    {
        if (attribute.data)
        {
            uploadBuffer(*attribute.id, GL_ARRAY_BUFFER, attribute.byte_size, attribute.data);
            enabled |= locationBit(attribute.location);
        }
    }
    UMBX_CHECK_GL_ERRORS();

    // Attributes that disappeared lose their buffers; new vertices invalidate the indices.
    if (m_vertex_count == 0)
    {
        deleteBuffer(m_vertex_vbo_id);
        enabled &= ~locationBit(g_vertex_location);
    }
    if (m_texture_coord_byte_size == 0)
    {
        deleteBuffer(m_texture_coord_vbo_id);
        enabled &= ~locationBit(g_tex_coord_location);
    }
    if (m_normal_byte_size == 0)
    {
        deleteBuffer(m_normal_vbo_id);
        enabled &= ~locationBit(g_normal_location);
    }
    if (m_colour_byte_size == 0)
    {
        deleteBuffer(m_colour_vbo_id);
        enabled &= ~locationBit(g_colour_location);
    }
    if (m_index_count == 0)
    {
        deleteBuffer(m_index_vbo_id);
    }

    // The layout changes only after the buffers are final, since the bind that follows records
    // their names.
    changeLayout(enabled);
    bindVertexArray();
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    UMBX_CHECK_GL_ERRORS();
}

void OpenGL3VBO::setIndexData(int anIndexCount, GLenum anIndexType, const void* anIndexSet)
{
    forgetBuffersOfAnotherContext();
    // The element buffer binding is part of the vertex array state, so this object's own vertex
    // array must be bound while the indices are stored.
    bindVertexArray();
    try
    {
        storeIndexData(anIndexCount, anIndexType, anIndexSet);
    }
    catch (...)
    {
        // Leaving the vertex array bound after a failure would let a later element buffer binding
        // by other code alter it.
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
    requireBuffersOfCurrentContext();
    bindVertexArray();
    drawElementsOrArrays();
    UMBX_CHECK_GL_ERRORS();
    glBindVertexArray(0);
}

// Describes triangles made of float data already held in the caller's buffers, without uploading
// anything. A buffer name of 0 leaves that attribute disabled.
void OpenGL3VBO::setVertexVBO(int aVertexCount, GLuint aVertexBufferId, GLuint aNormalBufferId,
                              GLuint aTexCoordBufferId)
{
    forgetBuffersOfAnotherContext();
    recordContext();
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
    // Three floats take 12 bytes and two take 8, so 100 vertices give 1200 bytes of positions,
    // 1200 of normals and 800 of texture coordinates.
    m_vertex_byte_size = 12 * aVertexCount;
    m_normal_byte_size = 12 * aVertexCount;
    m_texture_coord_byte_size = 8 * aVertexCount;
    m_primitive_type = GL_TRIANGLES;

    const struct
    {
        GLuint given;
        GLuint* own;
        GLuint location;
    } attributes[] = {
        {aNormalBufferId, &m_normal_vbo_id, g_normal_location},
        {aTexCoordBufferId, &m_texture_coord_vbo_id, g_tex_coord_location},
        {aVertexBufferId, &m_vertex_vbo_id, g_vertex_location},
    };
    unsigned int enabled = 0;
    for (const auto& attribute : attributes)
    {
        if (attribute.given != 0)
        {
            // A buffer the object already owns stays in use.
            if (*attribute.own == 0)
            {
                *attribute.own = attribute.given;
            }
            enabled |= locationBit(attribute.location);
        }
    }
    changeLayout(enabled);

    bindVertexArray();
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
    // The given name is adopted only when no index buffer is held yet and there are indices to
    // draw; otherwise the name already held stays in use.
    if (m_index_vbo_id == 0 && anIndexCount != 0)
    {
        recordContext();
        m_index_vbo_id = anIndexBufferId;
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_index_vbo_id);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    UMBX_CHECK_GL_ERRORS();
}

} // namespace Umbravis
