/*
 * Builds triangle meshes of a sphere centred on the origin, either as a grid of rings and sectors
 * or as an icosahedron whose faces are split repeatedly. Both ways compute unit normals first and
 * scale them by the radius to get positions. The lists go to setInternalData(), and setSphereBox()
 * then sets the bounds. subdivide() reads the stored mesh back and replaces it, so it needs a
 * finished mesh and the m_radius that goes with it.
 */
#include "Umbravis/SphereMesh.h"

#include <cmath>
#include <string>
#include <vector>

#include "PrimitiveMeshBuilder.h"
#include "Umbravis/Exception.h"

namespace Umbravis
{

namespace
{

void appendVec(std::vector<float>& aList, const Vec3<float>& v)
{
    aList.push_back(v.x);
    aList.push_back(v.y);
    aList.push_back(v.z);
}

} // namespace

void SphereMesh::createUVSphere(unsigned int aNumberOfRings, unsigned int aNumberOfSectors,
                                float aRadius)
{
    // Fewer than 2 rings or sectors divide by zero below (and wrap the index loops).
    if (aNumberOfRings < 2 || aNumberOfSectors < 2)
    {
        UMBX_THROW(Exception,
                   "Invalid parameter, the numbers of rings and sectors should be at least 2");
    }
    // Multiplied in 64 bits, since 65536 rings by 65536 sectors would wrap to 0 in 32 bits and
    // pass the limit of 2147483647.
    const unsigned long long vertex_count =
        (unsigned long long)aNumberOfRings * (unsigned long long)aNumberOfSectors;
    if (vertex_count > 0xFFFFFFFFull / 2)
    {
        UMBX_THROW(Exception, "Invalid parameter, " + std::to_string(vertex_count) +
                                  " vertices are too many for one mesh");
    }
    PrimitiveMeshBuilder::checkStoredLength(aRadius, "radius", "radius", aRadius);

    // Comes after the parameter checks, so a call they reject leaves the present mesh as it was.
    reset();
    m_radius = aRadius;

    const float pi = 3.141592653589793f;
    // Divided by the count minus one so that the first and last rings fall on the poles. With 3
    // rings, phi is 0, pi/2 and pi, which gives y = -1, 0 and 1.
    const float ring_step = 1.0f / float(aNumberOfRings - 1);
    const float sector_step = 1.0f / float(aNumberOfSectors - 1);

    std::vector<float> vertices;
    std::vector<float> normals;
    vertices.reserve(3 * vertex_count);
    normals.reserve(3 * vertex_count);
    for (unsigned int r = 0; r < aNumberOfRings; ++r)
    {
        const float phi = float(r) * pi * ring_step;
        for (unsigned int s = 0; s < aNumberOfSectors; ++s)
        {
            // The last sector reaches 2 pi and so lies on the first one, closing the sphere with a
            // doubled column of vertices. 5 sectors give 4 distinct directions, 90 degrees apart.
            const float theta = float(s) * 2.0f * pi * sector_step;
            const Vec3<float> u(std::sin(phi) * std::cos(theta), std::sin(phi - pi / 2.0f),
                                std::sin(phi) * std::sin(theta));
            appendVec(normals, u);
            appendVec(vertices, u * aRadius);
        }
    }

    std::vector<unsigned int> indices;
    // Two triangles for each cell between neighbouring rings and sectors: 3 rings by 5 sectors
    // give 2 * 4 cells and 48 indices.
    indices.reserve(6 * std::size_t(aNumberOfRings - 1) * std::size_t(aNumberOfSectors - 1));
    for (unsigned int r = 0; r + 1 < aNumberOfRings; ++r)
    {
        for (unsigned int s = 0; s + 1 < aNumberOfSectors; ++s)
        {
            const unsigned int j = r * aNumberOfSectors + s;
            const unsigned int up = j + aNumberOfSectors;
            // Both triangles are counter-clockwise seen from outside. With 5 sectors, r = 1 and s
            // = 2 give j = 7 and up = 12, so the cell becomes 7, 13, 8 and 7, 12, 13.
            indices.insert(indices.end(), {j, up + 1, j + 1, j, up, up + 1});
        }
    }

    setInternalData(GL_TRIANGLES, vertices, &normals, indices, false, GL_STATIC_DRAW);
    setSphereBox(aRadius);
}

void SphereMesh::createIcosphere(unsigned int aNumberOfSubdivisions, float aRadius)
{
    PrimitiveMeshBuilder::checkStoredLength(aRadius, "radius", "radius", aRadius);
    reset();
    m_radius = aRadius;

    // x * x + z * z is 1 to within rounding, so the corners below have unit length and serve
    // directly as normals.
    const float x = 0.525731f;
    const float z = 0.850651f;
    const Vec3<float> corners[12] = {{-x, 0, z}, {x, 0, z},  {-x, 0, -z}, {x, 0, -z},
                                     {0, z, x},  {0, z, -x}, {0, -z, x},  {0, -z, -x},
                                     {z, x, 0},  {-z, x, 0}, {z, -x, 0},  {-z, -x, 0}};
    // Each face listed (a, c, b) so that it is counter-clockwise seen from outside.
    const unsigned int faces[20][3] = {{0, 4, 1},  {0, 9, 4},  {9, 5, 4},  {4, 5, 8},  {4, 8, 1},
                                       {8, 10, 1}, {8, 3, 10}, {5, 3, 8},  {5, 2, 3},  {2, 7, 3},
                                       {7, 10, 3}, {7, 6, 10}, {7, 11, 6}, {11, 0, 6}, {0, 1, 6},
                                       {6, 1, 10}, {9, 0, 11}, {9, 11, 2}, {9, 2, 5},  {7, 2, 11}};

    std::vector<float> vertices;
    std::vector<float> normals;
    for (const Vec3<float>& c : corners)
    {
        appendVec(normals, c);
        appendVec(vertices, c * aRadius);
    }
    std::vector<unsigned int> indices;
    indices.reserve(60);
    for (const auto& f : faces)
    {
        // Swaps the last two corners of the table entry: {0, 4, 1} is stored as 0, 1, 4.
        indices.insert(indices.end(), {f[0], f[2], f[1]});
    }
    setInternalData(GL_TRIANGLES, vertices, &normals, indices, false, GL_STATIC_DRAW);
    setSphereBox(aRadius);

    // Runs after setInternalData() because each pass starts from the stored mesh. With 0 passes
    // the plain icosahedron remains.
    for (unsigned int i = 0; i < aNumberOfSubdivisions; ++i)
    {
        subdivide();
    }
}

// Splits each triangle into four. Midpoints are not shared between neighbouring triangles, so the
// vertex count grows by the index count and the index count by four: 12 and 60 become 72 and 240,
// then 312 and 960.
void SphereMesh::subdivide()
{
    const unsigned int vertex_count = getNumberOfVertices();
    const unsigned int index_count = getNumberOfIndices();
    // Tested before anything is built, so when this throws, the mesh of the previous pass stays in
    // place.
    if ((unsigned long long)vertex_count + index_count > 0xFFFFFFFFull / 2)
    {
        UMBX_THROW(Exception, "Invalid parameter, the subdivided sphere has too many vertices");
    }

    std::vector<float> vertices;
    std::vector<float> normals;
    std::vector<unsigned int> indices;
    vertices.reserve(3 * (std::size_t(vertex_count) + index_count));
    normals.reserve(3 * (std::size_t(vertex_count) + index_count));
    indices.reserve(4 * std::size_t(index_count));

    for (unsigned int i = 0; i < vertex_count; ++i)
    {
        appendVec(vertices, getVertex(i));
        appendVec(normals, getVertexNormal(i));
    }
    for (unsigned int t = 0; t < index_count / 3; ++t)
    {
        const unsigned int a = getIndex(3 * t);
        const unsigned int b = getIndex(3 * t + 1);
        const unsigned int c = getIndex(3 * t + 2);
        const Vec3<float> na = getVertexNormal(a);
        const Vec3<float> nb = getVertexNormal(b);
        const Vec3<float> nc = getVertexNormal(c);
        // Adding two unit normals and normalising the sum gives the direction halfway between
        // them, which puts the new vertex on the sphere instead of on the flat edge.
        const Vec3<float> mids[3] = {(na + nb).normalised(), (nb + nc).normalised(),
                                     (nc + na).normalised()};
        for (const Vec3<float>& m : mids)
        {
            appendVec(normals, m);
            appendVec(vertices, m * m_radius);
        }
        // q, q + 1 and q + 2 are the midpoints of ab, bc and ca. With 12 old vertices, triangle 1
        // gets 15, 16 and 17. The four new triangles keep the winding of a, b, c.
        const unsigned int q = vertex_count + 3 * t;
        indices.insert(indices.end(), {a, q, q + 2, q, b, q + 1, q + 2, q, q + 1, q + 2, q + 1, c});
    }

    // The box is kept.
    const Vec3<float> min_corner = getLocalMinCorner();
    const Vec3<float> max_corner = getLocalMaxCorner();
    setInternalData(GL_TRIANGLES, vertices, &normals, indices, false, GL_STATIC_DRAW);
    // The corners were read before the data was replaced. They still fit, because the new vertices
    // lie at the same radius.
    setBoundingBox(min_corner, max_corner);
}

// Uses the full radius and not the extent of the vertices: an unsplit icosahedron reaches only
// about 0.85 of it along each axis.
void SphereMesh::setSphereBox(float aRadius)
{
    setBoundingBox(Vec3<float>(-aRadius, -aRadius, -aRadius),
                   Vec3<float>(aRadius, aRadius, aRadius));
}

} // namespace Umbravis
