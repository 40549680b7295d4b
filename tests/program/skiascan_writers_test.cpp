// Noise generator, intensity scale and the program's PGM and TIFF writers.

#include "ImageWriters.h"
#include "Noise.h"
#include "RunLoop.h"
#include "Umbravis/AtomicFile.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{

using skiascan::NormalDeviateGenerator;
using skiascan::RowImage;
using umbx_test::fileExists;
using umbx_test::folderEntries;
using umbx_test::readFile;

// The process id keeps test binaries that run at the same time from sharing files: "3x3.pgm" in
// process 1234 becomes skiascan_1234_3x3.pgm in the test folder. A folder named inside `name` is
// not created here, which the tests of unwritable paths rely on.
std::string tempPath(const std::string& name)
{
    return ::testing::TempDir() + "skiascan_" + std::to_string(getpid()) + "_" + name;
}

// Counts up row by row from `start`, so ramp(3, 2) is {0, 1, 2}, {3, 4, 5}. All pixels differ, and
// with a scale from 0 to the last value and a range equal to that value the expected grey level is
// the pixel itself.
RowImage ramp(int width, int height, float start = 0.0f)
{
    RowImage image(height, std::vector<float>(width));
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
            image[j][i] = start + float(j * width + i);
    return image;
}

// Published MT19937 check values for the default seed 5489.
TEST(NoiseGenerator, MersenneTwisterCheckValues)
{
    NormalDeviateGenerator generator;
    EXPECT_EQ(generator.nextWord(), 3499211612u);
    std::uint32_t word = 0;
    // Starts at 2 because the first word was drawn above; after the loop `word` holds the 10000th.
    for (int k = 2; k <= 10000; ++k)
        word = generator.nextWord();
    EXPECT_EQ(word, 4123659995u);
}

TEST(NoiseGenerator, UniformDeviateTakesTwoWordsLowFirst)
{
    // Both generators start from the same default seed, so they produce the same words until one
    // of them draws more than the other.
    NormalDeviateGenerator words, uniform;
    // The two draws are separate statements because their order matters: the first word is the low
    // half.
    const double a = words.nextWord();
    const double b = words.nextWord();
    // The divisor is 2^64 and the factor 2^32, so the second word fills the high 32 bits. The
    // comparison is exact: the method has to round to the same double as this expression.
    EXPECT_EQ(uniform.uniformDeviate(), (a + b * 4294967296.0) / 18446744073709551616.0);
    EXPECT_EQ(uniform.nextWord(), words.nextWord()); // exactly two words consumed
}

TEST(NoiseGenerator, FirstNormalDeviatesOfTheRun)
{
    NormalDeviateGenerator generator;
    // The tolerance is half a unit of the sixth decimal, the precision to which the expected
    // values are given.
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
    // Each row probes something different: the first has a positive, a negative and a zero pixel,
    // the second shows that the sequence of deviates carries on across rows.
    RowImage image = {{2.0f, -2.0f, 0.0f}, {5.0f, 1.0f, 7.0f}};
    NormalDeviateGenerator generator, reference;
    skiascan::addNoise(image, 0.1f, generator);

    // `reference` repeats the draws that addNoise made, one for each pixel in row order, so z3
    // belongs to the first pixel of the second row.
    const double z0 = reference.normalDeviate();
    const double z1 = reference.normalDeviate();
    reference.normalDeviate(); // the zero pixel still consumes a deviate
    const double z3 = reference.normalDeviate();
    // The noise is the pixel's magnitude times deviate times factor. With the first deviate
    // 0.134530 and factor 0.1 the pixel 2 becomes about 2 + 2 * 0.013453 = 2.0269.
    EXPECT_FLOAT_EQ(image[0][0], 2.0f + 2.0f * float(z0 * 0.1f));
    // The magnitude, not the signed value, scales the deviate: a negative pixel moves in the
    // direction of the deviate's sign, just as a positive one does.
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
    // The generator still returns its first deviate, so a run without noise leaves the random
    // sequence where it was.
    EXPECT_NEAR(generator.normalDeviate(), 0.134530, 5e-7);
}

TEST(Noise, EmptyOrRaggedImageThrows)
{
    NormalDeviateGenerator generator;
    RowImage empty;
    EXPECT_THROW(skiascan::addNoise(empty, 0.01f, generator), std::out_of_range);
    // The second row is shorter than the first, whose width applies to the whole image.
    RowImage ragged = {{1.0f, 2.0f}, {3.0f}};
    EXPECT_THROW(skiascan::addNoise(ragged, 0.01f, generator), std::out_of_range);
}

TEST(ValueRange, SkipsNaNAndUsesFirstRowWidth)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float lo = 0, hi = 0;
    // The width comes from the first row, 3 here. The NaN takes no part in the comparison, which
    // leaves -1 and 8 as the extremes.
    skiascan::findValueRange({{3.0f, nan, -1.0f}, {8.0f, 2.0f, 0.0f, 100.0f}}, lo, hi);
    EXPECT_EQ(lo, -1.0f);
    EXPECT_EQ(hi, 8.0f); // 100 lies beyond the first row's width
    EXPECT_THROW(skiascan::findValueRange({}, lo, hi), std::out_of_range);
    // A row longer than the first is accepted and its excess ignored, but a shorter one throws.
    EXPECT_THROW(skiascan::findValueRange({{1.0f, 2.0f}, {1.0f}}, lo, hi), std::out_of_range);
}

// One call of greyLevel with its expected result. The table below fills the members by position,
// so their order must match the table's columns.
struct GreyCase
{
    const char* name;
    float value, minimum, maximum;
    // `range` is the factor applied to the value's position between minimum and maximum; `upper`
    // is the highest level that may come out.
    double range;
    int upper;
    int expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of GreyCase. Without it a failure would show the raw bytes of the struct.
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

// NaN and infinity have cases of their own because comparisons with NaN are false, and converting
// either to an integer is undefined in C++; greyLevel has to settle them before it converts.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The level is (value - minimum) / (maximum - minimum) * range, cut to a whole number: 0.5 gives
// 32767.5 and so 32767, and the inverted scale gives (0.25 - 1) / (0 - 1) * 100 = 75. Equal ends
// would divide by zero and yield 0 instead. In "huge_value" the difference 3e38 - (-3e38) exceeds
// the float range, yet the top level must come out. The names become test names, so they must be
// unique and hold just letters, digits and underscores.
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
    // 1e30 does not fit an int, and C++ leaves such a conversion undefined, so the function must
    // stop at the largest int.
    EXPECT_EQ(skiascan::pgmRangeValue(1e30f), std::numeric_limits<int>::max());
}

TEST(PgmWriter, ThreeByThreeEndsWithANewline)
{
    const std::string path = tempPath("3x3.pgm");
    ::testing::internal::CaptureStdout();
    // Minimum 0, maximum 8 and range 8 map every pixel of the ramp to itself. The return value 0
    // means success.
    EXPECT_EQ(skiascan::writePGM(path, ramp(3, 3), 0.0f, 8.0f, 8.0f), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Saving Xray Image to file " + path +
                  " (Scale min=0.000000 max=8.000000 range=8.000000)\n");
    // The header holds the format, width and height, and the highest level. Nine values do not
    // fill a line of 16, so the newline at the end is the one owed to the last value.
    EXPECT_EQ(readFile(path), "P2\n3 3\n8\n0 1 2 3 4 5 6 7 8\n");
}

TEST(PgmWriter, SixteenValuesALineWhateverTheRowLength)
{
    const std::string path4 = tempPath("4x4.pgm");
    ::testing::internal::CaptureStdout();
    // Sixteen values fill exactly one line. The end of the line and the end of the data coincide,
    // and a single newline must serve both.
    skiascan::writePGM(path4, ramp(4, 4), 0.0f, 15.0f, 15.0f);
    EXPECT_EQ(readFile(path4), "P2\n4 4\n15\n0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\n");

    const std::string path5 = tempPath("5x4.pgm");
    // The range 19.9 appears in the header as 19. Lines break without regard to rows: the 16th
    // value, 15, is the first pixel of the fourth row.
    skiascan::writePGM(path5, ramp(5, 4), 0.0f, 19.0f, 19.9f);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(readFile(path5), "P2\n5 4\n19\n0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\n16 17 18 19\n");
}

TEST(PgmWriter, LayoutOfALargeImage)
{
    // Wide enough that the values cross the writer's block boundaries many times.
    const int width = 1021, height = 77;
    // The pixels are whole numbers from 0 to 65535 in a scattered order, from one to five digits
    // long, so the text positions shift irregularly. With a scale of 0 to 65535 and the same range
    // each is written unchanged.
    RowImage image(height, std::vector<float>(width));
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
            image[j][i] = float((j * 7919 + i * 104729) % 65536);
    // The layout written out value by value: "%d", a newline after every 16th
    // value and after the last one, a space otherwise.
    std::string expected = "P2\n1021 77\n65535\n";
    // 1021 * 77 = 78617 values, which is 4913 full lines and a last line of 9.
    const std::size_t count = std::size_t(width) * height;
    std::size_t k = 0;
    for (const std::vector<float>& row : image)
        for (float v : row)
        {
            expected += std::to_string(int(v));
            ++k;
            // `k` counts from 1 and is raised before the test, so the break follows the 16th value
            // rather than the 17th.
            expected += k % 16 == 0 || k == count ? '\n' : ' ';
        }
    const std::string path = tempPath("large.pgm");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(skiascan::writePGM(path, image, 0.0f, 65535.0f, 65535.0f), 0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(readFile(path), expected);
}

// Output of `command` (standard output only); `status` receives its exit status.
std::string commandOutput(const std::string& command, int& status)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
    {
        // -1 cannot be an exit status, so callers can tell a command that did not run from one
        // that ran and failed.
        status = -1;
        return out;
    }
    char buffer[4096];
    std::size_t n;
    // Reads until the end of the output before pclose; closing early could cut off a command that
    // is still writing.
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, n);
    const int raw = pclose(pipe);
    // A shell ended by a signal has no exit status and is reported as -1 too.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

TEST(PgmWriter, NetpbmReadsEverySize)
{
    // The shell looks the tool up; a result other than 0 means that it is not on the search path.
    if (std::system("command -v pamtopnm >/dev/null 2>&1") != 0)
    {
        // A developer's machine may lack the tool, and the test is then skipped. Where CI is
        // "true" the same lack is a failure, so the check cannot silently drop out there.
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true")
            FAIL() << "netpbm's pamtopnm is missing (scripts/setup.sh installs netpbm)";
        GTEST_SKIP() << "netpbm's pamtopnm is missing (scripts/setup.sh installs netpbm)";
    }
    // Sizes whose pixel count is and is not a multiple of the 16 values a line.
    for (const auto& size : std::vector<std::pair<int, int>>{{101, 99}, {3, 3}, {1, 1}, {4, 4}})
    {
        const int width = size.first, height = size.second;
        const RowImage image = ramp(width, height);
        // The top of the scale is the last pixel of the ramp. For the 1 x 1 image it is 0, so both
        // ends of the scale are equal and the only level is 0.
        const float top = float(width * height - 1);
        const std::string path = tempPath("netpbm.pgm");
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(skiascan::writePGM(path, image, 0.0f, top, 65535.0f), 0);
        ::testing::internal::GetCapturedStdout();

        // pamtopnm reads every value and writes the image again in its own plain layout.
        int status = 0;
        // The command's error output is merged into the text, so that the assertion below can show
        // the tool's own complaint.
        std::istringstream in(commandOutput("pamtopnm -plain '" + path + "' 2>&1", status));
        ASSERT_EQ(status, 0) << width << " x " << height << ": " << in.str();
        std::string magic;
        int w = 0, h = 0, maxval = 0;
        in >> magic >> w >> h >> maxval;
        EXPECT_EQ(magic, "P2");
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
        EXPECT_EQ(maxval, 65535);
        for (const std::vector<float>& row : image)
            for (float v : row)
            {
                // If the tool's output ends too soon, the extraction leaves -1 in place, which no
                // grey level can equal.
                int level = -1;
                in >> level;
                // The expected level comes from greyLevel itself, which ties the file's contents
                // to the function tested above. ASSERT stops at the first wrong value instead of
                // reporting thousands.
                ASSERT_EQ(level, skiascan::greyLevel(v, 0.0f, top, 65535.0, 65535))
                    << width << " x " << height;
            }
    }
}

TEST(PgmWriter, LevelsClampedToRange)
{
    const std::string path = tempPath("clamp.pgm");
    ::testing::internal::CaptureStdout();
    // The levels are 382.5 clamped to 255, -127.5 clamped to 0, 127.5 cut to 127, and 0 for the
    // NaN.
    skiascan::writePGM(path, {{1.5f, -0.5f, 0.5f, kNaN}}, 0.0f, 1.0f, 255.0f);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(readFile(path), "P2\n4 1\n255\n255 0 127 0\n");
}

TEST(PgmWriter, UnwritableFileReportsFailure)
{
    // The folder in this path does not exist, so creating the file fails whatever rights the user
    // has.
    const std::string path = tempPath("no_such_dir/x.pgm");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(skiascan::writePGM(path, ramp(2, 2), 0.0f, 1.0f, 255.0f), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Unable to write pgm file: " + path + ": No such file or directory\n");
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
    // Empty output shows that the shape of the image is checked before the "Saving" line is
    // printed, not just before the file is created.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(fileExists(path));
    EXPECT_FALSE(fileExists(pgm));
}

// TIFFGetField takes untyped variable arguments and writes through the pointer, so T must be the
// type libtiff uses for the tag: 32 bits for the width, 16 for the bits per sample. A wrong T
// would give a wrong value or overwrite memory.
template <typename T> T tiffTag(TIFF* tif, ttag_t tag)
{
    T value{};
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    // For an absent tag the result is zero.
    EXPECT_EQ(TIFFGetField(tif, tag, &value), 1) << "tag " << tag;
    return value;
}

TEST(TiffWriter, UncompressedSixteenBitSingleStrip)
{
    const std::string path = tempPath("3x2.tif");
    // Three pixels lie on the scale's ends and middle, one above it, one below it and one at a
    // quarter.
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
    // As many rows in a strip as in the image, hence the single strip expected below.
    EXPECT_EQ(tiffTag<std::uint32_t>(tif, TIFFTAG_ROWSPERSTRIP), 2u);
    EXPECT_EQ(tiffTag<std::uint16_t>(tif, TIFFTAG_COMPRESSION), COMPRESSION_NONE);
    EXPECT_EQ(tiffTag<std::uint16_t>(tif, TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_MINISBLACK);
    EXPECT_EQ(tiffTag<std::uint16_t>(tif, TIFFTAG_ORIENTATION), ORIENTATION_TOPLEFT);
    EXPECT_EQ(tiffTag<std::uint16_t>(tif, TIFFTAG_PLANARCONFIG), PLANARCONFIG_CONTIG);
    EXPECT_EQ(TIFFNumberOfStrips(tif), 1u);
    std::vector<std::uint16_t> levels(6);
    // Six levels of two bytes make 12 bytes. libtiff converts them to the machine's byte order, so
    // the comparison does not depend on the order in the file.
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
    // Searches for the line instead of comparing the whole text, because libtiff may print
    // messages of its own.
    EXPECT_NE(err.find("Unable to write tif file: " + path + ": No such file or directory\n"),
              std::string::npos)
        << err;
    EXPECT_FALSE(fileExists(path));
}

// ---------------------------------------------------------------- whole or absent

// A fresh, empty folder for one test.
std::string makeFolder(const std::string& name)
{
    // Deletes what an earlier run with the same process id may have left, since several tests
    // compare the folder's full contents. The path goes to the shell in single quotes, so `name`
    // must not contain one.
    std::string dir = tempPath(name);
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    return dir;
}

// Describes one writer, so that the tests below run unchanged on both formats.
struct WriterCase
{
    const char* name;
    // Includes the dot; one test reads the character after it to tell the formats apart.
    const char* extension;
    const char* kind; // in the writer's failure line
    // Returns 0 on success and 1 on failure, the values that the child processes pass on as their
    // exit status.
    int (*write)(const std::string&, const RowImage&);
};

void PrintTo(const WriterCase& c, std::ostream* os)
{
    *os << c.name;
}

int writePgmFile(const std::string& path, const RowImage& image)
{
    // The fixed scale makes frames with different offsets differ in the file: a first pixel of 0
    // gives level 0, one of 1000 gives 1000 / 5000 * 65535 = 13107. Pixels above 5000 are clamped.
    return skiascan::writePGM(path, image, 0.0f, 5000.0f, 65535.0f);
}

int writeTiffFile(const std::string& path, const RowImage& image)
{
    return skiascan::writeTIFF(path, image, 0.0f, 5000.0f);
}

class WholeOrAbsent : public ::testing::TestWithParam<WriterCase>
{
protected:
    // Two different 64 x 64 frames: the PGM about 24 kB, the TIFF 8 kB.
    const RowImage m_first = ramp(64, 64);
    // The offset of 1000 makes this frame's file differ from the first one's, so a replaced or
    // mixed file cannot pass for the earlier one.
    const RowImage m_second = ramp(64, 64, 1000.0f);
};

// Largest file the child may write: the frames are several times larger.
constexpr rlim_t kFileSizeLimit = 2048;

TEST_P(WholeOrAbsent, FailedWriteLeavesNoFileAndKeepsTheEarlierOne)
{
    const WriterCase& c = GetParam();
    const std::string dir = makeFolder(std::string("partial_") + c.name);
    const std::string fresh = dir + "/fresh" + c.extension;
    const std::string earlier = dir + "/earlier" + c.extension;
    ::testing::internal::CaptureStdout();
    // The earlier file holds the first frame and the failing writes below use the second, so a
    // changed file would show.
    ASSERT_EQ(c.write(earlier, m_first), 0);
    ::testing::internal::GetCapturedStdout();
    const std::string earlier_content = readFile(earlier);

    // Writes beyond the limit fail with EFBIG: the writer reports the failure and why.
    const std::string err_file = dir + "/../partial_" + c.name + "_stderr.txt";
    // One name has no file yet and the other has one. The error text goes to a file beside the
    // folder, not in it, because the folder's contents are compared exactly afterwards.
    for (const std::string& name : {fresh, earlier})
    {
        // Needs a child process: signal handling and the file size limit apply to the whole
        // process, and a lowered hard limit cannot be raised again without privileges.
        const int status = umbx_test::runInChild(
            [&]()
            {
                // With the signal ignored, a write past the limit returns an error to the writer
                // instead of ending the process.
                signal(SIGXFSZ, SIG_IGN);
                const rlimit limit = {kFileSizeLimit, kFileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
                return c.write(name, m_second);
            },
            err_file);
        EXPECT_EQ(status, 1) << name;
        const std::string err = readFile(err_file);
        EXPECT_NE(err.find(std::string("Unable to write ") + c.kind + " file: " + name +
                           ": File too large\n"),
                  std::string::npos)
            << err;
    }
    EXPECT_FALSE(fileExists(fresh));
    EXPECT_EQ(readFile(earlier), earlier_content);
    // The temporary files are gone too.
    EXPECT_EQ(folderEntries(dir), std::vector<std::string>{std::string("earlier") + c.extension});

    // A process killed in the middle of the write (SIGXFSZ's default action)
    // leaves the earlier file whole as well.
    const int status = umbx_test::runInChild(
        [&]()
        {
            // SIGXFSZ is not ignored this time, so the first write past the limit kills the child
            // before any code of the writer can tidy up. For that reason the folder's contents are
            // not compared here.
            const rlimit limit = {kFileSizeLimit, kFileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
            return c.write(earlier, m_second);
        });
    // runInChild reports death by a signal as 128 plus the signal's number, as shells do.
    EXPECT_EQ(status, 128 + SIGXFSZ);
    EXPECT_EQ(readFile(earlier), earlier_content);
}

// The failure line gives the system's reason for the step that failed: creating the
// file (a name of 256 bytes, one more than file systems allow; a folder that does not
// exist) or writing it (/dev/full, a device that is always full).
TEST_P(WholeOrAbsent, FailureLineSaysWhy)
{
    const WriterCase& c = GetParam();
    const std::string dir = makeFolder(std::string("why_") + c.name);
    // The long name is filled up to exactly 256 bytes: 252 times "n" and the 4 of the extension.
    // Each reason is the system's text for the error that the path provokes.
    const struct
    {
        std::string file;
        const char* reason;
    } cases[] = {
        {dir + "/" + std::string(256 - std::strlen(c.extension), 'n') + c.extension,
         "File name too long"},
        {dir + "/missing/x" + std::string(c.extension), "No such file or directory"},
        {"/dev/full", "No space left on device"},
    };
    for (const auto& f : cases)
    {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(c.write(f.file, m_first), 1) << f.file;
        const std::string err = ::testing::internal::GetCapturedStderr();
        ::testing::internal::GetCapturedStdout();
        // libtiff may have told its own story of a failed write before.
        const std::string line =
            std::string("Unable to write ") + c.kind + " file: " + f.file + ": " + f.reason + "\n";
        // Guards the subtraction below: the sizes are unsigned, so a text shorter than the line
        // would wrap to a huge position and substr would throw.
        ASSERT_GE(err.size(), line.size()) << err;
        EXPECT_EQ(err.substr(err.size() - line.size()), line) << err;
    }
    // None of the three failures may leave a file behind, neither under the target name nor under
    // a temporary one.
    EXPECT_TRUE(folderEntries(dir).empty());
}

TEST_P(WholeOrAbsent, TwoProcessesWritingTheSameNamesLeaveWholeFiles)
{
    const WriterCase& c = GetParam();
    const std::string dir = makeFolder(std::string("race_") + c.name);
    // Large frames (PGM 1.5 MB, TIFF 0.5 MB) so that the two writers overlap.
    const RowImage frames[2] = {ramp(512, 512), ramp(512, 512, 1000.0f)};
    ::testing::internal::CaptureStdout();
    // The reference files are written one after the other, before the race, and show what each
    // frame's complete file looks like.
    ASSERT_EQ(c.write(dir + "/first.ref", frames[0]), 0);
    ASSERT_EQ(c.write(dir + "/second.ref", frames[1]), 0);
    ::testing::internal::GetCapturedStdout();
    const std::string whole[2] = {readFile(dir + "/first.ref"), readFile(dir + "/second.ref")};

    // Both start at once, then write the same three names over and over.
    int start[2];
    // The pipe is the starting gate: each child blocks in read until the parent has started both
    // and sends one byte for each.
    ASSERT_EQ(pipe(start), 0);
    const auto writeSeries = [&](int which)
    {
        char go;
        // 2 stands for a gate that failed and 1 for a failed write, so the child's exit status
        // tells the two apart.
        if (read(start[0], &go, 1) != 1)
            return 2;
        // Eight rounds over three names make 24 writes in each process, and so many chances for
        // the two to meet on the same name.
        for (int round = 0; round < 8; ++round)
            for (int f = 0; f < 3; ++f)
                if (c.write(dir + "/f" + std::to_string(f) + c.extension, frames[which]) != 0)
                    return 1;
        return 0;
    };
    // Text still waiting in the buffer would be copied into both children by fork and could then
    // appear more than once.
    std::fflush(stdout);
    pid_t writers[2];
    for (int which = 0; which < 2; ++which)
    {
        writers[which] = fork();
        if (writers[which] == 0)
        {
            const int null = open("/dev/null", O_WRONLY);
            // Sends the writer's "Saving" lines to /dev/null instead of the test's output.
            dup2(null, 1);
            // _exit ends the child here, without running the exit handlers inherited from the test
            // program and without falling through into the parent's code.
            _exit(writeSeries(which));
        }
    }
    // Two bytes, one for each child; they are sent after both forks so that neither gets a head
    // start.
    EXPECT_EQ(write(start[1], "gg", 2), 2);
    for (pid_t pid : writers)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    close(start[0]);
    close(start[1]);

    for (int f = 0; f < 3; ++f)
    {
        const std::string content = readFile(dir + "/f" + std::to_string(f) + c.extension);
        // Which process finishes last is open, so either file will do. A plain comparison keeps
        // megabytes of contents out of the failure message.
        EXPECT_TRUE(content == whole[0] || content == whole[1])
            << "f" << f << ": " << content.size() << " bytes, neither run's whole file";
    }
}

// As an unprivileged user: another user's read-only file is refused with the
// writer's message and stays; the user's own private file in a folder where it may
// create nothing is written whole, in place, and stays private.
TEST_P(WholeOrAbsent, WritesOverFilesAsTheUserMay)
{
    // The setup gives a file to another user and the child then changes its identity; where that
    // cannot be done, the text returned says why and the test is skipped.
    if (!umbx_test::whyNoUnprivilegedUser().empty())
        GTEST_SKIP() << umbx_test::whyNoUnprivilegedUser();
    const WriterCase& c = GetParam();
    const std::string dir = makeFolder(std::string("user_") + c.name);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(c.write(dir + "/reference", m_second), 0);
    ::testing::internal::GetCapturedStdout();
    const std::string whole = readFile(dir + "/reference");
    const std::string foreign = dir + "/open/foreign" + c.extension;
    const std::string own = dir + "/closed/own" + c.extension;
    ASSERT_EQ(mkdir((dir + "/open").c_str(), 0777), 0);
    // mkdir's mode is reduced by the process's umask, so chmod sets the full 0777 afterwards.
    ASSERT_EQ(chmod((dir + "/open").c_str(), 0777), 0);
    // Others may enter this folder but create nothing in it, so no temporary file can be placed
    // beside the user's own file.
    ASSERT_EQ(mkdir((dir + "/closed").c_str(), 0755), 0);
    std::ofstream(foreign) << "root's";
    std::ofstream(own) << "nobody's";
    // The folder around this file is open to all, so the system would let the user replace the
    // file by renaming another over it. The refusal has to come from the file's own permissions.
    ASSERT_EQ(chmod(foreign.c_str(), 0444), 0);
    ASSERT_EQ(chown(own.c_str(), umbx_test::kUnprivilegedUser, umbx_test::kUnprivilegedGroup), 0);
    ASSERT_EQ(chmod(own.c_str(), 0600), 0);

    const std::string err_file = dir + "/stderr.txt";
    const int status = umbx_test::runInChild(
        [&]()
        {
            if (!umbx_test::becomeUnprivileged())
                return 99;
            // Packs both results into one exit status, tens for the foreign file and ones for the
            // own file: 1 * 10 + 0 = 10 is the wanted outcome. 99 stands for a failed change of
            // user.
            return c.write(foreign, m_second) * 10 + c.write(own, m_second);
        },
        err_file);
    EXPECT_EQ(status, 10); // the first refused, the second written
    // Compares the whole error output, so the successful write of the own file must print nothing
    // there.
    EXPECT_EQ(readFile(err_file), std::string("Unable to write ") +
                                      (c.extension[1] == 'p' ? "pgm" : "tif") +
                                      " file: " + foreign + ": Permission denied\n");
    EXPECT_EQ(readFile(foreign), "root's");
    EXPECT_EQ(readFile(own), whole);
    struct stat mode;
    ASSERT_EQ(stat(own.c_str(), &mode), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions, which must still
    // be 0600.
    EXPECT_EQ(mode.st_mode & 07777, 0600u);
    // The one entry is the foreign file itself; a temporary file left by the refused write would
    // make it two.
    EXPECT_EQ(folderEntries(dir + "/open").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Writers, WholeOrAbsent,
                         ::testing::Values(WriterCase{"pgm", ".pgm", "pgm", writePgmFile},
                                           WriterCase{"tiff", ".tif", "tif", writeTiffFile}),
                         [](const ::testing::TestParamInfo<WriterCase>& info)
                         { return std::string(info.param.name); });

// The program's handler, for each interrupt signal: the temporary file of the write
// in progress goes, then the signal ends the process; a signal ignored at the start
// stays ignored.
TEST(InterruptCleanup, RemovesTheUnfinishedFileAndEndsAsTheSignal)
{
    const std::string dir = makeFolder("interrupt");
    std::ofstream(dir + "/x.pgm") << "earlier";
    // SIGQUIT's default action dumps core; a limit of zero keeps core files from being written.
    const rlimit no_core = {0, 0};
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    {
        int status = umbx_test::runInChild(
            [&]()
            {
                // A child inherits ignored signals, for example SIGHUP under nohup, and the
                // handler leaves those alone. The default action is therefore restored before the
                // handler is installed.
                signal(signal_number, SIG_DFL);
                setrlimit(RLIMIT_CORE, &no_core);
                skiascan::installInterruptCleanup();
                Umbravis::AtomicFile file(dir + "/x.pgm");
                // Stands for a write that was interrupted: the data is in the temporary file,
                // while x.pgm still holds "earlier".
                std::ofstream(file.path()) << "half";
                raise(signal_number);
                // Reached if the signal did not end the process; the status 0 then fails the check
                // below.
                return 0;
            });
        // The process must die from the signal itself, not exit normally after tidying up: SIGINT
        // gives 130, SIGTERM 143.
        EXPECT_EQ(status, 128 + signal_number) << strsignal(signal_number);
        EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"x.pgm"})
            << strsignal(signal_number);
        EXPECT_EQ(readFile(dir + "/x.pgm"), "earlier");

        status = umbx_test::runInChild(
            [&]()
            {
                // Ignored before the handler is installed, as a parent process might have arranged
                // it; installing must not change that.
                signal(signal_number, SIG_IGN);
                skiascan::installInterruptCleanup();
                raise(signal_number);
                // 7 differs from 0 and from the statuses above, so it proves that the child ran on
                // past raise.
                return 7;
            });
        EXPECT_EQ(status, 7) << strsignal(signal_number);
    }
}

} // namespace
