#pragma once

// Inline element accessors of PolygonMesh: they sit in the inner loops of the normal
// computation, the STL writer and the ray intersections. All of them are read-only
// (or write one element) and safe to call from many threads on a const mesh.

#include <cmath>

namespace Umbravis
{

inline Vec3<float> PolygonMesh::getVertexNormal(unsigned int i) const
{
    if (i >= m_normalSet.size() / 3)
    {
        UMBX_THROW(OutOfBoundsException);
    }
    const float* n = &m_normalSet[3 * std::size_t(i)];
    return Vec3<float>(n[0], n[1], n[2]);
}

inline void PolygonMesh::setVertexNormal(unsigned int i, const Vec3<float>& aNormal)
{
    if (i >= m_normalSet.size() / 3)
    {
        UMBX_THROW(OutOfBoundsException);
    }
    float* n = &m_normalSet[3 * std::size_t(i)];
    n[0] = aNormal.x;
    n[1] = aNormal.y;
    n[2] = aNormal.z;
}

inline unsigned int PolygonMesh::getNumberOfFaces() const
{
    const unsigned int n = (m_indexSet && m_indexCount) ? m_indexCount : m_vertexCount;
    if (m_polygonType == GL_TRIANGLES)
    {
        return n / 3;
    }
    if (m_polygonType == GL_LINES)
    {
        return n / 2;
    }
    return 0;
}

inline unsigned int PolygonMesh::getFaceNumber() const
{
    if (m_polygonType != GL_TRIANGLES && m_polygonType != GL_LINES)
    {
        UMBX_THROW(Exception, "Invalid polygon type.");
    }
    return getNumberOfFaces();
}

inline Vec3<float> PolygonMesh::getVertex(unsigned int i) const
{
    if (i >= m_vertexCount || !m_vertexSet)
    {
        UMBX_THROW(OutOfBoundsException);
    }
    if (m_vertexType == GL_FLOAT)
    {
        const float* v = static_cast<const float*>(m_vertexSet) + 3 * std::size_t(i);
        return Vec3<float>(v[0], v[1], v[2]);
    }
    if (m_vertexType == GL_DOUBLE)
    {
        const double* v = static_cast<const double*>(m_vertexSet) + 3 * std::size_t(i);
        return Vec3<float>(float(v[0]), float(v[1]), float(v[2]));
    }
    UMBX_THROW(Exception, "Invalid data type.");
}

inline void PolygonMesh::setVertex(unsigned int i, const Vec3<float>& aVertex)
{
    if (i >= m_vertexCount || !m_vertexSet)
    {
        UMBX_THROW(OutOfBoundsException);
    }
    forgetEnclosure();
    if (m_vertexType == GL_FLOAT)
    {
        float* v = static_cast<float*>(m_vertexSet) + 3 * std::size_t(i);
        v[0] = aVertex.x;
        v[1] = aVertex.y;
        v[2] = aVertex.z;
    }
    else if (m_vertexType == GL_DOUBLE)
    {
        double* v = static_cast<double*>(m_vertexSet) + 3 * std::size_t(i);
        v[0] = aVertex.x;
        v[1] = aVertex.y;
        v[2] = aVertex.z;
    }
    else
    {
        UMBX_THROW(Exception, "Invalid data type.");
    }
}

inline unsigned int PolygonMesh::getIndex(unsigned int k) const
{
    if (k >= m_indexCount || !m_indexSet)
    {
        UMBX_THROW(OutOfBoundsException);
    }
    switch (m_indexType)
    {
    case GL_UNSIGNED_BYTE:
        return static_cast<const unsigned char*>(m_indexSet)[k];
    case GL_UNSIGNED_SHORT:
        return static_cast<const unsigned short*>(m_indexSet)[k];
    case GL_UNSIGNED_INT:
        return static_cast<const unsigned int*>(m_indexSet)[k];
    default:
        UMBX_THROW(Exception, "Invalid data type.");
    }
}

inline void PolygonMesh::getTriangleVertices(Vec3<float>& aFirst, Vec3<float>& aSecond,
                                             Vec3<float>& aThird, unsigned int aFace) const
{
    if (m_polygonType != GL_TRIANGLES)
    {
        UMBX_THROW(Exception, "Polygon type not supported.");
    }
    if (aFace >= getFaceNumber())
    {
        UMBX_THROW(OutOfBoundsException);
    }
    const unsigned int k = 3 * aFace;
    if (m_indexSet && m_indexCount)
    {
        aFirst = getVertex(getIndex(k));
        aSecond = getVertex(getIndex(k + 1));
        aThird = getVertex(getIndex(k + 2));
    }
    else
    {
        aFirst = getVertex(k);
        aSecond = getVertex(k + 1);
        aThird = getVertex(k + 2);
    }
}

inline Vec3<double> PolygonMesh::computeCounterClockwiseNormal(const Vec3<float>& a,
                                                               const Vec3<float>& b,
                                                               const Vec3<float>& c)
{
    const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
    const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
    return Vec3<double>(uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx);
}

inline Vec3<float> PolygonMesh::computeUnitVector(const Vec3<double>& aNormal)
{
    const double length =
        std::sqrt(aNormal.x * aNormal.x + aNormal.y * aNormal.y + aNormal.z * aNormal.z);
    return Vec3<float>(float(aNormal.x / length), float(aNormal.y / length),
                       float(aNormal.z / length));
}

inline Vec3<float> PolygonMesh::getFaceNormal(unsigned int aFace) const
{
    if (aFace >= getFaceNumber())
    {
        UMBX_THROW(OutOfBoundsException);
    }
    const unsigned int k = 3 * aFace;
    const bool indexed = m_indexSet && m_indexCount;
    const unsigned int i0 = indexed ? getIndex(k) : k;
    const unsigned int i1 = indexed ? getIndex(k + 1) : k + 1;
    const unsigned int i2 = indexed ? getIndex(k + 2) : k + 2;
    const Vec3<float> a = getVertex(i0);
    const Vec3<float> b = getVertex(i1);
    const Vec3<float> c = getVertex(i2);

    // Unit counter-clockwise normal, kept in double precision for the side test.
    const Vec3<double> n = computeCounterClockwiseNormal(a, b, c);
    double nx = n.x;
    double ny = n.y;
    double nz = n.z;
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    nx /= length;
    ny /= length;
    nz /= length;

    if (indexed)
    {
        // Indexed faces take the side of their vertex normals.
        const Vec3<float> m0 = getVertexNormal(i0);
        const Vec3<float> m1 = getVertexNormal(i1);
        const Vec3<float> m2 = getVertexNormal(i2);
        const double mx = (double(m0.x) + m1.x + m2.x) / 3.0;
        const double my = (double(m0.y) + m1.y + m2.y) / 3.0;
        const double mz = (double(m0.z) + m1.z + m2.z) / 3.0;
        if (!(nx * mx + ny * my + nz * mz > 0.0))
        {
            nx = -nx;
            ny = -ny;
            nz = -nz;
        }
    }
    return Vec3<float>(float(nx), float(ny), float(nz));
}

} // namespace Umbravis
