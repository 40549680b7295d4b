/*
 * Checks the buffer inflating and deflating functions and the file extension test. Input comes
 * from an embedded sample, from pack(), which calls zlib directly, or from hand-written bytes, so
 * that inflating is not checked against the library's own deflating alone. The results arrive
 * through a pointer that Owned frees. A failure must give a code that is no byte count and leave
 * that pointer null.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Umbravis/Compression.h"
#include "Umbravis/EmbeddedData.h"

UMBX_DECLARE_EMBEDDED(test_embedded_sample);

using namespace Umbravis;

namespace
{
// Compresses with an explicit zlib window setting: 15 + 16 gzip, 15 zlib, -15 raw.
std::vector<unsigned char> pack(const std::string& text, int window_bits)
{
    z_stream s{};
    deflateInit2(&s, 9, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY);
    // The output is given deflateBound and 32 spare bytes, so that a single deflate call with
    // Z_FINISH can end the stream.
    std::vector<unsigned char> out(deflateBound(&s, text.size()) + 32);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    s.avail_in = unsigned(text.size());
    s.next_out = out.data();
    s.avail_out = unsigned(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// Frees with delete[] the array that a call stores in p, also when an ASSERT leaves the test
// early.
struct Owned
{
    char* p = nullptr;
    ~Owned() { delete[] p; }
};
} // namespace

TEST(Compression, EmbeddedFileInflatesToItsText)
{
    Owned text;
    const int n = inflateBuffer(EmbeddedData::test_embedded_sample,
                                EmbeddedData::test_embedded_sample_size, text.p);
    const std::string expected =
        "Embedded test data: a short text used to check the build's embedding step.\n";
    ASSERT_EQ(n, int(expected.size()));
    // Building the string from the bare pointer needs a terminating zero after the n bytes; the
    // count itself excludes it.
    EXPECT_EQ(std::string(text.p), expected);
}

TEST(Compression, GzipAndZlibInflateRawDeflateFails)
{
    const std::string text = "coherent incoherent photoelectric pair pair";
    for (int bits : {15 + 16, 15})
    {
        const auto packed = pack(text, bits);
        Owned out;
        ASSERT_EQ(inflateBuffer(packed.data(), unsigned(packed.size()), out.p), int(text.size()));
        EXPECT_EQ(std::string(out.p), text);
    }
    const auto raw = pack(text, -15);
    Owned out;
    EXPECT_LE(inflateBuffer(raw.data(), unsigned(raw.size()), out.p), 0);
    EXPECT_EQ(out.p, nullptr);
}

TEST(Compression, FailuresGiveANegativeCodeNeverAByteCount)
{
    // zlib header 78 20: FDICT set, (0x78 * 256 + 0x20) % 31 == 0; then a dictionary id
    // and a stored block. inflate stops with Z_NEED_DICT (2), which must not pass for a
    // two-byte success.
    const unsigned char stream[] = {0x78, 0x20, 0x00, 0x00, 0x00, 0x01, 0x01,
                                    0x02, 0x00, 0xfd, 0xff, 'o',  'k'};
    Owned out;
    EXPECT_LT(inflateBuffer(stream, unsigned(sizeof(stream)), out.p), 0);
    EXPECT_EQ(out.p, nullptr);

    // 50 times 50 MB does not fit the int count: refused before anything is read
    Owned big;
    // The array holds 13 bytes, so the claimed size can only be refused by arithmetic: 50 *
    // 50000000 = 2500000000 is above the int limit 2147483647.
    EXPECT_EQ(inflateBuffer(stream, 50000000u, big.p), Z_MEM_ERROR);
    EXPECT_EQ(big.p, nullptr);
}

TEST(Compression, RatioAboveFiftyFailsWithBufferError)
{
    const std::string zeros(100000, '0'); // shrinks by far more than 50 times
    const auto packed = pack(zeros, 15 + 16);
    // Makes sure the case is the intended one: the packed text must stay below 100000 / 50 = 2000
    // bytes.
    ASSERT_LT(packed.size() * 50, zeros.size());
    Owned out;
    EXPECT_EQ(inflateBuffer(packed.data(), unsigned(packed.size()), out.p), Z_BUF_ERROR);
    EXPECT_EQ(out.p, nullptr);
}

TEST(Compression, TextFillingTheWholeSpaceIsStillTerminated)
{
    // Search for a text whose inflated size is exactly 50 times its packed
    // size: a fixed random head (which sets the packed size) and a run of
    // equal bytes of growing length (which barely changes it).
    std::mt19937 rng(7);
    std::string head;
    for (int i = 0; i < 40; ++i)
        head += char('a' + rng() % 26);
    for (std::size_t length = 1000; length < 8000; ++length)
    {
        const std::string text = head + std::string(length - head.size(), 'z');
        const auto packed = pack(text, 15);
        // A packed size of 60 bytes, for example, matches at length 3000 alone.
        if (packed.size() * 50 != length)
            continue;
        Owned out;
        ASSERT_EQ(inflateBuffer(packed.data(), unsigned(packed.size()), out.p), int(length));
        // strlen finds the terminator right behind the last byte, which needs one byte more than
        // the 50-fold space.
        EXPECT_EQ(std::strlen(out.p), length);
        return;
    }
    // Packed sizes depend on the zlib in use, so finding no match is no failure.
    GTEST_SKIP() << "no text of exactly 50 times its packed size found";
}

TEST(Compression, DeflateRoundTripAndFailures)
{
    std::string run;
    for (int i = 0; i < 2000; ++i)
        run += std::to_string(i * 7919 % 10007) + " ";
    Owned packed;
    const int n = deflateBuffer(run.data(), unsigned(run.size()), packed.p);
    ASSERT_GT(n, 0);
    Owned back;
    ASSERT_EQ(inflateBuffer(packed.p, unsigned(n), back.p), int(run.size()));
    EXPECT_EQ(std::string(back.p), run);

    Owned tiny;
    // A zlib header and trailer take six bytes, so two bytes of input cannot shrink.
    EXPECT_LE(deflateBuffer("ab", 2, tiny.p), 0);
    EXPECT_EQ(tiny.p, nullptr);

    std::mt19937 rng(1);
    std::vector<unsigned char> noise(4096);
    for (auto& b : noise)
        b = static_cast<unsigned char>(rng());
    // Random bytes hold no repeats worth coding, so they do not shrink either.
    Owned random;
    EXPECT_LE(deflateBuffer(noise.data(), unsigned(noise.size()), random.p), 0);
    EXPECT_EQ(random.p, nullptr);
}

TEST(Compression, HasExtension)
{
    struct Case
    {
        const char* name;
        const char* extension;
        bool expected;
    };
    // The name needs something before its last dot, case is ignored, and the extension must match
    // whole: "tif" does not accept "image.tiff".
    const Case cases[] = {
        {"volume.MHA", "mha", true}, {"volume.mha", "MHA", true},  {".mha", "mha", false},
        {"volumemha", "mha", false}, {"image.tiff", "tif", false}, {"image.tif", "tif", true},
        {"a.raw.gz", "gz", true},    {"", "mha", false},
    };
    for (const Case& c : cases)
    {
        // Both argument forms, std::string and const char*, must agree.
        EXPECT_EQ(hasExtension(std::string(c.name), std::string(c.extension)), c.expected)
            << c.name << " / " << c.extension;
        EXPECT_EQ(hasExtension(c.name, c.extension), c.expected) << c.name;
    }
}
