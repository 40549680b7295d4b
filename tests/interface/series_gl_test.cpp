// Sinograms and projection sets through the interface: units of the rotation
// centre, the layout of the 3-D results, refused counts and a renderer that
// is not ready. The interface keeps one process-wide simulation, so the run
// happens in a child process (this binary re-executed with
// UMBX_INTERFACE_SERIES_CHILD=1); run directly, the child test skips. Without
// an X display the parent skips too, or fails when CI is "true".

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "SimpleUMBX.h"
#include "Umbravis/Exception.h"
#include "interface/InterfaceTestSupport.h"
#include "support/ChildProcess.h"

namespace
{

using Volume = std::vector<std::vector<std::vector<float>>>;

bool isSeriesChild()
{
    return std::getenv("UMBX_INTERFACE_SERIES_CHILD") != nullptr;
}

// A 10 mm cube of 0.5 cm-1 centred at x = 20 mm, a parallel beam along +z on a
// detector of 100 x 100 pixels of 1 mm, up +y, right -x: the cube's shadow
// covers columns 25..34 and rows 45..54; one channel of 1000 photons of 0.1 MeV.
// Turned about the vertical line through the cube's centre, given in cm, the
// shadow stays where it is.
TEST(InterfaceSeriesChild, SeriesThroughTheInterface)
{
    if (!isSeriesChild())
    {
        GTEST_SKIP() << "runs in a child process of InterfaceSeries.*";
    }
    umbx_test::ensureDisplay();
    umbx::createWindow(-1, false);
    umbx::setSourcePosition(0, 0, -10, "cm");
    umbx::useParallelBeam();
    umbx::setMonoChromatic(0.1, "MeV", 1000);
    umbx::setDetectorPosition(0, 0, 10, "cm");
    umbx::setDetectorUpVector(0, 1, 0);
    umbx::setDetectorNumberOfPixels(100, 100);
    umbx::setDetectorPixelSize(1, 1, "mm");
    umbx::makeCube("A", 1, "cm");
    umbx::translateNode("A", 20, 0, 0, "mm");
    umbx::addPolygonMeshAsInnerSurface("A");
    umbx::setMu("A", 0.5, "cm-1");

    // No series yet: nothing to hand out or save.
    const auto refusal = [](auto call)
    {
        const std::string text = umbx_test::thrownText(call);
        return text.substr(0, text.find('\n'));
    };
    EXPECT_EQ(refusal([] { umbx::getLastSinogram(); }),
              "Error: No sinogram has been computed yet.");
    EXPECT_EQ(refusal([] { umbx::saveLastProjectionSet(); }),
              "Error: No projection set has been computed yet.");

    // Sinogram: slice r is detector row r, row k projection k. ln(E0 / I) x 10
    // pixels per cm = 0.5 x 1 cm x 10 in the shadow, 0 outside.
    const Volume sinogram = umbx::computeSinogram(2, 0, 0, "cm", 3, 90);
    ASSERT_EQ(sinogram.size(), 100u);
    ASSERT_EQ(sinogram[0].size(), 3u);
    ASSERT_EQ(sinogram[0][0].size(), 100u);
    for (unsigned int k = 0; k < 3; ++k)
    {
        EXPECT_NEAR(sinogram[50][k][30], 5.0f, 1e-4f) << "projection " << k;
        EXPECT_NEAR(sinogram[50][k][50], 0.0f, 1e-5f) << "projection " << k;
        EXPECT_NEAR(sinogram[20][k][30], 0.0f, 1e-5f) << "projection " << k;
    }
    EXPECT_EQ(umbx::getLastSinogram(), sinogram);

    // Projection set: slice k is projection k, row j detector row j.
    const Volume set = umbx::computeProjectionSet(20, 0, 0, "mm", 2, 90);
    ASSERT_EQ(set.size(), 2u);
    ASSERT_EQ(set[0].size(), 100u);
    ASSERT_EQ(set[0][0].size(), 100u);
    const double incident = 1000 * double(0.1f);
    for (unsigned int k = 0; k < 2; ++k)
    {
        EXPECT_NEAR(set[k][50][30], incident * std::exp(-0.5), 1e-4 * incident);
        EXPECT_NEAR(set[k][50][50], incident, 1e-5 * incident);
    }
    EXPECT_EQ(umbx::getLastProjectionSet(), set);

    // Turned about the origin instead, a quarter turn carries the cube to
    // x = 0: columns 45..54.
    const Volume about_origin = umbx::computeProjectionSet(0, 0, 0, "cm", 2, 90);
    EXPECT_NEAR(about_origin[1][50][50], incident * std::exp(-0.5), 1e-4 * incident);
    EXPECT_NEAR(about_origin[1][50][30], incident, 1e-5 * incident);

    // No count, a negative count and an unknown unit are refused.
    EXPECT_THROW(umbx::computeSinogram(0, 0, 0, "cm", 0, 90), Umbravis::Exception);
    EXPECT_THROW(umbx::computeProjectionSet(0, 0, 0, "cm", -4, 90), Umbravis::Exception);
    EXPECT_THROW(umbx::computeProjectionSet(0, 0, 0, "furlong", 2, 90), Umbravis::Exception);
    EXPECT_EQ(refusal([] { umbx::computeSinogram(std::nan(""), 0, 0, "cm", 2, 90); }),
              "Error: ERROR: Invalid rotation centre (nan, 0, 0 cm) or angular step (90 "
              "degrees): they must be finite.");
    EXPECT_EQ(refusal([] { umbx::computeProjectionSet(0, 0, 0, "cm", 2, HUGE_VAL); }),
              "Error: ERROR: Invalid rotation centre (0, 0, 0 cm) or angular step (inf "
              "degrees): they must be finite.");
    // The refused series leave the last ones as they were.
    EXPECT_EQ(umbx::getLastSinogram(), sinogram);
    EXPECT_EQ(umbx::getLastProjectionSet(), about_origin);

    // Nothing to render: refused, saying why; the last series stay.
    umbx::removePolygonMeshesFromXRayRenderer();
    EXPECT_EQ(refusal([] { umbx::computeSinogram(0, 0, 0, "cm", 5, 1); }),
              "Error: ERROR: X-ray renderer not ready: there is no 3D object to render.");
    EXPECT_EQ(umbx::getLastSinogram(), sinogram);
    EXPECT_EQ(umbx::getLastProjectionSet(), about_origin);
}

TEST(InterfaceSeries, SeriesThroughTheInterface)
{
    umbx_test::requireDisplay();
    if (IsSkipped() || HasFatalFailure())
        return;
    const umbx_test::ChildRun run = umbx_test::runChildTest(
        "UMBX_INTERFACE_SERIES_CHILD", "InterfaceSeriesChild", "SeriesThroughTheInterface");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out << run.err;
}

} // namespace
