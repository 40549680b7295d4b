// Display of the energy fluence on the detector quad: the display range and
// the range, logarithmic, power-law and negative filters, checked on a
// read-back of the drawn quad for small images written straight into the
// energy-fluence texture. The binary runs once per GLSL edition.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Umbravis/Exception.h"
#include "Umbravis/FramebufferObject.h"
#include "Umbravis/OpenGLUtilities.h"
#include "Umbravis/XRayBeam.h"
#include "Umbravis/XRayDetector.h"
#include "Umbravis/XRayRenderer.h"
#include "renderer/RendererTestSupport.h"
#include "support/GLTestContext.h"

using namespace Umbravis;

namespace
{

constexpr unsigned int WIDTH = 8;  // pixels across
constexpr unsigned int HEIGHT = 4; // pixels down

// Energy of an unattenuated pixel: 10000 photons of 0.1 MeV, 1000 MeV in float.
constexpr float TOTAL_ENERGY = 1000.0f;

// The program computes in single precision (log10 and pow included): 1e-4 on
// displayed values of order 1.
constexpr double DISPLAY_TOLERANCE = 1e-4;

// The renderer of an 8 x 4 detector of 1 mm pixels (right vector -x, up +y)
// and the drawing of its detector quad into a float target of the same size.
class DisplayFilterTest : public umbx_test::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
        {
            return;
        }
        m_detector.setSourcePosition(Vec3<float>(0, 0, -100));
        m_detector.setDetectorPosition(Vec3<float>(0, 0, 100));
        m_detector.setUpVector(Vec3<float>(0, 1, 0));
        m_detector.setNumberOfPixels(WIDTH, HEIGHT);
        m_detector.setPixelSize(1.0f, 1.0f);
        m_beam.addEnergyChannel(0.1f, 1.0f, 10000.0f);
        m_renderer.initialise(XRayRenderer::OPENGL, GL_RGB32F, &m_detector, &m_beam);
        ASSERT_EQ(m_beam.getEnergyChannel(0).photonCount * m_beam.getEnergyChannel(0).energy,
                  TOTAL_ENERGY);
    }

    // Writes anImage (W x H, row by row) into all three channels of the
    // energy-fluence texture, where computeImage would leave it.
    void setEnergyFluence(const std::vector<float>& anImage)
    {
        std::vector<float> rgb;
        for (float value : anImage)
        {
            rgb.insert(rgb.end(), {value, value, value});
        }
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glBindTexture(GL_TEXTURE_2D, m_renderer.getTextureId(XRayRenderer::ENERGY_FLUENCE));
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, WIDTH, HEIGHT, GL_RGB, GL_FLOAT, rgb.data());
        glBindTexture(GL_TEXTURE_2D, GLuint(bound));
        ASSERT_EQ(takeGLError(), unsigned(GL_NO_ERROR));
    }

    // The display drawn into a float target of the detector's size (red channel).
    std::vector<float> draw(bool aRecompute, bool aLog, bool aPower, double aShift, double aScale,
                            double aGamma)
    {
        return umbx_test::drawDisplay(m_renderer, aRecompute, aLog, aPower, aShift, aScale, aGamma);
    }

    XRayDetector m_detector;
    XRayBeam m_beam;
    XRayRenderer m_renderer;
};

// Pixel p of the ramp: anOffset + 40 p, from anOffset to anOffset + 1240 MeV,
// so the pixels above 1000 MeV lie beyond the beam's energy.
std::vector<float> ramp(float anOffset)
{
    std::vector<float> image(WIDTH * HEIGHT);
    for (unsigned int p = 0; p < image.size(); ++p)
    {
        image[p] = anOffset + 40.0f * float(p);
    }
    return image;
}

// ---------------------------------------------------------------- range

struct RangeCase
{
    const char* name;
    std::vector<float> image;
    float min;
    float max;
};

void PrintTo(const RangeCase& aCase, std::ostream* aStream)
{
    *aStream << aCase.name;
}

class DisplayRangeTest : public DisplayFilterTest, public ::testing::WithParamInterface<RangeCase>
{
};

TEST_P(DisplayRangeTest, RangeOfTheEnergyFluence)
{
    const RangeCase& range = GetParam();
    setEnergyFluence(range.image);
    m_renderer.updateDisplayRange();
    EXPECT_EQ(m_renderer.getDisplayMin(), range.min);
    EXPECT_EQ(m_renderer.getDisplayMax(), range.max);
}

constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();
constexpr float INFINITE = std::numeric_limits<float>::infinity();

// anImage with aValues written into every third pixel from pixel 1 on.
std::vector<float> withValues(std::vector<float> anImage, const std::vector<float>& aValues)
{
    for (unsigned int p = 0; p < aValues.size(); ++p)
    {
        anImage[p * 3 + 1] = aValues[p];
    }
    return anImage;
}

INSTANTIATE_TEST_SUITE_P(
    Images, DisplayRangeTest,
    ::testing::Values(
        // Minimum and maximum of the finite values; NaN and both infinities skipped.
        RangeCase{"SkipsNonFiniteValues",
                  withValues(std::vector<float>(WIDTH* HEIGHT, 300.0f),
                             {NOT_A_NUMBER, INFINITE, -INFINITE, 12.5f, 640.0f}),
                  12.5f, 640.0f},
        // Brighter than the beam's energy: the maximum stops at sum N E.
        RangeCase{"MaximumStopsAtTheBeamEnergy", ramp(2.0f), 2.0f, TOTAL_ENERGY},
        // A negative minimum becomes 0.
        RangeCase{"NegativeMinimumBecomesZero",
                  withValues(std::vector<float>(WIDTH* HEIGHT, 30.0f), {-5.0f, 50.0f}), 0.0f,
                  50.0f},
        // A flat image: the minimum becomes 0, the maximum stays.
        RangeCase{"FlatImage", std::vector<float>(WIDTH* HEIGHT, 7.0f), 0.0f, 7.0f},
        // No beam reached the detector.
        RangeCase{"AllZero", std::vector<float>(WIDTH* HEIGHT, 0.0f), 0.0f, 0.0f}),
    [](const ::testing::TestParamInfo<RangeCase>& anInfo) { return anInfo.param.name; });

// ---------------------------------------------------------------- filters

enum class Filter
{
    Range,
    Log,
    Power
};

struct FilterCase
{
    const char* name;
    float offset; // of the ramp; the range is [offset, 1000]
    Filter filter;
    double gamma;
    int negative;
};

void PrintTo(const FilterCase& aCase, std::ostream* aStream)
{
    *aStream << aCase.name;
}

class DisplayFiltersTest : public DisplayFilterTest,
                           public ::testing::WithParamInterface<FilterCase>
{
};

// Every pixel of the ramp is displayed as (f(v) - f(a)) / (f(b) - f(a)) with
// f the identity, log10(v + 1e-9) or v^gamma, a the ramp's first value and b
// the beam's energy; 1 minus that for the negative image. Pixels beyond b
// show more than 1: the target is a float texture, nothing clamps.
TEST_P(DisplayFiltersTest, RampIsMappedOntoTheUnitInterval)
{
    const FilterCase& filter = GetParam();
    const std::vector<float> image = ramp(filter.offset);
    setEnergyFluence(image);
    m_renderer.setNegativeDisplay(filter.negative);
    // The caller's shift and scale serve only for a flat image.
    const std::vector<float> shown = draw(true, filter.filter == Filter::Log,
                                          filter.filter == Filter::Power, 0.7, 3.0, filter.gamma);
    ASSERT_EQ(m_renderer.getDisplayMin(), filter.offset);
    ASSERT_EQ(m_renderer.getDisplayMax(), TOTAL_ENERGY);

    auto f = [&](double v)
    {
        switch (filter.filter)
        {
        case Filter::Log:
            return std::log10(v + 1e-9);
        case Filter::Power:
            return std::pow(v, filter.gamma);
        default:
            return v;
        }
    };
    const double low = f(filter.offset);
    const double high = f(TOTAL_ENERGY);
    for (unsigned int p = 0; p < image.size(); ++p)
    {
        double expected = (f(image[p]) - low) / (high - low);
        if (filter.negative)
        {
            expected = 1.0 - expected;
        }
        EXPECT_NEAR(shown[p], expected, DISPLAY_TOLERANCE) << "pixel " << p << " of " << image[p];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Filters, DisplayFiltersTest,
    ::testing::Values(FilterCase{"Range", 2.0f, Filter::Range, 1.0, 0},
                      FilterCase{"RangeNegative", 2.0f, Filter::Range, 1.0, 1},
                      FilterCase{"Log", 2.0f, Filter::Log, 1.0, 0},
                      // a = 0, b = 1000: shift 9, scale 1 / 12.
                      FilterCase{"LogFromZero", 0.0f, Filter::Log, 1.0, 0},
                      FilterCase{"PowerLaw", 2.0f, Filter::Power, 0.4, 0},
                      // a = 0: shift 0, scale 1 / 1000^0.4; the pixel of 1000 shows 0.
                      FilterCase{"PowerLawFromZeroNegative", 0.0f, Filter::Power, 0.4, 1},
                      FilterCase{"PowerLawSteep", 2.0f, Filter::Power, 2.5, 0}),
    [](const ::testing::TestParamInfo<FilterCase>& anInfo) { return anInfo.param.name; });

// An image of zeros gives a degenerate range, so the caller's shift and scale
// apply after the filter: log10(0 + 1e-9) = -9 for a pixel of 0. A flat image
// of 16 is not degenerate (its minimum drops to 0): the power law with gamma
// 0.5 shows 16 as 1, or 0 negated, whatever the caller's shift and scale.
TEST_F(DisplayFilterTest, DegenerateRangeUsesTheCallersShiftAndScale)
{
    m_renderer.setNegativeDisplay(0);
    setEnergyFluence(std::vector<float>(WIDTH * HEIGHT, 0.0f));
    EXPECT_NEAR(draw(true, true, false, 0.0, 1.0, 1.0)[5], -9.0, DISPLAY_TOLERANCE);
    EXPECT_NEAR(draw(true, true, false, 9.5, 2.0, 1.0)[5], 1.0, DISPLAY_TOLERANCE);
    EXPECT_NEAR(draw(true, false, true, 0.25, 2.0, 0.5)[5], 0.5, DISPLAY_TOLERANCE);
    m_renderer.setNegativeDisplay(1);
    EXPECT_NEAR(draw(true, false, false, 0.25, 2.0, 1.0)[5], 0.5, DISPLAY_TOLERANCE);

    setEnergyFluence(std::vector<float>(WIDTH * HEIGHT, 16.0f));
    EXPECT_NEAR(draw(true, false, true, 5.0, 5.0, 0.5)[5], 0.0, DISPLAY_TOLERANCE);
    m_renderer.setNegativeDisplay(0);
    EXPECT_NEAR(draw(true, false, true, 5.0, 5.0, 0.5)[5], 1.0, DISPLAY_TOLERANCE);
}

// Before any update the range is [0, 1] and the image is shown as it is;
// without recomputing, display keeps the last range; both filters at once
// are refused before the range changes; display leaves the program, the
// active unit and its texture binding as it found them, and samples on the
// active unit whichever it is.
TEST_F(DisplayFilterTest, RangeIsKeptUntilRecomputedAndStateIsRestored)
{
    m_renderer.setNegativeDisplay(0);
    const std::vector<float> small{0.0f,  0.25f, 0.5f,  0.75f, 1.0f,  0.1f,  0.2f,  0.3f,
                                   0.4f,  0.6f,  0.7f,  0.8f,  0.9f,  0.05f, 0.15f, 0.35f,
                                   0.45f, 0.55f, 0.65f, 0.85f, 0.95f, 0.33f, 0.66f, 0.99f,
                                   0.01f, 0.02f, 0.03f, 0.04f, 0.06f, 0.07f, 0.08f, 0.09f};
    setEnergyFluence(small);
    EXPECT_EQ(m_renderer.getDisplayMin(), 0.0f);
    EXPECT_EQ(m_renderer.getDisplayMax(), 1.0f);
    std::vector<float> shown = draw(false, false, false, 0.0, 1.0, 1.0);
    for (unsigned int p = 0; p < small.size(); ++p)
    {
        EXPECT_NEAR(shown[p], small[p], DISPLAY_TOLERANCE) << "pixel " << p;
    }

    setEnergyFluence(ramp(2.0f));
    m_renderer.updateDisplayRange(); // [2, 1000]
    const std::vector<float> later = ramp(500.0f);
    setEnergyFluence(later);

    EXPECT_THROW(m_renderer.display(true, true, true, 0.0, 1.0, 0.4), Exception);
    EXPECT_EQ(m_renderer.getDisplayMin(), 2.0f);

    const GLuint program = m_renderer.getShader(XRayRenderer::L_BUFFER_SHADER).getProgramHandle();
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE2);
    GLuint marker = 0;
    glGenTextures(1, &marker);
    glBindTexture(GL_TEXTURE_2D, marker);

    shown = draw(false, false, false, 0.0, 1.0, 1.0);
    for (unsigned int p = 0; p < later.size(); ++p)
    {
        EXPECT_NEAR(shown[p], (later[p] - 2.0) / 998.0, DISPLAY_TOLERANCE) << "pixel " << p;
    }

    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLuint(current), program);
    GLint unit = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    EXPECT_EQ(unit, GL_TEXTURE2);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(GLuint(bound), marker);

    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &marker);
    glActiveTexture(GL_TEXTURE0);
    glUseProgram(0);
    EXPECT_EQ(takeGLError(), unsigned(GL_NO_ERROR));
}

} // namespace
