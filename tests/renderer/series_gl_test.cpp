// Rotation series: projection sets and sinograms of boxes turned in known
// steps, compared with single projections at the same angles and with
// Beer-Lambert by hand, and series refused before drawing. The binary runs
// once per GLSL edition.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Umbravis/CubeMesh.h"
#include "Umbravis/Exception.h"
#include "Umbravis/Image.h"
#include "Umbravis/Matrix4x4.h"
#include "Umbravis/SceneGraphNode.h"
#include "Umbravis/XRayBeam.h"
#include "Umbravis/XRayDetector.h"
#include "Umbravis/XRayRenderer.h"
#include "renderer/RendererTestSupport.h"
#include "support/GLTestContext.h"
#include "support/ThrownText.h"

using namespace Umbravis;

namespace
{

// One channel of 1000 photons of 0.1 MeV: an unattenuated pixel receives
// E0 = 1000 x 0.1f MeV.
constexpr float PHOTON_COUNT = umbx_test::BOX_SCENE_PHOTON_COUNT;
constexpr float ENERGY = umbx_test::BOX_SCENE_ENERGY; // MeV

// Energy fluence from 32-bit float targets: path lengths of ~1 cm are good to
// ~1e-6 cm, so ln(E0 / I) = mu L is good to ~1e-5 for mu of 0.5 cm-1.
constexpr double LINE_INTEGRAL_TOLERANCE = 1e-4;

// Detector, beam, renderer and box nodes for one series.
using SeriesScene = umbx_test::BoxScene;

// Projection k of a series: the scene moved by aMatrix, then turned by k x
// aStep degrees about anAxis through aCentre.
Matrix4x4<float> turned(const Matrix4x4<float>& aMatrix, const Vec3<float>& aCentre,
                        const Vec3<float>& anAxis, float anAngle)
{
    return Matrix4x4<float>::buildTranslationMatrix(aCentre) *
           Matrix4x4<float>::buildRotationMatrix(anAngle, anAxis) *
           Matrix4x4<float>::buildTranslationMatrix(-aCentre.x, -aCentre.y, -aCentre.z) * aMatrix;
}

struct Geometry
{
    const char* name;
    bool parallel;
    Vec3<float> up;
};

void PrintTo(const Geometry& aGeometry, std::ostream* aStream)
{
    *aStream << aGeometry.name;
}

class RotationSeriesGeometryTest : public umbx_test::GLTest,
                                   public ::testing::WithParamInterface<Geometry>
{
};

// Two boxes of different materials, off the rotation axis, under a modelling
// matrix that already moves and tilts them: slice k of the projection set is
// the image that computeImage gives for the scene turned by k x 37 degrees
// about the detector's up vector through the centre (5, 2, -3) mm.
TEST_P(RotationSeriesGeometryTest, ProjectionSetSlicesAreSingleImagesAtTheirAngles)
{
    const Geometry geometry = GetParam();
    SeriesScene scene(geometry.parallel, geometry.up, 40, 30, 1.5f, 2.0f);
    scene.addBox(Vec3<float>(8, -3, 2), Vec3<float>(10, 6, 14), 0.5);
    scene.addBox(Vec3<float>(-12, 6, -4), Vec3<float>(6, 8, 6), 1.3);
    scene.initialise();

    const Matrix4x4<float> matrix = Matrix4x4<float>::buildTranslationMatrix(3, -2, 1) *
                                    Matrix4x4<float>::buildRotationMatrix(20, 1, 0, 0);
    const Vec3<float> centre(5, 2, -3);
    const unsigned int count = 5;
    const float step = 37.0f;
    scene.renderer.computeProjectionSet(matrix, centre.x, centre.y, centre.z, count, step);
    const Image<float> set = scene.renderer.getProjectionSetImage();

    ASSERT_EQ(set.getWidth(), 40u);
    ASSERT_EQ(set.getHeight(), 30u);
    ASSERT_EQ(set.getDepth(), count);
    EXPECT_FLOAT_EQ(set.getSpacingX(), 1.5f);
    EXPECT_FLOAT_EQ(set.getSpacingY(), 2.0f);
    EXPECT_FLOAT_EQ(set.getSpacingZ(), step);

    const double incident = double(PHOTON_COUNT * ENERGY);
    std::vector<float> previous;
    for (unsigned int k = 0; k < count; ++k)
    {
        const std::vector<float> single =
            scene.computeImage(turned(matrix, centre, geometry.up, float(k) * step));
        unsigned int shadowed = 0;
        for (unsigned int j = 0; j < 30; ++j)
        {
            for (unsigned int i = 0; i < 40; ++i)
            {
                const float expected = single[j * 40 + i];
                ASSERT_NEAR(set.getPixel(i, j, k), expected, 1e-6 * incident)
                    << "projection " << k << ", pixel (" << i << ", " << j << ")";
                shadowed += expected < 0.99 * incident;
            }
        }
        // The boxes are in view and the views differ from one step to the next.
        EXPECT_GT(shadowed, 20u) << "projection " << k;
        EXPECT_NE(single, previous) << "projection " << k;
        previous = single;
    }
}

INSTANTIATE_TEST_SUITE_P(SourcesAndUpVectors, RotationSeriesGeometryTest,
                         ::testing::Values(Geometry{"ParallelUpY", true, Vec3<float>(0, 1, 0)},
                                           Geometry{"PointSourceUpY", false, Vec3<float>(0, 1, 0)},
                                           Geometry{"PointSourceUpX", false, Vec3<float>(1, 0, 0)}),
                         [](const ::testing::TestParamInfo<Geometry>& anInfo)
                         { return anInfo.param.name; });

class RotationSeriesGLTest : public umbx_test::GLTest
{
};

// The sinogram is the projection set converted pixel by pixel: slice r, row k
// holds ln(E0 / I) x W / (w / 10) of row r of projection k. The detector is
// 40 x 30 pixels of 1.5 x 2 mm, so the scale is 40 / 6 pixels per cm. An
// opaque box lets no energy through: those pixels give an infinite value.
TEST_F(RotationSeriesGLTest, SinogramIsTheScaledLogarithmOfTheProjectionSet)
{
    SeriesScene scene(false, Vec3<float>(0, 1, 0), 40, 30, 1.5f, 2.0f);
    scene.addBox(Vec3<float>(8, -3, 2), Vec3<float>(10, 6, 14), 0.5);
    scene.addBox(Vec3<float>(-12, 6, -4), Vec3<float>(6, 8, 6), 1000.0);
    scene.initialise();

    const unsigned int count = 4;
    scene.renderer.computeProjectionSet(Matrix4x4<float>(), 1, 0, 2, count, 25.0f);
    const Image<float> set = scene.renderer.getProjectionSetImage();
    scene.renderer.computeSinogram(Matrix4x4<float>(), 1, 0, 2, count, 25.0f);
    const Image<float>& sinogram = scene.renderer.getSinogramImage();

    ASSERT_EQ(sinogram.getWidth(), 40u);
    ASSERT_EQ(sinogram.getHeight(), count);
    ASSERT_EQ(sinogram.getDepth(), 30u);
    EXPECT_FLOAT_EQ(sinogram.getSpacingX(), 1.5f);
    EXPECT_FLOAT_EQ(sinogram.getSpacingY(), 25.0f);
    EXPECT_FLOAT_EQ(sinogram.getSpacingZ(), 2.0f);

    const double incident = double(PHOTON_COUNT * ENERGY);
    const double pixels_per_cm = 40.0 / 6.0;
    unsigned int opaque = 0;
    unsigned int attenuated = 0;
    for (unsigned int r = 0; r < 30; ++r)
    {
        for (unsigned int k = 0; k < count; ++k)
        {
            for (unsigned int i = 0; i < 40; ++i)
            {
                const double energy = set.getPixel(i, r, k);
                const float value = sinogram.getPixel(i, k, r);
                if (energy == 0.0)
                {
                    EXPECT_TRUE(std::isinf(value) && value > 0)
                        << "row " << r << ", projection " << k << ", column " << i;
                    ++opaque;
                    continue;
                }
                const double expected = std::log(incident / energy) * pixels_per_cm;
                ASSERT_NEAR(value, expected, 1e-4 * (1.0 + expected))
                    << "row " << r << ", projection " << k << ", column " << i;
                attenuated += expected > 0.1;
            }
        }
    }
    EXPECT_GT(opaque, 20u);
    EXPECT_GT(attenuated, 20u);
}

// A 10 mm cube of 0.5 cm-1 centred on the rotation axis, parallel beam, 100 x
// 100 pixels of 1 mm (10 pixels per cm), turned by 0, 45 and 90 degrees. Along
// detector row 50 the ray at lateral offset x crosses 10 mm of the cube for
// |x| < 5 mm unturned and a quarter turn; turned by 45 degrees the square's
// diagonal faces the beam and the chord is 10 sqrt(2) - 2 |x| mm. The
// sinogram value is 0.5 cm-1 x chord (cm) x 10: 5.0 across the plain shadow,
// 0 outside.
TEST_F(RotationSeriesGLTest, SinogramOfACubeTurnedByEighthTurns)
{
    SeriesScene scene(true, Vec3<float>(0, 1, 0), 100, 100, 1.0f, 1.0f);
    scene.renderer.setGPUCleaning(false);
    scene.addBox(Vec3<float>(0, 0, 0), Vec3<float>(10, 10, 10), 0.5);
    scene.initialise();
    scene.renderer.computeSinogram(Matrix4x4<float>(), 0, 0, 0, 3, 45.0f);
    const Image<float>& sinogram = scene.renderer.getSinogramImage();
    ASSERT_EQ(sinogram.getHeight(), 3u);

    const double half_diagonal = 5.0 * std::sqrt(2.0);
    for (unsigned int row : {46u, 50u, 53u})
    {
        for (unsigned int i = 0; i < 100; ++i)
        {
            // Pixel centres lie 0.5 mm off the whole millimetres; the sign of x
            // does not matter here, the cube being symmetric.
            const double x = double(i) + 0.5 - 50.0;
            const double ax = std::abs(x);
            for (unsigned int k : {0u, 2u})
            {
                if (std::abs(ax - 5.0) < 1.0)
                {
                    continue; // silhouette
                }
                const double expected = ax < 5.0 ? 5.0 : 0.0;
                EXPECT_NEAR(sinogram.getPixel(i, k, row), expected, LINE_INTEGRAL_TOLERANCE)
                    << "row " << row << ", projection " << k << ", column " << i;
            }
            if (std::abs(ax - half_diagonal) < 1.0)
            {
                continue;
            }
            const double chord = ax < half_diagonal ? 2.0 * (half_diagonal - ax) : 0.0; // mm
            EXPECT_NEAR(sinogram.getPixel(i, 1, row), 0.5 * chord, LINE_INTEGRAL_TOLERANCE)
                << "row " << row << ", eighth turn, column " << i;
        }
    }
    // Rows above and below the cube see the full beam in every projection.
    for (unsigned int k = 0; k < 3; ++k)
    {
        EXPECT_NEAR(sinogram.getPixel(50, k, 20), 0.0f, 1e-5f);
        EXPECT_NEAR(sinogram.getPixel(50, k, 80), 0.0f, 1e-5f);
    }
}

// A single projection with no step: spacing 1.0 across projections in the
// projection set, the step itself (0) in the sinogram; a count of zero is
// refused by both; a renderer with nothing to draw fails on the first
// projection and leaves both results zero-filled at their new size.
TEST_F(RotationSeriesGLTest, DegenerateSeriesAndFailures)
{
    SeriesScene scene(true, Vec3<float>(0, 1, 0), 16, 8, 1.0f, 1.0f);
    scene.addBox(Vec3<float>(2, 1, 0), Vec3<float>(6, 4, 10), 0.5);
    scene.initialise();

    scene.renderer.computeProjectionSet(Matrix4x4<float>(), 0, 0, 0, 1, 0.0f);
    const Image<float>& set = scene.renderer.getProjectionSetImage();
    ASSERT_EQ(set.getDepth(), 1u);
    EXPECT_FLOAT_EQ(set.getSpacingZ(), 1.0f);
    const std::vector<float> unturned = scene.computeImage(Matrix4x4<float>());
    EXPECT_EQ(std::vector<float>(set.getRawData(), set.getRawData() + 16 * 8), unturned);

    scene.renderer.computeSinogram(Matrix4x4<float>(), 0, 0, 0, 1, 0.0f);
    EXPECT_EQ(scene.renderer.getSinogramImage().getHeight(), 1u);
    EXPECT_EQ(scene.renderer.getSinogramImage().getSpacingY(), 0.0f);

    for (bool sinogram : {false, true})
    {
        try
        {
            if (sinogram)
            {
                scene.renderer.computeSinogram(Matrix4x4<float>(), 0, 0, 0, 0, 10.0f);
            }
            else
            {
                scene.renderer.computeProjectionSet(Matrix4x4<float>(), 0, 0, 0, 0, 10.0f);
            }
            ADD_FAILURE() << "a count of zero was accepted";
        }
        catch (const Exception& e)
        {
            EXPECT_NE(std::string(e.what()).find("Error: The number of projections is zero."),
                      std::string::npos)
                << e.what();
        }
    }

    // A series refused before its first projection is drawn (here: no object) keeps
    // the results of the last one.
    const Image<float> kept_set = scene.renderer.getProjectionSetImage();
    const Image<float> kept_sinogram = scene.renderer.getSinogramImage();
    scene.renderer.getInnerObjects().clear();
    scene.renderer.invalidateMaterialGroups();
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(scene.renderer.computeProjectionSet(Matrix4x4<float>(), 0, 0, 0, 3, 10.0f),
                 Exception);
    EXPECT_FALSE(scene.renderer.hasDrawingBegun());
    EXPECT_THROW(scene.renderer.computeSinogram(Matrix4x4<float>(), 0, 0, 0, 3, 10.0f), Exception);
    EXPECT_FALSE(scene.renderer.hasDrawingBegun());
    ::testing::internal::GetCapturedStderr();
    for (const auto& pair : {std::make_pair(&kept_set, &scene.renderer.getProjectionSetImage()),
                             std::make_pair(&kept_sinogram, &scene.renderer.getSinogramImage())})
    {
        const Image<float>& kept = *pair.first;
        const Image<float>& now = *pair.second;
        ASSERT_EQ(now.getVoxelCount(), kept.getVoxelCount());
        EXPECT_EQ(std::vector<float>(now.getRawData(), now.getRawData() + now.getVoxelCount()),
                  std::vector<float>(kept.getRawData(), kept.getRawData() + kept.getVoxelCount()));
    }
}

// A 10 mm box at the origin under the point source at (0, 0, -100) mm, turned
// by 90 degrees a step about the vertical line through (0, 0, -50) mm: at 90
// degrees it sits at x = -50 or 50 mm, beside the source's rays, and at 180
// degrees (the third projection) its centre lands on the source. A series of
// two is computed; one of three is refused before anything is drawn, naming
// the box, and leaves the last image and both series as they were.
TEST_F(RotationSeriesGLTest, SourceInsideAnObjectAtALaterProjectionIsRefused)
{
    SeriesScene scene(false, Vec3<float>(0, 1, 0), 24, 16, 2.0f, 2.0f);
    const SceneGraphNode* box = scene.addBox(Vec3<float>(0, 0, 0), Vec3<float>(10, 10, 10), 0.5);
    scene.initialise();
    const Vec3<float> centre(0, 0, -50);
    scene.renderer.computeSinogram(Matrix4x4<float>(), centre.x, centre.y, centre.z, 2, 90.0f);
    scene.renderer.computeProjectionSet(Matrix4x4<float>(), centre.x, centre.y, centre.z, 2, 90.0f);
    const Image<float> kept_set = scene.renderer.getProjectionSetImage();
    const Image<float> kept_sinogram = scene.renderer.getSinogramImage();
    // The last image: the unturned box's shadow, 20 mm across at the detector.
    const std::vector<float> kept_image = scene.computeImage();
    ASSERT_LT(kept_image[8 * 24 + 12], 0.9 * double(PHOTON_COUNT * ENERGY));

    for (bool sinogram : {false, true})
    {
        SCOPED_TRACE(sinogram ? "sinogram" : "projection set");
        const std::string message = umbx_test::thrownText(
            [&]
            {
                if (sinogram)
                    scene.renderer.computeSinogram(Matrix4x4<float>(), centre.x, centre.y, centre.z,
                                                   3, 90.0f);
                else
                    scene.renderer.computeProjectionSet(Matrix4x4<float>(), centre.x, centre.y,
                                                        centre.z, 3, 90.0f);
            });
        EXPECT_NE(message.find("Error: The source point (0, 0, -100) mm lies inside the object \"" +
                               box->getLabel() + "\""),
                  std::string::npos)
            << message;
        EXPECT_FALSE(scene.renderer.hasDrawingBegun());
        const float* now = scene.renderer.getFBO(XRayRenderer::ENERGY_FLUENCE);
        EXPECT_EQ(std::vector<float>(now, now + 24 * 16), kept_image);
        for (const auto& pair :
             {std::make_pair(&kept_set, &scene.renderer.getProjectionSetImage()),
              std::make_pair(&kept_sinogram, &scene.renderer.getSinogramImage())})
        {
            const Image<float>& kept = *pair.first;
            const Image<float>& result = *pair.second;
            EXPECT_EQ(result.getDepth(), kept.getDepth());
            EXPECT_EQ(result.getHeight(), kept.getHeight());
            EXPECT_EQ(
                std::vector<float>(result.getRawData(),
                                   result.getRawData() + result.getVoxelCount()),
                std::vector<float>(kept.getRawData(), kept.getRawData() + kept.getVoxelCount()));
        }
    }
}

} // namespace
