// Where a placed mesh lies and which points it encloses or touches: the world
// box, the largest stretch, the point-triangle distance, and the verdict of the
// hierarchy (MeshEnclosure, PolygonMesh::enclosesOrTouches) against analytic
// shapes and against the scan of every triangle. No OpenGL context is needed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "Umbravis/Matrix4x4.h"
#include "Umbravis/MeshEnclosure.h"
#include "Umbravis/PolygonMesh.h"
#include "Umbravis/SphereMesh.h"
#include "scene/enclosure_test_shapes.h"
#include "scene/polygon_mesh_test_shapes.h"

using namespace Umbravis;
using enclosure_test::Point;

namespace
{

using Vec3d = Vec3<double>;

// ------------------------------------------------------------------ placement

TEST(MeshPlacement, WorldBoxIsTheBoxOfTheMappedCorners)
{
    // [1, 3] x [2, 5] x [-1, 0], stretched by 2 along x, turned by 90 degrees
    // about z ((x, y) to (-y, x)), moved by (10, 0, 0): [5, 8] x [2, 6] x [-1, 0].
    const PolygonMesh box = mesh_test::makeBox(1, 2, -1, 2, 3, 1, true);
    const Matrix4x4<float> placement = Matrix4x4<float>::buildTranslationMatrix(10, 0, 0) *
                                       Matrix4x4<float>::buildRotationMatrix(90, 0, 0, 1) *
                                       Matrix4x4<float>::buildScaleMatrix(2, 1, 1);
    Vec3<float> lo, hi;
    worldBox(box, placement, lo, hi);
    mesh_test::expectVec3Near(lo, Vec3<float>(5, 2, -1), 1e-5f);
    mesh_test::expectVec3Near(hi, Vec3<float>(8, 6, 0), 1e-5f);
}

TEST(MeshPlacement, LargestStretchIsTheLargestSingularValue)
{
    EXPECT_NEAR(largestStretch(Matrix4x4<float>()), 1.0, 1e-12);
    EXPECT_NEAR(largestStretch(Matrix4x4<float>::buildScaleMatrix(2, -3, 0.5f)), 3.0, 1e-12);
    // A rotation changes no length: the stretch of the scale alone.
    EXPECT_NEAR(largestStretch(Matrix4x4<float>::buildRotationMatrix(30, 1, 2, 2) *
                               Matrix4x4<float>::buildScaleMatrix(1, 4, 1) *
                               Matrix4x4<float>::buildRotationMatrix(-70, 0, 1, 0)),
                4.0, 1e-5);
    // The shear (x + y, y, z): singular values (1 + sqrt 5) / 2, its inverse, and 1.
    Matrix4x4<float> shear;
    shear[4] = 1.0f;
    EXPECT_NEAR(largestStretch(shear), (1.0 + std::sqrt(5.0)) / 2.0, 1e-12);
    // The translation does not count; a flattening matrix stretches nothing.
    EXPECT_NEAR(largestStretch(Matrix4x4<float>::buildTranslationMatrix(1e6f, 0, 0)), 1.0, 1e-12);
    EXPECT_NEAR(largestStretch(Matrix4x4<float>::buildScaleMatrix(0, 0, 0)), 0.0, 1e-12);
}

// ------------------------------------------------------------------ distance

struct DistanceCase
{
    const char* name;
    Vec3d point;
    double squared_distance;
    Vec3d weights; // of the corners (0, 0, 0), (4, 0, 0), (0, 2, 0)
};

void PrintTo(const DistanceCase& aCase, std::ostream* anOutput)
{
    *anOutput << aCase.name;
}

class TriangleDistanceTest : public ::testing::TestWithParam<DistanceCase>
{
};

// Each Voronoi region of the triangle (0, 0, 0), (4, 0, 0), (0, 2, 0): the
// distance to the closest point worked out by hand, and its weights.
TEST_P(TriangleDistanceTest, ClosestPointOfEachRegion)
{
    const DistanceCase& c = GetParam();
    const Vec3d a(0, 0, 0), b(4, 0, 0), d(0, 2, 0);
    double w[3] = {-1, -1, -1};
    EXPECT_NEAR(squaredDistanceToTriangle(a - c.point, b - c.point, d - c.point, w),
                c.squared_distance, 1e-12);
    EXPECT_NEAR(w[0], c.weights.x, 1e-12);
    EXPECT_NEAR(w[1], c.weights.y, 1e-12);
    EXPECT_NEAR(w[2], c.weights.z, 1e-12);
    // Without weights, the same distance.
    EXPECT_NEAR(squaredDistanceToTriangle(a - c.point, b - c.point, d - c.point),
                c.squared_distance, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, TriangleDistanceTest,
    ::testing::Values(
        // Above the face: the foot (1, 0.5, 0) = a + 0.25 (b - a) + 0.25 (d - a).
        DistanceCase{"Face", Vec3d(1, 0.5, 3), 9.0, Vec3d(0.5, 0.25, 0.25)},
        DistanceCase{"CornerA", Vec3d(-1, -1, 0), 2.0, Vec3d(1, 0, 0)},
        DistanceCase{"CornerB", Vec3d(6, -1, 0), 5.0, Vec3d(0, 1, 0)},
        DistanceCase{"CornerC", Vec3d(-1, 3, 0), 2.0, Vec3d(0, 0, 1)},
        // (2, 0, 0), the middle of AB.
        DistanceCase{"EdgeAB", Vec3d(2, -3, 1), 10.0, Vec3d(0.5, 0.5, 0)},
        // (0, 1, 0), the middle of AC.
        DistanceCase{"EdgeAC", Vec3d(-1, 1, 2), 5.0, Vec3d(0.5, 0, 0.5)},
        // (2.4, 0.8, 0) = b + 0.4 (c - b), 0.6 and 1.2 off along the edge's normal.
        DistanceCase{"EdgeBC", Vec3d(3, 2, 0), 1.8, Vec3d(0, 0.6, 0.4)}),
    [](const ::testing::TestParamInfo<DistanceCase>& anInfo) { return anInfo.param.name; });

// ------------------------------------------------------------------ verdicts

// An analytic shape, a point and whether the point lies inside the solid.
struct VerdictCase
{
    const char* name;
    PolygonMesh (*mesh)();
    Point point;
    bool inside;
};

void PrintTo(const VerdictCase& aCase, std::ostream* anOutput)
{
    *anOutput << aCase.name;
}

PolygonMesh sphere()
{
    SphereMesh mesh;
    mesh.createIcosphere(4, 10.0f); // vertices on the sphere of 10 mm, faces within 0.02 mm
    return mesh;
}

// Tube of radius 5 mm around the circle of 20 mm about z.
PolygonMesh torus()
{
    return enclosure_test::torus(20.0f, 5.0f, 64, 24);
}

// The boxes [0, 10]^3 and [20, 30] x [0, 10] x [0, 10] in one mesh.
PolygonMesh twoBoxes()
{
    std::vector<float> list;
    enclosure_test::appendBox(list, Point(0, 0, 0), Point(10, 10, 10));
    enclosure_test::appendBox(list, Point(20, 0, 0), Point(30, 10, 10));
    return enclosure_test::meshOf(list);
}

// A cup open towards -z: [-15, 15]^2 x [-30, 0] less [-8, 8]^2 x [-30, -10].
PolygonMesh cup()
{
    std::vector<float> list;
    enclosure_test::appendCup(list, 0, 0, 15, 8, -30, -10, 0);
    return enclosure_test::meshOf(list);
}

// A square frame: [-30, 30]^2 less [-20, 20]^2, z from -2 to 2.
PolygonMesh frame()
{
    std::vector<float> list;
    enclosure_test::appendRing(list, enclosure_test::square(0, 0, 30),
                               enclosure_test::square(0, 0, 20), -2, 2);
    return enclosure_test::meshOf(list);
}

class EnclosureVerdictTest : public ::testing::TestWithParam<VerdictCase>
{
};

// Points inside the box of a solid but outside it (the hole of a torus or of a
// frame, between two boxes of one mesh, the pocket of a cup) are outside;
// points in its material are inside. The same verdict from the hierarchy, from
// the scan, and from the mesh's own cached index.
TEST_P(EnclosureVerdictTest, MatchesTheAnalyticShape)
{
    const VerdictCase& c = GetParam();
    PolygonMesh mesh = c.mesh();
    const Matrix4x4<float> identity;
    Vec3<float> lo, hi;
    worldBox(mesh, identity, lo, hi);
    for (unsigned int k = 0; k < 3; ++k)
    {
        ASSERT_TRUE(c.point[k] > lo[k] && c.point[k] < hi[k]) << "the point is not in the box";
    }
    const MeshEnclosure enclosure(mesh);
    EXPECT_TRUE(enclosure.isClosed());
    EXPECT_EQ(enclosure.enclosesOrTouches(identity, c.point), c.inside);
    EXPECT_EQ(enclosesOrTouchesByScan(mesh, identity, c.point), c.inside);
    EXPECT_EQ(mesh.enclosesOrTouches(identity, c.point), c.inside);
    // Moved, turned and mirrored with the point: the same verdict.
    const Matrix4x4<float> placement = Matrix4x4<float>::buildTranslationMatrix(-40, 7, 300) *
                                       Matrix4x4<float>::buildRotationMatrix(35, 1, 1, 0) *
                                       Matrix4x4<float>::buildScaleMatrix(-1, 1, 1);
    EXPECT_EQ(enclosure.enclosesOrTouches(placement, placement * c.point), c.inside);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, EnclosureVerdictTest,
    ::testing::Values(VerdictCase{"SphereCentre", sphere, Point(0.5f, -0.3f, 0.2f), true},
                      VerdictCase{"SphereNearItsSurface", sphere, Point(0, 9.9f, 0), true},
                      VerdictCase{"SphereBoxCorner", sphere, Point(8, 8, 1), false},
                      VerdictCase{"TorusHoleCentre", torus, Point(0, 0, 0), false},
                      VerdictCase{"TorusHoleOffCentre", torus, Point(12, -3, 2), false},
                      VerdictCase{"TorusAboveTheHole", torus, Point(0, 0, 4), false},
                      VerdictCase{"TorusTube", torus, Point(20, 0, 0), true},
                      VerdictCase{"TorusTubeTurned", torus, Point(-3, -19, 3), true},
                      VerdictCase{"TorusBoxCorner", torus, Point(23, 23, 0), false},
                      VerdictCase{"BetweenTwoBoxes", twoBoxes, Point(15, 5, 5), false},
                      VerdictCase{"InTheFirstBox", twoBoxes, Point(5, 5, 5), true},
                      VerdictCase{"InTheSecondBox", twoBoxes, Point(25, 1, 9), true},
                      VerdictCase{"CupPocket", cup, Point(0, 0, -20), false},
                      VerdictCase{"CupPocketNearTheFloor", cup, Point(5, -5, -10.5f), false},
                      VerdictCase{"CupFloor", cup, Point(1, 2, -5), true},
                      VerdictCase{"CupWall", cup, Point(-12, 3, -25), true},
                      VerdictCase{"FrameHole", frame, Point(0, 0, 0), false},
                      VerdictCase{"FrameBar", frame, Point(25, 3, 1), true}),
    [](const ::testing::TestParamInfo<VerdictCase>& anInfo) { return anInfo.param.name; });

// The helpers' solids are closed and counter-clockwise from outside: their
// signed volumes are the analytic ones (the torus a little less than 2 pi^2 R
// r^2, being polygonal).
TEST(EnclosureShapes, AreClosedOutwardSolids)
{
    EXPECT_NEAR(enclosure_test::signedVolume(twoBoxes()), 2000.0, 1e-9);
    EXPECT_NEAR(enclosure_test::signedVolume(cup()), 900.0 * 30.0 - 256.0 * 20.0, 1e-6);
    EXPECT_NEAR(enclosure_test::signedVolume(frame()), (3600.0 - 1600.0) * 4.0, 1e-6);
    const double pi = std::acos(-1.0);
    const double torus_volume = enclosure_test::signedVolume(torus());
    EXPECT_LT(torus_volume, 2.0 * pi * pi * 20.0 * 25.0);
    EXPECT_GT(torus_volume, 0.98 * 2.0 * pi * pi * 20.0 * 25.0);
}

// On the surface means within 1e-5 of the size of the coordinates there: on a
// face, an edge or a corner of a 20 mm cube, and 5e-5 mm off a face (within
// 1e-5 x 10 mm), touches; 1e-3 mm off does not.
TEST(MeshEnclosure, PointsOnTheSurfaceTouch)
{
    PolygonMesh cube = mesh_test::makeBox(-10, -10, -10, 20, 20, 20, true);
    const Matrix4x4<float> identity;
    for (const Point& p : {Point(3, -2, -10), Point(10, 4, 10), Point(-10, -10, -10),
                           Point(3, -2, -10.00005f), Point(3, -2, -9.99995f)})
    {
        EXPECT_TRUE(cube.enclosesOrTouches(identity, p)) << p.x << ", " << p.y << ", " << p.z;
        EXPECT_TRUE(enclosesOrTouchesByScan(cube, identity, p));
    }
    for (const Point& p : {Point(3, -2, -10.001f), Point(10.001f, 4, 9)})
    {
        EXPECT_FALSE(cube.enclosesOrTouches(identity, p)) << p.x << ", " << p.y << ", " << p.z;
        EXPECT_FALSE(enclosesOrTouchesByScan(cube, identity, p));
    }
}

// A far corner does not widen the surface near the point: the cube with its
// corner (10, 10, 10) moved to (1e8, 10, 10) touches no point 490 mm in front
// of its face z = -10 or 20 mm beside its face y = -10, and still touches one
// on that face or 5e-5 mm off it. Judged against the largest coordinate of the
// mesh (1e-5 x 1e8 = 1 m), every one would touch.
TEST(MeshEnclosure, ToleranceFollowsTheCoordinatesNearThePoint)
{
    PolygonMesh cube = mesh_test::makeBox(-10, -10, -10, 20, 20, 20, true);
    cube.setVertex(7, Vec3<float>(1e8f, 10, 10));
    cube.updateBoundingBox();
    const Matrix4x4<float> identity;
    for (const Point& p : {Point(0, 0, -500), Point(0, -30, 0)})
    {
        EXPECT_FALSE(cube.enclosesOrTouches(identity, p)) << p.x << ", " << p.y << ", " << p.z;
        EXPECT_FALSE(enclosesOrTouchesByScan(cube, identity, p));
    }
    for (const Point& p : {Point(0, 0, -10), Point(0, 0, -10.00005f), Point(0, 0, 0)})
    {
        EXPECT_TRUE(cube.enclosesOrTouches(identity, p)) << p.x << ", " << p.y << ", " << p.z;
        EXPECT_TRUE(enclosesOrTouchesByScan(cube, identity, p));
    }
}

// Either orientation counts, and a mesh with a hole falls back on the solid
// angles: a sphere turned inside out still encloses its centre; one with a
// triangle left out (unpaired edges) encloses its centre (winding ~1) and not a
// corner of its box.
TEST(MeshEnclosure, InsideOutAndOpenMeshes)
{
    const Matrix4x4<float> identity;
    std::vector<float> reversed = mesh_test::triangleList(sphere());
    for (std::size_t i = 0; i < reversed.size(); i += 9)
    {
        std::swap_ranges(reversed.begin() + i + 3, reversed.begin() + i + 6,
                         reversed.begin() + i + 6);
    }
    PolygonMesh inside_out = enclosure_test::meshOf(reversed);
    EXPECT_LT(enclosure_test::signedVolume(inside_out), 0.0);
    EXPECT_TRUE(inside_out.enclosesOrTouches(identity, Point(1, 2, 3)));
    EXPECT_FALSE(inside_out.enclosesOrTouches(identity, Point(8, 8, 1)));

    std::vector<float> list = mesh_test::triangleList(sphere());
    list.erase(list.begin(), list.begin() + 9);
    PolygonMesh open = enclosure_test::meshOf(list);
    EXPECT_FALSE(MeshEnclosure(open).isClosed());
    EXPECT_TRUE(open.enclosesOrTouches(identity, Point(1, 2, 3)));
    EXPECT_FALSE(open.enclosesOrTouches(identity, Point(8, 8, 1)));
}

// A ray that meets a corner exactly cannot tell: the tetrahedron with a corner
// on each of the rays the hierarchy tries from the origin makes it try them all
// and fall back on the solid angles, inside (the origin is the mean of the
// corners) and outside (the fourth corner moved beyond the other three).
TEST(MeshEnclosure, RaysThroughCornersFallBack)
{
    const Matrix4x4<float> identity;
    Point corners[4];
    for (unsigned int k = 0; k < 3; ++k)
    {
        const Vec3d& d = MeshEnclosure::RAY_DIRECTIONS[k];
        corners[k] = Point(float(2 * d.x), float(2 * d.y), float(2 * d.z));
    }
    for (bool inside : {true, false})
    {
        const Point sum = corners[0] + corners[1] + corners[2];
        corners[3] = inside ? -sum : sum * 1.5f;
        std::vector<float> list;
        const unsigned int faces[4][3] = {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {2, 3, 0}};
        for (const auto& f : faces)
        {
            enclosure_test::appendTriangle(list, corners[f[0]], corners[f[1]], corners[f[2]]);
        }
        PolygonMesh tetrahedron = enclosure_test::meshOf(list);
        ASSERT_TRUE(MeshEnclosure(tetrahedron).isClosed());
        EXPECT_EQ(tetrahedron.enclosesOrTouches(identity, Point(0, 0, 0)), inside);
        EXPECT_EQ(enclosesOrTouchesByScan(tetrahedron, identity, Point(0, 0, 0)), inside);
    }
}

// ------------------------------------------------------------------ against the scan

// The hierarchy and the scan agree on points all over the box of each mesh
// (placed by a matrix that stretches, turns, mirrors and moves it), on points
// near its surface (corners and edge middles nudged by a few tolerances either
// way), with the triangles in their order and shuffled (the hierarchy then
// sorts them).
TEST(MeshEnclosure, AgreesWithTheScanOfEveryTriangle)
{
    const Matrix4x4<float> placements[] = {Matrix4x4<float>(),
                                           Matrix4x4<float>::buildTranslationMatrix(120, -30, 400) *
                                               Matrix4x4<float>::buildRotationMatrix(50, 2, -1, 1) *
                                               Matrix4x4<float>::buildScaleMatrix(1.5f, -0.75f, 2)};
    std::mt19937 random(27);
    for (PolygonMesh (*make)() : {sphere, torus, twoBoxes, cup, frame})
    {
        for (bool shuffled : {false, true})
        {
            PolygonMesh mesh = make();
            if (shuffled)
            {
                std::vector<float> list = mesh_test::triangleList(mesh);
                std::vector<std::vector<float>> triangles;
                for (std::size_t i = 0; i < list.size(); i += 9)
                    triangles.emplace_back(list.begin() + i, list.begin() + i + 9);
                std::shuffle(triangles.begin(), triangles.end(), random);
                list.clear();
                for (const auto& t : triangles)
                    list.insert(list.end(), t.begin(), t.end());
                mesh = enclosure_test::meshOf(list);
            }
            const MeshEnclosure enclosure(mesh);
            ASSERT_TRUE(enclosure.isClosed());
            for (const Matrix4x4<float>& placement : placements)
            {
                Vec3<float> lo, hi;
                worldBox(mesh, placement, lo, hi);
                std::vector<Point> points;
                std::uniform_real_distribution<float> unit(-0.05f, 1.05f);
                for (int i = 0; i < 300; ++i)
                {
                    points.push_back(Point(lo.x + unit(random) * (hi.x - lo.x),
                                           lo.y + unit(random) * (hi.y - lo.y),
                                           lo.z + unit(random) * (hi.z - lo.z)));
                }
                // Up to 4 tolerances (1e-5 of the coordinates) off the surface.
                std::uniform_real_distribution<float> nudge(-4e-5f, 4e-5f);
                for (unsigned int f = 0; f < mesh.getNumberOfFaces(); f += 13)
                {
                    Point a, b, c;
                    mesh.getTriangleVertices(a, b, c, f);
                    for (const Point& p : {a, (a + b) * 0.5f, (a + b + c) / 3.0f})
                    {
                        const Point q = placement * p;
                        const float size =
                            std::max({1.0f, std::abs(q.x), std::abs(q.y), std::abs(q.z)});
                        points.push_back(q +
                                         Point(nudge(random), nudge(random), nudge(random)) * size);
                    }
                }
                unsigned int inside = 0;
                for (const Point& p : points)
                {
                    const bool expected = enclosesOrTouchesByScan(mesh, placement, p);
                    ASSERT_EQ(enclosure.enclosesOrTouches(placement, p), expected)
                        << "point (" << p.x << ", " << p.y << ", " << p.z << ")"
                        << (shuffled ? " shuffled" : "");
                    inside += expected;
                }
                EXPECT_GT(inside, 10u);
                EXPECT_LT(inside, points.size() - 10);
            }
        }
    }
}

// ------------------------------------------------------------------ the mesh's index

// The index the mesh keeps is dropped by whatever changes its vertices or
// indices: the point (15, 5, 5) between the two boxes, outside, is inside after
// each change (which would go unseen with the index of the former content).
TEST(MeshEnclosure, EveryChangeOfTheMeshDropsItsIndex)
{
    const Point between(15, 5, 5);
    const Matrix4x4<float> identity;
    struct Change
    {
        const char* name;
        void (*apply)(PolygonMesh&);
    };
    const Change changes[] = {
        {"applyTranslation", [](PolygonMesh& m) { m.applyTranslation(Vec3<float>(8, 0, 0)); }},
        {"applyScale", [](PolygonMesh& m) { m.applyScale(2, 1, 1); }},
        {"setVertex",
         [](PolygonMesh& m)
         {
             // The first box's face x = 10 moved to x = 17.
             for (unsigned int i = 0; i < m.getNumberOfVertices(); ++i)
             {
                 const Vec3<float> v = m.getVertex(i);
                 if (v.x == 10.0f)
                     m.setVertex(i, Vec3<float>(17, v.y, v.z));
             }
             m.updateBoundingBox();
         }},
        {"setInternalData",
         [](PolygonMesh& m)
         {
             m.setInternalData(GL_TRIANGLES, mesh_test::boxTriangleList(0, 0, 0, 30, 10, 10), false,
                               GL_STATIC_DRAW);
         }},
        {"copyFrom", [](PolygonMesh& m) { m = mesh_test::makeBox(0, 0, 0, 30, 10, 10, false); }},
        {"splitFaces",
         [](PolygonMesh& m)
         {
             m.splitFaces();
             m.applyTranslation(Vec3<float>(8, 0, 0));
         }},
    };
    for (const Change& change : changes)
    {
        PolygonMesh mesh = twoBoxes();
        ASSERT_FALSE(mesh.enclosesOrTouches(identity, between)) << change.name;
        change.apply(mesh);
        EXPECT_TRUE(mesh.enclosesOrTouches(identity, between)) << change.name;
        EXPECT_TRUE(enclosesOrTouchesByScan(mesh, identity, between)) << change.name;
    }
    // Emptied, the mesh encloses nothing.
    PolygonMesh mesh = twoBoxes();
    ASSERT_TRUE(mesh.enclosesOrTouches(identity, Point(5, 5, 5)));
    mesh.reset();
    EXPECT_FALSE(mesh.enclosesOrTouches(identity, Point(5, 5, 5)));
    // A copy has no index of its own yet and answers for its own content.
    PolygonMesh copy(twoBoxes());
    EXPECT_TRUE(copy.enclosesOrTouches(identity, Point(25, 5, 5)));
}

// Meshes of lines and meshes without triangles enclose nothing; an index
// beyond the vertices (the caller's array changed in place) is refused when
// the index is built, as by the scan.
TEST(MeshEnclosure, LinesEmptyMeshesAndBadIndices)
{
    const Matrix4x4<float> identity;
    PolygonMesh lines;
    lines.setInternalData(GL_LINES, std::vector<float>{0, 0, 0, 10, 10, 10}, false, GL_STATIC_DRAW);
    EXPECT_FALSE(lines.enclosesOrTouches(identity, Point(5, 5, 5)));
    EXPECT_EQ(MeshEnclosure(lines).getNumberOfTriangles(), 0u);
    PolygonMesh empty;
    EXPECT_FALSE(empty.enclosesOrTouches(identity, Point(0, 0, 0)));

    std::vector<float> corners = mesh_test::boxCorners(0, 0, 0, 1, 1, 1);
    std::vector<unsigned int> indices = mesh_test::boxIndices();
    PolygonMesh bad;
    bad.setExternalData(GL_TRIANGLES, corners, indices);
    indices[5] = 8;
    EXPECT_THROW(MeshEnclosure{bad}, OutOfBoundsException);
    EXPECT_THROW(enclosesOrTouchesByScan(bad, identity, Point(0.5f, 0.5f, 0.5f)),
                 OutOfBoundsException);
    EXPECT_THROW(bad.enclosesOrTouches(identity, Point(0.5f, 0.5f, 0.5f)), OutOfBoundsException);
}

} // namespace
