// Beam spectrum: channels added and read from spectrum files, re-binning and
// the refusal of malformed files.

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>

#include "Umbravis/XRayBeam.h"

using namespace Umbravis;

namespace
{

// Puts the text in a file in GoogleTest's temporary directory and returns its path for
// XRayBeam::initialise. Opening the file truncates it, so each test passes a file name of its own
// to keep its spectrum apart from the others.
std::string writeSpectrum(const std::string& aName, const std::string& aText)
{
    const std::string path = ::testing::TempDir() + aName;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a caller reads it.
    std::ofstream(path) << aText;
    return path;
}

TEST(XRayBeamTest, AddEnergyChannelKeepsPositiveCountsInMeV)
{
    XRayBeam beam;
    beam.addEnergyChannel(80.0f, 0.001f, 1000.0f);
    // A count of zero raises no exception but adds no channel, so the beam still holds one. A
    // negative count throws instead.
    beam.addEnergyChannel(50.0f, 0.001f, 0.0f);
    ASSERT_EQ(beam.getNumberOfEnergyChannels(), 1u);
    EXPECT_FLOAT_EQ(beam.getEnergyChannel(0).energy, 80.0f * 0.001f);
    EXPECT_FLOAT_EQ(beam.getEnergyChannel(0).photonCount, 1000.0f);
    // Index 1 equals the number of channels, the first index out of range.
    EXPECT_THROW(beam.getEnergyChannel(1), OutOfBoundsException);
    beam.clear();
    EXPECT_EQ(beam.getNumberOfEnergyChannels(), 0u);
}

TEST(XRayBeamTest, SpectrumFileDropsZeroCountsAndScalesEnergies)
{
    // The pairs are split by spaces and by a tab, as both must be accepted. The middle pair has no
    // photons and is dropped, so 0.08 moves up to index 1.
    const std::string path = writeSpectrum("spectrum_three.txt", "0.03 100\n0.05\t0\n0.08 50\n");
    XRayBeam beam;
    beam.initialise(path.c_str(), 1.0f, 1);
    ASSERT_EQ(beam.getNumberOfEnergyChannels(), 2u);
    EXPECT_FLOAT_EQ(beam.getEnergyChannel(0).photonCount, 100.0f);
    EXPECT_FLOAT_EQ(beam.getEnergyChannel(0).energy, 0.03f);
    EXPECT_FLOAT_EQ(beam.getEnergyChannel(1).photonCount, 50.0f);
    EXPECT_FLOAT_EQ(beam.getEnergyChannel(1).energy, 0.08f);

    // Loading again replaces the channels: the beam holds 2 afterwards, not 4. The factor scales
    // the energies alone.
    beam.initialise(path.c_str(), 0.001f, 1);
    ASSERT_EQ(beam.getNumberOfEnergyChannels(), 2u);
    EXPECT_FLOAT_EQ(beam.getEnergyChannel(1).energy, 0.08f * 0.001f);
}

TEST(XRayBeamTest, CommentLinesAreSkippedWhereverTheyStand)
{
    // Comments first, between pairs (one indented, one between an energy and its count,
    // one after Windows line ends), and last without a line end; blank lines between.
    const std::string path = writeSpectrum("spectrum_comments.txt",
                                           "# tube 80 kV\n#energy count\n0.03 100\n\n"
                                           "  \t# filtered # twice\r\n0.05\n# its count:\n20\r\n"
                                           "   \n0.08 50\n# end of the spectrum");
    XRayBeam beam;
    beam.initialise(path.c_str(), 1.0f, 1);
    ASSERT_EQ(beam.getNumberOfEnergyChannels(), 3u);
    // Rows are {count, energy}, the reverse of the order in the file. The second row comes from
    // the pair whose two numbers are parted by a comment line.
    const float expected[3][2] = {{100, 0.03f}, {20, 0.05f}, {50, 0.08f}};
    for (unsigned int m = 0; m < 3; ++m)
    {
        EXPECT_FLOAT_EQ(beam.getEnergyChannel(m).photonCount, expected[m][0]) << m;
        EXPECT_FLOAT_EQ(beam.getEnergyChannel(m).energy, expected[m][1]) << m;
    }
}

TEST(XRayBeamTest, LastPairWithoutTrailingLineEndIsRead)
{
    // Reading the final 50 runs into the end of the file, which must not be taken for a failed
    // read.
    const std::string path = writeSpectrum("spectrum_no_eol.txt", "0.03 100\n0.08 50");
    XRayBeam beam;
    beam.initialise(path.c_str(), 1.0f, 1);
    ASSERT_EQ(beam.getNumberOfEnergyChannels(), 2u);
    EXPECT_FLOAT_EQ(beam.getEnergyChannel(1).photonCount, 50.0f);
}

TEST(XRayBeamTest, BinningGroupsChannelsAtTheirWeightedMeanEnergy)
{
    // Counts 1, 1, 2, 2, 4 at 10 .. 50 in pairs: (2, 15), (4, 35), (4, 50).
    const std::string path = writeSpectrum("spectrum_bins.txt", "10 1\n20 1\n30 2\n40 2\n50 4\n");
    XRayBeam beam;
    beam.initialise(path.c_str(), 1.0f, 2);
    // Five channels in groups of two leave a last group of one, which is kept.
    ASSERT_EQ(beam.getNumberOfEnergyChannels(), 3u);
    // The means are weighted by count: (10 x 1 + 20 x 1) / 2 = 15 and (30 x 2 + 40 x 2) / 4 = 35;
    // the single channel keeps its 50.
    const float expected[3][2] = {{2, 15}, {4, 35}, {4, 50}};
    for (unsigned int m = 0; m < 3; ++m)
    {
        EXPECT_FLOAT_EQ(beam.getEnergyChannel(m).photonCount, expected[m][0]) << m;
        EXPECT_FLOAT_EQ(beam.getEnergyChannel(m).energy, expected[m][1]) << m;
    }
}

TEST(XRayBeamTest, MissingFileThrowsAndLeavesTheBeamEmpty)
{
    XRayBeam beam;
    // Without a channel beforehand, the final check for an empty beam would pass even if
    // initialise left the old contents in place.
    beam.addEnergyChannel(0.1f, 1.0f, 10.0f);
    const std::string path = ::testing::TempDir() + "no_such_spectrum.txt";
    try
    {
        beam.initialise(path.c_str(), 1.0f, 1);
        FAIL() << "no exception";
    }
    catch (const FileDoesNotExistException& error)
    {
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos);
    }
    EXPECT_EQ(beam.getNumberOfEnergyChannels(), 0u);
}

TEST(XRayBeamTest, ChannelsWithoutAPhysicalEnergyOrCountAreRefused)
{
    XRayBeam beam;
    // This valid channel must outlive every refused call below; the checks after the loop look for
    // it, unchanged and alone.
    beam.addEnergyChannel(0.08f, 1.0f, 10.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Both endings start with the parenthesis that closes the one opened before the value in each
    // case.
    const std::string energy = "): it must be positive and finite.";
    const std::string count = "): it must be finite and not negative.";
    const struct
    {
        // With a factor of 1 the message gives the energy alone; otherwise it shows the product,
        // as in "-80 x 0.001 MeV". In the case of 1e-30 x 1e-20 both operands are positive and
        // only their float product is 0, so the check has to be made on the product.
        float energy, factor, count;
        std::string message; // after "Cannot add an energy channel: "
    } cases[] = {{-80.0f, 0.001f, 10.0f, "Invalid photon energy (-80 x 0.001 MeV" + energy},
                 {0.0f, 1.0f, 10.0f, "Invalid photon energy (0 MeV" + energy},
                 {nan, 1.0f, 10.0f, "Invalid photon energy (nan MeV" + energy},
                 {inf, 1.0f, 10.0f, "Invalid photon energy (inf MeV" + energy},
                 {1e-30f, 1e-20f, 10, "Invalid photon energy (1e-30 x 1e-20 MeV" + energy},
                 {0.08f, 1.0f, -1.0f, "Invalid photon count (-1" + count},
                 {0.08f, 1.0f, nan, "Invalid photon count (nan" + count},
                 {0.08f, 1.0f, inf, "Invalid photon count (inf" + count}};
    for (const auto& c : cases)
    {
        try
        {
            beam.addEnergyChannel(c.energy, c.factor, c.count);
            // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the
            // test.
            ADD_FAILURE() << "no exception for " << c.message;
        }
        catch (const Exception& error)
        {
            const std::string text = error.what();
            // Only the first line of the message is compared. If it has no line break, find gives
            // npos and substr returns the whole text.
            EXPECT_EQ(text.substr(0, text.find('\n')),
                      "Error: Cannot add an energy channel: " + c.message);
        }
    }
    ASSERT_EQ(beam.getNumberOfEnergyChannels(), 1u);
    EXPECT_FLOAT_EQ(beam.getEnergyChannel(0).energy, 0.08f);
}

TEST(XRayBeamTest, EnergyLostInTheUnitConversionIsRefused)
{
    // 1e-30 times 1e-20 is 0 as a float.
    const std::string path = writeSpectrum("spectrum_underflow.txt", "1e-30 100\n");
    XRayBeam beam;
    // The pair itself parses as two valid numbers; it is refused only once the factor is applied.
    EXPECT_THROW(beam.initialise(path.c_str(), 1e-20f, 1), Exception);
    EXPECT_EQ(beam.getNumberOfEnergyChannels(), 0u);
}

TEST(XRayBeamTest, GroupsOfTinyCountsKeepTheirMeanEnergy)
{
    // 1e-45 photons (the smallest float) times 0.04 MeV is 0 as a float: the group's
    // mean energy is still 0.04 MeV, not 0 / 1e-45.
    const std::string path = writeSpectrum("spectrum_tiny_counts.txt", "0.04 1e-45\n0.04 1e-45\n");
    XRayBeam beam;
    beam.initialise(path.c_str(), 1.0f, 2);
    ASSERT_EQ(beam.getNumberOfEnergyChannels(), 1u);
    EXPECT_FLOAT_EQ(beam.getEnergyChannel(0).energy, 0.04f);
    // The sum is about 2.8e-45, two steps above zero. EXPECT_FLOAT_EQ accepts a difference of four
    // steps and so could not tell it from 0; a strict comparison can.
    EXPECT_GT(beam.getEnergyChannel(0).photonCount, 0.0f);
}

TEST(XRayBeamTest, GroupsWhoseCountsOverflowAreRefused)
{
    // Each count is a float; two of them add up beyond the float range.
    const std::string path = writeSpectrum("spectrum_group_overflow.txt", "0.05 3e38\n0.06 3e38\n");
    XRayBeam beam;
    try
    {
        // 3e38 + 3e38 = 6e38, above the float maximum of about 3.4e38. Groups are numbered from 1
        // in the message.
        beam.initialise(path.c_str(), 1.0f, 2);
        FAIL() << "no exception";
    }
    catch (const Exception& error)
    {
        EXPECT_NE(std::string(error.what()).find("group 1 add up beyond the range of a float"),
                  std::string::npos)
            << error.what();
    }
    EXPECT_EQ(beam.getNumberOfEnergyChannels(), 0u);
    // Kept apart, the same channels are valid.
    beam.initialise(path.c_str(), 1.0f, 1);
    EXPECT_EQ(beam.getNumberOfEnergyChannels(), 2u);
}

// One malformed file and the text its refusal must contain. The name becomes part of both the file
// name and the test name, so it must be unique and made of letters, digits and underscores.
struct HostileSpectrum
{
    const char* name;
    const char* text;
    // Reasons that open with a quotation mark start where the quoted path ends, which also pins
    // the pair number that follows it.
    const char* reason; // part of the message
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HostileSpectrum; otherwise a failing case is printed as raw bytes.
void PrintTo(const HostileSpectrum& aCase, std::ostream* aStream)
{
    *aStream << aCase.name;
}

class HostileSpectrumTest : public ::testing::TestWithParam<HostileSpectrum>
{
};

// Loads each file with a factor of 1 and no grouping into a beam that already has a channel. The
// message must name the file as well as the reason, and the old channel must be gone.
TEST_P(HostileSpectrumTest, ThrowsAClearExceptionAndLeavesTheBeamEmpty)
{
    const std::string path =
        writeSpectrum(std::string("spectrum_") + GetParam().name + ".txt", GetParam().text);
    XRayBeam beam;
    beam.addEnergyChannel(0.1f, 1.0f, 10.0f);
    try
    {
        beam.initialise(path.c_str(), 1.0f, 1);
        FAIL() << "no exception";
    }
    catch (const Exception& error)
    {
        const std::string text = error.what();
        EXPECT_NE(text.find(path), std::string::npos) << text;
        EXPECT_NE(text.find(GetParam().reason), std::string::npos) << text;
    }
    EXPECT_EQ(beam.getNumberOfEnergyChannels(), 0u);
}

// The wording depends on where reading stops. A bad token in the place of an energy is reported by
// its position among all values: in "trailer", "end" follows two numbers and is value 3. A missing
// or unreadable count is reported by its pair, numbered from 1, and 1e999, too large for a float,
// falls in this group. Numbers that parse but are not physical give the same text as
// addEnergyChannel, after the pair number.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileSpectrumTest,
    ::testing::Values(HostileSpectrum{"empty", "", "no pair"},
                      HostileSpectrum{"blank", " \n\t\n", "no pair"},
                      HostileSpectrum{"header", "keV counts\n30 100\n", "value 1 is not a number"},
                      HostileSpectrum{"negative", "0.03 100\n0.05 -4\n",
                                      "\", pair 2: Invalid photon count (-4): it must be "
                                      "finite and not negative."},
                      HostileSpectrum{"unpaired", "0.03 100\n0.05\n", "pair 2 has no valid"},
                      HostileSpectrum{"word", "0.03 100\n0.05 many\n", "pair 2 has no valid"},
                      HostileSpectrum{"trailer", "0.03 100\nend\n", "value 3 is not a number"},
                      HostileSpectrum{"only_comments", "# energy count\n  # none\n", "no pair"},
                      // A "#" after a value on its line is no comment line.
                      HostileSpectrum{"comment_after_a_pair", "0.03 100 # peak\n0.05 20\n",
                                      "value 3 is not a number"},
                      HostileSpectrum{"comment_after_an_energy", "0.03 # peak\n100\n",
                                      "pair 1 has no valid"},
                      HostileSpectrum{"overflow", "0.03 1e999\n", "pair 1 has no valid"},
                      HostileSpectrum{"negative_energy", "0.03 100\n-80 10\n",
                                      "\", pair 2: Invalid photon energy (-80 MeV): it must be "
                                      "positive and finite."},
                      HostileSpectrum{"zero_energy", "0 100\n",
                                      "\", pair 1: Invalid photon energy (0 MeV): it must be "
                                      "positive and finite."}),
    [](const ::testing::TestParamInfo<HostileSpectrum>& anInfo)
    { return std::string(anInfo.param.name); });

} // namespace
