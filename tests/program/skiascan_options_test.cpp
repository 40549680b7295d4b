// Command line of skiascan: defaults, option reading, numbers, mesh table,
// frame count and the output file-name pattern.

#include "Clock.h"
#include "Options.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace
{

using skiascan::OutputNamePattern;
using skiascan::ParseStatus;
using skiascan::RunSettings;

// Gathers what one call of parseArguments writes, so a test can check the status first and then
// the settings, the pattern or the message.
struct Parsed
{
    ParseStatus status;
    RunSettings settings;
    OutputNamePattern pattern;
    std::string error;
};

// Puts a program name in front, because the real arguments start at index 1 of argv. No null
// pointer ends the list, so argc alone marks where it stops.
Parsed parse(std::initializer_list<const char*> args)
{
    std::vector<const char*> argv = {"skiascan"};
    argv.insert(argv.end(), args.begin(), args.end());
    Parsed p;
    p.status =
        skiascan::parseArguments(int(argv.size()), argv.data(), p.settings, p.pattern, p.error);
    return p;
}

TEST(Options, DefaultsOfEverySetting)
{
    // The mesh file is the sole argument, so what is checked below, apart from the mesh count,
    // comes from the defaults.
    const Parsed p = parse({"a.stl"});
    ASSERT_EQ(p.status, ParseStatus::ok) << p.error;
    const RunSettings& s = p.settings;
    EXPECT_EQ(s.outputPattern, "xray.tif");
    // The pattern object is filled even without -o. The default holds no conversion, so the frame
    // number leaves no trace in the name.
    EXPECT_EQ(p.pattern.format(3), "xray.tif");
    EXPECT_EQ(s.energy, 0.08f);
    // A step of 0 means a single frame, so the default range of 360 has no effect until -ct is
    // given.
    EXPECT_EQ(s.ctStep, 0.0f);
    EXPECT_EQ(s.ctRange, 360.0f);
    EXPECT_EQ(s.scaleMin, 0.0f);
    EXPECT_EQ(s.scaleMax, 0.0f);
    EXPECT_EQ(s.pgmRange, 65535.0f);
    EXPECT_EQ(s.pixelSize, 0.5f);
    EXPECT_EQ(s.columns, 640);
    EXPECT_EQ(s.rows, 320);
    EXPECT_EQ(s.windowSize, 500);
    EXPECT_EQ(s.noise, 0.0f);
    // The parentheses keep the commas of the array type and its values from splitting the macro's
    // arguments.
    EXPECT_EQ(s.source, (std::array<float, 3>{{-40.0f, 0.0f, 0.0f}}));
    EXPECT_EQ(s.detector, (std::array<float, 3>{{10.0f, 0.0f, 0.0f}}));
    EXPECT_EQ(s.upVector, (std::array<float, 3>{{0.0f, 0.0f, -1.0f}}));
    EXPECT_EQ(s.rotation, (std::array<float, 3>{{0.0f, 0.0f, 0.0f}}));
    EXPECT_FALSE(s.show);
    EXPECT_FALSE(s.soft);
    EXPECT_EQ(s.meshCount, 1);
    // One letter per table slot. Raising kMaxMeshFiles above ten needs more letters here, or the
    // loop runs past the string.
    const char* labels = "ABCDEFGHIJ";
    for (int k = 0; k < skiascan::kMaxMeshFiles; ++k)
    {
        // Label and density are preset in the unused slots too, not just in the one that a.stl
        // fills.
        EXPECT_EQ(s.meshes[k].label, std::string(1, labels[k]));
        EXPECT_EQ(s.meshes[k].density, 1.0f);
    }
}

TEST(Options, EveryOptionSetsItsValues)
{
    // The values of each option differ from the defaults in at least one place, so an option that
    // is read but not stored fails. -u and -r have tests of their own below.
    const Parsed p = parse({"-o", "f%d.pgm", "-e",    "0.1",   "-ct",  "10",  "-cr", "180", "-S",
                            "1",  "2",       "255",   "-p",    "0.25", "-w",  "64",  "-h",  "32",
                            "-g", "300",     "-n",    "0.01",  "-s",   "-40", "1",   "2",   "-d",
                            "12", "3",       "4",     "-D",    "0",    "1",   "0",   "-R",  "5",
                            "6",  "7",       "-show", "-soft", "a.stl"});
    ASSERT_EQ(p.status, ParseStatus::ok) << p.error;
    const RunSettings& s = p.settings;
    // The setting keeps the text as typed, with %d unexpanded. The frame number goes in later,
    // through OutputNamePattern::format.
    EXPECT_EQ(s.outputPattern, "f%d.pgm");
    EXPECT_EQ(s.energy, 0.1f);
    EXPECT_EQ(s.ctStep, 10.0f);
    EXPECT_EQ(s.ctRange, 180.0f);
    // -S takes three values in a row: 1 goes to scaleMin, 2 to scaleMax and 255 to pgmRange.
    EXPECT_EQ(s.scaleMin, 1.0f);
    EXPECT_EQ(s.scaleMax, 2.0f);
    EXPECT_EQ(s.pgmRange, 255.0f);
    EXPECT_EQ(s.pixelSize, 0.25f);
    EXPECT_EQ(s.columns, 64);
    EXPECT_EQ(s.rows, 32);
    EXPECT_EQ(s.windowSize, 300);
    EXPECT_EQ(s.noise, 0.01f);
    EXPECT_EQ(s.source, (std::array<float, 3>{{-40.0f, 1.0f, 2.0f}}));
    EXPECT_EQ(s.detector, (std::array<float, 3>{{12.0f, 3.0f, 4.0f}}));
    EXPECT_EQ(s.upVector, (std::array<float, 3>{{0.0f, 1.0f, 0.0f}}));
    EXPECT_EQ(s.rotation, (std::array<float, 3>{{5.0f, 6.0f, 7.0f}}));
    EXPECT_TRUE(s.show);
    EXPECT_TRUE(s.soft);
    // Also shows that the options took the right number of values, since a leftover such as "7"
    // would count as a mesh file.
    EXPECT_EQ(s.meshCount, 1);
}

TEST(Options, DensityAppliesToTheNextMeshFile)
{
    // A density waits for the next mesh file and is then used up: a.stl takes the 2 and b.stl
    // falls back to 1.
    Parsed p = parse({"-u", "2", "a.stl", "b.stl"});
    ASSERT_EQ(p.status, ParseStatus::ok);
    EXPECT_EQ(p.settings.meshCount, 2);
    EXPECT_EQ(p.settings.meshes[0].fileName, "a.stl");
    EXPECT_EQ(p.settings.meshes[0].density, 2.0f);
    EXPECT_EQ(p.settings.meshes[1].fileName, "b.stl");
    EXPECT_EQ(p.settings.meshes[1].density, 1.0f);

    // a.stl comes before any -u and keeps 1. The last -u 9 has no file after it, which is accepted
    // and changes neither entry.
    p = parse({"a.stl", "-u", "3", "-u", "2", "b.stl", "-u", "9"});
    ASSERT_EQ(p.status, ParseStatus::ok);
    EXPECT_EQ(p.settings.meshCount, 2);
    EXPECT_EQ(p.settings.meshes[0].density, 1.0f);
    EXPECT_EQ(p.settings.meshes[1].density, 2.0f); // a later -u replaces the earlier one
}

TEST(Options, RotateZIsTheThirdRotationAngle)
{
    // -r writes the same element as the third value of -R. Options apply from left to right, so
    // whichever comes last wins: 45 here, 30 in the next line.
    EXPECT_EQ(parse({"-r", "30", "-R", "0", "0", "45"}).settings.rotation[2], 45.0f);
    EXPECT_EQ(parse({"-R", "0", "0", "45", "-r", "30"}).settings.rotation[2], 30.0f);
}

TEST(Options, ValuesAreTakenWhateverTheyLookLike)
{
    // An option takes its values by count, without looking for a leading dash. Negative
    // coordinates depend on this, and it also makes "-show" the output pattern here instead of a
    // switch.
    const Parsed p = parse({"-s", "-40", "-1", "-2", "-o", "-show", "a.stl"});
    ASSERT_EQ(p.status, ParseStatus::ok) << p.error;
    EXPECT_EQ(p.settings.source, (std::array<float, 3>{{-40.0f, -1.0f, -2.0f}}));
    EXPECT_EQ(p.settings.outputPattern, "-show");
    EXPECT_FALSE(p.settings.show);
}

TEST(Options, UnknownDashArgumentsAreIgnoredAndListed)
{
    // Options match by whole text and by case, so "-SHOW", "--o" and "-nn" are not taken for
    // -show, -o and -n. Unknown ones leave the status at ok.
    const Parsed p = parse({"-x", "-", "-SHOW", "x", "--o", "-nn", "0.01", "-o", "-W"});
    ASSERT_EQ(p.status, ParseStatus::ok);
    // The value after an ignored argument is read as usual: here a mesh file.
    EXPECT_EQ(p.settings.meshCount, 2);
    // Mesh files fill the table in command-line order, and ignored arguments leave no gap between
    // them.
    EXPECT_EQ(p.settings.meshes[0].fileName, "x");
    EXPECT_EQ(p.settings.meshes[1].fileName, "0.01");
    EXPECT_FALSE(p.settings.show);
    // "-W" is the value of -o, so it is no ignored argument.
    EXPECT_EQ(p.settings.outputPattern, "-W");
    // The list keeps the order in which the arguments were given.
    EXPECT_EQ(p.settings.ignoredArguments,
              (std::vector<std::string>{"-x", "-", "-SHOW", "--o", "-nn"}));
}

TEST(Options, MissingValuesAskForTheUsage)
{
    // In each case the arguments run out before the last option has its values: "-s" gets two of
    // three, "-o" none. A mesh file given earlier does not change the result.
    for (const auto& args : std::vector<std::vector<const char*>>{{"-o"},
                                                                  {"a.stl", "-u"},
                                                                  {"-w"},
                                                                  {"-s", "1", "2"},
                                                                  {"-S", "0", "0"},
                                                                  {"-R"},
                                                                  {"a.stl", "-ct"}})
    {
        // parse() takes an initializer_list, which cannot be made from a vector at run time, so
        // argv is built by hand here.
        std::vector<const char*> argv = {"skiascan"};
        argv.insert(argv.end(), args.begin(), args.end());
        RunSettings settings;
        OutputNamePattern pattern;
        std::string error;
        // Too few values give usage, whereas a value that is present but unreadable gives error,
        // as the next test shows.
        EXPECT_EQ(skiascan::parseArguments(int(argv.size()), argv.data(), settings, pattern, error),
                  ParseStatus::usage)
            << args.front();
    }
}

TEST(Options, UnreadableNumbersNameTheOptionAndText)
{
    // One command line, with the option and the text that its error message has to quote.
    struct Case
    {
        std::vector<const char*> args;
        const char* option;
        const char* text;
    };
    // 3000000000 is above INT_MAX, -2147483649 is one below INT_MIN and 1e40 is beyond the largest
    // float, about 3.4e38. For -d the message names just the bad second value, "x", not all three.
    const std::vector<Case> cases = {{{"-e", "abc"}, "-e", "abc"},
                                     {{"-w", "3000000000"}, "-w", "3000000000"},
                                     {{"-h", "-2147483649"}, "-h", "-2147483649"},
                                     {{"-g", ""}, "-g", ""},
                                     {{"-g", "0"}, "-g", "0"}, // no window without pixels
                                     {{"-g", "-5"}, "-g", "-5"},
                                     {{"-n", "1e40"}, "-n", "1e40"},
                                     {{"-d", "1", "x", "3"}, "-d", "x"},
                                     {{"a.stl", "-u", "heavy"}, "-u", "heavy"}};
    for (const Case& c : cases)
    {
        std::vector<const char*> argv = {"skiascan"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunSettings settings;
        OutputNamePattern pattern;
        std::string error;
        EXPECT_EQ(skiascan::parseArguments(int(argv.size()), argv.data(), settings, pattern, error),
                  ParseStatus::error)
            << c.option << " " << c.text;
        // The space after the option and the quotes around the text make the match strict: a 0
        // elsewhere in the message does not pass for "0".
        EXPECT_NE(error.find(std::string(c.option) + " "), std::string::npos) << error;
        EXPECT_NE(error.find(std::string("\"") + c.text + "\""), std::string::npos) << error;
    }
}

// The edges of what the option reader refuses (the refusals themselves are
// checked on the program, with their messages, in the end-to-end tests).
TEST(Options, EdgeValuesAreAccepted)
{
    // 995 letters and the 4 of ".tif" make 999, the length at which format() cuts a name.
    const std::string name999 = std::string(995, 'a') + ".tif";
    // A step of 1 over the default range of 360 gives 360 frames counted from 0, so the last
    // number has three digits: 992 + 3 + 4 = 999.
    const std::string pattern = std::string(992, 'n') + "%d.tif"; // frame 359: 999 characters
    const std::vector<std::vector<std::string>> accepted = {
        {"-ct", "0"},
        {"-ct", "0", "-cr", "-5"},     // a step of 0 is one frame whatever the range
        {"-ct", "-10", "-cr", "-360"}, // turns the other way
        {"-ct", "360"},
        {"-ct", "1", "-o", pattern},
        {"-o", name999},
        {"-e", "1e-6"},
        {"-n", "0"},
        {"-u", "0", "a.stl"},
        {"-w", "1", "-h", "1"},
        {"-g", "1"},
        {"-g", "65535"},
        {"-S", "0", "0", "1"},
        {"-S", "0", "0", "65535.9"},
        {"-S", "-1e30", "1e30", "255"},
        {"-p", "1e-6"},
        {"-w", "1000", "-h", "10", "-p", "1e15"}, // a detector side of exactly 1e18 mm
        {"-s", "-1e17", "0", "0", "-d", "1e17", "0", "0", "-D", "0", "0", "1e18"},
        {"-R", "-720", "0", "1e9"},
        {"-D", "1", "0", "-1"}, // tilted up vector: part of it across the beam
        {"-s", "0", "0", "0", "-d", "0.001", "0", "0"}}; // source near the detector
    for (const std::vector<std::string>& args : accepted)
    {
        std::vector<const char*> argv = {"skiascan"};
        // The loop must go by reference: argv keeps pointers into these strings, and a copy would
        // be gone before parseArguments reads them.
        for (const std::string& a : args)
            argv.push_back(a.c_str());
        // Supplies a mesh file to each case. The one that already names a.stl ends up with two, of
        // density 0 and 1.
        argv.push_back("a.stl");
        RunSettings settings;
        OutputNamePattern parsed;
        std::string error;
        // The failure text reads args.at(1), so an entry in the list above needs at least two
        // strings.
        EXPECT_EQ(skiascan::parseArguments(int(argv.size()), argv.data(), settings, parsed, error),
                  ParseStatus::ok)
            << args.front() << " " << args.at(1) << ": " << error;
    }
    // The step keeps its sign in the settings. With both signs negative the quotient is positive:
    // -360 / -10 = 36.
    EXPECT_EQ(parse({"-ct", "-10", "-cr", "-360"}).settings.ctStep, -10.0f);
    EXPECT_EQ(skiascan::frameCount(-10.0f, -360.0f), 36);
}

TEST(Options, NumbersReadAsTheCLibraryReadsThem)
{
    float f = 0;
    int i = 0;
    // Leading blanks are skipped and reading stops at the first character that does not fit, so
    // trailing text is no error.
    EXPECT_TRUE(skiascan::readFloat("  12abc", f));
    EXPECT_EQ(f, 12.0f);
    EXPECT_TRUE(skiascan::readFloat("-0.5e1", f));
    EXPECT_EQ(f, -5.0f);
    // Too small and too large are treated differently: 1e-50 becomes 0 and passes, while 1e40 is
    // refused in the test of unreadable numbers.
    EXPECT_TRUE(skiascan::readFloat("1e-50", f)); // underflow to zero still fits
    // An exponent without digits in front of it is no number.
    EXPECT_FALSE(skiascan::readFloat("e5", f));
    EXPECT_TRUE(skiascan::readInt(" 64px", i));
    EXPECT_EQ(i, 64);
    // The lowest int is still accepted; one less is refused, as the -h case above shows.
    EXPECT_TRUE(skiascan::readInt("-2147483648", i));
    EXPECT_EQ(i, INT_MIN);
    // Integer reading stops at the point, so 12.9 gives 12 and is not rounded to 13.
    EXPECT_TRUE(skiascan::readInt("12.9", i));
    EXPECT_EQ(i, 12);
    EXPECT_FALSE(skiascan::readInt("2147483648", i));
    EXPECT_FALSE(skiascan::readInt("+", i));
}

TEST(Options, MeshTableHoldsTenFiles)
{
    // Arguments without a dash are file names even when they look like numbers, and here each name
    // equals its table index. The 4 belongs to -u and takes no slot.
    Parsed p = parse({"0", "1", "2", "3", "4", "5", "6", "7", "8", "-u", "4", "9"});
    ASSERT_EQ(p.status, ParseStatus::ok);
    EXPECT_EQ(p.settings.meshCount, 10);
    EXPECT_EQ(p.settings.meshes[9].fileName, "9");
    EXPECT_EQ(p.settings.meshes[9].label, "J");
    EXPECT_EQ(p.settings.meshes[9].density, 4.0f);

    p = parse({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"});
    EXPECT_EQ(p.status, ParseStatus::error);
    EXPECT_NE(p.error.find("at most 10 mesh files"), std::string::npos) << p.error;

    // With all ten slots taken, -u is refused even though no eleventh file follows. In the density
    // test a trailing -u passes because the table still has room.
    p = parse({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "-u", "2"});
    EXPECT_EQ(p.status, ParseStatus::error);
    EXPECT_NE(p.error.find("at most 10 mesh files"), std::string::npos) << p.error;
}

struct FrameCase
{
    float step, range;
    int frames;
};

// Empty because it just ties the parameter type to the test name used by TEST_P.
class FrameCount : public ::testing::TestWithParam<FrameCase>
{
};

TEST_P(FrameCount, RangeOverStepTruncated)
{
    EXPECT_EQ(skiascan::frameCount(GetParam().step, GetParam().range), GetParam().frames);
}

// 360 / 7 = 51.4 gives 51 and 360 / 400 = 0.9 gives 0. Opposite signs give a negative count, so
// callers must expect values below 1. A step of 1e-30 gives a quotient far beyond int, which is
// held at INT_MAX because converting it directly would be undefined.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameCount,
    ::testing::Values(FrameCase{0.0f, 360.0f, 1}, FrameCase{-0.0f, 360.0f, 1},
                      FrameCase{10.0f, 360.0f, 36}, FrameCase{7.0f, 360.0f, 51},
                      // 0.1f is slightly above 0.1: 3599.99995 truncates
                      FrameCase{0.1f, 360.0f, 3599}, FrameCase{-10.0f, 360.0f, -36},
                      FrameCase{400.0f, 360.0f, 0}, FrameCase{1e-30f, 360.0f, INT_MAX},
                      FrameCase{std::nanf(""), 360.0f, 0}));

struct PatternCase
{
    const char* pattern;
    int frame;
    const char* name;
};

class PatternFormat : public ::testing::TestWithParam<PatternCase>
{
};

TEST_P(PatternFormat, MatchesPrintfForIntegerConversions)
{
    OutputNamePattern pattern;
    std::string error;
    // format() needs a parsed pattern, so a failed parse ends the test here.
    ASSERT_TRUE(pattern.parse(GetParam().pattern, error)) << error;
    EXPECT_EQ(pattern.format(GetParam().frame), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatternFormat,
    ::testing::Values(PatternCase{"out%03d.tif", 0, "out000.tif"},
                      PatternCase{"out%03d.tif", 12, "out012.tif"},
                      PatternCase{"out%03d.tif", 1234, "out1234.tif"},
                      PatternCase{"xray.tif", 5, "xray.tif"}, PatternCase{"f%d.pgm", 7, "f7.pgm"},
                      PatternCase{"f%i_%%.pgm", 7, "f7_%.pgm"},
                      PatternCase{"100%%_%u.tif", 9, "100%_9.tif"},
                      PatternCase{"%-4d|.tif", 7, "7   |.tif"}, PatternCase{"%+d.tif", 7, "+7.tif"},
                      PatternCase{"% 3d.tif", 7, "  7.tif"}, PatternCase{"%.3d.tif", 7, "007.tif"},
                      PatternCase{"%08.3d.tif", 7, "     007.tif"}, PatternCase{"", 0, ""}));

TEST(OutputNamePattern, RejectsEveryOtherConversion)
{
    // A name has one int to print, so a second conversion, a * width or a type other than d, i or
    // u does not fit. Width and precision may reach 999, as in the next test, but not 1000.
    for (const char* text : {"%s.tif", "x%n.tif", "%d_%d.tif", "out%", "%ld.tif", "%5.2f.tif",
                             "%*d.tif", "%x.tif", "%#d.tif", "%1000d.tif", "%.1000d.tif", "%c"})
    {
        OutputNamePattern pattern;
        std::string error;
        EXPECT_FALSE(pattern.parse(text, error)) << text;
        // The message quotes the whole pattern, not just the bad conversion.
        EXPECT_NE(error.find(text), std::string::npos) << error;
    }
}

TEST(OutputNamePattern, NameCutTo999Characters)
{
    OutputNamePattern pattern;
    std::string error;
    // The full name would be 995 letters, "000042" and ".tif". Four characters fit before the
    // limit of 999, which leaves "0000".
    ASSERT_TRUE(pattern.parse(std::string(995, 'a') + "%06d.tif", error));
    EXPECT_EQ(pattern.format(42), std::string(995, 'a') + "0000");
    // Parsing again replaces the former pattern in the same object. Width 999 gives 997 zeros and
    // "42", just at the limit.
    ASSERT_TRUE(pattern.parse("%0999d", error));
    EXPECT_EQ(pattern.format(42), std::string(997, '0') + "42");
}

TEST(OptionsParse, BadPatternIsAnError)
{
    // A pattern that OutputNamePattern refuses makes the whole command line fail, even with a mesh
    // file present.
    const Parsed p = parse({"-o", "%s%s%n.tif", "a.stl"});
    EXPECT_EQ(p.status, ParseStatus::error);
    EXPECT_NE(p.error.find("%s%s%n.tif"), std::string::npos);
}

TEST(Usage, ExactText)
{
    // printUsage writes to a FILE, so the text goes through a temporary one that the system
    // removes on closing.
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    skiascan::printUsage(file);
    // Besides going back to the start, this is the positioning call that C requires between
    // writing and reading the same stream.
    std::rewind(file);
    std::string text;
    char buffer[256];
    size_t n;
    // The buffer has no terminating null, so the count from fread decides how much is appended. A
    // count of 0 ends the loop.
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    // The literals join into one string and are compared byte for byte, line breaks and blanks
    // included. The %04d is part of the text and must come out unexpanded.
    EXPECT_EQ(text,
              "skiascan v3.140000\n"
              "usage: skiascan [-s(ourcePos) x y z] [-d(etPos) x y z] [-D(detUpVec) x y z]\n"
              "               [-e(nergy) MeV] [-S(caleIntensity) min max range] [-n "
              "addgaussnoiseperc]\n"
              "               [-r(otate-z) degree] [-R(otate) x y z]\n"
              "               [-ct(-rotate-z-step) delta_degree] [-cr(-rotate-z-range) degree]\n"
              "               [-w pixels]  [-h pixels] [-p pixelsize] [-g openglwinsize]\n"
              "               [-show(_scene)] [-soft(ware_cpu_renderer)] [-o out[%04d].tif/pgm]\n"
              "               [-u density g/cm3] file.stl [-u density file2.stl]\n");
}

} // namespace

namespace
{

TEST(Clock, MillisecondsSinceTheEpochDoNotWrap)
{
    // Now is past 2020-01-01 (1577836800000 ms), far beyond a 32-bit int.
    const std::int64_t now = skiascan::getTimeInMilliseconds();
    EXPECT_GT(now, std::int64_t(1577836800000));
    // Equality is allowed because both readings can fall within the same millisecond. The check
    // relies on the system clock not being set back in between.
    EXPECT_LE(now, skiascan::getTimeInMilliseconds());
}

} // namespace
