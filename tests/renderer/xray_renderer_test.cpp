// Renderer parts that need no OpenGL context: the water table, set-up
// validation and its exceptions, readiness warnings and material grouping.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Umbravis/CubeMesh.h"
#include "Umbravis/XRayRenderer.h"

using namespace Umbravis;

namespace
{

// The log-linear lookup never loads the table, so this runs before any test
// that loads it (tests of one file run in order of definition).
TEST(MuWaterTableTest, LogLinearLookupNeedsALoadedTable)
{
    try
    {
        XRayRenderer::getMuWaterLogLinearInterpolation(0.1f);
        // Another test of the binary may have loaded it already.
        SUCCEED();
    }
    catch (const Exception& error)
    {
        EXPECT_NE(std::string(error.what()).find("The mu water table is empty."),
                  std::string::npos);
    }
    EXPECT_FLOAT_EQ(XRayRenderer::getMuWaterLinearInterpolation(0.1f), 0.0171f);
    EXPECT_FLOAT_EQ(XRayRenderer::getMuWaterLogLinearInterpolation(0.1f), 0.0171f);
}

struct WaterCase
{
    float energy;      // MeV
    double linear;     // mm-1, from the table values (mu/rho in cm2/g times 0.1)
    double log_linear; // mm-1
};

void PrintTo(const WaterCase& aCase, std::ostream* aStream)
{
    *aStream << aCase.energy << " MeV";
}

class MuWaterLookupTest : public ::testing::TestWithParam<WaterCase>
{
};

TEST_P(MuWaterLookupTest, InterpolatesTheTable)
{
    XRayRenderer::loadMuWater();
    const WaterCase& c = GetParam();
    EXPECT_NEAR(XRayRenderer::getMuWaterLinearInterpolation(c.energy), c.linear, c.linear * 1e-5);
    EXPECT_NEAR(XRayRenderer::getMuWaterLogLinearInterpolation(c.energy), c.log_linear,
                c.log_linear * 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Energies, MuWaterLookupTest,
                         ::testing::Values(
                             // Below the first and above the last entry: the end values.
                             WaterCase{0.0005f, 408.0, 408.0},
                             WaterCase{200000.0f, 0.00213, 0.00213},
                             // Grid points, including 1.02 MeV.
                             WaterCase{0.1f, 0.0171, 0.0171}, WaterCase{1.02f, 0.00700, 0.00700},
                             // Halfway between 0.1 and 0.15 MeV: mean of 0.0171 and 0.0151, and the
                             // geometric mean for the logarithm interpolated linearly in energy.
                             WaterCase{0.125f, 0.0161, 0.0160689141}));

TEST(RendererSetUpTest, InvalidArgumentsThrowBeforeAnyResourceIsTouched)
{
    XRayRenderer renderer;
    XRayDetector detector;
    XRayBeam beam;
    EXPECT_THROW(renderer.initialise(0, GL_RGBA, &detector, &beam), InvalidInternalFormalException);
    EXPECT_EQ(renderer.getInternalFormatBits(), 0);
    EXPECT_THROW(renderer.initialise(0, GL_RGB16F, nullptr, &beam), NoDetectorException);
    EXPECT_EQ(renderer.getInternalFormatBits(), 16);
    EXPECT_THROW(renderer.initialise(0, GL_RGB32F, &detector, nullptr), NoBeamException);

    detector.setNumberOfPixels(0, 10);
    try
    {
        renderer.initialise(0, GL_RGB32F, &detector, &beam);
        FAIL() << "no exception";
    }
    catch (const InvalidImageSizeException& error)
    {
        const std::string text = error.what();
        EXPECT_EQ(text.rfind("Error: Invalid image size.\n", 0), 0u) << text;
        const std::string tail = "The width is 0px, the height is 10px.";
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    }
    EXPECT_EQ(renderer.getDetector(), nullptr);
    EXPECT_EQ(renderer.getNumberOfFBOs(), 0u);
}

TEST(RendererSetUpTest, IsReadyWarnsForEveryProblem)
{
    XRayRenderer renderer;
    XRayDetector detector;
    XRayBeam beam;

    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(renderer.isReady());
    std::string warnings = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find("WARNING: the X-ray detector has not been registered.\n"),
              std::string::npos);
    EXPECT_NE(warnings.find("WARNING: there is no 3D object to render.\n"), std::string::npos);
    std::size_t shader_warnings = 0;
    for (std::size_t at = warnings.find("shader programs is not valid"); at != std::string::npos;
         at = warnings.find("shader programs is not valid", at + 1))
    {
        ++shader_warnings;
    }
    EXPECT_EQ(shader_warnings, 7u);

    detector.setSourcePosition(Vec3<float>(1, 2, 3));
    detector.setDetectorPosition(Vec3<float>(1, 2, 3));
    detector.setNumberOfPixels(4, 4);
    detector.setPixelSize(1.0f, 1.0f);
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(renderer.computeImage(Matrix4x4<float>()), Exception);
    warnings = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(warnings.find("WARNING: the distance from the source"), std::string::npos)
        << "no detector was registered yet";
}

TEST(RendererSetUpTest, GroupsInnerObjectsByMaterialInOrderOfFirstAppearance)
{
    XRayRenderer renderer;
    CubeMesh<float> cube;
    cube.create(10.0, GL_UNSIGNED_INT);
    std::vector<std::unique_ptr<SceneGraphNode>> nodes;
    const double coefficients[4] = {0.05, 0.02, 0.05, 0.02};
    for (double mu : coefficients)
    {
        nodes.emplace_back(new SceneGraphNode("n", cube, Vec3<float>(0, 0, 0), nullptr));
        nodes.back()->getPhotonCrossSection().setLinearAttenuationCoefficient(mu);
        renderer.getInnerObjects().push_back(nodes.back().get());
    }

    // A grouping that is not stale stays as it is.
    renderer.groupInnerObjectsByMaterial();
    EXPECT_TRUE(renderer.getMaterialGroups().empty());

    renderer.invalidateMaterialGroups();
    renderer.groupInnerObjectsByMaterial();
    EXPECT_FALSE(renderer.areMaterialGroupsStale());
    const auto& groups = renderer.getMaterialGroups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0], (std::vector<SceneGraphNode*>{nodes[0].get(), nodes[2].get()}));
    EXPECT_EQ(groups[1], (std::vector<SceneGraphNode*>{nodes[1].get(), nodes[3].get()}));
}

} // namespace
