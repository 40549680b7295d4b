// Hounsfield units to density and to volumes of linear attenuation.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Umbravis/HUConversion.h"
#include "Umbravis/Image.h"
#include "Umbravis/MaterialSet.h"

using Umbravis::getDensityFromHU;
using Umbravis::getHUFromVoxel;
using Umbravis::Image;

namespace
{

struct DensityCase
{
    std::int16_t HU;
    double density; // g/cm3
};

void PrintTo(const DensityCase& c, std::ostream* os)
{
    *os << "HU " << c.HU;
}

class DensityFromHU : public ::testing::TestWithParam<DensityCase>
{
};

TEST_P(DensityFromHU, Calibration)
{
    // The reference densities are quoted to seven significant digits.
    EXPECT_NEAR(getDensityFromHU(GetParam().HU), GetParam().density * 0.001,
                GetParam().density * 0.001 * 1e-6);
}

// Boundaries of each range, by hand from the calibration formulas.
INSTANTIATE_TEST_SUITE_P(Ranges, DensityFromHU,
                         ::testing::Values(DensityCase{-32768, 0.00121},
                                           DensityCase{-2000, 0.00121}, DensityCase{-1000, 0.00121},
                                           DensityCase{-999, 0.0022397}, DensityCase{-99, 0.92897},
                                           DensityCase{-98, 0.930486}, DensityCase{0, 1.018},
                                           DensityCase{14, 1.030502}, DensityCase{15, 1.03},
                                           DensityCase{22, 1.03}, DensityCase{23, 1.029887},
                                           DensityCase{100, 1.1199}, DensityCase{101, 1.076792},
                                           DensityCase{1000, 1.609}));

TEST(HUFromVoxel, TruncatesAndSaturates)
{
    EXPECT_EQ(getHUFromVoxel(-0.9), 0);
    EXPECT_EQ(getHUFromVoxel(1000.7), 1000);
    EXPECT_EQ(getHUFromVoxel(-1000.7), -1000);
    EXPECT_EQ(getHUFromVoxel(32767.0), 32767);
    EXPECT_EQ(getHUFromVoxel(40000.0), 32767);
    EXPECT_EQ(getHUFromVoxel(1e300), 32767);
    EXPECT_EQ(getHUFromVoxel(-32768.0), -32768);
    EXPECT_EQ(getHUFromVoxel(-1e9), -32768);
    EXPECT_EQ(getHUFromVoxel(-std::numeric_limits<double>::infinity()), -32768);
    EXPECT_EQ(getHUFromVoxel(std::nan("")), Umbravis::kNaNHU);
    EXPECT_EQ(Umbravis::kNaNHU, -1000);
}

TEST(ConvertHU2mu, AirVolume)
{
    // Air: 1.21e-6 g/mm3 x 15.421 mm2/g (first tissue row at 100 keV).
    Image<float> volume(3, 2, 2, -1000.0f);
    volume.setSpacing(0.5f, 0.25f, 2.0f);
    const Image<float> mu = volume.convertHU2mu(0.1);
    ASSERT_EQ(mu.getWidth(), 3u);
    ASSERT_EQ(mu.getHeight(), 2u);
    ASSERT_EQ(mu.getDepth(), 2u);
    EXPECT_EQ(mu.getSpacingX(), 0.5f);
    EXPECT_EQ(mu.getSpacingY(), 0.25f);
    EXPECT_EQ(mu.getSpacingZ(), 2.0f);
    for (std::size_t i = 0; i < mu.getVoxelCount(); ++i)
        EXPECT_NEAR(mu[i], 1.21e-6 * 15.421, 1e-9);
    EXPECT_EQ(volume[0], -1000.0f);
}

TEST(ConvertHU2mu, MixedVoxelsDoublePrecision)
{
    // Off-centre values so that a misplaced voxel shows: HU 0 and HU 1000 from
    // the tissue rows -21..7 (20.0859 mm2/g at 60 keV, 1.018 g/cm3) and
    // 1000..1099 (1.609 g/cm3); truncation makes -0.9 and 0.9 HU 0.
    Image<double> volume(2, 2, 1, 0.0);
    volume.setPixel(1, 0, 0, -0.9);
    volume.setPixel(0, 1, 0, 1000.7);
    volume.setPixel(1, 1, 0, std::nan(""));
    const Image<double> mu = volume.convertHU2mu(0.06);

    const Umbravis::MaterialSet& tissues = Umbravis::MaterialSet::getInstance();
    const double bone =
        tissues.getMaterial(1000).getMixture().getMassAttenuationCoefficient(float(0.06)) *
        1.609e-3;
    EXPECT_NEAR(mu.getPixel(0, 0, 0), 0.0204475, 1e-6);
    EXPECT_EQ(mu.getPixel(0, 0, 0), mu.getPixel(1, 0, 0));
    EXPECT_NEAR(mu.getPixel(0, 1, 0), bone, 1e-7);
    // Stored rounded to float, in the double image as well.
    EXPECT_EQ(mu.getPixel(0, 1, 0), double(float(mu.getPixel(0, 1, 0))));
    // NaN voxels stand for air.
    EXPECT_EQ(mu.getPixel(1, 1, 0),
              double(float(getDensityFromHU(-1000) *
                           tissues.getMaterial(-1000).getMixture().getMassAttenuationCoefficient(
                               float(0.06)))));
}

TEST(ConvertHU2mu, EveryRowBoundaryAsTheTissueLookup)
{
    // Each voxel as the per-voxel rule gives it: the density of the value
    // times its row's mass attenuation at the energy rounded to float.
    const int first = -1100;
    const int count = 4200;
    Image<float> volume(unsigned(count), 1, 1, 0.0f);
    for (int i = 0; i < count; ++i)
        volume[std::size_t(i)] = float(first + i);
    const double energy = 0.07;
    const Image<float> mu = volume.convertHU2mu(energy);
    const Umbravis::MaterialSet& tissues = Umbravis::MaterialSet::getInstance();
    for (int i = 0; i < count; ++i)
    {
        const std::int16_t HU = std::int16_t(first + i);
        const float expected = float(
            getDensityFromHU(HU) *
            tissues.getMaterial(HU).getMixture().getMassAttenuationCoefficient(float(energy)));
        ASSERT_EQ(mu[std::size_t(i)], expected) << "HU " << HU;
    }
}

TEST(ConvertHU2mu, EmptyImage)
{
    const Image<float> empty(0, 4, 2, 0.0f);
    const Image<float> mu = Umbravis::convertHU2mu(empty, 0.1);
    EXPECT_EQ(mu.getWidth(), 0u);
    EXPECT_EQ(mu.getHeight(), 4u);
    EXPECT_EQ(mu.getDepth(), 2u);
    EXPECT_EQ(mu.getVoxelCount(), 0u);
}

} // namespace
