// PolygonMesh data model: construction, copies, setters, element access, normals,
// bounding box and the statistics line. No OpenGL context is needed.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Umbravis/PolygonMesh.h"
#include "scene/polygon_mesh_test_shapes.h"

using mesh_test::expectVec3Near;
using mesh_test::thrownMessage;
using Umbravis::OutOfBoundsException;
using Umbravis::PolygonMesh;
using Umbravis::Vec3;

namespace
{

// Covers PolygonMesh through its public calls: a test fills a mesh with setInternalData, which
// copies the arrays, or setExternalData, which keeps the caller's pointers, then reads back
// counts, types, elements, normals and box. Failures are checked by exception type, or by message
// through thrownMessage, and are often followed by a look at what the failed call left in the
// mesh. TRIANGLE, shared by many tests, is one right triangle in the plane z = 0 whose
// counter-clockwise normal is (0, 0, 1). It is constant and meshes are local to their test, so the
// tests may run in any order.
const std::vector<float> TRIANGLE = {0, 0, 0, 1, 0, 0, 0, 1, 0};

} // namespace

TEST(PolygonMesh, DefaultMeshIsEmptyVisibleAndWhite)
{
    PolygonMesh mesh;
    EXPECT_EQ(mesh.getNumberOfVertices(), 0u);
    EXPECT_EQ(mesh.getNumberOfFaces(), 0u);
    EXPECT_EQ(mesh.getLocalMinCorner(), Vec3<float>(0, 0, 0));
    EXPECT_EQ(mesh.getLocalMaxCorner(), Vec3<float>(0, 0, 0));
    EXPECT_EQ(mesh.getPolygonType(), 0u);
    // The two face counts differ on an empty mesh: getNumberOfFaces returns 0, while getFaceNumber
    // needs a known polygon type and throws for type 0.
    EXPECT_EQ(thrownMessage([&] { mesh.getFaceNumber(); }), "Invalid polygon type.");
    EXPECT_TRUE(mesh.getDisplayFlag());
    EXPECT_FLOAT_EQ(mesh.getShininess(), 50.0f);
    for (unsigned int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(mesh.getAmbientColour()[i], 1.0f);
        EXPECT_FLOAT_EQ(mesh.getDiffuseColour()[i], 1.0f);
        EXPECT_FLOAT_EQ(mesh.getSpecularColour()[i], 1.0f);
    }
    EXPECT_EQ(mesh.getVBO(), nullptr);
}

TEST(PolygonMesh, FaceCountsFollowPolygonType)
{
    PolygonMesh triangles;
    // 21 floats are seven vertices of three components.
    std::vector<float> seven(21, 0.0f);
    for (std::size_t i = 0; i < seven.size(); ++i)
    {
        seven[i] = float(i);
    }
    // Seven vertices do not make whole triangles: the normal computation fails, the
    // vertices stay.
    EXPECT_THROW(triangles.setInternalData(GL_TRIANGLES, seven), OutOfBoundsException);
    // 7 / 3 = 2 whole triangles; the seventh vertex is left out of the count.
    EXPECT_EQ(triangles.getFaceNumber(), 2u);
    EXPECT_EQ(triangles.getNormalArray().size(), 0u);

    PolygonMesh lines;
    // Three vertices and five indices: 5 / 2 = 2 segments with one index left over. No exception
    // follows here, because lines get no computed normals.
    lines.setInternalData(GL_LINES, std::vector<float>(9, 1.0f),
                          std::vector<unsigned int>{0, 1, 1, 2, 2});
    EXPECT_EQ(lines.getFaceNumber(), 2u);
    EXPECT_EQ(lines.getNumberOfNormals(), 0u);
    // Normalising a mesh that has no normals is an error, not a silent no-op.
    EXPECT_THROW(lines.normaliseNormals(), OutOfBoundsException);
}

TEST(PolygonMesh, IndicesNeedTypeCountAndArray)
{
    const std::vector<unsigned int> indices = {0, 1, 2};
    // Each case spoils one of the three arguments and keeps the other two valid, so any one
    // missing is enough to drop the indices.
    struct Case
    {
        const void* array;
        unsigned int count;
        GLenum type;
    } cases[] = {{indices.data(), 3, 0},
                 {indices.data(), 0, GL_UNSIGNED_INT},
                 {nullptr, 3, GL_UNSIGNED_INT}};
    for (const Case& c : cases)
    {
        PolygonMesh mesh;
        mesh.setInternalData(GL_TRIANGLES, TRIANGLE.data(), 3, GL_FLOAT, c.array, c.count, c.type);
        EXPECT_EQ(mesh.getNumberOfIndices(), 0u);
        EXPECT_EQ(mesh.getIndexType(), 0u);
        EXPECT_EQ(mesh.getIndexArray(), nullptr);
        // Without indices the vertices are taken in order: 3 / 3 = 1 face.
        EXPECT_EQ(mesh.getNumberOfFaces(), 1u);
    }
}

TEST(PolygonMesh, DoubleStorageRoundsOnReadAndWidensOnWrite)
{
    // Floats near 0.1 are about 7e-9 apart, so the extra 1e-12 is lost in any passage through
    // float and shows whether the stored double was touched.
    const double fine = 0.1 + 1e-12;
    PolygonMesh mesh;
    mesh.setInternalData(GL_TRIANGLES, std::vector<double>{fine, 0, 0, 1, 0, 0, 0, 1, 0});
    EXPECT_EQ(mesh.getVertexType(), GLenum(GL_DOUBLE));
    EXPECT_EQ(mesh.getVertex(0).x, float(fine));

    mesh.setVertex(1, Vec3<float>(0.3f, 2, 3));
    const double* stored = static_cast<const double*>(mesh.getVertexArray());
    // Element 3 is the x of vertex 1. The float 0.3f is widened exactly, so the stored value is
    // double(0.3f), which differs from the double 0.3.
    EXPECT_EQ(stored[3], double(0.3f));
    EXPECT_EQ(stored[0], fine) << "other vertices keep their double precision";
}

TEST(PolygonMesh, ByteIndicesReadAsUnsigned)
{
    // 256 vertices make 255, the largest byte value, a valid index.
    std::vector<float> vertices(3 * 256, 0.0f);
    PolygonMesh mesh;
    mesh.setInternalData(GL_LINES, vertices, std::vector<unsigned char>{0, 128, 255, 254});
    EXPECT_EQ(mesh.getIndex(0), 0u);
    // Read as a signed byte, 128 would come out as -128.
    EXPECT_EQ(mesh.getIndex(1), 128u);
    EXPECT_EQ(mesh.getIndex(2), 255u);
    EXPECT_THROW(mesh.getIndex(4), OutOfBoundsException);
}

TEST(PolygonMesh, AccessorsRejectOutOfRangeElements)
{
    PolygonMesh mesh;
    mesh.setInternalData(GL_TRIANGLES, TRIANGLE);
    Vec3<float> a, b, c;
    // The accessors are tried one past the end: the mesh has vertices 0 to 2 and the single face
    // 0.
    EXPECT_THROW(mesh.getVertex(3), OutOfBoundsException);
    EXPECT_THROW(mesh.setVertex(3, a), OutOfBoundsException);
    EXPECT_THROW(mesh.getVertexNormal(3), OutOfBoundsException);
    EXPECT_THROW(mesh.setVertexNormal(3, a), OutOfBoundsException);
    EXPECT_THROW(mesh.getFaceNormal(1), OutOfBoundsException);
    EXPECT_THROW(mesh.getTriangleVertices(a, b, c, 1), OutOfBoundsException);
    // A mesh without an index list has no valid index position, not even 0.
    EXPECT_THROW(mesh.getIndex(0), OutOfBoundsException);

    PolygonMesh lines;
    lines.setInternalData(GL_LINES, std::vector<float>(6, 0.0f));
    // Two vertices form one line, so face 0 exists; the message shows that the polygon type is
    // refused, not the face number.
    EXPECT_EQ(thrownMessage([&] { lines.getTriangleVertices(a, b, c, 0); }),
              "Polygon type not supported.");
}

TEST(PolygonMesh, IndexBeyondVerticesIsRejectedBeforeAnyWrite)
{
    // An index list from outside naming a vertex that does not exist.
    PolygonMesh mesh;
    EXPECT_THROW(mesh.setInternalData(GL_TRIANGLES, TRIANGLE, std::vector<unsigned int>{0, 1, 7}),
                 OutOfBoundsException);
    // The vertices are already stored when the bad index is found, but no normal has been written.
    EXPECT_EQ(mesh.getNumberOfNormals(), 0u);
    EXPECT_EQ(mesh.getNumberOfVertices(), 3u);
}

TEST(PolygonMesh, InvalidVertexTypeLeavesMeshEmpty)
{
    PolygonMesh mesh;
    EXPECT_EQ(
        thrownMessage(
            [&] { mesh.setInternalData(GL_TRIANGLES, TRIANGLE.data(), 3, GL_INT, nullptr, 0, 0); }),
        "Invalid data type.");
    // Unlike a bad index, an unsupported vertex type is refused with nothing stored.
    EXPECT_EQ(mesh.getNumberOfVertices(), 0u);
    EXPECT_EQ(mesh.getVertexArray(), nullptr);
}

TEST(PolygonMesh, CopiesShareExternalArraysAndDuplicateOwnedOnes)
{
    std::vector<float> vertices = TRIANGLE;
    {
        PolygonMesh external;
        external.setExternalData(GL_TRIANGLES, vertices);
        EXPECT_TRUE(external.hasExternalData());
        // Equal pointers prove that the mesh refers to the caller's array, which must therefore
        // outlive the mesh and its copies.
        EXPECT_EQ(external.getVertexArray(), vertices.data());
        {
            // Both copies die at the end of this inner block, before the mesh they came from, so a
            // copy that freed the shared array would harm the original and the caller.
            PolygonMesh copy(external);
            EXPECT_EQ(copy.getVertexArray(), vertices.data());
            PolygonMesh assigned;
            assigned = external;
            EXPECT_EQ(assigned.getVertexArray(), vertices.data());
        }
    }
    // Destroying the meshes left the caller's array alone.
    EXPECT_EQ(vertices, TRIANGLE);

    PolygonMesh owned;
    owned.setInternalData(GL_TRIANGLES, TRIANGLE);
    PolygonMesh copy(owned);
    EXPECT_NE(copy.getVertexArray(), owned.getVertexArray());
    copy.setVertex(0, Vec3<float>(5, 5, 5));
    EXPECT_EQ(owned.getVertex(0), Vec3<float>(0, 0, 0));
    // setVertex does not recompute normals: the copy's corner has moved to (5, 5, 5), yet its
    // normals still equal the original's.
    EXPECT_EQ(copy.getNormalArray(), owned.getNormalArray());
}

TEST(PolygonMesh, CopyOntoItselfChangesNothing)
{
    PolygonMesh mesh = mesh_test::makeBox(1, 2, 3, 4, 5, 6, true);
    const std::vector<float> before = mesh_test::vertexList(mesh);
    // A copy that released its own arrays before reading the source would lose everything here.
    mesh.copyFrom(mesh);
    // Through the reference, the assignment below has the same object on both sides.
    PolygonMesh& self = mesh;
    mesh = self;
    EXPECT_EQ(mesh_test::vertexList(mesh), before);
    EXPECT_EQ(mesh.getNumberOfIndices(), 36u);
    EXPECT_EQ(mesh.getNumberOfNormals(), 8u);
}

TEST(PolygonMesh, GivenNormalsMustMatchVertices)
{
    PolygonMesh mesh;
    // 8 floats against the 9 that three vertices need.
    const std::vector<float> normals(TRIANGLE.size() - 1, 0.5f);
    EXPECT_EQ(thrownMessage([&] { mesh.setInternalData(GL_TRIANGLES, TRIANGLE, normals); }),
              "Invalid number of normal vectors.");
    EXPECT_EQ(mesh.getNumberOfVertices(), 3u);
    EXPECT_EQ(mesh.getNumberOfNormals(), 0u);

    // Given normals replace the computed ones, unnormalised; a null pointer keeps them.
    mesh.setInternalData(GL_TRIANGLES, TRIANGLE, std::vector<float>(9, 2.0f));
    EXPECT_EQ(mesh.getVertexNormal(2), Vec3<float>(2, 2, 2));
    // The (2, 2, 2) normals of the previous call must not survive: with a null normal list they
    // are computed afresh from the triangle.
    mesh.setInternalData(GL_TRIANGLES, TRIANGLE, static_cast<const std::vector<float>*>(nullptr),
                         std::vector<unsigned int>{0, 1, 2});
    EXPECT_EQ(mesh.getVertexNormal(2), Vec3<float>(0, 0, 1));
}

TEST(PolygonMesh, ResetKeepsPolygonTypeFileNameAndColours)
{
    PolygonMesh mesh;
    mesh.setFileName("part.stl");
    mesh.getPhotonCrossSection().setLinearAttenuationCoefficient(0.05);
    mesh.getPhotonCrossSection().setDensity(0.002);
    mesh.getDiffuseColour()[0] = 0.25f;
    mesh.setInternalData(GL_TRIANGLES, TRIANGLE);
    mesh.reset();
    EXPECT_EQ(mesh.getPolygonType(), GLenum(GL_TRIANGLES));
    EXPECT_EQ(mesh.getNumberOfFaces(), 0u);
    EXPECT_EQ(mesh.getNumberOfVertices(), 0u);
    EXPECT_EQ(mesh.getLocalMaxCorner(), Vec3<float>(0, 0, 0));
    EXPECT_EQ(mesh.getFileName(), "part.stl");
    EXPECT_FLOAT_EQ(mesh.getDiffuseColour()[0], 0.25f);
    EXPECT_FALSE(mesh.getPhotonCrossSection().isLinearAttenuationCoefficient());
    // Density goes back to -1, not to the 0.002 set above, so the cross section is cleared
    // although the colours are kept.
    EXPECT_EQ(mesh.getPhotonCrossSection().getStoredDensity(), -1.0);
    EXPECT_EQ(mesh.getPhotonCrossSection().getLabel(), "");
}

TEST(PolygonMesh, TriangleNormalsPointCounterClockwiseInBothForms)
{
    PolygonMesh plain;
    plain.setInternalData(GL_TRIANGLES, TRIANGLE);
    for (unsigned int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(plain.getVertexNormal(i), Vec3<float>(0, 0, 1));
    }
    // One convention for both storage forms: the face normal is the counter-clockwise one.
    EXPECT_EQ(plain.getFaceNormal(0), Vec3<float>(0, 0, 1));

    PolygonMesh indexed;
    indexed.setInternalData(GL_TRIANGLES, TRIANGLE, std::vector<unsigned int>{0, 1, 2});
    EXPECT_EQ(indexed.getFaceNormal(0), Vec3<float>(0, 0, 1));

    // An indexed face takes the side of its vertex normals.
    for (unsigned int i = 0; i < 3; ++i)
    {
        // Only the vertex normals are turned; positions and winding stay as they were, so the
        // changed result below can come from nothing else.
        indexed.setVertexNormal(i, Vec3<float>(0, 0, -1));
    }
    EXPECT_EQ(indexed.getFaceNormal(0), Vec3<float>(0, 0, -1));
}

TEST(PolygonMesh, IndexedNormalsAverageUnitFaceNormals)
{
    PolygonMesh square;
    square.setInternalData(GL_TRIANGLES, std::vector<float>{0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0},
                           std::vector<unsigned int>{0, 1, 2, 0, 2, 3});
    // Corners 0 and 2 lie on both triangles, 1 and 3 on one. The average of equal unit vectors is
    // the same vector, so all four agree.
    for (unsigned int i = 0; i < 4; ++i)
    {
        expectVec3Near(square.getVertexNormal(i), Vec3<float>(0, 0, 1), 1e-7f);
    }

    // Box corner 0 touches faces -x, -y and -z: every adjacent triangle adds a unit vector,
    // whatever its area: -z twice, -y twice and -x twice, hence (-1, -1, -1) / sqrt(3).
    const PolygonMesh box = mesh_test::makeBox(0, 0, 0, 10, 1, 3, true);
    const float third = float(1.0 / std::sqrt(3.0));
    // The faces at this corner have areas 3 (-x), 30 (-y) and 10 (-z); weighting by area would
    // tilt the normal strongly towards -y.
    expectVec3Near(box.getVertexNormal(0), Vec3<float>(-third, -third, -third), 1e-6f);
}

TEST(PolygonMesh, DegenerateIndexedTriangleAddsNothing)
{
    // Triangle 0 1 2 is proper; 3 4 5 has three collinear corners used by nothing else.
    PolygonMesh mesh;
    mesh.setInternalData(GL_TRIANGLES,
                         std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5, 6, 6, 6, 7, 7, 7},
                         std::vector<unsigned int>{0, 1, 2, 3, 4, 5});
    EXPECT_EQ(mesh.getVertexNormal(0), Vec3<float>(0, 0, 1));
    // Vertex 4 belongs only to the collinear triangle, so it has no direction to normalise and its
    // normal comes out as NaN.
    const Vec3<float> lonely = mesh.getVertexNormal(4);
    // NaN is unequal even to itself, so EXPECT_EQ could not check this.
    EXPECT_TRUE(std::isnan(lonely.x) && std::isnan(lonely.y) && std::isnan(lonely.z));
}

TEST(PolygonMesh, BoundingBoxIgnoresNaNComponents)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    PolygonMesh mesh;
    // Components are judged one by one: the second vertex has no usable x but still supplies the
    // lowest y, -4, and the highest z, 9.
    mesh.setInternalData(GL_LINES, std::vector<float>{1, 2, 3, nan, -4, 9, -1, nan, 0});
    EXPECT_EQ(mesh.getLocalMinCorner(), Vec3<float>(-1, -4, 0));
    EXPECT_EQ(mesh.getLocalMaxCorner(), Vec3<float>(1, 2, 9));
}

TEST(PolygonMesh, ExternalDataGetsBoxAndNormals)
{
    std::vector<double> vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2};
    // The second triangle, 0 3 1, has edges (0, 0, 2) and (1, 0, 0), whose cross product (0, 2, 0)
    // gives vertex 3 the normal (0, 1, 0).
    std::vector<unsigned short> indices = {0, 1, 2, 0, 3, 1};
    PolygonMesh mesh;
    mesh.setExternalData(GL_TRIANGLES, vertices, indices);
    EXPECT_EQ(mesh.getVertexArray(), vertices.data());
    EXPECT_EQ(mesh.getIndexArray(), indices.data());
    EXPECT_EQ(mesh.getIndexType(), GLenum(GL_UNSIGNED_SHORT));
    EXPECT_EQ(mesh.getLocalMaxCorner(), Vec3<float>(1, 1, 2));
    // One computed normal per vertex, even though the vertices themselves stay in the caller's
    // array.
    EXPECT_EQ(mesh.getNumberOfNormals(), 4u);
    expectVec3Near(mesh.getVertexNormal(3), Vec3<float>(0, 1, 0), 1e-7f);
}

TEST(PolygonMesh, StatisticsLineInCentimetres)
{
    // Not indexed, so 12 triangles repeat their corners into 36 vertices. The side of 10 is
    // printed as 1, ten mesh units to the centimetre.
    PolygonMesh cube = mesh_test::makeBox(0, 0, 0, 10, 10, 10, false);
    cube.setFileName("cube.stl");
    // Capture must start before the print and is ended by GetCapturedStdout, which also gives the
    // output back.
    testing::internal::CaptureStdout();
    cube.printStatistics();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "file_name:\tcube.stl\tnb_faces:\t12\tnb_vertices:\t36\tbounding_box (in cm):\t(0, "
              "0, 0)\t(1, 1, 1)\n");
}
