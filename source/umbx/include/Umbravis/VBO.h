#pragma once

// Owner of the OpenGL buffer objects of one drawable.

#include <GL/glew.h>

#include <cstdint>

namespace Umbravis
{

// Abstract owner of up to four vertex attribute buffers (positions, normals,
// texture coordinates, colours), an optional index buffer and the primitive
// type to draw them with. OpenGL3VBO implements it for the OpenGL 3.2 core
// profile (generic attribute locations: vertices 0, texture coordinates 1,
// normals 2, colours 3), OpenGL2VBO with the client arrays of OpenGL 2.
// Owners pick OpenGL3VBO when isOpenGL32Available() is true, hold the object
// by a pointer to VBO and use its virtual operations.
//
// The object owns every buffer name it holds (adopted ones included) and
// deletes them in destroy(). Data handed to the setters is copied into the
// buffers at once. Not copyable: copying names would delete them twice; a move
// transfers them and leaves the source empty. Every operation needs the OpenGL
// context current on the calling thread.
//
// The buffers belong to the share group of the context they were made in. In a
// context outside it (or with none current) the same numbers name other buffers,
// or none: there they are never filled, drawn or deleted. destroy() and the
// setters forget them (their share group frees them) and the setters make new
// ones; display() refuses them.
class VBO
{
public:
    VBO(const VBO&) = delete;
    VBO& operator=(const VBO&) = delete;

    // Deletes the buffers.
    virtual ~VBO();

    // Delete all buffers (forget them when they belong to another context),
    // set their names to 0 and reset().
    virtual void destroy();

    // Set every name to 0 without deleting anything and clear the description
    // (the usage hint stays).
    virtual void forget();

    // True when the object holds buffers that the current context cannot reach
    // (made in a context it shares nothing with, or none is current).
    bool holdsBuffersOfAnotherContext() const;

    // Forgets the buffers (forget()) when the current context cannot reach them, so
    // that the next upload makes new ones here.
    void forgetBuffersOfAnotherContext();

    // Upload the attributes (copied at once); a null data pointer means the
    // attribute is absent (its count, components and type are then 0). Types
    // are GL_FLOAT or GL_DOUBLE (vertices), or 0 as well for the others;
    // anything else throws Exception "Invalid data type.". Buffers are created
    // only when missing; buffers of absent attributes and the index buffer are
    // deleted.
    void setVertexData(GLenum aPrimitiveType, int aVertexCount, int aVertexComponents,
                       GLenum aVertexType, const void* aVertexSet, int aNormalCount,
                       int aNormalComponents, GLenum aNormalType, const void* aNormalSet,
                       int aTexCoordCount, int aTexCoordComponents, GLenum aTexCoordType,
                       const void* aTexCoordSet, int aColourCount, int aColourComponents,
                       GLenum aColourType, const void* aColourSet);

    // Upload indices of aType GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT or
    // GL_UNSIGNED_INT (else Exception "Invalid data type."); a count of 0 or
    // null data deletes the index buffer. Must follow setVertexData.
    virtual void setIndexData(int anIndexCount, GLenum anIndexType, const void* anIndexSet) = 0;

    // Draw with the current program and state; throws Exception
    // "Invalid primitive type." when no primitive type is set.
    virtual void display() = 0;

    // Clear every count, component count, byte size, type and the primitive
    // type; usage hint back to GL_DYNAMIC_DRAW; buffer names stay.
    void reset();

    // Usage passed to glBufferData (GL_STATIC_DRAW, GL_DYNAMIC_DRAW ...); set it before uploading.
    void setBufferUsageHint(GLenum aUsage) { m_usage = aUsage; }
    GLenum getBufferUsageHint() const { return m_usage; }

    // Buffer names, 0 when absent.
    GLuint getVertexBufferId() const { return m_vertex_vbo_id; }
    GLuint getTexCoordBufferId() const { return m_texture_coord_vbo_id; }
    GLuint getNormalBufferId() const { return m_normal_vbo_id; }
    GLuint getColourBufferId() const { return m_colour_vbo_id; }
    GLuint getIndexBufferId() const { return m_index_vbo_id; }

    // Number of vertices; also the count drawn without indices.
    int getVertexCount() const { return m_vertex_count; }
    int getVertexComponents() const { return m_vertex_components; }
    int getNormalCount() const { return m_normal_count; }
    int getNormalComponents() const { return m_normal_components; }
    int getTexCoordCount() const { return m_texture_coord_count; }
    int getTexCoordComponents() const { return m_texture_coord_components; }
    int getColourCount() const { return m_colour_count; }
    int getColourComponents() const { return m_colour_components; }

    // Number of indices; 0 means drawing without indices.
    int getIndexCount() const { return m_index_count; }

    // Sizes in bytes of the uploaded data.
    int getVertexByteSize() const { return m_vertex_byte_size; }
    int getNormalByteSize() const { return m_normal_byte_size; }
    int getTexCoordByteSize() const { return m_texture_coord_byte_size; }
    int getColourByteSize() const { return m_colour_byte_size; }
    int getIndexByteSize() const { return m_index_byte_size; }

    // Data types (GLenum tags), 0 when absent.
    GLenum getVertexType() const { return m_vertex_type; }
    GLenum getNormalType() const { return m_normal_type; }
    GLenum getTexCoordType() const { return m_texture_coord_type; }
    GLenum getColourType() const { return m_colour_type; }
    GLenum getIndexType() const { return m_index_type; }

    // Primitive passed to the draw call (GL_TRIANGLES, GL_LINES ...), 0 when not set.
    GLenum getPrimitiveType() const { return m_primitive_type; }

protected:
    // No buffers, counts 0, usage GL_DYNAMIC_DRAW.
    VBO();

    // Transfer the description and the names; the source is left empty.
    VBO(VBO&& aVBO) noexcept;
    VBO& operator=(VBO&& aVBO) noexcept;

    // reset() keeping the usage hint.
    void clearDescription();

    // Second step of setVertexData, once the description is stored and checked:
    // fill the buffers of the attributes given (null data: absent) and delete
    // those of absent attributes and the index buffer.
    virtual void uploadVertexData(const void* aVertexSet, const void* aNormalSet,
                                  const void* aTexCoordSet, const void* aColourSet) = 0;

    // anIndexCount x bytes per index of anIndexType (1, 2 or 4); throws
    // Exception "Invalid data type." for another type.
    static int indexByteSize(int anIndexCount, GLenum anIndexType);

    // Shared body of setIndexData: store the count and type, then fill the index
    // buffer, or delete it for a count of 0 or null data. A vertex-array object
    // that records the element buffer must be bound by the caller.
    void storeIndexData(int anIndexCount, GLenum anIndexType, const void* anIndexSet);

    // Draw m_primitive_type: glDrawElements from the index buffer when there is
    // one, else glDrawArrays over the vertices.
    void drawElementsOrArrays();

    // Create (when missing) and fill one buffer bound to aTarget.
    void uploadBuffer(GLuint& aBufferId, GLenum aTarget, int aByteSize, const void* aData);

    // Delete one buffer when it exists; its name becomes 0.
    static void deleteBuffer(GLuint& aBufferId);

    // True when the object holds at least one buffer name.
    bool holdsBuffers() const;

    // Before a name is made or adopted: an object that holds none records the
    // current context as the one its names belong to.
    void recordContext();

    // Throws Exception when the buffers cannot be drawn in the current context.
    void requireBuffersOfCurrentContext() const;

    GLuint m_vertex_vbo_id;
    GLuint m_texture_coord_vbo_id;
    GLuint m_normal_vbo_id;
    GLuint m_colour_vbo_id;
    GLuint m_index_vbo_id;

    int m_normal_count;
    int m_normal_components;
    int m_colour_count;
    int m_colour_components;
    int m_texture_coord_count;
    int m_texture_coord_components;
    int m_vertex_count;
    int m_vertex_components;
    int m_index_count;

    int m_normal_byte_size;
    int m_colour_byte_size;
    int m_texture_coord_byte_size;
    int m_vertex_byte_size;
    int m_index_byte_size;

    GLenum m_normal_type;
    GLenum m_colour_type;
    GLenum m_texture_coord_type;
    GLenum m_vertex_type;
    GLenum m_index_type;
    GLenum m_primitive_type;
    GLenum m_usage;

    // markCurrentContext() of the context the buffers were made in.
    std::uint64_t m_context;
};

} // namespace Umbravis
