// PolygonMesh: construction, copies, array management, data setters, normals,
// bounding box and statistics. No OpenGL call is made here except through
// updateVBO / setExternalVBO (PolygonMeshDisplay.cpp) when a caller asks for a buffer.

#include "Umbravis/PolygonMesh.h"

#include <cmath>
#include <cstring>
#include <iostream>

#include "PolygonMeshNormals.h"
#include "Umbravis/MeshEnclosure.h"
#include "Umbravis/OpenGLUtilities.h"
#include "Umbravis/VBO.h"

namespace Umbravis
{

namespace
{

// All 32 bits set, the value -1 takes as a GLuint. The setExternalData overload that takes buffer
// names treats it as no buffer and turns it into 0 before passing it on.
const GLuint NO_BUFFER = 4294967295u;

// Bytes per index of a type, 0 for another type.
std::size_t indexSize(GLenum aType)
{
    switch (aType)
    {
    case GL_UNSIGNED_BYTE:
        return 1;
    case GL_UNSIGNED_SHORT:
        return 2;
    case GL_UNSIGNED_INT:
        return 4;
    default:
        // copyIndexSet takes 0 as the sign of a type it cannot store.
        return 0;
    }
}

void setColour(float* aColour, float r, float g, float b, float a)
{
    aColour[0] = r;
    aColour[1] = g;
    aColour[2] = b;
    aColour[3] = a;
}

// Deletes an owned vertex array of a type; false for another type (nothing deleted).
bool deleteVertexArray(void* anArray, GLenum aType) noexcept
{
    // delete[] needs the element type used by new[], and the void pointer no longer carries it.
    // The stored GL type is the only record of it, so it must not change while an owned array
    // exists.
    switch (aType)
    {
    case GL_FLOAT:
        delete[] static_cast<float*>(anArray);
        return true;
    case GL_DOUBLE:
        delete[] static_cast<double*>(anArray);
        return true;
    default:
        return false;
    }
}

// Deletes an owned index array of a type; false for another type (nothing deleted).
bool deleteIndexArray(void* anArray, GLenum aType) noexcept
{
    // As for vertices, the type tag chooses the delete[] that matches the new[] in copyIndexSet.
    switch (aType)
    {
    case GL_UNSIGNED_BYTE:
        delete[] static_cast<unsigned char*>(anArray);
        return true;
    case GL_UNSIGNED_SHORT:
        delete[] static_cast<unsigned short*>(anArray);
        return true;
    case GL_UNSIGNED_INT:
        delete[] static_cast<unsigned int*>(anArray);
        return true;
    default:
        return false;
    }
}

// Releases a vertex or index array: an external one is only forgotten, an owned one
// is deleted with aDelete and its type cleared. False, with nothing changed, when
// aDelete does not know the type of an owned array.
bool releaseArray(void*& anArray, GLenum& aType, bool anExternalFlag,
                  bool (*aDelete)(void*, GLenum) noexcept) noexcept
{
    // The type of an external array is left as it is; reset clears it separately. A null owned
    // array also counts as released, and its type stays too.
    if (anExternalFlag)
    {
        anArray = nullptr;
    }
    else if (anArray)
    {
        if (!aDelete(anArray, aType))
        {
            return false;
        }
        anArray = nullptr;
        aType = 0;
    }
    return true;
}

} // namespace

// An empty mesh counts as owning its data, which is harmless because both arrays are null and
// deleting null does nothing.
PolygonMesh::PolygonMesh()
    : m_vertexSet(nullptr), m_indexSet(nullptr), m_indexCount(0), m_vertexCount(0), m_indexType(0),
      m_vertexType(0), m_polygonType(0), m_externalData(false), m_displayFlag(true),
      m_shininess(50.0f)
{
    setColour(m_ambientColour, 1.0f, 1.0f, 1.0f, 1.0f);
    setColour(m_diffuseColour, 1.0f, 1.0f, 1.0f, 1.0f);
    setColour(m_specularColour, 1.0f, 1.0f, 1.0f, 1.0f);
}

// Counts, types and the external flag are copied first because copyVertexSet and copyIndexSet read
// them from the members. The arrays start as null so that those methods do not take them for old
// data to delete. For an external source the copy shares the caller's arrays; otherwise it gets
// arrays of its own.
PolygonMesh::PolygonMesh(const PolygonMesh& aMesh)
    : m_fileName(aMesh.m_fileName), m_photonCrossSection(aMesh.m_photonCrossSection),
      m_localMinCorner(aMesh.m_localMinCorner), m_localMaxCorner(aMesh.m_localMaxCorner),
      m_normalSet(aMesh.m_normalSet), m_vertexSet(nullptr), m_indexSet(nullptr),
      m_indexCount(aMesh.m_indexCount), m_vertexCount(aMesh.m_vertexCount),
      m_indexType(aMesh.m_indexType), m_vertexType(aMesh.m_vertexType),
      m_polygonType(aMesh.m_polygonType), m_externalData(aMesh.m_externalData),
      m_displayFlag(aMesh.m_displayFlag), m_shininess(aMesh.m_shininess)
{
    std::memcpy(m_ambientColour, aMesh.m_ambientColour, sizeof(m_ambientColour));
    std::memcpy(m_diffuseColour, aMesh.m_diffuseColour, sizeof(m_diffuseColour));
    std::memcpy(m_specularColour, aMesh.m_specularColour, sizeof(m_specularColour));
    try
    {
        if (aMesh.m_vertexSet)
        {
            copyVertexSet(aMesh.m_vertexSet);
        }
        if (aMesh.m_indexSet)
        {
            copyIndexSet(aMesh.m_indexSet);
        }
    }
    catch (...)
    {
        // The destructor does not run when a constructor throws, so a vertex array already copied
        // would leak if the index copy failed.
        releaseArraysNoThrow();
        throw;
    }
}

PolygonMesh::~PolygonMesh()
{
    // reset() without the parts that may throw: the buffer and the line meshes are
    // deleted with their owners right after.
    releaseArraysNoThrow();
}

// Leaves null arrays and zero counts, but keeps the types, the external flag and the normals. The
// results of the delete functions are ignored here, whereas destroyVertexData and destroyIndexData
// turn a false into an exception.
void PolygonMesh::releaseArraysNoThrow() noexcept
{
    forgetEnclosure();
    if (!m_externalData)
    {
        deleteVertexArray(m_vertexSet, m_vertexType);
        deleteIndexArray(m_indexSet, m_indexType);
    }
    m_vertexSet = nullptr;
    m_indexSet = nullptr;
    m_vertexCount = 0;
    m_indexCount = 0;
}

// Replaces the data of this mesh with that of another and brings a filled buffer into line with
// it. Owned arrays are duplicated, external ones are shared.
void PolygonMesh::copyFrom(const PolygonMesh& aMesh)
{
    // Copying a mesh onto itself would delete its arrays and then read from them.
    if (&aMesh == this)
    {
        return;
    }
    // A filled buffer follows the new data (below), or is emptied for a mesh without any.
    if (aMesh.m_vertexSet && aMesh.m_vertexCount)
    {
        // This comes before the first change, so an exception here leaves the mesh as it was.
        requireContextForFilledVBO();
    }
    forgetEnclosure();

    // The old arrays must go before the fields below are overwritten. Until then m_externalData,
    // m_vertexType and m_indexType still describe them; with the new values, a caller's array
    // could be deleted or an owned one leaked.
    if (m_vertexSet)
    {
        destroyVertexData();
    }
    if (m_indexSet)
    {
        destroyIndexData();
    }

    m_fileName = aMesh.m_fileName;
    m_photonCrossSection = aMesh.m_photonCrossSection;
    m_localMinCorner = aMesh.m_localMinCorner;
    m_localMaxCorner = aMesh.m_localMaxCorner;
    m_normalSet = aMesh.m_normalSet;
    m_indexCount = aMesh.m_indexCount;
    m_vertexCount = aMesh.m_vertexCount;
    m_indexType = aMesh.m_indexType;
    m_vertexType = aMesh.m_vertexType;
    m_polygonType = aMesh.m_polygonType;
    m_externalData = aMesh.m_externalData;
    m_displayFlag = aMesh.m_displayFlag;
    m_shininess = aMesh.m_shininess;
    std::memcpy(m_ambientColour, aMesh.m_ambientColour, sizeof(m_ambientColour));
    std::memcpy(m_diffuseColour, aMesh.m_diffuseColour, sizeof(m_diffuseColour));
    std::memcpy(m_specularColour, aMesh.m_specularColour, sizeof(m_specularColour));

    try
    {
        // The count has just been taken from the source, so a source without vertices leaves
        // m_vertexSet null.
        if (m_vertexCount)
        {
            copyVertexSet(aMesh.m_vertexSet);
        }
        if (m_indexCount)
        {
            copyIndexSet(aMesh.m_indexSet);
        }
    }
    catch (...)
    {
        // A failed copy ends with no arrays and zero counts, so no count is left that promises
        // data which is not there.
        releaseArraysNoThrow();
        throw;
    }

    // The buffer follows the data: a filled buffer would otherwise go on drawing the
    // former geometry.
    if (hasFilledVBO())
    {
        if (m_vertexSet && m_vertexCount)
        {
            // The refill keeps the usage hint the buffer already had but takes the polygon type of
            // the new data.
            updateVBO(m_vbo->getBufferUsageHint(), m_polygonType);
        }
        else
        {
            m_vbo->reset();
        }
    }
}

PolygonMesh& PolygonMesh::operator=(const PolygonMesh& aMesh)
{
    copyFrom(aMesh);
    return *this;
}

// Empties the mesh so that new data can be set, and is the first step of setInternalData and
// setExternalData. The buffer objects are emptied, not removed, and the file name, colours,
// shininess, display flag and polygon type are kept.
void PolygonMesh::reset()
{
    if (m_vbo)
    {
        m_vbo->reset();
    }
    if (m_faceNormalMesh && m_faceNormalMesh->m_vbo)
    {
        m_faceNormalMesh->m_vbo->reset();
    }
    if (m_vertexNormalMesh && m_vertexNormalMesh->m_vbo)
    {
        m_vertexNormalMesh->m_vbo->reset();
    }

    m_photonCrossSection.reset();

    m_localMinCorner = Vec3<float>();
    m_localMaxCorner = Vec3<float>();
    m_normalSet.clear();
    // Both arrays must be released while m_externalData still has its old value, since that flag
    // decides between deleting them and only forgetting them.
    destroyIndexData();
    destroyVertexData();
    m_externalData = false;
    m_indexCount = 0;
    m_vertexCount = 0;
    // Cleared by hand because releasing an external array leaves its type in place.
    m_indexType = 0;
    m_vertexType = 0;
}

// Releases the vertex array and sets the count to 0. The normals are left alone, so callers that
// replace the geometry have to deal with them. When an owned array has an unknown type, the
// exception leaves both array and count unchanged.
void PolygonMesh::destroyVertexData()
{
    forgetEnclosure();
    if (!releaseArray(m_vertexSet, m_vertexType, m_externalData, deleteVertexArray))
    {
        UMBX_THROW(Exception, "Invalid data type.");
    }
    m_vertexCount = 0;
}

void PolygonMesh::destroyIndexData()
{
    forgetEnclosure();
    if (!releaseArray(m_indexSet, m_indexType, m_externalData, deleteIndexArray))
    {
        UMBX_THROW(Exception, "Invalid data type.");
    }
    m_indexCount = 0;
}

// Takes over a vertex array according to members the caller has set beforehand: m_vertexCount,
// m_vertexType and m_externalData. External data is shared by pointer, other data is copied into a
// new array of the same type.
void PolygonMesh::copyVertexSet(const void* aVertexSet)
{
    forgetEnclosure();
    // Release the previous array while keeping the count and type in force.
    const unsigned int count = m_vertexCount;
    const GLenum type = m_vertexType;
    if (m_vertexSet && !m_externalData)
    {
        deleteVertexArray(m_vertexSet, type);
    }
    // Set to null before anything below can throw, so that the clean-up in the callers does not
    // delete the old array a second time.
    m_vertexSet = nullptr;

    if (m_externalData)
    {
        // The mesh keeps the caller's pointer, so that array must outlive its use here. The flag
        // m_externalData stops the mesh from deleting it.
        m_vertexSet = const_cast<void*>(aVertexSet);
        return;
    }

    // Each vertex has three components. Widening before the multiplication matters where size_t
    // has 64 bits: 1431655766 vertices need 4294967298 components, which would wrap to 2 in 32
    // bits.
    const std::size_t n = 3 * std::size_t(count);
    if (n && !aVertexSet)
    {
        UMBX_THROW(OutOfBoundsException);
    }
    if (type == GL_FLOAT)
    {
        // With a count of 0 this is still a valid, non-null array of no elements. The copy is then
        // skipped, because memcpy must not be given a null source even for 0 bytes.
        float* array = new float[n];
        if (n)
        {
            std::memcpy(array, aVertexSet, n * sizeof(float));
        }
        m_vertexSet = array;
    }
    else if (type == GL_DOUBLE)
    {
        double* array = new double[n];
        if (n)
        {
            std::memcpy(array, aVertexSet, n * sizeof(double));
        }
        m_vertexSet = array;
    }
    else
    {
        // An unsupported type is refused even when the count is 0, and m_vertexSet stays null.
        UMBX_THROW(Exception, "Invalid data type.");
    }
}

// Index counterpart of copyVertexSet, which relies on m_indexCount, m_indexType, m_polygonType and
// m_externalData being set beforehand. The checks on polygon and index type apply to owned data
// only, since the external case returns before them.
void PolygonMesh::copyIndexSet(const void* anIndexSet)
{
    forgetEnclosure();
    const unsigned int count = m_indexCount;
    if (m_indexSet && !m_externalData)
    {
        deleteIndexArray(m_indexSet, m_indexType);
    }
    m_indexSet = nullptr;

    if (m_externalData)
    {
        m_indexSet = const_cast<void*>(anIndexSet);
        return;
    }

    if (m_polygonType != GL_LINES && m_polygonType != GL_TRIANGLES)
    {
        UMBX_THROW(Exception, "Invalid data type.");
    }
    // Type 0 stands for a mesh without indices, so the array stays null and this is not an error.
    if (m_indexType == 0)
    {
        return;
    }
    // Unknown types are turned away here, which leaves GL_UNSIGNED_INT as the only type that can
    // reach the default branch of the switch below.
    const std::size_t size = indexSize(m_indexType);
    if (!size)
    {
        UMBX_THROW(Exception, "Invalid data type.");
    }
    if (count && !anIndexSet)
    {
        UMBX_THROW(OutOfBoundsException);
    }
    void* array = nullptr;
    // The element type allocated here must match the one deleteIndexArray uses for the same GL
    // type.
    switch (m_indexType)
    {
    case GL_UNSIGNED_BYTE:
        array = new unsigned char[count];
        break;
    case GL_UNSIGNED_SHORT:
        array = new unsigned short[count];
        break;
    default:
        array = new unsigned int[count];
        break;
    }
    if (count)
    {
        // The size is in bytes, so 6 indices of type GL_UNSIGNED_SHORT copy 12 bytes.
        std::memcpy(array, anIndexSet, count * size);
    }
    m_indexSet = array;
}

namespace
{

// Box of n packed vertices of type T, compared in single precision so that a NaN
// component never becomes a bound.
template <typename T>
void boundingBox(const T* aVertices, std::size_t n, Vec3<float>& aMin, Vec3<float>& aMax)
{
    // The first vertex seeds both corners, so n must be at least 1. The vertices (1, 5, 2) and (3,
    // 0, 2) give the corners (1, 0, 2) and (3, 5, 2).
    float lo[3] = {float(aVertices[0]), float(aVertices[1]), float(aVertices[2])};
    float hi[3] = {lo[0], lo[1], lo[2]};
    for (std::size_t i = 1; i < n; ++i)
    {
        const T* v = aVertices + 3 * i;
        for (unsigned int axis = 0; axis < 3; ++axis)
        {
            const float value = float(v[axis]);
            if (lo[axis] > value)
            {
                lo[axis] = value;
            }
            if (value > hi[axis])
            {
                hi[axis] = value;
            }
        }
    }
    aMin = Vec3<float>(lo[0], lo[1], lo[2]);
    aMax = Vec3<float>(hi[0], hi[1], hi[2]);
}

} // namespace

// Recomputes the corners from the vertex array by a full scan. A mesh without vertices keeps the
// corners it has, which after reset are default-constructed ones.
void PolygonMesh::updateBoundingBox()
{
    if (!m_vertexCount)
    {
        return;
    }
    getVertex(0); // checks the array and its type
    // With the type already checked, anything that is not GL_FLOAT must be GL_DOUBLE, so the else
    // branch can cast without another test.
    if (m_vertexType == GL_FLOAT)
    {
        boundingBox(static_cast<const float*>(m_vertexSet), m_vertexCount, m_localMinCorner,
                    m_localMaxCorner);
    }
    else
    {
        boundingBox(static_cast<const double*>(m_vertexSet), m_vertexCount, m_localMinCorner,
                    m_localMaxCorner);
    }
}

// Rescales the stored normals in place and refreshes a filled buffer. Fewer than three values
// means there is not even one normal, which is refused before anything changes.
void PolygonMesh::normaliseNormals()
{
    if (m_normalSet.size() < 3)
    {
        UMBX_THROW(OutOfBoundsException);
    }
    // Checked before the normals are touched, so that they do not change when the buffer cannot be
    // refreshed to match.
    requireContextForFilledVBO();
    PolygonMeshNormals::normaliseAll(m_normalSet);
    refreshFilledVBO();
}

// Flips the sign of each component in place. The order of the corners in the triangles is not
// changed, so calling computeNormalVectors later undoes the inversion.
void PolygonMesh::invertNormalVectors()
{
    requireContextForFilledVBO();
    for (float& value : m_normalSet)
    {
        value = -value;
    }
    refreshFilledVBO();
}

// Replaces the stored normals by ones derived from the geometry, then refreshes a filled buffer.
// The work is done by computeNormalSet; this method adds the checks and the handling of failures.
void PolygonMesh::computeNormalVectors()
{
    requireContextForFilledVBO();
    // A failure leaves the mesh without normals, and a buffer that holds data too.
    const unsigned int corners = m_indexCount ? m_indexCount : m_vertexCount;
    if (m_polygonType == GL_TRIANGLES && corners % 3)
    {
        m_normalSet.clear();
        refreshFilledVBO();
        UMBX_THROW(OutOfBoundsException);
    }
    try
    {
        // An index beyond the vertex count makes this throw, and the handler then drops the
        // normals before passing the exception on.
        computeNormalSet();
    }
    catch (...)
    {
        m_normalSet.clear();
        refreshFilledVBO();
        throw;
    }
    refreshFilledVBO();
}

// Indexed triangles get smooth normals, where a vertex averages the faces that share it. Unindexed
// triangles get flat ones, with the same normal on all three corners. Results are built in a local
// vector and swapped in at the end, so an exception halfway leaves m_normalSet empty, not half
// filled.
void PolygonMesh::computeNormalSet()
{
    m_normalSet.clear();
    // Other polygon types, such as lines, end up with no normals at all.
    if (m_polygonType != GL_TRIANGLES)
    {
        return;
    }

    if (m_indexCount)
    {
        // The sums must start at 0, since each face adds to the entries of its three corners.
        std::vector<float> normals(3 * std::size_t(m_vertexCount), 0.0f);
        // Reading k + 1 and k + 2 stays in range because computeNormalVectors has made sure that
        // the index count is a multiple of 3.
        for (unsigned int k = 0; k < m_indexCount; k += 3)
        {
            const unsigned int i0 = getIndex(k);
            const unsigned int i1 = getIndex(k + 1);
            const unsigned int i2 = getIndex(k + 2);
            // getVertex checks every index against the vertex count before any write.
            const Vec3<float> a = getVertex(i0);
            const Vec3<float> b = getVertex(i1);
            const Vec3<float> c = getVertex(i2);
            const Vec3<double> face = computeCounterClockwiseNormal(a, b, c);
            // A triangle collapsed to a line or a point has a normal of almost zero length and no
            // usable direction, so it adds nothing. A normal with only NaN components fails all
            // three comparisons and is skipped too.
            if (std::abs(face.x) > 1e-7 || std::abs(face.y) > 1e-7 || std::abs(face.z) > 1e-7)
            {
                const Vec3<float> unit = computeUnitVector(face);
                // Unit vectors are added, so a large face weighs no more than a small one. A cube
                // corner shared by one triangle on each of the +x, +y and +z sides sums to (1, 1,
                // 1), which has the direction (0.577, 0.577, 0.577) at unit length.
                for (unsigned int corner : {i0, i1, i2})
                {
                    float* n = &normals[3 * std::size_t(corner)];
                    n[0] += unit.x;
                    n[1] += unit.y;
                    n[2] += unit.z;
                }
            }
        }
        // A vertex that no usable triangle refers to still holds (0, 0, 0) at this point.
        PolygonMeshNormals::normaliseAll(normals);
        m_normalSet.swap(normals);
        return;
    }

    if (!m_vertexCount)
    {
        return;
    }
    std::vector<float> normals(3 * std::size_t(m_vertexCount));
    // The step of 3 relies on the same check in computeNormalVectors, here applied to the vertex
    // count.
    for (unsigned int k = 0; k < m_vertexCount; k += 3)
    {
        const Vec3<float> a = getVertex(k);
        const Vec3<float> b = getVertex(k + 1);
        const Vec3<float> c = getVertex(k + 2);
        float unit[3];
        PolygonMeshNormals::flatNormal(a, b, c, unit);
        // Points at the nine floats of this triangle. For k = 3 they start at element 9, and
        // corner 2 fills elements 15 to 17.
        float* n = &normals[3 * std::size_t(k)];
        for (unsigned int corner = 0; corner < 3; ++corner)
        {
            n[3 * corner] = unit[0];
            n[3 * corner + 1] = unit[1];
            n[3 * corner + 2] = unit[2];
        }
    }
    m_normalSet.swap(normals);
}

// Prints one tab-separated line from the stored state. The corners are not recomputed; dividing by
// 10 converts them to the centimetres named in the label, so a coordinate of 25 is printed as 2.5.
void PolygonMesh::printStatistics() const
{
    std::cout << "file_name:\t" << m_fileName << "\tnb_faces:\t" << getFaceNumber()
              << "\tnb_vertices:\t" << m_vertexCount << "\tbounding_box (in cm):\t("
              << double(m_localMinCorner.x) / 10.0 << ", " << double(m_localMinCorner.y) / 10.0
              << ", " << double(m_localMinCorner.z) / 10.0 << ")\t("
              << double(m_localMaxCorner.x) / 10.0 << ", " << double(m_localMaxCorner.y) / 10.0
              << ", " << double(m_localMaxCorner.z) / 10.0 << ")" << std::endl;
}

// ------------------------------------------------------------------ internal data

void PolygonMesh::setInternalData(GLenum aPolygonType, const void* aVertexSet,
                                  unsigned int aVertexCount, GLenum aVertexType,
                                  const void* anIndexSet, unsigned int anIndexCount,
                                  GLenum anIndexType, bool aCreateVBOFlag, GLenum aUsage)
{
    // The source arrays must not be the ones this mesh owns, because reset deletes those before
    // the copy is made.
    reset();
    m_externalData = false;
    // Polygon type, vertex count and vertex type have to be in place before the copies, which take
    // them from the members and not as arguments.
    m_polygonType = aPolygonType;
    m_vertexCount = aVertexCount;
    m_vertexType = aVertexType;

    try
    {
        copyVertexSet(aVertexSet);
        // Indices are used only when type, count and array are all given. If one is missing, the
        // mesh silently becomes a plain vertex list.
        if (anIndexType && anIndexCount && anIndexSet)
        {
            m_indexCount = anIndexCount;
            m_indexType = anIndexType;
            copyIndexSet(anIndexSet);
        }
    }
    catch (...)
    {
        // A type the mesh cannot hold leaves it empty.
        releaseArraysNoThrow();
        // releaseArraysNoThrow leaves the types set, so they are cleared here to match the empty
        // mesh.
        m_vertexType = 0;
        m_indexType = 0;
        throw;
    }

    // The box is computed first, so it is already valid if an index out of range makes
    // computeNormalVectors throw. The vertices and indices then stay in the mesh, without normals.
    updateBoundingBox();
    computeNormalVectors();
    if (aCreateVBOFlag)
    {
        // The upload comes last so that the buffer receives the normals computed just above.
        updateVBO(aUsage, m_polygonType);
    }
}

namespace
{

// Normals given with the vertices replace the computed ones.
template <typename V, typename N>
void replaceNormals(std::vector<float>& aNormals, const std::vector<V>& aVertexSet,
                    const std::vector<N>& aNormalSet)
{
    // Cleared before the size check, so a mismatch leaves the mesh without normals, not with the
    // computed ones. Sizes are compared in components: three vertices have 9 values and need 9
    // normal values, which are stored as float whatever type they come in.
    aNormals.clear();
    if (aNormalSet.size() != aVertexSet.size())
    {
        UMBX_THROW(Exception, "Invalid number of normal vectors.");
    }
    aNormals.assign(aNormalSet.begin(), aNormalSet.end());
}

} // namespace

// Defines an overload that takes a vertex list without indices. The vector holds components, so
// its size is divided by 3; a leftover part of a vertex is dropped, and 10 values count as 3
// vertices.
#define UMBX_SET_INTERNAL_PLAIN(VTYPE, GLVTYPE)                                                    \
    void PolygonMesh::setInternalData(GLenum aPolygonType, const std::vector<VTYPE>& aVertexSet,   \
                                      bool aCreateVBOFlag, GLenum aUsage)                          \
    {                                                                                              \
        setInternalData(aPolygonType, aVertexSet.data(), unsigned(aVertexSet.size() / 3), GLVTYPE, \
                        nullptr, 0, 0, aCreateVBOFlag, aUsage);                                    \
    }

// Adds normals supplied by the caller. The inner call has already computed normals and perhaps
// uploaded them, so the buffer is updated a second time once the supplied ones have replaced them.
#define UMBX_SET_INTERNAL_NORMALS(VTYPE, NTYPE, GLVTYPE)                                           \
    void PolygonMesh::setInternalData(GLenum aPolygonType, const std::vector<VTYPE>& aVertexSet,   \
                                      const std::vector<NTYPE>& aNormalSet, bool aCreateVBOFlag,   \
                                      GLenum aUsage)                                               \
    {                                                                                              \
        setInternalData(aPolygonType, aVertexSet.data(), unsigned(aVertexSet.size() / 3), GLVTYPE, \
                        nullptr, 0, 0, aCreateVBOFlag, aUsage);                                    \
        replaceNormals(m_normalSet, aVertexSet, aNormalSet);                                       \
        if (aCreateVBOFlag)                                                                        \
        {                                                                                          \
            updateVBO(aUsage, aPolygonType);                                                       \
        }                                                                                          \
    }

// Adds an index vector. An empty one gives a count of 0, and the mesh is then treated as a plain
// vertex list.
#define UMBX_SET_INTERNAL_INDICES(VTYPE, ITYPE, GLVTYPE, GLITYPE)                                  \
    void PolygonMesh::setInternalData(GLenum aPolygonType, const std::vector<VTYPE>& aVertexSet,   \
                                      const std::vector<ITYPE>& anIndexSet, bool aCreateVBOFlag,   \
                                      GLenum aUsage)                                               \
    {                                                                                              \
        setInternalData(aPolygonType, aVertexSet.data(), unsigned(aVertexSet.size() / 3), GLVTYPE, \
                        anIndexSet.data(), unsigned(anIndexSet.size()), GLITYPE, aCreateVBOFlag,   \
                        aUsage);                                                                   \
    }

// Combines indices with optional normals. A null aNormalSet keeps the computed normals and spares
// the second upload.
#define UMBX_SET_INTERNAL_NORMALS_INDICES(VTYPE, NTYPE, ITYPE, GLVTYPE, GLITYPE)                   \
    void PolygonMesh::setInternalData(GLenum aPolygonType, const std::vector<VTYPE>& aVertexSet,   \
                                      const std::vector<NTYPE>* aNormalSet,                        \
                                      const std::vector<ITYPE>& anIndexSet, bool aCreateVBOFlag,   \
                                      GLenum aUsage)                                               \
    {                                                                                              \
        setInternalData(aPolygonType, aVertexSet.data(), unsigned(aVertexSet.size() / 3), GLVTYPE, \
                        anIndexSet.data(), unsigned(anIndexSet.size()), GLITYPE, aCreateVBOFlag,   \
                        aUsage);                                                                   \
        if (aNormalSet)                                                                            \
        {                                                                                          \
            replaceNormals(m_normalSet, aVertexSet, *aNormalSet);                                  \
            if (aCreateVBOFlag)                                                                    \
            {                                                                                      \
                updateVBO(aUsage, aPolygonType);                                                   \
            }                                                                                      \
        }                                                                                          \
    }

// Each line defines one overload, which the class must declare with the same parameter types. The
// GL constants have to agree with the C++ types beside them, as the raw pointer version relies on
// them to read the arrays.
UMBX_SET_INTERNAL_PLAIN(float, GL_FLOAT)
UMBX_SET_INTERNAL_PLAIN(double, GL_DOUBLE)
UMBX_SET_INTERNAL_NORMALS(float, float, GL_FLOAT)
UMBX_SET_INTERNAL_NORMALS(double, double, GL_DOUBLE)
UMBX_SET_INTERNAL_INDICES(float, unsigned int, GL_FLOAT, GL_UNSIGNED_INT)
UMBX_SET_INTERNAL_INDICES(double, unsigned int, GL_DOUBLE, GL_UNSIGNED_INT)
UMBX_SET_INTERNAL_INDICES(float, unsigned short, GL_FLOAT, GL_UNSIGNED_SHORT)
UMBX_SET_INTERNAL_INDICES(double, unsigned short, GL_DOUBLE, GL_UNSIGNED_SHORT)
UMBX_SET_INTERNAL_INDICES(float, unsigned char, GL_FLOAT, GL_UNSIGNED_BYTE)
UMBX_SET_INTERNAL_INDICES(double, unsigned char, GL_DOUBLE, GL_UNSIGNED_BYTE)
UMBX_SET_INTERNAL_NORMALS_INDICES(float, float, unsigned int, GL_FLOAT, GL_UNSIGNED_INT)
UMBX_SET_INTERNAL_NORMALS_INDICES(double, float, unsigned int, GL_DOUBLE, GL_UNSIGNED_INT)
UMBX_SET_INTERNAL_NORMALS_INDICES(float, float, unsigned short, GL_FLOAT, GL_UNSIGNED_SHORT)
UMBX_SET_INTERNAL_NORMALS_INDICES(double, float, unsigned short, GL_DOUBLE, GL_UNSIGNED_SHORT)
UMBX_SET_INTERNAL_NORMALS_INDICES(float, float, unsigned char, GL_FLOAT, GL_UNSIGNED_BYTE)
UMBX_SET_INTERNAL_NORMALS_INDICES(double, float, unsigned char, GL_DOUBLE, GL_UNSIGNED_BYTE)
UMBX_SET_INTERNAL_NORMALS_INDICES(double, double, unsigned char, GL_DOUBLE, GL_UNSIGNED_BYTE)
UMBX_SET_INTERNAL_NORMALS_INDICES(double, double, unsigned short, GL_DOUBLE, GL_UNSIGNED_SHORT)
UMBX_SET_INTERNAL_NORMALS_INDICES(double, double, unsigned int, GL_DOUBLE, GL_UNSIGNED_INT)

#undef UMBX_SET_INTERNAL_PLAIN
#undef UMBX_SET_INTERNAL_NORMALS
#undef UMBX_SET_INTERNAL_INDICES
#undef UMBX_SET_INTERNAL_NORMALS_INDICES

// ------------------------------------------------------------------ external data

void PolygonMesh::setExternalData(GLenum aPolygonType, void* aVertexSet, unsigned int aVertexCount,
                                  GLenum aVertexType, void* anIndexSet, unsigned int anIndexCount,
                                  GLenum anIndexType, bool aCreateVBOFlag, GLenum aUsage)
{
    // The arrays are used in place and never deleted by the mesh, so the caller must keep them
    // alive while it uses them. reset has to run before m_externalData becomes true, otherwise
    // arrays owned from earlier would be forgotten without being deleted.
    reset();
    m_externalData = true;
    m_vertexCount = aVertexCount;
    m_polygonType = aPolygonType;
    m_vertexSet = aVertexSet;
    m_vertexType = aVertexType;
    if (anIndexType && anIndexCount && anIndexSet)
    {
        m_indexSet = anIndexSet;
        m_indexCount = anIndexCount;
        m_indexType = anIndexType;
    }
    // Nothing has checked the vertex type up to here, unlike for internal data, where
    // copyVertexSet does. The getVertex call in updateBoundingBox is the first to look at it.
    updateBoundingBox();
    computeNormalVectors();
    if (aCreateVBOFlag)
    {
        updateVBO(aUsage, m_polygonType);
    }
}

// Shares the storage of the caller's vector. Anything that makes the vector reallocate, such as
// growing it, leaves the mesh with a dangling pointer until the data is set again.
#define UMBX_SET_EXTERNAL_PLAIN(VTYPE, GLVTYPE)                                                    \
    void PolygonMesh::setExternalData(GLenum aPolygonType, std::vector<VTYPE>& aVertexSet,         \
                                      bool aCreateVBOFlag, GLenum aUsage)                          \
    {                                                                                              \
        setExternalData(aPolygonType, aVertexSet.data(), unsigned(aVertexSet.size() / 3), GLVTYPE, \
                        nullptr, 0, 0, aCreateVBOFlag, aUsage);                                    \
    }

// The same holds for the index vector: both must stay alive and keep their storage while the mesh
// uses them.
#define UMBX_SET_EXTERNAL_INDICES(VTYPE, ITYPE, GLVTYPE, GLITYPE)                                  \
    void PolygonMesh::setExternalData(GLenum aPolygonType, std::vector<VTYPE>& aVertexSet,         \
                                      std::vector<ITYPE>& anIndexSet, bool aCreateVBOFlag,         \
                                      GLenum aUsage)                                               \
    {                                                                                              \
        setExternalData(aPolygonType, aVertexSet.data(), unsigned(aVertexSet.size() / 3), GLVTYPE, \
                        anIndexSet.data(), unsigned(anIndexSet.size()), GLITYPE, aCreateVBOFlag,   \
                        aUsage);                                                                   \
    }

UMBX_SET_EXTERNAL_PLAIN(float, GL_FLOAT)
UMBX_SET_EXTERNAL_PLAIN(double, GL_DOUBLE)
UMBX_SET_EXTERNAL_INDICES(float, unsigned int, GL_FLOAT, GL_UNSIGNED_INT)
UMBX_SET_EXTERNAL_INDICES(double, unsigned int, GL_DOUBLE, GL_UNSIGNED_INT)
UMBX_SET_EXTERNAL_INDICES(float, unsigned short, GL_FLOAT, GL_UNSIGNED_SHORT)
UMBX_SET_EXTERNAL_INDICES(double, unsigned short, GL_DOUBLE, GL_UNSIGNED_SHORT)
UMBX_SET_EXTERNAL_INDICES(float, unsigned char, GL_FLOAT, GL_UNSIGNED_BYTE)
UMBX_SET_EXTERNAL_INDICES(double, unsigned char, GL_DOUBLE, GL_UNSIGNED_BYTE)

#undef UMBX_SET_EXTERNAL_PLAIN
#undef UMBX_SET_EXTERNAL_INDICES

void PolygonMesh::setExternalData(const float* aVertexSet, unsigned int aVertexCount,
                                  GLuint aVertexBuffer, GLuint aNormalBuffer,
                                  GLuint aTextureCoordinateBuffer, GLuint anIndexBuffer,
                                  unsigned int anIndexCount, GLenum anIndexType,
                                  const void* anIndexSet, const float* aNormalSet)
{
    // This overload is for geometry that already sits in OpenGL buffers and is also readable in
    // memory. It assumes float positions and triangles. The arrays in memory serve for the box and
    // the normals, and the buffers are handed over at the end.
    reset();
    m_externalData = true;
    m_vertexCount = aVertexCount;
    m_vertexSet = const_cast<float*>(aVertexSet);
    m_vertexType = GL_FLOAT;
    m_polygonType = GL_TRIANGLES;

    // The indices also need an index buffer here; without one the mesh is treated as a plain
    // vertex list.
    if (anIndexCount && anIndexType && anIndexBuffer != NO_BUFFER)
    {
        m_indexSet = const_cast<void*>(anIndexSet);
        m_indexCount = anIndexCount;
        m_indexType = anIndexType;
    }

    // Supplied normals are copied into the mesh, three floats per vertex, so aNormalSet must hold
    // that many. They are used only if a normal buffer comes with them; otherwise normals are
    // computed from the vertices.
    if (aNormalBuffer != NO_BUFFER && aNormalSet)
    {
        m_normalSet.assign(aNormalSet, aNormalSet + 3 * std::size_t(aVertexCount));
    }
    else
    {
        computeNormalVectors();
    }

    updateBoundingBox();

    // "No buffer" must not reach the vertex buffer as a name to adopt.
    const auto name = [](GLuint anId) { return anId == NO_BUFFER ? 0u : anId; };
    // In setVertexVBO of OpenGL3VBO a name of 0 leaves the attribute disabled, while any other
    // value would be adopted as a buffer.
    setExternalVBO(name(aVertexBuffer), name(aNormalBuffer), name(aTextureCoordinateBuffer),
                   name(anIndexBuffer));
}

} // namespace Umbravis
