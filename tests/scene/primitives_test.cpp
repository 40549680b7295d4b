// Mesh primitives: cube, cylinder and spheres against their formulas, closed and outward
// oriented, with the layouts and failures their builders promise.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "Umbravis/CubeMesh.h"
#include "Umbravis/CylinderMesh.h"
#include "Umbravis/Exception.h"
#include "Umbravis/SphereMesh.h"

using namespace Umbravis;

namespace
{

const double PI = 3.141592653589793;

// Result of measure(). The members start at 0 because they are summed up triangle by triangle.
struct Solid
{
    double signed_volume = 0; // divergence theorem: sum of a . (b x c) / 6
    double area = 0;
    unsigned int unmatched_edges = 0; // directed edges without their reverse
};

// Volume, area and closure of a triangle mesh; positions are compared after rounding to
// 1e-4 mm, which joins the copies of a vertex that a non-indexed mesh repeats.
Solid measure(const PolygonMesh& aMesh)
{
    // Integers in a tuple give std::map an exact ordering, which joins equal positions without
    // comparing floats by a tolerance.
    typedef std::tuple<long long, long long, long long> Key;
    // Example: 5.00001 gives 50000.1 and rounds to 50000, the key of 5.0. The shapes measured must
    // be much larger than this grid, or distinct vertices would fall together.
    auto key = [](const Vec3<float>& v)
    { return Key(std::llround(v.x * 1e4), std::llround(v.y * 1e4), std::llround(v.z * 1e4)); };
    Solid solid;
    std::map<std::pair<Key, Key>, int> edges;
    for (unsigned int f = 0; f < aMesh.getNumberOfFaces(); ++f)
    {
        Vec3<float> a, b, c;
        aMesh.getTriangleVertices(a, b, c, f);
        // The floats are widened before any product or difference, so the sums add hardly any
        // rounding of their own and a relative tolerance of 1e-6 can be met.
        const Vec3<double> da(a.x, a.y, a.z), db(b.x, b.y, b.z), dc(c.x, c.y, c.z);
        // Each term is the signed volume of the tetrahedron between the origin and the triangle.
        // For the cube of edge 10 a triangle has area 50 and lies 5 from the origin: 50 * 5 / 3 =
        // 83.33, and 12 of them give 1000. A triangle wound the other way counts negative.
        solid.signed_volume += da.dotProduct(db.crossProduct(dc)) / 6.0;
        // Half the length of the cross product of two edges; this has no sign, so the area does
        // not depend on the winding.
        solid.area += (db - da).crossProduct(dc - da).length() / 2.0;
        const Key k[3] = {key(a), key(b), key(c)};
        for (unsigned int e = 0; e < 3; ++e)
        {
            if (k[e] == k[(e + 1) % 3])
            {
                continue; // degenerate edge (a pole of a UV sphere)
            }
            // Edges are counted with their direction. In a triangle (P, P, Q) at a pole, the two
            // edges that remain, P to Q and Q to P, are each other's reverse and balance out.
            ++edges[{k[e], k[(e + 1) % 3]}];
        }
    }
    for (const auto& item : edges)
    {
        auto reverse = edges.find({item.first.second, item.first.first});
        // On a closed, consistently wound surface each edge is walked equally often both ways. If
        // one triangle of a cube is missing, the three edges of its neighbours have no reverse: 3
        // unmatched. If it is flipped instead, those three edges occur twice one way and never the
        // other: again 3.
        if (reverse == edges.end() || reverse->second != item.second)
        {
            ++solid.unmatched_edges;
        }
    }
    return solid;
}

// Checks that the text starts with "Error: " and the message; whatever follows is ignored, so a
// shortened message also passes. An exception of another type is not caught here and fails the
// test through GoogleTest.
void expectMessage(const std::function<void()>& aCall, const std::string& aMessage)
{
    try
    {
        aCall();
        ADD_FAILURE() << "no exception, expected \"" << aMessage << "\"";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(0u, std::string(e.what()).find("Error: " + aMessage)) << e.what();
    }
}

// One shape with its expected size. The primitive is a local variable of build, so the assignment
// to the PolygonMesh must give that mesh arrays which outlive the primitive.
struct ShapeCase
{
    std::string name;
    std::function<void(PolygonMesh&)> build; // fills the mesh
    double volume;                           // exact volume of the polyhedron, or the
    double area;                             // smooth shape's with volume_tolerance
    double tolerance;                        // relative
};

// Found by argument-dependent lookup, so it has to stay in the namespace of ShapeCase.
void PrintTo(const ShapeCase& aCase, std::ostream* anOutput)
{
    *anOutput << aCase.name;
}

// Inscribed regular N-gon prism of radius r and height h.
double prismVolume(unsigned n, double r, double h)
{
    // The base is n triangles of area r * r * sin(2 * PI / n) / 2. For n = 4, r = 1, h = 1 this
    // gives 2, the square with diagonal 2. Dividing by 2.0 keeps odd n right: 5 / 2 in integers
    // would be 2.
    return n / 2.0 * r * r * std::sin(2 * PI / n) * h;
}
double prismArea(unsigned n, double r, double h)
{
    // The first term is both caps, the second n side rectangles as wide as the chord 2 * r *
    // sin(PI / n). For n = 4, r = 1, h = 1: 4 + 4 * 1.4142 = 9.657.
    return n * r * r * std::sin(2 * PI / n) + n * 2 * r * std::sin(PI / n) * h;
}

class ShapeTest : public ::testing::TestWithParam<ShapeCase>
{
};

} // namespace

TEST_P(ShapeTest, ClosedOutwardAndOfTheRightSize)
{
    const ShapeCase& c = GetParam();
    PolygonMesh mesh;
    c.build(mesh);
    const Solid solid = measure(mesh);
    // Closure is checked first because the signed volume is the volume of the solid only for a
    // closed surface; with a gap it would depend on where the origin lies.
    EXPECT_EQ(0u, solid.unmatched_edges);
    EXPECT_GT(solid.signed_volume, 0.0) << "triangles must be counter-clockwise from outside";
    // The tolerance is relative and is scaled by the expected value: for the icosphere of radius
    // 2, 1% of 33.51 allows a difference of 0.335.
    EXPECT_NEAR(c.volume, solid.signed_volume, c.tolerance * c.volume);
    EXPECT_NEAR(c.area, solid.area, c.tolerance * c.area);

    // The stored normals point outward as well (the shapes are centred at the origin).
    for (unsigned int i = 0; i < mesh.getNumberOfVertices(); ++i)
    {
        // The position seen from the centre serves as the outward direction, which works for these
        // convex shapes around the origin. The strict comparison also rejects a zero normal.
        EXPECT_GT(mesh.getVertexNormal(i).dotProduct(mesh.getVertex(i)), 0.0f) << "vertex " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Primitives, ShapeTest,
    ::testing::Values(ShapeCase{"CubeFloatIndexed",
                                [](PolygonMesh& m)
                                {
                                    CubeMesh<float> cube;
                                    // The arguments are the edge length and the index type, where
                                    // 0 asks for a flat cube without an index. Edge 10 gives the
                                    // volume 1000 and the area 6 * 100 = 600.
                                    cube.create(10, GL_UNSIGNED_INT);
                                    m = cube;
                                },
                                1000, 600, 1e-6},
                      ShapeCase{"CubeDoubleFlat",
                                [](PolygonMesh& m)
                                {
                                    CubeMesh<double> cube;
                                    cube.create(3, 0);
                                    m = cube;
                                },
                                27, 54, 1e-6},
                      ShapeCase{"CubeDoubleBytes",
                                [](PolygonMesh& m)
                                {
                                    CubeMesh<double> cube;
                                    cube.create(2, GL_UNSIGNED_BYTE);
                                    m = cube;
                                },
                                8, 24, 1e-6},
                      ShapeCase{"CylinderIndexed",
                                [](PolygonMesh& m)
                                {
                                    CylinderMesh<double> cylinder;
                                    // create takes the sectors, the height and then the radius,
                                    // while prismVolume and prismArea take the radius before the
                                    // height: height 20 and radius 5 here become (64, 5, 20)
                                    // below.
                                    cylinder.create(64, 20, 5, GL_UNSIGNED_INT);
                                    m = cylinder;
                                },
                                prismVolume(64, 5, 20), prismArea(64, 5, 20), 1e-6},
                      ShapeCase{"CylinderFlatFloat",
                                [](PolygonMesh& m)
                                {
                                    CylinderMesh<float> cylinder;
                                    cylinder.create(5, 2, 1, 0);
                                    m = cylinder;
                                },
                                prismVolume(5, 1, 2), prismArea(5, 1, 2), 1e-6},
                      // An icosphere with 3 subdivisions is within 1% of the sphere (see the
                      // convergence test below); a 40 x 80 UV sphere within 0.5%.
                      ShapeCase{"Icosphere3",
                                [](PolygonMesh& m)
                                {
                                    SphereMesh sphere;
                                    // 3 subdivisions and radius 2, hence 2 cubed = 8 in the volume
                                    // and 2 squared = 4 in the area expected below. These are the
                                    // smooth sphere's values, so the tolerance has to cover the
                                    // flat facets.
                                    sphere.createIcosphere(3, 2);
                                    m = sphere;
                                },
                                4.0 / 3.0 * PI * 8, 4 * PI * 4, 0.01},
                      ShapeCase{"UVSphere",
                                [](PolygonMesh& m)
                                {
                                    SphereMesh sphere;
                                    // 40 rings, 80 sectors and radius 3, which gives the factors
                                    // 27 and 9 in the expected volume and area.
                                    sphere.createUVSphere(40, 80, 3);
                                    m = sphere;
                                },
                                4.0 / 3.0 * PI * 27, 4 * PI * 9, 0.005}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return info.param.name; });

TEST(CubeMeshTest, IndexedLayoutAndAveragedNormals)
{
    CubeMesh<float> cube;
    cube.create(10, GL_UNSIGNED_INT);
    EXPECT_EQ(8u, cube.getNumberOfVertices());
    EXPECT_EQ(36u, cube.getNumberOfIndices());
    EXPECT_EQ(GLenum(GL_FLOAT), cube.getVertexType());
    EXPECT_EQ(GLenum(GL_UNSIGNED_INT), cube.getIndexType());
    // The cube is centred at the origin, so edge 10 spans -5 to 5 on each axis. Half the edge is
    // exact in floating point, which allows the exact comparison.
    EXPECT_EQ(Vec3<float>(-5, -5, -5), cube.getLocalMinCorner());
    EXPECT_EQ(Vec3<float>(5, 5, 5), cube.getLocalMaxCorner());
    EXPECT_EQ(Vec3<float>(-5, 5, -5), cube.getVertex(0));
    EXPECT_EQ(Vec3<float>(5, -5, 5), cube.getVertex(7));
    // Vertex 0 lies on 4 triangles: +y twice, -z, -x; the mean is not rescaled.
    const Vec3<float> n0 = cube.getVertexNormal(0);
    // The three components are (-2, 1, -1) / 4, a vector of length about 0.61. A rescaling to
    // length 1 would change them, so code that needs unit normals has to normalise these first.
    EXPECT_NEAR(-0.5f, n0.x, 1e-6f);
    EXPECT_NEAR(0.25f, n0.y, 1e-6f);
    EXPECT_NEAR(-0.25f, n0.z, 1e-6f);
    // Vertex 2 lies on six triangles, two of each of +y, -z, +x.
    const Vec3<float> n2 = cube.getVertexNormal(2);
    // (2, 2, -2) / 6: equal weight on all three axes, as each of the three faces brings both of
    // its triangles.
    EXPECT_NEAR(1.0f / 3, n2.x, 1e-6f);
    EXPECT_NEAR(1.0f / 3, n2.y, 1e-6f);
    EXPECT_NEAR(-1.0f / 3, n2.z, 1e-6f);
}

TEST(CubeMeshTest, FlatCubeCarriesFaceNormals)
{
    CubeMesh<double> cube;
    cube.create(10, 0);
    ASSERT_EQ(36u, cube.getNumberOfVertices());
    EXPECT_EQ(0u, cube.getNumberOfIndices());
    EXPECT_EQ(GLenum(GL_DOUBLE), cube.getVertexType());
    // In the order in which the builder writes the faces, two triangles each; reordering the faces
    // in the builder means reordering this table.
    const Vec3<float> face_normals[6] = {{0, 1, 0},  {0, -1, 0}, {0, 0, 1},
                                         {0, 0, -1}, {-1, 0, 0}, {1, 0, 0}};
    for (unsigned int t = 0; t < 12; ++t)
    {
        for (unsigned int k = 0; k < 3; ++k)
        {
            // Triangle t belongs to face t / 2 and owns the vertices 3 * t to 3 * t + 2. Example:
            // t = 7 is face 3, -z, with the vertices 21 to 23.
            EXPECT_EQ(face_normals[t / 2], cube.getVertexNormal(3 * t + k)) << "triangle " << t;
        }
    }
}

TEST(CubeMeshTest, InvalidIndexTypeLeavesTheMeshEmpty)
{
    CubeMesh<float> cube;
    // A valid cube is built first, so that 0 vertices afterwards shows that the refused call
    // cleared the mesh and not that it was empty all along. A refused size behaves differently and
    // keeps the former shape.
    cube.create(10, GL_UNSIGNED_INT);
    expectMessage([&] { cube.create(10, GL_FLOAT); }, "Invalid data type.");
    EXPECT_EQ(0u, cube.getNumberOfVertices());
}

TEST(CylinderMeshTest, LayoutOfAThreeSectorCylinder)
{
    CylinderMesh<double> cylinder;
    // 3 sectors, height 2, radius 1. The 8 vertices are 2 cap centres and 2 rim vertices per
    // sector; each sector has 2 side triangles and 1 in each cap, so 3 * 4 * 3 = 36 indices.
    cylinder.create(3, 2, 1, GL_UNSIGNED_SHORT);
    EXPECT_EQ(8u, cylinder.getNumberOfVertices());
    ASSERT_EQ(36u, cylinder.getNumberOfIndices());
    EXPECT_EQ(GLenum(GL_UNSIGNED_SHORT), cylinder.getIndexType());
    // Vertices 0 and 1 are the bottom and top centres. Sector s then has its bottom rim vertex at
    // 2 + 2 * s and its top one at 3 + 2 * s, so vertex 3 is the top of sector 0.
    EXPECT_EQ(Vec3<float>(0, -1, 0), cylinder.getVertex(0));
    EXPECT_EQ(Vec3<float>(0, 1, 0), cylinder.getVertex(1));
    EXPECT_EQ(Vec3<float>(1, 1, 0), cylinder.getVertex(3));
    EXPECT_EQ(1.0, cylinder.getRadius());
    // Last side pair (sector 2): (6, 7, 2) and (2, 7, 3).
    const unsigned int expected[6] = {6, 7, 2, 2, 7, 3};
    for (unsigned int k = 0; k < 6; ++k)
    {
        // Each sector has 6 side indices, so sector 2 starts at 12. Its next sector is sector 0
        // again, which is why the expected indices return from 6 and 7 to 2 and 3.
        EXPECT_EQ(expected[k], cylinder.getIndex(12 + k));
    }
    // Caps follow the sides: bottom (0, 2, 4), then top (1, 5, 3).
    EXPECT_EQ(0u, cylinder.getIndex(18));
    // The sides take 3 * 6 = 18 indices and the bottom cap 3 * 3 = 9, so index 21 is still in the
    // bottom cap unless the caps alternate by sector: bottom at 18, top at 21.
    EXPECT_EQ(1u, cylinder.getIndex(21));
}

TEST(CylinderMeshTest, RejectedParametersLeaveTheMeshAsItWas)
{
    CylinderMesh<double> cylinder;
    // 4 sectors have 2 + 2 * 4 = 10 vertices, the count that must still be there after the refused
    // call.
    cylinder.create(4, 2, 1, GL_UNSIGNED_INT);
    expectMessage([&] { cylinder.create(2, 2, 1, GL_UNSIGNED_INT); },
                  "Invalid parameter, the number of sectors should be at least 3");
    EXPECT_EQ(10u, cylinder.getNumberOfVertices());

    // 127 sectors have 256 vertices, the most that byte indices can number; 128 would wrap.
    cylinder.create(127, 2, 1, GL_UNSIGNED_BYTE);
    EXPECT_EQ(256u, cylinder.getNumberOfVertices());
    // The second side index of the last sector, 126: its top rim vertex is 3 + 2 * 126 = 255, the
    // largest value that a byte holds.
    EXPECT_EQ(255u, cylinder.getIndex(6 * 126 + 1)); // last side pair (254, 255, 2) ...
    expectMessage([&] { cylinder.create(128, 2, 1, GL_UNSIGNED_BYTE); },
                  "Invalid parameter, 258 vertices cannot be numbered with the index type 5121.");
    EXPECT_EQ(256u, cylinder.getNumberOfVertices());
    // 2 + 2 * 32768 = 65538 vertices, just above the 65536 that 16-bit indices can number.
    expectMessage([&] { cylinder.create(32768, 2, 1, GL_UNSIGNED_SHORT); },
                  "Invalid parameter, 65538 vertices cannot be numbered with the index type 5123.");
    cylinder.create(128, 2, 1, GL_UNSIGNED_SHORT);
    EXPECT_EQ(258u, cylinder.getNumberOfVertices());
    // The closure check proves that no index wrapped: a wrapped one would point to another vertex
    // and leave edges without their reverse.
    EXPECT_EQ(0u, measure(cylinder).unmatched_edges);
}

TEST(SphereMeshTest, IcosphereSizesAndRadius)
{
    // Each subdivision turns a triangle into 4 and adds 3 vertices per triangle: 12 + 20 * 3 = 72,
    // 72 + 80 * 3 = 312, 312 + 320 * 3 = 1272. Neighbouring triangles therefore do not share the
    // new vertices; with sharing, the second number would be 42.
    const unsigned int vertices[4] = {12, 72, 312, 1272};
    const unsigned int indices[4] = {60, 240, 960, 3840};
    for (unsigned int s = 0; s < 4; ++s)
    {
        SphereMesh sphere;
        sphere.createIcosphere(s, 5);
        EXPECT_EQ(vertices[s], sphere.getNumberOfVertices()) << s;
        EXPECT_EQ(indices[s], sphere.getNumberOfIndices()) << s;
        EXPECT_EQ(5.0f, sphere.getRadius());
        for (unsigned int i = 0; i < sphere.getNumberOfVertices(); ++i)
        {
            // The vertices added by a subdivision must lie on the sphere as well; left at the
            // middle of an edge they would be too close to the centre. The tolerance is relative,
            // 5e-6 times the radius 5.
            EXPECT_NEAR(5.0f, sphere.getVertex(i).length(), 5e-6f * 5);
        }
    }
}

TEST(SphereMeshTest, IcosphereVolumeConvergesToTheSphere)
{
    const double sphere_volume = 4.0 / 3.0 * PI;
    double previous_error = 0;
    for (unsigned int s = 0; s <= 4; ++s)
    {
        SphereMesh sphere;
        sphere.createIcosphere(s, 1);
        const double error = std::abs(measure(sphere).signed_volume - sphere_volume);
        // The first pass has no earlier error to compare with; previous_error is still 0 then, and
        // no error could be below it.
        if (s > 0)
        {
            // Halving the edges divides the error by about 4, to 0.25 of the former one. The limit
            // 0.35 leaves room for the coarse first steps, yet fails if new vertices stay on the
            // flat faces, where the error would not shrink.
            EXPECT_LT(error, previous_error * 0.35) << "subdivision " << s; // about /4 a step
        }
        previous_error = error;
    }
    // After the loop previous_error holds the error of subdivision 4, so this bounds the finest
    // sphere at 0.3% of the volume.
    EXPECT_LT(previous_error / sphere_volume, 0.003);
}

TEST(SphereMeshTest, UVSphereLayoutAndRejectedParameters)
{
    SphereMesh sphere;
    sphere.createUVSphere(3, 4, 1);
    // 3 rings of 4 vertices. The 36 indices are 6 quads, 2 bands of 3, because the last sector
    // repeats the position of the first to close the seam; 4 sectors thus give 3 distinct
    // directions.
    EXPECT_EQ(12u, sphere.getNumberOfVertices());
    ASSERT_EQ(36u, sphere.getNumberOfIndices());
    for (unsigned int k = 0; k < 36; ++k)
    {
        // An index of 12 or more would read past the vertices, which the count alone does not
        // reveal.
        EXPECT_LT(sphere.getIndex(k), 12u);
    }
    EXPECT_NEAR(-1.0f, sphere.getVertex(0).y, 1e-6f); // ring 0 is the pole at y = -radius
    // Vertex 11 is the last of the last ring, the pole at y = +radius.
    EXPECT_NEAR(1.0f, sphere.getVertex(11).y, 1e-6f);

    expectMessage([&] { sphere.createUVSphere(1, 4, 1); },
                  "Invalid parameter, the numbers of rings and sectors should be at least 2");
    expectMessage([&] { sphere.createUVSphere(3, 0, 1); },
                  "Invalid parameter, the numbers of rings and sectors should be at least 2");
    // Both refused calls must leave the 12 vertices of the valid sphere in place.
    EXPECT_EQ(12u, sphere.getNumberOfVertices());
}

TEST(SphereMeshTest, BoundingBoxIsThatOfTheWholeSphere)
{
    // The vertices alone would give a smaller box: the icosahedron's corners reach only
    // 0.850651 x radius on each axis, and a 3-ring, 4-sector UV sphere spans x from -0.5 to 1
    // and z from -0.866 to 0.866.
    struct Case
    {
        const char* name;
        std::function<void(SphereMesh&)> build;
        float radius;
    };
    const Case cases[] = {
        {"icosphere 0", [](SphereMesh& s) { s.createIcosphere(0, 1); }, 1.0f},
        {"icosphere 2", [](SphereMesh& s) { s.createIcosphere(2, 5); }, 5.0f},
        {"uv 3 x 4", [](SphereMesh& s) { s.createUVSphere(3, 4, 1); }, 1.0f},
        {"icosphere 0, subdivided",
         [](SphereMesh& s)
         {
             s.createIcosphere(0, 2);
             // Subdividing afterwards must not shrink the box to the vertices; it still has to be
             // that of the sphere of radius 2.
             s.subdivide();
         },
         2.0f},
    };
    for (const Case& c : cases)
    {
        SphereMesh sphere;
        c.build(sphere);
        // Compared exactly, since the box is expected to follow from the radius itself and not
        // from rounded vertex positions.
        EXPECT_EQ(Vec3<float>(-c.radius, -c.radius, -c.radius), sphere.getLocalMinCorner())
            << c.name;
        EXPECT_EQ(Vec3<float>(c.radius, c.radius, c.radius), sphere.getLocalMaxCorner()) << c.name;
    }
}

// Sizes are judged as the builders store them: a float whose half (the cube's half edge,
// the cylinder's half height) rounds to 0 would put every vertex on a plane or a point, and
// a negative one turns the shape inside out. Each refusal leaves the former shape whole.
TEST(PrimitiveSizeTest, SizesThatStoreNoPositiveFloatAreRefused)
{
    const double nan = std::nan("");
    struct Case
    {
        const char* name;
        // Gets all three primitives, but each case calls create on one of them; the checks in the
        // loop then cover the refused shape and the two that were not touched.
        std::function<void(CubeMesh<double>&, CylinderMesh<double>&, SphereMesh&)> build;
        const char* message;
    };
    // The messages give the value as stored and the size as passed. 1e39 is above the largest
    // float, about 3.4e38, and so is its half, hence inf; 1e-46 is less than half the smallest
    // positive float, about 1.4e-45, and is stored as 0.
    const Case cases[] = {
        // 1e-45 is the float 1.4e-45, whose half ties to 0.
        {"cube half edge rounds to 0",
         [](CubeMesh<double>& c, CylinderMesh<double>&, SphereMesh&) { c.create(1e-45, 0); },
         "Invalid parameter, the half edge should be positive and finite in single precision: "
         "it is 0 mm (from the edge length 1e-45 mm)"},
        {"cube negative edge",
         [](CubeMesh<double>& c, CylinderMesh<double>&, SphereMesh&)
         { c.create(-2, GL_UNSIGNED_INT); },
         "Invalid parameter, the half edge should be positive and finite in single precision: "
         "it is -1 mm (from the edge length -2 mm)"},
        {"cube edge beyond float",
         [](CubeMesh<double>& c, CylinderMesh<double>&, SphereMesh&)
         { c.create(1e39, GL_UNSIGNED_INT); },
         "Invalid parameter, the half edge should be positive and finite in single precision: "
         "it is inf mm (from the edge length 1e+39 mm)"},
        {"cylinder half height rounds to 0",
         [](CubeMesh<double>&, CylinderMesh<double>& c, SphereMesh&)
         { c.create(8, 1e-45, 1, GL_UNSIGNED_INT); },
         "Invalid parameter, the half height should be positive and finite in single "
         "precision: it is 0 mm (from the height 1e-45 mm)"},
        {"cylinder radius below float",
         [](CubeMesh<double>&, CylinderMesh<double>& c, SphereMesh&)
         { c.create(8, 2, 1e-46, GL_UNSIGNED_INT); },
         "Invalid parameter, the radius should be positive and finite in single precision: it "
         "is 0 mm (from the radius 1e-46 mm)"},
        {"cylinder nan radius",
         [nan](CubeMesh<double>&, CylinderMesh<double>& c, SphereMesh&) { c.create(8, 2, nan, 0); },
         "Invalid parameter, the radius should be positive and finite in single precision: it "
         "is nan mm (from the radius nan mm)"},
        {"icosphere zero radius",
         [](CubeMesh<double>&, CylinderMesh<double>&, SphereMesh& s) { s.createIcosphere(1, 0); },
         "Invalid parameter, the radius should be positive and finite in single precision: it "
         "is 0 mm (from the radius 0 mm)"},
        {"uv sphere negative radius",
         [](CubeMesh<double>&, CylinderMesh<double>&, SphereMesh& s)
         { s.createUVSphere(3, 4, -1); },
         "Invalid parameter, the radius should be positive and finite in single precision: it "
         "is -1 mm (from the radius -1 mm)"},
    };
    for (const Case& c : cases)
    {
        // Adds the case's name to each failure in this pass, as the checks below are the same for
        // all cases.
        SCOPED_TRACE(c.name);
        CubeMesh<double> cube;
        // The shapes are built anew for each case, with sizes that differ from the refused ones,
        // so a partly applied change would show in the checks.
        cube.create(4, GL_UNSIGNED_INT);
        CylinderMesh<double> cylinder;
        cylinder.create(8, 2, 1, GL_UNSIGNED_INT);
        SphereMesh sphere;
        sphere.createIcosphere(1, 3);
        expectMessage([&] { c.build(cube, cylinder, sphere); }, c.message);
        // The values of the valid shapes: edge 4 reaches to 2, 8 sectors have 2 + 2 * 8 = 18
        // vertices, and one subdivision gives 72.
        EXPECT_EQ(8u, cube.getNumberOfVertices());
        EXPECT_EQ(Vec3<float>(2, 2, 2), cube.getLocalMaxCorner());
        EXPECT_EQ(18u, cylinder.getNumberOfVertices());
        EXPECT_EQ(1.0, cylinder.getRadius());
        EXPECT_EQ(72u, sphere.getNumberOfVertices());
        EXPECT_EQ(3.0f, sphere.getRadius());
    }

    // The smallest sizes that store a positive float still build.
    CubeMesh<double> cube;
    // As a float 3e-45 becomes about 2.8e-45, twice the smallest positive float, so its half is
    // still representable and positive.
    cube.create(3e-45, GL_UNSIGNED_INT);
    EXPECT_GT(cube.getLocalMaxCorner().x, 0.0f);
    CylinderMesh<double> cylinder;
    // The height 3e-45 is halved to the smallest positive float; the radius is not halved, so
    // 2e-45, which rounds to that same float, is enough.
    cylinder.create(8, 3e-45, 2e-45, GL_UNSIGNED_INT);
    EXPECT_GT(cylinder.getLocalMaxCorner().y, 0.0f);
}
