// Image files under failing writes and failing allocations. Each writer runs in a
// child process whose file size limit (RLIMIT_FSIZE) stops its writes part-way; the
// parent then checks that no file of the final name was left and that an earlier
// complete file of that name is untouched. The reader runs in a child whose address
// space is limited, so that a growing allocation fails. Names as long as the file
// system allows are written by every writer.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "Umbravis/Exception.h"
#include "Umbravis/Image.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"

using Umbravis::Image;
namespace fs = std::filesystem;

namespace
{

const char* const kChildFlag = "UMBX_IMAGE_LIMITS_CHILD";

bool isChild()
{
    return std::getenv(kChildFlag) != nullptr;
}

// Largest file the child may write: well below every format's size of bigImage().
constexpr rlim_t kFileSizeLimit = 64 * 1024;

// 256 x 256 x 2 integers below 1000 in a pseudo-random order: about 512 kB raw,
// and still well above the limit once deflated, LZW-coded or printed.
Image<float> bigImage()
{
    Image<float> image(256, 256, 2, 0.0f);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < image.getVoxelCount(); ++i)
    {
        state = state * 1664525u + 1013904223u;
        image[i] = float((state >> 8) % 1000);
    }
    return image;
}

// A small complete file written before the failing run.
Image<float> earlierImage()
{
    Image<float> image(3, 2, 2, 0.0f);
    for (std::size_t i = 0; i < image.getVoxelCount(); ++i)
        image[i] = float(i * i) - 4.0f;
    return image;
}

struct WriterCase
{
    const char* name;
    const char* file;                 // the name the writer is given
    std::vector<const char*> outputs; // every file it writes
    std::function<void(const Image<float>&, const std::string&)> write;
};

void PrintTo(const WriterCase& c, std::ostream* os)
{
    *os << c.name;
}

void save(const Image<float>& image, const std::string& name)
{
    image.save(name);
}

const WriterCase kWriters[] = {
    {"ascii", "f.txt", {"f.txt"}, save},
    {"pgm", "f.pgm", {"f.pgm"}, save},
    {"raw", "f.raw", {"f.raw"}, save},
    {"raw_gz",
     "f.raw.gz",
     {"f.raw.gz"},
     [](const Image<float>& image, const std::string& name) { image.saveRaw(name.c_str(), true); }},
    {"mhd", "f.mhd", {"f.mhd", "f.raw"}, save},
    {"mhd_gz",
     "f.mhd",
     {"f.mhd", "f.raw.gz"},
     [](const Image<float>& image, const std::string& name)
     { image.saveMetaHeader(name.c_str(), true); }},
    {"mha", "f.mha", {"f.mha"}, save},
    {"mha_deflate",
     "f.mha",
     {"f.mha"},
     [](const Image<float>& image, const std::string& name)
     { image.saveMetaHeader(name.c_str(), true); }},
    {"tiff", "f.tif", {"f.tif"}, save},
    {"tiff_inverted",
     "f.tiff",
     {"f.tiff"},
     [](const Image<float>& image, const std::string& name)
     { image.saveTIFF(name.c_str(), true); }},
    {"saveMHD",
     "e.mhd",
     {"e.mhd", "e.raw"},
     [](const Image<float>& image, const std::string& name) { image.saveMHD(name, false); }},
    {"saveMHD_gz",
     "e.mhd",
     {"e.mhd", "e.raw"},
     [](const Image<float>& image, const std::string& name) { image.saveMHD(name, true); }},
};

std::string folderOf(const WriterCase& c)
{
    return ::testing::TempDir() + "umbx_image_limits/" + c.name + "/";
}

// Names of everything in a folder, hidden temporary files included.
std::vector<std::string> listing(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> contents(const WriterCase& c)
{
    std::map<std::string, std::string> files;
    for (const char* output : c.outputs)
        files[output] = umbx_test::readFile(folderOf(c) + output);
    return files;
}

// Stops every write of this process beyond `limit` bytes of a file with EFBIG
// (instead of the signal that would end it).
void limitFileSize(rlim_t limit)
{
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit rl{limit, limit};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &rl), 0);
}

// The child: the big image of the case named in kCaseVariable cannot be written whole,
// and the writer says so.
const char* const kCaseVariable = "UMBX_IMAGE_LIMITS_CASE";

TEST(WriteFailureChild, WriterReportsTheFailure)
{
    if (!isChild())
        GTEST_SKIP() << "runs in a child process of WriteFailure";
    const char* name = std::getenv(kCaseVariable);
    ASSERT_NE(name, nullptr);
    const auto c = std::find_if(std::begin(kWriters), std::end(kWriters),
                                [&](const WriterCase& w) { return w.name == std::string(name); });
    ASSERT_NE(c, std::end(kWriters)) << name;
    const Image<float> image = bigImage();
    limitFileSize(kFileSizeLimit);
    EXPECT_THROW(c->write(image, folderOf(*c) + c->file), Umbravis::Exception);
}

class WriteFailure : public ::testing::TestWithParam<WriterCase>
{
protected:
    void runFailingChild()
    {
        setenv(kCaseVariable, GetParam().name, 1);
        const umbx_test::ChildRun run =
            umbx_test::runChildTest(kChildFlag, "WriteFailureChild", "WriterReportsTheFailure");
        unsetenv(kCaseVariable);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        ASSERT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
    }
};

TEST_P(WriteFailure, LeavesNoFileOrTheEarlierFileWhole)
{
    if (isChild())
        GTEST_SKIP();
    const WriterCase& c = GetParam();
    const std::string folder = folderOf(c);
    fs::remove_all(folder);
    fs::create_directories(folder);

    // Unlimited, the big image's data are larger than the limit.
    c.write(bigImage(), folder + c.file);
    std::uintmax_t largest = 0;
    for (const char* output : c.outputs)
        largest = std::max(largest, fs::file_size(folder + output));
    EXPECT_GT(largest, kFileSizeLimit);
    fs::remove_all(folder);
    fs::create_directories(folder);

    // No earlier file: nothing is left, no final name and no temporary file.
    runFailingChild();
    EXPECT_EQ(listing(folder), std::vector<std::string>());

    // An earlier complete file keeps every byte.
    c.write(earlierImage(), folder + c.file);
    const auto before = contents(c);
    runFailingChild();
    EXPECT_EQ(contents(c), before);
    std::vector<std::string> expected(c.outputs.begin(), c.outputs.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(folder), expected);
}

INSTANTIATE_TEST_SUITE_P(Writers, WriteFailure, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

// A name as long as the file system allows, given to every writer, is written whole:
// the longest of the case's file names takes the whole limit (the others, and the
// name in a header that points at a data file, are as much longer as the
// reference's). Nothing else is left beside them.
class LongestName : public ::testing::TestWithParam<WriterCase>
{
};

TEST_P(LongestName, IsWrittenWhole)
{
    const WriterCase& c = GetParam();
    const std::string folder = ::testing::TempDir() + "umbx_image_limits/longest_" + c.name + "/";
    fs::remove_all(folder);
    fs::create_directories(folder + "reference");
    const std::size_t limit = std::size_t(pathconf(folder.c_str(), _PC_NAME_MAX));
    std::size_t widest = 0;
    for (const char* output : c.outputs)
        widest = std::max(widest, std::strlen(output));
    // Every name of the table starts with one letter, which the long stem replaces.
    const std::string stem(limit - (widest - 1), 'n');
    const auto lengthened = [&](const std::string& name) { return stem + name.substr(1); };

    const Image<float> image = earlierImage();
    c.write(image, folder + "reference/" + c.file);
    c.write(image, folder + lengthened(c.file));

    std::vector<std::string> expected = {"reference"};
    for (const char* output : c.outputs)
    {
        const std::string name = lengthened(output);
        expected.push_back(name);
        EXPECT_LE(name.size(), limit);
        std::string content = umbx_test::readFile(folder + "reference/" + output);
        for (const std::string other : c.outputs)
            for (std::size_t at = content.find(other); at != std::string::npos;
                 at = content.find(other, at + stem.size()))
                content.replace(at, other.size(), lengthened(other));
        EXPECT_EQ(umbx_test::readFile(folder + name), content) << output;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(folder), expected);
    fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Writers, LongestName, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

// The reader's allocations: compressed data announced as 512 MB of zeros (half a
// megabyte deflated) inflate into a buffer that grows with the data; with the
// address space limited, the growth fails as OutOfMemoryException, not std::bad_alloc.
TEST(ImageAllocationFailureChild, CompressedDataBeyondTheAddressSpace)
{
    if (!isChild())
        GTEST_SKIP() << "runs in a child process of ImageAllocationFailure";
    const std::string path = ::testing::TempDir() + "umbx_image_limits_zeros.mha";
    {
        std::ofstream out(path, std::ios::binary);
        out << "NDims = 3\nDimSize = 8192 8192 2\nElementType = MET_FLOAT\n"
               "CompressedData = True\nElementDataFile = LOCAL\n";
        z_stream stream{};
        ASSERT_EQ(deflateInit(&stream, 1), Z_OK);
        std::vector<unsigned char> zeros(1 << 20, 0), packed(1 << 16);
        for (int block = 0; block <= 512; ++block)
        {
            const bool last = block == 512;
            stream.next_in = zeros.data();
            stream.avail_in = last ? 0 : unsigned(zeros.size());
            do
            {
                stream.next_out = packed.data();
                stream.avail_out = unsigned(packed.size());
                deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
                out.write(reinterpret_cast<const char*>(packed.data()),
                          std::streamsize(packed.size() - stream.avail_out));
            } while (stream.avail_out == 0);
        }
        deflateEnd(&stream);
    }

    // The address space in use now and 128 MB more.
    std::ifstream status("/proc/self/status");
    std::string line;
    rlim_t used = 0;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            used = rlim_t(std::stoull(line.substr(7))) * 1024;
    ASSERT_GT(used, 0u);
    const rlimit rl{used + (rlim_t(128) << 20), RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &rl), 0);

    Image<float> image;
    try
    {
        image.load(path);
        ADD_FAILURE() << "512 MB were allocated within a 128 MB margin";
    }
    catch (const Umbravis::OutOfMemoryException&)
    {
    }
    catch (const std::exception& e)
    {
        ADD_FAILURE() << "unexpected exception: " << e.what();
    }
    EXPECT_EQ(image.getRawData(), nullptr);
}

// Under AddressSanitizer or ThreadSanitizer a limited address space makes the
// sanitizer's own allocations fail (the child hangs or aborts), not the reader's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
#else
constexpr bool kSanitizedBuild = false;
#endif

TEST(ImageAllocationFailure, CompressedDataBeyondTheAddressSpace)
{
    if (isChild())
        GTEST_SKIP();
    if (kSanitizedBuild)
        GTEST_SKIP() << "sanitizer build: with the address space limited (RLIMIT_AS) the "
                        "sanitizer's own allocations fail, not the reader's";
    const umbx_test::ChildRun run = umbx_test::runChildTest(
        kChildFlag, "ImageAllocationFailureChild", "CompressedDataBeyondTheAddressSpace");
    std::remove((::testing::TempDir() + "umbx_image_limits_zeros.mha").c_str());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
}

} // namespace
