// Marching cubes: the tables, single cells worked by hand, closed and consistently
// oriented surfaces for every case and for random and spherical volumes, and results that
// do not depend on the number of threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include <omp.h>

#include "Umbravis/Image.h"
#include "Umbravis/IsoSurface.h"

using namespace Umbravis;

namespace
{

const double PI = 3.141592653589793;

Image<short> makeVolume(unsigned int aWidth, unsigned int aHeight, unsigned int aDepth, short aFill,
                        float sx = 1, float sy = 1, float sz = 1)
{
    Image<short> volume(aWidth, aHeight, aDepth, aFill);
    volume.setSpacing(sx, sy, sz);
    return volume;
}

// Identifies the lattice edge that a crossing point lies on: on the two axes along which
// the edge does not run the coordinate is a whole number of voxels (key 2n), on the third
// it lies strictly between two voxels (key 2n + 1). Both cells sharing an edge compute the
// point from opposite ends, so the positions may differ by rounding but the keys agree.
typedef std::tuple<long, long, long> EdgeKey;
EdgeKey edgeKey(const Vec3<float>& p, const Image<short>& aVolume)
{
    const double spacing[3] = {aVolume.getSpacingX(), aVolume.getSpacingY(), aVolume.getSpacingZ()};
    long key[3];
    for (unsigned int axis = 0; axis < 3; ++axis)
    {
        const double q = double(p[axis]) / spacing[axis];
        const double n = std::round(q);
        key[axis] = (std::abs(q - n) < 1e-4) ? long(2 * n) : long(2 * std::floor(q) + 1);
    }
    return EdgeKey(key[0], key[1], key[2]);
}

struct SurfaceCheck
{
    unsigned int triangles = 0;
    unsigned int unmatched_edges = 0; // directed edges without exactly one reverse
    double signed_volume = 0;
};

// Every directed edge of a closed, consistently oriented surface appears once, and its
// reverse once.
SurfaceCheck checkSurface(const PolygonMesh& aMesh, const Image<short>& aVolume)
{
    SurfaceCheck check;
    std::map<std::pair<EdgeKey, EdgeKey>, int> edges;
    const unsigned int n = aMesh.getNumberOfVertices();
    for (unsigned int t = 0; t + 2 < n; t += 3)
    {
        const Vec3<float> v[3] = {aMesh.getVertex(t), aMesh.getVertex(t + 1),
                                  aMesh.getVertex(t + 2)};
        const EdgeKey k[3] = {edgeKey(v[0], aVolume), edgeKey(v[1], aVolume),
                              edgeKey(v[2], aVolume)};
        for (unsigned int e = 0; e < 3; ++e)
        {
            ++edges[{k[e], k[(e + 1) % 3]}];
        }
        const Vec3<double> a(v[0].x, v[0].y, v[0].z), b(v[1].x, v[1].y, v[1].z),
            c(v[2].x, v[2].y, v[2].z);
        check.signed_volume += a.dotProduct(b.crossProduct(c)) / 6.0;
        ++check.triangles;
    }
    for (const auto& item : edges)
    {
        const auto reverse = edges.find({item.first.second, item.first.first});
        if (item.second != 1 || reverse == edges.end() || reverse->second != 1)
        {
            ++check.unmatched_edges;
        }
    }
    return check;
}

std::vector<float> toVector(const PolygonMesh& aMesh)
{
    const float* data = static_cast<const float*>(aMesh.getVertexArray());
    return data ? std::vector<float>(data, data + 3 * aMesh.getNumberOfVertices())
                : std::vector<float>();
}

// Sphere of radius aRadius mm centred in the volume, values decreasing outward through 0
// at the surface; odd values only, so that no voxel equals the iso value 0.
Image<short> makeSphereVolume(float aRadius, float sx, float sy, float sz)
{
    const unsigned int w = unsigned(std::ceil(2 * aRadius / sx)) + 6;
    const unsigned int h = unsigned(std::ceil(2 * aRadius / sy)) + 6;
    const unsigned int d = unsigned(std::ceil(2 * aRadius / sz)) + 6;
    Image<short> volume = makeVolume(w, h, d, 0, sx, sy, sz);
    const double cx = sx * (w - 1) / 2.0, cy = sy * (h - 1) / 2.0, cz = sz * (d - 1) / 2.0;
    for (unsigned int k = 0; k < d; ++k)
        for (unsigned int j = 0; j < h; ++j)
            for (unsigned int i = 0; i < w; ++i)
            {
                const double dist = std::sqrt(std::pow(sx * i - cx, 2) + std::pow(sy * j - cy, 2) +
                                              std::pow(sz * k - cz, 2));
                volume.setPixel(i, j, k, short(2 * std::lround(50.0 * (aRadius - dist)) + 1));
            }
    return volume;
}

// Ball of radius aRadius voxels about an off-centre point: aInside within, 0 elsewhere.
// Most cells on its surface have a flat neighbourhood around their origin voxel.
Image<short> makeBinaryBall(unsigned int aSize, const Vec3<double>& aCentre, double aRadius,
                            short aInside)
{
    Image<short> volume = makeVolume(aSize, aSize, aSize, 0);
    for (unsigned int k = 0; k < aSize; ++k)
        for (unsigned int j = 0; j < aSize; ++j)
            for (unsigned int i = 0; i < aSize; ++i)
            {
                const Vec3<double> p(i - aCentre.x, j - aCentre.y, k - aCentre.z);
                if (p.length() <= aRadius)
                    volume.setPixel(i, j, k, aInside);
            }
    return volume;
}

// Central difference at voxel (i, j, k) from the higher index to the lower one, clamped at
// the borders; zero on all three axes in a flat neighbourhood.
Vec3<int> centralDifference(const Image<short>& aVolume, unsigned int i, unsigned int j,
                            unsigned int k)
{
    const unsigned int w = aVolume.getWidth(), h = aVolume.getHeight(), d = aVolume.getDepth();
    return Vec3<int>(
        aVolume.getPixel(i ? i - 1 : 0, j, k) - aVolume.getPixel(std::min(i + 1, w - 1), j, k),
        aVolume.getPixel(i, j ? j - 1 : 0, k) - aVolume.getPixel(i, std::min(j + 1, h - 1), k),
        aVolume.getPixel(i, j, k ? k - 1 : 0) - aVolume.getPixel(i, j, std::min(k + 1, d - 1)));
}

} // namespace

TEST(MarchingCubesTablesTest, RowsAndEdgeEntries)
{
    const auto& table = MarchingCubes::getTriangleTable();
    auto row = [&](unsigned int c)
    {
        std::vector<int> r;
        for (signed char e : table[c])
        {
            if (e < 0)
                break;
            r.push_back(e);
        }
        return r;
    };
    EXPECT_EQ((std::vector<int>{}), row(0));
    EXPECT_EQ((std::vector<int>{0, 8, 3}), row(1));
    EXPECT_EQ((std::vector<int>{1, 8, 3, 9, 8, 1}), row(3));
    EXPECT_EQ((std::vector<int>{2, 8, 3, 2, 10, 8, 10, 9, 8}), row(7));
    EXPECT_EQ((std::vector<int>{9, 8, 10, 10, 8, 11}), row(15));
    EXPECT_EQ((std::vector<int>{0, 3, 8}), row(254));
    EXPECT_EQ((std::vector<int>{}), row(255));
    EXPECT_EQ(0x109, MarchingCubes::getEdgeTableEntry(1));
    EXPECT_EQ(0x203, MarchingCubes::getEdgeTableEntry(2));

    // Every row uses exactly the edges of its edge-table entry, whole triangles only.
    for (unsigned int c = 0; c < 256; ++c)
    {
        unsigned int used = 0;
        unsigned int count = 0;
        while (count < 16 && table[c][count] >= 0)
        {
            used |= 1u << table[c][count];
            ++count;
        }
        EXPECT_EQ(0u, count % 3) << "case " << c;
        EXPECT_LE(count, 15u) << "case " << c;
        EXPECT_EQ(MarchingCubes::getEdgeTableEntry(c), used) << "case " << c;
    }
}

TEST(MarchingCubesTest, SingleInsideCornerByHand)
{
    // Corner 0 at 0, the others at 1000, iso 500: case 1, one triangle, edges 0, 8, 3.
    Image<short> volume = makeVolume(2, 2, 2, 1000);
    volume.setPixel(0, 0, 0, 0);
    PolygonMesh mesh = marchingCubes(volume, 500, 0, false);
    ASSERT_EQ(3u, mesh.getNumberOfVertices());
    EXPECT_EQ(0u, mesh.getNumberOfIndices());
    EXPECT_EQ(GLenum(GL_TRIANGLES), mesh.getPolygonType());
    EXPECT_EQ(Vec3<float>(0.5f, 0, 0), mesh.getVertex(0));
    EXPECT_EQ(Vec3<float>(0, 0, 0.5f), mesh.getVertex(1));
    EXPECT_EQ(Vec3<float>(0, 0.5f, 0), mesh.getVertex(2));
    const float c = -1.0f / std::sqrt(3.0f);
    for (unsigned int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(c, mesh.getVertexNormal(i).x, 1e-6f);
        EXPECT_NEAR(c, mesh.getVertexNormal(i).y, 1e-6f);
        EXPECT_NEAR(c, mesh.getVertexNormal(i).z, 1e-6f);
    }

    // Physical coordinates follow the spacing.
    volume.setSpacing(2, 3, 4);
    mesh = marchingCubes(volume, 500, 0, false);
    ASSERT_EQ(3u, mesh.getNumberOfVertices());
    EXPECT_EQ(Vec3<float>(1, 0, 0), mesh.getVertex(0));
    EXPECT_EQ(Vec3<float>(0, 0, 2), mesh.getVertex(1));
    EXPECT_EQ(Vec3<float>(0, 1.5f, 0), mesh.getVertex(2));

    // A value equal to the iso value is inside: corner 0 alone still.
    volume.setPixel(0, 0, 0, 500);
    mesh = marchingCubes(volume, 500, 0, false);
    EXPECT_EQ(3u, mesh.getNumberOfVertices());
    EXPECT_EQ(Vec3<float>(0, 0, 0), mesh.getVertex(0)); // mu = 0: on the corner itself
}

TEST(MarchingCubesTest, FlatCellTakesItsTriangleNormalByHand)
{
    // Only corner 6 at 1000, iso 500: the origin voxel (0, 0, 0) and its neighbours along
    // x, y and z are all 0, so there is no gradient. The one triangle cuts corner 6 off at
    // the midpoints of edges 6, 10 and 5; it is perpendicular to (1, 1, 1), and from the
    // high corner towards the low ones its normal is -(1, 1, 1) / sqrt(3).
    Image<short> volume = makeVolume(2, 2, 2, 0);
    volume.setPixel(1, 1, 1, 1000);
    const PolygonMesh mesh = marchingCubes(volume, 500, 0, false);
    ASSERT_EQ(3u, mesh.getNumberOfVertices());
    EXPECT_EQ(Vec3<float>(0.5f, 1, 1), mesh.getVertex(0));
    EXPECT_EQ(Vec3<float>(1, 1, 0.5f), mesh.getVertex(1));
    EXPECT_EQ(Vec3<float>(1, 0.5f, 1), mesh.getVertex(2));
    const float c = -1.0f / std::sqrt(3.0f);
    for (unsigned int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(c, mesh.getVertexNormal(i).x, 1e-6f) << i;
        EXPECT_NEAR(c, mesh.getVertexNormal(i).y, 1e-6f) << i;
        EXPECT_NEAR(c, mesh.getVertexNormal(i).z, 1e-6f) << i;
    }

    // Corner 6 equal to the iso value: inside, and every crossing lies on it (mu = 1), so
    // the triangle has no area; its normal still points away from the high corners.
    volume = makeVolume(2, 2, 2, 1000);
    volume.setPixel(1, 1, 1, 500);
    const PolygonMesh point = marchingCubes(volume, 500, 0, false);
    ASSERT_EQ(3u, point.getNumberOfVertices());
    EXPECT_EQ(point.getVertex(0), point.getVertex(2));
    for (unsigned int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(-c, point.getVertexNormal(i).x, 1e-6f) << i;
        EXPECT_NEAR(-c, point.getVertexNormal(i).y, 1e-6f) << i;
        EXPECT_NEAR(-c, point.getVertexNormal(i).z, 1e-6f) << i;
    }
}

// Binary balls: 0/1 at iso 0 (every crossing on a voxel, so many triangles have no area),
// 0/1000 at iso 500 and in range mode [500, 1000] (crossings at the edge midpoints, at
// the lower bound of the range). Every normal is a finite unit vector pointing out of the
// ball, towards the lower values. With midpoint crossings each triangle's cell is known:
// the normals of cells with a gradient are the gradient's, bit for bit, and those of flat
// cells lie along their triangle's face normal (its winding points towards the inside
// corners, which the range mode's lower bound turns away from the lower values).
TEST(MarchingCubesTest, BinaryBallNormalsAreFiniteAndPointOutward)
{
    const Vec3<double> centre(10.3, 9.6, 10.1);
    const struct
    {
        const char* name;
        short inside, iso, upper;
        bool range;
        bool midpoints;
    } cases[] = {{"0/1 at 0", 1, 0, 0, false, false},
                 {"0/1000 at 500", 1000, 500, 0, false, true},
                 {"range [500, 1000]", 1000, 500, 1000, true, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Image<short> volume = makeBinaryBall(22, centre, 8.0, c.inside);
        const PolygonMesh mesh = marchingCubes(volume, c.iso, c.upper, c.range);
        const unsigned int n = mesh.getNumberOfVertices();
        ASSERT_GT(n, 3000u);
        unsigned int flat = 0;
        unsigned int without_area = 0;
        for (unsigned int t = 0; t + 2 < n; t += 3)
        {
            const Vec3<float> v[3] = {mesh.getVertex(t), mesh.getVertex(t + 1),
                                      mesh.getVertex(t + 2)};
            const Vec3<float> face = (v[1] - v[0]).crossProduct(v[2] - v[0]);
            without_area += face.length() == 0.0f;
            for (unsigned int m = 0; m < 3; ++m)
            {
                const Vec3<float> normal = mesh.getVertexNormal(t + m);
                ASSERT_TRUE(std::isfinite(normal.x) && std::isfinite(normal.y) &&
                            std::isfinite(normal.z))
                    << "vertex " << t + m;
                EXPECT_NEAR(1.0f, normal.length(), 1e-6f) << "vertex " << t + m;
                const Vec3<float> outward(float(v[m].x - centre.x), float(v[m].y - centre.y),
                                          float(v[m].z - centre.z));
                EXPECT_GT(normal.dotProduct(outward), 0.0f) << "vertex " << t + m;
            }
            if (!c.midpoints)
                continue;

            // Spacing 1, no point on a corner and no triangle in a cube face: the cell is
            // the smallest whole coordinate of the triangle's points on each axis.
            const unsigned int i = unsigned(std::floor(std::min({v[0].x, v[1].x, v[2].x})));
            const unsigned int j = unsigned(std::floor(std::min({v[0].y, v[1].y, v[2].y})));
            const unsigned int k = unsigned(std::floor(std::min({v[0].z, v[1].z, v[2].z})));
            const Vec3<int> g = centralDifference(volume, i, j, k);
            const float fx = float(g.x), fy = float(g.y), fz = float(g.z);
            const float length = std::sqrt(fx * fx + fy * fy + fz * fz);
            flat += length == 0.0f;
            for (unsigned int m = 0; m < 3; ++m)
            {
                const Vec3<float> normal = mesh.getVertexNormal(t + m);
                if (length > 0.0f)
                    EXPECT_EQ(Vec3<float>(fx / length, fy / length, fz / length), normal)
                        << "vertex " << t + m;
                else
                    EXPECT_NEAR(face.length(), std::abs(face.dotProduct(normal)),
                                1e-5f * face.length())
                        << "vertex " << t + m;
            }
        }
        if (c.midpoints)
            EXPECT_GT(flat, 100u); // the flat cells are many
        else
            EXPECT_GT(without_area, 100u);
    }
}

TEST(MarchingCubesTest, RangeModePlacesCrossingsAtTheBoundPassed)
{
    // Corner 0 at 500 lies in [400, 600]; its neighbours are above (1000) or below (0).
    for (short others : {short(1000), short(0)})
    {
        Image<short> volume = makeVolume(2, 2, 2, others);
        volume.setPixel(0, 0, 0, 500);
        const PolygonMesh mesh = marchingCubes(volume, 400, 600, true);
        ASSERT_EQ(3u, mesh.getNumberOfVertices()) << others;
        // (600 - 500) / (1000 - 500) = (400 - 500) / (0 - 500) = 0.2 along each edge.
        EXPECT_NEAR(0.2f, mesh.getVertex(0).x, 1e-6f) << others;
        EXPECT_NEAR(0.2f, mesh.getVertex(1).z, 1e-6f) << others;
        EXPECT_NEAR(0.2f, mesh.getVertex(2).y, 1e-6f) << others;
    }
}

TEST(MarchingCubesTest, VolumesWithoutCellsOrCrossings)
{
    EXPECT_EQ(0u, marchingCubes(Image<short>(), 0, 0, false).getNumberOfVertices());
    EXPECT_EQ(0u, marchingCubes(makeVolume(5, 1, 5, 0), 500, 0, false).getNumberOfVertices());
    EXPECT_EQ(0u, marchingCubes(makeVolume(0, 3, 3, 0), 500, 0, false).getNumberOfVertices());
    EXPECT_EQ(0u, marchingCubes(makeVolume(4, 4, 4, 7), 500, 0, false).getNumberOfVertices());
    EXPECT_EQ(0u, marchingCubes(makeVolume(4, 4, 4, 700), 500, 0, false).getNumberOfVertices());
}

TEST(MarchingCubesTest, EveryCaseGivesAClosedOrientedSurface)
{
    // Each case on its own in the middle of an outside (high) volume.
    for (unsigned int c = 1; c < 255; ++c)
    {
        Image<short> volume = makeVolume(4, 4, 4, 1000);
        const auto& offsets = MarchingCubes::getCornerOffsets();
        for (unsigned int n = 0; n < 8; ++n)
        {
            if (c & (1u << n))
            {
                volume.setPixel(1 + offsets[n][0], 1 + offsets[n][1], 1 + offsets[n][2], 0);
            }
        }
        const PolygonMesh mesh = marchingCubes(volume, 500, 0, false);
        const SurfaceCheck check = checkSurface(mesh, volume);
        EXPECT_GT(check.triangles, 0u) << "case " << c;
        EXPECT_EQ(0u, check.unmatched_edges) << "case " << c;
        // The low (inside) voxels are enclosed and the normals point towards them.
        EXPECT_LT(check.signed_volume, 0.0) << "case " << c;
    }
}

TEST(MarchingCubesTest, RandomVolumesGiveClosedOrientedSurfaces)
{
    // Random inside/outside voxels meet every case next to every kind of neighbour; a high
    // border closes the surface.
    std::mt19937 generator(12345);
    for (unsigned int trial = 0; trial < 4; ++trial)
    {
        // Even trials: two values, crossings at the edge midpoints; odd trials: odd values
        // from -999 to 999 about the iso value 0, crossings anywhere along the edges.
        const bool graded = trial % 2;
        const unsigned int n = 14;
        Image<short> volume = makeVolume(n, n, n, 1000);
        for (unsigned int k = 1; k + 1 < n; ++k)
            for (unsigned int j = 1; j + 1 < n; ++j)
                for (unsigned int i = 1; i + 1 < n; ++i)
                {
                    const short value = graded ? short(2 * int(generator() % 1000) - 999)
                                               : short((generator() & 1) ? -500 : 500);
                    volume.setPixel(i, j, k, value);
                }
        const SurfaceCheck check = checkSurface(marchingCubes(volume, 0, 0, false), volume);
        EXPECT_GT(check.triangles, 1000u);
        EXPECT_EQ(0u, check.unmatched_edges) << "trial " << trial;
    }
}

TEST(MarchingCubesTest, SphereVolumeIsClosedAndEnclosesTheSphere)
{
    // Anisotropic spacing, so that an exchanged axis or spacing shows.
    const float radius = 12.0f;
    const Image<short> volume = makeSphereVolume(radius, 1.0f, 0.8f, 1.25f);
    const PolygonMesh mesh = marchingCubes(volume, 0, 0, false);
    const SurfaceCheck check = checkSurface(mesh, volume);
    EXPECT_EQ(0u, check.unmatched_edges);
    // High values inside: the normals point outward and the signed volume is positive.
    const double expected = 4.0 / 3.0 * PI * radius * radius * radius;
    EXPECT_NEAR(expected, check.signed_volume, 0.02 * expected);

    // The box of the surface is the sphere's, about the centre of the volume.
    const double cx = (volume.getWidth() - 1) * 1.0 / 2.0;
    EXPECT_NEAR(cx - radius, mesh.getLocalMinCorner().x, 0.1);
    EXPECT_NEAR(cx + radius, mesh.getLocalMaxCorner().x, 0.1);
    const double cz = (volume.getDepth() - 1) * 1.25 / 2.0;
    EXPECT_NEAR(cz + radius, mesh.getLocalMaxCorner().z, 0.1);

    // Gradient normals point outward too.
    for (unsigned int i = 0; i < mesh.getNumberOfVertices(); i += 97)
    {
        const Vec3<float> p = mesh.getVertex(i);
        const Vec3<float> outward(p.x - float(cx), p.y - (volume.getHeight() - 1) * 0.8f / 2,
                                  p.z - float(cz));
        EXPECT_GT(mesh.getVertexNormal(i).dotProduct(outward), 0.0f) << "vertex " << i;
    }
}

TEST(MarchingCubesTest, ResultDoesNotDependOnTheNumberOfThreads)
{
    // A smooth field, and a binary ball whose flat cells take their triangles' normals.
    const Image<short> volumes[2] = {makeSphereVolume(7.0f, 1.0f, 1.0f, 1.0f),
                                     makeBinaryBall(20, Vec3<double>(9.2, 9.7, 10.4), 7.0, 1)};
    const int saved = omp_get_max_threads();
    for (const Image<short>& volume : volumes)
    {
        omp_set_num_threads(1);
        const PolygonMesh reference = marchingCubes(volume, 0, 0, false);
        ASSERT_GT(reference.getNumberOfVertices(), 0u);
        for (int threads : {2, 3, 8, 16})
        {
            omp_set_num_threads(threads);
            const PolygonMesh mesh = marchingCubes(volume, 0, 0, false);
            EXPECT_EQ(toVector(reference), toVector(mesh)) << threads << " threads";
            EXPECT_EQ(reference.getNormalArray(), mesh.getNormalArray()) << threads << " threads";
        }
    }
    omp_set_num_threads(saved);
}
