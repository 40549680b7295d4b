// End-to-end tests of the skiascan program: the built binary runs on a cube
// written by skiascan_make_sample, on the X display ":0" that the program
// always selects.

#include "support/GLTestContext.h"
#include "support/TestFiles.h"

#include "SkiascanPaths.h"
#include "Umbravis/PhotonCrossSection.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using umbx_test::fileExists;
using umbx_test::folderEntries;
using umbx_test::readFile;

// Holds the outcome of one child process. The status is the exit code of the shell that ran the
// command, and it stays -1 when that shell did not exit normally. A crash of the program therefore
// shows up as -1 or as the shell's 128 + signal number (139 for signal 11), neither of which
// passes a check for 0 or 1.
struct RunResult
{
    int status = -1;
    std::string out;
    std::string err;
};

// Single quotes keep the shell from interpreting spaces, $, * or %. A quote inside the text has to
// close the string, add an escaped quote and open it again, so a'b becomes 'a'\''b'. Empty text
// becomes '' and still counts as an argument.
std::string shellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Works out the name and touches nothing on disk. The noise test relies on that to get back to the
// folder of its first run, because makeFolder would empty it.
std::string makeFolderPath(const std::string& name)
{
    // The process id keeps the two shader-edition runs apart when CTest runs them at once.
    const std::string dir =
        ::testing::TempDir() + "skiascan_e2e_" + std::to_string(getpid()) + "_" + name;
    return dir;
}

// A fresh, empty working folder for one run.
std::string makeFolder(const std::string& name)
{
    const std::string dir = makeFolderPath(name);
    // The old folder goes first, so an output file left by an earlier run cannot satisfy a
    // fileExists check.
    std::system(("rm -rf " + shellQuote(dir) + " && mkdir -p " + shellQuote(dir)).c_str());
    return dir;
}

// Runs `program` in `dir`; `environment` ("NAME=value ...") is set for it alone.
RunResult runIn(const std::string& dir, const std::string& program,
                const std::vector<std::string>& args, const std::string& environment = "")
{
    // The cd happens inside the child shell, so relative names such as cube.stl resolve in dir
    // while the test process keeps its own working directory. The environment text is deliberately
    // unquoted: the shell must read NAME=value as an assignment in front of the command. A program
    // given without a slash, such as pamtopnm, is looked up on the PATH.
    std::string command =
        "cd " + shellQuote(dir) + " && " + environment + " " + shellQuote(program);
    for (const std::string& a : args)
        command += " " + shellQuote(a);
    // With /dev/null as input, a child that reads gets end of file instead of waiting for the
    // terminal. The two output streams go to separate files because many tests require text on one
    // and silence on the other.
    command += " </dev/null >stdout.txt 2>stderr.txt";
    const int raw = std::system(command.c_str());
    RunResult result;
    // std::system returns a wait status, not an exit code, so the code has to be extracted, and
    // that is meaningful only after a normal exit.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = readFile(dir + "/stdout.txt");
    result.err = readFile(dir + "/stderr.txt");
    // The captures are deleted once read, which leaves the folder with just the meshes and what
    // the program itself wrote.
    std::remove((dir + "/stdout.txt").c_str());
    std::remove((dir + "/stderr.txt").c_str());
    return result;
}

RunResult runSkiascan(const std::string& dir, const std::vector<std::string>& args,
                      const std::string& environment = "")
{
    return runIn(dir, SKIASCAN_EXECUTABLE, args, environment);
}

// A 50 mm cube centred on the origin, written by the project's sample tool.
std::string makeCube(const std::string& dir)
{
    // The check is an EXPECT because an ASSERT returns without a value and cannot be used in a
    // function that returns a string. When the tool fails, the test goes on and the later run
    // reports the missing mesh too.
    const RunResult r = runIn(dir, SKIASCAN_MAKE_SAMPLE_EXECUTABLE, {"cube.stl", "cube", "50"});
    EXPECT_EQ(r.status, 0) << r.err;
    return dir + "/cube.stl";
}

// std::getline drops the line ends, so text that ends in a newline gives no extra empty line, and
// empty text gives an empty list.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        result.push_back(line);
    return result;
}

// Each pattern must match a whole line, in this order (other lines may come between).
void expectLinesInOrder(const std::string& text, const std::vector<std::string>& patterns)
{
    const std::vector<std::string> all = lines(text);
    // This position moves forward and never back, so a line serves at most one pattern, and two
    // equal patterns need two matching lines.
    std::size_t at = 0;
    for (const std::string& p : patterns)
    {
        // regex_match has to cover the whole line, so patterns must escape dots, brackets and
        // parentheses and must keep trailing spaces.
        const std::regex re(p);
        while (at < all.size() && !std::regex_match(all[at], re))
            ++at;
        // A pattern that is not found runs the search to the end of the text. The ASSERT then
        // leaves this helper, but the calling test carries on with its next statement.
        ASSERT_LT(at, all.size()) << "line /" << p << "/ missing or out of order in:\n" << text;
        ++at;
    }
}

struct Tiff16
{
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0;
    std::uint32_t strips = 0;
    std::vector<std::uint16_t> levels;
    tmsize_t levelBytes = 0; // bytes of levels the strip held, -1 when it could not be read
};

Tiff16 readTiff(const std::string& path)
{
    Tiff16 t;
    // "c": read the strips as stored, without libtiff's virtual strip chopping.
    TIFF* tif = TIFFOpen(path.c_str(), "rc");
    if (!tif)
        return t;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &t.bits);
    t.strips = TIFFNumberOfStrips(tif);
    t.levels.resize(std::size_t(t.width) * t.height);
    t.levelBytes = TIFFReadEncodedStrip(tif, 0, t.levels.data(), tmsize_t(t.levels.size() * 2));
    TIFFClose(tif);
    return t;
}

// The complete text expected on standard output, compared character by character. The Usage test
// of the option tests holds the same text, so a change to the usage message has to be made in both
// places.
const char* const kUsage =
    "skiascan v3.140000\n"
    "usage: skiascan [-s(ourcePos) x y z] [-d(etPos) x y z] [-D(detUpVec) x y z]\n"
    "               [-e(nergy) MeV] [-S(caleIntensity) min max range] [-n addgaussnoiseperc]\n"
    "               [-r(otate-z) degree] [-R(otate) x y z]\n"
    "               [-ct(-rotate-z-step) delta_degree] [-cr(-rotate-z-range) degree]\n"
    "               [-w pixels]  [-h pixels] [-p pixelsize] [-g openglwinsize]\n"
    "               [-show(_scene)] [-soft(ware_cpu_renderer)] [-o out[%04d].tif/pgm]\n"
    "               [-u density g/cm3] file.stl [-u density file2.stl]\n";

// ---------------------------------------------------------------- no display needed

TEST(SkiascanCommandLine, NoArgumentOrMissingValuesPrintTheUsage)
{
    const std::string dir = makeFolder("usage");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"a.stl", "-o"}, {"a.stl", "-s", "1", "2"}, {"-S", "0", "0"}})
    {
        const RunResult r = runSkiascan(dir, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kUsage);
    }
    // An ignored argument is named also when the usage ends the run.
    const RunResult r = runSkiascan(dir, {"-x", "a.stl", "-o"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "skiascan: ignored argument -x\n");
}

TEST(SkiascanCommandLine, UnusableInputStopsBeforeAnySetUp)
{
    const std::string dir = makeFolder("unusable");
    struct Case
    {
        std::vector<std::string> args;
        std::string message;
    };
    // None of the named meshes exists in the folder, so a message about an option shows that the
    // command line was judged before a mesh was opened. The last case has ten file names, which is
    // allowed, but the -u after them would set the density of an eleventh mesh and is refused
    // although no further name follows.
    const std::vector<Case> cases = {
        {{"-o", "%s%n.tif", "a.stl"}, "unsupported conversion \"%s\""},
        {{"-o", "f%d_%d.tif", "a.stl"}, "more than one conversion"},
        {{"-w", "wide", "a.stl"}, "\"wide\" of option -w"},
        {{"-e", "1e99", "a.stl"}, "\"1e99\" of option -e"},
        {{"-g", "-5", "a.stl"}, "\"-5\" of option -g"},
        {{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, "at most 10 mesh files"},
        {{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "-u", "2"}, "at most 10 mesh files"}};
    for (const Case& c : cases)
    {
        const RunResult r = runSkiascan(dir, c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.out, "") << c.message;
        // Here a fragment of the message is enough; the refused-value cases below compare the full
        // line.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

struct RefusedCase
{
    // Becomes the last part of the test's name, so it must be unique in the suite and made of
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> args;
    // The test puts "skiascan: cannot read the value " in front of this text and a line end behind
    // it, so a case supplies just the part from the quoted value onwards.
    std::string message; // the whole line on standard error
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// RefusedCase. Without it a failure report would show the parameter as raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

// Derives from the plain parameter fixture and not from the GL one, because these runs end before
// the program needs a display.
class SkiascanRefusedValue : public ::testing::TestWithParam<RefusedCase>
{
};

// Refused while the options are read: the message, status 1 and nothing on
// standard output, so nothing was set up ("Creating OpenGL Context and Window"
// is the first line of the set-up).
TEST_P(SkiascanRefusedValue, StopsBeforeAnySetUp)
{
    const RefusedCase& c = GetParam();
    const std::string dir = makeFolder("refused");
    std::vector<std::string> args = c.args;
    // The mesh name goes last so that the option under test takes its own values first. The file
    // is never created, and the exact check of standard error shows that its absence is not what
    // stops the run.
    args.push_back("a.stl");
    const RunResult r = runSkiascan(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "skiascan: cannot read the value " + c.message + "\n");
    EXPECT_EQ(r.out.find("Creating OpenGL Context and Window"), std::string::npos);
}

const std::string kEnergy = " as a positive energy (MeV)";
const std::string kDensity = " as a density of 0 or more (g/cm3)";
const std::string kPixel = " as a positive pixel size (mm)";
const std::string kNoise = " as a noise factor of 0 or more";
const std::string kPixels = " as a number of pixels from 1 to 2147483647";
const std::string kWindow = " as a window size of 1 to 65535 pixels";
const std::string kGrey = " as a PGM grey range of 1 to 65535";
const std::string kDirection = " as a non-zero vector of finite length";
const std::string kCoordinate = " as a coordinate (cm) from -1e17 to 1e17";
const std::string kSteps =
    " as a rotation step that gives 1 to 2147483647 frames over the range of ";
// 992 characters and a frame number: 3599 frames of -ct 0.1 end with a 1000-character name.
const std::string kLongPattern = std::string(992, 'n') + "%d.tif";

INSTANTIATE_TEST_SUITE_P(
    Cases, SkiascanRefusedValue,
    ::testing::Values(
        RefusedCase{"energy_nan", {"-e", "nan"}, "\"nan\" of option -e" + kEnergy},
        RefusedCase{"energy_inf", {"-e", "inf"}, "\"inf\" of option -e" + kEnergy},
        RefusedCase{"energy_negative", {"-e", "-1"}, "\"-1\" of option -e" + kEnergy},
        RefusedCase{"energy_zero", {"-e", "0"}, "\"0\" of option -e" + kEnergy},
        RefusedCase{"noise_nan", {"-n", "nan"}, "\"nan\" of option -n" + kNoise},
        RefusedCase{"noise_negative", {"-n", "-0.1"}, "\"-0.1\" of option -n" + kNoise},
        RefusedCase{"density_inf", {"-u", "inf"}, "\"inf\" of option -u" + kDensity},
        RefusedCase{"density_nan", {"-u", "nan"}, "\"nan\" of option -u" + kDensity},
        RefusedCase{"density_minus_inf", {"-u", "-inf"}, "\"-inf\" of option -u" + kDensity},
        RefusedCase{
            "density_below_int", {"-u", "-2147483649"}, "\"-2147483649\" of option -u" + kDensity},
        RefusedCase{"density_negative", {"-u", "-1"}, "\"-1\" of option -u" + kDensity},
        RefusedCase{"pixel_zero", {"-p", "0"}, "\"0\" of option -p" + kPixel},
        RefusedCase{"pixel_nan", {"-p", "nan"}, "\"nan\" of option -p" + kPixel},
        RefusedCase{"pixel_negative", {"-p", "-0.5"}, "\"-0.5\" of option -p" + kPixel},
        RefusedCase{"pixel_huge",
                    {"-p", "1e30"},
                    "\"1e30\" of option -p as a pixel size (mm) that keeps the detector side "
                    "of 640 pixels within 1e18 mm"},
        RefusedCase{"source_nan",
                    {"-s", "nan", "nan", "nan"},
                    "\"nan\" of option -s as a finite coordinate (cm)"},
        RefusedCase{"detector_inf",
                    {"-d", "10", "inf", "0"},
                    "\"inf\" of option -d as a finite coordinate (cm)"},
        RefusedCase{"rotation_nan",
                    {"-R", "nan", "nan", "nan"},
                    "\"nan\" of option -R as a finite angle (degrees)"},
        RefusedCase{
            "rotate_z_inf", {"-r", "inf"}, "\"inf\" of option -r as a finite angle (degrees)"},
        RefusedCase{
            "up_nan", {"-D", "0", "0", "nan"}, "\"nan\" of option -D as a finite vector component"},
        RefusedCase{"up_zero", {"-D", "0", "0", "0"}, "\"0 0 0\" of option -D" + kDirection},
        RefusedCase{"up_length_beyond_float",
                    {"-D", "0", "0", "1e30"},
                    "\"0 0 1e30\" of option -D" + kDirection},
        RefusedCase{"source_beyond_reach",
                    {"-s", "-1e30", "0", "0"},
                    "\"-1e30\" of option -s" + kCoordinate},
        RefusedCase{"detector_beyond_reach",
                    {"-d", "10", "0", "2e17"},
                    "\"2e17\" of option -d" + kCoordinate},
        RefusedCase{"scale_nan",
                    {"-S", "nan", "nan", "nan"},
                    "\"nan\" of option -S as a finite scale value"},
        RefusedCase{"grey_range_zero", {"-S", "0", "0", "0"}, "\"0\" of option -S" + kGrey},
        RefusedCase{
            "grey_range_below_one", {"-S", "0", "0", "0.5"}, "\"0.5\" of option -S" + kGrey},
        RefusedCase{
            "grey_range_negative", {"-S", "0", "1", "-255"}, "\"-255\" of option -S" + kGrey},
        RefusedCase{"grey_range_above_16_bits",
                    {"-S", "0", "0", "65536"},
                    "\"65536\" of option -S" + kGrey},
        RefusedCase{"step_nan",
                    {"-ct", "nan"},
                    "\"nan\" of option -ct as a finite rotation step (degrees)"},
        RefusedCase{"step_inf",
                    {"-ct", "inf"},
                    "\"inf\" of option -ct as a finite rotation step (degrees)"},
        RefusedCase{"range_inf",
                    {"-ct", "10", "-cr", "inf"},
                    "\"inf\" of option -cr as a finite rotation range (degrees)"},
        RefusedCase{"negative_step_positive_range",
                    {"-ct", "-10"},
                    "\"-10\" of option -ct" + kSteps + "360 degrees (option -cr)"},
        RefusedCase{"step_beyond_range",
                    {"-ct", "400"},
                    "\"400\" of option -ct" + kSteps + "360 degrees (option -cr)"},
        RefusedCase{"zero_range",
                    {"-cr", "0", "-ct", "10"},
                    "\"10\" of option -ct" + kSteps + "0 degrees (option -cr)"},
        RefusedCase{"frames_beyond_int",
                    {"-ct", "1e-30"},
                    "\"1e-30\" of option -ct" + kSteps + "360 degrees (option -cr)"},
        RefusedCase{"window_above_16_bits", {"-g", "65536"}, "\"65536\" of option -g" + kWindow},
        RefusedCase{"window_zero", {"-g", "0"}, "\"0\" of option -g" + kWindow},
        RefusedCase{"columns_negative", {"-w", "-5"}, "\"-5\" of option -w" + kPixels},
        RefusedCase{"columns_zero", {"-w", "0"}, "\"0\" of option -w" + kPixels},
        RefusedCase{"rows_zero", {"-h", "0"}, "\"0\" of option -h" + kPixels},
        RefusedCase{"name_too_long",
                    {"-ct", "0.1", "-o", kLongPattern},
                    "\"" + kLongPattern +
                        "\" of option -o as a file-name pattern whose names fit 999 characters "
                        "(frame 3598 gives 1000)"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// Positions and the up vector that contradict each other: refused before any set-up,
// naming the options given and the defaults of the others.
TEST(SkiascanCommandLine, ConflictingGeometryNamesTheOptionsGiven)
{
    const std::string dir = makeFolder("conflict");
    const std::string differ = ": the two positions must differ";
    struct Case
    {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"-d", "-40", "0", "0"},
         "the detector centre (option -d \"-40 0 0\") is on the source (-40 0 0 cm, the default "
         "of option -s)" +
             differ},
        {{"-s", "10", "0", "0"},
         "the source (option -s \"10 0 0\") is on the detector centre (10 0 0 cm, the default of "
         "option -d)" +
             differ},
        // Both given: the one given last is the one put on the other.
        {{"-s", "1", "2", "3", "-d", "1", "2", "3.0"},
         "the detector centre (option -d \"1 2 3.0\") is on the source (option -s \"1 2 3\")" +
             differ},
        {{"-d", "1", "2", "3", "-s", "1", "2", "3"},
         "the source (option -s \"1 2 3\") is on the detector centre (option -d \"1 2 3\")" +
             differ},
        {{"-D", "1", "0", "0"},
         "the up vector (option -D \"1 0 0\") is along the beam from the source (-40 0 0 cm, the "
         "default of option -s) to the detector centre (10 0 0 cm, the default of option -d): it "
         "must have a part across the beam"},
        {{"-s", "0", "0", "-40", "-d", "0", "0", "1e1"},
         "the beam from the source (option -s \"0 0 -40\") to the detector centre (option -d "
         "\"0 0 1e1\") is along the up vector (0 0 -1, the default of option -D): give an up "
         "vector across the beam with -D"}};
    for (const Case& c : cases)
    {
        std::vector<std::string> args = c.args;
        args.push_back("a.stl");
        const RunResult r = runSkiascan(dir, args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.out, "") << c.message;
        EXPECT_EQ(r.err, "skiascan: " + c.message + "\n");
    }
}

// Without a mesh file nothing can be computed: refused before the window, status 1.
TEST(SkiascanCommandLine, NoMeshFileIsRefusedBeforeTheWindow)
{
    const std::string dir = makeFolder("no_mesh");
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-o", "f.tif"}, {"-w", "16", "-show", "-u", "2"}})
    {
        const RunResult r = runSkiascan(dir, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "skiascan: no mesh file given: at least one STL mesh file is needed to "
                         "compute a radiograph\n");
        EXPECT_EQ(folderEntries(dir), std::vector<std::string>{});
    }
}

// ---------------------------------------------------------------- runs on the display

class SkiascanRun : public umbx_test::GLTest
{
};

// A step of 120 over the default range of 360 degrees gives three frames. The source, detector,
// energy and window lines show defaults, while the pixel, density and rotation lines show values
// from the command line.
TEST_F(SkiascanRun, ProgressLinesInOrder)
{
    const std::string dir = makeFolder("progress");
    makeCube(dir);
    const RunResult r =
        runSkiascan(dir, {"-w", "64", "-h", "32", "-p", "5", "-o", "out%03d.tif", "-ct", "120",
                          "-R", "0", "0", "30", "-u", "2", "cube.stl"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Matches a number printed with six decimals. It stands in for measured values, which the test
    // does not fix.
    const std::string num = "-?[0-9]+\\.[0-9]{6}";
    // These entries are regular expressions, not plain text. The space at the end of the
    // window-size line is part of the program's output and must stay.
    std::vector<std::string> expected = {
        "SimpleUMBX .*",
        "Umbravis core library \\(umbx\\) .*",
        "Creating OpenGL Context and Window",
        "Setting OpenGL Context Window size 500 x 500 ",
        "Setting source position -40\\.000000 x 0\\.000000 x 0\\.000000 \\[cm\\]",
        "Setting monochromatic energy 0\\.080000 MeV",
        "Setting detector position 10\\.000000 x 0\\.000000 x 0\\.000000 \\[cm\\]",
        "Setting detector up vector 0\\.000000 x 0\\.000000 x -1\\.000000",
        "Setting detector pixels 64 x 32 \\[5\\.000000 mm\\]",
        "INIT RENDER",
        "Reading polygon mesh files\\.\\.\\.",
        "\\[0\\] cube\\.stl \\(A\\) <= 2\\.000000 \\(g/cm3\\)",
        "Rotating scene by 0\\.000000 0\\.000000 30\\.000000"};
    for (int i = 0; i < 3; ++i)
    {
        const std::string k = "\\[" + std::to_string(i) + "\\] ";
        expected.push_back(k + "Computing Xray Image \\.\\.\\.");
        expected.push_back(k + "Computing Xray Image took [0-9]+ ms\\.\\.\\.");
        expected.push_back(k + "Xray Image: 64 x 32 pixels \\[" + num + "," + num + "\\]");
        expected.push_back("Saving Xray Image to file out00" + std::to_string(i) +
                           "\\.tif \\(Scale min=" + num + " max=" + num +
                           " range=65535\\.000000\\)");
        // The turn follows the saved frame, and it also follows the last one: three frames make
        // three turns, 360 degrees in all.
        expected.push_back(k + "Rotating scene by 0 0 120\\.000000");
    }
    expectLinesInOrder(r.out, expected);
    // The ordered match tolerates extra lines, so a fourth frame would slip through without this
    // check and the one for out003.tif.
    EXPECT_EQ(r.out.find("[3] Computing"), std::string::npos);
    for (const char* name : {"out000.tif", "out001.tif", "out002.tif"})
        EXPECT_TRUE(fileExists(dir + "/" + name)) << name;
    EXPECT_FALSE(fileExists(dir + "/out003.tif"));
}

TEST_F(SkiascanRun, DensityAndRotationOptionsReachTheRun)
{
    const std::string dir = makeFolder("options");
    makeCube(dir);
    // makeCube always writes cube.stl, so it is renamed before the second call. The two meshes are
    // equal in shape and differ in name, which is what the printed table shows.
    std::rename((dir + "/cube.stl").c_str(), (dir + "/a.stl").c_str());
    makeCube(dir);
    std::rename((dir + "/cube.stl").c_str(), (dir + "/b.stl").c_str());
    // A small frame keeps the runs short, and a name ending in .png produces no image file, so
    // these runs are judged by their printed lines alone.
    const std::vector<std::string> small = {"-w", "16", "-h", "8", "-o", "a.png"};
    const auto run = [&](std::vector<std::string> args)
    {
        // The shared options go in front so that the order of the case's own arguments, which is
        // the point of the test, stays intact. The list is taken by value, so the caller's copy
        // does not change.
        args.insert(args.begin(), small.begin(), small.end());
        const RunResult r = runSkiascan(dir, args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    // A density holds for the next mesh alone: in the first run b.stl falls back to 1, in the
    // second a.stl comes before the option and keeps 1.
    expectLinesInOrder(run({"-u", "2", "a.stl", "b.stl"}),
                       {"\\[0\\] a\\.stl \\(A\\) <= 2\\.000000 \\(g/cm3\\)",
                        "\\[1\\] b\\.stl \\(B\\) <= 1\\.000000 \\(g/cm3\\)"});
    expectLinesInOrder(run({"a.stl", "-u", "2", "b.stl"}),
                       {"\\[0\\] a\\.stl \\(A\\) <= 1\\.000000 \\(g/cm3\\)",
                        "\\[1\\] b\\.stl \\(B\\) <= 2\\.000000 \\(g/cm3\\)"});
    // -R sets three angles and -r sets the third one, so whichever comes later decides the turn
    // about z: 45 here, 30 in the run after it.
    expectLinesInOrder(run({"-r", "30", "-R", "0", "0", "45", "a.stl"}),
                       {"Rotating scene by 0\\.000000 0\\.000000 45\\.000000"});
    expectLinesInOrder(run({"-R", "0", "0", "45", "-r", "30", "a.stl"}),
                       {"Rotating scene by 0\\.000000 0\\.000000 30\\.000000"});
    // No rotation asked: no rotation line, and one frame without a turn after it.
    const std::string plain = run({"a.stl"});
    EXPECT_EQ(plain.find("Rotating scene"), std::string::npos);
    EXPECT_NE(plain.find("[0] Computing Xray Image ...\n"), std::string::npos);
}

// Arguments that begin with '-' and name no option are named on standard error and
// change nothing else: same status, same progress lines, same file.
TEST_F(SkiascanRun, IgnoredArgumentsAreNamedAndChangeNothing)
{
    const std::string dir = makeFolder("ignored");
    makeCube(dir);
    const std::vector<std::string> args = {"-w", "16", "-h", "8", "-o", "a.tif", "cube.stl"};
    const RunResult plain = runSkiascan(dir, args);
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string plain_file = readFile(dir + "/a.tif");

    std::vector<std::string> with_ignored = {"--help", "-W"};
    with_ignored.insert(with_ignored.end(), args.begin(), args.end());
    with_ignored.push_back("-");
    const RunResult r = runSkiascan(dir, with_ignored);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, plain.err + "skiascan: ignored argument --help\n"
                                 "skiascan: ignored argument -W\n"
                                 "skiascan: ignored argument -\n");
    // Timings and window addresses differ from run to run.
    const std::regex varying("took [0-9]+ ms|0x[0-9a-f]+");
    EXPECT_EQ(std::regex_replace(r.out, varying, ""), std::regex_replace(plain.out, varying, ""));
    EXPECT_EQ(readFile(dir + "/a.tif"), plain_file);
    EXPECT_FALSE(plain_file.empty());
}

TEST_F(SkiascanRun, CubeRadiographMatchesBeerLambert)
{
    const std::string dir = makeFolder("cube");
    makeCube(dir);
    // Fixed scale 0 .. 100 for a beam of 1000 photons of 0.08 MeV (80 MeV unattenuated).
    const RunResult r = runSkiascan(dir, {"-S", "0", "100", "65535", "-o", "cube.tif", "cube.stl"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const Tiff16 t = readTiff(dir + "/cube.tif");
    // These are ASSERTs because value() below indexes with a fixed width of 640 and would read
    // outside the levels of a smaller or missing image.
    ASSERT_EQ(t.width, 640u);
    ASSERT_EQ(t.height, 320u);
    EXPECT_EQ(t.bits, 16);
    EXPECT_EQ(t.strips, 1u);
    // Undoes the fixed scale, where level 0 stands for 0 and 65535 for 100: level 52428 gives
    // 52428 / 65535 * 100 = 80. Pixels lie row by row, so y counts whole rows of 640.
    const auto value = [&](int x, int y)
    { return t.levels[std::size_t(y) * 640 + x] / 65535.0 * 100; };

    // The ray through the centre crosses 50 mm of the HU 1000 tissue at 1 g/cm3.
    Umbravis::PhotonCrossSection material;
    material.useHU(1000);
    material.setDensity(1.0 / 1000.0);                                // g/mm3
    const double mu = material.getLinearAttenuationCoefficient(0.08); // per mm
    // The beam carries 1000 * 0.08 = 80 MeV and loses the factor exp(-mu * 50). Both mu and the
    // path must be in millimetres, which is why the density was set in g/mm3.
    const double expected = 1000 * 0.08 * std::exp(-mu * 50.0);
    // The tolerance is relative, 0.2 percent of the expected value. The image has an even number
    // of columns and rows, so no pixel sits exactly on the centre.
    EXPECT_NEAR(value(320, 160), expected, 2e-3 * expected) << "mu = " << mu << " /mm";
    // The detector is 640 * 0.5 = 320 mm wide. The source is 500 mm from it and 375 mm from the
    // cube's front face, so the shadow is about 50 * 500 / 375 = 67 mm wide and ends far from this
    // corner. The tolerance of 0.01 is between six and seven grey steps of 100 / 65535.
    EXPECT_NEAR(value(0, 0), 80.0, 0.01); // outside the cube's shadow
}

// A box of 10 x 20 x 40 mm along x, y and z, centred on the origin, as ASCII STL.
std::string makeBox10x20x40(const std::string& dir)
{
    const float h[3] = {5, 10, 20};
    // Corner c has x = bit 0, y = bit 1, z = bit 2; two triangles per face.
    static const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                    {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    std::ostringstream text;
    text << "solid box\n";
    for (const auto& f : faces)
    {
        const int triangles[2][3] = {{f[0], f[1], f[2]}, {f[0], f[2], f[3]}};
        for (const auto& t : triangles)
        {
            text << " facet normal 0 0 0\n  outer loop\n";
            for (int c : t)
                text << "   vertex " << ((c & 1) ? h[0] : -h[0]) << " " << ((c & 2) ? h[1] : -h[1])
                     << " " << ((c & 4) ? h[2] : -h[2]) << "\n";
            text << "  endloop\n endfacet\n";
        }
    }
    text << "endsolid box\n";
    std::ofstream(dir + "/box.stl") << text.str();
    return dir + "/box.stl";
}

// The box's shadow on a 160 x 160 detector of 0.5 mm pixels: the widths, in pixels, of
// the part where the rays cross the whole box (the plateau of the attenuation) along the
// central row and the central column, and the value at the centre.
struct BoxShadow
{
    int columns = 0;
    int rows = 0;
    double centre = 0;
};

// Reads a frame written with -S 0 80 65535 (the value of a level is level / 65535 x 80).
BoxShadow measureShadow(const std::string& path)
{
    const Tiff16 t = readTiff(path);
    EXPECT_EQ(t.width, 160u);
    EXPECT_EQ(t.height, 160u);
    BoxShadow shadow;
    if (t.levels.size() != 160u * 160u)
        return shadow;
    const auto value = [&](int x, int y)
    { return t.levels[std::size_t(y) * 160 + x] / 65535.0 * 80; };
    shadow.centre = value(80, 80);
    const double full = -std::log(shadow.centre / 80.0);
    for (int k = 0; k < 160; ++k)
    {
        shadow.columns += -std::log(value(k, 80) / 80.0) >= 0.99 * full;
        shadow.rows += -std::log(value(80, k) / 80.0) >= 0.99 * full;
    }
    return shadow;
}

// mu of the program's meshes (the tissue of HU 1000 at 1 g/cm3) at 80 keV, per mm.
double tissueMu()
{
    Umbravis::PhotonCrossSection material;
    material.useHU(1000);
    material.setDensity(1.0 / 1000.0); // g/mm3
    return material.getLinearAttenuationCoefficient(0.08);
}

// The source is 400 mm before the origin and the detector 100 mm behind it: a point at
// depth x (mm) is magnified by 500 / (400 + x) on the detector, along y for the columns
// and z for the rows. Every ray crosses the whole box where it passes inside the far
// face, at x = +half depth: a plateau of 2 x half side x 500 / (400 + half depth) mm.
// Each plateau width below is that number in pixels of 0.5 mm; the pixels counted are
// the whole pixels whose centre lies inside, within one of it.
const std::vector<std::string> kBoxRun = {"-w", "160", "-h", "160", "-S", "0", "80", "65535"};

// -R 90 90 0 turns the box about x and then about its own turned y axis: in the fixed
// axes, about y (x to -z, z to x) and then about x (y to z, z to -y), so that its
// 10 x 20 x 40 mm become 40 along the beam, 10 along y and 20 along z.
TEST_F(SkiascanRun, InitialRotationsTurnAboutTheObjectsOwnAxes)
{
    const std::string dir = makeFolder("rotation_order");
    makeBox10x20x40(dir);
    std::vector<std::string> args = kBoxRun;
    args.insert(args.end(), {"-R", "90", "90", "0", "-o", "r.tif", "box.stl"});
    const RunResult r = runSkiascan(dir, args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const BoxShadow shadow = measureShadow(dir + "/r.tif");
    // Half depth 20: y 2 x 5 x 500 / 420 = 11.90 mm = 23.8 pixels, z 2 x 10 x 500 / 420 =
    // 23.81 mm = 47.6 pixels. (Turned about x first, in the fixed axes, it would show
    // 97.6 x 24.4 pixels through 20 mm.)
    EXPECT_NEAR(shadow.columns, 23.8, 1.0);
    EXPECT_NEAR(shadow.rows, 47.6, 1.0);
    EXPECT_NEAR(shadow.centre, 80 * std::exp(-tissueMu() * 40), 2e-3 * shadow.centre);
}

// -ct turns the scene about its own z axis, after -R: with -R 90 0 0 that axis lies
// along the world's y axis, so the frames turn about y and the width along y stays.
TEST_F(SkiascanRun, RotationStepTurnsAboutTheObjectsOwnZAxis)
{
    const std::string dir = makeFolder("rotation_step");
    makeBox10x20x40(dir);
    std::vector<std::string> args = kBoxRun;
    args.insert(args.end(),
                {"-R", "90", "0", "0", "-ct", "90", "-cr", "180", "-o", "f%d.tif", "box.stl"});
    const RunResult r = runSkiascan(dir, args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const double mu = tissueMu();

    // Frame 0, turned about x: 10 along the beam, 40 along y, 20 along z; half depth 5:
    // y 2 x 20 x 500 / 405 = 49.38 mm = 98.8 pixels, z 2 x 10 x 500 / 405 = 24.69 mm =
    // 49.4 pixels.
    const BoxShadow first = measureShadow(dir + "/f0.tif");
    EXPECT_NEAR(first.columns, 98.8, 1.0);
    EXPECT_NEAR(first.rows, 49.4, 1.0);
    EXPECT_NEAR(first.centre, 80 * std::exp(-mu * 10), 2e-3 * first.centre);

    // Frame 1, a further 90 degrees about the world's y: 20 along the beam, 40 along y,
    // 10 along z; half depth 10: y 2 x 20 x 500 / 410 = 48.78 mm = 97.6 pixels, z
    // 2 x 5 x 500 / 410 = 12.20 mm = 24.4 pixels. (About the world's z it would show
    // 23.8 x 47.6 pixels through 40 mm.)
    const BoxShadow second = measureShadow(dir + "/f1.tif");
    EXPECT_NEAR(second.columns, 97.6, 1.0);
    EXPECT_NEAR(second.rows, 24.4, 1.0);
    EXPECT_NEAR(second.centre, 80 * std::exp(-mu * 20), 2e-3 * second.centre);
}

// Grey levels of a frame written by the program as PGM (header skipped).
std::vector<int> pgmLevels(const std::string& path)
{
    std::istringstream in(readFile(path));
    std::string magic;
    int width = 0, height = 0, range = 0;
    in >> magic >> width >> height >> range;
    std::vector<int> levels;
    for (int level; in >> level;)
        levels.push_back(level);
    return levels;
}

// Values outside the fixed scale are clamped, a flat frame is 0 under the automatic
// scale and the top level under a fixed one that ends at its value (a flat field), and
// a value is read from its start.
TEST_F(SkiascanRun, ScaleFlatFieldAndNumbersAsDocumented)
{
    const std::string dir = makeFolder("documented");
    makeCube(dir);
    // 8 x 4 pixels of 20 mm: the outer columns see the beam (80), the middle ones the
    // 50 mm cube (about 27); with -S 40 60 they would be levels 510 and -160 unclamped.
    const std::vector<std::string> small = {"-w", "8", "-h", "4", "-p", "20"};
    const auto run = [&](std::vector<std::string> args)
    {
        args.insert(args.begin(), small.begin(), small.end());
        args.push_back("cube.stl");
        const RunResult r = runSkiascan(dir, args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r;
    };
    run({"-S", "40", "60", "255", "-o", "clamped.pgm"});
    const std::vector<int> clamped = pgmLevels(dir + "/clamped.pgm");
    ASSERT_EQ(clamped.size(), 32u);
    EXPECT_EQ(clamped[0], 255);
    EXPECT_EQ(clamped[8 + 3], 0);
    EXPECT_EQ(*std::min_element(clamped.begin(), clamped.end()), 0);
    EXPECT_EQ(*std::max_element(clamped.begin(), clamped.end()), 255);

    // -u 0: the cube attenuates nothing, every pixel holds 1000 x 0.08 MeV.
    run({"-u", "0", "-o", "auto.pgm"});
    EXPECT_EQ(pgmLevels(dir + "/auto.pgm"), std::vector<int>(32, 0));
    run({"-u", "0", "-S", "0", "80", "65535", "-o", "flat.pgm"});
    EXPECT_EQ(pgmLevels(dir + "/flat.pgm"), std::vector<int>(32, 65535));

    const RunResult r = run({"-w", "3.7", "-e", "12abc", "-o", "n.png"});
    EXPECT_NE(r.out.find("Setting detector pixels 3 x 4 [20.000000 mm]\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Setting monochromatic energy 12.000000 MeV\n"), std::string::npos);
    EXPECT_NE(r.out.find("[0] Xray Image: 3 x 4 pixels"), std::string::npos);
}

TEST_F(SkiascanRun, NoiseIsReproducibleAndFollowsTheFirstDeviates)
{
    const std::vector<std::string> args = {"-w",  "64",    "-h",   "32",        "-p",
                                           "5",   "-n",    "0.01", "-S",        "0",
                                           "100", "65535", "-o",   "noise.tif", "cube.stl"};
    // The two files are compared byte for byte, so the test also requires that nothing that
    // differs between runs, such as a time stamp, gets into the TIFF.
    std::string files[2];
    for (int run = 0; run < 2; ++run)
    {
        const std::string dir = makeFolder("noise" + std::to_string(run));
        makeCube(dir);
        const RunResult r = runSkiascan(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        files[run] = readFile(dir + "/noise.tif");
    }
    // Without this check, two runs whose files both read as empty would compare as equal.
    ASSERT_FALSE(files[0].empty());
    EXPECT_EQ(files[0], files[1]);

    // The first two pixels lie outside the shadow (80) and receive the run's first
    // two normal deviates, 0.134530 and -0.146382.
    const Tiff16 t = readTiff(makeFolderPath("noise0") + "/noise.tif");
    // Guards the indexing below, since an unreadable file yields no levels.
    ASSERT_EQ(t.levels.size(), 64u * 32u);
    const double z[2] = {0.134530, -0.146382};
    for (int k = 0; k < 2; ++k)
    {
        // The noise is proportional to the signal. For the first pixel 80 + 80 * 0.0013453 =
        // 80.1076, which is level 52498.5; for the second 80 - 0.1171 = 79.8829, level 52351.3.
        // Without noise both would be 52428, so a tolerance of 1.5 levels still tells the cases
        // apart.
        const double v = 80.0 + 80.0 * float(z[k] * 0.01f);
        EXPECT_NEAR(t.levels[k], v / 100.0 * 65535.0, 1.5) << "pixel " << k;
    }
}

TEST_F(SkiascanRun, FileKindFollowsTheLastCharacter)
{
    const std::string dir = makeFolder("kinds");
    makeCube(dir);
    // Neither name ends like the .tif and .pgm names that other tests see written, and "xray.TIF"
    // shows that upper case does not count. The frame is still computed and the status is 0; just
    // the saving is left out, without an error.
    for (const char* pattern : {"a.png", "xray.TIF"})
    {
        const RunResult r = runSkiascan(dir, {"-w", "16", "-h", "8", "-o", pattern, "cube.stl"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("[0] Xray Image: 16 x 8 pixels"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Saving Xray Image"), std::string::npos);
        EXPECT_FALSE(fileExists(dir + "/" + pattern));
    }
}

TEST_F(SkiascanRun, AutomaticScaleWritesPgmLevelsZeroToRange)
{
    const std::string dir = makeFolder("pgm");
    makeCube(dir);
    const RunResult r = runSkiascan(
        dir, {"-w", "64", "-h", "32", "-p", "5", "-S", "0", "0", "255", "-o", "x.pgm", "cube.stl"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The file is plain text, so the header and the levels can be read with the stream operators
    // as numbers separated by white space.
    std::istringstream in(readFile(dir + "/x.pgm"));
    std::string magic;
    int width = 0, height = 0, range = 0;
    in >> magic >> width >> height >> range;
    EXPECT_EQ(magic, "P2");
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 32);
    EXPECT_EQ(range, 255);
    // The start values lie outside the possible levels, so a file without levels fails the checks
    // below instead of passing by accident.
    int count = 0, lo = 1 << 30, hi = -1, level;
    // The loop ends at the end of the file or at the first text that is no number. The count of 64
    // * 32 = 2048 then catches both missing and surplus levels.
    while (in >> level)
    {
        ++count;
        lo = std::min(lo, level);
        hi = std::max(hi, level);
    }
    EXPECT_EQ(count, 64 * 32);
    EXPECT_EQ(lo, 0);   // the frame's own smallest value
    EXPECT_EQ(hi, 255); // and largest value
}

TEST_F(SkiascanRun, EdgeValuesAreAccepted)
{
    const std::string dir = makeFolder("edges");
    makeCube(dir);
    // One pixel, a void mesh, no noise, a grey range of 1 and the smallest window.
    RunResult r = runSkiascan(dir, {"-w", "1", "-h", "1", "-u", "0", "-n", "0", "-S", "0", "0", "1",
                                    "-g", "1", "-o", "one.pgm", "cube.stl"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[0] cube.stl (A) <= 0.000000 (g/cm3)\n"), std::string::npos) << r.out;
    // With a single pixel the smallest and largest values are equal, so the automatic scale has no
    // width to spread over the grey range. The exact text also fixes the layout: magic, size,
    // range, level.
    EXPECT_EQ(readFile(dir + "/one.pgm"), "P2\n1 1\n1\n0\n"); // a blank frame scales to 0

    // A step of 0 is one frame and no turn.
    r = runSkiascan(dir, {"-w", "16", "-h", "8", "-ct", "0", "-o", "z%d.tif", "cube.stl"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fileExists(dir + "/z0.tif"));
    EXPECT_FALSE(fileExists(dir + "/z1.tif"));
    // The turn after a frame is printed as "0 0 " and the initial rotation as "0.000000 0.000000",
    // so this text finds the turns between frames alone.
    EXPECT_EQ(r.out.find("Rotating scene by 0 0"), std::string::npos);
}

TEST_F(SkiascanRun, PgmOfAnOddSizeReadsInNetpbm)
{
    // The shell's "command -v" ends with a status other than 0 when the tool is not on the PATH.
    if (std::system("command -v pamtopnm >/dev/null 2>&1") != 0)
    {
        // On a CI machine a missing tool is a failure, so the check cannot silently drop out
        // there; elsewhere the test is skipped. Both macros return from the test.
        if (runningUnderCI())
            FAIL() << "netpbm's pamtopnm is missing (scripts/setup.sh installs netpbm)";
        GTEST_SKIP() << "netpbm's pamtopnm is missing (scripts/setup.sh installs netpbm)";
    }
    const std::string dir = makeFolder("netpbm");
    makeCube(dir);
    // 101 x 99 makes 9999 levels, so neither the rows nor the total come out at a round number.
    const RunResult r =
        runSkiascan(dir, {"-w", "101", "-h", "99", "-p", "1", "-o", "odd.pgm", "cube.stl"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const RunResult read = runIn(dir, "pamtopnm", {"-plain", "odd.pgm"});
    EXPECT_EQ(read.status, 0) << read.err;
    // rfind with position 0 looks at the start of the text alone, so this is a "begins with"
    // check. The 65535 is the default grey range, as -S is not given.
    EXPECT_EQ(read.out.rfind("P2\n101 99\n65535\n", 0), 0u) << read.out.substr(0, 40);
}

TEST_F(SkiascanRun, WithoutAnOpenGL21ContextStopsAtTheWindow)
{
    const std::string dir = makeFolder("no_context");
    makeCube(dir);
    // The variable makes Mesa report OpenGL 2.0, one step below what the program needs. It is set
    // for the child alone, so the context of the test itself is not affected.
    const RunResult r = runSkiascan(dir, {"-w", "16", "-h", "8", "-o", "f.tif", "cube.stl"},
                                    "MESA_GL_VERSION_OVERRIDE=2.0");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("umbxWarning:\tWindow 0 cannot be created.\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("FATAL ERROR:\tno OpenGL 2.1 or later context can be created on the "
                         "display :0.0: skiascan needs one to compute radiographs\n"),
              std::string::npos)
        << r.err;
    // Nothing after the window: no set-up step, no frame, no file.
    EXPECT_NE(r.out.find("Creating OpenGL Context and Window\n"), std::string::npos);
    // The ordered progress test expects this line directly after the window is created, so its
    // absence shows where the run stopped.
    EXPECT_EQ(r.out.find("Setting OpenGL Context Window size"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Computing Xray Image"), std::string::npos);
    EXPECT_FALSE(fileExists(dir + "/f.tif"));
}

TEST_F(SkiascanRun, FrameCountOfTheRotationSeries)
{
    const std::string dir = makeFolder("count");
    makeCube(dir);
    // 360 / 7 = 51.4 is cut to 51 frames with indices 0 to 50, which turn the scene by 357 degrees
    // in total. The last frame is followed by a turn as well. The .png name avoids writing 51
    // times to one file.
    RunResult r = runSkiascan(dir, {"-w", "16", "-h", "8", "-ct", "7", "-o", "a.png", "cube.stl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("[50] Computing Xray Image ...\n"), std::string::npos);
    EXPECT_NE(r.out.find("[50] Rotating scene by 0 0 7.000000\n"), std::string::npos);
    EXPECT_EQ(r.out.find("[51] Computing"), std::string::npos);

    // A negative step over a negative range turns the other way: 360 / 120 frames.
    r = runSkiascan(
        dir, {"-w", "16", "-h", "8", "-ct", "-120", "-cr", "-360", "-o", "n%d.tif", "cube.stl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("[2] Rotating scene by 0 0 -120.000000\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("[3] Computing"), std::string::npos);
    EXPECT_TRUE(fileExists(dir + "/n2.tif"));

    // A negative step over the default range gives no frame: refused before the set-up.
    r = runSkiascan(dir, {"-w", "16", "-h", "8", "-ct", "-10", "-o", "m.tif", "cube.stl"});
    // 360 / -10 gives -36 frames, which is below the minimum of 1. The empty output shows that the
    // run ended while the options were read.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fileExists(dir + "/m.tif"));
}

TEST_F(SkiascanRun, UnwritableFileKeepsRunningAndFails)
{
    const std::string dir = makeFolder("unwritable");
    makeCube(dir);
    const RunResult r = runSkiascan(
        dir, {"-w", "16", "-h", "8", "-ct", "180", "-o", "missing/f%d.tif", "cube.stl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Unable to write tif file: missing/f0.tif: No such file or directory\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Unable to write tif file: missing/f1.tif: No such file or directory\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("[1] Xray Image: 16 x 8 pixels"), std::string::npos);
}

TEST_F(SkiascanRun, FailureDuringTheRunIsFatal)
{
    const std::string dir = makeFolder("fatal");
    // The mesh was never created. Unlike a file that cannot be written, a mesh that cannot be read
    // ends the run before the first frame, and the fatal message must be the first text on
    // standard error.
    const RunResult r = runSkiascan(dir, {"-w", "16", "-h", "8", "-o", "f.tif", "missing.stl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("FATAL ERROR:\t", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("missing.stl"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Computing Xray Image"), std::string::npos);
}

// True when the PGM file holds its header and every one of its width x height levels.
bool wholePgm(const std::string& path, int width, int height)
{
    std::istringstream in(readFile(path));
    std::string magic;
    int w = 0, h = 0, range = 0;
    in >> magic >> w >> h >> range;
    if (magic != "P2" || w != width || h != height || range != 65535)
        return false;
    long count = 0;
    for (long level; in >> level;)
        ++count;
    return in.eof() && count == long(width) * height;
}

// Starts skiascan in `dir` as from a terminal: the interrupt signals take their
// default action, except `ignored` (0 for none), which is ignored as under nohup.
// Its output goes to /dev/null and it writes no core file.
pid_t startSkiascan(const std::string& dir, const std::vector<std::string>& args, int ignored = 0)
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        signal(signal_number, signal_number == ignored ? SIG_IGN : SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    std::vector<const char*> argv = {"skiascan"};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    if (chdir(dir.c_str()) == 0)
        execv(SKIASCAN_EXECUTABLE, const_cast<char* const*>(argv.data()));
    _exit(127);
}

// Waits until a temporary file shows in `dir` beside at least `finished` frames
// (names starting with 'f'); false when none has shown after a long wait.
bool awaitTemporaryFile(const std::string& dir, std::size_t finished)
{
    for (int poll = 0; poll < 2000000; ++poll)
    {
        std::size_t frames = 0;
        bool temporary = false;
        for (const std::string& n : folderEntries(dir))
        {
            temporary |= n[0] == '.';
            frames += n[0] == 'f';
        }
        if (temporary && frames >= finished)
            return true;
        if (poll % 100 == 99)
            usleep(100);
    }
    return false;
}

// Every frame of `dir` (names starting with 'f') is whole and nothing hidden is left;
// returns the number of frames.
std::size_t expectOnlyWholeFrames(const std::string& dir, const std::string& extension, int side,
                                  const std::string& what)
{
    std::size_t finished = 0;
    for (const std::string& n : folderEntries(dir))
    {
        EXPECT_NE(n[0], '.') << what << ": " << n << " left behind";
        if (n[0] != 'f')
            continue;
        ++finished;
        if (extension == "pgm")
        {
            EXPECT_TRUE(wholePgm(dir + "/" + n, side, side)) << what << ": " << n;
        }
        else
        {
            const Tiff16 t = readTiff(dir + "/" + n);
            EXPECT_EQ(t.width, std::uint32_t(side)) << what << ": " << n;
            EXPECT_EQ(t.levelBytes, tmsize_t(2 * side * side)) << what << ": " << n;
        }
    }
    return finished;
}

struct InterruptCase
{
    const char* name;
    int signal_number;
};

void PrintTo(const InterruptCase& c, std::ostream* os)
{
    *os << c.name;
}

class SkiascanInterrupt : public SkiascanRun, public ::testing::WithParamInterface<InterruptCase>
{
};

constexpr int kSeriesSide = 512;

// A series of 360 frames of kSeriesSide x kSeriesSide pixels written as `pattern`.
std::vector<std::string> seriesArguments(const std::string& pattern, const char* step = "1")
{
    const std::string side = std::to_string(kSeriesSide);
    return {"-w", side, "-h", side, "-p", "0.2", "-ct", step, "-o", pattern, "cube.stl"};
}

// The signal while the frames of a series are written: the run ends by the signal
// (its status shows it), leaves no temporary file, and every file written is whole.
TEST_P(SkiascanInterrupt, DuringASeriesLeavesOnlyWholeFiles)
{
    const InterruptCase& c = GetParam();
    for (const std::string extension : {"pgm", "tif"})
    {
        // Interrupted while the first frame is written, then while the fourth is.
        for (const std::size_t written_before : {0u, 3u})
        {
            const std::string name =
                std::string(c.name) + "_" + extension + std::to_string(written_before);
            const std::string dir = makeFolder(name);
            makeCube(dir);
            const pid_t pid = startSkiascan(dir, seriesArguments("f%03d." + extension));
            const bool signalled =
                awaitTemporaryFile(dir, written_before) && kill(pid, c.signal_number) == 0;
            if (!signalled)
                kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
            ASSERT_TRUE(signalled) << name << ": no temporary file seen";
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number)
                << name << ": status " << status;
            EXPECT_GE(expectOnlyWholeFrames(dir, extension, kSeriesSide, name), written_before)
                << name;
        }
    }
}

// Ignored when the program starts (nohup, a background job), the signal stays
// ignored: the series goes on to its last frame.
TEST_P(SkiascanInterrupt, IgnoredAtTheStartStaysIgnored)
{
    const InterruptCase& c = GetParam();
    const std::string dir = makeFolder(std::string("ignored_") + c.name);
    makeCube(dir);
    const pid_t pid = startSkiascan(dir, seriesArguments("f%d.pgm", "90"), c.signal_number);
    const bool signalled = awaitTemporaryFile(dir, 1) && kill(pid, c.signal_number) == 0;
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(signalled) << "no temporary file seen";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(expectOnlyWholeFrames(dir, "pgm", kSeriesSide, c.name), 4u);
}

INSTANTIATE_TEST_SUITE_P(Signals, SkiascanInterrupt,
                         ::testing::Values(InterruptCase{"SIGINT", SIGINT},
                                           InterruptCase{"SIGTERM", SIGTERM},
                                           InterruptCase{"SIGHUP", SIGHUP},
                                           InterruptCase{"SIGQUIT", SIGQUIT}),
                         [](const ::testing::TestParamInfo<InterruptCase>& info)
                         { return std::string(info.param.name); });

// Names as long as the file system allows are written whole by both writers, with
// nothing else left beside them.
TEST_F(SkiascanRun, LongestNamesAreWritten)
{
    const std::string dir = makeFolder("longest_name");
    makeCube(dir);
    const std::size_t limit = std::size_t(pathconf(dir.c_str(), _PC_NAME_MAX));
    for (const std::string extension : {"pgm", "tif"})
    {
        const std::string name = std::string(limit - 4, 'f') + "." + extension;
        const RunResult r = runSkiascan(dir, {"-w", "16", "-h", "16", "-o", name, "cube.stl"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fileExists(dir + "/" + name)) << extension;
        EXPECT_EQ(folderEntries(dir).size(), 2u) << extension; // the cube and the frame
        EXPECT_EQ(expectOnlyWholeFrames(dir, extension, 16, extension), 1u);
        std::remove((dir + "/" + name).c_str());
    }
}

} // namespace
