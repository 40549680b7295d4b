// PolygonMesh geometry: scaling and translation, conversion between the indexed and
// the plain triangle-list forms, subdivision, mesh arithmetic and ray intersections.
//
// None of these create a vertex buffer (so they run without an OpenGL context on a mesh
// never drawn); those that change the vertices, normals or faces refresh a buffer that
// already holds data, since display() never re-uploads a filled buffer of the right
// primitive type, and refuse such a mesh before changing anything when no context is
// current to upload in.
//
// A mirror (a mapping whose determinant is negative) turns counter-clockwise faces
// clockwise: the mapping operations reverse the corner order of every face then, so
// that the faces keep facing out, as the renderer's L-buffer passes and ray casts
// expect.

#include "Umbravis/PolygonMesh.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "PolygonMeshNormals.h"
#include "Umbravis/OpenGLUtilities.h"
#include "Umbravis/VBO.h"

namespace Umbravis
{

namespace
{

// Bytes taken by one packed vertex, 12 for float and 24 for double with the usual type sizes. Zero
// marks an unsupported type, which the mesh operators turn into an exception before they allocate.
std::size_t vertexSize(GLenum aType)
{
    return aType == GL_FLOAT ? 3 * sizeof(float) : (aType == GL_DOUBLE ? 3 * sizeof(double) : 0);
}

// Narrowest index type, at least aType, that holds every index up to aMaxIndex.
GLenum widenIndexType(GLenum aType, std::uint64_t aMaxIndex)
{
    // The largest value of each type is still accepted: 255 stays in a byte and 65535 in a short.
    // Two byte-indexed meshes of 200 vertices reach index 399, so their combination moves to
    // GL_UNSIGNED_SHORT.
    if (aType == GL_UNSIGNED_INT || aMaxIndex > 65535u)
    {
        return GL_UNSIGNED_INT;
    }
    if (aType == GL_UNSIGNED_SHORT || aMaxIndex > 255u)
    {
        return GL_UNSIGNED_SHORT;
    }
    return GL_UNSIGNED_BYTE;
}

// A new owned index array of aType holding aIndices.
void* makeIndexArray(const std::vector<unsigned int>& aIndices, GLenum aType)
{
    // The caller owns the result and must release it with delete[] through the matching element
    // type. The narrowing casts below do not check values, so aType must already be wide enough,
    // which widenIndexType ensures for the operators.
    const std::size_t n = aIndices.size();
    switch (aType)
    {
    case GL_UNSIGNED_BYTE:
    {
        unsigned char* array = new unsigned char[n];
        for (std::size_t i = 0; i < n; ++i)
        {
            array[i] = static_cast<unsigned char>(aIndices[i]);
        }
        return array;
    }
    case GL_UNSIGNED_SHORT:
    {
        unsigned short* array = new unsigned short[n];
        for (std::size_t i = 0; i < n; ++i)
        {
            array[i] = static_cast<unsigned short>(aIndices[i]);
        }
        return array;
    }
    case GL_UNSIGNED_INT:
    {
        unsigned int* array = new unsigned int[n];
        if (n)
        {
            std::memcpy(array, aIndices.data(), n * sizeof(unsigned int));
        }
        return array;
    }
    default:
        UMBX_THROW(Exception, "Invalid data type.");
    }
}

// Vertex and index counts of the combination of two meshes; a mesh without index takes
// part with its vertices in order when the other is indexed.
struct CombinedCounts
{
    // The counts are 64-bit so that adding two unsigned int counts cannot wrap before fitsUnsigned
    // tests them.
    std::uint64_t vertexCount;
    std::uint64_t indexCount;
    bool firstIndexed;
    bool secondIndexed;
};

// Counts of aFirst followed by aSecond.
CombinedCounts combinedCounts(const PolygonMesh& aFirst, const PolygonMesh& aSecond)
{
    CombinedCounts counts;
    counts.firstIndexed = aFirst.getIndexArray() && aFirst.getNumberOfIndices();
    counts.secondIndexed = aSecond.getIndexArray() && aSecond.getNumberOfIndices();
    counts.vertexCount =
        std::uint64_t(aFirst.getNumberOfVertices()) + aSecond.getNumberOfVertices();
    // As soon as one mesh is indexed, the other counts one index per vertex. Six indices plus an
    // unindexed mesh of 3 vertices give 9, while two unindexed meshes give 0 and the result stays
    // unindexed.
    counts.indexCount =
        (counts.firstIndexed ? aFirst.getNumberOfIndices()
                             : (counts.secondIndexed ? aFirst.getNumberOfVertices() : 0)) +
        std::uint64_t(counts.secondIndexed
                          ? aSecond.getNumberOfIndices()
                          : (counts.firstIndexed ? aSecond.getNumberOfVertices() : 0));
    return counts;
}

// True when both counts fit in unsigned int.
bool fitsUnsigned(const CombinedCounts& aCounts)
{
    return aCounts.vertexCount <= std::numeric_limits<unsigned int>::max() &&
           aCounts.indexCount <= std::numeric_limits<unsigned int>::max();
}

// Appends the index list of aMesh, or its vertices in order when it has no index, each
// plus anOffset.
void appendIndexList(std::vector<unsigned int>& anIndexList, const PolygonMesh& aMesh,
                     unsigned int anOffset)
{
    // anOffset is the position of the mesh's first vertex in the combined array. With an offset of
    // 4, the indices 0, 1, 2 become 4, 5, 6.
    if (aMesh.getIndexArray() && aMesh.getNumberOfIndices())
    {
        for (unsigned int k = 0; k < aMesh.getNumberOfIndices(); ++k)
        {
            anIndexList.push_back(aMesh.getIndex(k) + anOffset);
        }
    }
    else
    {
        for (unsigned int i = 0; i < aMesh.getNumberOfVertices(); ++i)
        {
            anIndexList.push_back(i + anOffset);
        }
    }
}

// A new owned vertex array of aType (GL_FLOAT, else GL_DOUBLE) for aCount vertices,
// allocated through its element type, which is how it is released.
void* newVertexArray(GLenum aType, std::uint64_t aCount)
{
    return aType == GL_FLOAT ? static_cast<void*>(new float[3 * aCount])
                             : static_cast<void*>(new double[3 * aCount]);
}

// Material, visibility, colours and shininess of aSource given to aTarget.
void copyAppearance(const PolygonMesh& aSource, PolygonMesh& aTarget)
{
    // The getters on the target return writable storage, so material and colours are copied
    // straight into it. Geometry, normals and buffer are not touched here.
    aTarget.getPhotonCrossSection() = aSource.getPhotonCrossSection();
    aTarget.setDisplayFlag(aSource.getDisplayFlag());
    std::memcpy(aTarget.getAmbientColour(), aSource.getAmbientColour(), 4 * sizeof(float));
    std::memcpy(aTarget.getDiffuseColour(), aSource.getDiffuseColour(), 4 * sizeof(float));
    std::memcpy(aTarget.getSpecularColour(), aSource.getSpecularColour(), 4 * sizeof(float));
    aTarget.setShininess(aSource.getShininess());
}

// Counter-clockwise unit normal of (a, b, c), in double precision, no zero test.
Vec3<float> unitNormal(const Vec3<float>& a, const Vec3<float>& b, const Vec3<float>& c)
{
    return PolygonMesh::computeUnitVector(PolygonMesh::computeCounterClockwiseNormal(a, b, c));
}

void appendVertex(std::vector<double>& aList, const Vec3<float>& v)
{
    aList.push_back(v.x);
    aList.push_back(v.y);
    aList.push_back(v.z);
}

void appendNormal(std::vector<float>& aList, const Vec3<float>& n, unsigned int aRepeat)
{
    for (unsigned int i = 0; i < aRepeat; ++i)
    {
        aList.push_back(n.x);
        aList.push_back(n.y);
        aList.push_back(n.z);
    }
}

// Fuzzy ordering of positions: x, then y, then z, differences up to 1e-7 mm count as
// equal.
struct FuzzyVertexLess
{
    // Two positions are the same key when neither orders before the other. With x values 0 and
    // 5e-8, x counts as equal and y decides. Neighbouring floats from 1 upwards are more than 1e-7
    // apart, so at that size only identical coordinates match.
    bool operator()(const Vec3<float>& a, const Vec3<float>& b) const
    {
        const double tolerance = 1e-7;
        if (std::abs(double(a.x) - b.x) > tolerance)
        {
            return a.x < b.x;
        }
        if (std::abs(double(a.y) - b.y) > tolerance)
        {
            return a.y < b.y;
        }
        if (std::abs(double(a.z) - b.z) > tolerance)
        {
            return a.z < b.z;
        }
        return false;
    }
};

struct MergedVertex
{
    // Filled in two passes by mergeVertices: normals are summed while the vertices are grouped,
    // and the index is given once all the groups are known.
    Vec3<float> normalSum;
    unsigned int index = 0;
};

} // namespace

// ------------------------------------------------------------------ buffer refresh

bool PolygonMesh::hasFilledVBO() const
{
    // An existing buffer object is not enough: it must have an id and a vertex count. The test
    // creates nothing, so it can be called without an OpenGL context.
    return m_vbo && m_vbo->getVertexBufferId() != 0 && m_vbo->getVertexCount() != 0;
}

void PolygonMesh::requireContextForFilledVBO() const
{
    if (hasFilledVBO())
    {
        requireCurrentContext("A vertex buffer upload");
    }
}

// Uploads again with the buffer's own usage hint and primitive type, so a refresh changes only the
// data. Call it after the arrays, counts and normals all agree, since updateVBO reads them
// together.
void PolygonMesh::refreshFilledVBO()
{
    if (hasFilledVBO())
    {
        updateVBO(m_vbo->getBufferUsageHint(), m_vbo->getPrimitiveType());
    }
}

// Replaces the vertices by a packed x, y, z list, stored in the mesh's present data type. Normals,
// indices and the buffer are left to the caller, which must bring them in line before refreshing.
void PolygonMesh::replaceVertexSet(const std::vector<double>& aList)
{
    // Kept in a local because the member is written again after destroyVertexData.
    const GLenum type = m_vertexType;
    if (type != GL_FLOAT && type != GL_DOUBLE)
    {
        UMBX_THROW(Exception, "Invalid data type.");
    }
    const std::size_t n = aList.size();
    void* array = nullptr;
    if (type == GL_FLOAT)
    {
        float* floats = new float[n];
        for (std::size_t i = 0; i < n; ++i)
        {
            floats[i] = float(aList[i]);
        }
        array = floats;
    }
    else
    {
        double* doubles = new double[n];
        if (n)
        {
            std::memcpy(doubles, aList.data(), n * sizeof(double));
        }
        array = doubles;
    }
    // The new array is complete before the old one is released, so a failed allocation leaves the
    // old vertices in place.
    destroyVertexData();
    m_vertexType = type;
    m_vertexSet = array;
    // The list holds three coordinates per vertex: 18 values make 6 vertices.
    m_vertexCount = unsigned(n / 3);
}

// ------------------------------------------------------------------ scale, translation

namespace
{

// Applies aChange to every vertex of a packed array of type T, in single precision as
// getVertex / setVertex would (double arrays are rounded to float and widened back).
template <typename T, typename Change>
void changeVertices(void* anArray, std::size_t n, const Change& aChange)
{
    // T must be the real element type of the array, because the cast is unchecked. Three
    // coordinates are handed over at a time, so aChange may change them in place.
    T* v = static_cast<T*>(anArray);
    for (std::size_t i = 0; i < 3 * n; i += 3)
    {
        float p[3] = {float(v[i]), float(v[i + 1]), float(v[i + 2])};
        aChange(p);
        v[i] = p[0];
        v[i + 1] = p[1];
        v[i + 2] = p[2];
    }
}

} // namespace

template <typename Change> void PolygonMesh::changeAllVertices(const Change& aChange)
{
    getVertex(0); // checks the array and its type
    forgetEnclosure();
    if (m_vertexType == GL_FLOAT)
    {
        changeVertices<float>(m_vertexSet, m_vertexCount, aChange);
    }
    else
    {
        changeVertices<double>(m_vertexSet, m_vertexCount, aChange);
    }
}

namespace
{

// Swaps the second and third corners (aValuesPerCorner values each) of each of aFaceCount
// triangles stored three corners per face.
template <typename T>
void swapSecondAndThirdCorners(T* aValues, std::size_t aFaceCount, std::size_t aValuesPerCorner)
{
    for (std::size_t face = 0; face < aFaceCount; ++face)
    {
        T* second = aValues + (3 * face + 1) * aValuesPerCorner;
        T* third = second + aValuesPerCorner;
        for (std::size_t k = 0; k < aValuesPerCorner; ++k)
        {
            std::swap(second[k], third[k]);
        }
    }
}

} // namespace

void PolygonMesh::reverseCornerOrder()
{
    if (m_polygonType != GL_TRIANGLES)
    {
        return;
    }
    forgetEnclosure();
    if (m_indexSet && m_indexCount)
    {
        const std::size_t faces = m_indexCount / 3;
        switch (m_indexType)
        {
        case GL_UNSIGNED_BYTE:
            swapSecondAndThirdCorners(static_cast<unsigned char*>(m_indexSet), faces, 1);
            break;
        case GL_UNSIGNED_SHORT:
            swapSecondAndThirdCorners(static_cast<unsigned short*>(m_indexSet), faces, 1);
            break;
        default:
            swapSecondAndThirdCorners(static_cast<unsigned int*>(m_indexSet), faces, 1);
            break;
        }
        return;
    }
    const std::size_t faces = m_vertexCount / 3;
    if (m_vertexType == GL_FLOAT)
    {
        swapSecondAndThirdCorners(static_cast<float*>(m_vertexSet), faces, 3);
    }
    else
    {
        swapSecondAndThirdCorners(static_cast<double*>(m_vertexSet), faces, 3);
    }
    // Each vertex keeps its own normal.
    if (getNumberOfNormals() == m_vertexCount)
    {
        swapSecondAndThirdCorners(m_normalSet.data(), faces, 3);
    }
}

void PolygonMesh::applyScale(const float& sx, const float& sy, const float& sz)
{
    if (!m_vertexCount)
    {
        return;
    }
    requireContextForFilledVBO();
    const float x = sx, y = sy, z = sz;
    const bool mirrored = double(x) * double(y) * double(z) < 0.0;
    if (mirrored && m_indexSet && m_indexCount)
    {
        getIndex(0); // checks the index type before anything changes
    }
    changeAllVertices(
        [x, y, z](float* p)
        {
            p[0] *= x;
            p[1] *= y;
            p[2] *= z;
        });
    // A negative factor leaves the two corners swapped on that axis.
    m_localMinCorner =
        Vec3<float>(m_localMinCorner.x * x, m_localMinCorner.y * y, m_localMinCorner.z * z);
    m_localMaxCorner =
        Vec3<float>(m_localMaxCorner.x * x, m_localMaxCorner.y * y, m_localMaxCorner.z * z);
    // A normal keeps its direction but for the axes that a negative factor turns over.
    if (x < 0.0f || y < 0.0f || z < 0.0f)
    {
        const float flip[3] = {x < 0.0f ? -1.0f : 1.0f, y < 0.0f ? -1.0f : 1.0f,
                               z < 0.0f ? -1.0f : 1.0f};
        for (std::size_t i = 0; i < m_normalSet.size(); ++i)
        {
            m_normalSet[i] *= flip[i % 3];
        }
    }
    if (mirrored)
    {
        reverseCornerOrder();
    }
    refreshFilledVBO();
}

namespace
{

// Inverse transpose of the upper-left 3x3 block of m, column-major (element (r, c) at 3c + r).
// A singular block gives the block itself, so that normals keep a direction.
void computeNormalMatrix(const Matrix4x4<float>& m, float n[9])
{
    double cofactors[9];
    const double det = m.computeNormalCofactors(cofactors);
    if (std::fabs(det) < 1e-12)
    {
        const float block[9] = {m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]};
        for (int k = 0; k < 9; ++k)
        {
            n[k] = block[k];
        }
        return;
    }
    for (int k = 0; k < 9; ++k)
    {
        n[k] = float(cofactors[k] / det);
    }
}

} // namespace

void PolygonMesh::applyTransformation(const Matrix4x4<float>& aMatrix)
{
    if (!m_vertexCount)
    {
        return;
    }
    requireContextForFilledVBO();
    const bool mirrored = aMatrix.determinant3x3() < 0.0;
    if (mirrored && m_indexSet && m_indexCount)
    {
        getIndex(0); // checks the index type before anything changes
    }
    changeAllVertices(
        [&aMatrix](float* p)
        {
            const Vec3<float> q = aMatrix * Vec3<float>(p[0], p[1], p[2]);
            p[0] = q.x;
            p[1] = q.y;
            p[2] = q.z;
        });

    // Normals are directions: they take the inverse transpose of the linear part (no
    // translation), then are made unit length again.
    float n[9];
    computeNormalMatrix(aMatrix, n);
    for (std::size_t i = 0; i + 2 < m_normalSet.size(); i += 3)
    {
        const Vec3<float> v(m_normalSet[i], m_normalSet[i + 1], m_normalSet[i + 2]);
        Vec3<float> t(n[0] * v.x + n[3] * v.y + n[6] * v.z, n[1] * v.x + n[4] * v.y + n[7] * v.z,
                      n[2] * v.x + n[5] * v.y + n[8] * v.z);
        const float length = t.length();
        if (length > 0.0f)
        {
            t = t / length;
        }
        m_normalSet[i] = t.x;
        m_normalSet[i + 1] = t.y;
        m_normalSet[i + 2] = t.z;
    }

    if (mirrored)
    {
        reverseCornerOrder();
    }
    updateBoundingBox();
    refreshFilledVBO();
}

void PolygonMesh::applyTranslation(const Vec3<float>& aTranslation)
{
    if (!m_vertexCount)
    {
        return;
    }
    requireContextForFilledVBO();
    const Vec3<float> t = aTranslation;
    changeAllVertices(
        [t](float* p)
        {
            p[0] += t.x;
            p[1] += t.y;
            p[2] += t.z;
        });
    m_localMinCorner += t;
    m_localMaxCorner += t;
    refreshFilledVBO();
}

PolygonMesh& PolygonMesh::operator+=(const Vec3<float>& aTranslation)
{
    applyTranslation(aTranslation);
    return *this;
}

PolygonMesh& PolygonMesh::operator-=(const Vec3<float>& aTranslation)
{
    // Subtraction is a translation by the opposite vector, so corners and buffer are handled in
    // applyTranslation alone.
    applyTranslation(-aTranslation);
    return *this;
}

PolygonMesh PolygonMesh::operator+(const Vec3<float>& aTranslation) const
{
    PolygonMesh mesh(*this);
    mesh.applyTranslation(aTranslation);
    return mesh;
}

PolygonMesh PolygonMesh::operator-(const Vec3<float>& aTranslation) const
{
    PolygonMesh mesh(*this);
    mesh.applyTranslation(-aTranslation);
    return mesh;
}

// ------------------------------------------------------------------ index conversions

void PolygonMesh::removeIndex(bool aVerboseFlag)
{
    if (m_externalData)
    {
        UMBX_THROW(Exception, "The operation cannot be performed on external data.");
    }
    if (!m_indexSet || !m_indexCount)
    {
        return;
    }
    if (m_polygonType != GL_TRIANGLES)
    {
        UMBX_THROW(Exception, "Not implemented.");
    }
    requireContextForFilledVBO();

    const unsigned int faces = getNumberOfFaces();
    std::vector<double> vertices;
    std::vector<float> normals;
    vertices.reserve(9 * std::size_t(faces));
    normals.reserve(9 * std::size_t(faces));
    for (unsigned int k = 0; k < faces; ++k)
    {
        Vec3<float> a, b, c;
        getTriangleVertices(a, b, c, k);
        appendVertex(vertices, a);
        appendVertex(vertices, b);
        appendVertex(vertices, c);
        appendNormal(normals, unitNormal(a, b, c), 3);
    }

    destroyIndexData();
    m_indexType = 0;
    replaceVertexSet(vertices);
    m_normalSet.swap(normals);

    refreshFilledVBO();
    if (aVerboseFlag)
    {
        printStatistics();
    }
}

void PolygonMesh::mergeVertices(bool aVerboseFlag)
{
    if (m_externalData)
    {
        UMBX_THROW(Exception, "The operation cannot be performed on external data.");
    }
    if (m_indexSet || m_indexCount)
    {
        UMBX_THROW(Exception, "There is no vertex to merge.");
    }
    if (m_polygonType != GL_TRIANGLES)
    {
        UMBX_THROW(Exception, "Not implemented.");
    }
    if (getNumberOfNormals() < m_vertexCount)
    {
        // The same failure getVertexNormal would raise, before anything changes.
        getVertexNormal(getNumberOfNormals());
    }
    if (m_vertexType != GL_FLOAT && m_vertexType != GL_DOUBLE && m_vertexCount)
    {
        UMBX_THROW(Exception, "Invalid data type.");
    }
    requireContextForFilledVBO();

    typedef std::map<Vec3<float>, MergedVertex, FuzzyVertexLess> VertexMap;
    VertexMap vertexMap;
    for (unsigned int i = 0; i < m_vertexCount; ++i)
    {
        // The first vertex met of a group gives the coordinates.
        MergedVertex& entry = vertexMap[getVertex(i)];
        entry.normalSum += getVertexNormal(i);
    }

    std::vector<double> vertices;
    std::vector<float> normals;
    vertices.reserve(3 * vertexMap.size());
    normals.reserve(3 * vertexMap.size());
    unsigned int rank = 0;
    for (auto& entry : vertexMap)
    {
        entry.second.index = rank++;
        appendVertex(vertices, entry.first);
        const Vec3<float>& n = entry.second.normalSum;
        const double length = std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
        appendNormal(normals,
                     Vec3<float>(float(n.x / length), float(n.y / length), float(n.z / length)), 1);
    }

    const unsigned int faces = getFaceNumber();
    std::vector<unsigned int> indices(3 * std::size_t(faces));
    for (std::size_t k = 0; k < indices.size(); ++k)
    {
        const VertexMap::const_iterator found = vertexMap.find(getVertex(unsigned(k)));
        if (found == vertexMap.end() || found->second.index >= vertexMap.size())
        {
            UMBX_THROW(Exception, "Invalid vertex index");
        }
        indices[k] = found->second.index;
    }

    unsigned int* indexArray = new unsigned int[indices.size()];
    if (!indices.empty())
    {
        std::memcpy(indexArray, indices.data(), indices.size() * sizeof(unsigned int));
    }
    try
    {
        replaceVertexSet(vertices);
    }
    catch (...)
    {
        delete[] indexArray;
        throw;
    }
    m_indexSet = indexArray;
    m_indexCount = unsigned(indices.size());
    m_indexType = GL_UNSIGNED_INT;
    m_normalSet.swap(normals);
    PolygonMeshNormals::normaliseAll(m_normalSet);

    refreshFilledVBO();
    if (aVerboseFlag)
    {
        printStatistics();
    }
}

void PolygonMesh::splitFaces(bool aVerboseFlag)
{
    if (m_externalData)
    {
        UMBX_THROW(Exception, "The operation cannot be performed on external data.");
    }
    if (m_polygonType != GL_TRIANGLES)
    {
        UMBX_THROW(Exception, "Not implemented.");
    }
    requireContextForFilledVBO();
    const bool wasIndexed = m_indexSet && m_indexCount;
    if (wasIndexed)
    {
        removeIndex(aVerboseFlag);
    }

    const unsigned int faces = getNumberOfFaces();
    std::vector<double> vertices;
    std::vector<float> normals;
    vertices.reserve(36 * std::size_t(faces));
    normals.reserve(36 * std::size_t(faces));
    for (unsigned int k = 0; k < faces; ++k)
    {
        const Vec3<float> a = getVertex(3 * k);
        const Vec3<float> b = getVertex(3 * k + 1);
        const Vec3<float> c = getVertex(3 * k + 2);
        const Vec3<float> ab = (a + b) / 2.0f;
        const Vec3<float> bc = (b + c) / 2.0f;
        const Vec3<float> ca = (c + a) / 2.0f;
        for (const Vec3<float>& v : {a, ab, ca, ab, b, bc, ab, bc, ca, ca, bc, c})
        {
            appendVertex(vertices, v);
        }
        appendNormal(normals, unitNormal(a, b, c), 12);
    }

    replaceVertexSet(vertices);
    m_normalSet.swap(normals);

    if (wasIndexed)
    {
        mergeVertices(aVerboseFlag);
    }
    else
    {
        refreshFilledVBO();
    }
    if (aVerboseFlag)
    {
        printStatistics();
    }
}

// ------------------------------------------------------------------ mesh arithmetic

PolygonMesh PolygonMesh::operator+(const PolygonMesh& aMesh) const
{
    // The type checks apply only where this mesh has indices or vertices. An empty mesh can thus
    // be the starting point of a sum, whatever types the other one uses.
    if (m_indexCount && m_indexType != aMesh.m_indexType)
    {
        UMBX_THROW(Exception,
                   "Cannot combine the two polygon meshes, their index data types are different.");
    }
    if (m_vertexCount)
    {
        if (m_vertexType != aMesh.m_vertexType)
        {
            UMBX_THROW(Exception, "Cannot combine the two polygon meshes, their vertex data "
                                  "types are different.");
        }
        if (m_polygonType != aMesh.m_polygonType)
        {
            UMBX_THROW(Exception,
                       "Cannot combine the two polygon meshes, their polygon types are different.");
        }
    }
    const CombinedCounts counts = combinedCounts(*this, aMesh);
    if (!fitsUnsigned(counts))
    {
        UMBX_THROW(Exception, "Cannot combine the two polygon meshes, too many vertices.");
    }
    const std::uint64_t vertexCount = counts.vertexCount;
    const std::size_t bytesPerVertex = vertexSize(aMesh.m_vertexType);
    if (vertexCount && !bytesPerVertex)
    {
        UMBX_THROW(Exception, "Invalid data type.");
    }

    PolygonMesh result;
    // Types come from the second mesh because this one may be empty. When this mesh has vertices,
    // the checks above have shown that vertex and polygon types agree.
    result.m_indexType = aMesh.m_indexType;
    result.m_polygonType = aMesh.m_polygonType;
    result.m_vertexType = aMesh.m_vertexType;
    copyAppearance(*this, result);

    // Normals are joined in the same order as the vertices, which keeps normal i with vertex i
    // when both meshes have one normal per vertex.
    result.m_normalSet = m_normalSet;
    result.m_normalSet.insert(result.m_normalSet.end(), aMesh.m_normalSet.begin(),
                              aMesh.m_normalSet.end());

    if (vertexCount)
    {
        void* array = newVertexArray(result.m_vertexType, vertexCount);
        char* bytes = static_cast<char*>(array);
        if (m_vertexCount && m_vertexSet)
        {
            std::memcpy(bytes, m_vertexSet, m_vertexCount * bytesPerVertex);
        }
        if (aMesh.m_vertexCount && aMesh.m_vertexSet)
        {
            // The second block starts right after this mesh's vertices: with 4 float vertices of
            // 12 bytes, at byte 48. The index offset below must match this layout.
            std::memcpy(bytes + m_vertexCount * bytesPerVertex, aMesh.m_vertexSet,
                        aMesh.m_vertexCount * bytesPerVertex);
        }
        result.m_vertexSet = array;
    }
    result.m_vertexCount = unsigned(vertexCount);

    if (counts.firstIndexed || counts.secondIndexed)
    {
        // A mesh without index takes part with its vertices in order, so that no face of
        // either mesh is lost; the type widens so that no index wraps.
        std::vector<unsigned int> indices;
        indices.reserve(counts.indexCount);
        appendIndexList(indices, *this, 0);
        appendIndexList(indices, aMesh, m_vertexCount);
        // If only one mesh is indexed, its type is the one to start from.
        const GLenum baseType = counts.secondIndexed ? aMesh.m_indexType : m_indexType;
        // The highest possible index is the vertex count minus one. The test for zero prevents the
        // 64-bit subtraction from wrapping to a huge value.
        result.m_indexType = widenIndexType(baseType, vertexCount ? vertexCount - 1 : 0);
        result.m_indexSet = makeIndexArray(indices, result.m_indexType);
        result.m_indexCount = unsigned(indices.size());
    }
    else
    {
        result.m_indexType = 0;
    }

    // The result started as an empty mesh, so its corners have to be worked out from the joined
    // vertices.
    result.updateBoundingBox();
    return result;
}

// Joins this mesh with the other one turned inside out: nothing is cut away. The other's vertices
// are stored in reverse, which flips the turning direction of its faces, and its normals are
// negated to match.
PolygonMesh PolygonMesh::operator-(const PolygonMesh& aMesh) const
{
    // Unlike the sum, all three types must agree even when this mesh is empty.
    if (m_indexType != aMesh.m_indexType)
    {
        UMBX_THROW(Exception,
                   "Cannot combine the two polygon meshes, their index data types are different.");
    }
    if (m_vertexType != aMesh.m_vertexType)
    {
        UMBX_THROW(Exception,
                   "Cannot combine the two polygon meshes, their vertex data types are different.");
    }
    if (m_polygonType != aMesh.m_polygonType)
    {
        UMBX_THROW(Exception,
                   "Cannot combine the two polygon meshes, their polygon types are different.");
    }
    const CombinedCounts counts = combinedCounts(*this, aMesh);
    if (!fitsUnsigned(counts))
    {
        UMBX_THROW(Exception, "Cannot combine the two polygon meshes, too many vertices.");
    }
    const std::uint64_t vertexCount = counts.vertexCount;
    const std::size_t bytesPerVertex = vertexSize(m_vertexType);
    if (vertexCount && !bytesPerVertex)
    {
        UMBX_THROW(Exception, "Invalid data type.");
    }

    PolygonMesh result;
    result.m_indexType = m_indexType;
    result.m_polygonType = m_polygonType;
    result.m_vertexType = m_vertexType;
    copyAppearance(*this, result);

    // Normals: this mesh's, then the other's from its last vertex to its first, negated.
    result.m_normalSet = m_normalSet;
    result.m_normalSet.reserve(m_normalSet.size() + aMesh.m_normalSet.size());
    // The decrement sits in the test because i is unsigned: the body runs from the last normal
    // down to 0 and stops without wrapping.
    for (std::size_t i = aMesh.m_normalSet.size() / 3; i-- > 0;)
    {
        result.m_normalSet.push_back(-aMesh.m_normalSet[3 * i]);
        result.m_normalSet.push_back(-aMesh.m_normalSet[3 * i + 1]);
        result.m_normalSet.push_back(-aMesh.m_normalSet[3 * i + 2]);
    }

    if (vertexCount)
    {
        void* array = newVertexArray(m_vertexType, vertexCount);
        char* bytes = static_cast<char*>(array);
        if (m_vertexCount && m_vertexSet)
        {
            std::memcpy(bytes, m_vertexSet, m_vertexCount * bytesPerVertex);
        }
        const char* other = static_cast<const char*>(aMesh.m_vertexSet);
        if (other)
        {
            for (unsigned int i = 0; i < aMesh.m_vertexCount; ++i)
            {
                // Vertex i of the second block is the other's vertex count - 1 - i, so A, B, C is
                // stored as C, B, A. For unindexed triangles this alone reverses every face. The
                // normals above follow the same order.
                std::memcpy(bytes + (m_vertexCount + i) * bytesPerVertex,
                            other + (aMesh.m_vertexCount - 1 - i) * bytesPerVertex, bytesPerVertex);
            }
        }
        result.m_vertexSet = array;
    }
    result.m_vertexCount = unsigned(vertexCount);

    if (counts.firstIndexed || counts.secondIndexed)
    {
        std::vector<unsigned int> indices;
        indices.reserve(counts.indexCount);
        appendIndexList(indices, *this, 0);
        if (counts.secondIndexed)
        {
            // The other's vertex j now sits at vertexCount - 1 - j. With 4 vertices here and 3 in
            // the other, vertexCount is 7 and the index list 0, 1, 2, read backwards, becomes 4,
            // 5, 6, which are its vertices 2, 1, 0.
            const unsigned int m = aMesh.m_indexCount;
            for (unsigned int k = 0; k < m; ++k)
            {
                // The other's vertices are stored in reverse order; reading its index list
                // backwards reverses every face.
                indices.push_back(unsigned(vertexCount - 1 - aMesh.getIndex(m - 1 - k)));
            }
        }
        else
        {
            // Without an index the reversed storage has already flipped the faces, so counting
            // upwards from the offset is enough.
            appendIndexList(indices, aMesh, m_vertexCount);
        }
        // Both index types were found equal at the start, so either could serve as the base.
        result.m_indexType = widenIndexType(m_indexType, vertexCount ? vertexCount - 1 : 0);
        result.m_indexSet = makeIndexArray(indices, result.m_indexType);
        result.m_indexCount = unsigned(indices.size());
    }
    else
    {
        result.m_indexType = 0;
    }

    result.updateBoundingBox();
    return result;
}

// The sum is a finished temporary before anything is assigned. Adding a mesh to itself therefore
// reads unchanged operands, and an exception while combining leaves this mesh as it was.
PolygonMesh& PolygonMesh::operator+=(const PolygonMesh& aMesh)
{
    *this = *this + aMesh;
    return *this;
}

// Like the sum, the difference is complete before the assignment, so the operand may be this same
// mesh.
PolygonMesh& PolygonMesh::operator-=(const PolygonMesh& aMesh)
{
    *this = *this - aMesh;
    return *this;
}

// ------------------------------------------------------------------ ray intersections

PolygonMesh::IntersectionSet
PolygonMesh::computeIntersections(const Vec3<float>& anOrigin, const Vec3<float>& aDirection,
                                  const Matrix4x4<float>& aTransformation) const
{
    IntersectionSet result;

    // Normals are directions: they map through the inverse transpose of the linear part,
    // here its cofactor matrix times the sign of its determinant (the scale drops out in
    // the normalisation).
    double c[9];
    // Only the sign of the determinant is used. For a mirror in x, diag(-1, 1, 1), the cofactors
    // are diag(1, -1, -1) and the determinant is -1; their product, diag(-1, 1, 1), is the inverse
    // transpose.
    const double det = aTransformation.computeNormalCofactors(c);
    const double orientation = det < 0.0 ? -1.0 : 1.0;

    // The ray stays as given and the triangles are transformed to meet it, so origin and direction
    // belong to the space after aTransformation. The direction is not normalised: with a direction
    // of length 2, t = 1 is a distance of 2.
    const double ox = anOrigin.x, oy = anOrigin.y, oz = anOrigin.z;
    const double dx = aDirection.x, dy = aDirection.y, dz = aDirection.z;

    const unsigned int faces = getNumberOfFaces();
    for (unsigned int k = 0; k < faces; ++k)
    {
        Vec3<float> p0, p1, p2;
        getTriangleVertices(p0, p1, p2, k);
        const Vec3<float> q0 = aTransformation * p0;
        const Vec3<float> q1 = aTransformation * p1;
        const Vec3<float> q2 = aTransformation * p2;

        // Moller-Trumbore in double precision.
        const double e1x = double(q1.x) - q0.x, e1y = double(q1.y) - q0.y,
                     e1z = double(q1.z) - q0.z;
        const double e2x = double(q2.x) - q0.x, e2y = double(q2.y) - q0.y,
                     e2z = double(q2.z) - q0.z;
        // p is the direction crossed with the second edge; its dot product with the first edge
        // gives the determinant that divides u, v and t.
        const double px = dy * e2z - dz * e2y;
        const double py = dz * e2x - dx * e2z;
        const double pz = dx * e2y - dy * e2x;
        const double determinant = e1x * px + e1y * py + e1z * pz;
        // A determinant near zero means a ray almost parallel to the face, or a face with almost
        // no area, and dividing by it would be meaningless. Both signs pass beyond the limit, so
        // faces are hit from either side. The limit is absolute, while the determinant grows with
        // the face area and the direction's length.
        if (determinant > -1e-7 && determinant < 1e-7)
        {
            continue;
        }
        const double sx = ox - q0.x, sy = oy - q0.y, sz = oz - q0.z;
        // u and v are the weights of the second and third corners at the hit point, and the first
        // corner has 1 - u - v. The limits are included, so a ray through a shared edge can hit
        // both faces.
        const double u = (sx * px + sy * py + sz * pz) / determinant;
        if (u < 0.0 || u > 1.0)
        {
            continue;
        }
        const double qx = sy * e1z - sz * e1y;
        const double qy = sz * e1x - sx * e1z;
        const double qz = sx * e1y - sy * e1x;
        const double v = (dx * qx + dy * qy + dz * qz) / determinant;
        if (v < 0.0 || u + v > 1.0)
        {
            continue;
        }
        // For the triangle (0, 0, 0), (1, 0, 0), (0, 1, 0), the origin (0.25, 0.25, 1) and the
        // direction (0, 0, -1), the determinant is 1, u and v are 0.25 and t is 1.
        const float t = float((e2x * qx + e2y * qy + e2z * qz) / determinant);
        // Hits behind the origin or practically on it are dropped, so a ray starting on a face
        // does not report that face.
        if (double(t) > 1e-7)
        {
            // The face normal is only needed for a hit.
            const Vec3<float> n = getFaceNormal(k);
            // The cofactors are read with a step of three: c[3 * j + i] carries component j of the
            // face normal into component i of the result.
            const double mx = orientation * (c[0] * n.x + c[3] * n.y + c[6] * n.z);
            const double my = orientation * (c[1] * n.x + c[4] * n.y + c[7] * n.z);
            const double mz = orientation * (c[2] * n.x + c[5] * n.y + c[8] * n.z);
            const double length = std::sqrt(mx * mx + my * my + mz * mz);
            // The set is keyed by t, so a later face hit at exactly the same t replaces the normal
            // stored before. A ray through an edge shared by two faces may thus leave a single
            // entry.
            result[t] = Vec3<float>(float(mx / length), float(my / length), float(mz / length));
        }
    }
    return result;
}

} // namespace Umbravis
