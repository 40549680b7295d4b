/*
 * Packs and unpacks memory buffers with zlib in a single call each, and compares file name endings
 * without regard to case. Both buffer functions free the caller's output first, so it must be null
 * or come from new[]. On success the caller owns the new array and gets its byte count; on failure
 * the pointer is null and the result is not positive.
 */
#include "Umbravis/Compression.h"

#include <zlib.h>

#include <cctype>
#include <climits>
#include <cstring>

namespace Umbravis
{

int inflateBuffer(const void* input, unsigned size, char*& output)
{
    delete[] output;
    output = nullptr;

    // Fixed ratio of 50, plus one byte so that a text that fills the whole
    // output space is still zero-terminated. The count must fit the int result.
    const unsigned long long capacity = 50ull * size;
    // The largest size accepted is 42949672, whose capacity of 2147483600 still fits an int.
    if (capacity > static_cast<unsigned long long>(INT_MAX))
        return Z_MEM_ERROR;
    output = new char[capacity + 1]();

    z_stream stream{};
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(input));
    stream.avail_in = size;
    stream.next_out = reinterpret_cast<Bytef*>(output);
    stream.avail_out = static_cast<uInt>(capacity);

    // 47 is 32 + 15: the largest window size, with a zlib or gzip header detected automatically.
    int status = inflateInit2(&stream, 47);
    if (status == Z_OK)
    {
        status = inflate(&stream, Z_FINISH);
        if (status == Z_STREAM_END)
        {
            const int total = static_cast<int>(stream.total_out);
            inflateEnd(&stream);
            return total;
        }
        inflateEnd(&stream);
        // Only zero or a negative code may report a failure: running out of
        // output space leaves Z_OK, a preset dictionary Z_NEED_DICT (2).
        if (status == Z_OK)
            status = Z_BUF_ERROR;
        else if (status > 0)
            status = Z_DATA_ERROR;
    }
    delete[] output;
    output = nullptr;
    return status;
}

int deflateBuffer(const void* input, unsigned size, char*& output)
{
    delete[] output;
    // The space equals the input size, so data that would grow ends without Z_STREAM_END and
    // counts as a failure.
    output = new char[size]();

    z_stream stream{};
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(input));
    stream.avail_in = size;
    stream.next_out = reinterpret_cast<Bytef*>(output);
    stream.avail_out = size;

    int status = deflateInit(&stream, Z_BEST_COMPRESSION);
    if (status == Z_OK)
    {
        status = deflate(&stream, Z_FINISH);
        if (status == Z_STREAM_END)
        {
            const int total = static_cast<int>(stream.total_out);
            deflateEnd(&stream);
            return total;
        }
        deflateEnd(&stream);
    }
    delete[] output;
    output = nullptr;
    return status;
}

bool hasExtension(const std::string& file_name, const std::string& extension)
{
    // The 2 covers the dot and at least one character before it: for txt, a.txt (5) passes and
    // .txt (4) does not.
    if (file_name.size() < extension.size() + 2)
        return false;

    std::string ending = file_name.substr(file_name.size() - (extension.size() + 1));
    std::string expected = "." + extension;
    // toupper is undefined for negative values, hence the cast to unsigned char.
    for (char& c : ending)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : expected)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ending == expected;
}

bool hasExtension(const char* file_name, const char* extension)
{
    return hasExtension(std::string(file_name ? file_name : ""),
                        std::string(extension ? extension : ""));
}

} // namespace Umbravis
