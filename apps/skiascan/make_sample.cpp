// skiascan_make_sample: writes a small closed mesh as binary STL (coordinates in mm)
// so that a radiograph can be made without outside files.
//
//   skiascan_make_sample FILE.stl [cube SIDE_MM]
//   skiascan_make_sample FILE.stl sphere RADIUS_MM SUBDIVISIONS
//
// The cube (default side 50 mm) and the icosphere are centred on the origin.

#include "Umbravis/PolygonMesh.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace
{

using Triangle = std::array<std::array<float, 3>, 3>;

// Returns 12 separate triangles, two for each face, with no shared vertex indices.
std::vector<Triangle> makeCube(float side)
{
    const float h = 0.5f * side;
    // Corner c has x = bit 0, y = bit 1, z = bit 2 (0 = -h, 1 = +h).
    const auto corner = [h](int c) {
        // For example corner 5 is binary 101, so it lies at (+h, -h, +h).
        return std::array<float, 3>{{(c & 1) ? h : -h, (c & 2) ? h : -h, (c & 4) ? h : -h}};
    };
    // Two counter-clockwise triangles per face, seen from outside.
    static const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                    {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    std::vector<Triangle> triangles;
    // The four corners of a face run round its edge, so cutting along the diagonal from f[0] to
    // f[2] keeps the winding: 4, 5, 7, 6 gives 4, 5, 7 and 4, 7, 6.
    for (const auto& f : faces)
    {
        triangles.push_back({corner(f[0]), corner(f[1]), corner(f[2])});
        triangles.push_back({corner(f[0]), corner(f[2]), corner(f[3])});
    }
    return triangles;
}

// Starts from an icosahedron and splits each triangle into four per level, giving 20 *
// 4^subdivisions triangles: 20, 80, 320 and so on. All work is done on the unit sphere; the radius
// is applied only at the end.
std::vector<Triangle> makeIcosphere(float radius, int subdivisions)
{
    // The golden ratio, about 1.618, makes all edges of the twelve starting points equally long (2
    // before normalising).
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    std::vector<std::array<double, 3>> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0},
                                            {0, -1, t}, {0, 1, t}, {0, -1, -t}, {0, 1, -t},
                                            {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    std::vector<std::array<int, 3>> f = {
        {0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
        {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
        {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    const auto normalise = [](std::array<double, 3> p)
    {
        const double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        return std::array<double, 3>{{p[0] / l, p[1] / l, p[2] / l}};
    };
    for (auto& p : v)
        p = normalise(p);
    for (int s = 0; s < subdivisions; ++s)
    {
        // Neighbouring triangles share an edge, so its midpoint is stored once and looked up the
        // second time. The first level adds one point for each of the 30 edges, going from 12 to
        // 42 vertices.
        std::map<std::pair<int, int>, int> midpoints;
        const auto midpoint = [&](int a, int b)
        {
            // The two triangles at an edge run along it in opposite directions; ordering the
            // indices gives both the same key.
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            const auto it = midpoints.find(key);
            if (it != midpoints.end())
                return it->second;
            // The new point is complete before push_back runs, so a reallocation of v cannot
            // disturb the reads of v[a] and v[b]. Normalising lifts it from the chord onto the
            // sphere.
            v.push_back(normalise(
                {{(v[a][0] + v[b][0]) / 2, (v[a][1] + v[b][1]) / 2, (v[a][2] + v[b][2]) / 2}}));
            midpoints[key] = int(v.size()) - 1;
            return int(v.size()) - 1;
        };
        std::vector<std::array<int, 3>> next;
        for (const auto& tri : f)
        {
            const int ab = midpoint(tri[0], tri[1]);
            const int bc = midpoint(tri[1], tri[2]);
            const int ca = midpoint(tri[2], tri[0]);
            // Three corner triangles and the middle one, each listed in the turning sense of the
            // parent so that the outside stays outside.
            next.push_back({tri[0], ab, ca});
            next.push_back({tri[1], bc, ab});
            next.push_back({tri[2], ca, bc});
            next.push_back({ab, bc, ca});
        }
        f.swap(next);
    }
    std::vector<Triangle> triangles;
    for (const auto& tri : f)
    {
        Triangle out;
        // Triangles that share a vertex index read the same point, so their rounded floats agree
        // exactly and the surface stays closed without indices.
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c)
                out[k][c] = float(v[tri[k]][c] * radius);
        triangles.push_back(out);
    }
    return triangles;
}

// Returns the failure status so that main can leave with "return usage()".
int usage()
{
    std::fprintf(stderr, "usage: skiascan_make_sample FILE.stl [cube SIDE_MM]\n"
                         "       skiascan_make_sample FILE.stl sphere RADIUS_MM SUBDIVISIONS\n");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string file_name = argv[1];
    const std::string shape = argc > 2 ? argv[2] : "cube";

    std::vector<Triangle> triangles;
    if (shape == "cube" && argc <= 4)
    {
        const float side = argc > 3 ? std::strtof(argv[3], nullptr) : 50.0f;
        // Written as a negated range so that NaN is refused as well; text that is no number reads
        // as 0 and fails the lower limit.
        if (!(side > 0.0f && side < 1e6f))
            return usage();
        triangles = makeCube(side);
    }
    else if (shape == "sphere" && argc == 5)
    {
        const float radius = std::strtof(argv[3], nullptr);
        const long subdivisions = std::strtol(argv[4], nullptr, 10);
        // The limit of 7 levels caps the mesh at 20 * 4^7 = 327680 triangles.
        if (!(radius > 0.0f && radius < 1e6f) || subdivisions < 0 || subdivisions > 7)
            return usage();
        triangles = makeIcosphere(radius, int(subdivisions));
    }
    else
        return usage();

    std::vector<float> vertices;
    // Three corners of three coordinates make nine floats per triangle, 108 for the cube.
    vertices.reserve(triangles.size() * 9);
    for (const Triangle& tri : triangles)
        for (const auto& p : tri)
            vertices.insert(vertices.end(), p.begin(), p.end());

    try
    {
        Umbravis::PolygonMesh mesh;
        mesh.setInternalData(GL_TRIANGLES, vertices, false);
        // writeSTLFile takes no path, so the name has to be set before it.
        mesh.setFileName(file_name);
        mesh.writeSTLFile();
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "skiascan_make_sample: %s\n", e.what());
        return 1;
    }
    std::printf("Wrote %zu triangles to %s\n", triangles.size(), file_name.c_str());
    return 0;
}
