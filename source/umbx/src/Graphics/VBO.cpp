/*
 * Owns up to five OpenGL buffers (positions, texture coordinates, normals, colours, indices) and
 * the counts, types and byte sizes that describe them. setVertexData and storeIndexData fill the
 * description and upload the data, and drawElementsOrArrays reads the same fields to choose and
 * issue the draw call. Buffer names mean something only in the context recorded in m_context and
 * in those sharing its objects, so destroy and setVertexData first drop names that the current
 * context cannot reach, without a GL call. A name of 0 stands for "no buffer" throughout, and a
 * move hands the names over so that one object owns each buffer.
 */
#include "Umbravis/VBO.h"

#include <climits>
#include <string>
#include <utility>

#include "Umbravis/Exception.h"
#include "Umbravis/OpenGLUtilities.h"

namespace Umbravis
{

namespace
{

// Bytes per value of an attribute type; 0 for an absent attribute (type 0),
// -1 for a type that is not accepted.
int attributeTypeSize(GLenum aType, bool anAllowAbsent)
{
    switch (aType)
    {
    case GL_FLOAT:
        return 4;
    case GL_DOUBLE:
        return 8;
    case 0:
        return anAllowAbsent ? 0 : -1;
    default:
        return -1;
    }
}

// count x components x type size; throws when the type is not accepted or
// the size does not fit the 32-bit byte-size fields.
int attributeByteSize(int aCount, int aComponents, GLenum aType, bool anAllowAbsent)
{
    const int type_size = attributeTypeSize(aType, anAllowAbsent);
    // Only -1 is refused: a size of 0 is an absent attribute and leads to a byte size of 0.
    if (type_size < 0)
    {
        UMBX_THROW(Exception, "Invalid data type.");
    }
    // Widened before multiplying, so that the test below sees the real product: 200,000,000 x 3
    // floats make 2,400,000,000 bytes, above INT_MAX (2,147,483,647), where an int would have
    // overflowed.
    const long long size = (long long)aCount * (long long)aComponents * type_size;
    // The signs are tested on their own because two negative factors give a plausible size: -2 x
    // -3 x 4 is 24.
    if (aCount < 0 || aComponents < 0 || size > INT_MAX)
    {
        UMBX_THROW(Exception, "Invalid vertex buffer size: " + std::to_string(aCount) + " x " +
                                  std::to_string(aComponents) + " values of " +
                                  std::to_string(type_size) + " bytes.");
    }
    return int(size);
}

} // namespace

VBO::VBO()
    : m_vertex_vbo_id(0), m_texture_coord_vbo_id(0), m_normal_vbo_id(0), m_colour_vbo_id(0),
      m_index_vbo_id(0), m_context(0)
{
    // Sets the description but not the names or the context, hence their initialisers above.
    reset();
}

VBO::~VBO()
{
    VBO::destroy();
}

// Delegating to the default constructor zeroes the names first: the assignment starts with
// destroy, which would otherwise pass indeterminate names to OpenGL.
VBO::VBO(VBO&& aVBO) noexcept : VBO()
{
    *this = std::move(aVBO);
}

VBO& VBO::operator=(VBO&& aVBO) noexcept
{
    // Without this test a self-move would delete the very buffers it is meant to keep.
    if (this == &aVBO)
    {
        return *this;
    }
    // Has to come before the names are overwritten, or the buffers held so far could no longer be
    // deleted.
    VBO::destroy();

    // The source is left with names of 0, so its destructor has nothing to delete.
    m_vertex_vbo_id = std::exchange(aVBO.m_vertex_vbo_id, 0);
    m_texture_coord_vbo_id = std::exchange(aVBO.m_texture_coord_vbo_id, 0);
    m_normal_vbo_id = std::exchange(aVBO.m_normal_vbo_id, 0);
    m_colour_vbo_id = std::exchange(aVBO.m_colour_vbo_id, 0);
    m_index_vbo_id = std::exchange(aVBO.m_index_vbo_id, 0);
    m_context = std::exchange(aVBO.m_context, 0);

    m_normal_count = aVBO.m_normal_count;
    m_normal_components = aVBO.m_normal_components;
    m_colour_count = aVBO.m_colour_count;
    m_colour_components = aVBO.m_colour_components;
    m_texture_coord_count = aVBO.m_texture_coord_count;
    m_texture_coord_components = aVBO.m_texture_coord_components;
    m_vertex_count = aVBO.m_vertex_count;
    m_vertex_components = aVBO.m_vertex_components;
    m_index_count = aVBO.m_index_count;
    m_normal_byte_size = aVBO.m_normal_byte_size;
    m_colour_byte_size = aVBO.m_colour_byte_size;
    m_texture_coord_byte_size = aVBO.m_texture_coord_byte_size;
    m_vertex_byte_size = aVBO.m_vertex_byte_size;
    m_index_byte_size = aVBO.m_index_byte_size;
    m_normal_type = aVBO.m_normal_type;
    m_colour_type = aVBO.m_colour_type;
    m_texture_coord_type = aVBO.m_texture_coord_type;
    m_vertex_type = aVBO.m_vertex_type;
    m_index_type = aVBO.m_index_type;
    m_primitive_type = aVBO.m_primitive_type;
    m_usage = aVBO.m_usage;

    // The source no longer has buffers, so its counts and sizes must not describe any; its usage
    // hint returns to GL_DYNAMIC_DRAW too.
    aVBO.reset();
    return *this;
}

void VBO::destroy()
{
    // In a context that shares nothing with the buffers' own, the same numbers may belong to other
    // objects. After this call they are 0 and the deletions below do nothing.
    forgetBuffersOfAnotherContext();
    deleteBuffer(m_vertex_vbo_id);
    deleteBuffer(m_texture_coord_vbo_id);
    deleteBuffer(m_normal_vbo_id);
    deleteBuffer(m_colour_vbo_id);
    deleteBuffer(m_index_vbo_id);
    reset();
}

// Drops the names without deleting anything in OpenGL. The usage hint survives, so a following
// upload still uses it.
void VBO::forget()
{
    m_vertex_vbo_id = 0;
    m_texture_coord_vbo_id = 0;
    m_normal_vbo_id = 0;
    m_colour_vbo_id = 0;
    m_index_vbo_id = 0;
    m_context = 0;
    clearDescription();
}

bool VBO::holdsBuffers() const
{
    return m_vertex_vbo_id || m_texture_coord_vbo_id || m_normal_vbo_id || m_colour_vbo_id ||
           m_index_vbo_id;
}

bool VBO::holdsBuffersOfAnotherContext() const
{
    // An object without buffers gives false whatever m_context holds, so a stale context mark does
    // no harm once the buffers are gone.
    return holdsBuffers() && !sharesObjectsWithCurrentContext(m_context);
}

void VBO::forgetBuffersOfAnotherContext()
{
    if (holdsBuffersOfAnotherContext())
    {
        forget();
    }
}

// Must run before glGenBuffers writes a name: from the first name on, holdsBuffers is true and the
// mark is left alone. Buffers added later therefore belong with the first one.
void VBO::recordContext()
{
    if (!holdsBuffers())
    {
        m_context = markCurrentContext();
    }
}

void VBO::requireBuffersOfCurrentContext() const
{
    if (holdsBuffersOfAnotherContext())
    {
        UMBX_THROW(Exception, "The vertex buffers were made in an OpenGL context whose objects the "
                              "current one does not share.");
    }
}

// Leaves the names and m_context as they are, so it does not release anything by itself.
void VBO::reset()
{
    m_normal_count = 0;
    m_normal_components = 0;
    m_colour_count = 0;
    m_colour_components = 0;
    m_texture_coord_count = 0;
    m_texture_coord_components = 0;
    m_vertex_count = 0;
    m_vertex_components = 0;
    m_index_count = 0;

    m_normal_byte_size = 0;
    m_colour_byte_size = 0;
    m_texture_coord_byte_size = 0;
    m_vertex_byte_size = 0;
    m_index_byte_size = 0;

    m_normal_type = 0;
    m_colour_type = 0;
    m_texture_coord_type = 0;
    m_vertex_type = 0;
    m_index_type = 0;
    m_primitive_type = 0;
    m_usage = GL_DYNAMIC_DRAW;
}

void VBO::clearDescription()
{
    // The hint is chosen before the data are set, as XRayDetector does, and so has to outlive the
    // clearing that setVertexData starts with.
    const GLenum usage = m_usage;
    reset();
    m_usage = usage;
}

// Describes and uploads all vertex attributes at once. An attribute that is not wanted is passed
// as count 0, components 0, type 0 and a null pointer. The index count is cleared as well, so
// indices have to be given again after this call; until then drawing goes through glDrawArrays.
void VBO::setVertexData(GLenum aPrimitiveType, int aVertexCount, int aVertexComponents,
                        GLenum aVertexType, const void* aVertexSet, int aNormalCount,
                        int aNormalComponents, GLenum aNormalType, const void* aNormalSet,
                        int aTexCoordCount, int aTexCoordComponents, GLenum aTexCoordType,
                        const void* aTexCoordSet, int aColourCount, int aColourComponents,
                        GLenum aColourType, const void* aColourSet)
{
    // Buffers that this context cannot reach are replaced by new ones.
    forgetBuffersOfAnotherContext();
    // The description: everything but the buffer names and the usage hint is replaced.
    clearDescription();

    m_primitive_type = aPrimitiveType;
    m_vertex_count = aVertexCount;
    m_vertex_components = aVertexComponents;
    m_vertex_type = aVertexType;
    m_normal_count = aNormalCount;
    m_normal_components = aNormalComponents;
    m_normal_type = aNormalType;
    m_texture_coord_count = aTexCoordCount;
    m_texture_coord_components = aTexCoordComponents;
    m_texture_coord_type = aTexCoordType;
    m_colour_count = aColourCount;
    m_colour_components = aColourComponents;
    m_colour_type = aColourType;

    m_normal_byte_size = attributeByteSize(aNormalCount, aNormalComponents, aNormalType, true);
    m_colour_byte_size = attributeByteSize(aColourCount, aColourComponents, aColourType, true);
    m_texture_coord_byte_size =
        attributeByteSize(aTexCoordCount, aTexCoordComponents, aTexCoordType, true);
    // Positions are the one attribute that may not be absent: type 0 throws here, while the three
    // calls above accept it. All four sizes are checked before the upload starts.
    m_vertex_byte_size = attributeByteSize(aVertexCount, aVertexComponents, aVertexType, false);

    uploadVertexData(aVertexSet, aNormalSet, aTexCoordSet, aColourSet);
}

// Signed and floating-point index types throw, since glDrawElements takes just these three. Twelve
// byte indices give 12 bytes, twelve GL_UNSIGNED_INT indices 48.
int VBO::indexByteSize(int anIndexCount, GLenum anIndexType)
{
    int type_size = 0;
    switch (anIndexType)
    {
    case GL_UNSIGNED_BYTE:
        type_size = 1;
        break;
    case GL_UNSIGNED_SHORT:
        type_size = 2;
        break;
    case GL_UNSIGNED_INT:
        type_size = 4;
        break;
    default:
        UMBX_THROW(Exception, "Invalid data type.");
    }
    const long long size = (long long)anIndexCount * type_size;
    if (anIndexCount < 0 || size > INT_MAX)
    {
        UMBX_THROW(Exception, "Invalid index buffer size: " + std::to_string(anIndexCount) +
                                  " indices of " + std::to_string(type_size) + " bytes.");
    }
    return int(size);
}

// A null pointer or a count of 0 removes the index buffer, after which drawing uses the vertices
// in order. The type has to be valid even then, because indexByteSize runs in both cases.
void VBO::storeIndexData(int anIndexCount, GLenum anIndexType, const void* anIndexSet)
{
    m_index_count = anIndexCount;
    if (anIndexSet && anIndexCount != 0 && m_index_vbo_id == 0)
    {
        recordContext();
        glGenBuffers(1, &m_index_vbo_id);
    }
    m_index_byte_size = indexByteSize(anIndexCount, anIndexType);
    m_index_type = anIndexType;

    if (anIndexCount != 0 && anIndexSet && m_index_byte_size != 0)
    {
        uploadBuffer(m_index_vbo_id, GL_ELEMENT_ARRAY_BUFFER, m_index_byte_size, anIndexSet);
        // The binding is not left behind; drawElementsOrArrays binds the buffer itself before it
        // draws.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
    else
    {
        deleteBuffer(m_index_vbo_id);
    }
}

void VBO::drawElementsOrArrays()
{
    // Indices are read from the element buffer only, never from client memory.
    if (m_index_count != 0 && m_index_vbo_id != 0)
    {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_index_vbo_id);
        // With an element buffer bound, the null pointer is an offset of 0 into that buffer, not a
        // client address.
        glDrawElements(m_primitive_type, m_index_count, m_index_type, nullptr);
    }
    else
    {
        glDrawArrays(m_primitive_type, 0, m_vertex_count);
    }
}

// Makes the buffer on first use and keeps its name afterwards: glBufferData replaces the whole
// store, so a later upload may have another size.
void VBO::uploadBuffer(GLuint& aBufferId, GLenum aTarget, int aByteSize, const void* aData)
{
    if (aBufferId == 0)
    {
        recordContext();
        glGenBuffers(1, &aBufferId);
    }
    glBindBuffer(aTarget, aBufferId);
    glBufferData(aTarget, GLsizeiptr(aByteSize), aData, m_usage);
    UMBX_CHECK_GL_ERRORS();
}

void VBO::deleteBuffer(GLuint& aBufferId)
{
    if (aBufferId != 0)
    {
        glDeleteBuffers(1, &aBufferId);
        // Zeroed through the reference, so a second call does nothing and holdsBuffers no longer
        // counts it.
        aBufferId = 0;
    }
}

} // namespace Umbravis
