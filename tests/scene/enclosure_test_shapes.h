#pragma once

// Closed meshes whose boxes hold points that lie outside them (a torus, two
// boxes, a cup, a frame), built by hand as plain triangle lists (9 floats per
// triangle, counter-clockwise seen from outside), and their volumes.

#include <cmath>
#include <vector>

#include "Umbravis/PolygonMesh.h"
#include "Umbravis/Vec3.h"

namespace enclosure_test
{

using Point = Umbravis::Vec3<float>;

inline void appendTriangle(std::vector<float>& aList, const Point& a, const Point& b,
                           const Point& c)
{
    aList.insert(aList.end(), {a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z});
}

// The quad a, b, c, d (counter-clockwise seen from outside) as two triangles.
inline void appendQuad(std::vector<float>& aList, const Point& a, const Point& b, const Point& c,
                       const Point& d)
{
    appendTriangle(aList, a, b, c);
    appendTriangle(aList, a, c, d);
}

// The box [lo, hi].
inline void appendBox(std::vector<float>& aList, const Point& lo, const Point& hi)
{
    auto corner = [&](int i)
    { return Point((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z); };
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads)
    {
        appendQuad(aList, corner(q[0]), corner(q[1]), corner(q[2]), corner(q[3]));
    }
}

// The solid between two polygons of the plane z = 0 (the same number of
// corners, both counter-clockwise seen from +z, the inner one inside the outer),
// from z = z0 to z = z1: a ring, a frame for squares.
inline void appendRing(std::vector<float>& aList, const std::vector<Point>& anOuter,
                       const std::vector<Point>& anInner, float z0, float z1)
{
    const std::size_t n = anOuter.size();
    auto at = [](const Point& p, float z) { return Point(p.x, p.y, z); };
    for (std::size_t i = 0; i < n; ++i)
    {
        const std::size_t j = (i + 1) % n;
        appendQuad(aList, at(anOuter[i], z1), at(anOuter[j], z1), at(anInner[j], z1),
                   at(anInner[i], z1));
        appendQuad(aList, at(anOuter[i], z0), at(anInner[i], z0), at(anInner[j], z0),
                   at(anOuter[j], z0));
        appendQuad(aList, at(anOuter[i], z0), at(anOuter[j], z0), at(anOuter[j], z1),
                   at(anOuter[i], z1));
        appendQuad(aList, at(anInner[j], z0), at(anInner[i], z0), at(anInner[i], z1),
                   at(anInner[j], z1));
    }
}

// The corners of the square of half side aHalf centred on (cx, cy), counter-clockwise.
inline std::vector<Point> square(float cx, float cy, float aHalf)
{
    return {Point(cx - aHalf, cy - aHalf, 0), Point(cx + aHalf, cy - aHalf, 0),
            Point(cx + aHalf, cy + aHalf, 0), Point(cx - aHalf, cy + aHalf, 0)};
}

// A cup about the z axis through (cx, cy): the square of half side anOuter
// from z = aRim to z = aTop, less the square of half side anInner from aRim
// to aFloor (aRim < aFloor < aTop): a pocket open towards -z.
inline void appendCup(std::vector<float>& aList, float cx, float cy, float anOuter, float anInner,
                      float aRim, float aFloor, float aTop)
{
    const std::vector<Point> outer = square(cx, cy, anOuter), inner = square(cx, cy, anInner);
    auto at = [](const Point& p, float z) { return Point(p.x, p.y, z); };
    appendQuad(aList, at(outer[0], aTop), at(outer[1], aTop), at(outer[2], aTop),
               at(outer[3], aTop));
    appendQuad(aList, at(inner[0], aFloor), at(inner[3], aFloor), at(inner[2], aFloor),
               at(inner[1], aFloor));
    for (std::size_t i = 0; i < 4; ++i)
    {
        const std::size_t j = (i + 1) % 4;
        appendQuad(aList, at(outer[i], aRim), at(inner[i], aRim), at(inner[j], aRim),
                   at(outer[j], aRim));
        appendQuad(aList, at(outer[i], aRim), at(outer[j], aRim), at(outer[j], aTop),
                   at(outer[i], aTop));
        appendQuad(aList, at(inner[j], aRim), at(inner[i], aRim), at(inner[i], aFloor),
                   at(inner[j], aFloor));
    }
}

// A torus about the z axis: tube of radius aTube around the circle of radius
// aRadius in the plane z = 0, anAround x aTubeSteps quads, indexed.
inline Umbravis::PolygonMesh torus(float aRadius, float aTube, unsigned int anAround,
                                   unsigned int aTubeSteps)
{
    const double pi = std::acos(-1.0);
    std::vector<float> vertices;
    std::vector<unsigned int> indices;
    for (unsigned int i = 0; i < anAround; ++i)
    {
        const double theta = 2.0 * pi * i / anAround;
        for (unsigned int j = 0; j < aTubeSteps; ++j)
        {
            const double phi = 2.0 * pi * j / aTubeSteps;
            const double r = aRadius + aTube * std::cos(phi);
            vertices.insert(vertices.end(), {float(r * std::cos(theta)), float(r * std::sin(theta)),
                                             float(aTube * std::sin(phi))});
        }
    }
    auto index = [&](unsigned int i, unsigned int j)
    { return (i % anAround) * aTubeSteps + j % aTubeSteps; };
    for (unsigned int i = 0; i < anAround; ++i)
    {
        for (unsigned int j = 0; j < aTubeSteps; ++j)
        {
            // Around (theta) then along the tube (phi) is counter-clockwise from outside.
            const unsigned int a = index(i, j), b = index(i + 1, j), c = index(i + 1, j + 1),
                               d = index(i, j + 1);
            indices.insert(indices.end(), {a, b, c, a, c, d});
        }
    }
    Umbravis::PolygonMesh mesh;
    mesh.setInternalData(GL_TRIANGLES, vertices, indices, false, GL_STATIC_DRAW);
    return mesh;
}

// A mesh of a triangle list.
inline Umbravis::PolygonMesh meshOf(const std::vector<float>& aList)
{
    Umbravis::PolygonMesh mesh;
    mesh.setInternalData(GL_TRIANGLES, aList, false, GL_STATIC_DRAW);
    return mesh;
}

// Signed volume (mm3) enclosed by a mesh's triangles: positive when they are
// counter-clockwise seen from outside.
inline double signedVolume(const Umbravis::PolygonMesh& aMesh)
{
    double volume = 0.0;
    for (unsigned int f = 0; f < aMesh.getNumberOfFaces(); ++f)
    {
        Point a, b, c;
        aMesh.getTriangleVertices(a, b, c, f);
        volume += (double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) +
                   double(a.y) * (double(b.z) * c.x - double(b.x) * c.z) +
                   double(a.z) * (double(b.x) * c.y - double(b.y) * c.x)) /
                  6.0;
    }
    return volume;
}

} // namespace enclosure_test
