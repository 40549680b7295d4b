#include "ImageWriters.h"

#include "Umbravis/AtomicFile.h"

#include <tiffio.h>

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace skiascan
{

namespace
{

void printSavingLine(const std::string& file_name, float minimum, float maximum, float range)
{
    std::printf("Saving Xray Image to file %s (Scale min=%f max=%f range=%f)\n", file_name.c_str(),
                minimum, maximum, range);
}

// Every row must hold the first row's width; checked before anything is printed
// or opened so a ragged image leaves no partial file.
std::size_t checkedWidth(const RowImage& image)
{
    const std::size_t width = image.at(0).size();
    for (const std::vector<float>& row : image)
        if (row.size() < width)
            throw std::out_of_range("image row shorter than the first row");
    return width;
}

// Grey levels on one scale, inlined into the writers' loops: g = (v - min) /
// (max - min) * range in double precision, truncated toward zero and clamped to
// 0 .. upper. A scale whose ends are equal and a NaN level both give 0.
class GreyScale
{
public:
    GreyScale(float minimum, float maximum, double range, int upper)
        : m_minimum(minimum), m_span(double(maximum) - double(minimum)), m_range(range),
          m_upper(upper), m_flat(minimum == maximum)
    {
    }

    int operator()(float value) const
    {
        if (m_flat)
            return 0;
        const double g = (double(value) - m_minimum) / m_span * m_range;
        // Clamp before converting: NaN, infinities and levels outside 0 .. upper
        // have no defined int conversion or would wrap in 16 bits.
        if (std::isnan(g) || g <= 0.0 || m_upper <= 0)
            return 0;
        if (g >= double(m_upper))
            return m_upper;
        return static_cast<int>(g);
    }

private:
    double m_minimum;
    double m_span;
    double m_range;
    int m_upper;
    bool m_flat;
};

// "00" .. "99": two decimal digits at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits of a grey level (0 or more) at `at`; returns the end.
// Levels below 100000, the whole 16-bit range, take the unrolled paths.
inline char* writeLevel(char* at, int level)
{
    const unsigned v = unsigned(level);
    if (v < 100)
    {
        if (v < 10)
        {
            *at = char('0' + v);
            return at + 1;
        }
        std::memcpy(at, kDigitPairs + 2 * v, 2);
        return at + 2;
    }
    if (v < 10000)
    {
        const unsigned high = v / 100, low = v % 100;
        if (high < 10)
        {
            *at = char('0' + high);
            std::memcpy(at + 1, kDigitPairs + 2 * low, 2);
            return at + 3;
        }
        std::memcpy(at, kDigitPairs + 2 * high, 2);
        std::memcpy(at + 2, kDigitPairs + 2 * low, 2);
        return at + 4;
    }
    if (v < 100000)
    {
        const unsigned rest = v % 10000;
        *at = char('0' + v / 10000);
        std::memcpy(at + 1, kDigitPairs + 2 * (rest / 100), 2);
        std::memcpy(at + 3, kDigitPairs + 2 * (rest % 100), 2);
        return at + 5;
    }
    return std::to_chars(at, at + 10, v).ptr;
}

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

void findValueRange(const RowImage& image, float& minimum, float& maximum)
{
    const std::size_t width = image.at(0).size();
    float lo = image.at(0).at(0);
    float hi = lo;
    for (const std::vector<float>& row : image)
    {
        for (std::size_t i = 0; i < width; ++i)
        {
            const float v = row.at(i);
            if (v < lo)
                lo = v;
            if (v > hi)
                hi = v;
        }
    }
    minimum = lo;
    maximum = hi;
}

int greyLevel(float value, float minimum, float maximum, double range, int upper)
{
    return GreyScale(minimum, maximum, range, upper)(value);
}

int pgmRangeValue(float range)
{
    if (std::isnan(range) || range <= 0.0f)
        return 0;
    if (double(range) >= double(INT_MAX))
        return INT_MAX;
    return static_cast<int>(range);
}

int writePGM(const std::string& file_name, const RowImage& image, float minimum, float maximum,
             float range)
{
    const std::size_t width = checkedWidth(image);
    const std::size_t height = image.size();
    printSavingLine(file_name, minimum, maximum, range);

    const auto fail = [&]()
    {
        std::fprintf(stderr, "Unable to write pgm file: %s\n", file_name.c_str());
        return 1;
    };
    Umbravis::AtomicFile output(file_name);
    if (!output.created())
        return fail();
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(output.path().c_str(), "w"));
    if (!file)
        return fail();

    const int max_level = pgmRangeValue(range);
    // The values are formatted into a buffer written in large blocks: one stdio
    // call per value cost ten times the TIFF writer.
    constexpr std::size_t kBlock = 1 << 18;
    constexpr std::size_t kLongestValue = 11; // "2147483647" and its separator
    std::vector<char> buffer(kBlock + kLongestValue);
    char* at = buffer.data();
    char* const block_end = buffer.data() + kBlock;
    at += std::snprintf(at, buffer.size(), "P2\n%d %d\n%d\n", int(width), int(height), max_level);

    const GreyScale level(minimum, maximum, range, max_level);
    const std::size_t count = width * height;
    bool write_error = false;
    std::size_t k = 0;
    for (const std::vector<float>& row : image)
    {
        const float* values = row.data(); // checkedWidth: every row holds `width` values
        for (std::size_t i = 0; i < width; ++i)
        {
            at = writeLevel(at, level(values[i]));
            ++k;
            // Sixteen values a line, and every line, the last one too, ends with a newline.
            *at++ = k % 16 == 0 || k == count ? '\n' : ' ';
            if (at >= block_end)
            {
                write_error |= std::fwrite(buffer.data(), 1, std::size_t(at - buffer.data()),
                                           file.get()) != std::size_t(at - buffer.data());
                at = buffer.data();
            }
        }
    }
    const std::size_t rest = std::size_t(at - buffer.data());
    write_error |= std::fwrite(buffer.data(), 1, rest, file.get()) != rest;
    write_error |= std::ferror(file.get()) != 0;
    if (std::fclose(file.release()) != 0 || write_error || !output.commit())
        return fail();
    return 0;
}

int writeTIFF(const std::string& file_name, const RowImage& image, float minimum, float maximum)
{
    const std::size_t width = checkedWidth(image);
    const std::size_t height = image.size();
    printSavingLine(file_name, minimum, maximum, 65535.0f);

    const auto fail = [&]()
    {
        std::fprintf(stderr, "Unable to write tif file: %s\n", file_name.c_str());
        return 1;
    };
    Umbravis::AtomicFile output(file_name);
    if (!output.created())
        return fail();
    const int fd = ::open(output.path().c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return fail();
    // Opened on the temporary file under the final name, which libtiff's own
    // messages then show.
    TIFF* tif = TIFFFdOpen(fd, file_name.c_str(), "w");
    if (!tif)
    {
        ::close(fd);
        return fail();
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(height));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);

    const GreyScale level(minimum, maximum, 65535.0, 65535);
    std::vector<std::uint16_t> buffer(width * height);
    std::size_t k = 0;
    for (const std::vector<float>& row : image)
        for (std::size_t i = 0; i < width; ++i)
            buffer[k++] = std::uint16_t(level(row[i])); // checkedWidth: row holds `width`

    const tmsize_t bytes = tmsize_t(buffer.size() * sizeof(std::uint16_t));
    bool failed = TIFFWriteEncodedStrip(tif, 0, buffer.data(), bytes) == -1;
    failed |= !TIFFWriteDirectory(tif);
    TIFFClose(tif); // closes fd
    if (failed || !output.commit())
        return fail();
    return 0;
}

} // namespace skiascan
