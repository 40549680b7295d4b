/*
 * Turns the command line into run settings and a frame-naming pattern, and refuses unusable values
 * with a message that quotes what was typed. Arguments are read from left to right, each value
 * being checked on its own as it is stored; checks that combine several options wait until the
 * last argument, so option order does not matter to them. The name pattern is split once into
 * prefix, conversion and suffix, then joined again for a given frame number. Its validation is
 * what allows user text to serve as a printf format. A usage status leaves the error text
 * untouched, while an error status comes with a message.
 */
#include "Options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Umbravis/XRayDetector.h"

namespace skiascan
{

namespace
{

// Longest name that format returns; parseArguments refuses a pattern whose last frame would exceed
// it.
constexpr std::size_t kMaxFileNameLength = 999;
constexpr long kMaxFieldWidth = 999; // wider fields only pad beyond the 999-character cut

// X11 carries window sides in 16 bits: a larger size ends the program in the X server.
constexpr int kMaxWindowSize = 65535;

// Largest PGM maximum grey value.
constexpr float kMaxPgmRange = 65535.0f;

using Umbravis::XRayDetector;

// Longest detector side and largest coordinate in mm, as the interface accepts them.
constexpr double kMaxLength = XRayDetector::kMaxLength;

// A position given in cm, in mm as the interface stores it.
Umbravis::Vec3<float> toMillimetres(const std::array<float, 3>& cm)
{
    // The default source of -40 0 0 cm becomes -400 0 0 mm.
    return {float(double(cm[0]) * 10.0), float(double(cm[1]) * 10.0), float(double(cm[2]) * 10.0)};
}

// What a float option value must be, besides a number.
enum class ValueRule
{
    finite,
    positive,
    notNegative
};

// NaN and infinities fail under every rule. The test is needed because strtof accepts the words
// "nan" and "inf" as numbers.
bool satisfies(float value, ValueRule rule)
{
    if (!std::isfinite(value))
        return false;
    switch (rule)
    {
    case ValueRule::finite:
        return true;
    case ValueRule::positive:
        return value > 0.0f;
    case ValueRule::notNegative:
        return value >= 0.0f;
    }
    return false;
}

// The printf flags accepted in a pattern. '#' is left out because it has no defined meaning for d,
// i or u, so "%#d" is refused as an unsupported conversion.
bool isFlag(char c)
{
    return c == '-' || c == '+' || c == ' ' || c == '0';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// The default text has no conversion, so the parse cannot fail and every frame gets the same name
// until another pattern is parsed.
OutputNamePattern::OutputNamePattern()
{
    std::string unused;
    parse("xray.tif", unused);
}

// Splits "out%04d.tif" into the prefix "out", the conversion "%04d" and the suffix ".tif", so
// frame 7 is named "out0007.tif". Returns false with `error` set at the first fault found.
bool OutputNamePattern::parse(const std::string& pattern, std::string& error)
{
    std::string prefix, conversion, suffix;
    // Receives plain characters and "%%" as a single '%'. It points to the prefix until the
    // conversion has been read, then to the suffix.
    std::string* literal = &prefix;
    const std::size_t n = pattern.size();
    for (std::size_t i = 0; i < n; ++i)
    {
        if (pattern[i] != '%')
        {
            literal->push_back(pattern[i]);
            continue;
        }
        if (i + 1 < n && pattern[i + 1] == '%')
        {
            literal->push_back('%');
            ++i;
            continue;
        }
        // A leading zero is taken here as a flag, so "%04d" has the flag 0 and the width 4.
        std::size_t j = i + 1;
        while (j < n && isFlag(pattern[j]))
            ++j;
        // Saturates at 1000, one above the limit, so a long run of digits cannot overflow and is
        // still recognised as too wide: 12345 goes 1, 12, 123, 1000, 1000.
        long width = 0;
        while (j < n && isDigit(pattern[j]))
            width = std::min(width * 10 + (pattern[j++] - '0'), kMaxFieldWidth + 1);
        long precision = 0;
        if (j < n && pattern[j] == '.')
        {
            ++j;
            while (j < n && isDigit(pattern[j]))
                precision = std::min(precision * 10 + (pattern[j++] - '0'), kMaxFieldWidth + 1);
        }
        // Runs from the '%' through the conversion letter, or to the end of the pattern when the
        // letter is missing: "out%04" gives "%04".
        const std::string directive = pattern.substr(i, j < n ? j - i + 1 : n - i);
        // Only conversions that take a plain int or unsigned pass, since whole() hands snprintf
        // exactly one such argument. This also refuses "%s", "%ld" and a single '%' at the end.
        if (j >= n || (pattern[j] != 'd' && pattern[j] != 'i' && pattern[j] != 'u'))
        {
            error = "output name pattern \"" + pattern + "\": unsupported conversion \"" +
                    directive +
                    "\" (only one %d, %i or %u, such as %04d, for the frame number, and %% for a "
                    "percent sign)";
            return false;
        }
        if (!conversion.empty())
        {
            error = "output name pattern \"" + pattern +
                    "\": more than one conversion (only one receives the frame number)";
            return false;
        }
        // These limits keep the printed number within the fixed buffer in whole().
        if (width > kMaxFieldWidth || precision > kMaxFieldWidth)
        {
            error = "output name pattern \"" + pattern + "\": field width of \"" + directive +
                    "\" is larger than 999";
            return false;
        }
        // Later text belongs to the suffix. `i` stops on the conversion letter and the loop's own
        // increment steps past it.
        conversion = directive;
        literal = &suffix;
        i = j;
    }
    // Members change only after the entire pattern has passed, so a failed parse leaves the
    // earlier pattern in use.
    m_text = pattern;
    m_prefix = prefix;
    m_conversion = conversion;
    m_suffix = suffix;
    return true;
}

// Cuts a longer name silently, which could drop the extension or the frame number; wholeLength
// lets a caller detect that beforehand.
std::string OutputNamePattern::format(int frame) const
{
    std::string name = whole(frame);
    if (name.size() > kMaxFileNameLength)
        name.resize(kMaxFileNameLength);
    return name;
}

std::size_t OutputNamePattern::wholeLength(int frame) const
{
    return whole(frame).size();
}

std::string OutputNamePattern::whole(int frame) const
{
    std::string name = m_prefix;
    if (!m_conversion.empty())
    {
        // The conversion text was validated above: flags, width, precision and d, i or u.
        char number[kMaxFieldWidth + 32];
        // printf requires the argument type to match the conversion: unsigned for u, int for d and
        // i. The longest result is 999 digits with a sign and the terminating null, 1001
        // characters, which fits the buffer of 1031.
        if (m_conversion.back() == 'u')
            std::snprintf(number, sizeof(number), m_conversion.c_str(), unsigned(frame));
        else
            std::snprintf(number, sizeof(number), m_conversion.c_str(), frame);
        name += number;
    }
    name += m_suffix;
    return name;
}

// A label belongs to the slot, not to the file: the first mesh file given is A, the tenth J.
RunSettings::RunSettings()
{
    static const char* const labels[kMaxMeshFiles] = {"A", "B", "C", "D", "E",
                                                      "F", "G", "H", "I", "J"};
    for (int k = 0; k < kMaxMeshFiles; ++k)
        meshes[k].label = labels[k];
}

// Reads the leading number and ignores any text after it, so "2.5mm" gives 2.5. `value` is left
// unchanged on failure.
bool readFloat(const char* text, float& value)
{
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(text, &end);
    if (end == text)
        return false;
    // ERANGE is also set on underflow, so only an infinite result counts as failure: "1e50" is
    // refused, while "1e-50" is kept as a value at or near 0. The word "inf" sets no ERANGE and
    // passes here; satisfies refuses it.
    if (errno == ERANGE && std::isinf(v))
        return false;
    value = v;
    return true;
}

// Decimal only, with text after the digits ignored: "512.7" gives 512. The bounds matter where
// long is wider than 32 bits; ERANGE covers values that long itself cannot hold.
bool readInt(const char* text, int& value)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = int(v);
    return true;
}

int frameCount(float step, float range)
{
    if (step == 0.0f)
        return 1;
    // Double precision: 360 / 0.1f is 3599.99995, which float division rounds to 3600.
    const double count = double(range) / double(step);
    // NaN and counts outside int are settled before the cast, which is undefined for them.
    if (std::isnan(count))
        return 0;
    if (count >= double(INT32_MAX))
        return INT32_MAX;
    if (count <= double(INT32_MIN))
        return INT32_MIN;
    return int(count);
}

// Settings are written while reading, so after a status other than ok they can hold a mixture of
// new values and defaults, even a value that was just refused. When an option is repeated, its
// last value wins.
ParseStatus parseArguments(int argc, const char* const* argv, RunSettings& settings,
                           OutputNamePattern& pattern, std::string& error)
{
    const auto badNumber = [&](const char* option, const std::string& text, const std::string& kind)
    {
        error = "cannot read the value \"" + text + "\" of option " + option + " as " + kind;
        return ParseStatus::error;
    };
    const auto tooManyMeshes = [&](const std::string& what)
    {
        error = what + ": at most " + std::to_string(kMaxMeshFiles) + " mesh files can be given";
        return ParseStatus::error;
    };

    // Texts of the values checked against each other once every option is read.
    std::string step_text, range_text = "360", pixel_text;
    // These texts must agree with the defaults in RunSettings, or a message would quote a position
    // that was not used.
    std::string source_text = "-40 0 0", detector_text = "10 0 0", up_text = "0 0 -1";
    // Whether -s, -d and -D were given, and which of -s and -d came last.
    bool source_given = false, detector_given = false, up_given = false;
    bool detector_last = false;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const int left = argc - 1 - i; // arguments after this one

        // The branches below only describe what the option expects; the shared code after them
        // reads, checks and stores it. Being declared inside the loop, these start afresh for each
        // argument.
        float* one_float = nullptr;
        int* one_int = nullptr;
        float* three_floats = nullptr;
        // Never filled: its address only marks the option as -S, whose third value has a rule of
        // its own.
        float scale[3];
        std::string* keep_text = nullptr; // where to keep the text of the option's values
        bool is_position = false;         // coordinates in cm within the longest length
        // What the values must be: the rule, and its wording in the refusal.
        ValueRule rule = ValueRule::finite;
        const char* kind = "a finite number";
        int int_minimum = 1, int_maximum = INT32_MAX;
        if (arg == "-o")
        {
            if (left < 1)
                return ParseStatus::usage;
            // Only stored here; the pattern is parsed after the loop.
            settings.outputPattern = argv[++i];
            continue;
        }
        else if (arg == "-u")
        {
            if (left < 1)
                return ParseStatus::usage;
            if (settings.meshCount >= kMaxMeshFiles)
                return tooManyMeshes("-u after the " + std::to_string(kMaxMeshFiles) +
                                     "th mesh file");
            // The density goes to the slot of the next mesh file, which is not counted yet. In "-u
            // 2.7 a.stl b.stl" it applies to a.stl alone. With all slots taken the index would be
            // past the end, hence the refusal above.
            one_float = &settings.meshes[settings.meshCount].density;
            rule = ValueRule::notNegative;
            kind = "a density of 0 or more (g/cm3)";
        }
        else if (arg == "-e")
        {
            one_float = &settings.energy;
            rule = ValueRule::positive;
            kind = "a positive energy (MeV)";
        }
        else if (arg == "-ct")
        {
            one_float = &settings.ctStep;
            keep_text = &step_text;
            kind = "a finite rotation step (degrees)";
        }
        else if (arg == "-cr")
        {
            one_float = &settings.ctRange;
            keep_text = &range_text;
            kind = "a finite rotation range (degrees)";
        }
        else if (arg == "-S")
            three_floats = scale;
        else if (arg == "-r")
        {
            // Sets the z angle alone, sharing storage with -R: "-R 10 20 30 -r 5" ends as 10 20 5,
            // but in the reverse order -R replaces all three.
            one_float = &settings.rotation[2];
            kind = "a finite angle (degrees)";
        }
        else if (arg == "-p")
        {
            one_float = &settings.pixelSize;
            keep_text = &pixel_text;
            rule = ValueRule::positive;
            kind = "a positive pixel size (mm)";
        }
        else if (arg == "-w" || arg == "-h")
        {
            one_int = arg == "-w" ? &settings.columns : &settings.rows;
            kind = "a number of pixels from 1 to 2147483647";
        }
        else if (arg == "-g")
        {
            one_int = &settings.windowSize;
            int_maximum = kMaxWindowSize;
            kind = "a window size of 1 to 65535 pixels";
        }
        else if (arg == "-n")
        {
            one_float = &settings.noise;
            rule = ValueRule::notNegative;
            kind = "a noise factor of 0 or more";
        }
        else if (arg == "-s" || arg == "-d")
        {
            three_floats = arg == "-s" ? settings.source.data() : settings.detector.data();
            keep_text = arg == "-s" ? &source_text : &detector_text;
            is_position = true;
            kind = "a finite coordinate (cm)";
        }
        else if (arg == "-D")
        {
            three_floats = settings.upVector.data();
            keep_text = &up_text;
            kind = "a finite vector component";
        }
        else if (arg == "-R")
        {
            three_floats = settings.rotation.data();
            kind = "a finite angle (degrees)";
        }
        else if (arg == "-show")
        {
            settings.show = true;
            continue;
        }
        else if (arg == "-soft")
        {
            settings.soft = true;
            continue;
        }
        else if (!arg.empty() && arg[0] == '-')
        {
            // The number of values an unknown option takes cannot be known, so in "-x 5" the 5 is
            // then read as a mesh file name.
            settings.ignoredArguments.push_back(arg); // not an option; what follows is read on
            continue;
        }
        else
        {
            if (settings.meshCount >= kMaxMeshFiles)
                return tooManyMeshes("too many mesh files (" + arg + ")");
            settings.meshes[settings.meshCount++].fileName = arg;
            continue;
        }

        if (one_float || one_int)
        {
            if (left < 1)
                return ParseStatus::usage;
            const char* text = argv[++i];
            // readFloat must come first: satisfies judges the value it has just stored.
            if (one_float && !(readFloat(text, *one_float) && satisfies(*one_float, rule)))
                return badNumber(arg.c_str(), text, kind);
            if (one_int &&
                !(readInt(text, *one_int) && *one_int >= int_minimum && *one_int <= int_maximum))
                return badNumber(arg.c_str(), text, kind);
            if (keep_text)
                *keep_text = text;
            continue;
        }
        if (left < 3)
            return ParseStatus::usage;
        // Collected here and copied only when all three pass, so a refused triple leaves the
        // setting as it was.
        float values[3];
        for (int c = 0; c < 3; ++c)
        {
            // Values are consumed here without being compared with option names, so "-40" is read
            // as a number.
            const char* text = argv[++i];
            // 65535.5 passes and is truncated to 65535; 0.5 and 65536 are refused.
            if (three_floats == scale && c == 2)
            {
                // The PGM header holds the range truncated toward zero: 1 .. 65535.
                if (!(readFloat(text, values[c]) && values[c] >= 1.0f &&
                      values[c] < kMaxPgmRange + 1.0f))
                    return badNumber(arg.c_str(), text, "a PGM grey range of 1 to 65535");
            }
            else if (!(readFloat(text, values[c]) && satisfies(values[c], rule)))
                return badNumber(arg.c_str(), text,
                                 three_floats == scale ? "a finite scale value" : kind);
            else if (is_position && !(std::fabs(double(values[c])) * 10.0 <= kMaxLength))
                return badNumber(arg.c_str(), text, "a coordinate (cm) from -1e17 to 1e17");
        }
        // `i` is now on the third value, so the text is rebuilt from it and the two before it.
        if (keep_text)
            *keep_text = std::string(argv[i - 2]) + " " + argv[i - 1] + " " + argv[i];
        if (arg == "-s" || arg == "-d")
        {
            (arg == "-s" ? source_given : detector_given) = true;
            detector_last = arg == "-d";
        }
        up_given |= arg == "-D";
        if (three_floats == scale)
        {
            settings.scaleMin = values[0];
            settings.scaleMax = values[1];
            settings.pgmRange = values[2];
        }
        else
            std::copy(values, values + 3, three_floats);
    }

    if (!pattern.parse(settings.outputPattern, error))
        return ParseStatus::error;

    // A step of 0 is one frame; otherwise range / step must give at least one
    // frame and a count that fits the frame index.
    if (settings.ctStep != 0.0f)
    {
        // Tested before frameCount, which would hide an excess by saturating. A step of -10 over
        // 360 gives -36 and is refused; over -360 it gives 36 and passes.
        const double count = double(settings.ctRange) / double(settings.ctStep);
        if (!(count >= 1.0 && count < double(INT32_MAX) + 1.0))
            return badNumber(
                "-ct", step_text,
                "a rotation step that gives 1 to 2147483647 frames over the range of " +
                    range_text + " degrees (option -cr)");
    }
    // At least 1 from here on, so frames - 1 is a valid last index.
    const int frames = frameCount(settings.ctStep, settings.ctRange);

    // Done after the loop because -w and -h may follow -p. The longer side decides: 1e10 mm times
    // 1e9 pixels is 1e19 mm and is refused.
    if (!pixel_text.empty())
    {
        const int side = std::max(settings.columns, settings.rows);
        if (double(settings.pixelSize) * side > kMaxLength)
            return badNumber("-p", pixel_text,
                             "a pixel size (mm) that keeps the detector side of " +
                                 std::to_string(side) + " pixels within 1e18 mm");
    }

    // The up vector, the source and the detector as the interface will judge them
    // (a vector without direction; the source on the detector's centre; the up vector
    // along the beam), so that they are refused before anything is set up.
    const Umbravis::Vec3<float> up(settings.upVector[0], settings.upVector[1],
                                   settings.upVector[2]);
    const float up_length = up.length();
    // Written as a negation so that NaN is refused along with 0. Finite components can still give
    // a length too large for a float.
    if (!(up_length > 0.0f) || !std::isfinite(up_length))
        return badNumber("-D", up_text, "a non-zero vector of finite length");
    // A position or vector as the refusal names it: the option's text when it was given,
    // else its default.
    const auto described =
        [](const char* option, const std::string& text, bool given, const char* unit)
    {
        // Gives `option -s "1 2 3"` for a typed value, or `-40 0 0 cm, the default of option -s`
        // otherwise.
        return given ? std::string("option ") + option + " \"" + text + "\""
                     : text + unit + ", the default of option " + option;
    };
    const std::string source = described("-s", source_text, source_given, " cm");
    const std::string detector = described("-d", detector_text, detector_given, " cm");
    switch (XRayDetector::findGeometryFault(toMillimetres(settings.source),
                                            toMillimetres(settings.detector), up))
    {
    case XRayDetector::GeometryFault::sourceOnDetectorCentre:
        // The position given last (or the only one given) is the one put on the other.
        if (detector_last || (detector_given && !source_given))
            error = "the detector centre (" + detector + ") is on the source (" + source +
                    "): the two positions must differ";
        else
            error = "the source (" + source + ") is on the detector centre (" + detector +
                    "): the two positions must differ";
        return ParseStatus::error;
    case XRayDetector::GeometryFault::upVectorAlongBeam:
        // Blames what the user typed. With "-s 0 0 -40 -d 0 0 10" and no -D, the beam runs along
        // the default up vector 0 0 -1, so the message names the beam and suggests -D.
        if (up_given)
            error = "the up vector (" + described("-D", up_text, true, "") +
                    ") is along the beam from the source (" + source +
                    ") to the detector centre (" + detector +
                    "): it must have a part across the beam";
        else
            error = "the beam from the source (" + source + ") to the detector centre (" +
                    detector + ") is along the up vector (" + described("-D", up_text, false, "") +
                    "): give an up vector across the beam with -D";
        return ParseStatus::error;
    case XRayDetector::GeometryFault::none:
        break;
    }

    // Frame indices only grow longer: the last one gives the longest name.
    if (pattern.wholeLength(frames - 1) > kMaxFileNameLength)
        return badNumber("-o", settings.outputPattern,
                         "a file-name pattern whose names fit 999 characters (frame " +
                             std::to_string(frames - 1) + " gives " +
                             std::to_string(pattern.wholeLength(frames - 1)) + ")");

    // Comes last, so a faulty option is reported before a missing mesh file.
    if (settings.meshCount == 0)
    {
        error = "no mesh file given: at least one STL mesh file is needed to compute a radiograph";
        return ParseStatus::error;
    }
    return ParseStatus::ok;
}

void printUsage(std::FILE* out)
{
    std::fprintf(out, "skiascan v%f\n", kProgramVersion);
    // Written with fputs because the text contains "%04d", which fprintf would take as a
    // conversion.
    std::fputs("usage: skiascan [-s(ourcePos) x y z] [-d(etPos) x y z] [-D(detUpVec) x y z]\n"
               "               [-e(nergy) MeV] [-S(caleIntensity) min max range] "
               "[-n addgaussnoiseperc]\n"
               "               [-r(otate-z) degree] [-R(otate) x y z]\n"
               "               [-ct(-rotate-z-step) delta_degree] [-cr(-rotate-z-range) degree]\n"
               "               [-w pixels]  [-h pixels] [-p pixelsize] [-g openglwinsize]\n"
               "               [-show(_scene)] [-soft(ware_cpu_renderer)] [-o out[%04d].tif/pgm]\n"
               "               [-u density g/cm3] file.stl [-u density file2.stl]\n",
               out);
}

} // namespace skiascan
