// Noise generator, intensity scale and the program's PGM and TIFF writers.

#include "ImageWriters.h"
#include "Noise.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using skiascan::NormalDeviateGenerator;
using skiascan::RowImage;
using umbx_test::fileExists;
using umbx_test::readFile;

std::string tempPath(const std::string& name)
{
    return ::testing::TempDir() + "skiascan_" + std::to_string(getpid()) + "_" + name;
}

RowImage ramp(int width, int height)
{
    RowImage image(height, std::vector<float>(width));
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
            image[j][i] = float(j * width + i);
    return image;
}

// Published MT19937 check values for the default seed 5489.
TEST(NoiseGenerator, MersenneTwisterCheckValues)
{
    NormalDeviateGenerator generator;
    EXPECT_EQ(generator.nextWord(), 3499211612u);
    std::uint32_t word = 0;
    for (int k = 2; k <= 10000; ++k)
        word = generator.nextWord();
    EXPECT_EQ(word, 4123659995u);
}

TEST(NoiseGenerator, UniformDeviateTakesTwoWordsLowFirst)
{
    NormalDeviateGenerator words, uniform;
    const double a = words.nextWord();
    const double b = words.nextWord();
    EXPECT_EQ(uniform.uniformDeviate(), (a + b * 4294967296.0) / 18446744073709551616.0);
    EXPECT_EQ(uniform.nextWord(), words.nextWord()); // exactly two words consumed
}

TEST(NoiseGenerator, FirstNormalDeviatesOfTheRun)
{
    NormalDeviateGenerator generator;
    EXPECT_NEAR(generator.normalDeviate(), 0.134530, 5e-7);
    EXPECT_NEAR(generator.normalDeviate(), -0.146382, 5e-7);
}

TEST(NoiseGenerator, ProgramGeneratorStartsAtTheSeed)
{
    // Nothing in this binary draws from the program's generator before this test.
    NormalDeviateGenerator fresh;
    EXPECT_EQ(skiascan::programNoiseGenerator().nextWord(), fresh.nextWord());
}

TEST(Noise, ProportionalToMagnitude)
{
    RowImage image = {{2.0f, -2.0f, 0.0f}, {5.0f, 1.0f, 7.0f}};
    NormalDeviateGenerator generator, reference;
    skiascan::addNoise(image, 0.1f, generator);

    const double z0 = reference.normalDeviate();
    const double z1 = reference.normalDeviate();
    reference.normalDeviate(); // the zero pixel still consumes a deviate
    const double z3 = reference.normalDeviate();
    EXPECT_FLOAT_EQ(image[0][0], 2.0f + 2.0f * float(z0 * 0.1f));
    EXPECT_FLOAT_EQ(image[0][1], -2.0f + 2.0f * float(z1 * 0.1f));
    EXPECT_EQ(image[0][2], 0.0f);
    EXPECT_FLOAT_EQ(image[1][0], 5.0f + 5.0f * float(z3 * 0.1f));
    EXPECT_NE(image[0][0], 2.0f);
}

TEST(Noise, FactorZeroDrawsNothing)
{
    RowImage image = {{3.0f, 4.0f}};
    NormalDeviateGenerator generator;
    skiascan::addNoise(image, 0.0f, generator);
    EXPECT_EQ(image, (RowImage{{3.0f, 4.0f}}));
    EXPECT_NEAR(generator.normalDeviate(), 0.134530, 5e-7);
}

TEST(Noise, EmptyOrRaggedImageThrows)
{
    NormalDeviateGenerator generator;
    RowImage empty;
    EXPECT_THROW(skiascan::addNoise(empty, 0.01f, generator), std::out_of_range);
    RowImage ragged = {{1.0f, 2.0f}, {3.0f}};
    EXPECT_THROW(skiascan::addNoise(ragged, 0.01f, generator), std::out_of_range);
}

TEST(ValueRange, SkipsNaNAndUsesFirstRowWidth)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float lo = 0, hi = 0;
    skiascan::findValueRange({{3.0f, nan, -1.0f}, {8.0f, 2.0f, 0.0f, 100.0f}}, lo, hi);
    EXPECT_EQ(lo, -1.0f);
    EXPECT_EQ(hi, 8.0f); // 100 lies beyond the first row's width
    EXPECT_THROW(skiascan::findValueRange({}, lo, hi), std::out_of_range);
    EXPECT_THROW(skiascan::findValueRange({{1.0f, 2.0f}, {1.0f}}, lo, hi), std::out_of_range);
}

struct GreyCase
{
    const char* name;
    float value, minimum, maximum;
    double range;
    int upper;
    int expected;
};

void PrintTo(const GreyCase& c, std::ostream* os)
{
    *os << c.name;
}

class GreyLevel : public ::testing::TestWithParam<GreyCase>
{
};

TEST_P(GreyLevel, TruncatesAndClamps)
{
    const GreyCase& c = GetParam();
    EXPECT_EQ(skiascan::greyLevel(c.value, c.minimum, c.maximum, c.range, c.upper), c.expected);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, GreyLevel,
    ::testing::Values(GreyCase{"tiff_max", 1.0f, 0.0f, 1.0f, 65535, 65535, 65535},
                      GreyCase{"tiff_half_truncated", 0.5f, 0.0f, 1.0f, 65535, 65535, 32767},
                      GreyCase{"tiff_above_clamped", 1.5f, 0.0f, 1.0f, 65535, 65535, 65535},
                      GreyCase{"tiff_below_clamped", -0.5f, 0.0f, 1.0f, 65535, 65535, 0},
                      GreyCase{"pgm_above_clamped", 1.5f, 0.0f, 1.0f, 255, 255, 255},
                      GreyCase{"pgm_below_clamped", -0.5f, 0.0f, 1.0f, 255, 255, 0},
                      GreyCase{"pgm_mid", 0.25f, 0.0f, 1.0f, 255, 255, 63},
                      GreyCase{"inverted_scale", 0.25f, 1.0f, 0.0f, 100, 100, 75},
                      GreyCase{"equal_ends", 5.0f, 2.0f, 2.0f, 65535, 65535, 0},
                      GreyCase{"nan_value", kNaN, 0.0f, 1.0f, 65535, 65535, 0},
                      GreyCase{"nan_scale", 0.5f, kNaN, kNaN, 65535, 65535, 0},
                      GreyCase{"inf_value", kInf, 0.0f, 1.0f, 65535, 65535, 65535},
                      GreyCase{"minus_inf_value", -kInf, 0.0f, 1.0f, 65535, 65535, 0},
                      GreyCase{"huge_value", 3e38f, -3e38f, 1.0f, 65535, 65535, 65535}),
    [](const ::testing::TestParamInfo<GreyCase>& info) { return std::string(info.param.name); });

TEST(PgmRange, TruncatesAndSaturates)
{
    EXPECT_EQ(skiascan::pgmRangeValue(255.9f), 255);
    EXPECT_EQ(skiascan::pgmRangeValue(65535.0f), 65535);
    EXPECT_EQ(skiascan::pgmRangeValue(-3.0f), 0);
    EXPECT_EQ(skiascan::pgmRangeValue(kNaN), 0);
    EXPECT_EQ(skiascan::pgmRangeValue(1e30f), std::numeric_limits<int>::max());
}

TEST(PgmWriter, ThreeByThreeHasNoFinalNewline)
{
    const std::string path = tempPath("3x3.pgm");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(skiascan::writePGM(path, ramp(3, 3), 0.0f, 8.0f, 8.0f), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Saving Xray Image to file " + path +
                  " (Scale min=0.000000 max=8.000000 range=8.000000)\n");
    EXPECT_EQ(readFile(path), "P2\n3 3\n8\n0 1 2 3 4 5 6 7 8");
}

TEST(PgmWriter, SixteenValuesALineWhateverTheRowLength)
{
    const std::string path4 = tempPath("4x4.pgm");
    ::testing::internal::CaptureStdout();
    skiascan::writePGM(path4, ramp(4, 4), 0.0f, 15.0f, 15.0f);
    EXPECT_EQ(readFile(path4), "P2\n4 4\n15\n0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\n");

    const std::string path5 = tempPath("5x4.pgm");
    skiascan::writePGM(path5, ramp(5, 4), 0.0f, 19.0f, 19.9f);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(readFile(path5), "P2\n5 4\n19\n0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\n16 17 18 19");
}

TEST(PgmWriter, LevelsClampedToRange)
{
    const std::string path = tempPath("clamp.pgm");
    ::testing::internal::CaptureStdout();
    skiascan::writePGM(path, {{1.5f, -0.5f, 0.5f, kNaN}}, 0.0f, 1.0f, 255.0f);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(readFile(path), "P2\n4 1\n255\n255 0 127 0");
}

TEST(PgmWriter, UnwritableFileReportsFailure)
{
    const std::string path = tempPath("no_such_dir/x.pgm");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(skiascan::writePGM(path, ramp(2, 2), 0.0f, 1.0f, 255.0f), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unable to write pgm file: " + path + "\n");
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fileExists(path));
}

TEST(Writers, EmptyOrRaggedImageThrowsBeforeWriting)
{
    const std::string path = tempPath("ragged.tif");
    const std::string pgm = tempPath("ragged.pgm");
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(skiascan::writeTIFF(path, {}, 0.0f, 1.0f), std::out_of_range);
    EXPECT_THROW(skiascan::writePGM(pgm, {}, 0.0f, 1.0f, 255.0f), std::out_of_range);
    EXPECT_THROW(skiascan::writeTIFF(path, {{1.0f, 2.0f}, {1.0f}}, 0.0f, 1.0f), std::out_of_range);
    EXPECT_THROW(skiascan::writePGM(pgm, {{1.0f, 2.0f}, {1.0f}}, 0.0f, 1.0f, 9.0f),
                 std::out_of_range);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(fileExists(path));
    EXPECT_FALSE(fileExists(pgm));
}

template <typename T> T tiffTag(TIFF* tif, ttag_t tag)
{
    T value{};
    EXPECT_EQ(TIFFGetField(tif, tag, &value), 1) << "tag " << tag;
    return value;
}

TEST(TiffWriter, UncompressedSixteenBitSingleStrip)
{
    const std::string path = tempPath("3x2.tif");
    const RowImage image = {{0.0f, 0.5f, 1.0f}, {1.5f, -0.5f, 0.25f}};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(skiascan::writeTIFF(path, image, 0.0f, 1.0f), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Saving Xray Image to file " + path +
                  " (Scale min=0.000000 max=1.000000 range=65535.000000)\n");

    // "c": read the strips as stored, without libtiff's virtual strip chopping.
    TIFF* tif = TIFFOpen(path.c_str(), "rc");
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(tiffTag<std::uint32_t>(tif, TIFFTAG_IMAGEWIDTH), 3u);
    EXPECT_EQ(tiffTag<std::uint32_t>(tif, TIFFTAG_IMAGELENGTH), 2u);
    EXPECT_EQ(tiffTag<std::uint16_t>(tif, TIFFTAG_BITSPERSAMPLE), 16);
    EXPECT_EQ(tiffTag<std::uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL), 1);
    EXPECT_EQ(tiffTag<std::uint32_t>(tif, TIFFTAG_ROWSPERSTRIP), 2u);
    EXPECT_EQ(tiffTag<std::uint16_t>(tif, TIFFTAG_COMPRESSION), COMPRESSION_NONE);
    EXPECT_EQ(tiffTag<std::uint16_t>(tif, TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_MINISBLACK);
    EXPECT_EQ(tiffTag<std::uint16_t>(tif, TIFFTAG_ORIENTATION), ORIENTATION_TOPLEFT);
    EXPECT_EQ(tiffTag<std::uint16_t>(tif, TIFFTAG_PLANARCONFIG), PLANARCONFIG_CONTIG);
    EXPECT_EQ(TIFFNumberOfStrips(tif), 1u);
    std::vector<std::uint16_t> levels(6);
    ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, levels.data(), 12), 12);
    TIFFClose(tif);
    // 1.5 and -0.5 lie outside the scale: clamped, not wrapped to 32766 and 32769.
    EXPECT_EQ(levels, (std::vector<std::uint16_t>{0, 32767, 65535, 65535, 0, 16383}));
}

TEST(TiffWriter, UnwritableFileReportsFailure)
{
    const std::string path = tempPath("no_such_dir/x.tif");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(skiascan::writeTIFF(path, ramp(2, 2), 0.0f, 1.0f), 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("Unable to write tif file: " + path + "\n"), std::string::npos) << err;
    EXPECT_FALSE(fileExists(path));
}

} // namespace
