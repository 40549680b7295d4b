// PolygonMesh geometry operations: scaling, translation, index conversions,
// subdivision, mesh arithmetic and ray intersections. No OpenGL context is needed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "Umbravis/Matrix4x4.h"
#include "Umbravis/PolygonMesh.h"
#include "scene/polygon_mesh_test_shapes.h"

using mesh_test::expectVec3Near;
using mesh_test::thrownMessage;
using Umbravis::Exception;
using Umbravis::Matrix4x4;
using Umbravis::OutOfBoundsException;
using Umbravis::PolygonMesh;
using Umbravis::Vec3;

namespace
{

// Seen from +z these corners run counter-clockwise, so the computed normal is (0, 0, 1). The
// inversion, split, difference and ray tests depend on that sign.
const std::vector<float> TRIANGLE = {0, 0, 0, 1, 0, 0, 0, 1, 0};

PolygonMesh makeTriangle()
{
    PolygonMesh mesh;
    // No normals are passed in: setInternalData computes one per vertex from the winding, and the
    // tests below read them back.
    mesh.setInternalData(GL_TRIANGLES, TRIANGLE);
    return mesh;
}

// Regular tetrahedron-like solid with counter-clockwise outward faces.
PolygonMesh makeTetrahedron()
{
    PolygonMesh mesh;
    // Four vertices and 12 indices give 4 faces and 6 shared edges. The first face, 0 2 1, has the
    // normal (0, 1, 0) x (1, 0, 0) = (0, 0, -1), which points out of the solid.
    mesh.setInternalData(GL_TRIANGLES, std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1},
                         std::vector<unsigned int>{0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3});
    return mesh;
}

} // namespace

// ------------------------------------------------------------------ scale, translation

TEST(PolygonMeshGeometry, ScaleMultipliesVerticesAndCorners)
{
    // The first three numbers place the minimum corner and the next three are the sizes, so the
    // maximum corner is (5, 7, 9) before scaling. The last argument selects indexed storage.
    PolygonMesh box = mesh_test::makeBox(1, 2, 3, 4, 5, 6, false);
    box.applyScale(2, 2, 2);
    EXPECT_EQ(box.getVertex(0), Vec3<float>(2, 4, 6));
    EXPECT_EQ(box.getLocalMinCorner(), Vec3<float>(2, 4, 6));
    EXPECT_EQ(box.getLocalMaxCorner(), Vec3<float>(10, 14, 18));

    // Kept as designed: a negative factor leaves the two corners swapped on that axis.
    box.applyScale(-1, 1, 1);
    EXPECT_EQ(box.getLocalMinCorner().x, -2.0f);
    EXPECT_EQ(box.getLocalMaxCorner().x, -10.0f);
}

TEST(PolygonMeshGeometry, TranslationOperatorsMoveVerticesAndBox)
{
    const PolygonMesh box = mesh_test::makeBox(0, 0, 0, 1, 2, 3, true);
    const PolygonMesh moved = box + Vec3<float>(10, 20, 30);
    // Vertex 7 of the indexed box is its maximum corner, so it shows the shift on all three axes
    // at once: (1, 2, 3) becomes (11, 22, 33).
    EXPECT_EQ(moved.getVertex(7), Vec3<float>(11, 22, 33));
    EXPECT_EQ(moved.getLocalMinCorner(), Vec3<float>(10, 20, 30));
    EXPECT_EQ(box.getVertex(7), Vec3<float>(1, 2, 3)) << "the operand is unchanged";

    PolygonMesh back = moved - Vec3<float>(10, 20, 30);
    EXPECT_EQ(back.getLocalMaxCorner(), Vec3<float>(1, 2, 3));
    back += Vec3<float>(1, 1, 1);
    back -= Vec3<float>(0, 0, 2);
    // Vertex 0 returned to the origin with the subtraction above, then went to (1, 1, 1) and, by
    // the last step, to (1, 1, -1).
    EXPECT_EQ(back.getVertex(0), Vec3<float>(1, 1, -1));
    EXPECT_EQ(back.getVBO(), nullptr) << "no vertex buffer is created by geometry";
}

namespace
{

struct MappingCase
{
    std::string name;
    bool indexed;
    Matrix4x4<float> points;                   // where the operation takes each point
    std::function<void(PolygonMesh&)> operate; // the operation itself
};

void PrintTo(const MappingCase& aCase, std::ostream* anOutput)
{
    *anOutput << aCase.name;
}

std::vector<MappingCase> mappingCases()
{
    using M = Matrix4x4<float>;
    const M xMirror = M::buildTranslationMatrix(3, -1, 2) * M::buildScaleMatrix(-1, 1, 1);
    const M allMirrored = M::buildScaleMatrix(-1, -1, -1);
    const M turned = M::buildRotationMatrix(90, 0, 0, 1); // no mirror: a control
    std::vector<MappingCase> cases;
    for (const bool indexed : {false, true})
    {
        const std::string form = indexed ? "_Indexed" : "_Plain";
        cases.push_back({"TransformationMirroredInX" + form, indexed, xMirror,
                         [=](PolygonMesh& m) { m.applyTransformation(xMirror); }});
        cases.push_back({"TransformationMirroredInXYZ" + form, indexed, allMirrored,
                         [=](PolygonMesh& m) { m.applyTransformation(allMirrored); }});
        cases.push_back({"TransformationTurned" + form, indexed, turned,
                         [=](PolygonMesh& m) { m.applyTransformation(turned); }});
        cases.push_back({"ScaleMirroredInY" + form, indexed, M::buildScaleMatrix(1, -2, 1),
                         [](PolygonMesh& m) { m.applyScale(1, -2, 1); }});
        // Two negative factors turn the box half a turn about z: no mirror, but the
        // normals must turn with it.
        cases.push_back({"ScaleTurningAboutZ" + form, indexed, M::buildScaleMatrix(-1, -1, 3),
                         [](PolygonMesh& m) { m.applyScale(-1, -1, 3); }});
        cases.push_back({"ScaleMirroredInXYZ" + form, indexed, M::buildScaleMatrix(-2, -1, -1),
                         [](PolygonMesh& m) { m.applyScale(-2, -1, -1); }});
    }
    return cases;
}

class PolygonMeshMapping : public testing::TestWithParam<MappingCase>
{
};

} // namespace

// The off-centre box [1, 5] x [2, 7] x [3, 9] mm mapped, mirrors included: every face holds
// the mapped corners of the same face, and faces the way it faced before, out of the box
// (its counter-clockwise normal, its face normal, which the CPU correction's ray casts
// use, and the normals of its corners point away from the mapped box centre), as the
// renderer's L-buffer passes need.
TEST_P(PolygonMeshMapping, FacesKeepFacingOut)
{
    const MappingCase& c = GetParam();
    const PolygonMesh original = mesh_test::makeBox(1, 2, 3, 4, 5, 6, c.indexed);
    PolygonMesh mesh = original;
    c.operate(mesh);

    const Vec3<float> centre = c.points * Vec3<float>(3, 4.5f, 6);
    ASSERT_EQ(mesh.getNumberOfFaces(), 12u);
    for (unsigned int f = 0; f < 12; ++f)
    {
        Vec3<float> a0, b0, c0, a, b, cc;
        original.getTriangleVertices(a0, b0, c0, f);
        mesh.getTriangleVertices(a, b, cc, f);
        // The same corners (exact: the factors are small integers), in either order.
        EXPECT_EQ(a, c.points * a0) << "face " << f;
        const bool same = b == c.points * b0 && cc == c.points * c0;
        const bool swapped = b == c.points * c0 && cc == c.points * b0;
        EXPECT_TRUE(same || swapped) << "face " << f;

        const Vec3<float> out = (a + b + cc) / 3.0f - centre;
        EXPECT_GT((b - a).crossProduct(cc - a).dotProduct(out), 0.0f) << "face " << f;
        EXPECT_GT(mesh.getFaceNormal(f).dotProduct(out), 0.0f) << "face " << f;
    }
    ASSERT_EQ(mesh.getNumberOfNormals(), mesh.getNumberOfVertices());
    for (unsigned int f = 0; f < 12; ++f)
    {
        for (unsigned int k = 0; k < 3; ++k)
        {
            const unsigned int v = c.indexed ? mesh.getIndex(3 * f + k) : 3 * f + k;
            // Flat normals point out of their face, corner normals out of their corner.
            Vec3<float> a, b, cc;
            mesh.getTriangleVertices(a, b, cc, f);
            const Vec3<float> from = c.indexed ? mesh.getVertex(v) : (a + b + cc) / 3.0f;
            EXPECT_GT(mesh.getVertexNormal(v).dotProduct(from - centre), 0.0f)
                << "face " << f << ", corner " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(MirrorsAndTurns, PolygonMeshMapping, testing::ValuesIn(mappingCases()),
                         [](const testing::TestParamInfo<MappingCase>& anInfo)
                         { return anInfo.param.name; });

TEST(PolygonMeshGeometry, TransformationOfDoubleVerticesRecomputesTheBox)
{
    PolygonMesh mesh;
    mesh.setInternalData(GL_TRIANGLES, std::vector<double>{0, 0, 0, 2, 0, 0, 0, 4, 0});
    mesh.applyTransformation(Matrix4x4<float>::buildTranslationMatrix(1, 1, 1) *
                             Matrix4x4<float>::buildScaleMatrix(-1, 1, 1));
    // (0, 0, 0), (2, 0, 0), (0, 4, 0) land at (1, 1, 1), (-1, 1, 1), (1, 5, 1): the mirror
    // turns the face over, and the last two corners change places.
    EXPECT_EQ(mesh.getVertex(0), Vec3<float>(1, 1, 1));
    EXPECT_EQ(mesh.getVertex(1), Vec3<float>(1, 5, 1));
    EXPECT_EQ(mesh.getVertex(2), Vec3<float>(-1, 1, 1));
    EXPECT_EQ(mesh.getLocalMinCorner(), Vec3<float>(-1, 1, 1));
    EXPECT_EQ(mesh.getLocalMaxCorner(), Vec3<float>(1, 5, 1));
    EXPECT_EQ(mesh.getVertexNormal(0), Vec3<float>(0, 0, 1));
}

TEST(PolygonMeshGeometry, InvertNormalsNegatesEveryComponent)
{
    PolygonMesh mesh = makeTriangle();
    mesh.invertNormalVectors();
    // The stored normal starts as (0, 0, 1). The comparison accepts -0 for the two zero
    // components, since -0 equals 0 in floating point.
    EXPECT_EQ(mesh.getVertexNormal(1), Vec3<float>(0, 0, -1));
}

// ------------------------------------------------------------------ index conversions

TEST(PolygonMeshGeometry, MergeCubeSortsVerticesAndSumsNormals)
{
    PolygonMesh cube = mesh_test::makeBox(0, 0, 0, 1, 1, 1, false);
    // The faces have to be recorded before the merge, which reorders the vertices in place.
    const std::vector<float> triangles = mesh_test::triangleList(cube);
    // This copy keeps the 36 separate vertices with their flat normals, the source for the
    // brute-force sums below.
    const PolygonMesh original = cube;
    cube.mergeVertices();

    // Each of the 8 corners was stored once for each triangle that touches it. Merging leaves one
    // vertex per position and one index per former vertex, hence 8 and 36.
    ASSERT_EQ(cube.getNumberOfVertices(), 8u);
    EXPECT_EQ(cube.getNumberOfIndices(), 36u);
    EXPECT_EQ(cube.getIndexType(), GLenum(GL_UNSIGNED_INT));
    // Sorted by x, then y, then z: corner k has x = bit 2, y = bit 1, z = bit 0.
    for (unsigned int k = 0; k < 8; ++k)
    {
        // For example k = 5 is binary 101, which gives x = 1, y = 0, z = 1.
        EXPECT_EQ(cube.getVertex(k),
                  Vec3<float>(float((k >> 2) & 1), float((k >> 1) & 1), float(k & 1)));
    }
    // Corner order within the faces counts too, so a merge that kept the positions but turned a
    // face round would fail here.
    EXPECT_EQ(mesh_test::triangleList(cube), triangles) << "the faces are the same";

    // Each corner normal: the normalised sum of the flat normals of all its copies,
    // summed here by brute force over the unmerged mesh.
    for (unsigned int k = 0; k < 8; ++k)
    {
        Vec3<float> sum;
        for (unsigned int i = 0; i < original.getNumberOfVertices(); ++i)
        {
            // Exact comparison is enough because the coordinates are only 0 and 1, and merging
            // does not alter them.
            if (original.getVertex(i) == cube.getVertex(k))
            {
                // A face adds its normal once for each of its two triangles that touches the
                // corner. Corners on the face's diagonal therefore get it twice, and the result
                // need not lie along the cube's diagonal.
                sum += original.getVertexNormal(i);
            }
        }
        expectVec3Near(cube.getVertexNormal(k), sum.normalised(), 1e-6f);
    }
}

TEST(PolygonMeshGeometry, MergeToleranceIsOneTenthMicron)
{
    // Each case moves one coordinate by an offset on one side of the tolerance: 5e-8 must merge
    // and 2e-7 must not. All three axes are tried because a sorted search could treat its first
    // key differently from the others.
    struct Case
    {
        float offset;
        unsigned int axis;
        unsigned int expectedVertices;
    } cases[] = {{5e-8f, 0, 4}, {5e-8f, 1, 4}, {5e-8f, 2, 4},
                 {2e-7f, 0, 5}, {2e-7f, 1, 5}, {2e-7f, 2, 5}};
    for (const Case& c : cases)
    {
        // Two triangles sharing (0, 1, 0) exactly and the origin up to the offset on one
        // axis: 4 distinct positions when the offset is within the tolerance, else 5.
        std::vector<float> vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, -1, 0, 0};
        // Floats 9 to 11 are the second triangle's copy of the origin, so axis 2 changes element
        // 11 and leaves the first triangle's origin exactly zero.
        vertices[9 + c.axis] = c.offset;
        PolygonMesh mesh;
        mesh.setInternalData(GL_TRIANGLES, vertices);
        mesh.mergeVertices();
        EXPECT_EQ(mesh.getNumberOfVertices(), c.expectedVertices)
            << "offset " << c.offset << " on axis " << c.axis;
        if (c.expectedVertices == 4)
        {
            // The first vertex met gives the coordinates.
            bool foundOrigin = false;
            for (unsigned int i = 0; i < 4; ++i)
            {
                // Merging sorts the vertices, so the index of the origin is not assumed. The exact
                // comparison fails if the shifted copy, or an average of the two, was kept.
                foundOrigin = foundOrigin || mesh.getVertex(i) == Vec3<float>(0, 0, 0);
            }
            EXPECT_TRUE(foundOrigin);
        }
    }
}

TEST(PolygonMeshGeometry, MergeRefusals)
{
    PolygonMesh indexed = mesh_test::makeBox(0, 0, 0, 1, 1, 1, true);
    // A mesh that already has indices is refused; removeIndex has to come first if it is to be
    // merged again.
    EXPECT_EQ(thrownMessage([&] { indexed.mergeVertices(); }), "There is no vertex to merge.");

    // The array stays the caller's, so it is declared before the mesh and is destroyed after it.
    std::vector<float> vertices = TRIANGLE;
    PolygonMesh external;
    external.setExternalData(GL_TRIANGLES, vertices);
    EXPECT_EQ(thrownMessage([&] { external.mergeVertices(); }),
              "The operation cannot be performed on external data.");
    EXPECT_EQ(thrownMessage([&] { external.removeIndex(); }),
              "The operation cannot be performed on external data.");
    EXPECT_EQ(thrownMessage([&] { external.splitFaces(); }),
              "The operation cannot be performed on external data.");

    PolygonMesh lines;
    // Six floats are two vertices, a valid single line, so the refusal comes from the primitive
    // type and not from the amount of data.
    lines.setInternalData(GL_LINES, std::vector<float>(6, 0.0f));
    EXPECT_EQ(thrownMessage([&] { lines.mergeVertices(); }), "Not implemented.");

    // Fewer normals than vertices (four vertices make no whole triangle list, so none
    // were computed): refused before anything changes.
    PolygonMesh bare;
    // The exception leaves the four vertices stored, as the counts below show, and this is how the
    // test obtains a mesh with vertices but no normals.
    EXPECT_THROW(bare.setInternalData(GL_TRIANGLES, std::vector<float>(12, 1.0f)),
                 OutOfBoundsException);
    EXPECT_THROW(bare.mergeVertices(), OutOfBoundsException);
    // Four vertices and no indices mean that the refused merge left neither a shortened vertex
    // list nor a partly built index.
    EXPECT_EQ(bare.getNumberOfVertices(), 4u);
    EXPECT_EQ(bare.getNumberOfIndices(), 0u);
}

TEST(PolygonMeshGeometry, RemoveIndexGivesFlatTriangleList)
{
    PolygonMesh box = mesh_test::makeBox(-1, 0, 2, 2, 3, 4, true);
    // Both the faces and the corner are saved first, since removeIndex rewrites the mesh in place.
    const std::vector<float> triangles = mesh_test::triangleList(box);
    const Vec3<float> minCorner = box.getLocalMinCorner();
    box.removeIndex();
    // 12 faces with three vertices of their own make 36; the indexed box had 8 shared ones.
    EXPECT_EQ(box.getNumberOfVertices(), 36u);
    EXPECT_EQ(box.getVertexType(), GLenum(GL_FLOAT));
    EXPECT_EQ(box.getNumberOfIndices(), 0u);
    EXPECT_EQ(box.getIndexArray(), nullptr);
    EXPECT_EQ(mesh_test::triangleList(box), triangles);
    EXPECT_EQ(box.getLocalMinCorner(), minCorner);
    // Flat normals: the three vertices of the first face (-z) share (0, 0, -1).
    for (unsigned int i = 0; i < 3; ++i)
    {
        // This needs unshared vertices: in the indexed box a corner has a single normal for all
        // the faces that meet there, while here each vertex belongs to one face.
        EXPECT_EQ(box.getVertexNormal(i), Vec3<float>(0, 0, -1));
    }
}

TEST(PolygonMeshGeometry, SplitTriangleIntoFour)
{
    PolygonMesh mesh = makeTriangle();
    mesh.splitFaces();
    // One face becomes four with three vertices each. The input has no index, so the midpoints are
    // repeated and not shared.
    ASSERT_EQ(mesh.getNumberOfVertices(), 12u);
    EXPECT_EQ(mesh.getNumberOfFaces(), 4u);
    // With a, b, c the input corners, the midpoints are ab = (0.5, 0, 0), bc = (0.5, 0.5, 0) and
    // ca = (0, 0.5, 0). The order of the four faces and of the corners in each is part of what is
    // checked.
    const std::vector<float> expected = {0,    0,    0, 0.5f, 0,    0, 0,    0.5f, 0,  // a ab ca
                                         0.5f, 0,    0, 1,    0,    0, 0.5f, 0.5f, 0,  // ab b bc
                                         0.5f, 0,    0, 0.5f, 0.5f, 0, 0,    0.5f, 0,  // ab bc ca
                                         0,    0.5f, 0, 0.5f, 0.5f, 0, 0,    1,    0}; // ca bc c
    EXPECT_EQ(mesh_test::vertexList(mesh), expected);
    for (unsigned int i = 0; i < 12; ++i)
    {
        // Each small face keeps the winding of its parent, so none of the normals turns to -z.
        EXPECT_EQ(mesh.getVertexNormal(i), Vec3<float>(0, 0, 1));
    }
}

TEST(PolygonMeshGeometry, SplitIndexedTetrahedronSharesMidpoints)
{
    PolygonMesh mesh = makeTetrahedron();
    mesh.splitFaces();
    EXPECT_EQ(mesh.getNumberOfFaces(), 16u);
    // The 4 corners plus one midpoint for each of the 6 edges make 10. If each face made its own
    // midpoints there would be 4 + 4 x 3 = 16.
    EXPECT_EQ(mesh.getNumberOfVertices(), 10u);
    EXPECT_EQ(mesh.getIndexType(), GLenum(GL_UNSIGNED_INT));
}

// ------------------------------------------------------------------ mesh arithmetic

TEST(PolygonMeshGeometry, EmptyPlusMeshCopiesDataWithFirstMaterial)
{
    PolygonMesh empty;
    // These three settings are made on the left operand only, so finding them in the sum shows
    // that the material comes from the left even when the geometry comes wholly from the right.
    empty.getPhotonCrossSection().setLinearAttenuationCoefficient(0.05);
    empty.getAmbientColour()[1] = 0.5f;
    empty.setShininess(7);
    const PolygonMesh box = mesh_test::makeBox(0, 0, 0, 1, 2, 3, true);

    const PolygonMesh sum = empty + box;
    EXPECT_EQ(mesh_test::triangleList(sum), mesh_test::triangleList(box));
    // An empty left operand has no index type to clash with, so the sum takes over the box's type.
    EXPECT_EQ(sum.getIndexType(), GLenum(GL_UNSIGNED_INT));
    EXPECT_EQ(sum.getNormalArray(), box.getNormalArray());
    EXPECT_EQ(sum.getLocalMaxCorner(), Vec3<float>(1, 2, 3));
    EXPECT_TRUE(sum.getPhotonCrossSection().isLinearAttenuationCoefficient());
    EXPECT_FLOAT_EQ(sum.getAmbientColour()[1], 0.5f);
    EXPECT_FLOAT_EQ(sum.getShininess(), 7.0f);
    EXPECT_EQ(sum.getFileName(), "");
}

TEST(PolygonMeshGeometry, SumOfByteIndexedMeshesWidensInsteadOfWrapping)
{
    // Two line meshes of 200 vertices each with byte indices.
    std::vector<float> vertices(600);
    // Indices 0 to 199 fit in a byte for one mesh, but in the sum the second mesh's indices reach
    // 200 + 199 = 399, above the limit of 255.
    std::vector<unsigned char> indices;
    for (unsigned int i = 0; i < 200; ++i)
    {
        vertices[3 * i] = float(i);
        indices.push_back(static_cast<unsigned char>(i));
    }
    PolygonMesh first, second;
    first.setInternalData(GL_LINES, vertices, indices);
    second.setInternalData(GL_LINES, vertices, indices);
    // Both meshes hold the same points, so the shift to y = 1 is what tells their vertices apart
    // in the sum.
    second.applyTranslation(Vec3<float>(0, 1, 0));

    const PolygonMesh sum = first + second;
    EXPECT_EQ(sum.getNumberOfVertices(), 400u);
    EXPECT_EQ(sum.getIndexType(), GLenum(GL_UNSIGNED_SHORT));
    ASSERT_EQ(sum.getNumberOfIndices(), 400u);
    for (unsigned int k = 0; k < 400; ++k)
    {
        // The second mesh's index i has to become 200 + i. Left in a byte, 256 would wrap to 0 and
        // point back into the first mesh.
        EXPECT_EQ(sum.getIndex(k), k);
    }
    // Index 399 is the last vertex of the second mesh: x = 199 from the loop and y = 1 from the
    // translation.
    EXPECT_EQ(sum.getVertex(sum.getIndex(399)), Vec3<float>(199, 1, 0));
}

TEST(PolygonMeshGeometry, SumOfPlainAndIndexedKeepsBothMeshesFaces)
{
    const PolygonMesh plain = mesh_test::makeBox(0, 0, 0, 1, 1, 1, false);
    const PolygonMesh indexed = mesh_test::makeBox(5, 0, 0, 1, 1, 1, true);
    // An unindexed left operand with an indexed right one is accepted. The opposite order is
    // refused, as the mismatch test shows.
    const PolygonMesh sum = plain + indexed;
    // The plain box keeps its 36 vertices and the indexed one adds 8; nothing is merged across the
    // two.
    EXPECT_EQ(sum.getNumberOfVertices(), 44u);
    EXPECT_EQ(sum.getNumberOfFaces(), 24u);
    std::vector<float> expected = mesh_test::triangleList(plain);
    const std::vector<float> second = mesh_test::triangleList(indexed);
    expected.insert(expected.end(), second.begin(), second.end());
    // Face order is fixed as well: those of the left operand come first, then those of the right.
    EXPECT_EQ(mesh_test::triangleList(sum), expected);
    EXPECT_EQ(sum.getLocalMaxCorner(), Vec3<float>(6, 1, 1));
}

TEST(PolygonMeshGeometry, ArithmeticRefusesMismatchedMeshes)
{
    const PolygonMesh plainFloat = mesh_test::makeBox(0, 0, 0, 1, 1, 1, false);
    const PolygonMesh indexedFloat = mesh_test::makeBox(0, 0, 0, 1, 1, 1, true);
    PolygonMesh plainDouble;
    plainDouble.setInternalData(GL_TRIANGLES, std::vector<double>{0, 0, 0, 1, 0, 0, 0, 1, 0});
    PolygonMesh lines;
    lines.setInternalData(GL_LINES, std::vector<float>(6, 0.0f));

    // The three texts are compared whole, so each call below has operands that differ in just one
    // respect and can raise only its own message.
    const std::string index = "Cannot combine the two polygon meshes, their index data types are "
                              "different.";
    const std::string vertex = "Cannot combine the two polygon meshes, their vertex data types "
                               "are different.";
    const std::string polygon = "Cannot combine the two polygon meshes, their polygon types are "
                                "different.";
    EXPECT_EQ(thrownMessage([&] { indexedFloat + plainFloat; }), index);
    EXPECT_EQ(thrownMessage([&] { plainFloat + plainDouble; }), vertex);
    EXPECT_EQ(thrownMessage([&] { plainFloat + lines; }), polygon);
    // Subtraction is stricter than addition here: an unindexed mesh minus an indexed one is
    // refused, although their sum is allowed.
    EXPECT_EQ(thrownMessage([&] { plainFloat - indexedFloat; }), index);
    EXPECT_EQ(thrownMessage([&] { plainFloat - plainDouble; }), vertex);
    EXPECT_EQ(thrownMessage([&] { plainFloat - lines; }), polygon);
    EXPECT_EQ(plainFloat.getNumberOfVertices(), 36u) << "operands unchanged";
}

TEST(PolygonMeshGeometry, DifferenceAppendsSecondMeshInsideOut)
{
    PolygonMesh first = makeTriangle();
    PolygonMesh second;
    // The legs have the different lengths 2 and 3, so each corner can be recognised after the
    // order is reversed.
    second.setInternalData(GL_TRIANGLES, std::vector<float>{0, 0, 1, 2, 0, 1, 0, 3, 1});
    const PolygonMesh difference = first - second;
    ASSERT_EQ(difference.getNumberOfVertices(), 6u);
    // The appended corners come out last to first, which turns the winding round; the stored
    // normals are negated to match.
    EXPECT_EQ(difference.getVertex(3), Vec3<float>(0, 3, 1));
    EXPECT_EQ(difference.getVertex(4), Vec3<float>(2, 0, 1));
    EXPECT_EQ(difference.getVertex(5), Vec3<float>(0, 0, 1));
    for (unsigned int i = 3; i < 6; ++i)
    {
        EXPECT_EQ(difference.getVertexNormal(i), Vec3<float>(0, 0, -1));
    }
    // Face 1 is the appended triangle. Its face normal has to agree with the negated vertex
    // normals above.
    EXPECT_EQ(difference.getFaceNormal(1), Vec3<float>(0, 0, -1));
}

TEST(PolygonMeshGeometry, DifferenceOfIndexedMeshesReversesFaces)
{
    const PolygonMesh outer = mesh_test::makeBox(0, 0, 0, 4, 4, 4, true);
    const PolygonMesh inner = mesh_test::makeBox(1, 1, 1, 1, 1, 1, true);
    PolygonMesh shell = outer;
    shell -= inner;
    // The 8 vertices of each box are kept and only the index order of the second box's faces
    // changes, with 12 faces from each.
    EXPECT_EQ(shell.getNumberOfVertices(), 16u);
    ASSERT_EQ(shell.getNumberOfFaces(), 24u);
    // Every inner face now points into the hole, away from the inner box's centre.
    for (unsigned int f = 12; f < 24; ++f)
    {
        Vec3<float> a, b, c;
        shell.getTriangleVertices(a, b, c, f);
        // The normal is recomputed from the winding, so the test does not depend on the stored
        // normals.
        const Vec3<float> ccw = (b - a).crossProduct(c - a);
        // This vector runs from the inner box's centre, (1.5, 1.5, 1.5), to the middle of the
        // face. A negative product with the winding normal means the face looks back towards that
        // centre.
        const Vec3<float> centre = (a + b + c) / 3.0f - Vec3<float>(1.5f, 1.5f, 1.5f);
        EXPECT_LT(ccw.dotProduct(centre), 0.0f) << "face " << f;
    }
}

// ------------------------------------------------------------------ ray intersections

TEST(PolygonMeshGeometry, RayHitsTriangleOnceInFront)
{
    const PolygonMesh mesh = makeTriangle();
    const Matrix4x4<float> identity;
    // The ray meets z = 0 at (0.25, 0.25), inside the triangle since 0.25 + 0.25 < 1, after one
    // length of the direction.
    const auto hits =
        mesh.computeIntersections(Vec3<float>(0.25f, 0.25f, 1), Vec3<float>(0, 0, -1), identity);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_FLOAT_EQ(hits.begin()->first, 1.0f);
    // The counter-clockwise (outward) normal, the same in both storage forms.
    EXPECT_EQ(hits.begin()->second, Vec3<float>(0, 0, 1));

    EXPECT_TRUE(
        mesh.computeIntersections(Vec3<float>(0.25f, 0.25f, 1), Vec3<float>(1, 0, 0), identity)
            .empty())
        << "parallel ray";
    EXPECT_TRUE(
        mesh.computeIntersections(Vec3<float>(0.25f, 0.25f, -1), Vec3<float>(0, 0, -1), identity)
            .empty())
        << "triangle behind the origin";

    // Hits count from a distance above 1e-7 lengths of the direction: a distance that
    // rounds to the float nearest 1e-7 (1.0000000117e-7) is kept, one at a tenth of that
    // is not.
    const auto near_hits = mesh.computeIntersections(Vec3<float>(0.25f, 0.25f, 1e-7f),
                                                     Vec3<float>(0, 0, -1), identity);
    // Stopping here matters because the next line dereferences begin(), which is invalid on an
    // empty result.
    ASSERT_EQ(near_hits.size(), 1u);
    EXPECT_EQ(near_hits.begin()->first, 1e-7f);
    EXPECT_TRUE(
        mesh.computeIntersections(Vec3<float>(0.25f, 0.25f, 1e-8f), Vec3<float>(0, 0, -1), identity)
            .empty());
}

namespace
{

// One row of the chord test. The transformation is split into its steps because the reference
// calculation undoes them one by one.
struct ChordCase
{
    // It also becomes the suffix of the test's name, so it has to be unique and made only of
    // letters, digits and underscores.
    std::string name;
    bool indexed;
    Vec3<float> scale; // applied first, along the box's own axes
    float angle;       // degrees, then a rotation about the axis
    Vec3<float> axis;
    Vec3<float> translation; // applied last, mm
};

// GoogleTest finds this overload through the argument's namespace, so it must stay beside
// ChordCase; without it a failure would show the raw bytes of the struct.
void PrintTo(const ChordCase& aCase, std::ostream* anOutput)
{
    *anOutput << aCase.name;
}

class PolygonMeshChord : public testing::TestWithParam<ChordCase>
{
};

} // namespace

// A box [1, 4] x [-2, 0.5] x [0.5, 1.5] mm, mapped by translation x rotation x scale,
// cast against an oblique ray. Reference by the slab method: in the frame of the scaled
// box (undo the translation, then the rotation, which keeps lengths) the box is
// axis-aligned with the scaled bounds; the entry and exit parameters are the largest
// near and the smallest far slab parameter, and the outward normal is the rotated axis
// of the slab that gives each.
TEST_P(PolygonMeshChord, EntryAndExitMatchSlabMethod)
{
    const ChordCase& c = GetParam();
    const PolygonMesh box = mesh_test::makeBox(1, -2, 0.5f, 3, 2.5f, 1, c.indexed);
    // The rotation is kept apart from the full matrix because the reference also needs it alone,
    // for directions and normals, which must not be translated.
    const Matrix4x4<float> rotation = Matrix4x4<float>::buildRotationMatrix(c.angle, c.axis);
    const Matrix4x4<float> transformation =
        Matrix4x4<float>::buildTranslationMatrix(c.translation) * rotation *
        Matrix4x4<float>::buildScaleMatrix(c.scale);

    // A negative factor puts lo above hi: with x scaled by -1 they are -1 and -4. The slab loop
    // sorts them before use.
    const double lo[3] = {1 * c.scale.x, -2 * c.scale.y, 0.5 * c.scale.z};
    const double hi[3] = {4 * c.scale.x, 0.5 * c.scale.y, 1.5 * c.scale.z};
    const double mid[3] = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
    const float* r = rotation.getData();
    // Rotation R applied to a vector v (column-major elements).
    const auto rotate = [&](const double* v, double* out)
    {
        for (unsigned int row = 0; row < 3; ++row)
        {
            // The element at row r and column c is at 4c + r, so a row of the rotation is read in
            // steps of four.
            out[row] = r[row] * v[0] + r[4 + row] * v[1] + r[8 + row] * v[2];
        }
    };
    // Ray aimed from outside through a point inside the box, off its centre.
    const double inside[3] = {mid[0] + 0.1 * (hi[0] - lo[0]), mid[1] - 0.2 * (hi[1] - lo[1]),
                              mid[2] + 0.15 * (hi[2] - lo[2])};
    // No component is zero, so the slab divisions are defined. The length is about 1.0003, and the
    // parameters below count in lengths of this vector.
    const double localDirection[3] = {0.6, 0.3, -0.742};
    double localOrigin[3];
    for (unsigned int i = 0; i < 3; ++i)
    {
        // Stepping back 20 lengths puts the origin outside the box in each of the cases, so there
        // is both an entry and an exit ahead of it.
        localOrigin[i] = inside[i] - 20.0 * localDirection[i];
    }
    double worldOrigin[3], worldDirection[3];
    rotate(localOrigin, worldOrigin);
    rotate(localDirection, worldDirection);
    // Only the origin gets the translation. The scale is not applied here because the local bounds
    // already contain it.
    const Vec3<float> origin{float(worldOrigin[0] + c.translation.x),
                             float(worldOrigin[1] + c.translation.y),
                             float(worldOrigin[2] + c.translation.z)};
    const Vec3<float> direction{float(worldDirection[0]), float(worldDirection[1]),
                                float(worldDirection[2])};

    // For the rigid cases the slabs give x 17 to 22, y 17.5 to 25.83 and z 19.53 to 20.88. The
    // largest near value and the smallest far value both come from z, a chord of about 1.35.
    double tNear = -1e30, tFar = 1e30;
    unsigned int nearAxis = 0, farAxis = 0;
    for (unsigned int i = 0; i < 3; ++i)
    {
        // Two orders can be reversed: the bounds under a mirrored scale, and t1 and t2 when the
        // direction component is negative, as it is for z.
        const double lower = std::min(lo[i], hi[i]), upper = std::max(lo[i], hi[i]);
        const double t1 = (lower - localOrigin[i]) / localDirection[i];
        const double t2 = (upper - localOrigin[i]) / localDirection[i];
        if (std::min(t1, t2) > tNear)
        {
            tNear = std::min(t1, t2);
            nearAxis = i;
        }
        if (std::max(t1, t2) < tFar)
        {
            tFar = std::max(t1, t2);
            farAxis = i;
        }
    }
    // An empty interval would mean that the ray misses the box and that the reference itself is
    // meaningless.
    ASSERT_LT(tNear, tFar);

    const auto hits = box.computeIntersections(origin, direction, transformation);
    ASSERT_EQ(hits.size(), 2u);
    // The hits are ordered by distance, so the first is the entry and the next the exit.
    const auto entry = hits.begin();
    const auto exit = std::next(entry);
    // With the parameter near 19, a direction normalised on the way would shift the result by
    // about 0.005, well outside this tolerance.
    EXPECT_NEAR(entry->first, tNear, 1e-4);
    EXPECT_NEAR(exit->first, tFar, 1e-4);
    EXPECT_NEAR(exit->first - entry->first, tFar - tNear, 1e-4) << "chord";

    // Outward normals: the slab axis, against the ray at entry and along it at exit.
    double nearNormal[3] = {0, 0, 0}, farNormal[3] = {0, 0, 0};
    // The entry normal opposes the ray: with z falling at -0.742 it is +z, and the exit normal is
    // -z.
    nearNormal[nearAxis] = localDirection[nearAxis] > 0 ? -1 : 1;
    farNormal[farAxis] = localDirection[farAxis] > 0 ? 1 : -1;
    double expectedNear[3], expectedFar[3];
    // Scaling along the box's own axes leaves its face normals on those axes, so the rotation
    // alone is enough. In the mirrored cases the result must still point outwards, although
    // mirroring reverses the winding.
    rotate(nearNormal, expectedNear);
    rotate(farNormal, expectedFar);
    expectVec3Near(
        entry->second,
        Vec3<float>(float(expectedNear[0]), float(expectedNear[1]), float(expectedNear[2])), 1e-5f);
    expectVec3Near(exit->second,
                   Vec3<float>(float(expectedFar[0]), float(expectedFar[1]), float(expectedFar[2])),
                   1e-5f);

    // The renderer's path length: sum of sign(direction . normal) x distance.
    double path = 0;
    for (const auto& hit : hits)
    {
        const float side = direction.dotProduct(hit.second);
        // The entry has a negative product and subtracts its distance, the exit adds its own:
        // about 20.88 - 19.53 = 1.35 in the rigid cases.
        path += (side > 0 ? 1 : (side < 0 ? -1 : 0)) * double(hit.first);
    }
    EXPECT_NEAR(path, tFar - tNear, 1e-4);
}

// Each transformation appears twice, with plain and with indexed storage, so both are held to the
// same reference.
INSTANTIATE_TEST_SUITE_P(
    Transforms, PolygonMeshChord,
    testing::Values(ChordCase{"PlainRigid", false, {1, 1, 1}, 37, {1, 2, 0.5f}, {10, -3, 7}},
                    ChordCase{"IndexedRigid", true, {1, 1, 1}, 37, {1, 2, 0.5f}, {10, -3, 7}},
                    ChordCase{"PlainStretched", false, {2, 0.5f, 1.5f}, -65, {0, 1, 1}, {-4, 2, 9}},
                    ChordCase{
                        "IndexedStretched", true, {2, 0.5f, 1.5f}, -65, {0, 1, 1}, {-4, 2, 9}},
                    ChordCase{"PlainMirrored", false, {-1, 1, 1}, 120, {1, 0, 0}, {3, 3, -8}},
                    ChordCase{"IndexedMirrored", true, {-1, 1, 1}, 120, {1, 0, 0}, {3, 3, -8}}),
    [](const testing::TestParamInfo<ChordCase>& anInfo) { return anInfo.param.name; });

TEST(PolygonMeshGeometry, IntersectionsFromManyThreadsAgree)
{
    PolygonMesh sphereLike = mesh_test::makeBox(-1, -1, -1, 2, 2, 2, true);
    // Each split multiplies the faces by four, from 12 to 48 and then to 192, while the shape
    // stays a cube from -1 to 1.
    sphereLike.splitFaces();
    sphereLike.splitFaces();
    // Turning about z leaves the top and bottom at z = 1 and z = -1, so a ray along z still
    // crosses a thickness of 2.
    const Matrix4x4<float> transformation = Matrix4x4<float>::buildRotationMatrix(30, 0, 0, 1);
    const auto castAll = [&](std::vector<float>& aPaths)
    {
        aPaths.clear();
        for (int i = -10; i <= 10; ++i)
        {
            const auto hits = sphereLike.computeIntersections(
                Vec3<float>(i * 0.09f, 0.03f, 5), Vec3<float>(0, 0, -1), transformation);
            // The path runs from the first hit to the last, and -1 marks a ray with fewer than two
            // hits, a value no real chord can take.
            aPaths.push_back(hits.size() >= 2 ? std::prev(hits.end())->first - hits.begin()->first
                                              : -1.0f);
        }
    };
    std::vector<float> reference;
    castAll(reference);
    // The size is fixed before any thread starts. Each thread writes only to its own element, and
    // growing the vector later would leave their references dangling.
    std::vector<std::vector<float>> results(8);
    std::vector<std::thread> threads;
    for (auto& result : results)
    {
        threads.emplace_back(
            [&castAll, &result]
            {
                for (int repeat = 0; repeat < 20; ++repeat)
                {
                    castAll(result);
                }
            });
    }
    for (auto& thread : threads)
    {
        // All threads must be joined before the results are read, and before the mesh and the
        // vectors they refer to go out of scope.
        thread.join();
    }
    for (const auto& result : results)
    {
        // Exact equality is intended: the same inputs go through the same arithmetic, so a
        // difference in any float points to interference between threads.
        EXPECT_EQ(result, reference);
    }
    // Element 10 is the ray with i = 0. It enters at distance 4 and leaves at 6.
    EXPECT_NEAR(reference[10], 2.0f, 1e-5f) << "chord through the centre";
}
