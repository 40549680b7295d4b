#include "ImageWriters.h"

#include <tiffio.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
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
    if (minimum == maximum)
        return 0;
    const double g =
        (double(value) - double(minimum)) / (double(maximum) - double(minimum)) * range;
    // Clamp before converting: NaN, infinities and levels outside 0 .. upper
    // have no defined int conversion or would wrap in 16 bits.
    if (std::isnan(g) || g <= 0.0 || upper <= 0)
        return 0;
    if (g >= double(upper))
        return upper;
    return static_cast<int>(g);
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

    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(file_name.c_str(), "w"));
    if (!file)
    {
        std::fprintf(stderr, "Unable to write pgm file: %s\n", file_name.c_str());
        return 1;
    }
    const int max_level = pgmRangeValue(range);
    std::fprintf(file.get(), "P2\n%d %d\n%d\n", int(width), int(height), max_level);

    const std::size_t count = width * height;
    std::size_t k = 0;
    for (const std::vector<float>& row : image)
    {
        for (std::size_t i = 0; i < width; ++i)
        {
            std::fprintf(file.get(), "%d",
                         greyLevel(row.at(i), minimum, maximum, range, max_level));
            ++k;
            if (k % 16 == 0)
                std::fputc('\n', file.get());
            else if (k < count)
                std::fputc(' ', file.get());
        }
    }
    const bool write_error = std::ferror(file.get()) != 0;
    if (std::fclose(file.release()) != 0 || write_error)
    {
        std::fprintf(stderr, "Unable to write pgm file: %s\n", file_name.c_str());
        return 1;
    }
    return 0;
}

int writeTIFF(const std::string& file_name, const RowImage& image, float minimum, float maximum)
{
    const std::size_t width = checkedWidth(image);
    const std::size_t height = image.size();
    printSavingLine(file_name, minimum, maximum, 65535.0f);

    TIFF* tif = TIFFOpen(file_name.c_str(), "w");
    if (!tif)
    {
        std::fprintf(stderr, "Unable to write tif file: %s\n", file_name.c_str());
        return 1;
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

    std::vector<std::uint16_t> buffer(width * height);
    std::size_t k = 0;
    for (const std::vector<float>& row : image)
        for (std::size_t i = 0; i < width; ++i)
            buffer[k++] = std::uint16_t(greyLevel(row.at(i), minimum, maximum, 65535.0, 65535));

    bool failed = false;
    const tmsize_t bytes = tmsize_t(buffer.size() * sizeof(std::uint16_t));
    if (TIFFWriteEncodedStrip(tif, 0, buffer.data(), bytes) == -1)
    {
        std::fprintf(stderr, "Unable to write tif file: %s\n", file_name.c_str());
        failed = true;
    }
    if (!TIFFWriteDirectory(tif) && !failed)
    {
        std::fprintf(stderr, "Unable to write tif file: %s\n", file_name.c_str());
        failed = true;
    }
    TIFFClose(tif);
    return failed ? 1 : 0;
}

} // namespace skiascan
