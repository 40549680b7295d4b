#include "Options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace skiascan
{

namespace
{

constexpr std::size_t kMaxFileNameLength = 999;
constexpr long kMaxFieldWidth = 999; // wider fields only pad beyond the 999-character cut

bool isFlag(char c)
{
    return c == '-' || c == '+' || c == ' ' || c == '0';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

OutputNamePattern::OutputNamePattern()
{
    std::string unused;
    parse("xray.tif", unused);
}

bool OutputNamePattern::parse(const std::string& pattern, std::string& error)
{
    std::string prefix, conversion, suffix;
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
        std::size_t j = i + 1;
        while (j < n && isFlag(pattern[j]))
            ++j;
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
        const std::string directive = pattern.substr(i, j < n ? j - i + 1 : n - i);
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
        if (width > kMaxFieldWidth || precision > kMaxFieldWidth)
        {
            error = "output name pattern \"" + pattern + "\": field width of \"" + directive +
                    "\" is larger than 999";
            return false;
        }
        conversion = directive;
        literal = &suffix;
        i = j;
    }
    m_text = pattern;
    m_prefix = prefix;
    m_conversion = conversion;
    m_suffix = suffix;
    return true;
}

std::string OutputNamePattern::format(int frame) const
{
    std::string name = m_prefix;
    if (!m_conversion.empty())
    {
        // The conversion text was validated above: flags, width, precision and d, i or u.
        char number[kMaxFieldWidth + 32];
        if (m_conversion.back() == 'u')
            std::snprintf(number, sizeof(number), m_conversion.c_str(), unsigned(frame));
        else
            std::snprintf(number, sizeof(number), m_conversion.c_str(), frame);
        name += number;
    }
    name += m_suffix;
    if (name.size() > kMaxFileNameLength)
        name.resize(kMaxFileNameLength);
    return name;
}

RunSettings::RunSettings()
{
    static const char* const labels[kMaxMeshFiles] = {"A", "B", "C", "D", "E",
                                                      "F", "G", "H", "I", "J"};
    for (int k = 0; k < kMaxMeshFiles; ++k)
        meshes[k].label = labels[k];
}

bool readFloat(const char* text, float& value)
{
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(text, &end);
    if (end == text)
        return false;
    if (errno == ERANGE && std::isinf(v))
        return false;
    value = v;
    return true;
}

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
    if (std::isnan(count))
        return 0;
    if (count >= double(INT32_MAX))
        return INT32_MAX;
    if (count <= double(INT32_MIN))
        return INT32_MIN;
    return int(count);
}

ParseStatus parseArguments(int argc, const char* const* argv, RunSettings& settings,
                           OutputNamePattern& pattern, std::string& error)
{
    const auto badNumber = [&](const char* option, const char* text, const char* kind)
    {
        error = std::string("cannot read the value \"") + text + "\" of option " + option + " as " +
                kind;
        return ParseStatus::error;
    };
    const auto tooManyMeshes = [&](const std::string& what)
    {
        error = what + ": at most " + std::to_string(kMaxMeshFiles) + " mesh files can be given";
        return ParseStatus::error;
    };

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const int left = argc - 1 - i; // arguments after this one

        float* one_float = nullptr;
        int* one_int = nullptr;
        float* three_floats = nullptr;
        float scale[3];
        if (arg == "-o")
        {
            if (left < 1)
                return ParseStatus::usage;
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
            one_float = &settings.meshes[settings.meshCount].density;
        }
        else if (arg == "-e")
            one_float = &settings.energy;
        else if (arg == "-ct")
            one_float = &settings.ctStep;
        else if (arg == "-cr")
            one_float = &settings.ctRange;
        else if (arg == "-S")
            three_floats = scale;
        else if (arg == "-r")
            one_float = &settings.rotation[2];
        else if (arg == "-p")
            one_float = &settings.pixelSize;
        else if (arg == "-w")
            one_int = &settings.columns;
        else if (arg == "-h")
            one_int = &settings.rows;
        else if (arg == "-g")
            one_int = &settings.windowSize;
        else if (arg == "-n")
            one_float = &settings.noise;
        else if (arg == "-s")
            three_floats = settings.source.data();
        else if (arg == "-d")
            three_floats = settings.detector.data();
        else if (arg == "-D")
            three_floats = settings.upVector.data();
        else if (arg == "-R")
            three_floats = settings.rotation.data();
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
            continue; // not an option: ignored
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
            if (one_float && !readFloat(text, *one_float))
                return badNumber(arg.c_str(), text, "a number");
            if (one_int && !readInt(text, *one_int))
                return badNumber(arg.c_str(), text, "a 32-bit integer");
            // The window system aborts on a window without pixels.
            if (one_int == &settings.windowSize && settings.windowSize < 1)
            {
                error = std::string("the window size \"") + text + "\" of option -g is not a " +
                        "positive number of pixels";
                return ParseStatus::error;
            }
            continue;
        }
        if (left < 3)
            return ParseStatus::usage;
        float values[3];
        for (int c = 0; c < 3; ++c)
        {
            const char* text = argv[++i];
            if (!readFloat(text, values[c]))
                return badNumber(arg.c_str(), text, "a number");
        }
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
    return ParseStatus::ok;
}

void printUsage(std::FILE* out)
{
    std::fprintf(out, "skiascan v%f\n", kProgramVersion);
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
