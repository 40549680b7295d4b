#include "ImageWriters.h"

#include "Umbravis/AtomicFile.h"

#include <tiffio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Prints the writer's line, "Unable to write KIND file: NAME", followed by the system's
// reason ("No such file or directory", ...) when the failed step left one; returns 1.
int reportFailure(const char* kind, const std::string& file_name, int error)
{
    if (error != 0)
        std::fprintf(stderr, "Unable to write %s file: %s: %s\n", kind, file_name.c_str(),
                     std::strerror(error));
    else
        std::fprintf(stderr, "Unable to write %s file: %s\n", kind, file_name.c_str());
    return 1;
}

// The descriptor that libtiff writes through, and the errno of its first failed call:
// libtiff reports a failure to its message handler only after further calls, which may
// change errno, so the reason is kept where the call failed.
struct TIFFDescriptor
{
    int fd = -1;
    int error = 0;       // errno of the first failed call, 0 when none
    bool failed = false; // a call failed

    void fail(int anError)
    {
        if (!failed)
            error = anError;
        failed = true;
    }
};

tmsize_t readTIFFDescriptor(thandle_t handle, void* buffer, tmsize_t size)
{
    TIFFDescriptor& file = *static_cast<TIFFDescriptor*>(handle);
    tmsize_t done = 0;
    while (done < size)
    {
        const ssize_t n =
            ::read(file.fd, static_cast<char*>(buffer) + done, std::size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            file.fail(errno);
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

tmsize_t writeTIFFDescriptor(thandle_t handle, void* buffer, tmsize_t size)
{
    TIFFDescriptor& file = *static_cast<TIFFDescriptor*>(handle);
    tmsize_t done = 0;
    while (done < size)
    {
        const ssize_t n =
            ::write(file.fd, static_cast<const char*>(buffer) + done, std::size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            file.fail(n < 0 ? errno : 0);
            break;
        }
        done += n;
    }
    return done;
}

toff_t seekTIFFDescriptor(thandle_t handle, toff_t offset, int whence)
{
    TIFFDescriptor& file = *static_cast<TIFFDescriptor*>(handle);
    const off_t position = ::lseek(file.fd, off_t(offset), whence);
    if (position < 0)
    {
        file.fail(errno);
        return toff_t(-1);
    }
    return toff_t(position);
}

int closeTIFFDescriptor(thandle_t handle)
{
    TIFFDescriptor& file = *static_cast<TIFFDescriptor*>(handle);
    const int result = ::close(file.fd);
    if (result != 0)
        file.fail(errno);
    file.fd = -1;
    return result;
}

toff_t sizeOfTIFFDescriptor(thandle_t handle)
{
    struct stat status;
    if (::fstat(static_cast<TIFFDescriptor*>(handle)->fd, &status) != 0)
        return 0;
    return toff_t(status.st_size);
}

int mapTIFFDescriptor(thandle_t, void**, toff_t*)
{
    return 0; // not mapped: libtiff reads and writes through the calls above
}

void unmapTIFFDescriptor(thandle_t, void*, toff_t) {}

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

    Umbravis::AtomicFile output(file_name);
    if (!output.created())
        return reportFailure("pgm", file_name, errno);
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(output.path().c_str(), "w"));
    if (!file)
        return reportFailure("pgm", file_name, errno);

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
    // The errno of the first failed write, kept for the message.
    bool write_error = false;
    int error = 0;
    const auto writeBlock = [&](std::size_t bytes)
    {
        errno = 0;
        if (std::fwrite(buffer.data(), 1, bytes, file.get()) != bytes && !write_error)
        {
            write_error = true;
            error = errno;
        }
    };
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
                writeBlock(std::size_t(at - buffer.data()));
                at = buffer.data();
            }
        }
    }
    writeBlock(std::size_t(at - buffer.data()));
    write_error |= std::ferror(file.get()) != 0;
    errno = 0;
    if (std::fclose(file.release()) != 0 && !write_error)
    {
        write_error = true;
        error = errno;
    }
    if (write_error)
        return reportFailure("pgm", file_name, error);
    if (!output.commit())
        return reportFailure("pgm", file_name, errno);
    return 0;
}

int writeTIFF(const std::string& file_name, const RowImage& image, float minimum, float maximum)
{
    const std::size_t width = checkedWidth(image);
    const std::size_t height = image.size();
    printSavingLine(file_name, minimum, maximum, 65535.0f);

    Umbravis::AtomicFile output(file_name);
    if (!output.created())
        return reportFailure("tif", file_name, errno);
    TIFFDescriptor descriptor;
    descriptor.fd = ::open(output.path().c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
    if (descriptor.fd < 0)
        return reportFailure("tif", file_name, errno);
    // Opened on the temporary file under the final name, which libtiff's own
    // messages then show.
    TIFF* tif = TIFFClientOpen(file_name.c_str(), "w", &descriptor, readTIFFDescriptor,
                               writeTIFFDescriptor, seekTIFFDescriptor, closeTIFFDescriptor,
                               sizeOfTIFFDescriptor, mapTIFFDescriptor, unmapTIFFDescriptor);
    if (!tif)
    {
        ::close(descriptor.fd);
        return reportFailure("tif", file_name, descriptor.error);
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
    TIFFClose(tif); // closes the descriptor
    if (failed || descriptor.failed)
        return reportFailure("tif", file_name, descriptor.error);
    if (!output.commit())
        return reportFailure("tif", file_name, errno);
    return 0;
}

} // namespace skiascan
