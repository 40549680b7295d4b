// Detector and source geometry: derived vectors and the source shapes' sample points.

#include <gtest/gtest.h>

#include <cmath>

#include "Umbravis/XRayDetector.h"

using namespace Umbravis;

namespace
{

// Compares one component at a time, so a failure names the axis that is off. A tolerance of 0 asks
// for exactly equal values, though 0 and -0 still match.
void expectVec3Near(const Vec3<float>& anActual, const Vec3<float>& anExpected, float aTolerance)
{
    EXPECT_NEAR(anActual.x, anExpected.x, aTolerance);
    EXPECT_NEAR(anActual.y, anExpected.y, aTolerance);
    EXPECT_NEAR(anActual.z, anExpected.z, aTolerance);
}

TEST(XRayDetectorTest, OrientationFollowsSourceDetectorAndUpVector)
{
    XRayDetector detector;
    // A new detector has no shape; the setSourcePosition call below is what turns it into a point
    // source, as the last check of this test expects.
    EXPECT_EQ(detector.getSourceShape(), XRayDetector::NO_SOURCE_SHAPE);
    detector.setSourcePosition(Vec3<float>(0, 0, -100));
    detector.setDetectorPosition(Vec3<float>(0, 0, 100));
    // Deliberately not of unit length: getUpVector must return it normalised.
    detector.setUpVector(Vec3<float>(0, 5, 0));
    detector.setNumberOfPixels(100, 100);
    detector.setPixelSize(1.0f, 1.0f);

    EXPECT_FLOAT_EQ(detector.getDistanceSourceDetector(), 200.0f);
    expectVec3Near(detector.getUpVector(), Vec3<float>(0, 1, 0), 0.0f);
    expectVec3Near(detector.getDirection(), Vec3<float>(0, 0, 1), 0.0f);
    // Direction x up: (0, 0, 1) x (0, 1, 0) = (-1, 0, 0). Swapping the operands would flip the
    // sign and mirror the detector's columns.
    expectVec3Near(detector.getRightVector(), Vec3<float>(-1, 0, 0), 0.0f);
    expectVec3Near(detector.getPlaneNormal(), Vec3<float>(0, 0, 1), 0.0f);
    // 2 atan(50 / 200) in degrees.
    EXPECT_NEAR(detector.getFieldOfView(), 2.0 * std::atan(0.25) * 180.0 / M_PI, 1e-4);
    EXPECT_EQ(detector.getSourceShape(), XRayDetector::POINT_SOURCE);
}

TEST(XRayDetectorTest, PhysicalSizeDoesNotDependOnTheOrderOfTheSetters)
{
    XRayDetector a;
    a.setNumberOfPixels(640, 320);
    // With the pixel count known but no pixel size yet, the width must read 0.
    EXPECT_FLOAT_EQ(a.getWidthInUnitsOfLength(), 0.0f);
    a.setPixelSize(0.5f, 0.25f);
    XRayDetector b;
    b.setPixelSize(0.5f, 0.25f);
    b.setNumberOfPixels(640, 320);
    // Both orders must give 640 x 0.5 = 320 across and 320 x 0.25 = 80 down. The two pixel sizes
    // differ so that swapped axes would show (640 x 0.25 = 160).
    for (const XRayDetector* detector : {&a, &b})
    {
        EXPECT_FLOAT_EQ(detector->getWidthInUnitsOfLength(), 320.0f);
        EXPECT_FLOAT_EQ(detector->getHeightInUnitsOfLength(), 80.0f);
        EXPECT_EQ(detector->getNumberOfPixelsAcross(), 640u);
        EXPECT_EQ(detector->getNumberOfPixelsDown(), 320u);
    }
}

TEST(XRayDetectorTest, LineSourceRunsFromEndToEnd)
{
    XRayDetector detector;
    detector.setDetectorPosition(Vec3<float>(0, 0, 100));
    detector.setUpVector(Vec3<float>(0, 1, 0));
    // The direction has length 3 and must be normalised: five points over a length of 4 are 4 / (5
    // - 1) = 1 apart. Unnormalised, they would spread over 12.
    detector.setLineSource(Vec3<float>(0, 0, 0), Vec3<float>(3, 0, 0), 5, 4.0f);
    EXPECT_EQ(detector.getSourceShape(), XRayDetector::LINE_SOURCE);
    ASSERT_EQ(detector.getSourcePositionSet().size(), 5u);
    for (unsigned int i = 0; i < 5; ++i)
    {
        // The points are centred on the source and include both ends: i = 0 gives x = -2, i = 4
        // gives x = 2.
        expectVec3Near(detector.getSourcePositionSet()[i], Vec3<float>(float(i) - 2.0f, 0, 0),
                       1e-6f);
    }

    // One sample has no spacing, since length / (n - 1) would divide by 0. It must fall on the
    // centre and count as a point source.
    detector.setLineSource(Vec3<float>(1, 2, 3), Vec3<float>(1, 0, 0), 1, 4.0f);
    EXPECT_EQ(detector.getSourceShape(), XRayDetector::POINT_SOURCE);
    ASSERT_EQ(detector.getSourcePositionSet().size(), 1u);
    expectVec3Near(detector.getSourcePositionSet()[0], Vec3<float>(1, 2, 3), 0.0f);
}

TEST(XRayDetectorTest, SquareAndCubeSourcesSampleTheirArea)
{
    XRayDetector detector;
    detector.setDetectorPosition(Vec3<float>(0, 0, 100));
    detector.setUpVector(Vec3<float>(0, 1, 0));

    detector.setSquareSource(Vec3<float>(0, 0, -100), 3, 2.0f);
    EXPECT_EQ(detector.getSourceShape(), XRayDetector::SQUARE_SOURCE);
    const std::vector<Vec3<float>>& square = detector.getSourcePositionSet();
    // The count is per side: 3 x 3 points, 2 / (3 - 1) = 1 apart.
    ASSERT_EQ(square.size(), 9u);
    // r0 = (0, 0, 1) x (0, 1, 0) = (-1, 0, 0): rows run along -x, then up.
    expectVec3Near(square[0], Vec3<float>(1, -1, -100), 1e-5f);
    expectVec3Near(square[1], Vec3<float>(0, -1, -100), 1e-5f);
    // Index 3 starts the second row, one step up from square[0].
    expectVec3Near(square[3], Vec3<float>(1, 0, -100), 1e-5f);
    expectVec3Near(square[8], Vec3<float>(-1, 1, -100), 1e-5f);

    // The cube follows the world axes, not the detector's: x varies fastest, then y, then z, so
    // the index is ix + 3 iy + 9 iz and the last point is 2 + 6 + 18 = 26.
    detector.setCubeSource(Vec3<float>(10, 0, 0), 3, 2.0f);
    EXPECT_EQ(detector.getSourceShape(), XRayDetector::CUBE_SOURCE);
    const std::vector<Vec3<float>>& cube = detector.getSourcePositionSet();
    ASSERT_EQ(cube.size(), 27u);
    expectVec3Near(cube[0], Vec3<float>(9, -1, -1), 1e-6f);
    expectVec3Near(cube[1], Vec3<float>(10, -1, -1), 1e-6f);
    expectVec3Near(cube[3], Vec3<float>(9, 0, -1), 1e-6f);
    expectVec3Near(cube[9], Vec3<float>(9, -1, 0), 1e-6f);
    expectVec3Near(cube[26], Vec3<float>(11, 1, 1), 1e-6f);
}

TEST(XRayDetectorTest, PointAndParallelShapesAndTheirSamplePoints)
{
    XRayDetector detector;
    detector.setDetectorPosition(Vec3<float>(0, 0, 100));
    detector.setUpVector(Vec3<float>(0, 1, 0));
    detector.setCubeSource(Vec3<float>(0, 0, -50), 2, 2.0f);
    // Changes the shape only: the 2 x 2 x 2 sample points of the cube stay.
    detector.usePointSource();
    EXPECT_EQ(detector.getSourceShape(), XRayDetector::POINT_SOURCE);
    EXPECT_EQ(detector.getSourcePositionSet().size(), 8u);

    detector.useParallelBeam();
    EXPECT_EQ(detector.getSourceShape(), XRayDetector::PARALLEL_BEAM);
    ASSERT_EQ(detector.getSourcePositionSet().size(), 1u);
    // The single point left is the cube's centre, which was not itself a sample: those lay at z =
    // -51 and -49.
    expectVec3Near(detector.getSourcePositionSet()[0], Vec3<float>(0, 0, -50), 0.0f);

    // Restores eight points, so that the next call is seen to replace them with one, unlike
    // usePointSource.
    detector.setCubeSource(Vec3<float>(0, 0, -50), 2, 2.0f);
    detector.setSourcePosition(Vec3<float>(0, 0, -60));
    EXPECT_EQ(detector.getSourceShape(), XRayDetector::POINT_SOURCE);
    ASSERT_EQ(detector.getSourcePositionSet().size(), 1u);
    // Nothing has been drawn here, so the change is still pending.
    EXPECT_TRUE(detector.hasGeometryChanged());
}

} // namespace
