// Scenes laid out in ways that the single-mesh radiographs do not show:
// meshes of one material group that overlap, a closed and a holed mesh of one
// group corrected on the CPU, scenes stretched or mirrored by
// their transformations, inner objects that were never grouped, objects cut by
// or beyond the detector plane, sources inside or on an object, and sources
// in an object's bounding box but outside the object. References
// are Beer-Lambert with slab paths along each pixel's own ray, written out
// below, the product of single-mesh images, and images of the same geometry
// placed without the mirror. The binary runs once per GLSL edition (see
// tests/CMakeLists.txt).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Umbravis/CubeMesh.h"
#include "Umbravis/Exception.h"
#include "Umbravis/Matrix4x4.h"
#include "Umbravis/PolygonMesh.h"
#include "Umbravis/SceneGraphNode.h"
#include "Umbravis/SphereMesh.h"
#include "Umbravis/XRayRenderer.h"
#include "renderer/RendererTestSupport.h"
#include "scene/enclosure_test_shapes.h"
#include "support/GLTestContext.h"
#include "support/ThrownText.h"

using namespace Umbravis;
using umbx_test::Filtering;
using umbx_test::filteringName;

namespace
{

constexpr unsigned int WIDTH = 64;  // pixels across
constexpr unsigned int HEIGHT = 48; // pixels down

// 32-bit targets: each distance to the detector (~10 cm) is good to a few
// float ulps, so a sum of a few path lengths is good to ~1e-5 cm.
constexpr double RELATIVE_TOLERANCE = 1e-5;

constexpr double INCIDENT = umbx_test::BOX_SCENE_INCIDENT; // MeV

using Vec3d = Vec3<double>;
using Point3 = Vec3<float>;

// Detector of WIDTH x HEIGHT pixels of 1 mm centred on (0, 0, 100) mm, up
// (0, 1, 0); the point source at (0, 0, -100) mm or the parallel beam along +z.
// Under the parallel beam column i lies at x = 31.5 - i, row j at y = j - 23.5.
class Scene : public umbx_test::BoxScene
{
public:
    Scene(bool aParallelFlag, Filtering aFiltering)
        : BoxScene(aParallelFlag, Vec3<float>(0, 1, 0), WIDTH, HEIGHT, 1.0f, 1.0f)
    {
        setFiltering(aFiltering);
    }

    // A box (centre and size in mm) of aMu (cm-1) whose triangle t of the
    // unit cube of CubeMesh (0-1 face +y, 2-3 -y, 4-5 +z, 6-7 -z, 8-9 -x,
    // 10-11 +x) is given aCopies(t) times.
    template <typename Copies>
    SceneGraphNode* addBoxOfTriangles(const Vec3<float>& aCentre, const Vec3<float>& aSize,
                                      double aMu, Copies aCopies)
    {
        Umbravis::CubeMesh<float> cube;
        cube.create(1.0, 0);
        std::vector<float> vertices;
        for (unsigned int t = 0; t < cube.getNumberOfFaces(); ++t)
        {
            for (unsigned int copy = 0; copy < aCopies(t); ++copy)
            {
                for (unsigned int v = 3 * t; v < 3 * t + 3; ++v)
                {
                    const Vec3<float> p = cube.getVertex(v);
                    vertices.insert(vertices.end(), {p.x, p.y, p.z});
                }
            }
        }
        PolygonMesh mesh;
        mesh.setInternalData(GL_TRIANGLES, vertices);
        SceneGraphNode* node = addMesh(mesh, aMu);
        node->setLocalTransformationMatrix(Matrix4x4<float>::buildTranslationMatrix(aCentre) *
                                           Matrix4x4<float>::buildScaleMatrix(aSize));
        return node;
    }

    // A box whose face towards the source (-z) is given twice: the raster counts
    // it twice, so no pixel of the box's shadow pairs up, while a cast meets it
    // once (hits at one distance are one hit). The CPU correction then casts
    // every pixel of the shadow against the box.
    SceneGraphNode* addBoxCastOnEveryPixel(const Vec3<float>& aCentre, const Vec3<float>& aSize,
                                           double aMu)
    {
        return addBoxOfTriangles(aCentre, aSize, aMu,
                                 [](unsigned int t) { return t == 6 || t == 7 ? 2u : 1u; });
    }

    // A box without triangle 4 of its face towards +z, the one over the half
    // where (y - y_centre) / y_size > (x - x_centre) / x_size.
    SceneGraphNode* addHoledBox(const Vec3<float>& aCentre, const Vec3<float>& aSize, double aMu)
    {
        return addBoxOfTriangles(aCentre, aSize, aMu,
                                 [](unsigned int t) { return t == 4 ? 0u : 1u; });
    }

    // Path (cm) from the ray's origin to pixel (i, j) inside the box of
    // aCentre and aSize (mm); the parallel beam's ray starts 100 mm before the
    // detector, far before any box of these tests.
    double pathToPixel(const Vec3d& aCentre, const Vec3d& aSize, unsigned int i,
                       unsigned int j) const
    {
        return umbx_test::crossBox(aCentre - aSize * 0.5, aCentre + aSize * 0.5, rayOrigin(i, j),
                                   pixelCentre(i, j), 1.0)
                   .length /
               10.0;
    }
};

class SceneGeometryGLTest : public umbx_test::GLTest
{
};

// ------------------------------------------------------------------ material groups

// Pixel (i, j) lies at least two pixels inside the shadow of the axis-aligned
// box of x in [x0, x1] mm, y in [y0, y1] mm under the parallel beam (cleaning
// blurs silhouettes by a pixel).
bool wellInside(unsigned int i, unsigned int j, float x0, float x1, float y0, float y1)
{
    const double x = 31.5 - double(i);
    const double y = double(j) - 23.5;
    return x > x0 + 2.0 && x < x1 - 2.0 && y > y0 + 2.0 && y < y1 - 2.0;
}

struct OverlapCase
{
    const char* name;
    unsigned int copies; // coincident copies of the small box
    bool nested;         // plus a larger box around them
    double path_cm;      // total path through the group inside the small box's shadow
};

using OverlapParam = umbx_test::FilteredCase<OverlapCase>;

class OverlapTest : public umbx_test::GLTest, public ::testing::WithParamInterface<OverlapParam>
{
};

// Coincident copies of an 8 x 6 x 12 mm box (1.2 cm deep), alone or inside a
// 20 x 16 x 24 mm box (2.4 cm deep), all of one material, so one group: inside
// the small box's shadow the group's path is the sum of its meshes' depths,
// longer than the diagonal of the group's bounding box (1.56 cm, or 3.50 cm
// with the larger box), and reads N E exp(-mu sum).
TEST_P(OverlapTest, PathsOfOneGroupAddWhereItsMeshesOverlap)
{
    const OverlapParam param = GetParam();
    Scene scene(true, param.filtering);
    const double mu = 0.4; // cm-1
    for (unsigned int k = 0; k < param.scene.copies; ++k)
    {
        scene.addBox(Vec3<float>(6, -4, 0), Vec3<float>(8, 6, 12), mu); // x [2, 10], y [-7, -1]
    }
    if (param.scene.nested)
    {
        scene.addBox(Vec3<float>(5, -3, 1), Vec3<float>(20, 16, 24), mu); // x [-5, 15], y [-11, 5]
    }
    scene.initialise();
    const std::vector<float> image = scene.computeImage();
    ASSERT_EQ(scene.renderer.getMaterialGroups().size(), 1u);

    const double expected = INCIDENT * std::exp(-mu * param.scene.path_cm);
    unsigned int checked = 0;
    for (unsigned int j = 0; j < HEIGHT; ++j)
    {
        for (unsigned int i = 0; i < WIDTH; ++i)
        {
            if (wellInside(i, j, 2, 10, -7, -1))
            {
                EXPECT_NEAR(image[j * WIDTH + i], expected, expected * RELATIVE_TOLERANCE)
                    << "pixel (" << i << ", " << j << ")";
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 4u * 2u);
    // Off every box the beam is unattenuated.
    EXPECT_NEAR(image[2 * WIDTH + 2], INCIDENT, INCIDENT * RELATIVE_TOLERANCE);
}

INSTANTIATE_TEST_SUITE_P(GroupsAndFiltering, OverlapTest,
                         ::testing::ValuesIn(umbx_test::onEveryFilteringPath<OverlapCase>(
                             {{"TwoCopies", 2, false, 2.4},
                              {"ThreeCopies", 3, false, 3.6},
                              {"CopyInsideALargerBox", 1, true, 1.2 + 2.4},
                              {"TwoCopiesInsideALargerBox", 2, true, 2.4 + 2.4}})),
                         umbx_test::filteredCaseName<OverlapCase>);

// Icosphere of radius 20 mm (3 subdivisions) centred on aCentre, as separate
// triangles, without face aMissingFace (none when it is out of range).
PolygonMesh sphere(const Vec3<float>& aCentre, unsigned int aMissingFace)
{
    SphereMesh icosphere;
    icosphere.createIcosphere(3, 20.0f);
    std::vector<float> vertices;
    for (unsigned int f = 0; f < icosphere.getNumberOfFaces(); ++f)
    {
        if (f == aMissingFace)
        {
            continue;
        }
        Vec3<float> a, b, c;
        icosphere.getTriangleVertices(a, b, c, f);
        for (const Vec3<float>& p : {a + aCentre, b + aCentre, c + aCentre})
        {
            vertices.insert(vertices.end(), {p.x, p.y, p.z});
        }
    }
    PolygonMesh mesh;
    mesh.setInternalData(GL_TRIANGLES, vertices);
    return mesh;
}

// The 40 mm sphere given twice under the point source, with cleaning: inside
// the silhouette the image is the product of the two single-sphere images over
// N E. With a triangle missing from one copy, the rays through the hole meet an
// unpaired face, and the cleaning still replaces them by the mean of their
// valid neighbours, which are doubled paths as well.
TEST_F(SceneGeometryGLTest, TwoCoincidentSpheresGiveTheProductOfTheirImages)
{
    const Vec3<float> centre(3.0f, -2.0f, 10.0f);
    const double mu = 0.5; // cm-1
    std::vector<float> single;
    {
        Scene scene(false, Filtering::GPUCleaning);
        scene.addMesh(sphere(centre, ~0u), mu);
        scene.initialise();
        single = scene.computeImage();
    }
    // The face of the icosphere nearest to the ray through pixel (30, 22), on the
    // far side of the sphere.
    const SphereMesh faces = []
    {
        SphereMesh s;
        s.createIcosphere(3, 20.0f);
        return s;
    }();
    unsigned int hole_face = 0;
    float best = -2.0f;
    for (unsigned int f = 0; f < faces.getNumberOfFaces(); ++f)
    {
        Vec3<float> a, b, c;
        faces.getTriangleVertices(a, b, c, f);
        const float along = ((a + b + c) * (1.0f / 3.0f)).normalised().z;
        if (along > best)
        {
            best = along;
            hole_face = f;
        }
    }

    for (bool holed : {false, true})
    {
        SCOPED_TRACE(holed ? "one copy holed" : "closed copies");
        Scene scene(false, Filtering::GPUCleaning);
        scene.addMesh(sphere(centre, ~0u), mu);
        scene.addMesh(sphere(centre, holed ? hole_face : ~0u), mu);
        scene.initialise();
        const std::vector<float> image = scene.computeImage();
        if (holed)
        {
            // The hole is there: the raw L-buffer has unpaired pixels.
            const float* raw = scene.renderer.get2DTexture(XRayRenderer::L_BUFFER);
            unsigned int unpaired = 0;
            for (unsigned int p = 0; p < WIDTH * HEIGHT; ++p)
            {
                unpaired += std::abs(raw[WIDTH * HEIGHT + p]) > 0.5f;
            }
            ASSERT_GT(unpaired, 0u);
        }

        unsigned int checked = 0;
        for (unsigned int j = 0; j < HEIGHT; ++j)
        {
            for (unsigned int i = 0; i < WIDTH; ++i)
            {
                // Rays at least 3 mm inside the silhouette (radius 20 mm, at about
                // 1.8 times the detector's distance from the source: 11 pixels).
                const double dx = (31.5 - double(i)) - 2.0 * double(centre.x) * 0.9;
                const double dy = (double(j) - 23.5) - 2.0 * double(centre.y) * 0.9;
                if (std::sqrt(dx * dx + dy * dy) > 14.0)
                {
                    continue;
                }
                const double product =
                    double(single[j * WIDTH + i]) * double(single[j * WIDTH + i]) / INCIDENT;
                // Through the hole the cleaning puts the mean of neighbouring
                // doubled chords, which differ from the pixel's by up to ~1 mm.
                const double tolerance = holed ? product * mu * 0.1 : product * RELATIVE_TOLERANCE;
                EXPECT_NEAR(image[j * WIDTH + i], product, tolerance)
                    << "pixel (" << i << ", " << j << ")";
                ++checked;
            }
        }
        EXPECT_GT(checked, 400u);
    }
}

// A closed 20 mm cube (x in [-9, 11], y in [-12, 8], z in [-30, -10] mm) and,
// of the same material, so in the same group, a 40 x 36 x 10 mm box behind it
// (x in [-18, 22], y in [-19, 17], z in [25, 35] mm) with half of its face
// towards the detector missing, under the parallel beam, corrected on the CPU,
// drawn in either order. A ray through the hole meets the holed box once: the
// cast gives 0 for that box, and the cube's 2.0 cm stay. Elsewhere in its
// shadow the holed box adds its 1.0 cm. Nowhere does the group attenuate less
// than the cube alone.
TEST_F(SceneGeometryGLTest, CPUCorrectionOfAGroupKeepsWhatItsOtherMeshesGive)
{
    const double mu = 0.5; // cm-1
    const Vec3<float> cube_centre(1, -2, -20), cube_size(20, 20, 20);
    const Vec3<float> holed_centre(2, -1, 30), holed_size(40, 36, 10);
    for (bool cube_first : {true, false})
    {
        SCOPED_TRACE(cube_first ? "cube drawn first" : "holed box drawn first");
        Scene scene(true, Filtering::CPUCorrection);
        if (cube_first)
        {
            scene.addBox(cube_centre, cube_size, mu);
        }
        scene.addHoledBox(holed_centre, holed_size, mu);
        if (!cube_first)
        {
            scene.addBox(cube_centre, cube_size, mu);
        }
        scene.initialise();
        const std::vector<float> image = scene.computeImage();
        ASSERT_EQ(scene.renderer.getMaterialGroups().size(), 1u);

        // The hole is there: the group's raw L-buffer has unpaired pixels.
        const float* raw = scene.renderer.get2DTexture(XRayRenderer::L_BUFFER);
        unsigned int unpaired = 0;
        for (unsigned int p = 0; p < WIDTH * HEIGHT; ++p)
        {
            unpaired += std::abs(raw[WIDTH * HEIGHT + p]) > 0.5f;
        }
        ASSERT_GT(unpaired, 300u);

        const float* corrected = scene.renderer.get2DTexture(XRayRenderer::CLEANED_L_BUFFER);
        const std::vector<float> l_buffer(corrected, corrected + WIDTH * HEIGHT);
        unsigned int through_hole = 0;
        unsigned int through_both = 0;
        for (unsigned int j = 0; j < HEIGHT; ++j)
        {
            for (unsigned int i = 0; i < WIDTH; ++i)
            {
                // Pixel centres lie on half millimetres, the boxes' edges on whole ones.
                const double x = 31.5 - double(i);
                const double y = double(j) - 23.5;
                const double cube_cm = (x > -9 && x < 11 && y > -12 && y < 8) ? 2.0 : 0.0;
                const bool behind = x > -18 && x < 22 && y > -19 && y < 17;
                // 18 x - 20 y - 56 = 0 is the diagonal of the holed face, which is
                // missing where (y + 1) / 18 > (x - 2) / 20, i.e. the value is negative.
                const double across = (18.0 * x - 20.0 * y - 56.0) / std::sqrt(18.0 * 18 + 20 * 20);
                const unsigned int p = j * WIDTH + i;
                SCOPED_TRACE("pixel (" + std::to_string(i) + ", " + std::to_string(j) + ")");

                // On every pixel, those along the diagonal included: at least the
                // cube's path, no more energy than through the cube alone.
                EXPECT_GE(l_buffer[p], cube_cm - 1e-5);
                EXPECT_LE(image[p],
                          INCIDENT * std::exp(-mu * cube_cm) * (1.0 + RELATIVE_TOLERANCE));
                // Along the diagonal a cast may meet the edge of the triangle left.
                if (behind && std::abs(across) < 1.0)
                {
                    continue;
                }
                const double path_cm = cube_cm + (behind && across > 0.0 ? 1.0 : 0.0);
                EXPECT_NEAR(l_buffer[p], path_cm, (1.0 + path_cm) * RELATIVE_TOLERANCE);
                const double expected = INCIDENT * std::exp(-mu * path_cm);
                EXPECT_NEAR(image[p], expected, expected * RELATIVE_TOLERANCE);
                through_hole += cube_cm > 0.0 && behind && across < 0.0;
                through_both += cube_cm > 0.0 && behind && across > 0.0;
            }
        }
        EXPECT_GT(through_hole, 100u);
        EXPECT_GT(through_both, 100u);
    }
}

struct StretchCase
{
    const char* name;
    Matrix4x4<float> scene_matrix;
    double path_cm; // depth of the stretched box along the beam
};

// The scene matrix (the interface's scaleScene) stretches the paths: a box of
// 8 x 6 x 12 mm (diagonal 1.56 cm) scaled by 2, or by 3 along the beam, is 2.4
// or 3.6 cm deep, and reads N E exp(-mu depth) on every filtering path.
TEST_F(SceneGeometryGLTest, StretchingSceneMatrixKeepsTheLongerPaths)
{
    const StretchCase cases[] = {
        {"uniform x2", Matrix4x4<float>::buildScaleMatrix(2, 2, 2), 2.4},
        {"x3 along the beam", Matrix4x4<float>::buildScaleMatrix(1, 1, 3), 3.6},
        {"x2 after a quarter turn about the beam",
         Matrix4x4<float>::buildScaleMatrix(2, 2, 2) *
             Matrix4x4<float>::buildRotationMatrix(90, 0, 0, 1),
         2.4},
    };
    const double mu = 0.4; // cm-1
    for (const StretchCase& c : cases)
    {
        for (Filtering f : {Filtering::None, Filtering::GPUCleaning, Filtering::CPUCorrection})
        {
            SCOPED_TRACE(std::string(c.name) + ", " + filteringName(f));
            Scene scene(true, f);
            scene.addBox(Vec3<float>(0.5f, -0.5f, 0), Vec3<float>(8, 6, 12), mu);
            scene.initialise();
            const std::vector<float> image = scene.computeImage(c.scene_matrix);
            // Pixel (31, 23) looks along x = 0.5, y = -0.5: the middle of every
            // stretched box.
            const double expected = INCIDENT * std::exp(-mu * c.path_cm);
            EXPECT_NEAR(image[23 * WIDTH + 31], expected, expected * RELATIVE_TOLERANCE);
            EXPECT_NEAR(image[2 * WIDTH + 2], INCIDENT, INCIDENT * RELATIVE_TOLERANCE);
        }
    }
}

// A cube of 8 mm turned an eighth of a turn about y under a parent stretched 3 times
// along the beam (z): its cross-section in x-z is a square standing on a corner, 2 (4
// sqrt(2) - |x|) mm deep along z before the stretch, so 6 (4 sqrt(2) - |x|) mm after, up to
// 3.4 cm, while its two stored box corners are only 1.39 cm apart. The cleaning's cut-off
// comes from the world box around all eight corners (3.67 cm across), so no path is cut.
TEST_F(SceneGeometryGLTest, TurnedNodeUnderStretchedParentKeepsItsLongerPaths)
{
    const double mu = 0.4; // cm-1
    for (Filtering f : {Filtering::None, Filtering::GPUCleaning, Filtering::CPUCorrection})
    {
        SCOPED_TRACE(filteringName(f));
        SceneGraphNode parent("stretch");
        parent.setLocalTransformationMatrix(Matrix4x4<float>::buildScaleMatrix(1, 1, 3));
        CubeMesh<float> cube;
        cube.create(8.0, GL_UNSIGNED_INT);
        parent.addChild("turned", cube, Vec3<float>(0, 0, 0));
        SceneGraphNode* node = parent.getChild(0);
        node->setLocalTransformationMatrix(Matrix4x4<float>::buildRotationMatrix(45, 0, 1, 0));
        node->getPhotonCrossSection().setLinearAttenuationCoefficient(mu / 10.0); // mm-1

        Scene scene(true, f);
        scene.renderer.getInnerObjects().push_back(node);
        scene.renderer.invalidateMaterialGroups();
        scene.initialise();
        const std::vector<float> image = scene.computeImage();

        // Columns at |x| <= 3.5 mm and rows at |y| <= 2.5 mm lie well inside the shadow.
        unsigned int checked = 0;
        for (unsigned int j = 0; j < HEIGHT; ++j)
        {
            for (unsigned int i = 0; i < WIDTH; ++i)
            {
                const double x = 31.5 - double(i);
                const double y = double(j) - 23.5;
                if (std::abs(x) > 3.5 || std::abs(y) > 2.5)
                    continue;
                const double depth_cm = 6.0 * (4.0 * std::sqrt(2.0) - std::abs(x)) / 10.0;
                const double expected = INCIDENT * std::exp(-mu * depth_cm);
                EXPECT_NEAR(image[j * WIDTH + i], expected, expected * RELATIVE_TOLERANCE)
                    << "pixel (" << i << ", " << j << ")";
                ++checked;
            }
        }
        EXPECT_EQ(checked, 8u * 6u);
        EXPECT_NEAR(image[2 * WIDTH + 2], INCIDENT, INCIDENT * RELATIVE_TOLERANCE);
    }
}

// An outer surface (2 cm deep, mu 0.5 cm-1) with an inner object that was
// registered but never grouped (the grouping was not marked stale): the
// inner object takes no part, and every frame reads N E exp(-1), for one and
// for two energy channels.
TEST_F(SceneGeometryGLTest, FramesOfAnOuterSurfaceWithUngroupedInnerObjectsAreEqual)
{
    for (unsigned int channels : {1u, 2u})
    {
        SCOPED_TRACE(std::to_string(channels) + " channel(s)");
        Scene scene(true, Filtering::GPUCleaning);
        double incident = INCIDENT;
        if (channels == 2)
        {
            scene.beam.addEnergyChannel(0.05f, 1.0f, 400.0f);
            incident += 400.0 * double(0.05f);
        }
        scene.addBox(Vec3<float>(2, 1, 0), Vec3<float>(40, 30, 20), 0.5, false);
        scene.addBox(Vec3<float>(5, -3, 2), Vec3<float>(10, 8, 10), 0.7);
        scene.renderer.setMaterialGroupsStale(false);
        scene.initialise();

        const double expected = incident * std::exp(-1.0);
        for (unsigned int frame = 0; frame < 3; ++frame)
        {
            const std::vector<float> image = scene.computeImage();
            // Under the (ignored) inner box and beside it.
            for (unsigned int p : {20u * WIDTH + 27u, 30u * WIDTH + 20u})
            {
                EXPECT_NEAR(image[p], expected, expected * RELATIVE_TOLERANCE)
                    << "frame " << frame << ", pixel " << p;
            }
        }
    }
}

// ------------------------------------------------------------------ mirrors

struct MirrorCase
{
    const char* name;
    Matrix4x4<float> node_mirror;  // applied after the box's own placement
    Matrix4x4<float> scene_matrix; // the modelling matrix of the projection
    Vec3<float> seen_centre;       // where the box ends up (mm)
};

const Vec3<float> BOX_CENTRE(6, -4, 0); // mm, off the beam's axis
const Vec3<float> BOX_SIZE(8, 6, 12);   // mm

std::vector<MirrorCase> mirrorCases()
{
    using M = Matrix4x4<float>;
    return {
        {"NodeMirroredInX", M::buildScaleMatrix(-1, 1, 1), M(), Vec3<float>(-6, -4, 0)},
        {"SceneMirroredInY", M(), M::buildScaleMatrix(1, -1, 1), Vec3<float>(6, 4, 0)},
        // The box is symmetric about its own centre: only the winding changes.
        {"NodeMirroredInZAboutItsCentre",
         M::buildTranslationMatrix(BOX_CENTRE) * M::buildScaleMatrix(1, 1, -1) *
             M::buildTranslationMatrix(-BOX_CENTRE.x, -BOX_CENTRE.y, -BOX_CENTRE.z),
         M(), BOX_CENTRE},
        // Two mirrors make a rotation: nothing to undo.
        {"NodeAndSceneMirroredInX", M::buildScaleMatrix(-1, 1, 1), M::buildScaleMatrix(-1, 1, 1),
         BOX_CENTRE},
    };
}

using MirrorParam = umbx_test::FilteredCase<MirrorCase>;

class MirrorTest : public umbx_test::GLTest, public ::testing::WithParamInterface<MirrorParam>
{
};

// The image of a mirrored box under the point source is the image of the box
// placed where the mirror puts it, without a mirror; and the pixel at the
// middle of its shadow reads N E exp(-mu L), L the slab path of its ray.
TEST_P(MirrorTest, MirroredBoxGivesTheImageOfTheMirroredGeometry)
{
    const MirrorParam param = GetParam();
    const double mu = 0.5; // cm-1
    auto image_of = [&](const Matrix4x4<float>& aNodeMirror, const Vec3<float>& aCentre,
                        const Matrix4x4<float>& aSceneMatrix)
    {
        Scene scene(false, param.filtering);
        SceneGraphNode* node = scene.addBox(aCentre, BOX_SIZE, mu);
        node->setLocalTransformationMatrix(aNodeMirror * node->getLocalTransformationMatrix());
        scene.initialise();
        std::vector<float> image = scene.computeImage(aSceneMatrix);
        GLint front_face = 0;
        glGetIntegerv(GL_FRONT_FACE, &front_face);
        EXPECT_EQ(front_face, GL_CCW);
        return image;
    };
    const std::vector<float> mirrored =
        image_of(param.scene.node_mirror, BOX_CENTRE, param.scene.scene_matrix);
    const std::vector<float> reference =
        image_of(Matrix4x4<float>(), param.scene.seen_centre, Matrix4x4<float>());

    for (unsigned int p = 0; p < WIDTH * HEIGHT; ++p)
    {
        ASSERT_NEAR(mirrored[p], reference[p], reference[p] * RELATIVE_TOLERANCE)
            << "pixel (" << p % WIDTH << ", " << p / WIDTH << ")";
    }

    // The ray through the box's centre meets the detector at twice its x and y
    // (source at z = -100, box centre at z = 0, detector at z = 100); x = 31.5 - i.
    const Vec3<float> c = param.scene.seen_centre;
    const unsigned int i = unsigned(31.5f - 2.0f * c.x);
    const unsigned int j = unsigned(2.0f * c.y + 23.5f);
    Scene geometry(false, param.filtering);
    const double path_cm =
        geometry.pathToPixel(Vec3d(c.x, c.y, c.z), Vec3d(BOX_SIZE.x, BOX_SIZE.y, BOX_SIZE.z), i, j);
    ASSERT_GT(path_cm, 1.19);
    const double expected = INCIDENT * std::exp(-mu * path_cm);
    EXPECT_NEAR(mirrored[j * WIDTH + i], expected, expected * RELATIVE_TOLERANCE);
}

INSTANTIATE_TEST_SUITE_P(MirrorsAndFiltering, MirrorTest,
                         ::testing::ValuesIn(umbx_test::onEveryFilteringPath(mirrorCases())),
                         umbx_test::filteredCaseName<MirrorCase>);

// With every pixel of its shadow recomputed by ray casting (its face towards
// the source given twice), the casts against a mirrored box count its faces as
// they face the ray, and give the image of the mirrored box.
TEST_F(SceneGeometryGLTest, CPUCorrectionCastsMirroredMeshes)
{
    const double mu = 0.5; // cm-1
    Scene scene(false, Filtering::CPUCorrection);
    SceneGraphNode* node = scene.addBoxCastOnEveryPixel(BOX_CENTRE, BOX_SIZE, mu);
    node->setLocalTransformationMatrix(Matrix4x4<float>::buildScaleMatrix(-1, 1, 1) *
                                       node->getLocalTransformationMatrix());
    scene.initialise();
    const std::vector<float> image = scene.computeImage();
    const float* raw = scene.renderer.get2DTexture(XRayRenderer::L_BUFFER);
    unsigned int unpaired = 0;
    for (unsigned int p = 0; p < WIDTH * HEIGHT; ++p)
    {
        unpaired += std::abs(raw[WIDTH * HEIGHT + p]) > 0.5f;
    }

    unsigned int shadowed = 0;
    for (unsigned int j = 0; j < HEIGHT; ++j)
    {
        for (unsigned int i = 0; i < WIDTH; ++i)
        {
            // The mirrored box: centre (-6, -4, 0).
            const double path_cm = scene.pathToPixel(Vec3d(-6, -4, 0), Vec3d(8, 6, 12), i, j);
            const double expected = INCIDENT * std::exp(-mu * path_cm);
            // Rays along an edge of the box may see one face fewer than the slab.
            const bool near_edge = path_cm > 0.0 && path_cm < 0.2;
            if (!near_edge)
            {
                EXPECT_NEAR(image[j * WIDTH + i], expected, expected * 1e-4)
                    << "pixel (" << i << ", " << j << ")";
            }
            shadowed += path_cm > 0.2;
        }
    }
    EXPECT_GT(shadowed, 150u);
    EXPECT_GE(unpaired, shadowed); // every pixel of the shadow cast
}

// ------------------------------------------------------------------ detector plane

struct CutParam
{
    bool parallel;
    Filtering filtering;
    bool cast_every_pixel; // boxes cast on every pixel of their shadow (CPU correction only)
};

std::string cutName(const CutParam& aParam)
{
    return std::string(aParam.parallel ? "ParallelBeam" : "PointSource") + "_" +
           filteringName(aParam.filtering) + (aParam.cast_every_pixel ? "_CastEveryPixel" : "");
}

void PrintTo(const CutParam& aParam, std::ostream* anOutput)
{
    *anOutput << cutName(aParam);
}

class DetectorPlaneTest : public umbx_test::GLTest, public ::testing::WithParamInterface<CutParam>
{
};

// A 10 x 10 x 20 mm box across the detector plane (z from 90 to 110 mm, the
// detector at 100 mm) and, of another material, one wholly beyond it: only the
// part of each ray between the source and its pixel counts, 1.0 cm under the
// parallel beam, the slab path of the segment from the source to the pixel
// under the point source, and nothing for the box beyond.
TEST_P(DetectorPlaneTest, OnlyThePathInFrontOfThePixelCounts)
{
    const CutParam param = GetParam();
    const double mu = 0.5;        // cm-1, the cut box
    const double mu_beyond = 0.3; // cm-1, the box beyond
    Scene scene(param.parallel, param.filtering);
    const auto add_box = [&](const Vec3<float>& aCentre, double aMu)
    {
        if (param.cast_every_pixel)
            scene.addBoxCastOnEveryPixel(aCentre, Vec3<float>(10, 10, 20), aMu);
        else
            scene.addBox(aCentre, Vec3<float>(10, 10, 20), aMu);
    };
    add_box(Vec3<float>(6, -4, 100), mu);
    add_box(Vec3<float>(-8, 6, 115), mu_beyond); // z 105 to 125
    scene.initialise();
    const std::vector<float> image = scene.computeImage();

    const Vec3d cut_centre(6, -4, 100), beyond_centre(-8, 6, 115), size(10, 10, 20);
    unsigned int checked = 0;
    for (int j = 0; j < int(HEIGHT); ++j)
    {
        for (int i = 0; i < int(WIDTH); ++i)
        {
            // Pixels whose neighbours within two pixels all cross the cut box, or
            // all miss it (the cleaning blurs the silhouette by a pixel).
            unsigned int crossing = 0;
            for (int dj = -2; dj <= 2; ++dj)
                for (int di = -2; di <= 2; ++di)
                {
                    const unsigned int x = unsigned(std::clamp(i + di, 0, int(WIDTH) - 1));
                    const unsigned int y = unsigned(std::clamp(j + dj, 0, int(HEIGHT) - 1));
                    crossing += scene.pathToPixel(cut_centre, size, x, y) > 0.0;
                }
            if (crossing != 0 && crossing != 25)
            {
                continue;
            }
            const double path_cm = scene.pathToPixel(cut_centre, size, unsigned(i), unsigned(j));
            ASSERT_EQ(scene.pathToPixel(beyond_centre, size, unsigned(i), unsigned(j)), 0.0);
            if (param.parallel && crossing == 25)
            {
                ASSERT_NEAR(path_cm, 1.0, 1e-12); // from z = 90 to the detector at z = 100
            }
            const double expected = INCIDENT * std::exp(-mu * path_cm);
            ASSERT_NEAR(image[j * WIDTH + i], expected, expected * RELATIVE_TOLERANCE)
                << "pixel (" << i << ", " << j << "), path " << path_cm << " cm";
            checked += crossing == 25;
        }
    }
    EXPECT_GT(checked, 20u);
    // The pixel behind the middle of the box beyond (x = -8.5, y = 6.5).
    EXPECT_NEAR(image[30 * WIDTH + 40], INCIDENT, INCIDENT * RELATIVE_TOLERANCE);
}

std::vector<CutParam> cutParams()
{
    std::vector<CutParam> params;
    for (bool parallel : {true, false})
    {
        for (Filtering f : {Filtering::None, Filtering::GPUCleaning, Filtering::CPUCorrection})
        {
            params.push_back({parallel, f, false});
        }
        params.push_back({parallel, Filtering::CPUCorrection, true});
    }
    return params;
}

INSTANTIATE_TEST_SUITE_P(GeometriesAndFiltering, DetectorPlaneTest,
                         ::testing::ValuesIn(cutParams()),
                         [](const ::testing::TestParamInfo<CutParam>& anInfo)
                         { return cutName(anInfo.param); });

// ------------------------------------------------------------------ source inside

// A source inside an object, or on its surface, is refused before anything is
// drawn, naming the object; the image of the previous projection stays. A
// source 0.5 mm outside a box is not, and the parallel beam, whose rays do not
// start at the source position, is never.
TEST_F(SceneGeometryGLTest, SourceInsideOrOnAnObjectIsRefused)
{
    const double mu = 0.5; // cm-1
    Scene scene(false, Filtering::GPUCleaning);
    SceneGraphNode* ball = scene.addSphere(Vec3<float>(0, 0, 0), 15.0f, mu / 10.0);
    ball->setLocalTransformationMatrix(Matrix4x4<float>::buildTranslationMatrix(0, 0, 10));
    scene.initialise();
    const std::vector<float> before = scene.computeImage();
    auto unchanged = [&]
    {
        const float* now = scene.renderer.getFBO(XRayRenderer::ENERGY_FLUENCE);
        return std::equal(before.begin(), before.end(), now);
    };
    auto refused = [&](const std::string& aLabel)
    {
        const std::string message = umbx_test::thrownText([&] { scene.computeImage(); });
        EXPECT_NE(message.find("\"" + aLabel + "\""), std::string::npos) << message;
        EXPECT_NE(message.find("inside"), std::string::npos) << message;
        EXPECT_TRUE(unchanged());
    };

    // Source (0, 0, -100) inside the sphere of radius 15 mm centred 5 mm from it,
    // also when the sphere is mirrored.
    ball->setLocalTransformationMatrix(Matrix4x4<float>::buildTranslationMatrix(0, 0, -95));
    {
        SCOPED_TRACE("inside the sphere");
        refused(ball->getLabel());
    }
    ball->setLocalTransformationMatrix(Matrix4x4<float>::buildTranslationMatrix(0, 0, -95) *
                                       Matrix4x4<float>::buildScaleMatrix(-1, 1, 1));
    {
        SCOPED_TRACE("inside the mirrored sphere");
        refused(ball->getLabel());
    }
    // The interface's L-buffer of one node refuses as well.
    EXPECT_NE(umbx_test::thrownText(
                  [&] {
                      scene.renderer.computeLBuffer(ball, Vec3<float>(0, 0, 0), Matrix4x4<float>(),
                                                    true);
                  })
                  .find("\"" + ball->getLabel() + "\""),
              std::string::npos);
    ball->setLocalTransformationMatrix(Matrix4x4<float>::buildTranslationMatrix(0, 0, 10));

    // A box whose face z = -100 holds the source.
    SceneGraphNode* box = scene.addBox(Vec3<float>(0, 0, -95), Vec3<float>(10, 10, 10), mu);
    {
        SCOPED_TRACE("on the face of a box");
        refused(box->getLabel());
    }

    // One sample point of a line source inside the box: x from -10 to 10 mm.
    box->setLocalTransformationMatrix(Matrix4x4<float>::buildTranslationMatrix(10, 0, -100) *
                                      Matrix4x4<float>::buildScaleMatrix(4, 4, 4));
    scene.detector.setLineSource(Vec3<float>(0, 0, -100), Vec3<float>(1, 0, 0), 3, 20.0f);
    {
        SCOPED_TRACE("one sample point of a line source inside a box");
        refused(box->getLabel());
    }
    scene.detector.setSourcePosition(Vec3<float>(0, 0, -100));

    // An outer surface around the source.
    scene.addBox(Vec3<float>(0, 0, 0), Vec3<float>(300, 300, 300), 0.01, false);
    box->setLocalTransformationMatrix(Matrix4x4<float>::buildTranslationMatrix(0, 0, 50) *
                                      Matrix4x4<float>::buildScaleMatrix(10, 10, 10));
    {
        SCOPED_TRACE("inside the outer surface");
        refused(scene.renderer.getOuterSurface()->getLabel());
    }
    scene.renderer.setOuterSurface(nullptr);

    // 0.5 mm in front of the box's face z = -99.5: every ray crosses the box from
    // that face to the face z = -89.5 (at most 1.7 mm off the axis there); the
    // rays to the corner pixels pass beside the sphere.
    box->setLocalTransformationMatrix(Matrix4x4<float>::buildTranslationMatrix(0, 0, -94.5f) *
                                      Matrix4x4<float>::buildScaleMatrix(10, 10, 10));
    std::vector<float> image;
    ASSERT_NO_THROW(image = scene.computeImage());
    for (unsigned int p : {0u, WIDTH - 1u, HEIGHT * WIDTH - WIDTH, HEIGHT * WIDTH - 1u})
    {
        const double path_cm =
            scene.pathToPixel(Vec3d(0, 0, -94.5), Vec3d(10, 10, 10), p % WIDTH, p / WIDTH);
        ASSERT_GT(path_cm, 1.0);
        const double expected = INCIDENT * std::exp(-mu * path_cm);
        EXPECT_NEAR(image[p], expected, expected * RELATIVE_TOLERANCE) << "pixel " << p;
    }

    // Under the parallel beam the source position is no ray's origin: the
    // source at the middle of the box is accepted, and the box is 1 cm deep.
    scene.detector.useParallelBeam();
    ball->setLocalTransformationMatrix(Matrix4x4<float>::buildTranslationMatrix(200, 0, 10));
    box->setLocalTransformationMatrix(Matrix4x4<float>::buildTranslationMatrix(0, 0, -100) *
                                      Matrix4x4<float>::buildScaleMatrix(10, 10, 10));
    ASSERT_NO_THROW(image = scene.computeImage());
    const double expected = INCIDENT * std::exp(-mu * 1.0);
    EXPECT_NEAR(image[2 * WIDTH + 2], INCIDENT, INCIDENT * RELATIVE_TOLERANCE);
    EXPECT_NEAR(image[23 * WIDTH + 33], expected, expected * RELATIVE_TOLERANCE);
}

// ------------------------------------------------------------------ source in the box

// One mesh whose bounding box holds the source (0, 0, -100) mm, which lies
// outside its material, and the boxes (mm) of the material the rays cross.
struct PocketCase
{
    const char* name;
    std::vector<float> (*triangles)();
    std::vector<std::pair<Vec3d, Vec3d>> crossed;
};

// A square frame about the source, in the plane y = 1 (y from -1 to 3): outer
// half side 30 mm, inner 20 mm, centred on x = 3, z = -100. The rays cross
// its bar z in [-80, -70] only.
std::vector<float> frameAroundTheSource()
{
    std::vector<float> list;
    enclosure_test::appendRing(list, enclosure_test::square(3, 0, 30),
                               enclosure_test::square(3, 0, 20), -1, 3);
    // (x, y, z) to (x, z, -y - 100): a turn about x, then down the beam.
    for (std::size_t i = 0; i < list.size(); i += 3)
    {
        const float y = list[i + 1], z = list[i + 2];
        list[i + 1] = z;
        list[i + 2] = -y - 100.0f;
    }
    return list;
}

// A box in front of the source and one beside it, outside the beam.
std::vector<float> twoBoxesAroundTheSource()
{
    std::vector<float> list;
    enclosure_test::appendBox(list, Point3(-15, -1, -80), Point3(25, 3, -70));
    enclosure_test::appendBox(list, Point3(30, -5, -110), Point3(40, 5, -90));
    return list;
}

// A cup over the source, open towards -z: the square of half side 15 mm
// about (2, -1) from z = -110 to -70, less the one of half side 8 mm up to
// z = -80. The rays cross its floor z in [-80, -70].
std::vector<float> cupOverTheSource()
{
    std::vector<float> list;
    enclosure_test::appendCup(list, 2, -1, 15, 8, -110, -80, -70);
    return list;
}

void PrintTo(const PocketCase& aCase, std::ostream* anOutput)
{
    *anOutput << aCase.name;
}

using PocketParam = umbx_test::FilteredCase<PocketCase>;

class SourceInTheBoxTest : public umbx_test::GLTest,
                           public ::testing::WithParamInterface<PocketParam>
{
};

// A source in the hole of a frame (a square torus), between two boxes of one
// mesh or in the pocket of a cup lies in the mesh's bounding box but outside
// it: the image is computed, and reads N E exp(-mu L) with L the slab paths of
// each pixel's ray through the material it crosses (pixels within two of a
// silhouette skipped, the cleaning blurs it).
TEST_P(SourceInTheBoxTest, IsAcceptedAndTheRaysCrossTheMaterialWhole)
{
    const PocketParam param = GetParam();
    const double mu = 0.5; // cm-1
    Scene scene(false, param.filtering);
    SceneGraphNode* node = scene.addMesh(enclosure_test::meshOf(param.scene.triangles()), mu);
    Vec3<float> lo = node->getPolygonMesh().getLocalMinCorner();
    Vec3<float> hi = node->getPolygonMesh().getLocalMaxCorner();
    for (unsigned int k = 0; k < 3; ++k)
    {
        ASSERT_TRUE(lo[k] < scene.detector.getSourcePosition()[k] &&
                    scene.detector.getSourcePosition()[k] < hi[k]);
    }
    scene.initialise();
    std::vector<float> image;
    ASSERT_NO_THROW(image = scene.computeImage());

    auto path_cm = [&](int i, int j)
    {
        const unsigned int x = unsigned(std::clamp(i, 0, int(WIDTH) - 1));
        const unsigned int y = unsigned(std::clamp(j, 0, int(HEIGHT) - 1));
        double length = 0.0;
        for (const auto& [box_lo, box_hi] : param.scene.crossed)
        {
            length += umbx_test::crossBox(box_lo, box_hi, scene.rayOrigin(x, y),
                                          scene.pixelCentre(x, y), 1.0)
                          .length;
        }
        return length / 10.0;
    };
    unsigned int checked = 0, crossing_pixels = 0;
    for (int j = 0; j < int(HEIGHT); ++j)
    {
        for (int i = 0; i < int(WIDTH); ++i)
        {
            unsigned int crossing = 0;
            for (int dj = -2; dj <= 2; ++dj)
                for (int di = -2; di <= 2; ++di)
                    crossing += path_cm(i + di, j + dj) > 0.0;
            if (crossing != 0 && crossing != 25)
            {
                continue;
            }
            const double expected = INCIDENT * std::exp(-mu * path_cm(i, j));
            ASSERT_NEAR(image[j * WIDTH + i], expected, expected * RELATIVE_TOLERANCE)
                << "pixel (" << i << ", " << j << "), path " << path_cm(i, j) << " cm";
            ++checked;
            crossing_pixels += crossing == 25;
        }
    }
    EXPECT_GT(checked, WIDTH * HEIGHT / 2);
    EXPECT_GT(crossing_pixels, 100u);
}

INSTANTIATE_TEST_SUITE_P(
    ShapesAndFiltering, SourceInTheBoxTest,
    ::testing::ValuesIn(umbx_test::onEveryFilteringPath<PocketCase>(
        {{"FrameHole", frameAroundTheSource, {{Vec3d(-27, -1, -80), Vec3d(33, 3, -70)}}},
         {"BetweenTwoBoxes", twoBoxesAroundTheSource, {{Vec3d(-15, -1, -80), Vec3d(25, 3, -70)}}},
         {"CupPocket", cupOverTheSource, {{Vec3d(-13, -16, -80), Vec3d(17, 14, -70)}}}})),
    umbx_test::filteredCaseName<PocketCase>);

} // namespace
