// Interface functions that need no OpenGL context: units, set-up values kept in
// the global detector and beam, matrices at the interface, image conversions,
// and the per-label warnings. These tests never choose a source shape, so the
// renderer (which needs a context) can never start here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "SimpleUMBX.h"
#include "SimpleUMBXState.h"
#include "Umbravis/Exception.h"
#include "Umbravis/Image.h"
#include "Umbravis/Matrix4x4.h"
#include "Umbravis/OpenGLUtilities.h"
#include "Umbravis/PolygonMesh.h"
#include "Umbravis/SceneGraphNode.h"
#include "interface/InterfaceTestSupport.h"

namespace
{

using umbx_test::standardError;
using umbx_test::thrownText;

using Rows = std::vector<std::vector<float>>;

// This binary makes no OpenGL context: the interface must not make its own either
// (it would, to ask the implementation about a pixel count).
class NoWindowManagement : public ::testing::Environment
{
public:
    // GoogleTest runs the SetUp of registered environments before the first test, so window
    // management is already off when any interface function is called.
    void SetUp() override { umbx::setWindowManagement(false); }
};
::testing::Environment* const k_no_window_management =
    ::testing::AddGlobalTestEnvironment(new NoWindowManagement);

// One row of a unit table. The same row supplies the argument, the expected factor and the suffix
// of the test's name, so a spelling may occur only once per table and must hold only letters,
// digits or underscores, as GoogleTest requires of such suffixes.
struct UnitCase
{
    const char* name;
    double factor;
};

// GoogleTest finds this by argument-dependent lookup when it reports a parameter. Without it a
// failure would show the raw bytes of the struct, including a pointer, instead of the unit's name.
void PrintTo(const UnitCase& c, std::ostream* os)
{
    *os << '"' << c.name << '"';
}

// Gives each instance a readable suffix, such as AllNames/LengthUnit.MapsToItsFactor/km, in place
// of a running index.
std::string unitName(const ::testing::TestParamInfo<UnitCase>& info)
{
    return info.param.name;
}

// Every name of the length table with its factor in millimetres per unit.
const UnitCase k_length_cases[] = {
    {"kilometer", 1e6},  {"kilometre", 1e6},   {"km", 1e6},          {"hectometer", 1e5},
    {"hectometre", 1e5}, {"hm", 1e5},          {"decameter", 1e4},   {"decametre", 1e4},
    {"dam", 1e4},        {"meter", 1e3},       {"metre", 1e3},       {"m", 1e3},
    {"decimeter", 100},  {"decimetre", 100},   {"dm", 100},          {"centimeter", 10},
    {"centimetre", 10},  {"cm", 10},           {"millimeter", 1},    {"millimetre", 1},
    {"mm", 1},           {"micrometer", 1e-3}, {"micrometre", 1e-3}, {"um", 1e-3},
};

// Every name of the energy table with its factor in MeV per unit.
const UnitCase k_energy_cases[] = {
    {"megaelectronvolt", 1}, {"MeV", 1},   {"kiloelectronvolt", 1e-3}, {"keV", 1e-3},
    {"electronvolt", 1e-6},  {"eV", 1e-6},
};

// Length and energy have separate fixtures so that each table is fed only to its own lookup
// function; the fixtures hold no state.
class LengthUnit : public ::testing::TestWithParam<UnitCase>
{
};
class EnergyUnit : public ::testing::TestWithParam<UnitCase>
{
};

TEST_P(LengthUnit, MapsToItsFactor)
{
    // EXPECT_DOUBLE_EQ allows a few units in the last place, so a factor such as 1e-3 may be
    // written or calculated in another way and still match.
    EXPECT_DOUBLE_EQ(umbx::getUnitOfLength(GetParam().name), GetParam().factor);
}

TEST_P(EnergyUnit, MapsToItsFactor)
{
    EXPECT_DOUBLE_EQ(umbx::getUnitOfEnergy(GetParam().name), GetParam().factor);
}

INSTANTIATE_TEST_SUITE_P(AllNames, LengthUnit, ::testing::ValuesIn(k_length_cases), unitName);
INSTANTIATE_TEST_SUITE_P(AllNames, EnergyUnit, ::testing::ValuesIn(k_energy_cases), unitName);

TEST(Units, NamesAreCaseSensitiveAndExact)
{
    // The list covers wrong case, a space on either side, the empty string, a unit that is not in
    // the table and a plural. Each must throw, which shows that the lookup neither trims nor folds
    // case nor matches a prefix.
    for (const char* name : {"MM", "Mm", "mM", " mm", "mm ", "", "inch", "millimetres"})
    {
        const std::string text = thrownText([&] { umbx::getUnitOfLength(name); });
        EXPECT_NE(text.find("ERROR: Unknown unit of length."), std::string::npos) << name;
        // The text must also carry the name of the function that refused the unit, so a change to
        // how exceptions are built can fail here although the lookup still works.
        EXPECT_NE(text.find("getUnitOfLength"), std::string::npos) << name;
    }
    for (const char* name : {"KeV", "kev", "mev", "MEV", "ev", ""})
    {
        const std::string text = thrownText([&] { umbx::getUnitOfEnergy(name); });
        EXPECT_NE(text.find("ERROR: Unknown unit of energy."), std::string::npos) << name;
        EXPECT_NE(text.find("getUnitOfEnergy"), std::string::npos) << name;
    }
}

TEST(Versions, BannersCarryTheVersionNumbers)
{
    const std::string core = umbx::getVersionOfCoreUMBX();
    const std::string simple = umbx::getVersionOfSimpleUMBX();
    const std::string coreVersion = std::to_string(umbx::getMajorVersionOfCoreUMBX()) + "." +
                                    std::to_string(umbx::getMinorVersionOfCoreUMBX()) + "." +
                                    std::to_string(umbx::getPatchVersionOfCoreUMBX());
    const std::string simpleVersion = std::to_string(umbx::getMajorVersionOfSimpleUMBX()) + "." +
                                      std::to_string(umbx::getMinorVersionOfSimpleUMBX()) + "." +
                                      std::to_string(umbx::getPatchVersionOfSimpleUMBX());
    // rfind with position 0 can only match at the very start, so this is a "starts with" test: the
    // result is 0 when the banner begins with the prefix and npos otherwise.
    EXPECT_EQ(core.rfind("Umbravis core library (umbx) " + coreVersion + " (", 0), 0u) << core;
    EXPECT_EQ(simple.rfind("SimpleUMBX " + simpleVersion + " (", 0), 0u) << simple;
    for (const std::string& banner : {core, simple})
    {
        EXPECT_NE(banner.find(") [Compiler: "), std::string::npos) << banner;
        EXPECT_NE(banner.find("] on "), std::string::npos) << banner;
    }
}

// --- Source, detector and beam values (no renderer start: no source shape) ---

// Values are held as floats: compare to 1e-6 relative.
void expectVector(const std::vector<double>& actual, const std::vector<double>& expected)
{
    // A failed ASSERT returns from this helper only, not from the test that called it. It is
    // needed before the loop, which indexes both vectors up to the expected size.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        // The max keeps the tolerance from shrinking to nothing around zero: an expected 1000 may
        // be off by 1e-3, while 0.08 and 0 may both be off by 1e-6.
        EXPECT_NEAR(actual[i], expected[i], 1e-6 * std::max(1.0, std::fabs(expected[i]))) << i;
    }
}

TEST(SetUp, PositionsAreStoredInMillimetresAndReturnedInTheAskedUnit)
{
    umbx::setSourcePosition(-40, 0, 0, "cm");
    // Reads the global detector directly, so the stored unit is checked apart from the getter's
    // conversion: -40 cm x 10 = -400 mm.
    EXPECT_FLOAT_EQ(umbx::g_xray_detector.getSourcePosition().x, -400.0f);
    expectVector(umbx::getSourcePosition("cm"), {-40, 0, 0});
    expectVector(umbx::getSourcePosition("m"), {-0.4, 0, 0});

    umbx::setDetectorPosition(10, 2, -3, "cm");
    expectVector(umbx::getDetectorPosition("mm"), {100, 20, -30});

    // An unknown unit changes nothing.
    EXPECT_THROW(umbx::setDetectorPosition(1, 1, 1, "CM"), Umbravis::Exception);
    // Still the 10, 2, -3 cm set above. Had the refused call stored even one coordinate before
    // looking up the unit, it would show here.
    expectVector(umbx::getDetectorPosition("mm"), {100, 20, -30});
    EXPECT_THROW(umbx::getDetectorPosition("inch"), Umbravis::Exception);
}

TEST(SetUp, UpVectorIsNormalisedAndAZeroVectorIsRefused)
{
    // The length is 5, so (0, 0, -5) becomes (0, 0, -1).
    umbx::setDetectorUpVector(0, 0, -5);
    expectVector(umbx::getDetectorUpVector(), {0, 0, -1});

    // A zero vector has no direction and cannot be divided by its length, so it is refused and the
    // earlier up vector stays in place.
    const std::string text = thrownText([] { umbx::setDetectorUpVector(0, 0, 0); });
    EXPECT_NE(text.find("up vector"), std::string::npos) << text;
    expectVector(umbx::getDetectorUpVector(), {0, 0, -1});
}

TEST(SetUp, DetectorSizeFollowsPixelCountsAndPixelSizeInEitherOrder)
{
    // The detector is a global that outlives each test, so the starting state is forced here
    // rather than assumed from the order in which the tests run.
    umbx::g_xray_detector.setPixelSize(0, 0); // as before any pixel size is given
    umbx::setDetectorNumberOfPixels(640, 320);
    expectVector(umbx::getDetectorSize("mm"), {0, 0}); // no pixel size yet

    umbx::setDetectorPixelSize(0.5, 0.5, "mm");
    // 640 x 0.5 mm = 320 mm and 320 x 0.5 mm = 160 mm: giving the pixel size last recalculates the
    // size from the counts already stored.
    expectVector(umbx::getDetectorSize("mm"), {320, 160});
    expectVector(umbx::getDetectorSize("cm"), {32, 16});

    // The other order: the pixel size of 0.5 mm is kept, so the new counts alone give 100 x 0.5 =
    // 50 mm and 10 x 0.5 = 5 mm.
    umbx::setDetectorNumberOfPixels(100, 10);
    expectVector(umbx::getDetectorSize("mm"), {50, 5});
    const std::vector<int> pixels = umbx::getDetectorNumberOfPixels();
    EXPECT_EQ(pixels, (std::vector<int>{100, 10}));
}

TEST(SetUp, BeamChannelsInTheAskedUnits)
{
    umbx::setMonoChromatic(80, "keV", 1000);
    // 80 keV x 1e-3 = 0.08 MeV. The vector has one entry because a monochromatic beam is a single
    // channel.
    expectVector(umbx::getEnergyBins("MeV"), {0.08});
    expectVector(umbx::getEnergyBins("keV"), {80});
    expectVector(umbx::getPhotonCountEnergyBins(), {1000});

    // Kept from the keV call so that the channel made from MeV below can be compared with it
    // exactly, not within a tolerance.
    const float fromKeV = umbx::g_xray_beam.getEnergyChannel(0).energy;
    umbx::setMonoChromatic(0.08, "MeV", 1000);
    expectVector(umbx::getEnergyBins("MeV"), {0.08});
    // The same channel to the last bit: converted in double, then stored as a float.
    EXPECT_EQ(umbx::g_xray_beam.getEnergyChannel(0).energy, fromKeV);
    EXPECT_EQ(fromKeV, 0.08f);

    // A count at the minimum adds nothing but still counts as a beam.
    umbx::addEnergyBinToSpectrum(0.1, "MeV", 0);
    // The bin with a count of 0 adds no channel, so the spectrum still has the single entry of
    // 1000 photons.
    expectVector(umbx::getPhotonCountEnergyBins(), {1000});
    EXPECT_TRUE(umbx::g_beam_set);

    // The spectrum holds a channel at this point, so the unit is looked up and the wrong spelling
    // throws. The same kind of mistake passes unnoticed after the reset below.
    EXPECT_THROW(umbx::getEnergyBins("KeV"), Umbravis::Exception);

    umbx::resetBeamSpectrum();
    EXPECT_FALSE(umbx::g_beam_set);
    EXPECT_TRUE(umbx::getEnergyBins("not a unit").empty()); // unit not looked up when empty
}

// Energies that are not positive and finite (also once converted to a float in MeV)
// and counts that are not finite or are negative are refused before anything changes.
TEST(SetUp, BeamValuesThatAreNotPhysicalAreRefused)
{
    // Starts from a known beam of one channel, 80 keV with 1000 photons, which each refused call
    // in the loop must leave untouched.
    umbx::resetBeamSpectrum();
    umbx::setMonoChromatic(80, "keV", 1000);
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    // Each row spoils one value and keeps the others valid. Some are finite as doubles but not
    // usable as floats: 1e50 MeV and a count of 1e300 exceed the largest float (about 3.4e38), and
    // 1e-50 eV is 1e-56 MeV, which becomes 0.
    const struct
    {
        double energy;
        const char* unit;
        double count;
        // The first line of the exception's text without its "Error: " prefix, which the
        // comparison adds. It repeats the number and unit as the caller gave them, before
        // conversion.
        const char* message;
    } cases[] = {
        {-80, "keV", 1000,
         "ERROR: Invalid photon energy (-80 keV): it must be positive and finite."},
        {0, "MeV", 1000, "ERROR: Invalid photon energy (0 MeV): it must be positive and finite."},
        {nan, "MeV", 1000,
         "ERROR: Invalid photon energy (nan MeV): it must be positive and finite."},
        {inf, "keV", 1000,
         "ERROR: Invalid photon energy (inf keV): it must be positive and finite."},
        {1e50, "MeV", 1000,
         "ERROR: Invalid photon energy (1e+50 MeV): it must be positive and finite."},
        {1e-50, "eV", 1000,
         "ERROR: Invalid photon energy (1e-50 eV): it must be positive and finite."},
        {80, "keV", -1, "ERROR: Invalid photon count (-1): it must be finite and not negative."},
        {80, "keV", nan, "ERROR: Invalid photon count (nan): it must be finite and not negative."},
        {80, "keV", -inf,
         "ERROR: Invalid photon count (-inf): it must be finite and not negative."},
        {80, "keV", 1e300,
         "ERROR: Invalid photon count (1e+300): it must be finite and not negative."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        // Cleared although a beam is present, so that a refused call which still raised the flag
        // would be caught by the check at the end of the inner loop.
        umbx::g_beam_set = false;
        // Both setters share one signature, which lets the braced list deduce a single function
        // pointer type. An overload or a changed parameter in either of them would stop this line
        // from compiling.
        for (auto call : {umbx::setMonoChromatic, umbx::addEnergyBinToSpectrum})
        {
            const std::string text = thrownText([&] { call(c.energy, c.unit, c.count); });
            // Only the text up to the first line break is compared, so whatever the exception adds
            // on later lines does not matter here.
            EXPECT_EQ(text.substr(0, text.find('\n')), std::string("Error: ") + c.message);
            expectVector(umbx::getEnergyBins("keV"), {80});
            expectVector(umbx::getPhotonCountEnergyBins(), {1000});
            EXPECT_FALSE(umbx::g_beam_set);
        }
    }
    umbx::resetBeamSpectrum();
}

TEST(SetUp, NormalisedSpectrumFileHasUnitTotalEnergy)
{
    const std::string name = ::testing::TempDir() + "spectrum.txt";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the load reads it. Each line holds an energy and a count.
    std::ofstream(name) << "0.05 2\n0.1 1\n";

    umbx::loadSpectrumFromFile(name, "MeV", true);
    // total = 0.05 x 2 + 0.1 x 1 = 0.2, so the counts become 10 and 5.
    expectVector(umbx::getPhotonCountEnergyBins(), {10, 5});
    // Normalising divides the counts by the total energy and leaves the energies alone.
    expectVector(umbx::getEnergyBins("MeV"), {0.05, 0.1});

    // The same file read as keV without normalising: energies shrink by 1e-3 and counts stay 2 and
    // 1. Two bins, not four, show that a load replaces the spectrum instead of adding to it.
    umbx::loadSpectrumFromFile(name, "keV", false);
    expectVector(umbx::getEnergyBins("MeV"), {0.05e-3, 0.1e-3});
    expectVector(umbx::getPhotonCountEnergyBins(), {2, 1});

    // A refused load (a missing file, an unknown unit) leaves the spectrum as it was.
    EXPECT_THROW(umbx::loadSpectrumFromFile(name + ".missing", "MeV", false),
                 Umbravis::FileDoesNotExistException);
    // The file exists and is readable here, so the unit alone causes the refusal.
    EXPECT_THROW(umbx::loadSpectrumFromFile(name, "kev", true), Umbravis::Exception);
    expectVector(umbx::getEnergyBins("MeV"), {0.05e-3, 0.1e-3});
    expectVector(umbx::getPhotonCountEnergyBins(), {2, 1});

    // Comment lines are skipped; a line that is neither a comment nor numbers is refused
    // and the spectrum stays as it was.
    std::ofstream(name) << "# energy count\n0.04 3\n# end\n";
    umbx::loadSpectrumFromFile(name, "MeV", false);
    expectVector(umbx::getEnergyBins("MeV"), {0.04});
    // The first line is valid and the second is not, so the checks below also show that bins read
    // before the bad line do not reach the beam.
    std::ofstream(name) << "0.06 1\nthree\n";
    EXPECT_THROW(umbx::loadSpectrumFromFile(name, "MeV", false), Umbravis::Exception);
    expectVector(umbx::getEnergyBins("MeV"), {0.04});
    expectVector(umbx::getPhotonCountEnergyBins(), {3});
    umbx::resetBeamSpectrum();
}

// --- Matrices at the interface ------------------------------------------------

TEST(Matrices, InnerListsAreColumns)
{
    // The fourth inner list is the translation column, so the point (1, 2, 3) moves by (5, 6, 7)
    // to (6, 8, 10).
    const Rows translation = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {5, 6, 7, 1}};
    umbx::setSceneTransformationMatrix(translation);
    const Umbravis::Vec3<float> p =
        umbx::g_scene_transformation_matrix * Umbravis::Vec3<float>(1, 2, 3);
    EXPECT_FLOAT_EQ(p.x, 6);
    EXPECT_FLOAT_EQ(p.y, 8);
    EXPECT_FLOAT_EQ(p.z, 10);
    // Exact equality is fine because small whole numbers are held exactly by a float.
    EXPECT_EQ(umbx::getSceneTransformationMatrix(), translation);

    // The same numbers written row by row are not a translation: their last row (5, 6, 7,
    // 1) would divide by w, so they are refused and the translation stays.
    const Rows rowWise = {{1, 0, 0, 5}, {0, 1, 0, 6}, {0, 0, 1, 7}, {0, 0, 0, 1}};
    EXPECT_THROW(umbx::setSceneTransformationMatrix(rowWise), Umbravis::Exception);
    EXPECT_EQ(umbx::getSceneTransformationMatrix(), translation);
    // The scene matrix is a global shared by the tests, so it is put back to the identity at the
    // end.
    umbx::resetSceneTransformation();
}

TEST(Matrices, WrongShapesAreRejectedAndLeaveTheSceneMatrix)
{
    umbx::resetSceneTransformation();
    // A matrix other than the identity is needed as the reference: a refused call that reset the
    // matrix would otherwise go unseen.
    umbx::translateScene(1, 2, 3, "cm");
    const Rows before = umbx::getSceneTransformationMatrix();
    // Index 3 picks the fourth column and index 0 its x entry: 1 cm = 10 mm.
    EXPECT_FLOAT_EQ(before[3][0], 10);
    EXPECT_FLOAT_EQ(before[3][2], 30);

    // The two ways a shape can be wrong: too few lists, each of the right length, and the right
    // number of lists with one too short.
    const Rows threeLists = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    const Rows shortList = {{1, 0, 0, 0}, {0, 1, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    for (const Rows& bad : {threeLists, shortList})
    {
        const std::string text = thrownText([&] { umbx::setSceneTransformationMatrix(bad); });
        EXPECT_NE(text.find("Wrong matrix size"), std::string::npos);
        // The name in the text is that of the conversion that checks the shape, not that of the
        // setter called here.
        EXPECT_NE(text.find("Vector2umbxMatrix"), std::string::npos);
        EXPECT_EQ(umbx::getSceneTransformationMatrix(), before);
    }
    EXPECT_THROW(umbx::translateScene(1, 1, 1, "inch"), Umbravis::Exception);
    EXPECT_THROW(umbx::scaleScene(2, 2, 2, "inch"), Umbravis::Exception);
    EXPECT_EQ(umbx::getSceneTransformationMatrix(), before);
    umbx::resetSceneTransformation();
}

TEST(Matrices, SceneOperationsPostMultiply)
{
    umbx::resetSceneTransformation();
    umbx::translateScene(10, 0, 0, "mm");
    // The angle is in degrees, followed by the axis; a quarter turn about z takes +x to +y.
    umbx::rotateScene(90, 0, 0, 1);
    umbx::scaleScene(2, 1, 1, "mm");
    // p is scaled first, then turned, then translated: (1,0,0) -> (2,0,0) -> (0,2,0) -> (10,2,0).
    const Umbravis::Vec3<float> p =
        umbx::g_scene_transformation_matrix * Umbravis::Vec3<float>(1, 0, 0);
    // Compared with a tolerance because the cosine of 90 degrees does not come out as exactly 0 in
    // floating point.
    EXPECT_NEAR(p.x, 10, 1e-5);
    EXPECT_NEAR(p.y, 2, 1e-5);
    EXPECT_NEAR(p.z, 0, 1e-5);

    umbx::resetSceneTransformation();
    umbx::scaleScene(1, 1, 1, "cm"); // the unit multiplies the factors
    EXPECT_FLOAT_EQ(umbx::getSceneTransformationMatrix()[0][0], 10);
    umbx::resetSceneTransformation();
}

// --- Image conversions ----------------------------------------------------------

TEST(ImageConversion, RoundTripKeepsTheFirstSlice)
{
    // The image is 3 wide, 2 high and 2 slices deep. Each pixel is set to 100 k + 10 j + i, so its
    // value tells where it came from and a swapped axis or slice shows at once.
    Umbravis::Image<float> image(3, 2, 2, 0.0f);
    for (unsigned int k = 0; k < 2; ++k)
        for (unsigned int j = 0; j < 2; ++j)
            for (unsigned int i = 0; i < 3; ++i)
                image.setPixel(i, j, k, float(100 * k + 10 * j + i));
    // Set to values other than 1 so that the checks on the converted image prove that spacing does
    // not survive the trip through plain vectors.
    image.setSpacing(0.5f, 0.5f, 2.0f);

    const Rows rows = umbx::imageToVector(image);
    ASSERT_EQ(umbx::getImageHeight(rows), 2u);
    ASSERT_EQ(umbx::getImageWidth(rows), 3u);
    // Row 1 of slice 0. Values of 110 and up would mean that the second slice had been taken.
    EXPECT_EQ(rows[1], (std::vector<float>{10, 11, 12}));

    const auto volume = umbx::imageToVolume(image);
    ASSERT_EQ(volume.size(), 2u);
    // The first index of a volume is the slice and the second the row, so [1][0] starts at 100.
    EXPECT_EQ(volume[1][0], (std::vector<float>{100, 101, 102}));

    const Umbravis::Image<float> back = umbx::vectorToImage(rows);
    EXPECT_EQ(back.getWidth(), 3u);
    EXPECT_EQ(back.getHeight(), 2u);
    // A vector of rows describes one slice, so the second slice is gone and the depth is 1.
    EXPECT_EQ(back.getDepth(), 1u);
    EXPECT_FLOAT_EQ(back.getSpacingX(), 1);
    EXPECT_FLOAT_EQ(back.getSpacingZ(), 1);
    for (unsigned int j = 0; j < 2; ++j)
        for (unsigned int i = 0; i < 3; ++i)
            EXPECT_EQ(back.getPixel(i, j, 0), image.getPixel(i, j, 0));
}

TEST(ImageConversion, RaggedRowsAreRejected)
{
    // The first row sets the width, here 3, and the second cannot fill it.
    const Rows ragged = {{1, 2, 3}, {4, 5}};
    EXPECT_THROW(umbx::vectorToImage(ragged), Umbravis::Exception);

    // Longer rows are cut to the first row's length.
    const Umbravis::Image<float> cut = umbx::vectorToImage({{1, 2}, {3, 4, 5}});
    EXPECT_EQ(cut.getWidth(), 2u);
    // The last pixel kept from the second row is 4; the surplus 5 is dropped.
    EXPECT_EQ(cut.getPixel(1, 1, 0), 4.0f);
}

TEST(ImageConversion, RowAccessIsBoundsChecked)
{
    const Rows empty;
    // Without any row there is no first row to measure, and the width must come back as 0 rather
    // than fail.
    EXPECT_EQ(umbx::getImageWidth(empty), 0u);
    EXPECT_EQ(umbx::getImageHeight(empty), 0u);
    EXPECT_THROW(umbx::getImageRow(empty, 0), Umbravis::OutOfBoundsException);

    const Rows rows = {{1, 2}, {3, 4}};
    EXPECT_EQ(umbx::getImageRow(rows, 1), (std::vector<float>{3, 4}));
    // With two rows the valid indices are 0 and 1, so 2 is the first one past the end; -1 tries
    // the other side.
    EXPECT_THROW(umbx::getImageRow(rows, 2), Umbravis::OutOfBoundsException);
    EXPECT_THROW(umbx::getImageRow(rows, -1), Umbravis::OutOfBoundsException);
}

// --- Labels ---------------------------------------------------------------------

const std::string k_label_warning_a =
    "umbxWarning:\tPolygonMesh A not found in g_p_polygon_mesh_set.\n";
// Compared with everything captured from standard error, so the tab, the line break and the number
// of warnings count as well as the words.
const std::string k_empty_scene_warning = "umbxWarning:\tThe scenegraph is empty.\n";

// The functions that do not create the scene, called while no scene exists.
TEST(LabelsWithoutScene, WarnAndReturnNeutralResults)
{
    // An earlier test may have created the scene, so the global pointer is emptied first.
    umbx::g_p_scene_graph.reset();

    EXPECT_EQ(standardError([] { umbx::setHU("A", 1000); }), k_label_warning_a);
    EXPECT_EQ(standardError([] { umbx::setDensity("A", 1.0, "g/cm3"); }), k_label_warning_a);
    // The inner check looks at the returned value and the outer one at the warning. A density of 0
    // is the neutral answer for an unknown label.
    EXPECT_EQ(standardError([] { EXPECT_EQ(umbx::getDensity("A"), 0.0); }), k_label_warning_a);
    EXPECT_EQ(standardError([] { EXPECT_EQ(umbx::getMaterialLabel("A"), ""); }), k_label_warning_a);

    // Node functions look for the scene before the label, so the message speaks of an empty scene
    // and not of a missing mesh.
    EXPECT_EQ(standardError([] { umbx::rotateNode("A", 10, 0, 0, 1); }), k_empty_scene_warning);
    EXPECT_EQ(
        standardError([] { umbx::setRootTransformationMatrix(Rows(4, std::vector<float>(4))); }),
        k_empty_scene_warning);
    EXPECT_EQ(standardError(
                  []
                  {
                      const Rows m = umbx::getNodeTransformationMatrix("A");
                      // The neutral matrix is a default-constructed Matrix4x4, the identity, so a
                      // caller who ignores the warning gets a transformation that moves nothing.
                      EXPECT_EQ(m, umbx::umbxMatrix2Vector(Umbravis::Matrix4x4<float>()));
                  }),
              k_empty_scene_warning);
    EXPECT_EQ(standardError([] { umbx::moveToCentre(); }), k_empty_scene_warning);

    // Unlike the getter for a labelled node, the getter for the root matrix throws when there is
    // no scene.
    const std::string text = thrownText([] { umbx::getRootTransformationMatrix(); });
    EXPECT_NE(text.find("The scenegraph is empty."), std::string::npos);
    EXPECT_NE(text.find("getRootTransformationMatrix"), std::string::npos);
    // Confirms that none of the calls above created a scene as a side effect.
    EXPECT_FALSE(umbx::g_p_scene_graph);

    // An unknown unit throws before the lookup, so without any warning.
    EXPECT_EQ(
        standardError([] { EXPECT_THROW(umbx::setDensity("A", 1, "kg/m3"), Umbravis::Exception); }),
        "");
    EXPECT_EQ(standardError(
                  []
                  {
                      EXPECT_THROW(umbx::setMassAttenuationCoefficient("A", 1, "cm2/kg"),
                                   Umbravis::Exception);
                      EXPECT_THROW(umbx::setMu("A", 1, "mm-1"), Umbravis::Exception);
                  }),
              "");
}

TEST(Labels, LocalMatrixFunctionsCreateTheScene)
{
    const std::string warning = standardError(
        []
        {
            // The call creates a scene that does not hold "A", which is why the warning is about
            // the label and the result is the identity as sixteen doubles.
            const std::vector<double> m = umbx::getLocalTransformationMatrix("A");
            EXPECT_EQ(m, Umbravis::Matrix4x4<float>().getAsVector());
        });
    EXPECT_EQ(warning, k_label_warning_a);
    ASSERT_TRUE(umbx::g_p_scene_graph);

    // A wrong count throws only for an existing node.
    EXPECT_EQ(
        standardError([] { umbx::setLocalTransformationMatrix("A", std::vector<double>(15)); }),
        k_label_warning_a);
    // "root" is present in a freshly created scene, so the count of 17 is examined and refused;
    // the 15 values for "A" above led only to the label warning.
    const std::string text =
        thrownText([] { umbx::setLocalTransformationMatrix("root", std::vector<double>(17)); });
    EXPECT_NE(text.find("The input matrix is not 4x4."), std::string::npos);
}

TEST(Labels, MaterialsOnTheRootNode)
{
    umbx::getLocalTransformationMatrix("root"); // makes sure the scene exists

    umbx::setHounsfieldUnit("root", -1000);
    EXPECT_EQ(umbx::getMaterialLabel("root"), "HU: -1000");
    EXPECT_EQ(umbx::g_p_scene_graph->findNode("root")->getPhotonCrossSection().getStoredDensity(),
              -1.0);

    // Density is stored in g/mm3: 1 g/cm3 is 1 g per 1000 mm3, or 0.001. The getter converts back
    // to g/cm3.
    umbx::setDensity("root", 1.0, "g/cm3");
    EXPECT_DOUBLE_EQ(
        umbx::g_p_scene_graph->findNode("root")->getPhotonCrossSection().getStoredDensity(), 0.001);
    EXPECT_DOUBLE_EQ(umbx::getDensity("root"), 1.0);
    umbx::setDensity("root", 2.5, "g.cm-3");
    EXPECT_DOUBLE_EQ(umbx::getDensity("root"), 2.5);
    EXPECT_THROW(umbx::setDensity("root", 7.0, "kg/m3"), Umbravis::Exception);
    // The 7.0 with the unknown unit must not replace the 2.5 set before it.
    EXPECT_DOUBLE_EQ(umbx::getDensity("root"), 2.5);

    umbx::setHU("root", 1000); // a new kind resets the density
    EXPECT_EQ(umbx::g_p_scene_graph->findNode("root")->getPhotonCrossSection().getStoredDensity(),
              -1.0);

    // Coefficients are held in mm: 0.2 cm2/g x 100 = 20 mm2/g, and below 0.2 cm-1 / 10 = 0.02
    // mm-1. The labels show these converted values with six decimals.
    umbx::setMassAttenuationCoefficient("root", 0.2, "cm2.g-1");
    EXPECT_EQ(umbx::getMaterialLabel("root"), "mu/rho: 20.000000");
    umbx::setMu("root", 0.2, "cm-1");
    EXPECT_EQ(umbx::getMaterialLabel("root"), "mu: 0.020000");

    // Unknown labels on the getters that create the scene give 0.
    EXPECT_EQ(
        standardError([] { EXPECT_EQ(umbx::getMassAttenuationCoefficient("A", 80, "keV"), 0.0); }),
        k_label_warning_a);
    EXPECT_EQ(standardError(
                  [] { EXPECT_EQ(umbx::getLinearAttenuationCoefficient("A", 80, "keV"), 0.0); }),
              k_label_warning_a);
}

// A material that cannot answer a query names the mesh, its material and what it lacks.
TEST(Labels, MaterialThatCannotAnswerNamesTheMesh)
{
    umbx::getLocalTransformationMatrix("root");
    // When there is no line break, find returns npos and substr then yields the whole text.
    const auto firstLine = [](const std::string& text) { return text.substr(0, text.find('\n')); };

    // A material given only by its linear coefficient can answer for that coefficient, but holds
    // neither a density nor a mass coefficient to report.
    umbx::setMu("root", 0.2, "cm-1");
    EXPECT_DOUBLE_EQ(umbx::getLinearAttenuationCoefficient("root", 80, "keV"), 0.2);
    std::string text = thrownText([] { umbx::getDensity("root"); });
    EXPECT_EQ(firstLine(text), "Error: No properties set for PolygonMesh root: its material "
                               "\"mu: 0.020000\" gives no density.");
    EXPECT_NE(text.find("in Function: getDensity\n"), std::string::npos) << text;
    EXPECT_EQ(firstLine(thrownText([] { umbx::getMassAttenuationCoefficient("root", 80, "keV"); })),
              "Error: No properties set for PolygonMesh root: its material \"mu: 0.020000\" "
              "gives no mass attenuation coefficient.");

    // The reverse case: the linear coefficient is the mass coefficient times the density, and no
    // density is set after this change of material.
    umbx::setMassAttenuationCoefficient("root", 0.2, "cm2/g");
    EXPECT_EQ(
        firstLine(thrownText([] { umbx::getLinearAttenuationCoefficient("root", 80, "keV"); })),
        "Error: No properties set for PolygonMesh root: its material \"mu/rho: 20.000000\" gives "
        "no linear attenuation coefficient.");

    // Empties the mesh's material pointer, which gives a different message from a material that
    // lacks a value. The root is left without a material, so a later test has to set one before it
    // asks for values.
    umbx::g_p_scene_graph->findNode("root")->getPolygonMesh().getPhotonCrossSection().reset();
    EXPECT_EQ(firstLine(thrownText([] { umbx::getDensity("root"); })),
              "Error: No properties set for PolygonMesh root: it has no material.");
}

// A mixture or compound has no density of its own: asking for it names the mesh until
// one is set, instead of answering the "not set" mark.
TEST(Labels, DensityOfAMixtureMustBeSet)
{
    umbx::getLocalTransformationMatrix("root");
    // The unary plus turns each captureless lambda into a plain function pointer. Two lambdas have
    // different types, and the braced list needs one type for both.
    for (const auto& set : {+[] { umbx::setMixture("root", "Ti90Al6V4"); },
                            +[] { umbx::setCompound("root", "Ca5(PO4)3OH"); }})
    {
        set();
        const std::string text = thrownText([] { umbx::getDensity("root"); });
        EXPECT_EQ(text.substr(0, text.find('\n')),
                  "Error: The density of PolygonMesh root must be set: its material \"" +
                      umbx::getMaterialLabel("root") + "\" gives none.");
        EXPECT_NE(text.find("in Function: getDensity\n"), std::string::npos) << text;
        // Also prepares the second turn: setCompound has to discard this 4.43, or the next
        // getDensity would answer instead of throwing.
        umbx::setDensity("root", 4.43, "g/cm3");
        EXPECT_DOUBLE_EQ(umbx::getDensity("root"), 4.43);
    }
}

TEST(Labels, AttenuationGettersConvertToCentimetres)
{
    umbx::getLocalTransformationMatrix("root");
    umbx::setElement("root", std::string("Fe"));
    EXPECT_EQ(umbx::getMaterialLabel("root"), "Element: Fe");
    umbx::setDensity("root", 7.874, "g/cm3");

    // Bound after the element and density are set, and no later call replaces the material, so the
    // reference stays valid to the end of the test.
    const Umbravis::PhotonCrossSection& material =
        umbx::g_p_scene_graph->findNode("root")->getPhotonCrossSection();
    // 80 keV is asked as 0.08 MeV; mm2/g / 100 = cm2/g and mm-1 / 0.1 = cm-1.
    EXPECT_DOUBLE_EQ(umbx::getMassAttenuationCoefficient("root", 80, "keV"),
                     material.getMassAttenuationCoefficient(0.08) / 100.0);
    EXPECT_DOUBLE_EQ(umbx::getLinearAttenuationCoefficient("root", 0.08, "MeV"),
                     material.getLinearAttenuationCoefficient(0.08) * 10.0);
    // Linear coefficient = mass coefficient x density, all in centimetre units: cm2/g x 7.874
    // g/cm3 = cm-1.
    EXPECT_NEAR(umbx::getLinearAttenuationCoefficient("root", 80, "keV"),
                umbx::getMassAttenuationCoefficient("root", 80, "keV") * 7.874, 1e-9);
    EXPECT_THROW(umbx::getMassAttenuationCoefficient("root", 80, "KeV"), Umbravis::Exception);
}

// --- Node transformations ------------------------------------------------------

class NodeTransformations : public ::testing::Test
{
protected:
    // The scene is global and survives between tests, so each one starts by setting both local
    // matrices to the identity.
    void SetUp() override
    {
        umbx::getLocalTransformationMatrix("root");
        Umbravis::SceneGraphNode* root = umbx::g_p_scene_graph->findNode("root");
        root->setLocalTransformationMatrix(Umbravis::Matrix4x4<float>());
        // "child" is added once and then reused; adding it before each test would put several
        // nodes with the same label under the root.
        if (!umbx::g_p_scene_graph->findNode("child"))
            root->addChild("child");
        umbx::g_p_scene_graph->findNode("child")->setLocalTransformationMatrix(
            Umbravis::Matrix4x4<float>());
    }

    // Rebuilds the matrix from its sixteen values and applies it to one point. Only the node's own
    // local matrix counts; the transformations of its parents are not included.
    static Umbravis::Vec3<float> apply(const std::string& label, const Umbravis::Vec3<float>& p)
    {
        return Umbravis::Matrix4x4<float>(umbx::getLocalTransformationMatrix(label)) * p;
    }
};

TEST_F(NodeTransformations, TranslationInUnitsShowsInBothMatrixForms)
{
    umbx::translateNode("child", 1, 0, 0, "cm");
    EXPECT_FLOAT_EQ(umbx::getNodeTransformationMatrix("child")[3][0], 10);
    // Index 12 is 4 x 3 + 0, the x entry of the fourth column: the flat form lists the matrix
    // column after column, as the nested form does.
    EXPECT_DOUBLE_EQ(umbx::getLocalTransformationMatrix("child")[12], 10);
}

TEST_F(NodeTransformations, RootPreMultipliesOtherNodesPostMultiply)
{
    // Both nodes get the same two calls in the same order, so the different results below come
    // only from the side on which each new matrix is multiplied.
    for (const std::string label : {"root", "child"})
    {
        umbx::rotateNode(label, 90, 0, 0, 1);
        umbx::translateNode(label, 10, 0, 0, "mm");
    }
    // Root: the translation acts after the rotation: (0,0,0) -> (10,0,0).
    const Umbravis::Vec3<float> r = apply("root", Umbravis::Vec3<float>(0, 0, 0));
    EXPECT_NEAR(r.x, 10, 1e-5);
    EXPECT_NEAR(r.y, 0, 1e-5);
    // Child: the translation acts first, in the node's frame: (0,0,0) -> (10,0,0) -> (0,10,0).
    const Umbravis::Vec3<float> c = apply("child", Umbravis::Vec3<float>(0, 0, 0));
    EXPECT_NEAR(c.x, 0, 1e-5);
    EXPECT_NEAR(c.y, 10, 1e-5);
}

TEST_F(NodeTransformations, ScaleUsesTheUnitAndShearFollowsItsMatrix)
{
    umbx::scaleNode("child", 2, 2, 2, "mm");
    EXPECT_FLOAT_EQ(apply("child", Umbravis::Vec3<float>(1, 1, 1)).x, 2);
    // Scalings build up: the earlier factor 2 times 1 x 10 for centimetres gives 20.
    umbx::scaleNode("child", 1, 1, 1, "cm");
    EXPECT_FLOAT_EQ(apply("child", Umbravis::Vec3<float>(1, 1, 1)).x, 20);

    // Goes back to the identity so that the factor 20 does not mix into the shear.
    umbx::setLocalTransformationMatrix("child", Umbravis::Matrix4x4<float>().getAsVector());
    umbx::shearNode("child", 1, 2, 3, 4, 5, 6);
    // x' = x + s3 y + s5 z, y' = s1 x + y + s6 z, z' = s2 x + s4 y + z.
    const Umbravis::Vec3<float> p = apply("child", Umbravis::Vec3<float>(1, 10, 100));
    // The point (1, 10, 100) keeps the terms apart: x = 1 + 3 x 10 + 5 x 100 = 531, y = 1 x 1 + 10
    // + 6 x 100 = 611, z = 2 x 1 + 4 x 10 + 100 = 142.
    EXPECT_FLOAT_EQ(p.x, 1 + 30 + 500);
    EXPECT_FLOAT_EQ(p.y, 1 + 10 + 600);
    EXPECT_FLOAT_EQ(p.z, 2 + 40 + 100);

    // The unit is checked only for an existing node.
    EXPECT_THROW(umbx::scaleNode("child", 1, 1, 1, "inch"), Umbravis::Exception);
    // "inch" would throw for an existing node; here the label lookup ends the call first, with a
    // warning and nothing else.
    EXPECT_EQ(standardError([] { umbx::translateNode("missing", 1, 1, 1, "inch"); }),
              "umbxWarning:\tPolygonMesh missing not found in g_p_polygon_mesh_set.\n");
}

TEST_F(NodeTransformations, SixteenValuesRoundTrip)
{
    const std::vector<double> translation = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    umbx::setLocalTransformationMatrix("child", translation);
    EXPECT_EQ(umbx::getLocalTransformationMatrix("child"), translation);
    const Umbravis::Vec3<float> p = apply("child", Umbravis::Vec3<float>(0, 0, 0));
    // The origin lands on the translation, whose y entry is the fourteenth value, 6.
    EXPECT_FLOAT_EQ(p.y, 6);

    const Rows m = umbx::getNodeTransformationMatrix("child");
    EXPECT_EQ(m[3], (std::vector<float>{5, 6, 7, 1}));
    // Written through the nested form and read back through the flat one, which shows that both
    // pairs of functions work on the same matrix.
    umbx::setNodeTransformationMatrix("child",
                                      umbx::umbxMatrix2Vector(Umbravis::Matrix4x4<float>()));
    EXPECT_EQ(umbx::getLocalTransformationMatrix("child"),
              Umbravis::Matrix4x4<float>().getAsVector());
}

TEST_F(NodeTransformations, ApplyingAnEmptyMeshOnlyResetsTheMatrix)
{
    // "child" was added without geometry, so there are no vertices to move; the 10 mm translation
    // is simply dropped when the matrix returns to the identity.
    umbx::translateNode("child", 10, 0, 0, "mm");
    umbx::applyCurrentLocalTransformation("child");
    EXPECT_EQ(umbx::getLocalTransformationMatrix("child"),
              Umbravis::Matrix4x4<float>().getAsVector());
}

} // namespace

namespace
{

// Fits the viewer's camera once a scene with geometry is seen; this freezes the
// zoom for the rest of the process, so it runs last.
TEST(ViewerZoom, FollowsSourceAndDetectorUntilASceneIsSeen)
{
    // Drops the nodes made by earlier tests, so the zoom starts with no scene at all.
    umbx::g_p_scene_graph.reset();
    umbx::g_viewer_zoom = 1200.0f; // the start-up value, where the first window puts the camera
    umbx::setDetectorPosition(100, 0, 0, "mm");
    umbx::setSourcePosition(-400, 0, 0, "mm");
    // The 400 is the distance of the source from the origin, not the 500 mm between source and
    // detector. The zoom is about 149.68, and the far plane, at 50 times that, about 7484.
    EXPECT_FLOAT_EQ(umbx::g_viewer_zoom, 400 * 0.37419668f);
    EXPECT_FLOAT_EQ(float(umbx::g_viewer_far), 400 * 0.37419668f * 50);
    EXPECT_FALSE(umbx::g_zoom_computed);
    // The camera moves with the zoom: the origin lies the zoom straight ahead of the eye.
    const auto originSeenFromTheEye = []
    { return Umbravis::g_current_modelview_matrix * Umbravis::Vec3<float>(0, 0, 0); };
    EXPECT_NEAR(originSeenFromTheEye().x, 0.0f, 1e-4f);
    EXPECT_NEAR(originSeenFromTheEye().y, 0.0f, 1e-4f);
    // In OpenGL the eye looks along negative z, so a point straight ahead at the zoom distance has
    // z = -149.68.
    EXPECT_FLOAT_EQ(originSeenFromTheEye().z, -400 * 0.37419668f);

    // An empty scene does not count: its box is inverted.
    umbx::getLocalTransformationMatrix("root");
    umbx::setSourcePosition(-500, 0, 0, "mm");
    EXPECT_FLOAT_EQ(umbx::g_viewer_zoom, 500 * 0.37419668f);
    EXPECT_FALSE(umbx::g_zoom_computed);

    // A 100 mm box: near = sqrt(3) x 100 / 5; from then on the zoom stays.
    Umbravis::PolygonMesh box;
    // One triangle is enough: its corners span 0 to 100 on each axis, so the box has a diagonal of
    // sqrt(3) x 100 = 173.2 mm and the near plane lies at 34.64.
    box.setInternalData(GL_TRIANGLES, std::vector<float>{0, 0, 0, 100, 0, 0, 100, 100, 100});
    umbx::g_p_scene_graph->findNode("root")->addChild("box", box, Umbravis::Vec3<float>(0, 0, 0));
    // The first position change after geometry is present. It fits the zoom to 400 mm once more,
    // sets the near plane from the box and raises the flag.
    umbx::setSourcePosition(-400, 0, 0, "mm");
    EXPECT_TRUE(umbx::g_zoom_computed);
    EXPECT_NEAR(umbx::g_viewer_near, std::sqrt(3.0) * 100 / 5, 1e-4);
    // A source at 1000 mm would give a zoom of about 374.2, but the flag is up, so both the zoom
    // and the camera must stay at the value for 400 mm.
    umbx::setSourcePosition(-1000, 0, 0, "mm");
    EXPECT_FLOAT_EQ(umbx::g_viewer_zoom, 400 * 0.37419668f);
    EXPECT_FLOAT_EQ(originSeenFromTheEye().z, -400 * 0.37419668f);
}

} // namespace
