// Image<T>: container, statistics, file writers and readers.

#include "Umbravis/Image.h"

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "Umbravis/AtomicFile.h"
#include "Umbravis/Compression.h"
#include "Umbravis/Exception.h"

#ifndef UMBX_CORE_VERSION
// Used when the build defines no version; the text ends up in the software tag of written TIFF
// files.
#define UMBX_CORE_VERSION "1.0.0"
#endif

namespace Umbravis
{

namespace
{

// Largest number of bytes handed to one zlib call (its sizes are unsigned int).
constexpr std::size_t kZlibChunk = std::size_t(1) << 30;

// MetaImage "HeaderSize": not given (the data start where they are found), or -1 (the
// data are the last bytes of their file); any other value is the data's offset in bytes
// from the start of their file.
constexpr std::int64_t kHeaderSizeNotGiven = -2;
// Both special values are negative, so "header_size >= 0" is enough to recognise a real offset.
constexpr std::int64_t kDataAtTheEnd = -1;

// Word for the MetaImage "ElementType" line of an element type.
template <typename T> const char* metaElementType()
{
    if (std::is_same<T, double>::value)
        return "MET_DOUBLE";
    if (std::is_same<T, float>::value)
        return "MET_FLOAT";
    if (std::is_same<T, short>::value)
        return "MET_SHORT";
    if (std::is_same<T, unsigned short>::value)
        return "MET_USHORT";
    // Plain char is written as the signed type, and convertFrom() likewise reads it as signed
    // char, whatever its signedness on the platform.
    if (std::is_same<T, char>::value || std::is_same<T, signed char>::value)
        return "MET_CHAR";
    if (std::is_same<T, unsigned char>::value)
        return "MET_UCHAR";
    if (std::is_same<T, int>::value)
        return "MET_INT";
    if (std::is_same<T, unsigned int>::value)
        return "MET_UINT";
    return "MET_FLOAT";
}

// Run-time type name of the element type that a MetaImage word stands for, or empty.
std::string typeNameOfMetaElementType(const std::string& word)
{
    // The typeid name is used as a key only: sizeOf() and convertFrom() compare it with the same
    // typeid expressions, so its spelling, which differs between compilers, does not matter.
    if (word == "MET_DOUBLE")
        return typeid(double).name();
    if (word == "MET_FLOAT")
        return typeid(float).name();
    if (word == "MET_CHAR")
        return typeid(char).name();
    if (word == "MET_UCHAR")
        return typeid(unsigned char).name();
    if (word == "MET_SHORT")
        return typeid(short).name();
    if (word == "MET_USHORT")
        return typeid(unsigned short).name();
    if (word == "MET_INT")
        return typeid(int).name();
    if (word == "MET_UINT")
        return typeid(unsigned int).name();
    return std::string();
}

// Element count and byte size in 64-bit arithmetic; false when they do not fit.
bool computeByteSize(unsigned int width, unsigned int height, unsigned int depth,
                     std::size_t element_size, std::size_t& count, std::size_t& bytes)
{
    // Cannot overflow, since the product of two 32-bit numbers fits 64 bits. The multiplication by
    // the depth can, so it is tested first by a division. A size of 0 along an axis gives a count
    // of 0 and succeeds.
    const std::uint64_t plane = std::uint64_t(width) * std::uint64_t(height);
    if (depth != 0 && plane > std::numeric_limits<std::uint64_t>::max() / depth)
        return false;
    const std::uint64_t n = plane * depth;
    // The limit is that of ptrdiff_t rather than size_t, so that pointer differences and the
    // signed loop counters used for OpenMP can hold the count.
    const std::uint64_t limit = std::uint64_t(std::numeric_limits<std::ptrdiff_t>::max());
    if (n > limit || (element_size != 0 && n > limit / element_size))
        return false;
    count = std::size_t(n);
    bytes = std::size_t(n) * element_size;
    return true;
}

// Folder-less part of a path (after its last "/" or "\").
std::string baseName(const std::string& path)
{
    // "scans/vol.raw" gives "vol.raw"; a path without a separator is returned whole.
    const std::size_t pos = path.find_last_of("/\\");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

// Value converted to T; floating-point values outside an integer T's range are clamped
// (NaN gives 0) instead of overflowing.
template <typename T, typename S> T convertValue(S value)
{
    if constexpr (std::is_integral<T>::value && std::is_floating_point<S>::value)
    {
        if (std::isnan(value))
            return T(0);
        // The limits are compared in the source type. The largest int, 2147483647, becomes
        // 2147483648 as a float, and the ">=" below still clamps values that reach it before they
        // get to the cast. For short, 40000.0 gives 32767.
        if (value <= S(std::numeric_limits<T>::lowest()))
            return std::numeric_limits<T>::lowest();
        if (value >= S(std::numeric_limits<T>::max()))
            return std::numeric_limits<T>::max();
    }
    // Fractions are cut towards zero: -3.7 gives -3. Integer sources come here directly and are
    // not clamped.
    return static_cast<T>(value);
}

// `bytes` has to hold count values of type S in the machine's byte order; loadRAW() swaps foreign
// data beforehand.
template <typename T, typename S> void convertArray(const char* bytes, std::size_t count, T* out)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        S value;
        // Copied byte by byte because a char buffer need not be aligned for S, and reading it
        // through an S pointer would break the aliasing rules.
        std::memcpy(&value, bytes + i * sizeof(S), sizeof(S));
        out[i] = convertValue<T>(value);
    }
}

// Closes a TIFF handle on every path.
struct TIFFCloser
{
    // saveTIFF() sets this to null after closing the file itself, so that the destructor does not
    // close it a second time.
    TIFF* tif;
    ~TIFFCloser()
    {
        if (tif)
            TIFFClose(tif);
    }
};

// Strict parsers for header values; false when the word is not a whole number
// (of at most 18 digits, so that it fits 64 bits).
bool parseSize(const std::string& word, std::uint64_t& value)
{
    // Eighteen digits stay below 2^63 as well, so callers may store the result in a signed 64-bit
    // integer.
    if (word.empty() || word.size() > 18)
        return false;
    std::uint64_t v = 0;
    for (char c : word)
    {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + std::uint64_t(c - '0');
    }
    // Written on success only; a refused word leaves the caller's value as it was.
    value = v;
    return true;
}

bool parseUnsigned(const std::string& word, unsigned int& value)
{
    std::uint64_t v = 0;
    // 4294967295 is accepted and 4294967296 refused, instead of wrapping to 0.
    if (!parseSize(word, v) || v > std::numeric_limits<unsigned int>::max())
        return false;
    value = static_cast<unsigned int>(v);
    return true;
}

bool parseReal(const std::string& word, double& value)
{
    if (word.empty())
        return false;
    char* end = nullptr;
    value = std::strtod(word.c_str(), &end);
    // The whole word has to be consumed: "1.5" passes, "1.5mm" does not. `value` is overwritten
    // even when the word is refused, so callers must test the result first.
    return end == word.c_str() + word.size();
}

// What a path names, following symbolic links.
enum class FileKind
{
    Missing, // nothing, or nothing that can be looked at
    Regular, // a regular file
    Other    // a directory, device, pipe or socket
};

// The readers ask this before they open a path. A directory has no data to read, and opening a
// pipe could wait for a writer that does not come.
FileKind fileKind(const std::string& path)
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return FileKind::Missing;
    return S_ISREG(status.st_mode) ? FileKind::Regular : FileKind::Other;
}

// Size in bytes of a file, 0 when it cannot be read.
std::uint64_t fileSize(const std::string& path)
{
    // Since 0 also stands for a failed lookup, the result alone cannot tell an empty file from a
    // missing one.
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? std::uint64_t(status.st_size) : 0;
}

// What went wrong in writeRaw: the message, or a zlib allocation failure.
struct WriteFailure
{
    std::string message;
    // Kept apart from the message so that the caller can throw OutOfMemoryException instead of a
    // general Exception; the message is then not used.
    bool out_of_memory = false;
};

// Throws the failure from the calling writer, so the exception names that writer.
#define UMBX_THROW_WRITE_FAILURE(failure)                                                          \
    do                                                                                             \
    {                                                                                              \
        if ((failure).out_of_memory)                                                               \
            UMBX_THROW(OutOfMemoryException);                                                      \
        UMBX_THROW(Exception, (failure).message);                                                  \
    } while (false)

// Writes `bytes` bytes into the temporary file of `file`, gzip-compressed when
// `compressed`; messages name the destination. False with `failure` filled on error.
bool writeRaw(const AtomicFile& file, const char* data, std::size_t bytes, bool compressed,
              WriteFailure& failure)
{
    // The data go to file.path(), the temporary name, while the messages use the destination that
    // the user asked for. Success here means written and closed; the caller still has to commit()
    // the file.
    const std::string& name = file.destination();
    if (!file.created())
    {
        failure.message = "The file (" + name + ") cannot be created";
        return false;
    }

    if (!compressed)
    {
        std::ofstream output(file.path(), std::ios::binary);
        if (!output)
        {
            failure.message = "The file (" + name + ") cannot be created";
            return false;
        }
        // An empty image has a null data pointer and writes nothing, which leaves a valid file of
        // 0 bytes.
        if (bytes)
            output.write(data, std::streamsize(bytes));
        // Closed before the test, because buffered bytes may reach the disk only now and a full
        // disk would show up here.
        output.close();
        if (!output)
        {
            failure.message = "The file (" + name + ") cannot be written";
            return false;
        }
        return true;
    }

    gzFile gz = gzopen(file.path().c_str(), "wb");
    if (!gz)
    {
        failure.message = "The file (" + name + ") cannot be created";
        return false;
    }

    // Written in chunks: one gzwrite call takes at most UINT_MAX bytes.
    std::size_t written = 0;
    while (written < bytes)
    {
        // Capped at 2^30, which fits unsigned int: 2.5 GiB go out as two chunks of 1 GiB and one
        // of 0.5 GiB.
        const unsigned int chunk = unsigned(std::min(kZlibChunk, bytes - written));
        const int result = gzwrite(gz, data + written, chunk);
        // A failed write leaves the loop rather than the function, so that gzclose() still runs
        // and frees the stream. The short count is reported after it.
        if (result <= 0)
            break;
        written += std::size_t(result);
    }
    // Closing writes the last compressed block and the gzip trailer, so its status counts even
    // when gzwrite() accepted all bytes.
    const int status = gzclose(gz);

    if (written != bytes)
    {
        failure.message = "The file (" + name + ") cannot be written";
        return false;
    }
    switch (status)
    {
    case Z_OK:
        return true;
    case Z_BUF_ERROR:
        failure.message =
            "The last read ended in the middle of a gzip stream when writing the file (" + name +
            ").";
        break;
    case Z_MEM_ERROR:
        failure.out_of_memory = true;
        break;
    case Z_STREAM_ERROR:
        failure.message = "The file (" + name + ") is not valid";
        break;
    case Z_ERRNO:
        failure.message = "File operation error on the file (" + name + ").";
        break;
    default:
        failure.message = "Unspecified error when writing the file (" + name + ").";
        break;
    }
    return false;
}

} // namespace

//------------------------------------------------------------------------------
// Construction, copy, release
//------------------------------------------------------------------------------

template <typename T> Image<T>::Image() = default;

template <typename T>
Image<T>::Image(unsigned int width, unsigned int height, unsigned int depth, T fill_value)
{
    // Sets the dimensions too, or throws with the image left empty.
    allocate(width, height, depth);
    // The storage comes zeroed (and, when large, untouched until written).
    const T zero{};
    // The comparison is by bits, not by value: -0.0 equals 0 but has its sign bit set, so it is
    // still written to the pixels.
    if (std::memcmp(&fill_value, &zero, sizeof(T)) != 0)
        std::fill(m_data, m_data + getVoxelCount(), fill_value);
}

template <typename T>
Image<T>::Image(const Image& image)
    : m_spacing{image.m_spacing[0], image.m_spacing[1], image.m_spacing[2]}
{
    // The copy gets storage of its own. An empty source leaves m_data null, hence the test before
    // copying.
    allocate(image.m_width, image.m_height, image.m_depth);
    if (m_data)
        std::memcpy(m_data, image.m_data, getVoxelCount() * sizeof(T));
}

template <typename T>
Image<T>::Image(Image&& image) noexcept
    : m_width(image.m_width), m_height(image.m_height),
      m_depth(image.m_depth), m_spacing{image.m_spacing[0], image.m_spacing[1], image.m_spacing[2]},
      m_data(image.m_data)
{
    // The source gives up its storage and becomes an empty image, so that the two destructors do
    // not free the same block. Its spacing stays.
    image.m_data = nullptr;
    image.m_width = image.m_height = image.m_depth = 0;
}

template <typename T> Image<T>& Image<T>::operator=(const Image& image)
{
    if (this != &image)
    {
        // The copy is made before the old pixels are released: if its allocation throws, this
        // image is unchanged. The move that follows cannot throw.
        Image copy(image);
        *this = std::move(copy);
    }
    return *this;
}

template <typename T> Image<T>& Image<T>::operator=(Image&& image) noexcept
{
    // On a self-move, release() would free the very pixels that are about to be taken over.
    if (this != &image)
    {
        release();
        m_width = image.m_width;
        m_height = image.m_height;
        m_depth = image.m_depth;
        std::copy(image.m_spacing, image.m_spacing + 3, m_spacing);
        m_data = image.m_data;
        image.m_data = nullptr;
        image.m_width = image.m_height = image.m_depth = 0;
    }
    return *this;
}

template <typename T> Image<T>::~Image()
{
    // The storage comes from calloc(), so free() is its counterpart rather than delete[]. Freeing
    // a null pointer does nothing.
    std::free(m_data);
}

// Returns to the empty state: null data and zero dimensions. The spacing is kept.
template <typename T> void Image<T>::release()
{
    std::free(m_data);
    m_data = nullptr;
    m_width = m_height = m_depth = 0;
}

template <typename T>
void Image<T>::allocate(unsigned int width, unsigned int height, unsigned int depth)
{
    // The old pixels go first, so old and new storage do not exist at the same time. The price is
    // that a failed allocation leaves an empty image rather than the former one.
    release();
    std::size_t count = 0;
    std::size_t bytes = 0;
    if (!computeByteSize(width, height, depth, sizeof(T), count, bytes))
        UMBX_THROW(OutOfMemoryException);
    // Without voxels nothing is allocated, yet the dimensions are still recorded: 5 x 0 x 1 is a
    // valid size with null data.
    if (count)
    {
        // calloc: zeroed storage whose pages the system provides only once written,
        // so a large image that stays zero costs no memory. T is an arithmetic type.
        static_assert(std::is_trivially_copyable<T>::value, "pixels are plain values");
        m_data = static_cast<T*>(std::calloc(count, sizeof(T)));
        if (!m_data)
            UMBX_THROW(OutOfMemoryException);
    }
    // Set last, once the storage exists, so that a failure above cannot leave dimensions that
    // describe pixels which are not there.
    m_width = width;
    m_height = height;
    m_depth = depth;
}

// `values` has to hold as many elements as the image has voxels. The copy is a memmove, so it may
// overlap the image's own storage.
template <typename T> void Image<T>::setPixels(const T* values)
{
    if (m_data)
        std::memmove(m_data, values, getVoxelCount() * sizeof(T));
}

//------------------------------------------------------------------------------
// Element access
//------------------------------------------------------------------------------

template <typename T>
void Image<T>::setPixel(unsigned int i, unsigned int j, unsigned int k, T value)
{
    // Each index is tested by itself, since the flat index alone would hide mistakes: in an image
    // 4 pixels wide, i = 5 in row 0 would land on column 1 of row 1.
    if (i >= m_width || j >= m_height || k >= m_depth)
        UMBX_THROW(OutOfBoundsException);
    // Columns vary fastest, then rows, then slices. In a 4 x 3 x 2 image, (1, 2, 1) is 1 + 4 * (2
    // + 3 * 1) = 21. The std::size_t casts keep the products from wrapping at 32 bits.
    m_data[i + std::size_t(m_width) * (j + std::size_t(m_height) * k)] = value;
}

template <typename T> T Image<T>::getPixel(unsigned int i, unsigned int j, unsigned int k) const
{
    if (i >= m_width || j >= m_height || k >= m_depth)
        UMBX_THROW(OutOfBoundsException);
    return m_data[i + std::size_t(m_width) * (j + std::size_t(m_height) * k)];
}

// Takes the flat index directly, in the same order as the three-index version: column, then row,
// then slice.
template <typename T> T Image<T>::getPixel(std::size_t index) const
{
    if (index >= getVoxelCount())
        UMBX_THROW(OutOfBoundsException);
    return m_data[index];
}

// The reference points into the image's storage and is invalid once the image is reallocated,
// released, moved from or destroyed.
template <typename T> T& Image<T>::operator[](std::size_t index)
{
    if (index >= getVoxelCount())
        UMBX_THROW(OutOfBoundsException);
    return m_data[index];
}

template <typename T> const T& Image<T>::operator[](std::size_t index) const
{
    if (index >= getVoxelCount())
        UMBX_THROW(OutOfBoundsException);
    return m_data[index];
}

//------------------------------------------------------------------------------
// Statistics
//------------------------------------------------------------------------------

template <typename T> T Image<T>::getMinValue() const
{
    const std::size_t count = getVoxelCount();
    // Without elements min_element() returns the end pointer, which must not be dereferenced, so
    // an empty image throws instead.
    if (!m_data || count == 0)
        UMBX_THROW(Exception, "Empty image");
    return *std::min_element(m_data, m_data + count);
}

template <typename T> T Image<T>::getMaxValue() const
{
    const std::size_t count = getVoxelCount();
    if (!m_data || count == 0)
        UMBX_THROW(Exception, "Empty image");
    return *std::max_element(m_data, m_data + count);
}

template <typename T> T Image<T>::getMinValue(unsigned int k) const
{
    // Data that are not null imply a width and height above 0, so the slice searched below holds
    // at least one pixel.
    if (!m_data)
        UMBX_THROW(Exception, "Empty image");
    if (k >= m_depth)
        UMBX_THROW(OutOfBoundsException);
    const std::size_t size = std::size_t(m_width) * m_height;
    const T* slice = m_data + size * k;
    return *std::min_element(slice, slice + size);
}

template <typename T> T Image<T>::getMaxValue(unsigned int k) const
{
    if (!m_data)
        UMBX_THROW(Exception, "Empty image");
    // Has to come before the slice pointer is formed, as slice m_depth would start just past the
    // storage.
    if (k >= m_depth)
        UMBX_THROW(OutOfBoundsException);
    const std::size_t size = std::size_t(m_width) * m_height;
    const T* slice = m_data + size * k;
    return *std::max_element(slice, slice + size);
}

template <typename T> double Image<T>::getSum() const
{
    if (!m_data)
        UMBX_THROW(Exception, "Empty image");
    const std::size_t count = getVoxelCount();
    // Summed in double, which holds each pixel of the supported types exactly and has room for
    // totals far beyond the range of the pixel type.
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i)
        sum += double(m_data[i]);
    return sum;
}

template <typename T> double Image<T>::computeSSE(const Image& image) const
{
    // The axes are compared one by one: 2 x 3 and 3 x 2 images have the same number of pixels but
    // are still refused.
    if (m_width != image.m_width || m_height != image.m_height || m_depth != image.m_depth)
        UMBX_THROW(Exception, "The images have different sizes");

    // A signed counter suits the widest range of OpenMP versions, and allocate() ensures that the
    // count fits.
    const std::int64_t count = std::int64_t(getVoxelCount());
    const T* a = m_data;
    const T* b = image.m_data;
    double sum = 0.0;
#pragma omp parallel for reduction(+ : sum) schedule(static)
    for (std::int64_t i = 0; i < count; ++i)
    {
        // Converted before subtracting, so the square is taken in double: shorts of 30000 and
        // -30000 differ by 60000, whose square, 3.6e9, would overflow int. Two empty images give
        // 0.
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    return sum;
}

template <typename T> double Image<T>::computeNCC(const Image& image) const
{
    if (m_width != image.m_width || m_height != image.m_height || m_depth != image.m_depth)
        UMBX_THROW(Exception, "The images have different sizes");

    const double n = double(getVoxelCount());
    // First of two passes: the means have to be known before the deviations can be summed.
    // getSum() also throws for an empty image, so n is not 0 after this line.
    const double mean_a = getSum() / n;
    const double mean_b = image.getSum() / n;

    const std::int64_t count = std::int64_t(getVoxelCount());
    const T* a = m_data;
    const T* b = image.m_data;
    double sum_aa = 0.0;
    double sum_bb = 0.0;
    double sum_ab = 0.0;
#pragma omp parallel for reduction(+ : sum_aa, sum_bb, sum_ab) schedule(static)
    for (std::int64_t i = 0; i < count; ++i)
    {
        const double da = double(a[i]) - mean_a;
        const double db = double(b[i]) - mean_b;
        sum_aa += da * da;
        sum_bb += db * db;
        sum_ab += da * db;
    }
    // Example: {1, 2, 3} and {2, 4, 6} have means 2 and 4, sums of squares 2 and 8, and a cross
    // sum of 4. The sigmas multiply to 4/3, so the result is 4 / (3 * 4/3) = 1. With a sigma of 0,
    // as for an image of zeros, the division is 0/0 and gives NaN.
    const double sigma_a = std::sqrt(sum_aa / n);
    const double sigma_b = std::sqrt(sum_bb / n);
    return sum_ab / (n * sigma_a * sigma_b);
}

template <typename T> void Image<T>::flipVertically()
{
    // With fewer than two rows there is nothing to swap, and `half` would be 0, by which the loop
    // divides.
    if (!m_data || m_height < 2)
        return;
    const std::size_t width = m_width;
    const std::size_t height = m_height;
    // The middle row of an odd height stays in place: with 5 rows, half is 2, rows 0 and 4 and
    // rows 1 and 3 are swapped, and row 2 is left alone.
    const std::int64_t half = std::int64_t(m_height / 2);
    const std::int64_t pairs = std::int64_t(m_depth) * half;
    T* data = m_data;
    // Each (slice, row) pair is swapped by one thread; indices are in range by construction.
#pragma omp parallel for schedule(static)
    for (std::int64_t p = 0; p < pairs; ++p)
    {
        // One counter runs over the pairs of all slices, so the work also spreads over threads
        // when there is a single slice. With half = 2, p = 3 is row 1 of slice 1.
        const std::size_t k = std::size_t(p / half);
        const std::size_t j = std::size_t(p % half);
        T* top = data + width * (j + height * k);
        T* bottom = data + width * ((height - 1 - j) + height * k);
        std::swap_ranges(top, top + width, bottom);
    }
}

//------------------------------------------------------------------------------
// Writers
//------------------------------------------------------------------------------

template <typename T> void Image<T>::save(const char* file_name) const
{
    // The extension alone selects the format. Raw and MetaImage files are written uncompressed and
    // TIFF files not inverted; the other variants need a direct call. An unknown extension throws
    // before a file is created.
    if (hasExtension(file_name, "mat") || hasExtension(file_name, "dat") ||
        hasExtension(file_name, "txt"))
        saveASCII(file_name);
    else if (hasExtension(file_name, "pgm"))
        savePGM(file_name);
    else if (hasExtension(file_name, "raw"))
        saveRaw(file_name, false);
    else if (hasExtension(file_name, "mhd") || hasExtension(file_name, "mha"))
        saveMetaHeader(file_name, false);
    else if (hasExtension(file_name, "tif") || hasExtension(file_name, "tiff"))
        saveTIFF(file_name, false);
    else
        UMBX_THROW(Exception, "Unknown file format.");
}

template <typename T> void Image<T>::saveASCII(const char* file_name) const
{
    // Written under a temporary name that takes the destination's place at commit(), so a failure
    // on the way does not leave half a file under the requested name.
    AtomicFile file(file_name);
    std::ofstream output;
    if (file.created())
        output.open(file.path());
    if (!output.is_open())
        UMBX_THROW(Exception, std::string("The file (") + file_name + ") cannot be created");

    // Slices are written one below the other without a separator: a 4 x 3 x 2 image becomes 6
    // lines of 4 values, which loadASCII() reads back as a single slice of 6 rows.
    const std::size_t rows = std::size_t(m_height) * m_depth;
    const T* value = m_data;
    // Testing the width keeps an image with rows but no columns from producing blank lines.
    for (std::size_t row = 0; row < rows && m_width; ++row)
    {
        for (unsigned int i = 0; i < m_width; ++i, ++value)
        {
            if (i)
                output << ' ';
            // Printed with the stream's default precision of six significant digits, so
            // 0.123456789 becomes 0.123457 and a reload need not give the same value.
            output << double(*value);
        }
        if (row + 1 < rows)
            output << '\n';
    }
    // Closing flushes the buffer, so the stream is tested afterwards and committed only if that
    // succeeded.
    output.close();
    if (!output || !file.commit())
        UMBX_THROW(Exception, std::string("The file (") + file_name + ") cannot be written");
}

template <typename T> void Image<T>::savePGM(const char* file_name) const
{
    // The range first: an empty image creates no file.
    const T min_value = getMinValue();
    // Both calls scan the whole volume, so the slices share one grey scale and remain comparable.
    const T max_value = getMaxValue();
    // The range in double for integer types, so that a wide short range cannot wrap.
    double range;
    if constexpr (std::is_floating_point<T>::value)
        range = double(T(max_value - min_value));
    else
        range = double(max_value) - double(min_value);

    AtomicFile file(file_name);
    std::ofstream output;
    if (file.created())
        output.open(file.path());
    if (!output.is_open())
        UMBX_THROW(Exception, std::string("Cannot create the file \"") + file_name + "\"");

    // Plain-text PGM is two-dimensional, so the slices are stacked: the announced height is rows
    // times slices, computed in 64 bits.
    output << "P2\n#Umbravis\n"
           << m_width << ' ' << std::uint64_t(m_height) * m_depth << "\n65535\n";

    // Every row ends with a line feed, the last one too: readers of plain PGM expect
    // white space after the last value.
    const std::size_t rows = std::size_t(m_height) * m_depth;
    const T* value = m_data;
    for (std::size_t row = 0; row < rows; ++row)
    {
        for (unsigned int i = 0; i < m_width; ++i, ++value)
        {
            if (i)
                output << ' ';
            if constexpr (std::is_same<T, unsigned char>::value)
            {
                output << unsigned(*value);
            }
            else
            {
                // A constant image has range 0 and is written as 0 instead of dividing by it.
                // Otherwise the minimum maps to 0 and the maximum to 65535: with a range of -1000
                // to 3000, the value 0 gives 1000 * 65535 / 4000 = 16383.75, cut to 16383.
                double grey = 0.0;
                if (range != 0.0)
                    grey = std::trunc((double(*value) - double(min_value)) * 65535.0 / range);
                // Rounding may push the quotient slightly past the ends, so it is clamped before
                // the conversion to unsigned.
                const unsigned int level =
                    grey <= 0.0 ? 0u : (grey >= 65535.0 ? 65535u : unsigned(grey));
                output << level;
            }
        }
        output << '\n';
    }
    output.close();
    if (!output || !file.commit())
        UMBX_THROW(Exception, std::string("The file (") + file_name + ") cannot be written");
}

template <typename T> void Image<T>::saveRaw(const char* file_name, bool compressed) const
{
    AtomicFile file(file_name);
    WriteFailure failure;
    // The pixels go out in the machine's own byte order and without a header: the reader has to be
    // told size, type and byte order separately.
    if (!writeRaw(file, reinterpret_cast<const char*>(m_data), getVoxelCount() * sizeof(T),
                  compressed, failure))
        UMBX_THROW_WRITE_FAILURE(failure);
    if (!file.commit())
        UMBX_THROW(Exception, std::string("The file (") + file_name + ") cannot be written");
}

template <typename T> void Image<T>::saveMetaHeader(const char* file_name, bool compressed) const
{
    const std::string name(file_name);
    // An .mhd name gives a header plus a separate data file; another name, such as .mha, gives one
    // file with the data after the header.
    const bool separate = hasExtension(name, "mhd");

    // Header and data are written under temporary names; the data file takes its name
    // first, so a header never names data that are missing or incomplete.
    AtomicFile header_file(name);
    if (!header_file.created())
        UMBX_THROW(Exception, "Cannot create the file (\"" + name + "\")");

    const std::size_t bytes = getVoxelCount() * sizeof(T);
    std::string data_path;
    std::unique_ptr<AtomicFile> data_file;
    std::uint64_t compressed_size = 0;
    char* deflated = nullptr;
    if (separate)
    {
        // Only the three letters of the extension are replaced: "vol.mhd" gives "vol.raw", or
        // "vol.raw.gz" when compressed.
        data_path = name.substr(0, name.size() - 3) + "raw";
        if (compressed)
            data_path += ".gz";
        data_file = std::make_unique<AtomicFile>(data_path);
        WriteFailure failure;
        if (!writeRaw(*data_file, reinterpret_cast<const char*>(m_data), bytes, compressed,
                      failure))
            UMBX_THROW_WRITE_FAILURE(failure);
        // Measured under the temporary name, as the data file has not been committed yet.
        // writeRaw() has closed it by now, so the size is final.
        compressed_size = fileSize(data_file->path());
    }
    else if (compressed && bytes)
    {
        // Appended compressed data are deflated into a buffer of the raw size.
        if (bytes > std::size_t(std::numeric_limits<int>::max()))
            UMBX_THROW(Exception, "The data of the file (" + name +
                                      ") are too large to be compressed in one block.");
        // The result is an int, hence the size limit above. The buffer comes back through
        // `deflated`.
        const int deflated_size = deflateBuffer(m_data, unsigned(bytes), deflated);
        if (deflated_size <= 0)
            UMBX_THROW(Exception, "The data of the file (" + name +
                                      ") cannot be compressed: the deflated data are not "
                                      "smaller than the raw data.");
        compressed_size = std::uint64_t(deflated_size);
    }
    // Takes over the buffer, so it is freed with delete[] on each way out below. For a separate
    // data file, or without compression, the pointer is null and nothing is freed.
    std::unique_ptr<char[]> deflated_guard(deflated);

    std::ostringstream header;
    // A single slice is described as a two-dimensional image, and the reader then fills in a depth
    // of 1.
    const bool volume = m_depth > 1;
    header << "ObjectType = Image\n";
    // Has to precede the size and spacing lines: readMetaHeader() uses the number of dimensions to
    // know how many values to take from them.
    header << "NDims = " << (volume ? 3 : 2) << "\n";
    header << "DimSize = " << m_width << " " << m_height;
    if (volume)
        header << " " << m_depth;
    header << "\nElementType = " << metaElementType<T>() << "\n";
    header << (volume ? "ElementSize = 1 1 1\n" : "ElementSize = 1 1\n");
    header << "ElementSpacing = " << double(m_spacing[0]) << " " << double(m_spacing[1]);
    if (volume)
        header << " " << double(m_spacing[2]);
    header << "\nElementByteOrderMSB = False\n";
    header << "CompressedData = " << (compressed ? "True" : "False") << "\n";
    // Other readers need the compressed byte count to inflate the data.
    if (compressed)
        header << "CompressedDataSize = " << compressed_size << "\n";
    // Has to be the last field: with LOCAL, the reader takes what follows this line's end as pixel
    // data. A separate file is named without its folder, so header and data can be moved together.
    header << "ElementDataFile = " << (separate ? baseName(data_path) : std::string("LOCAL"))
           << "\n";

    // Binary mode keeps line ends as single bytes and the appended pixels unchanged.
    std::ofstream output(header_file.path(), std::ios::binary);
    if (!output)
        UMBX_THROW(Exception, "Cannot create the file (\"" + name + "\")");
    const std::string text = header.str();
    output.write(text.data(), std::streamsize(text.size()));
    // For a separate data file the pixels are already written, and this file ends with the header
    // text.
    if (!separate && bytes)
    {
        if (compressed)
            output.write(deflated, std::streamsize(compressed_size));
        else
            output.write(reinterpret_cast<const char*>(m_data), std::streamsize(bytes));
    }
    output.close();
    if (!output)
        UMBX_THROW(Exception, "The file (" + name + ") cannot be written");

    // The pointer is null when the data were appended; then only the header file is committed.
    if (data_file && !data_file->commit())
        UMBX_THROW(Exception, "The file (" + data_path + ") cannot be written");
    if (!header_file.commit())
        UMBX_THROW(Exception, "The file (" + name + ") cannot be written");
}

template <typename T> void Image<T>::saveTIFF(const char* file_name, bool invert) const
{
    const std::string name(file_name);
    int bits_per_sample = 32;
    int sample_format = SAMPLEFORMAT_IEEEFP;
    if constexpr (std::is_integral<T>::value)
    {
        // The format follows the pixel type: short gives signed 16-bit samples, so negative values
        // are stored as they are, without rescaling.
        bits_per_sample = int(8 * sizeof(T));
        sample_format = std::is_signed<T>::value ? SAMPLEFORMAT_INT : SAMPLEFORMAT_UINT;
    }
    else
    {
        bits_per_sample = int(8 * sizeof(T)); // 32 for float, 64 for double
    }
    const std::string software = std::string("Umbravis-") + UMBX_CORE_VERSION;

    AtomicFile file(name);
    // Declared after `file`, so it is destroyed first: when an exception leaves this method, the
    // TIFF handle is closed before the temporary file's owner goes away.
    TIFFCloser closer{file.created() ? TIFFOpen(file.path().c_str(), "w") : nullptr};
    TIFF* tif = closer.tif;
    if (!tif)
        UMBX_THROW(Exception, "The file (" + name + ") cannot be created");

    // libtiff reports success as 1. The prefix ends in an open parenthesis, which the file name
    // and ")" complete.
    auto check = [&](int result, const char* prefix)
    {
        if (result != 1)
            UMBX_THROW(Exception, prefix + name + ")");
    };

    std::vector<T> row_buffer(m_width);
    const std::size_t slice_size = std::size_t(m_width) * m_height;
    for (unsigned int k = 0; k < m_depth; ++k)
    {
        // Taken per slice, so the range tags of a volume describe their own directory, not the
        // whole volume. An image that has slices but no pixels throws here.
        const double min_value = double(getMinValue(k));
        const double max_value = double(getMaxValue(k));
        // The 16-bit tags take the range clamped to [0, 65535]; the exact range goes into
        // SMinSampleValue and SMaxSampleValue, which have the samples' own type.
        const auto clamp16 = [](double v)
        { return int(std::lround(std::min(65535.0, std::max(0.0, v)))); };

        // The tags are set anew for each slice, because writing a directory starts the next one
        // without them.
        check(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(m_width)),
              "Could not set the image width in the TIFF file (");
        check(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(m_height)),
              "Could not set the image height in the TIFF file (");
        check(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits_per_sample),
              "Could not set the number of bits per pixel in the TIFF file (");
        check(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW),
              "Could not set the compression in the TIFF file (");
        // `invert` changes only how viewers interpret the samples (0 shown as white); the stored
        // values stay the same.
        check(TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                           invert ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK),
              "Could not set the photometric interpretation in the TIFF file (");
        check(TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT),
              "Could not set the orientation in the TIFF file (");
        check(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1),
              "Could not set the number of samples per pixel in the TIFF file (");
        // For a slice from -1000 to 3000 these two tags hold 0 and 3000, while the SMin tag below
        // keeps -1000.
        check(TIFFSetField(tif, TIFFTAG_MINSAMPLEVALUE, clamp16(min_value)),
              "Could not set the min sample value in the TIFF file (");
        check(TIFFSetField(tif, TIFFTAG_MAXSAMPLEVALUE, clamp16(max_value)),
              "Could not set the max sample value in the TIFF file (");
        check(TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG),
              "Could not set the planar configuration in the TIFF file (");
        check(TIFFSetField(tif, TIFFTAG_SOFTWARE, software.c_str()),
              "Could not set the software value in the TIFF file (");
        check(TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, sample_format),
              "Could not set the sample format in the TIFF file (");
        check(TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, min_value),
              "Could not set the min sample value in the TIFF file (");
        check(TIFFSetField(tif, TIFFTAG_SMAXSAMPLEVALUE, max_value),
              "Could not set the max sample value in the TIFF file (");
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, m_width));

        const T* slice = m_data + slice_size * k;
        for (unsigned int row = 0; row < m_height; ++row)
        {
            // libtiff may encode in place, so each row goes through a scratch copy.
            std::copy(slice + std::size_t(row) * m_width, slice + std::size_t(row + 1) * m_width,
                      row_buffer.begin());
            // Row numbers start again at 0 in each slice, since each slice is an image of its own
            // in the file.
            if (TIFFWriteScanline(tif, row_buffer.data(), row, 0) != 1)
                UMBX_THROW(Exception, "Could not write the pixel data (Line " +
                                          std::to_string(row) + ") in the TIFF file (" + name +
                                          ")");
        }

        // A volume closes each slice's directory here, so the file holds exactly one
        // directory per slice.
        if (m_depth > 1)
        {
            if (TIFFWriteDirectory(tif) != 1)
                UMBX_THROW(Exception,
                           "Could not write the new directory in the TIFF file (" + name + ")");
        }
    }
    // A single image's data and directory are written here rather than by TIFFClose,
    // which cannot report a failed write.
    if (m_depth == 1 && TIFFFlush(tif) != 1)
        UMBX_THROW(Exception, "Could not flush the data in the TIFF file (" + name + ")");
    // Closed before the commit, so that the file is complete when it takes its final name.
    // Clearing the closer's handle prevents a second close.
    TIFFClose(tif);
    closer.tif = nullptr;
    if (!file.commit())
        UMBX_THROW(Exception, "The file (" + name + ") cannot be written");
}

template <typename T> void Image<T>::saveMHD(const std::string& file_name, bool compressed) const
{
    // Creating the header's temporary file first means that a destination which cannot be written
    // is noticed before the pixels are processed.
    AtomicFile header_file(file_name);
    if (!header_file.created())
        UMBX_THROW(Exception, "Cannot open the file");

    // The data file takes its name before the header, as in saveMetaHeader.
    const std::string data_path =
        (file_name.size() < 4 ? file_name : file_name.substr(0, file_name.size() - 4)) + ".raw";
    // The last four characters are taken for the extension: "vol.mhd" gives "vol.raw". A shorter
    // name is kept whole and ".raw" added. Unlike in saveMetaHeader(), a compressed data file gets
    // no ".gz".
    AtomicFile data_file(data_path);
    WriteFailure failure;
    if (!writeRaw(data_file, reinterpret_cast<const char*>(m_data), getVoxelCount() * sizeof(T),
                  compressed, failure))
        UMBX_THROW_WRITE_FAILURE(failure);

    std::ofstream output(header_file.path());
    if (!output)
        UMBX_THROW(Exception, "Cannot open the file");
    // Writes three dimensions even for a single slice, so DimSize and ElementSpacing carry three
    // values and TransformMatrix nine. NDims comes first because the reader counts those values by
    // it.
    output << "ObjectType = Image\n"
           << "NDims = 3\n"
           << "BinaryData = True\n"
           << "BinaryDataByteOrderMSB = False\n"
           << "CompressedData = " << (compressed ? "True" : "False") << "\n";
    // Read from the temporary file, which writeRaw() has already closed and which has not been
    // given its final name yet.
    if (compressed)
        output << "CompressedDataSize = " << fileSize(data_file.path()) << "\n";
    output << "TransformMatrix = 1 0 0 0 1 0 0 0 1\n"
           << "Offset = 0 0 0\n"
           << "CenterOfRotation = 0 0 0\n"
           << "AnatomicalOrientation = RAI\n"
           << "ElementSpacing = " << double(m_spacing[0]) << " " << double(m_spacing[1]) << " "
           << double(m_spacing[2]) << "\n"
           << "DimSize = " << m_width << " " << m_height << " " << m_depth << "\n"
           << "ElementType = " << metaElementType<T>() << "\n"
           << "ElementDataFile = " << baseName(data_path) << "\n";
    output.close();
    if (!output)
        UMBX_THROW(Exception, "The file (" + file_name + ") cannot be written");

    if (!data_file.commit())
        UMBX_THROW(Exception, "The file (" + data_path + ") cannot be written");
    if (!header_file.commit())
        UMBX_THROW(Exception, "The file (" + file_name + ") cannot be written");
}

//------------------------------------------------------------------------------
// Readers
//------------------------------------------------------------------------------

template <typename T> void Image<T>::load(const char* file_name)
{
    // Chosen by extension, like save(), but fewer formats can be read: the recognised ones without
    // a reader get a message of their own, so they are not mistaken for unknown formats.
    if (hasExtension(file_name, "mat") || hasExtension(file_name, "dat") ||
        hasExtension(file_name, "txt"))
        loadASCII(file_name);
    else if (hasExtension(file_name, "pgm"))
        UMBX_THROW(Exception, "Loading PGM files is not implemented.");
    else if (hasExtension(file_name, "raw"))
        UMBX_THROW(Exception, "Loading RAW files is not implemented.");
    else if (hasExtension(file_name, "mhd") || hasExtension(file_name, "mha"))
        loadMetaHeader(file_name);
    else if (hasExtension(file_name, "dcm"))
        UMBX_THROW(Exception, "Loading DICOM files is not implemented.");
    else if (hasExtension(file_name, "tif") || hasExtension(file_name, "tiff"))
        UMBX_THROW(Exception, "Loading TIFF files is not implemented.");
    else if (hasExtension(file_name, "jpg") || hasExtension(file_name, "jpeg"))
        UMBX_THROW(Exception, "Loading JPEG files is not implemented.");
    else
        UMBX_THROW(Exception, "Unknown file format.");
}

template <typename T> void Image<T>::loadASCII(const char* file_name)
{
    // Tested before opening, since opening a pipe could block.
    if (fileKind(file_name) == FileKind::Other)
        UMBX_THROW(Exception, std::string("The file (") + file_name + ") is not a regular file");
    std::ifstream input(file_name);
    if (!input)
        UMBX_THROW(Exception, std::string("The file (") + file_name + ") does not exist");

    try
    {
        std::vector<float> values;
        std::size_t rows = 0;
        std::size_t last_row_width = 0;
        std::string line;
        while (std::getline(input, line))
        {
            // Blank lines and lines starting with "#" do not count as rows.
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream row(line);
            std::size_t n = 0;
            float value;
            while (row >> value)
            {
                // Values pass through float for each pixel type, so a double image loaded from
                // text has float precision.
                values.push_back(value);
                ++n;
            }
            ++rows;
            last_row_width = n;
        }

        // The total has to equal the last row's width times the number of rows. Rows of 4, 4 and 3
        // values give 11 against 3 * 3 = 9 and are refused. A file without rows passes as a 0 x 0
        // image.
        if (values.size() != last_row_width * rows || last_row_width > UINT32_MAX ||
            rows > UINT32_MAX)
            UMBX_THROW(Exception, std::string("The file (") + file_name + ") is invalid");

        // Done after the check, so an invalid file leaves the image as it was. The rows form a
        // single slice.
        allocate(unsigned(last_row_width), unsigned(rows), 1);
        for (std::size_t i = 0; i < values.size(); ++i)
            m_data[i] = convertValue<T>(values[i]);
    }
    catch (const std::bad_alloc&)
    {
        // Translates a failed growth of the vector or strings into the library's own exception
        // type.
        UMBX_THROW(OutOfMemoryException);
    }
}

template <typename T> void Image<T>::loadMetaHeader(const char* file_name)
{
    try
    {
        // The parsing is a method of its own so that one handler here covers the allocations of
        // the whole read.
        readMetaHeader(file_name);
    }
    catch (const std::bad_alloc&)
    {
        UMBX_THROW(OutOfMemoryException);
    }
}

template <typename T> void Image<T>::readMetaHeader(const std::string& name)
{
    const FileKind kind = fileKind(name);
    if (kind == FileKind::Other)
        UMBX_THROW(Exception, "The file (" + name + ") is not a regular file.");
    // Opened in binary mode so that stream positions are byte offsets, which the HeaderSize checks
    // and the appended data depend on.
    std::ifstream input(name, std::ios::binary);
    if (kind == FileKind::Missing || !input)
        UMBX_THROW(FileDoesNotExistException, name);

    unsigned int dimensions = 0;
    // Axes that the header does not give keep the size 1, so a two-dimensional file loads as one
    // slice. The spacing, in contrast, stays 0 where it is not given.
    unsigned int size[3] = {1, 1, 1};
    double spacing[3] = {0, 0, 0};
    // Stays empty without an ElementType field; sizeOf() then throws when there are voxels to
    // load.
    std::string type_name;
    bool swap_bytes = false;
    bool compressed = false;
    std::int64_t compressed_size = -1; // not given
    std::int64_t header_size = kHeaderSizeNotGiven;
    bool data_loaded = false;

    // Words end at white space, so a value such as a file name cannot contain blanks.
    auto readWord = [&](const std::string& key)
    {
        std::string word;
        if (!(input >> word))
            UMBX_THROW(Exception,
                       "The field \"" + key + "\" has no value in the file (" + name + ").");
        return word;
    };
    // With a null `out` the numbers are checked and dropped: the stream has to move past them to
    // reach the next key.
    auto readReals = [&](const std::string& key, unsigned int count, double* out)
    {
        for (unsigned int i = 0; i < count; ++i)
        {
            const std::string word = readWord(key);
            double value = 0.0;
            if (!parseReal(word, value))
                UMBX_THROW(Exception, "The value \"" + word + "\" of the field \"" + key +
                                          "\" is not a number.");
            if (out)
                out[i] = value;
        }
    };

    std::string key;
    // Fields take effect in file order. NDims has to come before the fields with one value per
    // axis, and those that describe the data before ElementDataFile, which starts the loading.
    while (input >> key)
    {
        std::string equal;
        input >> equal;
        if (equal != "=")
            UMBX_THROW(Exception,
                       "The program was expecting \"=\" but received \"" + equal + "\".");

        if (key == "ObjectType")
        {
            const std::string word = readWord(key);
            if (word != "Image")
                UMBX_THROW(Exception, "The object type \"" + word +
                                          "\" is not known. It should have been \"Image\".");
        }
        else if (key == "NDims")
        {
            const std::string word = readWord(key);
            if (!parseUnsigned(word, dimensions) || dimensions > 3)
                UMBX_THROW(Exception, "The number of dimensions \"" + word +
                                          "\" is not valid. It should have been in the range "
                                          "[0, 3].");
        }
        else if (key == "BinaryData")
        {
            if (readWord(key) != "True")
                UMBX_THROW(Exception, "The data type is not binary.");
        }
        else if (key == "BinaryDataByteOrderMSB" || key == "ElementByteOrderMSB")
        {
            // "True" in either of the two fields turns swapping on; a later "False" does not turn
            // it off again.
            if (readWord(key) == "True")
                swap_bytes = true;
        }
        else if (key == "CompressedData")
        {
            compressed = readWord(key) == "True";
        }
        else if (key == "CompressedDataSize")
        {
            const std::string word = readWord(key);
            std::uint64_t value = 0;
            if (!parseSize(word, value))
                UMBX_THROW(Exception, "The value \"" + word +
                                          "\" of the field \"CompressedDataSize\" is not a "
                                          "valid size.");
            compressed_size = std::int64_t(value);
        }
        else if (key == "TransformMatrix")
        {
            // Nine numbers are skipped for three dimensions. Before NDims the count is 0, so the
            // first number would be read as the next key and fail at the "=" test.
            readReals(key, dimensions * dimensions, nullptr);
        }
        else if (key == "Offset" || key == "CenterOfRotation" || key == "ElementSize")
        {
            readReals(key, dimensions, nullptr);
        }
        else if (key == "AnatomicalOrientation")
        {
            readWord(key);
        }
        else if (key == "ElementSpacing")
        {
            readReals(key, dimensions, spacing);
        }
        else if (key == "DimSize")
        {
            for (unsigned int i = 0; i < dimensions; ++i)
            {
                const std::string word = readWord(key);
                if (!parseUnsigned(word, size[i]))
                    UMBX_THROW(Exception, "The value \"" + word +
                                              "\" of the field \"DimSize\" is not a valid size.");
            }
        }
        else if (key == "ElementType")
        {
            const std::string word = readWord(key);
            type_name = typeNameOfMetaElementType(word);
            if (type_name.empty())
                UMBX_THROW(Exception, "The data type \"" + word + "\" is not known.");
        }
        else if (key == "HeaderSize")
        {
            const std::string word = readWord(key);
            std::uint64_t value = 0;
            // Handled by itself because parseSize() accepts digits only and refuses the minus
            // sign.
            if (word == "-1")
                header_size = kDataAtTheEnd;
            else if (parseSize(word, value))
                header_size = std::int64_t(value);
            else
                UMBX_THROW(Exception, "The value \"" + word +
                                          "\" of the field \"HeaderSize\" in the file (" + name +
                                          ") is not valid. It should be a whole number of at "
                                          "least -1.");
        }
        else if (key == "ElementDataFile")
        {
            const std::string word = readWord(key);
            // HeaderSize is checked against the data's file before the raw reader
            // releases the image, so that a refusal leaves it as it was.
            const auto checkHeaderSize = [&](std::uint64_t file_size, const std::string& where)
            {
                // Data placed at the end are found by counting back from it, which for compressed
                // data is possible only if their size is known.
                if (header_size == kDataAtTheEnd && compressed && compressed_size < 0)
                    UMBX_THROW(Exception, "The field \"HeaderSize\" of the file (" + name +
                                              ") places compressed data at the end of " + where +
                                              ", which needs the field \"CompressedDataSize\".");
                if (header_size >= 0 && std::uint64_t(header_size) > file_size)
                    UMBX_THROW(Exception, "The field \"HeaderSize\" of the file (" + name +
                                              ") skips " + std::to_string(header_size) +
                                              " bytes, but " + where + " holds only " +
                                              std::to_string(file_size) + " bytes.");
            };
            if (word == "LOCAL")
            {
                // The appended data end the header: the raw reader takes the stream over.
                // A HeaderSize counts from the start of this file and may not point into
                // the header's text; 0 skips nothing, so the data follow the header.
                if (header_size == 0)
                    header_size = kHeaderSizeNotGiven;
                if (header_size != kHeaderSizeNotGiven)
                {
                    // The position just after the word LOCAL, before its line end. It is restored
                    // after measuring the file, because loadRAW() continues from there.
                    const std::streampos here = input.tellg();
                    input.seekg(0, std::ios::end);
                    const std::streampos end = input.tellg();
                    input.seekg(here);
                    if (here < 0 || end < here || !input)
                        UMBX_THROW(Exception, "The file (" + name + ") cannot be read.");
                    checkHeaderSize(std::uint64_t(end), "the file");
                    if (header_size >= 0 && header_size < std::int64_t(here))
                        UMBX_THROW(Exception, "The field \"HeaderSize\" of the file (" + name +
                                                  ") places the data at byte " +
                                                  std::to_string(header_size) +
                                                  ", inside the header's " +
                                                  std::to_string(std::int64_t(here)) + " bytes.");
                }
                // The last argument asks for the rest of the header line to be skipped, since the
                // pixels start on the next one.
                loadRAW(input, size[0], size[1], size[2], swap_bytes, name, type_name, compressed,
                        compressed_size, header_size, true);
                // Set after the loading, so a load that throws does not change the spacing.
                setSpacing(float(spacing[0]), float(spacing[1]), float(spacing[2]));
                // What follows is pixel data, not fields, so the loop must not go on.
                return;
            }

            // A relative name is taken from the header's folder; an absolute one as it is.
            std::string path = word;
            // "scans/vol.mhd" naming "vol.raw" gives "scans/vol.raw", independent of the current
            // folder.
            const std::size_t separator = name.find_last_of("/\\");
            if (word[0] != '/' && separator != std::string::npos && separator > 0)
                path = name.substr(0, separator) + "/" + word;
            const FileKind data_kind = fileKind(path);
            if (data_kind == FileKind::Other)
                UMBX_THROW(Exception, "The data file \"" + path + "\" named in the file (" + name +
                                          ") is not a regular file.");
            // A missing file is left to loadRAW(), which throws FileDoesNotExistException for it.
            if (data_kind == FileKind::Regular && header_size != kHeaderSizeNotGiven)
                checkHeaderSize(fileSize(path), "the data file \"" + path + "\"");
            loadRAW(path, size[0], size[1], size[2], swap_bytes, type_name, compressed,
                    compressed_size, header_size);
            setSpacing(float(spacing[0]), float(spacing[1]), float(spacing[2]));
            // Reading goes on after a separate data file, so a malformed or unknown field further
            // down still throws although the pixels are already loaded.
            data_loaded = true;
        }
        else
        {
            UMBX_THROW(Exception, "The field \"" + key + "\" is not known.");
        }
    }

    if (!data_loaded)
        UMBX_THROW(Exception, "The file (" + name +
                                  ") names no data: the field \"ElementDataFile\" is missing.");
}

template <typename T>
void Image<T>::loadRAW(const std::string& file_name, unsigned int width, unsigned int height,
                       unsigned int depth, bool swap_bytes, const std::string& type_name)
{
    try
    {
        // Uncompressed data from the first byte of the file: -1 stands for a compressed size that
        // is not given.
        loadRAW(file_name, width, height, depth, swap_bytes, type_name, false, -1,
                kHeaderSizeNotGiven);
    }
    catch (const std::bad_alloc&)
    {
        // Leaves a plain empty image, whichever step ran out of memory.
        release();
        UMBX_THROW(OutOfMemoryException);
    }
}

template <typename T>
void Image<T>::loadRAW(std::ifstream& input, unsigned int width, unsigned int height,
                       unsigned int depth, bool swap_bytes, const std::string& file_name,
                       const std::string& type_name)
{
    try
    {
        // Starts at the stream's current position. The final "true" skips a line end found there,
        // for a stream left at the end of a header line.
        loadRAW(input, width, height, depth, swap_bytes, file_name, type_name, false, -1,
                kHeaderSizeNotGiven, true);
    }
    catch (const std::bad_alloc&)
    {
        release();
        UMBX_THROW(OutOfMemoryException);
    }
}

template <typename T>
void Image<T>::loadRAW(const std::string& file_name, unsigned int width, unsigned int height,
                       unsigned int depth, bool swap_bytes, const std::string& type_name,
                       bool compressed, std::int64_t compressed_size, std::int64_t header_size)
{
    // Released before the file is looked at, so an error leaves the image empty.
    release();
    // Only a regular file has a size to check the data against before allocating.
    const FileKind kind = fileKind(file_name);
    if (kind == FileKind::Other)
        UMBX_THROW(Exception, "The file \"" + file_name + "\" is not a regular file.");
    std::ifstream input(file_name, std::ios::binary);
    if (kind == FileKind::Missing || !input)
        UMBX_THROW(FileDoesNotExistException, file_name);
    // A separate data file starts with its first data byte, whatever its value.
    loadRAW(input, width, height, depth, swap_bytes, file_name, type_name, compressed,
            compressed_size, header_size, false);
}

template <typename T>
void Image<T>::loadRAW(std::ifstream& input, unsigned int width, unsigned int height,
                       unsigned int depth, bool swap_bytes, const std::string& file_name,
                       const std::string& type_name, bool compressed, std::int64_t compressed_size,
                       std::int64_t header_size, bool skip_line_feed)
{
    // The former pixels are gone from here on, whatever the outcome, and do not take up memory
    // beside the read buffer.
    release();
    const std::string too_small =
        "The file size of \"" + file_name + "\" is too small to contained the specified raw data.";

    std::size_t count = 0;
    std::size_t bytes = 0;
    // Called with an element size of 1 to get the count alone: an image without voxels then
    // returns below without needing a known data type.
    if (!computeByteSize(width, height, depth, 1, count, bytes))
        UMBX_THROW(Exception, too_small);
    if (count == 0)
    {
        allocate(width, height, depth);
        input.close();
        return;
    }
    const std::size_t element_size = sizeOf(type_name);
    if (!computeByteSize(width, height, depth, element_size, count, bytes))
        UMBX_THROW(Exception, too_small);

    // A given offset sets the position itself, so the line end matters only without one.
    if (skip_line_feed && header_size < 0)
    {
        // The line feed (or carriage return and line feed) that ends the header line.
        if (input.peek() == '\r')
        {
            input.get();
            // A carriage return without a line feed does not end the line and is put back as the
            // first data byte.
            if (input.peek() != '\n')
                input.unget();
        }
        if (input.peek() == '\n')
            input.get();
    }

    // The data present from here on; sizes are checked against it before anything
    // is allocated. A header size moves the start: that many bytes from the start of
    // the file, or, for -1, as many before its end as the data take.
    std::streampos start = input.tellg();
    input.seekg(0, std::ios::end);
    const std::streampos end = input.tellg();
    if (start < 0 || end < start || !input)
        UMBX_THROW(Exception, too_small);
    if (header_size >= 0)
    {
        if (header_size > std::int64_t(end))
            UMBX_THROW(Exception, too_small);
        start = std::streampos(std::streamoff(header_size));
    }
    else if (header_size == kDataAtTheEnd)
    {
        const std::uint64_t data_size =
            compressed ? std::uint64_t(std::max<std::int64_t>(compressed_size, 0)) : bytes;
        // Measured from the current position, so data counted back from the end cannot reach into
        // the header before it.
        if (data_size > std::uint64_t(end - start))
            UMBX_THROW(Exception, too_small);
        // With 1000 bytes in the file and 800 bytes of data, reading starts at byte 200.
        start = end - std::streamoff(data_size);
    }
    input.seekg(start);
    if (!input)
        UMBX_THROW(Exception, too_small);
    std::uint64_t available = std::uint64_t(end - start);

    std::vector<char> buffer;
    if (!compressed)
    {
        // Tested before the buffer is sized, so a header that announces more than the file holds
        // does not cause a huge allocation. Surplus bytes are ignored.
        if (available < bytes)
            UMBX_THROW(Exception, too_small);
        buffer.resize(bytes);
        input.read(buffer.data(), std::streamsize(bytes));
        if (std::size_t(input.gcount()) != bytes)
            UMBX_THROW(Exception, too_small);
    }
    else
    {
        // The announced compressed size bounds what is read.
        if (compressed_size >= 0)
        {
            if (std::uint64_t(compressed_size) > available)
                UMBX_THROW(Exception, too_small);
            // Bytes after the announced compressed block are not read as part of it.
            available = std::uint64_t(compressed_size);
        }

        // Inflated chunk by chunk (gzip or zlib header); the output grows only with the
        // data actually inflated and stops at the expected size.
        z_stream stream{};
        // 47 is 32 + 15: zlib detects a gzip or zlib header by itself and allows its largest
        // window.
        if (inflateInit2(&stream, 47) != Z_OK)
            UMBX_THROW(OutOfMemoryException);
        std::vector<char> chunk(1 << 16);
        std::size_t produced = 0;
        int status = Z_OK;
        try
        {
            // Ends at the end of the stream, at the expected size, on an error, or when the input
            // runs out, whichever comes first.
            while (status != Z_STREAM_END && produced < bytes)
            {
                if (stream.avail_in == 0)
                {
                    const std::size_t wanted =
                        std::size_t(std::min<std::uint64_t>(chunk.size(), available));
                    input.read(chunk.data(), std::streamsize(wanted));
                    stream.avail_in = unsigned(input.gcount());
                    stream.next_in = reinterpret_cast<Bytef*>(chunk.data());
                    available -= stream.avail_in;
                    // Input exhausted: the test of `produced` after the loop decides whether
                    // enough was inflated.
                    if (stream.avail_in == 0)
                        break;
                }
                // Grows by doubling from 1 MiB up to the expected size. For 5 MiB the steps are 1,
                // 2, 4 and 5 MiB. The next_out pointer is set after it because growing may move
                // the buffer.
                if (produced == buffer.size())
                    buffer.resize(
                        std::min(bytes, std::max<std::size_t>(2 * buffer.size(), 1 << 20)));
                stream.next_out = reinterpret_cast<Bytef*>(buffer.data() + produced);
                stream.avail_out = unsigned(std::min(kZlibChunk, buffer.size() - produced));
                const unsigned int before = stream.avail_out;
                status = inflate(&stream, Z_NO_FLUSH);
                // inflate() lowers avail_out by what it wrote, so the difference is the number of
                // new bytes.
                produced += before - stream.avail_out;
                // Z_BUF_ERROR only means that no progress was possible with the current buffers;
                // the next round supplies more input or room.
                if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                    break;
            }
        }
        catch (...)
        {
            // Growing the buffer may throw, and zlib's internal state has no destructor to free
            // it.
            inflateEnd(&stream);
            throw;
        }
        inflateEnd(&stream);
        if (status == Z_MEM_ERROR)
            UMBX_THROW(OutOfMemoryException);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            UMBX_THROW(Exception,
                       "The compressed data of \"" + file_name + "\" cannot be inflated.");
        if (produced < bytes)
            UMBX_THROW(Exception, too_small);
    }
    input.close();

    // Done on the raw bytes, before they are interpreted as numbers. The bytes 01 02 of a 16-bit
    // element become 02 01; one-byte elements have no order to change.
    if (swap_bytes && element_size > 1)
    {
        const std::int64_t n = std::int64_t(count);
        char* data = buffer.data();
#pragma omp parallel for schedule(static)
        for (std::int64_t i = 0; i < n; ++i)
            std::reverse(data + i * element_size, data + (i + 1) * element_size);
    }

    // The pixels are allocated only once the complete data are in the buffer, so a damaged file
    // does not leave a partly filled image.
    allocate(width, height, depth);
    convertFrom(buffer.data(), type_name);
}

// Needs the image allocated to its final size, as the voxel count decides how much of `bytes` is
// read. sizeOf() has to know the same types, because loadRAW() sizes the buffer with it.
template <typename T> void Image<T>::convertFrom(const char* bytes, const std::string& type_name)
{
    const std::size_t count = getVoxelCount();
    if (type_name == typeid(double).name())
        convertArray<T, double>(bytes, count, m_data);
    else if (type_name == typeid(float).name())
        convertArray<T, float>(bytes, count, m_data);
    else if (type_name == typeid(char).name())
        convertArray<T, signed char>(bytes, count, m_data);
    else if (type_name == typeid(unsigned char).name())
        convertArray<T, unsigned char>(bytes, count, m_data);
    else if (type_name == typeid(short).name())
        convertArray<T, short>(bytes, count, m_data);
    else if (type_name == typeid(unsigned short).name())
        convertArray<T, unsigned short>(bytes, count, m_data);
    else if (type_name == typeid(int).name())
        convertArray<T, int>(bytes, count, m_data);
    else if (type_name == typeid(unsigned int).name())
        convertArray<T, unsigned int>(bytes, count, m_data);
    else
        UMBX_THROW(Exception, "The data type \"" + type_name + "\" is not known.");
}

// Accepts the typeid names that typeNameOfMetaElementType() returns. Any other name, the empty one
// included, throws, so callers do not get a size of 0.
template <typename T> unsigned int Image<T>::sizeOf(const std::string& type_name)
{
    if (type_name == typeid(double).name())
        return sizeof(double);
    if (type_name == typeid(float).name())
        return sizeof(float);
    if (type_name == typeid(char).name() || type_name == typeid(unsigned char).name())
        return 1;
    if (type_name == typeid(short).name() || type_name == typeid(unsigned short).name())
        return sizeof(short);
    if (type_name == typeid(int).name() || type_name == typeid(unsigned int).name())
        return sizeof(int);
    UMBX_THROW(Exception, "The data type \"" + type_name + "\" is not known.");
}

// The member definitions are in this source file, so other sources can link only against the types
// instantiated here; a further pixel type needs a line of its own.
template class Image<float>;
template class Image<short>;
template class Image<double>;

} // namespace Umbravis
