// Radiographs of boxes of known attenuation checked against Beer-Lambert by
// hand, on every artefact-filtering path. The binary runs once per GLSL
// edition (see tests/CMakeLists.txt).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Umbravis/CubeMesh.h"
#include "Umbravis/FramebufferObject.h"
#include "Umbravis/Image.h"
#include "Umbravis/OpenGLUtilities.h"
#include "Umbravis/SceneGraphNode.h"
#include "Umbravis/SphereMesh.h"
#include "Umbravis/XRayBeam.h"
#include "Umbravis/XRayDetector.h"
#include "Umbravis/XRayRenderer.h"
#include "renderer/RendererTestSupport.h"
#include "support/GLTestContext.h"

using namespace Umbravis;
using umbx_test::Filtering;
using umbx_test::filteringName;

namespace
{

// 32-bit float targets: the path length is the difference of two distances of
// about 10 cm, each rounded to ~1e-6 cm, so exp(-mu L) is good to ~1e-6.
constexpr double RELATIVE_TOLERANCE_32F = 1e-5;

// 16-bit targets round each distance to ~1e-3 relative.
constexpr double RELATIVE_TOLERANCE_16F = 2e-2;

constexpr unsigned int WIDTH = 64;  // pixels across
constexpr unsigned int HEIGHT = 48; // pixels down

// Axis-aligned box, in mm.
struct Box
{
    Vec3<float> centre;
    Vec3<float> size;
    Vec3<float> min() const { return centre - size * 0.5f; }
    Vec3<float> max() const { return centre + size * 0.5f; }
};

// Length (mm) of the ray origin + t (target - origin), t >= 0, inside the
// box, by the slab method; also tells whether it enters through the z-min face
// and leaves through the z-max face.
double slabPathLength(const Box& aBox, const Vec3<double>& anOrigin, const Vec3<double>& aTarget,
                      bool* aThroughZFacesFlag = nullptr)
{
    const Vec3<float> lo = aBox.min();
    const Vec3<float> hi = aBox.max();
    const umbx_test::BoxCrossing crossing = umbx_test::crossBox(
        Vec3<double>(lo.x, lo.y, lo.z), Vec3<double>(hi.x, hi.y, hi.z), anOrigin, aTarget, 1e30);
    if (aThroughZFacesFlag)
    {
        *aThroughZFacesFlag =
            crossing.enter_axis == 2 && crossing.exit_axis == 2 && crossing.length > 0.0;
    }
    return crossing.length;
}

// A scene: the detector, the beam, the renderer and the nodes it points at.
class RendererScene : public umbx_test::BoxScene
{
public:
    // Detector centred on (0, 0, 100) facing the source at (0, 0, -100), up
    // (0, 1, 0), WIDTH x HEIGHT pixels of 1 mm. Its right vector is then
    // (-1, 0, 0): pixel column i grows along -x.
    explicit RendererScene(bool aParallelFlag, unsigned int aWidth = WIDTH,
                           unsigned int aHeight = HEIGHT)
        : BoxScene(aParallelFlag, Vec3<float>(0, 1, 0), aWidth, aHeight, 1.0f, 1.0f)
    {
    }

    // A box node of linear attenuation coefficient aMu (cm-1).
    SceneGraphNode* addBox(const Box& aBox, double aMu, bool anInnerFlag = true)
    {
        return BoxScene::addBox(aBox.centre, aBox.size, aMu, anInnerFlag);
    }
};

// Distance (pixels, Chebyshev) from pixel (i, j) to the nearest pixel whose
// coverage differs, within aRadius; aRadius + 1 when none.
template <typename Covered>
unsigned int distanceToSilhouette(unsigned int i, unsigned int j, unsigned int aRadius,
                                  Covered aCovered)
{
    const bool own = aCovered(i, j);
    for (unsigned int r = 1; r <= aRadius; ++r)
    {
        for (int dj = -int(r); dj <= int(r); ++dj)
        {
            for (int di = -int(r); di <= int(r); ++di)
            {
                const int x = int(i) + di;
                const int y = int(j) + dj;
                if (x < 0 || y < 0 || x >= int(WIDTH) || y >= int(HEIGHT))
                {
                    continue;
                }
                if (aCovered(unsigned(x), unsigned(y)) != own)
                {
                    return r;
                }
            }
        }
    }
    return aRadius + 1;
}

// Column (row) of the detector nearest to i + di (j + dj).
unsigned int clampedColumn(unsigned int i, int di)
{
    return unsigned(std::clamp(int(i) + di, 0, int(WIDTH) - 1));
}
unsigned int clampedRow(unsigned int j, int dj)
{
    return unsigned(std::clamp(int(j) + dj, 0, int(HEIGHT) - 1));
}

// True when aValue(x, y) is the same (to 1e-9) at every pixel within aRadius
// (Chebyshev) of pixel (i, j), neighbours off the detector taken at its edge.
template <typename Value>
bool isUniformAround(unsigned int i, unsigned int j, int aRadius, Value aValue)
{
    const double centre = aValue(i, j);
    for (int dj = -aRadius; dj <= aRadius; ++dj)
    {
        for (int di = -aRadius; di <= aRadius; ++di)
        {
            if (!(std::abs(aValue(clampedColumn(i, di), clampedRow(j, dj)) - centre) < 1e-9))
            {
                return false;
            }
        }
    }
    return true;
}

// True when the rays to every pixel within two pixels of (i, j), neighbours off
// the detector taken at its edge, all cross a box through its two z faces or
// all miss it. aPath(x, y, aThroughZFacesFlag) is the path length in the box of
// the ray to pixel (x, y).
template <typename Path> bool isClearOfBoxEdges(unsigned int i, unsigned int j, Path aPath)
{
    unsigned int crossing = 0;
    unsigned int missing = 0;
    for (int dj = -2; dj <= 2; ++dj)
    {
        for (int di = -2; di <= 2; ++di)
        {
            bool through_z = false;
            const double l = aPath(clampedColumn(i, di), clampedRow(j, dj), &through_z);
            crossing += through_z;
            missing += l == 0.0;
        }
    }
    return crossing == 25 || missing == 25;
}

class RadiographTest : public umbx_test::GLTest, public ::testing::WithParamInterface<Filtering>
{
};

// Off-centre box under a parallel beam: every pixel inside the shadow reads
// N E exp(-mu L) with L the box depth, every pixel outside N E. The box spans
// x in [2, 10] mm, y in [-7, -1] mm and is 12 mm deep; with the right vector
// (-1, 0, 0) its shadow lies in columns 22..29 and rows 17..22, so a mirrored
// axis or a swapped sign moves it.
TEST_P(RadiographTest, OffCentreBoxUnderParallelBeam)
{
    RendererScene scene(true);
    scene.setFiltering(GetParam());
    const Box box{Vec3<float>(6, -4, 0), Vec3<float>(8, 6, 12)};
    const double mu = 0.5; // cm-1
    scene.addBox(box, mu);
    scene.initialise();
    const std::vector<float> image = scene.computeImage();

    const double incident = 1000.0 * double(0.1f);
    const double attenuated = incident * std::exp(-mu * 1.2);
    auto covered = [](unsigned int i, unsigned int j)
    { return i >= 22 && i <= 29 && j >= 17 && j <= 22; };
    unsigned int checked_inside = 0;
    for (unsigned int j = 0; j < HEIGHT; ++j)
    {
        for (unsigned int i = 0; i < WIDTH; ++i)
        {
            const bool inside = covered(i, j);
            // Cleaning leaves a one-pixel fringe just outside the silhouette.
            if (GetParam() == Filtering::GPUCleaning && !inside &&
                distanceToSilhouette(i, j, 1, covered) <= 1)
            {
                continue;
            }
            const double expected = inside ? attenuated : incident;
            ASSERT_NEAR(image[j * WIDTH + i], expected, expected * RELATIVE_TOLERANCE_32F)
                << "pixel (" << i << ", " << j << ")";
            checked_inside += inside;
        }
    }
    EXPECT_EQ(checked_inside, 48u);
}

// The same box under the point source: each pixel is compared with the slab
// path along its own ray, away from the silhouette and from the side faces.
TEST_P(RadiographTest, OffCentreBoxUnderPointSourceMatchesSlabMethod)
{
    RendererScene scene(false);
    scene.setFiltering(GetParam());
    const Box box{Vec3<float>(6, -4, 0), Vec3<float>(8, 6, 12)};
    const double mu = 0.5;
    scene.addBox(box, mu);
    scene.initialise();
    const std::vector<float> image = scene.computeImage();

    const double incident = 1000.0 * double(0.1f);
    unsigned int checked_inside = 0;
    for (unsigned int j = 0; j < HEIGHT; ++j)
    {
        for (unsigned int i = 0; i < WIDTH; ++i)
        {
            // Rays within two pixels of this one must all cross the two z faces
            // (covered) or all miss the box.
            auto path = [&](unsigned int x, unsigned int y, bool* aThroughZFlag) {
                return slabPathLength(box, scene.rayOrigin(x, y), scene.pixelCentre(x, y),
                                      aThroughZFlag);
            };
            if (!isClearOfBoxEdges(i, j, path))
            {
                continue;
            }
            const double l_cm =
                slabPathLength(box, scene.rayOrigin(i, j), scene.pixelCentre(i, j)) / 10.0;
            const double expected = incident * std::exp(-mu * l_cm);
            ASSERT_NEAR(image[j * WIDTH + i], expected, expected * RELATIVE_TOLERANCE_32F)
                << "pixel (" << i << ", " << j << "), path " << l_cm << " cm";
            checked_inside += l_cm > 0.0;
        }
    }
    EXPECT_GT(checked_inside, 10u);
}

// Two disjoint boxes of one material, one behind the other: one material
// group, and their path lengths add where their shadows overlap.
TEST_P(RadiographTest, DisjointBoxesOfOneMaterialAdd)
{
    RendererScene scene(true);
    scene.setFiltering(GetParam());
    const Box near_box{Vec3<float>(4, 3, -20), Vec3<float>(10, 8, 6)}; // x [-1, 9], y [-1, 7]
    const Box far_box{Vec3<float>(6, 2, 15), Vec3<float>(6, 6, 10)};   // x [3, 9], y [-1, 5]
    const double mu = 0.3;
    scene.addBox(near_box, mu);
    scene.addBox(far_box, mu);
    scene.initialise();
    const std::vector<float> image = scene.computeImage();
    ASSERT_EQ(scene.renderer.getMaterialGroups().size(), 1u);

    const double incident = 1000.0 * double(0.1f);
    auto path_cm = [&](unsigned int i, unsigned int j)
    {
        return (slabPathLength(near_box, scene.rayOrigin(i, j), scene.pixelCentre(i, j)) +
                slabPathLength(far_box, scene.rayOrigin(i, j), scene.pixelCentre(i, j))) /
               10.0;
    };
    unsigned int overlap = 0;
    for (unsigned int j = 0; j < HEIGHT; ++j)
    {
        for (unsigned int i = 0; i < WIDTH; ++i)
        {
            const double l = path_cm(i, j);
            if (!isUniformAround(i, j, 1, path_cm))
            {
                continue;
            }
            const double expected = incident * std::exp(-mu * l);
            ASSERT_NEAR(image[j * WIDTH + i], expected, expected * RELATIVE_TOLERANCE_32F)
                << "pixel (" << i << ", " << j << ")";
            overlap += std::abs(l - 1.6) < 1e-9;
        }
    }
    EXPECT_GT(overlap, 4u);
}

// An inner box inside an outer surface: mu_inner L_inner + mu_outer (L_outer - L_inner).
TEST_P(RadiographTest, InnerBoxInsideOuterSurface)
{
    RendererScene scene(true);
    scene.setFiltering(GetParam());
    const Box outer{Vec3<float>(2, 1, 0), Vec3<float>(40, 30, 30)}; // x [-18, 22], y [-14, 16]
    const Box inner{Vec3<float>(5, -3, 2), Vec3<float>(10, 8, 10)}; // x [0, 10], y [-7, 1]
    const double mu_outer = 0.2;
    const double mu_inner = 0.7;
    scene.addBox(outer, mu_outer, false);
    scene.addBox(inner, mu_inner);
    scene.initialise();
    // The viewer leaves the depth test on; framebuffer 0 carries a depth
    // texture that no pass writes, so the outer pass must not depend on it.
    glEnable(GL_DEPTH_TEST);
    const std::vector<float> image = scene.computeImage();
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    glDisable(GL_DEPTH_TEST);

    const double incident = 1000.0 * double(0.1f);
    const double in_both = incident * std::exp(-(mu_inner * 1.0 + mu_outer * 2.0));
    const double outer_only = incident * std::exp(-mu_outer * 3.0);
    // Columns: x = 31.5 - i; rows: y = j - 23.5.
    auto in_inner = [](unsigned int i, unsigned int j)
    { return i >= 22 && i <= 31 && j >= 17 && j <= 24; };
    auto in_outer = [](unsigned int i, unsigned int j)
    { return i >= 10 && i <= 49 && j >= 10 && j <= 39; };
    for (unsigned int j = 0; j < HEIGHT; ++j)
    {
        for (unsigned int i = 0; i < WIDTH; ++i)
        {
            if (distanceToSilhouette(i, j, 2, in_inner) <= 2 ||
                distanceToSilhouette(i, j, 2, in_outer) <= 2)
            {
                continue;
            }
            const double expected =
                in_inner(i, j) ? in_both : (in_outer(i, j) ? outer_only : incident);
            ASSERT_NEAR(image[j * WIDTH + i], expected, expected * RELATIVE_TOLERANCE_32F)
                << "pixel (" << i << ", " << j << ")";
        }
    }
}

// The outer surface alone uses its own L-buffer, also after a projection
// with an inner object left the cumulated L-buffer full.
TEST_P(RadiographTest, OuterSurfaceAloneAfterInnerObjectWasRemoved)
{
    RendererScene scene(true);
    scene.setFiltering(GetParam());
    const Box outer{Vec3<float>(2, 1, 0), Vec3<float>(40, 30, 30)};
    const Box inner{Vec3<float>(5, -3, 2), Vec3<float>(10, 8, 10)};
    const double mu_outer = 0.2;
    scene.addBox(outer, mu_outer, false);
    scene.addBox(inner, 0.7);
    scene.initialise();
    scene.computeImage();

    scene.renderer.getInnerObjects().clear();
    scene.renderer.invalidateMaterialGroups();
    const std::vector<float> image = scene.computeImage();

    const double incident = 1000.0 * double(0.1f);
    const double expected = incident * std::exp(-mu_outer * 3.0);
    // Pixel (25, 20) lies under the removed inner box.
    for (unsigned int i : {12u, 25u, 45u})
    {
        EXPECT_NEAR(image[20 * WIDTH + i], expected, expected * RELATIVE_TOLERANCE_32F)
            << "column " << i;
    }
}

// Two inner boxes of different materials inside an outer surface, seen with a
// two-line beam: two material groups, so the second group adds into every
// layer of the sum of mu x and into the cumulated L-buffer, and
// S = mu_a L_a + mu_b L_b + mu_outer (L_outer - L_a - L_b).
TEST_P(RadiographTest, TwoMaterialsInsideAnOuterSurface)
{
    RendererScene scene(true);
    scene.setFiltering(GetParam());
    scene.beam.addEnergyChannel(0.05f, 1.0f, 400.0f);
    const Box outer{Vec3<float>(2, 1, 0), Vec3<float>(40, 30, 30)};  // z [-15, 15]
    const Box box_a{Vec3<float>(4, -4, -6), Vec3<float>(14, 12, 6)}; // x [-3, 11], y [-10, 2]
    const Box box_b{Vec3<float>(8, 0, 6), Vec3<float>(14, 12, 8)};   // x [1, 15], y [-6, 6]
    const double mu_outer = 0.2;
    const double mu_a = 0.7;
    const double mu_b = 0.4;
    scene.addBox(outer, mu_outer, false);
    scene.addBox(box_a, mu_a);
    scene.addBox(box_b, mu_b);
    scene.initialise();
    const std::vector<float> image = scene.computeImage();
    ASSERT_EQ(scene.renderer.getMaterialGroups().size(), 2u);

    const double incident = 1000.0 * double(0.1f) + 400.0 * double(0.05f);
    auto exponent = [&](unsigned int i, unsigned int j)
    {
        const Vec3<double> origin = scene.rayOrigin(i, j);
        const Vec3<double> target = scene.pixelCentre(i, j);
        const double l_a = slabPathLength(box_a, origin, target) / 10.0;
        const double l_b = slabPathLength(box_b, origin, target) / 10.0;
        const double l_outer = slabPathLength(outer, origin, target) / 10.0;
        return mu_a * l_a + mu_b * l_b + mu_outer * std::max(0.0, l_outer - l_a - l_b);
    };
    unsigned int overlap = 0;
    for (unsigned int j = 0; j < HEIGHT; ++j)
    {
        for (unsigned int i = 0; i < WIDTH; ++i)
        {
            // Away from every silhouette (cleaning blurs them by a pixel per L-buffer).
            const double s = exponent(i, j);
            if (!isUniformAround(i, j, 2, exponent))
            {
                continue;
            }
            const double expected = incident * std::exp(-s);
            ASSERT_NEAR(image[j * WIDTH + i], expected, expected * RELATIVE_TOLERANCE_32F)
                << "pixel (" << i << ", " << j << ")";
            // Both boxes: 0.7 x 0.6 + 0.4 x 0.8 + 0.2 x (3.0 - 1.4).
            overlap += std::abs(s - 1.06) < 1e-9;
        }
    }
    EXPECT_GT(overlap, 10u);
}

// A line source of three points under a point-source geometry: each sample
// point casts its own rays (from s0 + offset), so a pixel reads
// sum over k of N E / 3 exp(-mu L_k), L_k along the ray from point k.
TEST_P(RadiographTest, LineSourceSamplePointsCastTheirOwnRays)
{
    RendererScene scene(false);
    scene.setFiltering(GetParam());
    scene.detector.setLineSource(Vec3<float>(0, 0, -100), Vec3<float>(1, 0, 0), 3, 24.0f);
    ASSERT_EQ(scene.detector.getSourcePositionSet().size(), 3u);
    const Box box{Vec3<float>(6, -4, 0), Vec3<float>(8, 6, 12)};
    const double mu = 0.5;
    scene.addBox(box, mu);
    scene.initialise();
    const std::vector<float> image = scene.computeImage();

    const double incident = 1000.0 * double(0.1f);
    const std::vector<Vec3<float>>& points = scene.detector.getSourcePositionSet();
    auto path_cm = [&](std::size_t k, int i, int j, bool* aThroughZFlag)
    {
        const Vec3<double> origin(points[k].x, points[k].y, points[k].z);
        return slabPathLength(box, origin, scene.pixelCentre(unsigned(i), unsigned(j)),
                              aThroughZFlag) /
               10.0;
    };
    unsigned int mixed = 0;
    unsigned int checked = 0;
    for (unsigned int j = 0; j < HEIGHT; ++j)
    {
        for (unsigned int i = 0; i < WIDTH; ++i)
        {
            double expected = 0.0;
            unsigned int shadowed = 0;
            bool clear_of_edges = true;
            for (std::size_t k = 0; k < points.size() && clear_of_edges; ++k)
            {
                clear_of_edges = isClearOfBoxEdges(i, j,
                                                   [&](unsigned int x, unsigned int y, bool* aFlag)
                                                   { return path_cm(k, int(x), int(y), aFlag); });
                const double l = path_cm(k, int(i), int(j), nullptr);
                shadowed += l > 0.0;
                expected += incident / 3.0 * std::exp(-mu * l);
            }
            if (!clear_of_edges)
            {
                continue;
            }
            ASSERT_NEAR(image[j * WIDTH + i], expected, expected * RELATIVE_TOLERANCE_32F)
                << "pixel (" << i << ", " << j << ")";
            ++checked;
            mixed += shadowed == 1 || shadowed == 2;
        }
    }
    // Pixels in the shadow of some sample points only.
    EXPECT_GT(mixed, 10u);
    EXPECT_GT(checked, 1000u);
}

INSTANTIATE_TEST_SUITE_P(AllFilteringPaths, RadiographTest,
                         ::testing::Values(Filtering::None, Filtering::GPUCleaning,
                                           Filtering::CPUCorrection),
                         [](const ::testing::TestParamInfo<Filtering>& anInfo)
                         { return filteringName(anInfo.param); });

class RendererGLTest : public umbx_test::GLTest
{
};

// A 10 mm cube: 1.0 cm in red, 0 in green inside its shadow.
TEST_F(RendererGLTest, LBufferOfACubeHoldsItsPathLengthInCentimetres)
{
    RendererScene scene(true);
    scene.setFiltering(Filtering::None);
    SceneGraphNode* node = scene.addBox(Box{Vec3<float>(0, 0, 0), Vec3<float>(10, 10, 10)}, 0.5);
    scene.initialise();

    scene.renderer.computeLBuffer(node, Vec3<float>(0, 0, 0), Matrix4x4<float>(), true);
    const float* data = scene.renderer.getFBO(XRayRenderer::L_BUFFER);
    const unsigned int layer = WIDTH * HEIGHT;
    // x = 31.5 - i, y = j - 23.5: the cube covers columns 27..36 and rows 19..28.
    EXPECT_NEAR(data[24 * WIDTH + 30], 1.0f, 1e-5f);
    EXPECT_EQ(data[layer + 24 * WIDTH + 30], 0.0f);
    EXPECT_EQ(data[24 * WIDTH + 10], 0.0f);
    EXPECT_EQ(data[10 * WIDTH + 30], 0.0f);
}

// A box over the first columns of the detector: with cleaning, the last
// columns (the opposite border) still read the unattenuated beam.
TEST_F(RendererGLTest, CleaningDoesNotWrapAroundTheImageBorder)
{
    RendererScene scene(true);
    scene.setFiltering(Filtering::GPUCleaning);
    // x in [20, 40] mm: columns 0..11 (x = 31.5 - i).
    scene.addBox(Box{Vec3<float>(30, 0, 0), Vec3<float>(20, 60, 10)}, 0.5);
    scene.initialise();
    const std::vector<float> image = scene.computeImage();
    const double incident = 1000.0 * double(0.1f);
    for (unsigned int j : {0u, 24u, HEIGHT - 1})
    {
        EXPECT_NEAR(image[j * WIDTH + 0], incident * std::exp(-0.5), 1e-3) << "row " << j;
        EXPECT_NEAR(image[j * WIDTH + WIDTH - 1], incident, 1e-3) << "row " << j;
    }
}

// Cleaning blurs silhouettes by design: a pixel just outside takes
// the mean of its valid 3x3 ring (3 of 8 neighbours inside an edge), one more
// pixel out is untouched.
TEST_F(RendererGLTest, CleaningLeavesItsFringeJustOutsideTheSilhouette)
{
    RendererScene scene(true);
    scene.setFiltering(Filtering::GPUCleaning);
    SceneGraphNode* node = scene.addBox(Box{Vec3<float>(0, 0, 0), Vec3<float>(10, 10, 10)}, 0.5);
    scene.initialise();

    scene.renderer.computeLBuffer(node, Vec3<float>(0, 0, 0), Matrix4x4<float>(), true);
    const float* data = scene.renderer.getFBO(XRayRenderer::CLEANED_L_BUFFER);
    // Column 37 is the first column beside the shadow (columns 27..36).
    EXPECT_NEAR(data[24 * WIDTH + 37], 3.0f / 8.0f, 1e-5f);
    EXPECT_EQ(data[24 * WIDTH + 38], 0.0f);
    EXPECT_NEAR(data[24 * WIDTH + 36], 1.0f, 1e-5f);
}

// A box with one back-face triangle missing: rays through the hole meet an
// unpaired face (green -1); the CPU correction casts them against the mesh and,
// with an odd number of hits, writes 0.
TEST_F(RendererGLTest, CPUCorrectionZeroesRaysThroughAHole)
{
    RendererScene scene(true);
    scene.setFiltering(Filtering::CPUCorrection);
    CubeMesh<float> cube;
    cube.create(10.0, 0);
    // Non-indexed cube: triangles 6 and 7 face -z (towards the source), 4 and 5
    // face +z. Drop triangle 4 (a half of the +z face).
    std::vector<float> vertices;
    for (unsigned int v = 0; v < cube.getNumberOfVertices(); ++v)
    {
        if (v / 3 == 4)
        {
            continue;
        }
        const Vec3<float> p = cube.getVertex(v);
        vertices.insert(vertices.end(), {p.x, p.y, p.z});
    }
    PolygonMesh holed;
    holed.setInternalData(GL_TRIANGLES, vertices);
    scene.nodes.emplace_back(new SceneGraphNode("holed", holed, Vec3<float>(0, 0, 0), nullptr));
    SceneGraphNode* node = scene.nodes.back().get();
    node->getPhotonCrossSection().setLinearAttenuationCoefficient(0.05);
    scene.renderer.getInnerObjects().push_back(node);
    scene.initialise();

    scene.renderer.computeLBuffer(node, Vec3<float>(0, 0, 0), Matrix4x4<float>(), true);
    const float* raw = scene.renderer.get2DTexture(XRayRenderer::L_BUFFER);
    const std::vector<float> raw_red(raw, raw + WIDTH * HEIGHT);
    const std::vector<float> raw_green(raw + WIDTH * HEIGHT, raw + 2 * WIDTH * HEIGHT);
    const float* corrected = scene.renderer.get2DTexture(XRayRenderer::CLEANED_L_BUFFER);

    unsigned int unpaired = 0;
    unsigned int paired = 0;
    for (unsigned int j = 19; j <= 28; ++j)
    {
        for (unsigned int i = 27; i <= 36; ++i)
        {
            const unsigned int index = j * WIDTH + i;
            if (std::abs(raw_green[index]) > 0.5f)
            {
                // A ray along the edge left by the missing triangle still meets
                // the triangle beside it: two hits, the full path.
                const bool on_edge = std::abs(corrected[index] - 1.0f) < 1e-5f;
                EXPECT_TRUE(corrected[index] == 0.0f || on_edge)
                    << "pixel (" << i << ", " << j << "): " << corrected[index];
                unpaired += !on_edge;
            }
            else
            {
                EXPECT_EQ(corrected[index], raw_red[index]);
                EXPECT_NEAR(corrected[index], 1.0f, 1e-5f);
                ++paired;
            }
        }
    }
    EXPECT_GT(unpaired, 10u);
    EXPECT_GT(paired, 10u);
}

// A sphere under the point source: the L-buffer holds the chord of each pixel's
// ray, 2 sqrt(r^2 - d^2), d being the distance from the centre to the ray. The
// icosphere is wound counter-clockwise seen from outside; its facets lie inside the sphere by at
// most r (1 - cos a) for an edge angle a of about 1/40 rad at 5 subdivisions, hence the tolerance.
TEST_F(RendererGLTest, SphereChordsUnderPointSource)
{
    RendererScene scene(false);
    scene.setFiltering(Filtering::None);
    const float radius = 15.0f;
    const Vec3<float> centre(4.0f, -3.0f, 10.0f);
    SceneGraphNode* node = scene.addSphere(centre, radius, 0.05);
    scene.initialise();

    scene.renderer.computeLBuffer(node, Vec3<float>(0, 0, 0), Matrix4x4<float>(), true);
    const float* data = scene.renderer.getFBO(XRayRenderer::L_BUFFER);
    const double facet_tolerance_cm = 2.0 * radius * (1.0 - std::cos(1.0 / 28.0)) / 10.0 + 1e-5;
    unsigned int checked = 0;
    for (unsigned int j = 0; j < HEIGHT; ++j)
    {
        for (unsigned int i = 0; i < WIDTH; ++i)
        {
            const Vec3<double> s = scene.rayOrigin(i, j);
            const Vec3<double> d = (scene.pixelCentre(i, j) - s).normalised();
            const Vec3<double> to_centre = Vec3<double>(centre.x, centre.y, centre.z) - s;
            const Vec3<double> closest = d * to_centre.dotProduct(d);
            const double distance = (to_centre - closest).length();
            if (distance > 0.8 * radius)
            {
                continue;
            }
            const double chord_cm = 2.0 * std::sqrt(radius * radius - distance * distance) / 10.0;
            ASSERT_NEAR(data[j * WIDTH + i], chord_cm, facet_tolerance_cm)
                << "pixel (" << i << ", " << j << ")";
            ++checked;
        }
    }
    EXPECT_GT(checked, 100u);
}

// Two lines of a material whose coefficient depends on energy: the
// polychromatic image is the sum of the two monochromatic ones, and layer m of
// the sum-of-mu-x texture holds mu(E_m) L.
TEST_F(RendererGLTest, PolychromaticBeamIsTheSumOfItsLines)
{
    const Box box{Vec3<float>(6, -4, 0), Vec3<float>(8, 6, 12)};
    auto image_for =
        [&](const std::vector<std::pair<float, float>>& aLines, std::vector<float>* aSumMuxDx)
    {
        RendererScene scene(true);
        scene.setFiltering(Filtering::None);
        scene.beam.clear();
        for (const auto& line : aLines)
        {
            scene.beam.addEnergyChannel(line.first, 1.0f, line.second);
        }
        SceneGraphNode* node = scene.addBox(box, 0.0);
        node->getPhotonCrossSection().useElement(13); // aluminium, density from the element table
        scene.initialise();
        std::vector<float> image = scene.computeImage();
        if (aSumMuxDx)
        {
            const float* data = scene.renderer.getFBO(XRayRenderer::SUM_MUX_DX);
            aSumMuxDx->assign(data, data + aLines.size() * WIDTH * HEIGHT);
            for (const auto& line : aLines)
            {
                aSumMuxDx->push_back(float(
                    node->getPhotonCrossSection().getLinearAttenuationCoefficient(line.first)));
            }
        }
        return image;
    };

    std::vector<float> layers;
    const std::vector<float> both = image_for({{0.03f, 500.0f}, {0.08f, 200.0f}}, &layers);
    const std::vector<float> low = image_for({{0.03f, 500.0f}}, nullptr);
    const std::vector<float> high = image_for({{0.08f, 200.0f}}, nullptr);

    const unsigned int inside = 20 * WIDTH + 25;
    ASSERT_GT(std::abs(low[inside] / (500.0f * 0.03f) - high[inside] / (200.0f * 0.08f)), 1e-3f)
        << "the material should attenuate the two lines differently";
    for (unsigned int index : {inside, 2u * WIDTH + 2u})
    {
        EXPECT_NEAR(both[index], low[index] + high[index], both[index] * RELATIVE_TOLERANCE_32F);
    }
    const unsigned int layer = WIDTH * HEIGHT;
    const float mu_low_per_mm = layers[2 * layer];
    const float mu_high_per_mm = layers[2 * layer + 1];
    EXPECT_NEAR(layers[inside], mu_low_per_mm / 0.1f * 1.2f, 1e-5f * mu_low_per_mm * 12.0f);
    EXPECT_NEAR(layers[layer + inside], mu_high_per_mm / 0.1f * 1.2f,
                1e-5f * mu_high_per_mm * 12.0f);
}

// More channels than at set-up: the 3-D texture and the read-back grow with them.
TEST_F(RendererGLTest, ChannelCountGrowingAfterSetUpGrowsTheReadBack)
{
    RendererScene scene(true);
    scene.setFiltering(Filtering::GPUCleaning);
    const Box box{Vec3<float>(6, -4, 0), Vec3<float>(8, 6, 12)};
    scene.addBox(box, 0.5);
    scene.initialise();
    EXPECT_EQ(scene.renderer.getReadBackImage().getDepth(), 3u);

    for (unsigned int m = 1; m < 6; ++m)
    {
        scene.beam.addEnergyChannel(0.1f + 0.01f * float(m), 1.0f, 100.0f);
    }
    const std::vector<float> image = scene.computeImage();
    EXPECT_EQ(scene.renderer.getNumberOfSumMuxDxLayers(), 6u);
    EXPECT_GE(scene.renderer.getReadBackImage().getDepth(), 6u);

    const float* layers = scene.renderer.getFBO(XRayRenderer::SUM_MUX_DX);
    const unsigned int inside = 20 * WIDTH + 25;
    for (unsigned int m = 0; m < 6; ++m)
    {
        EXPECT_NEAR(layers[m * WIDTH * HEIGHT + inside], 0.5f * 1.2f, 1e-5f) << "layer " << m;
    }
    double total = 0.0;
    for (unsigned int m = 0; m < 6; ++m)
    {
        const EnergyChannel& channel = scene.beam.getEnergyChannel(m);
        total += double(channel.photonCount) * double(channel.energy);
    }
    EXPECT_NEAR(image[inside], total * std::exp(-0.6), total * RELATIVE_TOLERANCE_32F);
    EXPECT_NEAR(image[2 * WIDTH + 2], total, total * RELATIVE_TOLERANCE_32F);

    // Later projections reuse every target.
    std::vector<GLuint> ids;
    for (unsigned int k = 0; k < XRayRenderer::NUMBER_OF_TARGETS; ++k)
    {
        ids.push_back(scene.renderer.getTextureId(k));
    }
    const float* read_back = scene.renderer.getReadBackImage().getRawData();
    scene.computeImage();
    scene.computeImage();
    for (unsigned int k = 0; k < XRayRenderer::NUMBER_OF_TARGETS; ++k)
    {
        EXPECT_EQ(scene.renderer.getTextureId(k), ids[k]) << "texture " << k;
    }
    EXPECT_EQ(scene.renderer.getReadBackImage().getRawData(), read_back);
}

// P sample points each add N E / P: an unobstructed pixel reads N E.
TEST_F(RendererGLTest, SamplePointsShareTheBeam)
{
    RendererScene scene(false);
    scene.setFiltering(Filtering::None);
    scene.detector.setLineSource(Vec3<float>(0, 0, -100), Vec3<float>(1, 0, 0), 3, 4.0f);
    scene.addBox(Box{Vec3<float>(6, -4, 0), Vec3<float>(8, 6, 12)}, 0.5);
    scene.initialise();
    const std::vector<float> image = scene.computeImage();
    const double incident = 1000.0 * double(0.1f);
    EXPECT_NEAR(image[2 * WIDTH + 2], incident, incident * RELATIVE_TOLERANCE_32F);
    EXPECT_LT(image[20 * WIDTH + 25], incident * std::exp(-0.5));
}

// A detector that was never given a source position has no sample point: no
// pass runs and the image is all 0.
TEST_F(RendererGLTest, NoSamplePointLeavesTheImageBlack)
{
    RendererScene scene(false);
    scene.setFiltering(Filtering::None);
    scene.addBox(Box{Vec3<float>(6, -4, 0), Vec3<float>(8, 6, 12)}, 0.5);
    scene.initialise();
    scene.computeImage();

    XRayDetector bare;
    bare.setDetectorPosition(Vec3<float>(0, 0, 100));
    bare.setUpVector(Vec3<float>(0, 1, 0));
    bare.setNumberOfPixels(WIDTH, HEIGHT);
    bare.setPixelSize(1.0f, 1.0f);
    ASSERT_TRUE(bare.getSourcePositionSet().empty());
    scene.renderer.initialise(XRayRenderer::OPENGL, GL_RGB32F, &bare, &scene.beam);
    const std::vector<float> image = scene.computeImage();
    EXPECT_EQ(*std::max_element(image.begin(), image.end()), 0.0f);
    EXPECT_EQ(*std::min_element(image.begin(), image.end()), 0.0f);
}

// The texts of the set-up and projection failures.
TEST_F(RendererGLTest, FailuresCarryTheirMessages)
{
    auto message_of = [](auto aCall)
    {
        try
        {
            aCall();
        }
        catch (const Exception& error)
        {
            return std::string(error.what());
        }
        return std::string("no exception");
    };

    RendererScene scene(true);
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &max_size);
    ASSERT_GT(max_size, 0);
    for (GLint m = 1; m <= max_size; ++m)
    {
        scene.beam.addEnergyChannel(0.1f, 1.0f, 1.0f);
    }
    const std::string s = std::to_string(max_size);
    const std::string too_deep = "Error: Cannot create a (" + std::to_string(WIDTH) + ", " +
                                 std::to_string(HEIGHT) + ", " + std::to_string(max_size + 1) +
                                 ") floating point render texture.\nThe biggest 3D texture with "
                                 "this graphics card is (" +
                                 s + ", " + s + ", " + s + ").\n";
    EXPECT_EQ(message_of([&] { scene.initialise(); }).rfind(too_deep, 0), 0u)
        << message_of([&] { scene.initialise(); });

    // A 2-D target beyond the driver's limit names the size asked and the limit.
    GLint max_2d = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_2d);
    {
        RendererScene wide(true, unsigned(max_2d) + 1, 4);
        const std::string m = std::to_string(max_2d);
        const std::string too_wide = "Error: Cannot create a (" + std::to_string(max_2d + 1) +
                                     ", 4) floating point render texture.\nThe biggest 2D "
                                     "texture with this graphics card is (" +
                                     m + ", " + m + ").\n";
        EXPECT_EQ(message_of([&] { wide.initialise(); }).rfind(too_wide, 0), 0u)
            << message_of([&] { wide.initialise(); });
    }

    scene.beam.clear();
    scene.beam.addEnergyChannel(0.1f, 1.0f, 1000.0f);
    scene.initialise();
    ::testing::internal::CaptureStderr();
    const std::string not_ready = message_of([&] { scene.computeImage(); });
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(not_ready.rfind("Error: The renderer is not ready to simulate X-ray images.\n", 0),
              0u)
        << not_ready;
    EXPECT_EQ(
        message_of([&] { scene.renderer.display(false, true, true, 0.0, 1.0, 0.4); })
            .rfind("Error: Cannot use both the log scale and the power law at the same time\n", 0),
        0u);
}

// A growth of the channel count that the driver refuses throws and leaves the
// renderer able to compute the next image: back to one channel, the shadow of
// the box reads N E exp(-mu L) again.
TEST_F(RendererGLTest, RefusedChannelGrowthLeavesTheRendererWorking)
{
    RendererScene scene(true);
    scene.setFiltering(Filtering::None);
    scene.addBox(Box{Vec3<float>(6, -4, 0), Vec3<float>(8, 6, 12)}, 0.5);
    scene.initialise();
    const double incident = 1000.0 * double(0.1f);
    const double attenuated = incident * std::exp(-0.5 * 1.2);
    const unsigned int inside = 20 * WIDTH + 25;
    ASSERT_NEAR(scene.computeImage()[inside], attenuated, attenuated * RELATIVE_TOLERANCE_32F);

    GLint max_size = 0;
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &max_size);
    for (GLint m = 1; m <= max_size; ++m)
    {
        scene.beam.addEnergyChannel(0.1f, 1.0f, 1.0f);
    }
    EXPECT_THROW(scene.computeImage(), Exception);
    EXPECT_EQ(takeGLError(), unsigned(GL_NO_ERROR));

    scene.beam.clear();
    scene.beam.addEnergyChannel(0.1f, 1.0f, 1000.0f);
    const std::vector<float> image = scene.computeImage();
    EXPECT_NEAR(image[inside], attenuated, attenuated * RELATIVE_TOLERANCE_32F);
    EXPECT_NEAR(image[2 * WIDTH + 2], incident, incident * RELATIVE_TOLERANCE_32F);
    EXPECT_EQ(scene.renderer.getNumberOfSumMuxDxLayers(), 1u);
    EXPECT_EQ(takeGLError(), unsigned(GL_NO_ERROR));
}

// A beam without any channel (all counts 0, or nothing added) is set up without
// an OpenGL error but refused before anything is drawn: the previous image stays.
TEST_F(RendererGLTest, BeamWithoutEnergyIsRefusedBeforeDrawing)
{
    RendererScene scene(true);
    scene.setFiltering(Filtering::None);
    scene.addBox(Box{Vec3<float>(6, -4, 0), Vec3<float>(8, 6, 12)}, 0.5);
    scene.initialise();
    const std::vector<float> before = scene.computeImage();

    scene.beam.clear();
    scene.beam.addEnergyChannel(0.1f, 1.0f, 0.0f); // no photon: no channel
    ASSERT_EQ(scene.beam.getNumberOfEnergyChannels(), 0u);
    EXPECT_THROW(scene.renderer.computeImage(Matrix4x4<float>()), NoBeamException);
    const float* after = scene.renderer.getFBO(XRayRenderer::ENERGY_FLUENCE);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after));

    scene.initialise();
    EXPECT_EQ(takeGLError(), unsigned(GL_NO_ERROR));
    EXPECT_THROW(scene.renderer.computeImage(Matrix4x4<float>()), NoBeamException);
    EXPECT_EQ(takeGLError(), unsigned(GL_NO_ERROR));
}

// A detector whose sides are not powers of two, and three channels: every pass
// reads its input texel exactly (no share of a neighbour or of the next layer), so
// beside the silhouette the beam is untouched and inside it every channel follows
// Beer-Lambert to float precision. The box spans columns 22..29, rows 16..21.
TEST_F(RendererGLTest, PassesReadTexelsExactlyAtAnySize)
{
    const unsigned int width = 62, height = 46; // x = 30.5 - i, y = j - 22.5
    for (Filtering filtering : {Filtering::None, Filtering::GPUCleaning})
    {
        RendererScene scene(true, width, height);
        scene.setFiltering(filtering);
        scene.beam.addEnergyChannel(0.05f, 1.0f, 500.0f);
        scene.beam.addEnergyChannel(0.02f, 1.0f, 300.0f);
        const double mu = 0.5; // cm-1 at every energy
        scene.addBox(Box{Vec3<float>(5, -4, 0), Vec3<float>(8, 6, 12)}, mu);
        scene.initialise();
        const std::vector<float> image = scene.computeImage();

        double incident = 0.0;
        for (unsigned int m = 0; m < 3; ++m)
        {
            const EnergyChannel& channel = scene.beam.getEnergyChannel(m);
            incident += double(channel.photonCount) * double(channel.energy);
        }
        const double attenuated = incident * std::exp(-mu * 1.2);
        for (unsigned int j = 15; j <= 22; ++j)
        {
            for (unsigned int i = 21; i <= 30; ++i)
            {
                const bool inside = i >= 22 && i <= 29 && j >= 16 && j <= 21;
                const bool fringe = !inside && filtering == Filtering::GPUCleaning;
                if (fringe)
                {
                    continue; // cleaning averages just outside the silhouette by design
                }
                const double expected = inside ? attenuated : incident;
                EXPECT_NEAR(image[j * width + i], expected, expected * 2e-7)
                    << filteringName(filtering) << " pixel (" << i << ", " << j << ")";
            }
        }
    }
}

// 16-bit targets give the same image to their own precision.
TEST_F(RendererGLTest, HalfFloatTargets)
{
    RendererScene scene(true);
    scene.setFiltering(Filtering::GPUCleaning);
    scene.addBox(Box{Vec3<float>(6, -4, 0), Vec3<float>(8, 6, 12)}, 0.5);
    scene.initialise(GL_RGB16F);
    EXPECT_EQ(scene.renderer.getInternalFormatBits(), 16);
    const std::vector<float> image = scene.computeImage();
    const double attenuated = 1000.0 * 0.1 * std::exp(-0.6);
    EXPECT_NEAR(image[20 * WIDTH + 25], attenuated, attenuated * RELATIVE_TOLERANCE_16F);
}

// Set-up sizes and the read-back checks against what exists.
TEST_F(RendererGLTest, SetUpAllocatesTargetsForTheDetectorAndBeam)
{
    RendererScene scene(true);
    for (unsigned int m = 1; m < 5; ++m)
    {
        scene.beam.addEnergyChannel(0.1f * float(m), 1.0f, 10.0f);
    }
    EXPECT_THROW(scene.renderer.getFBO(0), OutOfBoundsException);
    EXPECT_THROW(scene.renderer.get2DTexture(0), OutOfBoundsException);

    scene.initialise();
    const VBO* quad = scene.renderer.getDisplayQuad();
    ASSERT_NE(quad, nullptr);
    EXPECT_EQ(scene.renderer.getNumberOfFBOs(), 5u);
    EXPECT_EQ(scene.renderer.getReadBackImage().getDepth(), 5u);
    EXPECT_EQ(scene.renderer.getNumberOfSumMuxDxLayers(), 5u);
    EXPECT_EQ(scene.renderer.getLBufferImage().getWidth(), WIDTH);
    EXPECT_FLOAT_EQ(scene.renderer.getEnergyFluenceImage().getSpacingX(), 1.0f);
    for (unsigned int k = 0; k < XRayRenderer::NUMBER_OF_SHADERS; ++k)
    {
        EXPECT_TRUE(scene.renderer.getShader(k).isReady()) << "program " << k;
    }
    const GLuint first_texture = scene.renderer.getTextureId(0);

    scene.initialise();
    EXPECT_EQ(scene.renderer.getDisplayQuad(), quad);
    EXPECT_EQ(scene.renderer.getNumberOfFBOs(), 5u);
    EXPECT_NE(scene.renderer.getTextureId(0), 0u);
    EXPECT_EQ(glIsTexture(first_texture) == GL_TRUE &&
                  first_texture != scene.renderer.getTextureId(0) &&
                  first_texture != scene.renderer.getTextureId(1) &&
                  first_texture != scene.renderer.getTextureId(2) &&
                  first_texture != scene.renderer.getTextureId(3) &&
                  first_texture != scene.renderer.getTextureId(4) &&
                  first_texture != scene.renderer.getDepthTexture(),
              false);

    EXPECT_THROW(scene.renderer.getFBO(5), OutOfBoundsException);
    EXPECT_THROW(scene.renderer.get2DTexture(5), OutOfBoundsException);
}

// Only the OpenGL computing mode runs; a refused mode stays refused by every
// pass until the next set-up with mode 0.
TEST_F(RendererGLTest, OtherComputingModesAreRefused)
{
    RendererScene scene(true);
    scene.addBox(Box{Vec3<float>(6, -4, 0), Vec3<float>(8, 6, 12)}, 0.5);
    const std::pair<int, const char*> modes[] = {{XRayRenderer::CUDA, "CUDA is not supported."},
                                                 {XRayRenderer::OPENCL, "OpenCL is not supported."},
                                                 {7, "Unsupported computing mode."}};
    for (const auto& mode : modes)
    {
        try
        {
            scene.renderer.initialise(mode.first, GL_RGB32F, &scene.detector, &scene.beam);
            ADD_FAILURE() << "mode " << mode.first << " accepted";
        }
        catch (const Exception& error)
        {
            EXPECT_NE(std::string(error.what()).find(mode.second), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(scene.renderer.getComputingMode(), mode.first);
        EXPECT_THROW(scene.renderer.computeImage(Matrix4x4<float>()), Exception);
    }
    scene.initialise();
    EXPECT_NO_THROW(scene.computeImage());
}

// getFBO(3) repeats the image in its three layers; printFBO saves it with the
// detector's top row first.
TEST_F(RendererGLTest, PrintedImageHasTheTopRowFirst)
{
    RendererScene scene(true);
    scene.setFiltering(Filtering::None);
    scene.addBox(Box{Vec3<float>(6, -4, 0), Vec3<float>(8, 6, 12)}, 0.5);
    scene.initialise();
    const std::vector<float> image = scene.computeImage();
    const float* layers = scene.renderer.getFBO(XRayRenderer::ENERGY_FLUENCE);
    for (unsigned int index : {0u, 20 * WIDTH + 25})
    {
        EXPECT_EQ(layers[WIDTH * HEIGHT + index], image[index]);
        EXPECT_EQ(layers[2 * WIDTH * HEIGHT + index], image[index]);
    }

    const std::string path = ::testing::TempDir() + "renderer_energy_fluence.mha";
    scene.renderer.printFBO(XRayRenderer::ENERGY_FLUENCE, path.c_str());
    Image<float> saved;
    saved.load(path);
    ASSERT_EQ(saved.getWidth(), WIDTH);
    ASSERT_EQ(saved.getHeight(), HEIGHT);
    ASSERT_EQ(saved.getDepth(), 1u);
    // The shadow's rows 17..22 (from the bottom) are rows 25..30 from the top.
    EXPECT_EQ(saved.getPixel(25, HEIGHT - 1 - 20, 0), image[20 * WIDTH + 25]);
    EXPECT_LT(saved.getPixel(25, 25, 0), 60.0f);
    EXPECT_GT(saved.getPixel(25, 20, 0), 99.0f);
    EXPECT_THROW(scene.renderer.printFBO(XRayRenderer::NUMBER_OF_TARGETS, path.c_str()),
                 OutOfBoundsException);
}

// The detector's drawing buffers: sizes of the beam geometry, and displayBeam
// leaves the depth test and blending as found and depth writes on.
TEST_F(RendererGLTest, DetectorDrawingBuffersAndState)
{
    RendererScene scene(false);
    scene.initialise();
    XRayDetector& detector = scene.detector;
    EXPECT_TRUE(detector.hasGeometryChanged());
    ScopedShaderProgram program;
    scene.renderer.getShader(XRayRenderer::XRAY_DISPLAY_SHADER).enable();

    glEnable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    detector.displayBeam();
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    GLboolean depth_writes = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_writes);
    EXPECT_TRUE(depth_writes);
    glDisable(GL_BLEND);
    EXPECT_FALSE(detector.hasGeometryChanged());

    ASSERT_NE(detector.getConeBeamFaces(), nullptr);
    EXPECT_EQ(detector.getConeBeamFaces()->getVertexCount(), 8);
    EXPECT_EQ(detector.getConeBeamFaces()->getIndexCount(), 12);
    EXPECT_EQ(detector.getParallelBeamFaces()->getIndexCount(), 30);
    EXPECT_EQ(detector.getConeBeamEdges()->getVertexCount(), 8);
    EXPECT_EQ(detector.getConeBeamEdges()->getIndexCount(), 0);
    EXPECT_EQ(detector.getParallelBeamEdges()->getIndexCount(), 16);
    EXPECT_EQ(detector.getDetectorGeometry()->getVertexCount(), 6);
    EXPECT_EQ(takeGLError(), 0u);
}

// Every pass leaves the state stacks as it found them, also when a pass fails.
TEST_F(RendererGLTest, PassesRestoreStateOnSuccessAndFailure)
{
    RendererScene scene(true);
    SceneGraphNode* node = scene.addBox(Box{Vec3<float>(6, -4, 0), Vec3<float>(8, 6, 12)}, 0.5);
    scene.initialise();

    GLint viewport_before[4];
    glGetIntegerv(GL_VIEWPORT, viewport_before);
    const std::size_t stacks_before = g_fbo_stack.size() + g_shader_program_stack.size() +
                                      g_texture_stack.size() + g_enable_disable_state_stack.size() +
                                      g_modelview_matrix_stack.size() +
                                      g_projection_matrix_stack.size();
    auto stacks = []
    {
        return g_fbo_stack.size() + g_shader_program_stack.size() + g_texture_stack.size() +
               g_enable_disable_state_stack.size() + g_modelview_matrix_stack.size() +
               g_projection_matrix_stack.size();
    };

    scene.computeImage();
    EXPECT_EQ(stacks(), stacks_before);

    // A material without density cannot give a coefficient: computeSumMUxDx throws.
    node->getPhotonCrossSection().useMixture("H2O1");
    scene.renderer.invalidateMaterialGroups();
    EXPECT_THROW(scene.renderer.computeImage(Matrix4x4<float>()), Exception);
    EXPECT_EQ(stacks(), stacks_before);
    GLint viewport_after[4];
    glGetIntegerv(GL_VIEWPORT, viewport_after);
    EXPECT_EQ(std::vector<GLint>(viewport_after, viewport_after + 4),
              std::vector<GLint>(viewport_before, viewport_before + 4));
    GLint framebuffer = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    EXPECT_EQ(framebuffer, 0);
}

// A material that gives no attenuation coefficient is refused with the label of its mesh,
// before anything is drawn: the last image stays.
TEST_F(RendererGLTest, MaterialWithoutCoefficientNamesTheMesh)
{
    RendererScene scene(true);
    scene.addBox(Box{Vec3<float>(-10, 0, 0), Vec3<float>(4, 4, 4)}, 0.5);
    SceneGraphNode* node = scene.addBox(Box{Vec3<float>(6, -4, 0), Vec3<float>(8, 6, 12)}, 0.5);
    scene.initialise();
    const std::string label = node->getLabel();
    const std::vector<float> before = scene.computeImage();

    node->getPhotonCrossSection() = PhotonCrossSection();
    scene.renderer.invalidateMaterialGroups();
    std::string text;
    try
    {
        scene.renderer.computeImage(Matrix4x4<float>());
        ADD_FAILURE() << "no exception";
    }
    catch (const NoPropertiesSetException& e)
    {
        text = e.what();
    }
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "Error: No properties set for PolygonMesh " + label + ": it has no material.");

    node->getPhotonCrossSection().useMixture("H2O1");
    scene.renderer.invalidateMaterialGroups();
    try
    {
        scene.renderer.computeImage(Matrix4x4<float>());
        ADD_FAILURE() << "no exception";
    }
    catch (const Exception& e)
    {
        text = e.what();
    }
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "Error: Cannot compute the value without knowing the density of PolygonMesh " +
                  label + " (material \"Mixture: H2O1\").");
    EXPECT_FALSE(scene.renderer.hasDrawingBegun());
    const float* kept = scene.renderer.getFBO(XRayRenderer::ENERGY_FLUENCE);
    EXPECT_EQ(std::vector<float>(kept, kept + before.size()), before);
}

// ------------------------------------------------------------------ series

class SeriesGLTest : public umbx_test::GLTest
{
};

// A box off the rotation axis turned in steps of 30 degrees about the up
// vector: slice k of the projection set is Beer-Lambert along z through the box
// turned by k x 30 degrees (the ray is turned back into the box's frame).
TEST_F(SeriesGLTest, ProjectionSetFollowsTheTurningBox)
{
    RendererScene scene(true);
    scene.setFiltering(Filtering::None);
    const Box box{Vec3<float>(10, -4, 0), Vec3<float>(8, 6, 12)};
    const double mu = 0.5;
    scene.addBox(box, mu);
    scene.initialise();
    const unsigned int count = 4;
    scene.renderer.computeProjectionSet(Matrix4x4<float>(), 0, 0, 0, count, 30.0f);

    const Image<float>& set = scene.renderer.getProjectionSetImage();
    ASSERT_EQ(set.getDepth(), count);
    EXPECT_FLOAT_EQ(set.getSpacingZ(), 30.0f);
    const double incident = 1000.0 * double(0.1f);
    for (unsigned int k = 0; k < count; ++k)
    {
        // Counter-clockwise about +y by theta; its transpose turns rays back.
        const double theta = k * 30.0 * M_PI / 180.0;
        auto to_box = [&](const Vec3<double>& p)
        {
            return Vec3<double>(std::cos(theta) * p.x - std::sin(theta) * p.z, p.y,
                                std::sin(theta) * p.x + std::cos(theta) * p.z);
        };
        unsigned int checked = 0;
        for (unsigned int j = 0; j < HEIGHT; ++j)
        {
            for (unsigned int i = 0; i < WIDTH; ++i)
            {
                auto path = [&](int x, int y)
                {
                    x = std::clamp(x, 0, int(WIDTH) - 1);
                    y = std::clamp(y, 0, int(HEIGHT) - 1);
                    return slabPathLength(box, to_box(scene.rayOrigin(x, y)),
                                          to_box(scene.pixelCentre(x, y)));
                };
                const double l = path(int(i), int(j));
                bool smooth = true;
                for (int d = -1; d <= 1 && smooth; d += 2)
                {
                    // Parallel rays: every face projects affinely, so only
                    // silhouettes are blurred (by the rasterisation of edges).
                    smooth = (l > 0.0) == (path(int(i) + d, int(j)) > 0.0) &&
                             (l > 0.0) == (path(int(i), int(j) + d) > 0.0);
                }
                if (!smooth)
                {
                    continue;
                }
                const double expected = incident * std::exp(-mu * l / 10.0);
                ASSERT_NEAR(set.getPixel(i, j, k), expected, expected * 1e-4)
                    << "projection " << k << ", pixel (" << i << ", " << j << ")";
                checked += l > 0.0;
            }
        }
        EXPECT_GT(checked, 20u) << "projection " << k;
    }
}

// A 10 mm cube of 0.5 cm-1 under a parallel beam on 100 x 100 pixels of 1 mm:
// ln(E0 / I) = 0.5 in its shadow, times 10 pixels per cm, and 0 outside. Off
// the axis by 20 mm, a quarter turn moves its shadow from columns 25..34 to
// 45..54; rows 45..54 hold it.
TEST_F(SeriesGLTest, SinogramHoldsScaledLineIntegrals)
{
    RendererScene scene(true, 100, 100);
    scene.setFiltering(Filtering::GPUCleaning);
    scene.addBox(Box{Vec3<float>(20, 0, 0), Vec3<float>(10, 10, 10)}, 0.5);
    scene.initialise();
    scene.renderer.computeSinogram(Matrix4x4<float>(), 0, 0, 0, 2, 90.0f);

    const Image<float>& sinogram = scene.renderer.getSinogramImage();
    ASSERT_EQ(sinogram.getWidth(), 100u);
    ASSERT_EQ(sinogram.getHeight(), 2u);
    ASSERT_EQ(sinogram.getDepth(), 100u);
    EXPECT_FLOAT_EQ(sinogram.getSpacingY(), 90.0f);
    EXPECT_FLOAT_EQ(sinogram.getSpacingZ(), 1.0f);
    for (unsigned int row : {50u, 52u})
    {
        EXPECT_NEAR(sinogram.getPixel(30, 0, row), 5.0f, 1e-4f);
        EXPECT_NEAR(sinogram.getPixel(50, 1, row), 5.0f, 1e-4f);
        EXPECT_NEAR(sinogram.getPixel(50, 0, row), 0.0f, 1e-5f);
        EXPECT_NEAR(sinogram.getPixel(30, 1, row), 0.0f, 1e-5f);
        EXPECT_NEAR(sinogram.getPixel(5, 0, row), 0.0f, 1e-5f);
    }
    EXPECT_NEAR(sinogram.getPixel(30, 0, 20), 0.0f, 1e-5f);

    EXPECT_THROW(scene.renderer.computeSinogram(Matrix4x4<float>(), 0, 0, 0, 0, 1.0f), Exception);
    EXPECT_THROW(scene.renderer.computeProjectionSet(Matrix4x4<float>(), 0, 0, 0, 0, 1.0f),
                 Exception);

    scene.renderer.computeSinogram(Matrix4x4<float>(), 0, 0, 0, 1, 0.0f);
    EXPECT_FLOAT_EQ(scene.renderer.getSinogramImage().getSpacingY(), 0.0f);
}

// Draws the energy fluence with the display filters into a float target of
// the detector's size, the camera looking at the detector quad so that
// target pixel (i, j) shows texel (i, j).
class DisplayGLTest : public umbx_test::GLTest
{
protected:
    std::vector<float> draw(XRayRenderer& aRenderer, bool aLog, bool aPower, double aShift,
                            double aScale, double aGamma)
    {
        return umbx_test::drawDisplay(aRenderer, true, aLog, aPower, aShift, aScale, aGamma);
    }
};

// Background N E = 100 (the range's top b), the deep box's shadow
// 100 exp(-0.6) (its bottom a) and the thin box's 100 exp(-0.3) (v): each
// filter f shows (f(v) - f(a)) / (f(b) - f(a)), negated as 1 minus that.
TEST_F(DisplayGLTest, FiltersMapTheRangeOntoTheUnitInterval)
{
    RendererScene scene(true);
    scene.setFiltering(Filtering::None);
    scene.addBox(Box{Vec3<float>(6, -4, 0), Vec3<float>(8, 6, 12)},
                 0.5); // columns 22..29, rows 17..22
    scene.addBox(Box{Vec3<float>(-10, 10, 0), Vec3<float>(8, 6, 6)},
                 0.5); // columns 38..45, rows 31..36
    scene.initialise();
    scene.computeImage();
    XRayRenderer& renderer = scene.renderer;

    const double b = 1000.0 * double(0.1f);
    const double a = b * std::exp(-0.6);
    const double v = b * std::exp(-0.3);
    const unsigned int deep = 20 * WIDTH + 25;
    const unsigned int thin = 33 * WIDTH + 41;
    const unsigned int outside = 5 * WIDTH + 5;

    renderer.setNegativeDisplay(0);
    std::vector<float> plain = draw(renderer, false, false, 0.0, 1.0, 1.0);
    EXPECT_NEAR(renderer.getDisplayMin(), a, a * 1e-5);
    EXPECT_NEAR(renderer.getDisplayMax(), b, b * 1e-5);
    EXPECT_NEAR(plain[deep], 0.0f, 1e-4f);
    EXPECT_NEAR(plain[outside], 1.0f, 1e-4f);
    EXPECT_NEAR(plain[thin], (v - a) / (b - a), 1e-4);

    std::vector<float> log = draw(renderer, true, false, 0.0, 1.0, 1.0);
    EXPECT_NEAR(log[deep], 0.0f, 1e-4f);
    EXPECT_NEAR(log[outside], 1.0f, 1e-4f);
    EXPECT_NEAR(log[thin], (std::log10(v) - std::log10(a)) / (std::log10(b) - std::log10(a)), 1e-4);

    const double gamma = 0.4;
    std::vector<float> power = draw(renderer, false, true, 0.0, 1.0, gamma);
    EXPECT_NEAR(power[deep], 0.0f, 1e-4f);
    EXPECT_NEAR(power[outside], 1.0f, 1e-4f);
    EXPECT_NEAR(power[thin],
                (std::pow(v, gamma) - std::pow(a, gamma)) /
                    (std::pow(b, gamma) - std::pow(a, gamma)),
                1e-4);

    renderer.setNegativeDisplay(1);
    std::vector<float> negative = draw(renderer, false, false, 0.0, 1.0, 1.0);
    EXPECT_NEAR(negative[deep], 1.0f, 1e-4f);
    EXPECT_NEAR(negative[outside], 0.0f, 1e-4f);
    EXPECT_NEAR(negative[thin], 1.0 - (v - a) / (b - a), 1e-4);

    EXPECT_THROW(renderer.display(false, true, true, 0.0, 1.0, 0.4), Exception);
}

// A detector fully in the shadow of an opaque box: every pixel reads 0, the
// range is degenerate, and the caller's shift and scale apply: the log of 0
// gives log10(1e-9) = -9 before them.
TEST_F(DisplayGLTest, DegenerateRangeUsesTheCallersShiftAndScale)
{
    RendererScene scene(true);
    scene.setFiltering(Filtering::None);
    scene.addBox(Box{Vec3<float>(0, 0, 0), Vec3<float>(200, 200, 10)}, 1000.0);
    scene.initialise();
    scene.computeImage();
    XRayRenderer& renderer = scene.renderer;
    renderer.setNegativeDisplay(0);

    std::vector<float> log = draw(renderer, true, false, 0.0, 1.0, 1.0);
    EXPECT_EQ(renderer.getDisplayMin(), 0.0f);
    EXPECT_EQ(renderer.getDisplayMax(), 0.0f);
    EXPECT_NEAR(log[10 * WIDTH + 10], -9.0f, 1e-4f);

    std::vector<float> shifted = draw(renderer, true, false, 9.5, 2.0, 1.0);
    EXPECT_NEAR(shifted[10 * WIDTH + 10], 1.0f, 1e-4f); // (-9 + 9.5) x 2

    renderer.setNegativeDisplay(1);
    std::vector<float> negative = draw(renderer, false, false, 0.25, 2.0, 1.0);
    EXPECT_NEAR(negative[10 * WIDTH + 10], 0.5f, 1e-5f); // 1 - (0 + 0.25) x 2
}

} // namespace
