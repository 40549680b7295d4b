#pragma once

// Command line of skiascan: the run settings with their defaults, the option
// reader, the usage text, the frame count of a rotation series and the output
// file-name pattern.

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace skiascan
{

/// Program version shown by the usage text.
constexpr float kProgramVersion = 3.14f;

/// Number of entries of the mesh table.
constexpr int kMaxMeshFiles = 10;

/// One entry of the mesh table.
struct MeshEntry
{
    std::string fileName; // STL file, coordinates in mm
    std::string label;    // scene-graph label, "A" .. "J" by position
    float density = 1.0f; // g/cm3
};

/// File-name pattern of the output frames: literal text with "%%" for a percent
/// sign and at most one integer conversion (d, i or u with flags "-+ 0", width and
/// precision) that receives the frame index. Built without printf on the user's text.
class OutputNamePattern
{
public:
    /// Pattern "xray.tif".
    OutputNamePattern();

    /// Parses `pattern`; on failure returns false and leaves the reason in `error`.
    bool parse(const std::string& pattern, std::string& error);

    /// The file name of frame `frame`, cut to at most 999 characters.
    std::string format(int frame) const;

    /// Length of the file name of frame `frame` before the cut.
    std::size_t wholeLength(int frame) const;

    /// The pattern text as given.
    const std::string& text() const { return m_text; }

private:
    std::string whole(int frame) const; // the file name without the cut

    std::string m_text;
    std::string m_prefix;     // literal text before the conversion, "%%" resolved
    std::string m_conversion; // validated conversion such as "%04d", or empty
    std::string m_suffix;     // literal text after the conversion, "%%" resolved
};

/// Settings of one run, defaults as without options.
struct RunSettings
{
    std::string outputPattern = "xray.tif";             // output file-name pattern
    std::array<MeshEntry, kMaxMeshFiles> meshes;        // mesh table, labels "A" .. "J"
    int meshCount = 0;                                  // entries that hold a file
    float energy = 0.08f;                               // beam energy in MeV
    float ctStep = 0.0f;                                // rotation step between frames in degrees
    float ctRange = 360.0f;                             // rotation range of the series in degrees
    float scaleMin = 0.0f;                              // scale minimum (image values)
    float scaleMax = 0.0f;                              // scale maximum (image values)
    float pgmRange = 65535.0f;                          // PGM grey-level range
    float pixelSize = 0.5f;                             // square pixel size in mm
    int columns = 640;                                  // detector columns in pixels
    int rows = 320;                                     // detector rows in pixels
    int windowSize = 500;                               // window width and height in pixels
    float noise = 0.0f;                                 // noise factor, fraction of the pixel value
    std::array<float, 3> source{{-40.0f, 0.0f, 0.0f}};  // source position in cm
    std::array<float, 3> detector{{10.0f, 0.0f, 0.0f}}; // detector centre in cm
    std::array<float, 3> upVector{{0.0f, 0.0f, -1.0f}}; // detector up vector
    std::array<float, 3> rotation{{0.0f, 0.0f, 0.0f}};  // initial rotation about x, y, z in degrees
    bool show = false;                                  // show the scene at the end
    bool soft = false;                                  // ask for software OpenGL
    std::vector<std::string> ignoredArguments; // arguments that begin with '-' and name no option

    /// Mesh table with labels "A" .. "J" and densities 1.0.
    RunSettings();
};

/// Outcome of reading the command line.
enum class ParseStatus
{
    ok,    // settings complete
    usage, // an option lacks its values: print the usage text
    error  // a value or the pattern is unusable, or too many mesh files: `error` says why
};

/// Reads argv[1 .. argc-1] into `settings` (options and mesh files in any order).
/// Every value is checked as it is read (finite; energy and pixel size positive;
/// noise and density not negative; detector sides at least 1 pixel; window size
/// 1 .. 65535; PGM range 1 .. 65535; coordinates of -s and -d within 1e17 cm),
/// then the values against each other (a series of 1 .. 2147483647 frames, a
/// detector side within 1e18 mm, an up vector of finite non-zero length across the
/// beam, a source away from the detector centre, file names of at most 999
/// characters), and that at least one mesh file is given. On success `pattern` holds
/// the parsed output pattern.
/// Arguments that begin with '-' and name no option are skipped (the argument after
/// one is read as usual) and listed in `settings.ignoredArguments`.
ParseStatus parseArguments(int argc, const char* const* argv, RunSettings& settings,
                           OutputNamePattern& pattern, std::string& error);

/// Prints the usage text on `out`.
void printUsage(std::FILE* out = stdout);

/// Reads a float as strtof does (leading blanks skipped, trailing text ignored);
/// false when no number starts the text or it overflows a float.
bool readFloat(const char* text, float& value);

/// Reads a base-10 32-bit integer as strtol does; false when no number starts the
/// text or it does not fit 32 bits.
bool readInt(const char* text, int& value);

/// Frames of a series: 1 for a step of 0, else range / step truncated toward zero
/// (computed in double, saturated to the int range; NaN gives 0).
int frameCount(float step, float range);

} // namespace skiascan
