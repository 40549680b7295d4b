// Image<T> file writers and readers: every format through one round-trip helper, the
// exact layouts of the text formats, TIFF tags and directories, MetaImage headers written
// by hand (valid and hostile) and outside readers (libtiff, python3-tifffile).

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include "Umbravis/Exception.h"
#include "Umbravis/Image.h"
#include "support/TestFiles.h"
#include "support/ThrownText.h"

using Umbravis::Image;
namespace fs = std::filesystem;
using umbx_test::readFile;

namespace
{

// The folder has a fixed name and nothing here empties it, so files from an earlier run may still
// be there and tests share one name space. A test that checks a file's absence removes it first.
// Creating the folder again is harmless, but a name with a subfolder, such as "out/vol.mhd", needs
// that subfolder made by the caller.
std::string tempPath(const std::string& name)
{
    const fs::path dir = fs::path(::testing::TempDir()) / "umbx_image_io";
    fs::create_directories(dir);
    return (dir / name).string();
}

// Binary mode and the explicit length keep line feeds, carriage returns and zero bytes as given.
// Callers with zero bytes in a literal must build the string with its length, since the plain
// constructor stops at the first zero.
void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), std::streamsize(content.size()));
}

// Asymmetric test volume with negative and fractional values (integers for short), smooth
// enough for deflate to shrink it.
template <typename T> Image<T> makeVolume(unsigned int w, unsigned int h, unsigned int d)
{
    // Width, height and depth differ in the tests that need it, and the three axes carry different
    // weights below, so a swapped axis or a slice written out of order changes the values.
    Image<T> image(w, h, d, T(0));
    for (unsigned int k = 0; k < d; ++k)
        for (unsigned int j = 0; j < h; ++j)
            for (unsigned int i = 0; i < w; ++i)
            {
                // The indices are cast to int because the short formula goes below zero: voxel (0,
                // 1, 0) is 0 - 7 + 0 - 20 = -27, which unsigned arithmetic would wrap. In the
                // other branch the multiplication by a double converts each index first. The
                // largest volumes made of shorts here stay well inside the type's range.
                const double v = std::is_integral<T>::value
                                     ? double(int(i) * 3 - int(j) * 7 + int(k) * 100 - 20)
                                     : (i * 0.125 - j * 2.5 + k * 1000.0 - 3.0) / 7.0;
                image.setPixel(i, j, k, T(v));
            }
    // Three different values show a swapped spacing axis. All are powers of two, so they survive
    // the way through header text exactly and can be compared with EXPECT_EQ.
    image.setSpacing(0.5f, 0.25f, 2.0f);
    return image;
}

using umbx_test::thrownText;

// First line of an exception text without "Error: ".
template <typename F> std::string errorMessage(F&& f)
{
    // Only a leading "Error: " (7 characters) is cut off. A text without a line feed is returned
    // whole, because find() then gives npos and substr() takes everything. Tests use this where
    // the message matters and functionOf() where the throwing method does.
    std::string text = thrownText(std::forward<F>(f));
    if (text.rfind("Error: ", 0) == 0)
        text = text.substr(7);
    return text.substr(0, text.find('\n'));
}

// Takes the method name an exception text reports, from the end of the tag to the end of that
// line. Tests use it to tell which layer refused, for instance loadRAW rather than load. A text
// without the tag gives an empty string, which then fails the caller's comparison.
std::string functionOf(const std::string& text)
{
    const std::string tag = "\t- in Function: ";
    const std::size_t pos = text.find(tag);
    if (pos == std::string::npos)
        return "";
    return text.substr(pos + tag.size(), text.find('\n', pos) - pos - tag.size());
}

// Reads every directory of a TIFF file with libtiff into one volume.
template <typename T> Image<T> readTIFF(const std::string& path)
{
    // TIFFOpen in read mode has already loaded the first directory, so the loop reads first and
    // advances afterwards. T must be the sample type stored in the file, as the scanlines are
    // taken as raw T values. A file that cannot be opened gives a default image, left to the
    // caller's size checks.
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return Image<T>();
    std::vector<T> values;
    uint32_t w = 0, h = 0;
    unsigned int d = 0;
    do
    {
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        std::vector<T> row(w);
        for (uint32_t r = 0; r < h; ++r)
        {
            // Rows are requested in ascending order, which libtiff needs for compressed strips:
            // LZW data cannot be entered at an arbitrary row.
            TIFFReadScanline(tif, row.data(), r, 0);
            values.insert(values.end(), row.begin(), row.end());
        }
        ++d;
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    // The width and height are those of the last directory, so the slices must all have one size.
    // The appended rows then lie in x, y, z order, the order the image's linear index uses.
    Image<T> image(w, h, d, T(0));
    image.setPixels(values.data());
    return image;
}

//------------------------------------------------------------------------------
// One round-trip helper over every format and pixel type
//------------------------------------------------------------------------------

enum class Writer
{
    Save,           // Image::save by extension
    MetaCompressed, // Image::saveMetaHeader(name, true)
    MHD,            // Image::saveMHD(name, false)
    MHDCompressed   // Image::saveMHD(name, true)
};

// Image::load refuses TIFF files (see DispatchRejectsFormatsItCannotRead), so those rows of the
// table have to come back through libtiff.
enum class Reader
{
    Load, // Image::load by extension
    LibTIFF
};

// One row of the table: which writer makes the file, which reader takes it back, and how far the
// result may differ from the original. The file name also selects the format, since Save and Load
// go by its extension.
struct RoundTrip
{
    const char* name;
    const char* file;
    Writer writer;
    Reader reader;
    // Multiplied by the magnitude of each voxel. With 0 the values must be equal. Six significant
    // digits are off by at most 5 parts in a million, so 1e-5 covers the text formats: 1234567
    // written as 1.23457e+06 is off by 3, or 2.4e-6.
    double relative_tolerance;
    // The text formats know no third dimension: a 17 x 9 x 3 volume comes back as 17 x 27 x 1.
    bool flattens_volume;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. Without
// it the output would show the bytes of the struct.
void PrintTo(const RoundTrip& r, std::ostream* os)
{
    *os << r.name;
}

// File stems are kept apart where two rows would otherwise write the same data file: "rt.mhd" puts
// its voxels in a .raw file beside it, and so does "ext.mhd".
const RoundTrip kRoundTrips[] = {
    // ASCII keeps six significant digits (default stream formatting)
    {"ascii_txt", "rt.txt", Writer::Save, Reader::Load, 1e-5, true},
    {"ascii_MAT_upper", "rt.MAT", Writer::Save, Reader::Load, 1e-5, true},
    // MetaImage and TIFF hold the exact bytes of the element type
    {"mhd", "rt.mhd", Writer::Save, Reader::Load, 0, false},
    {"mha", "rt.mha", Writer::Save, Reader::Load, 0, false},
    {"mhd_gzip", "rtz.mhd", Writer::MetaCompressed, Reader::Load, 0, false},
    {"mha_deflate", "rtz.mha", Writer::MetaCompressed, Reader::Load, 0, false},
    {"saveMHD", "ext.mhd", Writer::MHD, Reader::Load, 0, false},
    {"saveMHD_gzip", "extz.mhd", Writer::MHDCompressed, Reader::Load, 0, false},
    {"tif", "rt.tif", Writer::Save, Reader::LibTIFF, 0, false},
    {"tiff_upper", "rt.TIFF", Writer::Save, Reader::LibTIFF, 0, false},
};

// The parameter selects format and tolerance, while the pixel type is a template argument of
// check(), so one test instance covers three types. A failed ASSERT inside check() leaves only
// that call; the remaining types and depths still run.
class ImageRoundTrip : public ::testing::TestWithParam<RoundTrip>
{
protected:
    template <typename T> void check(unsigned int w, unsigned int h, unsigned int d)
    {
        const RoundTrip& rt = GetParam();
        const Image<T> original = makeVolume<T>(w, h, d);
        // The type's name and the depth go into the file name, so the six calls of one test
        // instance do not overwrite each other's header or data file.
        const std::string path =
            tempPath(std::string(typeid(T).name()) + "_" + std::to_string(d) + "_" + rt.file);
        switch (rt.writer)
        {
        case Writer::Save:
            original.save(path);
            break;
        case Writer::MetaCompressed:
            original.saveMetaHeader(path.c_str(), true);
            break;
        case Writer::MHD:
            original.saveMHD(path, false);
            break;
        case Writer::MHDCompressed:
            original.saveMHD(path, true);
            break;
        }

        Image<T> loaded;
        if (rt.reader == Reader::Load)
            loaded.load(path);
        else
            loaded = readTIFF<T>(path);

        SCOPED_TRACE(std::string(rt.name) + " " + typeid(T).name() + " depth " + std::to_string(d));
        ASSERT_EQ(loaded.getWidth(), w);
        if (rt.flattens_volume)
        {
            // The slices are stacked below each other, so rows are multiplied by depth while the
            // linear voxel order stays the same. That is why the loop below can compare by index
            // for both shapes.
            ASSERT_EQ(loaded.getHeight(), h * d);
            ASSERT_EQ(loaded.getDepth(), 1u);
        }
        else
        {
            ASSERT_EQ(loaded.getHeight(), h);
            ASSERT_EQ(loaded.getDepth(), d);
        }
        for (std::size_t i = 0; i < original.getVoxelCount(); ++i)
        {
            const double a = double(original[i]);
            const double b = double(loaded[i]);
            // The tolerance is relative, so a voxel of 0 must come back as exactly 0, in the text
            // formats too.
            ASSERT_NEAR(b, a, rt.relative_tolerance * std::abs(a)) << "voxel " << i;
        }
        if (rt.reader == Reader::Load && !rt.flattens_volume)
        {
            // Text files and TIFF are left out here: the ASCII reader leaves the spacing as it
            // was, and readTIFF() does not read any.
            EXPECT_EQ(loaded.getSpacingX(), 0.5f);
            EXPECT_EQ(loaded.getSpacingY(), 0.25f);
            // a 2-D MetaImage header carries no z spacing (saveMHD always writes three)
            const bool three =
                d > 1 || rt.writer == Writer::MHD || rt.writer == Writer::MHDCompressed;
            // At depth 1 a header from saveMetaHeader has two spacings, and the reader sets the
            // one not given to 0 instead of keeping a default.
            EXPECT_EQ(loaded.getSpacingZ(), three ? 2.0f : 0.0f);
        }
    }
};

// The sides are odd and unequal, so swapped dimensions or a row padded to an even length would
// show. Depth 1 takes the two-dimensional header path and depth 3 the volume path.
TEST_P(ImageRoundTrip, EveryPixelTypeInTwoAndThreeDimensions)
{
    for (unsigned int depth : {1u, 3u})
    {
        check<float>(17, 9, depth);
        check<short>(17, 9, depth);
        check<double>(17, 9, depth);
    }
}

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique, which the "name" column of the table must respect.
INSTANTIATE_TEST_SUITE_P(Formats, ImageRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

//------------------------------------------------------------------------------
// Writers
//------------------------------------------------------------------------------

TEST(ImageWriter, DispatchByExtension)
{
    // The extensions are compared without regard to case. The content, not the name, shows which
    // writer ran: blanks between values for text, and the byte order mark "II" of a little-endian
    // TIFF.
    const Image<float> image = makeVolume<float>(2, 2, 1);
    image.save(tempPath("UPPER.TXT"));
    EXPECT_NE(readFile(tempPath("UPPER.TXT")).find(' '), std::string::npos);
    image.save(tempPath("upper.TIF"));
    EXPECT_EQ(readFile(tempPath("upper.TIF")).substr(0, 2), "II");

    const std::string unknown = "Unknown file format.";
    const std::string jpg = thrownText([&] { image.save(tempPath("a.jpg")); });
    EXPECT_EQ(jpg.rfind("Error: " + unknown + "\n", 0), 0u) << jpg;
    EXPECT_EQ(functionOf(jpg), "save");
    // nothing stands before the dot
    EXPECT_EQ(errorMessage([&] { image.save(".mha"); }), unknown);
}

TEST(ImageWriter, ASCIILayout)
{
    Image<float> image(3, 1, 2, 0.0f);
    // The values cover the cases of default stream formatting: seven digits are rounded to six
    // (1234567 gives 1.23457e+06), a small number takes an exponent (1e-07) and whole numbers have
    // no decimal point. The two slices of one row each become two lines.
    const float values[6] = {0.5f, -2, 1234567.0f, 3, 1e-7f, 42};
    image.setPixels(values);
    image.saveASCII(tempPath("layout.txt").c_str());
    // one blank between values, one line feed per row, none after the last
    EXPECT_EQ(readFile(tempPath("layout.txt")), "0.5 -2 1.23457e+06\n3 1e-07 42");

    // The path lies in a folder that does not exist, so opening the file fails. The message must
    // name the path as given and come from the writer itself.
    const std::string text = thrownText([&] { image.saveASCII("/nonexistent/dir/a.txt"); });
    EXPECT_EQ(text.rfind("Error: The file (/nonexistent/dir/a.txt) cannot be created\n", 0), 0u);
    EXPECT_EQ(functionOf(text), "saveASCII");
}

TEST(ImageWriter, PGMScalesToSixteenBits)
{
    Image<float> image(2, 2, 1, 0.0f);
    // The smallest value maps to 0 and the largest to 65535. Here the range is 3, so 1 becomes
    // 65535 / 3 = 21845 and 2 becomes 43690, both without a remainder.
    const float values[4] = {0, 1, 2, 3};
    image.setPixels(values);
    image.save(tempPath("ramp.pgm"));
    EXPECT_EQ(readFile(tempPath("ramp.pgm")), "P2\n#Umbravis\n2 2\n65535\n0 21845\n43690 65535\n");

    // a volume stacks its slices: size line width, height x depth
    Image<short> volume(3, 1, 2, 0);
    // Results are truncated, not rounded. With minimum -30000 and range 60000, the value 0 gives
    // 30000 / 60000 * 65535 = 32767.5, written as 32767, and 3 gives 32770.78, written as 32770.
    const short v[6] = {-30000, 0, 30000, 1, 2, 3};
    volume.setPixels(v);
    volume.savePGM(tempPath("volume.pgm").c_str());
    // the range 60000 does not fit a short: computed without wrapping
    EXPECT_EQ(readFile(tempPath("volume.pgm")),
              "P2\n#Umbravis\n3 2\n65535\n0 32767 65535\n32768 32769 32770\n");

    // With equal minimum and maximum the range is 0 and the scaling would divide by it; such an
    // image is written as zeros.
    const Image<double> constant(2, 1, 1, 4.0);
    constant.savePGM(tempPath("constant.pgm").c_str());
    EXPECT_EQ(readFile(tempPath("constant.pgm")), "P2\n#Umbravis\n2 1\n65535\n0 0\n");

    // The refusal comes from the search for the minimum, before any scaling, so the reported
    // function is getMinValue and not savePGM.
    const Image<float> empty;
    const std::string text = thrownText([&] { empty.savePGM(tempPath("empty.pgm").c_str()); });
    EXPECT_EQ(text.rfind("Error: Empty image\n", 0), 0u) << text;
    EXPECT_EQ(functionOf(text), "getMinValue");
}

// Plain PGM of odd sizes (not a multiple of any line length) read by netpbm and
// ImageMagick, where installed: both refuse a file whose last value is not followed by
// white space.
TEST(ImageWriter, PGMReadByNetpbmAndImageMagick)
{
    // The shell's exit status tells whether a tool exists. One of the two is enough to run the
    // test; it is skipped when both are absent.
    const bool netpbm = std::system("command -v pamfile >/dev/null 2>&1") == 0;
    const bool magick = std::system("command -v identify >/dev/null 2>&1") == 0;
    if (!netpbm && !magick)
        GTEST_SKIP() << "neither netpbm nor ImageMagick is installed";
    for (const auto& size : {std::pair<unsigned, unsigned>{101, 99}, {1, 1}, {17, 3}})
    {
        Image<float> image(size.first, size.second, 1, 0.0f);
        // The values 0 to 22 repeat, so their scaled numbers have different lengths and the text
        // lines do not fall into a regular pattern. The 1 x 1 image is constant and tests a file
        // with a single value.
        for (std::size_t i = 0; i < image.getVoxelCount(); ++i)
            image[i] = float(i % 23);
        const std::string path = tempPath("odd_" + std::to_string(size.first) + "x" +
                                          std::to_string(size.second) + ".pgm");
        image.save(path);
        const std::string text = readFile(path);
        ASSERT_EQ(text.back(), '\n');
        const std::string dims = std::to_string(size.first) + " by " + std::to_string(size.second);
        if (netpbm)
        {
            // The output of both commands is collected in one file, so a failure can show what the
            // tools said. pamfile describes the image, while pamtopnm has to convert it and so
            // reads the values as well. The && makes a failure of either one give a non-zero
            // status.
            const std::string out = path + ".pamfile";
            ASSERT_EQ(std::system(("pamfile " + path + " > " + out + " 2>&1 && pamtopnm " + path +
                                   " > /dev/null 2>> " + out)
                                      .c_str()),
                      0)
                << readFile(out);
            EXPECT_NE(readFile(out).find("PGM plain, " + dims), std::string::npos) << readFile(out);
        }
        if (magick)
        {
            const std::string out = path + ".identify";
            ASSERT_EQ(std::system(("identify " + path + " > " + out + " 2>&1").c_str()), 0)
                << readFile(out);
            EXPECT_NE(
                readFile(out).find(std::to_string(size.first) + "x" + std::to_string(size.second)),
                std::string::npos)
                << readFile(out);
        }
    }
}

TEST(ImageWriter, RawBytesPlainAndGzip)
{
    const Image<short> image = makeVolume<short>(5, 4, 3);
    // The expected file content is the image's own memory: 5 x 4 x 3 voxels of 2 bytes are 120
    // bytes, with no header.
    const std::string bytes(reinterpret_cast<const char*>(image.getRawData()), 5 * 4 * 3 * 2);

    image.save(tempPath("plain.raw"));
    EXPECT_EQ(readFile(tempPath("plain.raw")), bytes);

    image.saveRaw(tempPath("packed.raw.gz").c_str(), true);
    // The two magic bytes have to be checked separately, because gzread() passes a file that is
    // not compressed through unchanged. Reading the right values back would not prove that saveRaw
    // compressed anything.
    const std::string gz = readFile(tempPath("packed.raw.gz"));
    ASSERT_GE(gz.size(), 2u);
    EXPECT_EQ((unsigned char)gz[0], 0x1f); // gzip magic
    EXPECT_EQ((unsigned char)gz[1], 0x8b);
    gzFile file = gzopen(tempPath("packed.raw.gz").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // The buffer is 16 bytes larger than the expected 120, so a stream that is too long gives a
    // larger count and fails the comparison instead of being cut to the right length.
    std::string inflated(bytes.size() + 16, '\0');
    const int n = gzread(file, &inflated[0], unsigned(inflated.size()));
    gzclose(file);
    ASSERT_EQ(n, int(bytes.size()));
    inflated.resize(n);
    EXPECT_EQ(inflated, bytes);

    const std::string text = thrownText([&] { image.saveRaw("/nonexistent/dir/a.raw.gz", true); });
    EXPECT_EQ(text.rfind("Error: The file (/nonexistent/dir/a.raw.gz) cannot be created\n", 0), 0u);
    EXPECT_EQ(functionOf(text), "saveRaw");
}

TEST(ImageWriter, MetaImageHeaderWithSeparateData)
{
    // tempPath() creates only the common folder. Writing into a subfolder also shows that
    // ElementDataFile holds the bare file name, which a reader resolves from the header's folder.
    fs::create_directories(tempPath("out"));
    const Image<float> volume = makeVolume<float>(3, 2, 4);
    volume.save(tempPath("out/vol.mhd"));
    EXPECT_EQ(readFile(tempPath("out/vol.mhd")), "ObjectType = Image\n"
                                                 "NDims = 3\n"
                                                 "DimSize = 3 2 4\n"
                                                 "ElementType = MET_FLOAT\n"
                                                 "ElementSize = 1 1 1\n"
                                                 "ElementSpacing = 0.5 0.25 2\n"
                                                 "ElementByteOrderMSB = False\n"
                                                 "CompressedData = False\n"
                                                 "ElementDataFile = vol.raw\n");
    // 3 x 2 x 4 voxels of 4 bytes, 96 in all: the data file holds the voxels and nothing else.
    EXPECT_EQ(fs::file_size(tempPath("out/vol.raw")), 3u * 2 * 4 * 4);

    // the element type matches the bytes of the data file; .MHD gives .raw
    const Image<short> ct = makeVolume<short>(3, 2, 1);
    // Depth 1 takes the two-dimensional form: NDims is 2, and DimSize, ElementSize and
    // ElementSpacing have two values each. With compression the data file's name ends in .raw.gz.
    ct.saveMetaHeader(tempPath("out/ct.MHD").c_str(), true);
    const std::string header = readFile(tempPath("out/ct.MHD"));
    EXPECT_NE(header.find("NDims = 2\nDimSize = 3 2\nElementType = MET_SHORT\n"
                          "ElementSize = 1 1\nElementSpacing = 0.5 0.25\n"),
              std::string::npos)
        << header;
    // the compressed byte count is the size of the gzip data file
    ASSERT_TRUE(fs::exists(tempPath("out/ct.raw.gz")));
    EXPECT_NE(header.find("CompressedData = True\nCompressedDataSize = " +
                          std::to_string(fs::file_size(tempPath("out/ct.raw.gz"))) +
                          "\nElementDataFile = ct.raw.gz\n"),
              std::string::npos)
        << header;

    // With float and short above, this completes the three element types. The reader takes the
    // voxel size from this word, so a wrong one would misread the data file.
    const Image<double> d(2, 2, 1, 1.5);
    d.save(tempPath("out/d.mhd"));
    EXPECT_NE(readFile(tempPath("out/d.mhd")).find("ElementType = MET_DOUBLE\n"),
              std::string::npos);
}

TEST(ImageWriter, MetaImageAppendedData)
{
    const Image<float> image = makeVolume<float>(4, 3, 2);
    image.save(tempPath("scan.mha"));
    const std::string file = readFile(tempPath("scan.mha"));
    const std::string last = "ElementDataFile = LOCAL\n";
    const std::size_t pos = file.find(last);
    ASSERT_NE(pos, std::string::npos);
    // The data start directly after the line feed of the last header line. The exact file size
    // rules out padding before the 96 data bytes as well as anything after them.
    const std::size_t header = pos + last.size();
    ASSERT_EQ(file.size(), header + 4 * 3 * 2 * 4);
    EXPECT_EQ(std::memcmp(file.data() + header, image.getRawData(), 4 * 3 * 2 * 4), 0);
}

TEST(ImageWriter, IncompressibleAppendedDataLeavesNoFile)
{
    // four bytes cannot deflate into four bytes (zlib header and trailer alone take six)
    const Image<float> tiny(1, 1, 1, 3.0f);
    // A file left by an earlier run would make the absence check at the end meaningless, so it is
    // removed before the save.
    const std::string path = tempPath("tiny.mha");
    fs::remove(path);
    const std::string text = thrownText([&] { tiny.saveMetaHeader(path.c_str(), true); });
    EXPECT_NE(text.find(path), std::string::npos) << text;
    EXPECT_EQ(functionOf(text), "saveMetaHeader");
    EXPECT_FALSE(fs::exists(path));
}

TEST(ImageWriter, ExtendedMetaImageHeader)
{
    // A depth of 1 is chosen because this writer differs from saveMetaHeader there: it keeps NDims
    // = 3 and writes the third size and spacing.
    const Image<float> image = makeVolume<float>(3, 2, 1);
    image.saveMHD(tempPath("extended.mhd"), false);
    EXPECT_EQ(readFile(tempPath("extended.mhd")), "ObjectType = Image\n"
                                                  "NDims = 3\n"
                                                  "BinaryData = True\n"
                                                  "BinaryDataByteOrderMSB = False\n"
                                                  "CompressedData = False\n"
                                                  "TransformMatrix = 1 0 0 0 1 0 0 0 1\n"
                                                  "Offset = 0 0 0\n"
                                                  "CenterOfRotation = 0 0 0\n"
                                                  "AnatomicalOrientation = RAI\n"
                                                  "ElementSpacing = 0.5 0.25 2\n"
                                                  "DimSize = 3 2 1\n"
                                                  "ElementType = MET_FLOAT\n"
                                                  "ElementDataFile = extended.raw\n");
    EXPECT_EQ(fs::file_size(tempPath("extended.raw")), 3u * 2 * 4);

    const std::string text = thrownText([&] { image.saveMHD("/nonexistent/dir/x.mhd", false); });
    EXPECT_EQ(text.rfind("Error: Cannot open the file\n", 0), 0u) << text;
    EXPECT_EQ(functionOf(text), "saveMHD");

    // A header that opens but cannot be written whole (a link to /dev/full) says so, and
    // its data file is not left behind.
    if (fs::exists("/dev/full"))
    {
        // /dev/full opens normally and fails with "no space left" once data are written, which
        // separates a write error from the open error above. The link gives the device a name
        // ending in .mhd. An old link must go first, since create_symlink fails on an existing
        // name.
        const std::string full = tempPath("extended_full.mhd");
        fs::remove(full);
        fs::remove(tempPath("extended_full.raw"));
        fs::create_symlink("/dev/full", full);
        const std::string failed = thrownText([&] { image.saveMHD(full, false); });
        EXPECT_EQ(failed.rfind("Error: The file (" + full + ") cannot be written\n", 0), 0u)
            << failed;
        EXPECT_FALSE(fs::exists(tempPath("extended_full.raw")));
        // Removes the link itself; fs::remove does not follow it to the device.
        fs::remove(full);
    }
}

//------------------------------------------------------------------------------
// TIFF tags and directories, checked with libtiff
//------------------------------------------------------------------------------

struct TIFFTags
{
    // TIFFGetField writes through untyped variable arguments, so each member must have the exact
    // width libtiff uses for its tag: 16 bits, 32 bits or a double. The zeros remain when a tag is
    // absent, so a missing tag fails a comparison with a non-zero value.
    uint16_t bits = 0, format = 0, compression = 0, photometric = 0, orientation = 0;
    uint16_t samples = 0, planar = 0, min16 = 0, max16 = 0;
    double smin = 0, smax = 0;
    uint32_t width = 0, height = 0, rows_per_strip = 0;
    std::string software;
};

// Collects the tags of every directory in file order, so an index into the result is a slice
// number. A file that cannot be opened gives an empty vector, which the callers' size checks
// catch.
std::vector<TIFFTags> readTags(const std::string& path)
{
    std::vector<TIFFTags> dirs;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return dirs;
    do
    {
        // A fresh struct for each directory, so a tag missing from one slice cannot keep the value
        // of the slice before.
        TIFFTags t;
        char* software = nullptr;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height);
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &t.bits);
        TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &t.format);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &t.compression);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric);
        TIFFGetField(tif, TIFFTAG_ORIENTATION, &t.orientation);
        TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samples);
        TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &t.planar);
        TIFFGetField(tif, TIFFTAG_MINSAMPLEVALUE, &t.min16);
        TIFFGetField(tif, TIFFTAG_MAXSAMPLEVALUE, &t.max16);
        TIFFGetField(tif, TIFFTAG_SMINSAMPLEVALUE, &t.smin);
        TIFFGetField(tif, TIFFTAG_SMAXSAMPLEVALUE, &t.smax);
        TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &t.rows_per_strip);
        // libtiff owns the string and releases it when the next directory is read or the file
        // closed, so it is copied at once.
        if (TIFFGetField(tif, TIFFTAG_SOFTWARE, &software) && software)
            t.software = software;
        dirs.push_back(t);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return dirs;
}

TEST(ImageTIFF, TagsPerElementType)
{
    // At 5 x 3 x 1 the range is negative throughout, from (0 - 5 - 3) / 7 = -1.143 to (0.5 - 3) /
    // 7 = -0.357. That is why both 16-bit tags are expected to be 0 below, while the signed tags
    // hold the real range.
    const Image<float> f = makeVolume<float>(5, 3, 1);
    f.save(tempPath("tags_f.tif"));
    auto dirs = readTags(tempPath("tags_f.tif"));
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(dirs[0].width, 5u);
    EXPECT_EQ(dirs[0].height, 3u);
    EXPECT_EQ(dirs[0].bits, 32);
    EXPECT_EQ(dirs[0].format, SAMPLEFORMAT_IEEEFP);
    EXPECT_EQ(dirs[0].compression, COMPRESSION_LZW);
    EXPECT_EQ(dirs[0].photometric, PHOTOMETRIC_MINISBLACK);
    EXPECT_EQ(dirs[0].orientation, ORIENTATION_TOPLEFT);
    EXPECT_EQ(dirs[0].samples, 1);
    EXPECT_EQ(dirs[0].planar, PLANARCONFIG_CONTIG);
    EXPECT_EQ(dirs[0].software, "Umbravis-1.0.0");
    // exact float range in the signed tags, the 16-bit tags clamped to [0, 65535]
    EXPECT_FLOAT_EQ(float(dirs[0].smin), f.getMinValue());
    EXPECT_FLOAT_EQ(float(dirs[0].smax), f.getMaxValue());
    EXPECT_EQ(dirs[0].min16, 0);
    EXPECT_EQ(dirs[0].max16, 0);

    // double: 64-bit IEEE samples
    makeVolume<double>(5, 3, 1).save(tempPath("tags_d.tif"));
    dirs = readTags(tempPath("tags_d.tif"));
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(dirs[0].bits, 64);
    EXPECT_EQ(dirs[0].format, SAMPLEFORMAT_IEEEFP);

    // short: 16-bit signed integers; inverted photometric
    const Image<short> s = makeVolume<short>(5, 3, 1);
    // The second argument selects the inverted display, in which the smallest value is white. It
    // affects the photometric tag; the range tags still hold the image's own minimum and maximum,
    // here -34 and -8.
    s.saveTIFF(tempPath("tags_s.tif").c_str(), true);
    dirs = readTags(tempPath("tags_s.tif"));
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(dirs[0].bits, 16);
    EXPECT_EQ(dirs[0].format, SAMPLEFORMAT_INT);
    EXPECT_EQ(dirs[0].photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(dirs[0].smin, double(s.getMinValue()));
    EXPECT_EQ(dirs[0].smax, double(s.getMaxValue()));
    EXPECT_EQ(dirs[0].min16, 0); // negative: clamped to 0
    const Image<short> positive(2, 2, 1, 1234);
    positive.save(tempPath("tags_p.tif"));
    dirs = readTags(tempPath("tags_p.tif"));
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(dirs[0].min16, 1234); // in range: kept as is
    EXPECT_EQ(dirs[0].max16, 1234);

    const std::string text = thrownText([&] { f.saveTIFF("/nonexistent/dir/a.tif", false); });
    EXPECT_EQ(text.rfind("Error: The file (/nonexistent/dir/a.tif) cannot be created\n", 0), 0u)
        << text;
    EXPECT_EQ(functionOf(text), "saveTIFF");
}

TEST(ImageTIFF, OneDirectoryPerSliceInOrder)
{
    // The slices lie about 1000 / 7 = 143 apart, so their ranges do not overlap. Tags holding the
    // range of the whole volume, or directories in another order, would fail the comparison for
    // each slice.
    const Image<float> volume = makeVolume<float>(6, 4, 3);
    volume.save(tempPath("three.tif"));
    const auto dirs = readTags(tempPath("three.tif"));
    ASSERT_EQ(dirs.size(), 3u);
    for (unsigned int k = 0; k < 3; ++k)
    {
        EXPECT_EQ(dirs[k].width, 6u);
        EXPECT_EQ(dirs[k].height, 4u);
        EXPECT_FLOAT_EQ(float(dirs[k].smin), volume.getMinValue(k)) << "slice " << k;
        EXPECT_FLOAT_EQ(float(dirs[k].smax), volume.getMaxValue(k)) << "slice " << k;
    }

    TIFF* tif = TIFFOpen(tempPath("three.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(tif), 3);
    TIFFClose(tif);

    // tiffinfo (libtiff-tools), where installed, sees the same three directories
    if (std::system("command -v tiffinfo >/dev/null 2>&1") == 0)
    {
        const std::string out = tempPath("tiffinfo.txt");
        ASSERT_EQ(
            std::system(("tiffinfo " + tempPath("three.tif") + " > " + out + " 2>&1").c_str()), 0);
        const std::string info = readFile(out);
        std::size_t directories = 0;
        // Counts the headings tiffinfo prints, one per directory. The search goes on one character
        // after the last hit; starting at the hit itself would find it again for ever.
        for (std::size_t p = info.find("TIFF Directory"); p != std::string::npos;
             p = info.find("TIFF Directory", p + 1))
            ++directories;
        EXPECT_EQ(directories, 3u) << info;
    }
}

// python3-tifffile reads the files with the same values (shape and every voxel printed as
// repr, compared against the image's own values).
TEST(ImageTIFF, ReadByTifffile)
{
    // The full path selects the system's interpreter, whatever python3 comes first on the PATH,
    // and the module is looked for in that same one.
    const char* python = "/usr/bin/python3";
    if (std::system((std::string(python) + " -c 'import tifffile' >/dev/null 2>&1").c_str()) != 0)
    {
        // With the variable CI set, a missing module is a failure instead of a skip, so an
        // automated run cannot lose this test unnoticed.
        if (std::getenv("CI"))
            FAIL() << "python3-tifffile is not installed";
        GTEST_SKIP() << "python3-tifffile is not installed";
    }

    // The macro must expand to a string and be defined by the build. The script has to print three
    // lines, in this order: the shape, the element type and the values.
    const std::string script = std::string(UMBX_TEST_DATA_DIR) + "/read_tiff_with_tifffile.py";

    // A generic lambda, so the pixel type follows from the image passed in and only the expected
    // type name is given by hand. An ASSERT that fails returns from the lambda alone, and the
    // other images are still checked.
    auto check = [&](auto image, const char* dtype)
    {
        using T = typename std::decay_t<decltype(image)>;
        (void)sizeof(T);
        const std::string name = tempPath(std::string("tifffile_") + dtype + "_" +
                                          std::to_string(image.getDepth()) + ".tif");
        image.save(name);
        const std::string out = name + ".txt";
        ASSERT_EQ(
            std::system(
                (std::string(python) + " " + script + " " + name + " > " + out + " 2>&1").c_str()),
            0)
            << readFile(out);
        std::istringstream lines(readFile(out));
        std::string shape, type, values;
        std::getline(lines, shape);
        std::getline(lines, type);
        std::getline(lines, values);
        // The slowest axis comes first, opposite to the image's own order. A 37 x 29 image gives
        // "29 37", and with three slices "3 29 37"; a single slice has no depth entry.
        const std::string expected_shape =
            (image.getDepth() > 1 ? std::to_string(image.getDepth()) + " " : std::string()) +
            std::to_string(image.getHeight()) + " " + std::to_string(image.getWidth());
        EXPECT_EQ(shape, expected_shape);
        EXPECT_EQ(type, dtype);
        std::istringstream in(values);
        for (std::size_t i = 0; i < image.getVoxelCount(); ++i)
        {
            double v = 0;
            ASSERT_TRUE(in >> v) << "voxel " << i;
            // Compared without tolerance, so the printed text must give back the exact double
            // value of the voxel, for the float image too.
            EXPECT_EQ(v, double(image[i])) << dtype << " voxel " << i;
        }
    };
    for (unsigned int depth : {1u, 3u})
    {
        // large enough for the LZW code width to grow past 9 bits
        check(makeVolume<float>(37, 29, depth), "float32");
        check(makeVolume<short>(37, 29, depth), "int16");
        check(makeVolume<double>(37, 29, depth), "float64");
    }
}

//------------------------------------------------------------------------------
// An independent MetaImage reader: parses the header line by line, takes the data the
// header announces and checks them against the written image.
//------------------------------------------------------------------------------

template <typename T>
void checkWithIndependentReader(const std::string& header_path, const Image<T>& image)
{
    // Shares no code with Image::load, so an error made alike in the library's writer and reader
    // would still show here. It expects the keys of saveMetaHeader; headers from saveMHD name the
    // byte order differently and would fail.
    const std::string file = readFile(header_path);
    std::map<std::string, std::string> fields;
    std::size_t pos = 0;
    std::string data;
    while (pos < file.size())
    {
        const std::size_t end = file.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        const std::string line = file.substr(pos, end - pos);
        // Moved past the line feed before the line is examined, so that after the ElementDataFile
        // line it points to the first appended byte. The loop must stop there, as the bytes that
        // follow are voxels and not text.
        pos = end + 1;
        const std::size_t eq = line.find(" = ");
        ASSERT_NE(eq, std::string::npos) << line;
        fields[line.substr(0, eq)] = line.substr(eq + 3);
        if (line.substr(0, eq) == "ElementDataFile")
            break;
    }
    const std::map<std::string, std::pair<std::string, std::size_t>> types = {
        {typeid(float).name(), {"MET_FLOAT", 4}},
        {typeid(short).name(), {"MET_SHORT", 2}},
        {typeid(double).name(), {"MET_DOUBLE", 8}}};
    // A key missing from the header gives an empty string through operator[], which fails the
    // comparison like a wrong value would.
    EXPECT_EQ(fields["ElementType"], types.at(typeid(T).name()).first);
    EXPECT_EQ(fields["ElementByteOrderMSB"], "False");
    std::istringstream dims(fields["DimSize"]);
    // Multiplies the sizes and counts them as well, so that NDims can be checked against the
    // number of values really given in DimSize.
    std::size_t count = 1, n = 0, v = 0;
    while (dims >> v)
    {
        count *= v;
        ++n;
    }
    EXPECT_EQ(std::to_string(n), fields["NDims"]);
    if (fields["ElementDataFile"] == "LOCAL")
        data = file.substr(pos);
    else
        data = readFile((fs::path(header_path).parent_path() / fields["ElementDataFile"]).string());
    ASSERT_EQ(data.size(), count * sizeof(T));
    EXPECT_EQ(std::memcmp(data.data(), image.getRawData(), data.size()), 0);
}

TEST(ImageWriter, MetaImageReadByIndependentParser)
{
    // Covers a separate data file and appended data, two and three dimensions, and the three
    // element types in as few files as possible. Every data size is a product of unequal sides.
    const Image<short> ct = makeVolume<short>(6, 5, 4);
    ct.save(tempPath("indep_ct.mhd"));
    checkWithIndependentReader(tempPath("indep_ct.mhd"), ct);
    const Image<float> f = makeVolume<float>(6, 5, 1);
    f.save(tempPath("indep_f.mha"));
    checkWithIndependentReader(tempPath("indep_f.mha"), f);
    const Image<double> d = makeVolume<double>(3, 5, 2);
    d.save(tempPath("indep_d.mha"));
    checkWithIndependentReader(tempPath("indep_d.mha"), d);
}

//------------------------------------------------------------------------------
// Readers
//------------------------------------------------------------------------------

TEST(ImageReader, DispatchRejectsFormatsItCannotRead)
{
    // None of these files is created by the test. The refusal must come from the extension alone,
    // before the file is looked for, or a missing-file error would appear instead.
    Image<float> image;
    const struct
    {
        const char* file;
        const char* message;
    } cases[] = {
        {"a.pgm", "Loading PGM files is not implemented."},
        {"a.RAW", "Loading RAW files is not implemented."},
        {"a.dcm", "Loading DICOM files is not implemented."},
        {"a.tif", "Loading TIFF files is not implemented."},
        {"a.tiff", "Loading TIFF files is not implemented."},
        {"a.jpeg", "Loading JPEG files is not implemented."},
        {"a.png", "Unknown file format."},
    };
    for (const auto& c : cases)
    {
        const std::string text = thrownText([&] { image.load(c.file); });
        EXPECT_EQ(text.rfind(std::string("Error: ") + c.message + "\n", 0), 0u) << text;
        EXPECT_EQ(functionOf(text), "load") << c.file;
    }
}

TEST(ImageReader, ASCIIMatrices)
{
    // Comment lines and empty lines are skipped, and text after the numbers of a row is ignored,
    // so this is a matrix of 3 columns and 2 rows. The spacing set below has no source in the file
    // and must survive the load.
    writeFile(tempPath("m.txt"), "# comment\n\n1 2 3\n4 5 6 trailing words\n");
    Image<float> image;
    image.setSpacing(0.5f, 2.0f, 3.0f);
    image.load(tempPath("m.txt"));
    ASSERT_EQ(image.getWidth(), 3u);
    ASSERT_EQ(image.getHeight(), 2u);
    ASSERT_EQ(image.getDepth(), 1u);
    EXPECT_EQ(image.getPixel(2, 1, 0), 6.0f);
    EXPECT_EQ(image.getSpacingX(), 0.5f); // spacing left as it was

    // A file without any values is not an error: it gives a 0 x 0 x 1 image without pixel memory.
    writeFile(tempPath("comments.dat"), "# only\n\n# comments\n");
    Image<float> none;
    none.load(tempPath("comments.dat"));
    EXPECT_EQ(none.getWidth(), 0u);
    EXPECT_EQ(none.getHeight(), 0u);
    EXPECT_EQ(none.getDepth(), 1u);
    EXPECT_EQ(none.getRawData(), nullptr);

    // rows of 3, 3 and 2 values; a last line of blanks only: both invalid, image unchanged
    for (const char* content : {"1 2 3\n4 5 6\n7 8\n", "1 2\n3 4\n   \n"})
    {
        // In contrast to the empty line accepted above, a line of blanks counts as a row of no
        // values and breaks the equal row length. The image still holds the 3 x 2 matrix from
        // before, which is how the checks below see that a failed load changed nothing.
        writeFile(tempPath("bad.mat"), content);
        const std::string text = thrownText([&] { image.load(tempPath("bad.mat")); });
        EXPECT_EQ(text.rfind("Error: The file (" + tempPath("bad.mat") + ") is invalid\n", 0), 0u)
            << text;
        EXPECT_EQ(functionOf(text), "loadASCII");
        EXPECT_EQ(image.getWidth(), 3u);
        EXPECT_EQ(image.getPixel(2, 1, 0), 6.0f);
    }
    EXPECT_EQ(errorMessage([&] { image.load(tempPath("missing.txt")); }),
              "The file (" + tempPath("missing.txt") + ") does not exist");
}

// Header with appended unsigned 16-bit data.
std::string ushortHeader(const std::string& extra = "")
{
    // `extra` is placed between whole lines and must end with a line feed of its own.
    // ElementDataFile has to stay last, because the appended data begin right after its line.
    return "ObjectType = Image\nNDims = 2\nDimSize = 4 3\n" + extra +
           "ElementType = MET_USHORT\nElementDataFile = LOCAL\n";
}

TEST(ImageReader, AppendedUnsignedShortDataAndByteOrder)
{
    // Element i consists of the bytes i + 1 and i + 2. They differ, so the two byte orders give
    // different numbers: the first element is 1 + 2 * 256 = 513 with the low byte first, and 1 *
    // 256 + 2 = 258 with the high byte first.
    std::string data;
    for (int i = 0; i < 12; ++i)
    {
        data += char(i + 1);
        data += char(i + 2);
    }
    writeFile(tempPath("u16.mha"), ushortHeader() + data);
    Image<float> image;
    image.load(tempPath("u16.mha"));
    ASSERT_EQ(image.getWidth(), 4u);
    ASSERT_EQ(image.getHeight(), 3u);
    ASSERT_EQ(image.getDepth(), 1u);
    EXPECT_EQ(image[0], 513.0f); // bytes 1, 2 least significant first
    EXPECT_EQ(image[11], float(12 + 13 * 256));
    EXPECT_EQ(image.getSpacingZ(), 0.0f); // not given: 0

    writeFile(tempPath("u16msb.mha"), ushortHeader("ElementByteOrderMSB = True\n") + data);
    image.load(tempPath("u16msb.mha"));
    EXPECT_EQ(image[0], 258.0f);

    // a header line ended by a carriage return and a line feed
    std::string crlf = ushortHeader();
    // Inserted before the last line feed, so only the ElementDataFile line ends in both
    // characters. The reader must still recognise the word LOCAL and begin the data after the line
    // feed; one byte off would change 513.
    crlf.insert(crlf.size() - 1, "\r");
    writeFile(tempPath("u16crlf.mha"), crlf + data);
    image.load(tempPath("u16crlf.mha"));
    EXPECT_EQ(image[0], 513.0f);

    // one byte short of 24
    writeFile(tempPath("u16short.mha"), ushortHeader() + data.substr(0, 23));
    const std::string text = thrownText([&] { image.load(tempPath("u16short.mha")); });
    EXPECT_EQ(text.rfind("Error: The file size of \"" + tempPath("u16short.mha") +
                             "\" is too small to contained the specified raw data.\n",
                         0),
              0u)
        << text;
    EXPECT_EQ(functionOf(text), "loadRAW");
    // a failure in the raw reader leaves the image empty
    EXPECT_EQ(image.getRawData(), nullptr);
    // Unlike an error in the header, this one is found after the old content has been given up.
    // The image that held 12 voxels a moment ago has none.
    EXPECT_EQ(image.getWidth(), 0u);
    EXPECT_EQ(image.getDepth(), 0u);
}

TEST(ImageReader, EveryElementTypeConverts)
{
    // Each case is a complete one-voxel file. The bytes are low byte first, the order assumed when
    // the header does not name one. Signed and unsigned types are paired so that a mixed-up sign
    // shows: FE FF is -2 as a short and 65534 as an unsigned short.
    struct Case
    {
        const char* word;
        std::string bytes; // one element, least significant byte first
        double expected;
    };
    // Their bytes are taken from memory, which matches the file's low-byte-first order on a
    // little-endian machine.
    const float f = -2.5f;
    const double d = 1e10;
    const Case cases[] = {
        {"MET_CHAR", std::string(1, char(-5)), -5},
        {"MET_UCHAR", std::string(1, char(250)), 250},
        {"MET_SHORT", std::string("\xfe\xff", 2), -2},
        {"MET_USHORT", std::string("\xfe\xff", 2), 65534},
        {"MET_INT", std::string("\xfd\xff\xff\xff", 4), -3},
        {"MET_UINT", std::string("\x00\x00\x00\x80", 4), 2147483648.0},
        {"MET_FLOAT", std::string(reinterpret_cast<const char*>(&f), 4), -2.5},
        {"MET_DOUBLE", std::string(reinterpret_cast<const char*>(&d), 8), 1e10},
    };
    for (const Case& c : cases)
    {
        writeFile(tempPath("one.mha"), std::string("NDims = 1\nDimSize = 1\nElementType = ") +
                                           c.word + "\nElementDataFile = LOCAL\n" + c.bytes);
        // A double holds every value of the eight element types exactly, so the results can be
        // compared for equality. The largest unsigned case, 2147483648, would turn negative if
        // read as a signed int.
        Image<double> image;
        image.load(tempPath("one.mha"));
        ASSERT_EQ(image.getVoxelCount(), 1u) << c.word;
        EXPECT_EQ(image[0], c.expected) << c.word;
    }
    // The type is passed by its typeid name, independently of the image's own pixel type: an
    // Image<float> answers for double as well.
    EXPECT_EQ(Image<float>::sizeOf(typeid(double).name()), 8u);
    EXPECT_EQ(Image<float>::sizeOf(typeid(unsigned short).name()), 2u);
    EXPECT_EQ(errorMessage([] { Image<float>::sizeOf("complex"); }),
              "The data type \"complex\" is not known.");
}

TEST(ImageReader, SeparateDataFileBesideTheHeader)
{
    fs::create_directories(tempPath("data"));
    writeFile(tempPath("data/ct.raw"), std::string("\x01\x00\x02\x00\x03\x00\x04\x00", 8));
    writeFile(tempPath("data/ct.mhd"),
              "ObjectType = Image\nNDims = 3\nDimSize = 2 2 1\nElementSize = 0.5 0.5 1\n"
              "ElementSpacing = 0.75 1.5 3\nElementType = MET_SHORT\nElementDataFile = ct.raw\n");
    Image<short> image;
    image.load(tempPath("data/ct.mhd"));
    ASSERT_EQ(image.getVoxelCount(), 4u);
    EXPECT_EQ(image[3], 4);
    // The header gives both ElementSize (0.5) and ElementSpacing (0.75); the spacing is what the
    // image takes.
    EXPECT_EQ(image.getSpacingX(), 0.75f);
    EXPECT_EQ(image.getSpacingY(), 1.5f);

    // a header named without a folder reads its data from the working folder
    const fs::path cwd = fs::current_path();
    // The working folder belongs to the whole process, so it is changed only around the load and
    // put back before the check.
    fs::current_path(tempPath("data"));
    Image<short> here;
    here.load("ct.mhd");
    fs::current_path(cwd);
    EXPECT_EQ(here[2], 3);
}

TEST(ImageReader, SeparateDataFileStartingWithALineFeedByte)
{
    // the first value 10 gives a first data byte 10, which belongs to the data
    Image<short> image(3, 2, 1, 0);
    // Stored low byte first, 10 is the bytes 0A 00, and 0A is a line feed. A reader that dropped
    // it, as it must after the header line of appended data, would shift every value by one byte.
    const short values[6] = {10, 20, 30, -40, 50, 60};
    image.setPixels(values);
    image.save(tempPath("lf.mhd"));
    Image<short> loaded;
    loaded.load(tempPath("lf.mhd"));
    ASSERT_EQ(loaded.getVoxelCount(), 6u);
    EXPECT_EQ(loaded.computeSSE(image), 0.0);

    // the same through the raw reader directly
    Image<short> raw;
    // Reads the data file that image.save() wrote for lf.mhd above, with the size and element type
    // given by the caller because a raw file has no header.
    raw.loadRAW(tempPath("lf.raw"), 3, 2, 1, false, typeid(short).name());
    EXPECT_EQ(raw[0], 10);
    EXPECT_THROW(raw.loadRAW(tempPath("missing.raw"), 3, 2, 1, false, typeid(short).name()),
                 Umbravis::FileDoesNotExistException);
    // The image held six voxels from the load before; a missing file empties it.
    EXPECT_EQ(raw.getRawData(), nullptr);
}

// The expected message with its "{}" replaced by the file's path.
std::string withPath(std::string message, const std::string& path)
{
    // Only the first "{}" is replaced, and the inserted path is not searched again. A message
    // without the marker is returned as it is, so tables can mix both kinds.
    const std::size_t at = message.find("{}");
    if (at != std::string::npos)
        message.replace(at, 2, path);
    return message;
}

TEST(ImageReader, HeaderSizeBytesBeforeTheDataAreSkipped)
{
    // Three shorts 5, -6, 7 behind 7 bytes of a foreign header; the data file holds
    // exactly those 7 + 6 bytes, so reading from byte 0 would shift every value.
    const std::string values("\x05\x00\xfa\xff\x07\x00", 6);
    // 7 + 6 = 13 bytes. HeaderSize = 7 reaches the data by skipping from the start, while -1 means
    // that the data end the file, so they start at 13 - 6 = 7. Both must give the same three
    // values.
    writeFile(tempPath("prefixed.raw"), "FOREIGN" + values);
    const std::string dims = "NDims = 1\nDimSize = 3\nElementType = MET_SHORT\n";
    const struct
    {
        const char* header;
        std::string content;
    } cases[] = {
        {"prefixed.mhd", dims + "HeaderSize = 7\nElementDataFile = prefixed.raw\n"},
        {"prefixed_end.mhd", dims + "HeaderSize = -1\nElementDataFile = prefixed.raw\n"},
        // Appended data: counted from the start of the header's own file.
        {"prefixed_local.mha", dims + "HeaderSize = -1\nElementDataFile = LOCAL\npadding" + values},
        {"prefixed_local_offset.mha",
         dims + "HeaderSize = 93\nElementDataFile = LOCAL\npadding" + values},
        // 0 skips nothing: the appended data follow the header line.
        {"local_zero.mha", dims + "HeaderSize = 0\nElementDataFile = LOCAL\n" + values},
    };
    // Checks the number used in the table. The offset counts from the start of the file, the
    // header's own text included: 46 bytes in dims, 16 and 24 for the next two lines, and 7 for
    // "padding". Changing any of these lines means changing HeaderSize too.
    ASSERT_EQ(dims.size() + std::string("HeaderSize = 93\nElementDataFile = LOCAL\npadding").size(),
              93u);
    for (const auto& c : cases)
    {
        writeFile(tempPath(c.header), c.content);
        Image<short> image;
        image.load(tempPath(c.header));
        ASSERT_EQ(image.getVoxelCount(), 3u) << c.header;
        EXPECT_EQ(image[0], 5) << c.header;
        EXPECT_EQ(image[1], -6) << c.header;
        EXPECT_EQ(image[2], 7) << c.header;
    }

    // Compressed data at the end of their file, found through their announced size.
    char packed[64];
    // Holds the buffer's capacity on entry and the length of the stream after compress2(). That
    // length goes into the header: for compressed data, HeaderSize = -1 counts back by the
    // announced size and not by the 6 bytes of the unpacked values.
    uLongf packed_size = sizeof(packed);
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed), &packed_size,
                        reinterpret_cast<const Bytef*>(values.data()), uLong(values.size()), 9),
              Z_OK);
    writeFile(tempPath("prefixed.zraw"), "FOREIGN" + std::string(packed, packed_size));
    writeFile(tempPath("prefixed_zlib.mhd"),
              dims + "CompressedData = True\nCompressedDataSize = " + std::to_string(packed_size) +
                  "\nHeaderSize = -1\nElementDataFile = prefixed.zraw\n");
    Image<short> image;
    image.load(tempPath("prefixed_zlib.mhd"));
    ASSERT_EQ(image.getVoxelCount(), 3u);
    EXPECT_EQ(image[1], -6);
}

TEST(ImageReader, HeaderSizeBeyondTheFileIsRefused)
{
    // The same layout as prefixed.raw: 7 foreign bytes and 6 data bytes. The numbers 13 and 14 in
    // the cases below follow from it.
    writeFile(tempPath("short_prefixed.raw"), std::string("FOREIGN\x05\x00\x06\x00\x07\x00", 13));
    const std::string dims = "NDims = 1\nDimSize = 3\nElementType = MET_SHORT\n";
    const std::string data_file = tempPath("short_prefixed.raw");
    const std::string too_small =
        "The file size of \"" + data_file + "\" is too small to contained the specified raw data.";
    // HeaderSize = 14 lies past the end of the 13-byte file and is refused while the header is
    // evaluated. HeaderSize = 8 lies inside, but leaves 5 bytes where 6 are needed; the raw reader
    // finds that, and by then the image is empty.
    const struct
    {
        const char* header;
        std::string content;
        std::string message; // "{}": the header's path
        bool unchanged;      // refused before the raw reader empties the image
    } cases[] = {
        {"beyond.mhd", dims + "HeaderSize = 14\nElementDataFile = short_prefixed.raw\n",
         "The field \"HeaderSize\" of the file ({}) skips 14 bytes, but the data file \"" +
             data_file + "\" holds only 13 bytes.",
         true},
        {"beyond_local.mha", dims + "HeaderSize = 1000\nElementDataFile = LOCAL\n",
         "The field \"HeaderSize\" of the file ({}) skips 1000 bytes, but the file holds only "
         "88 bytes.", // 46 + 18 + 24 bytes of header lines

         true},
        {"into_header.mha", dims + "HeaderSize = 10\nElementDataFile = LOCAL\n123456",
         "The field \"HeaderSize\" of the file ({}) places the data at byte 10, inside the "
         "header's 85 bytes.", // up to the word LOCAL: 46 + 16 + 23 bytes

         true},
        {"compressed_at_end.mha",
         dims + "CompressedData = True\nHeaderSize = -1\nElementDataFile = LOCAL\nxx",
         "The field \"HeaderSize\" of the file ({}) places compressed data at the end of the "
         "file, which needs the field \"CompressedDataSize\".",
         true},
        // Within the file, but the data after the skipped bytes are too few.
        {"data_cut.mhd", dims + "HeaderSize = 8\nElementDataFile = short_prefixed.raw\n", too_small,
         false},
        {"fraction.mhd", dims + "HeaderSize = 7.5\nElementDataFile = short_prefixed.raw\n",
         "The value \"7.5\" of the field \"HeaderSize\" in the file ({}) is not valid. It "
         "should be a whole number of at least -1.",
         true},
        {"below_minus_one.mhd", dims + "HeaderSize = -2\nElementDataFile = short_prefixed.raw\n",
         "The value \"-2\" of the field \"HeaderSize\" in the file ({}) is not valid. It "
         "should be a whole number of at least -1.",
         true},
    };
    for (const auto& c : cases)
    {
        const std::string header = tempPath(c.header);
        writeFile(header, c.content);
        // A new image of two voxels for each case, so that the count afterwards tells a header
        // error (still 2) from one in the raw reader (0).
        Image<float> image(2, 1, 1, 4.0f);
        EXPECT_EQ(errorMessage([&] { image.load(header); }), withPath(c.message, header))
            << c.header;
        EXPECT_EQ(image.getVoxelCount(), c.unchanged ? 2u : 0u) << c.header;
    }

    // A data file shorter than its data, with the data said to end the file.
    writeFile(tempPath("end_short.mhd"),
              "NDims = 1\nDimSize = 7\nElementType = MET_SHORT\nHeaderSize = -1\n"
              "ElementDataFile = short_prefixed.raw\n");
    // Seven shorts need 14 bytes and the file has 13, so counting back from its end would give a
    // start before the file. This must be reported as too small.
    Image<float> image;
    EXPECT_EQ(errorMessage([&] { image.load(tempPath("end_short.mhd")); }), too_small);
}

// One malformed or misleading header and the error it must produce. The content is a whole file,
// with any appended data included.
struct HostileHeader
{
    const char* name;
    std::string content;
    std::string message; // expected first line (after "Error: "); "{}" is the file's path
};

void PrintTo(const HostileHeader& h, std::ostream* os)
{
    *os << h.name;
}

// Adds nothing to the fixture; it gives the parameterised test a name and a parameter type of its
// own.
class ImageReaderHostile : public ::testing::TestWithParam<HostileHeader>
{
};

TEST_P(ImageReaderHostile, ClearErrorAndNoHugeAllocation)
{
    const HostileHeader& h = GetParam();
    const std::string path = tempPath(std::string("hostile_") + h.name + ".mha");
    writeFile(path, h.content);
    // The image holds pixels before the load, so the readers also meet the case in which an old
    // content is in place when the error occurs.
    Image<float> image(2, 2, 1, 5.0f);
    EXPECT_EQ(errorMessage([&] { image.load(path); }), withPath(h.message, path));
}

// Defined before the table because both are initialised at start-up in the order in which they
// stand; the table copies this string.
const std::string kTooSmall =
    "The file size of \"{}\" is too small to contained the specified raw data.";

// The sizes must be checked against the file before memory is requested. "large_dimsize" announces
// 100000 * 100000 * 1000 * 4 bytes, 40 terabytes, with 4 present, and the product in
// "huge_dimsize" is near 2 to the power 96, too large for 64 bits. "truncated_data" is one byte
// short of 8. In "dimsize_before_ndims" no dimension count is known yet, so no sizes are taken:
// the first 2 is read as a field name and the second stands where "=" belongs.
const HostileHeader kHostileHeaders[] = {
    {"negative_dimsize",
     "NDims = 2\nDimSize = -4 3\nElementType = MET_FLOAT\nElementDataFile = LOCAL\n",
     "The value \"-4\" of the field \"DimSize\" is not a valid size."},
    {"huge_dimsize",
     "NDims = 3\nDimSize = 4294967295 4294967295 4294967295\nElementType = MET_DOUBLE\n"
     "ElementDataFile = LOCAL\n1234",
     kTooSmall},
    {"large_dimsize",
     "NDims = 3\nDimSize = 100000 100000 1000\nElementType = MET_FLOAT\n"
     "ElementDataFile = LOCAL\n1234",
     kTooSmall},
    {"oversized_dimsize", "NDims = 1\nDimSize = 99999999999\nElementDataFile = LOCAL\n",
     "The value \"99999999999\" of the field \"DimSize\" is not a valid size."},
    {"missing_data", "NDims = 2\nDimSize = 2 2\nElementType = MET_FLOAT\nElementDataFile = LOCAL\n",
     kTooSmall},
    {"truncated_data",
     "NDims = 2\nDimSize = 2 2\nElementType = MET_SHORT\nElementDataFile = LOCAL\n1234567",
     kTooSmall},
    {"no_data_file", "ObjectType = Image\nNDims = 2\nDimSize = 2 2\nElementType = MET_FLOAT\n",
     "The file ({}) names no data: the field \"ElementDataFile\" is missing."},
    {"wrong_element_type",
     "NDims = 2\nDimSize = 2 2\nElementType = MET_COMPLEX\nElementDataFile = LOCAL\n",
     "The data type \"MET_COMPLEX\" is not known."},
    {"no_element_type", "NDims = 2\nDimSize = 2 2\nElementDataFile = LOCAL\n12345678",
     "The data type \"\" is not known."},
    {"dimsize_before_ndims", "DimSize = 2 2\nNDims = 2\n",
     "The program was expecting \"=\" but received \"2\"."},
    {"missing_equal", "NDims 2\n", "The program was expecting \"=\" but received \"2\"."},
    {"too_many_dims", "NDims = 4\n",
     "The number of dimensions \"4\" is not valid. It should have been in the range [0, 3]."},
    {"object_type", "ObjectType = Mesh\n",
     "The object type \"Mesh\" is not known. It should have been \"Image\"."},
    {"not_binary", "BinaryData = False\n", "The data type is not binary."},
    {"unknown_field", "Colour = red\n", "The field \"Colour\" is not known."},
    {"bad_spacing", "NDims = 2\nElementSpacing = 1 x\n",
     "The value \"x\" of the field \"ElementSpacing\" is not a number."},
    {"value_missing", "NDims = 3\nDimSize = 2 2\n",
     "The field \"DimSize\" has no value in the file ({})."},
    {"corrupt_compressed",
     "NDims = 2\nDimSize = 2 2\nElementType = MET_FLOAT\nCompressedData = True\n"
     "ElementDataFile = LOCAL\nthis is not a zlib stream",
     "The compressed data of \"{}\" cannot be inflated."},
    {"compressed_size_not_a_number",
     "NDims = 2\nDimSize = 2 2\nCompressedData = True\nCompressedDataSize = 12x\n",
     "The value \"12x\" of the field \"CompressedDataSize\" is not a valid size."},
    {"compressed_size_negative", "CompressedDataSize = -5\n",
     "The value \"-5\" of the field \"CompressedDataSize\" is not a valid size."},
    {"compressed_size_beyond_the_file",
     "NDims = 2\nDimSize = 2 2\nElementType = MET_FLOAT\nCompressedData = True\n"
     "CompressedDataSize = 1000\nElementDataFile = LOCAL\nxx",
     kTooSmall},
};

// The names also become part of the file names written by the test, so each must be unique and
// usable there.
INSTANTIATE_TEST_SUITE_P(Headers, ImageReaderHostile, ::testing::ValuesIn(kHostileHeaders),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageReader, CompressedDataTooShortAndMissingDataFile)
{
    // a valid zlib stream of 8 bytes where 16 are announced
    const Image<float> two(2, 1, 1, 1.0f);
    // The header announces 2 x 2 floats, 16 bytes, and the stream unpacks without error to 8. The
    // shortage therefore shows only after inflating, unlike in the "corrupt_compressed" case,
    // where the stream itself is broken.
    const std::string path = tempPath("short.mha");
    char packed[64];
    uLongf packed_size = sizeof(packed);
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed), &packed_size,
                        reinterpret_cast<const Bytef*>(two.getRawData()), 8, 9),
              Z_OK);
    writeFile(path, "NDims = 2\nDimSize = 2 2\nElementType = MET_FLOAT\nCompressedData = True\n"
                    "ElementDataFile = LOCAL\n" +
                        std::string(packed, packed_size));
    Image<float> image;
    EXPECT_EQ(errorMessage([&] { image.load(path); }),
              "The file size of \"" + path +
                  "\" is too small to contained the specified raw data.");

    // Here the header exists and its data file does not, so the error comes from loadRAW and names
    // the data file. An absent header, as in the last check, throws FileDoesNotExistException.
    writeFile(tempPath("nodata.mhd"),
              "NDims = 1\nDimSize = 2\nElementType = MET_FLOAT\nElementDataFile = nodata.raw\n");
    const std::string text = thrownText([&] { image.load(tempPath("nodata.mhd")); });
    EXPECT_NE(text.find("cannot open the file \"" + tempPath("nodata.raw") + "\""),
              std::string::npos)
        << text;
    EXPECT_EQ(functionOf(text), "loadRAW");
    EXPECT_THROW(image.load(tempPath("absent.mhd")), Umbravis::FileDoesNotExistException);
}

TEST(ImageReader, DataFileNamedByAbsolutePathOrThroughTheParentFolder)
{
    // Both folders are siblings, so "../elsewhere" can be resolved only from the header's folder,
    // not from the working folder of the test.
    fs::create_directories(tempPath("elsewhere"));
    fs::create_directories(tempPath("headers"));
    writeFile(tempPath("elsewhere/d.raw"), std::string("\x05\x00\x06\x00\x07\x00", 6));
    const std::string dims = "NDims = 1\nDimSize = 3\nElementType = MET_SHORT\nElementDataFile = ";
    const std::string absolute = fs::absolute(tempPath("elsewhere/d.raw")).string();
    const struct
    {
        const char* header;
        std::string data_file;
    } cases[] = {
        {"headers/absolute.mhd", absolute},
        {"headers/parent.mhd", "../elsewhere/d.raw"},
        {"headers/parent_inside.mhd", "./../headers/../elsewhere/d.raw"},
    };
    // The three names lead to the same file: an absolute path is used as it is, a relative one is
    // joined to the header's folder, also when it leaves and enters that folder again.
    for (const auto& c : cases)
    {
        writeFile(tempPath(c.header), dims + c.data_file + "\n");
        Image<short> image;
        image.load(tempPath(c.header));
        ASSERT_EQ(image.getVoxelCount(), 3u) << c.header;
        EXPECT_EQ(image[0], 5) << c.header;
        EXPECT_EQ(image[2], 7) << c.header;
    }
}

TEST(ImageReader, AnythingButARegularFileIsRefusedBeforeAllocating)
{
    // A folder reports a huge size through a stream: the 3 GB this header announces
    // must not be allocated before the refusal.
    fs::create_directories(tempPath("folder.raw"));
    // 1000 * 1000 * 750 voxels of 4 bytes are 3,000,000,000 bytes. /dev/zero would deliver them
    // without end, so the size of what can be read is no protection there; the kind of file has to
    // be tested.
    const std::string big = "NDims = 3\nDimSize = 1000 1000 750\nElementType = MET_FLOAT\n";
    writeFile(tempPath("dot.mhd"), big + "ElementDataFile = .\n");
    writeFile(tempPath("folder.mhd"), big + "ElementDataFile = folder.raw\n");
    writeFile(tempPath("device.mhd"), big + "ElementDataFile = /dev/zero\n");
    writeFile(tempPath("compressed_device.mhd"),
              big + "CompressedData = True\nElementDataFile = /dev/zero\n");
    // The second column is the path as the message shows it: relative names joined to the header's
    // folder, the absolute device name unchanged.
    const struct
    {
        const char* header;
        std::string data;
    } cases[] = {
        {"dot.mhd", tempPath(".")},
        {"folder.mhd", tempPath("folder.raw")},
        {"device.mhd", "/dev/zero"},
        {"compressed_device.mhd", "/dev/zero"},
    };
    for (const auto& c : cases)
    {
        Image<float> image(2, 1, 1, 1.0f);
        EXPECT_EQ(errorMessage([&] { image.load(tempPath(c.header)); }),
                  "The data file \"" + c.data + "\" named in the file (" + tempPath(c.header) +
                      ") is not a regular file.");
    }

    // A header that is a folder, and the raw reader given a folder.
    fs::create_directories(tempPath("header_folder.mha"));
    Image<float> image;
    EXPECT_EQ(errorMessage([&] { image.load(tempPath("header_folder.mha")); }),
              "The file (" + tempPath("header_folder.mha") + ") is not a regular file.");
    // Called directly, the raw reader has no header to mention, so its message names the file
    // alone.
    EXPECT_EQ(errorMessage(
                  [&] {
                      image.loadRAW(tempPath("folder.raw"), 1000, 1000, 750, false,
                                    typeid(float).name());
                  }),
              "The file \"" + tempPath("folder.raw") + "\" is not a regular file.");
    fs::create_directories(tempPath("folder.txt"));
    // The ASCII reader makes the same test with a text of its own, which has no full stop at the
    // end.
    EXPECT_EQ(errorMessage([&] { image.load(tempPath("folder.txt")); }),
              "The file (" + tempPath("folder.txt") + ") is not a regular file");
}

// zlib stream of `bytes`, written with zlib directly.
std::string deflated(const std::string& bytes)
{
    // compressBound() gives the largest size the stream can take, so compress2() cannot run out of
    // room. `size` then becomes the real length, and the string is cut to it; otherwise zero bytes
    // would trail the stream.
    uLongf size = compressBound(uLong(bytes.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(&out[0]), &size,
                        reinterpret_cast<const Bytef*>(bytes.data()), uLong(bytes.size()), 6),
              Z_OK);
    out.resize(size);
    return out;
}

TEST(ImageReader, CompressedDataSizeWrittenAndRead)
{
    // The library's compressed .mha announces exactly the bytes that follow the header.
    const Image<float> image = makeVolume<float>(40, 30, 3);
    const std::string path = tempPath("sized.mha");
    image.saveMetaHeader(path.c_str(), true);
    const std::string file = readFile(path);
    const std::string key = "CompressedDataSize = ";
    const std::size_t at = file.find(key);
    ASSERT_NE(at, std::string::npos);
    // stoul() stops at the line feed after the digits, so the rest of the file in the substring
    // does no harm.
    const std::size_t size = std::stoul(file.substr(at + key.size()));
    const std::string last = "ElementDataFile = LOCAL\n";
    const std::size_t data = file.find(last) + last.size();
    EXPECT_EQ(file.size() - data, size);
    // 40 x 30 x 3 floats are 14400 bytes; fewer must have been written, which shows that the data
    // were really compressed. The load after it shows that nothing was lost.
    EXPECT_LT(size, image.getVoxelCount() * sizeof(float));
    Image<float> loaded;
    loaded.load(path);
    EXPECT_EQ(loaded.computeSSE(image), 0.0);

    // saveMHD announces its gzip data file's size.
    image.saveMHD(tempPath("sized_ext.mhd"), true);
    // This writer keeps the suffix .raw for its compressed data, where saveMetaHeader uses
    // .raw.gz.
    EXPECT_NE(readFile(tempPath("sized_ext.mhd"))
                  .find("CompressedData = True\nCompressedDataSize = " +
                        std::to_string(fs::file_size(tempPath("sized_ext.raw"))) + "\n"),
              std::string::npos);
}

TEST(ImageReader, CompressedFilesOfAnIndependentWriter)
{
    // 5 x 4 x 2 unsigned shorts 0, 7, 14, ... written by zlib and a header of our own,
    // in the order of keys that other writers use, appended and in a separate file.
    std::string raw;
    // The values go up to 7 * 39 = 273, past 255, so the high byte of the last few is not zero and
    // its place matters.
    for (int i = 0; i < 40; ++i)
    {
        const unsigned short v = static_cast<unsigned short>(7 * i);
        raw.append(reinterpret_cast<const char*>(&v), 2);
    }
    const std::string packed = deflated(raw);
    // Ends after "ElementDataFile = " so that each file can add its own ending: LOCAL with the
    // stream behind it, or the name of the separate file. One header thus serves both forms.
    const std::string header = "ObjectType = Image\nNDims = 3\nBinaryData = True\n"
                               "BinaryDataByteOrderMSB = False\nCompressedData = True\n"
                               "CompressedDataSize = " +
                               std::to_string(packed.size()) +
                               "\nTransformMatrix = 1 0 0 0 1 0 0 0 1\nOffset = 0 0 0\n"
                               "CenterOfRotation = 0 0 0\nAnatomicalOrientation = RAI\n"
                               "ElementSpacing = 0.5 1 2\nDimSize = 5 4 2\n"
                               "ElementType = MET_USHORT\nElementDataFile = ";
    // Bytes after the announced size are not data.
    writeFile(tempPath("zlib.mha"), header + "LOCAL\n" + packed + "trailing bytes");
    writeFile(tempPath("zlib.zraw"), packed);
    writeFile(tempPath("zlib.mhd"), header + "zlib.zraw\n");
    for (const char* name : {"zlib.mha", "zlib.mhd"})
    {
        Image<float> image;
        image.load(tempPath(name));
        ASSERT_EQ(image.getWidth(), 5u) << name;
        ASSERT_EQ(image.getHeight(), 4u) << name;
        ASSERT_EQ(image.getDepth(), 2u) << name;
        EXPECT_EQ(image.getSpacingZ(), 2.0f);
        for (unsigned int i = 0; i < 40; ++i)
            ASSERT_EQ(image[i], float(7 * i)) << name << " voxel " << i;
    }

    // An announced size that cuts the stream short is too small, not a read past it.
    std::string cut = header;
    // Replaces the first occurrence of the size's digits. The only number before it in the header
    // is the 3 of NDims, so the announced size is what changes.
    cut.replace(cut.find(std::to_string(packed.size())), std::to_string(packed.size()).size(),
                std::to_string(packed.size() / 2));
    // The whole stream is still in the file; only the announced size is halved. The reader must
    // keep to that size and fail, although the missing bytes are there to be read.
    writeFile(tempPath("zlib_cut.mha"), cut + "LOCAL\n" + packed);
    Image<float> image;
    EXPECT_EQ(errorMessage([&] { image.load(tempPath("zlib_cut.mha")); }),
              "The file size of \"" + tempPath("zlib_cut.mha") +
                  "\" is too small to contained the specified raw data.");
}

TEST(ImageReader, FailureBeforeTheDataLeavesTheImageUnchanged)
{
    // The sizes are already parsed when the unknown field is met. They must not reach the image
    // before the header is complete, or it would have a width of 2 here.
    writeFile(tempPath("late.mha"), "NDims = 2\nDimSize = 2 2\nColour = red\n");
    Image<float> image(3, 1, 1, 2.0f);
    EXPECT_THROW(image.load(tempPath("late.mha")), Umbravis::Exception);
    EXPECT_EQ(image.getWidth(), 3u);
    // Three voxels of 2.0: the pixel values are kept as well as the dimensions.
    EXPECT_EQ(image.getSum(), 6.0);
}

} // namespace
