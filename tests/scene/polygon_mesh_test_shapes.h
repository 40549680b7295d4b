#pragma once

// Small meshes shared by the polygon-mesh and STL tests, built by hand so that the
// tests do not depend on the code under test to make their inputs.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Umbravis/PolygonMesh.h"

namespace mesh_test
{

// The 8 corners of the box [x0, x0 + sx] x [y0, y0 + sy] x [z0, z0 + sz], corner c having
// bit 0 for x, bit 1 for y and bit 2 for z.
inline std::vector<float> boxCorners(float x0, float y0, float z0, float sx, float sy, float sz)
{
    std::vector<float> corners;
    for (unsigned int c = 0; c < 8; ++c)
    {
        corners.push_back(x0 + ((c & 1) ? sx : 0.0f));
        corners.push_back(y0 + ((c & 2) ? sy : 0.0f));
        corners.push_back(z0 + ((c & 4) ? sz : 0.0f));
    }
    return corners;
}

// 36 corner indices of the 12 triangles of a box, counter-clockwise seen from outside
// (two per face, faces -z, +z, -y, +y, -x, +x).
inline std::vector<unsigned int> boxIndices()
{
    const unsigned int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                      {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    std::vector<unsigned int> indices;
    for (const auto& q : quads)
    {
        indices.insert(indices.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
    }
    return indices;
}

// The box as a plain triangle list of 36 vertices (3 floats each).
inline std::vector<float> boxTriangleList(float x0, float y0, float z0, float sx, float sy,
                                          float sz)
{
    const std::vector<float> corners = boxCorners(x0, y0, z0, sx, sy, sz);
    std::vector<float> list;
    for (unsigned int i : boxIndices())
    {
        list.insert(list.end(), corners.begin() + 3 * i, corners.begin() + 3 * i + 3);
    }
    return list;
}

inline Umbravis::PolygonMesh makeBox(float x0, float y0, float z0, float sx, float sy, float sz,
                                     bool anIndexedFlag)
{
    Umbravis::PolygonMesh mesh;
    if (anIndexedFlag)
    {
        mesh.setInternalData(GL_TRIANGLES, boxCorners(x0, y0, z0, sx, sy, sz), boxIndices(), false,
                             GL_STATIC_DRAW);
    }
    else
    {
        mesh.setInternalData(GL_TRIANGLES, boxTriangleList(x0, y0, z0, sx, sy, sz), false,
                             GL_STATIC_DRAW);
    }
    return mesh;
}

// The vertices of a mesh as a flat list of floats.
inline std::vector<float> vertexList(const Umbravis::PolygonMesh& aMesh)
{
    std::vector<float> list;
    for (unsigned int i = 0; i < aMesh.getNumberOfVertices(); ++i)
    {
        const Umbravis::Vec3<float> v = aMesh.getVertex(i);
        list.insert(list.end(), {v.x, v.y, v.z});
    }
    return list;
}

// The triangles of a mesh (corners dereferenced), 9 floats each.
inline std::vector<float> triangleList(const Umbravis::PolygonMesh& aMesh)
{
    std::vector<float> list;
    for (unsigned int f = 0; f < aMesh.getNumberOfFaces(); ++f)
    {
        Umbravis::Vec3<float> a, b, c;
        aMesh.getTriangleVertices(a, b, c, f);
        list.insert(list.end(), {a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z});
    }
    return list;
}

inline void expectVec3Near(const Umbravis::Vec3<float>& anActual,
                           const Umbravis::Vec3<float>& anExpected, float aTolerance)
{
    EXPECT_NEAR(anActual.x, anExpected.x, aTolerance);
    EXPECT_NEAR(anActual.y, anExpected.y, aTolerance);
    EXPECT_NEAR(anActual.z, anExpected.z, aTolerance);
}

// Runs aCall and returns the message of the Umbravis::Exception it throws (the text
// between "Error: " and the first line feed); fails when nothing is thrown.
template <typename Call> std::string thrownMessage(Call aCall)
{
    try
    {
        aCall();
    }
    catch (const Umbravis::Exception& e)
    {
        const std::string text = e.what();
        const std::size_t start = text.find("Error: ");
        const std::size_t end = text.find('\n');
        if (start == 0 && end != std::string::npos)
        {
            return text.substr(7, end - 7);
        }
        return text;
    }
    ADD_FAILURE() << "no Umbravis::Exception thrown";
    return std::string();
}

} // namespace mesh_test
