// Image<T>: construction, bounds checks, statistics and the vertical flip.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Umbravis/Exception.h"
#include "Umbravis/Image.h"

using Umbravis::Image;

namespace
{

// Runs `f` and checks that it throws Exception whose first line carries `message` and
// whose function line names `function`.
template <typename F>
void expectError(F&& f, const std::string& message, const std::string& function)
{
    // A missing exception is recorded by ADD_FAILURE, which does not stop the calling test. An
    // exception that is not an Umbravis::Exception passes through this handler and fails the whole
    // test.
    try
    {
        f();
        ADD_FAILURE() << "no exception, expected \"" << message << "\"";
    }
    catch (const Umbravis::Exception& e)
    {
        const std::string text = e.what();
        // rfind with position 0 can match only at the very start. The newline after the message
        // makes it the complete first line, so a longer message with the same beginning fails.
        EXPECT_EQ(text.rfind("Error: " + message + "\n", 0), 0u) << text;
        // The closing newline keeps a longer function name that merely starts with the expected
        // one from matching.
        EXPECT_NE(text.find("\t- in Function: " + function + "\n"), std::string::npos) << text;
    }
}

// Each voxel holds its own flat index, so a value read later tells which position it came from.
// The largest ramp here has 64 * 64 * 8 = 32768 voxels, and a float holds all those integers
// exactly.
Image<float> makeRamp(unsigned int w, unsigned int h, unsigned int d)
{
    Image<float> image(w, h, d, 0.0f);
    for (std::size_t i = 0; i < image.getVoxelCount(); ++i)
        image[i] = float(i);
    return image;
}

} // namespace

TEST(ImageTest, DefaultAndFilledConstruction)
{
    const Image<float> empty;
    EXPECT_EQ(empty.getWidth(), 0u);
    EXPECT_EQ(empty.getHeight(), 0u);
    EXPECT_EQ(empty.getDepth(), 0u);
    EXPECT_EQ(empty.getRawData(), nullptr);
    EXPECT_EQ(empty.getSpacingX(), 1.0f);
    EXPECT_EQ(empty.getSpacingY(), 1.0f);
    EXPECT_EQ(empty.getSpacingZ(), 1.0f);

    const Image<short> filled(3, 2, 4, 7);
    EXPECT_EQ(filled.getVoxelCount(), 24u);
    for (std::size_t i = 0; i < 24; ++i)
        EXPECT_EQ(filled.getPixel(i), 7);

    // a zero dimension holds no voxel and no array
    const Image<double> flat(5, 0, 1, 1.0);
    EXPECT_EQ(flat.getRawData(), nullptr);
}

TEST(ImageTest, StorageOrderIsXThenYThenZ)
{
    Image<float> image(4, 3, 2, 0.0f);
    image.setPixel(1, 2, 1, 5.0f);
    // With width 4 and height 3, voxel (1, 2, 1) has the flat index 1 + 4 * (2 + 3) = 21. Three
    // different dimensions make a swapped axis land elsewhere.
    EXPECT_EQ(image[1 + 4 * (2 + 3 * 1)], 5.0f);
    EXPECT_EQ(image.getPixel(1, 2, 1), 5.0f);
}

TEST(ImageTest, CopiesAreDeep)
{
    Image<float> a = makeRamp(2, 2, 2);
    a.setSpacing(0.5f, 0.25f, 2.0f);
    Image<float> b(a);
    b[0] = 100;
    EXPECT_EQ(a[0], 0.0f);
    EXPECT_NE(a.getRawData(), b.getRawData());
    EXPECT_EQ(b.getSpacingY(), 0.25f);

    // The target starts with one voxel and another shape, so the assignment has to replace array,
    // dimensions and spacing together; index 7 exists only afterwards.
    Image<float> c(1, 1, 1, 3.0f);
    c = a;
    EXPECT_EQ(c.getDepth(), 2u);
    EXPECT_EQ(c[7], 7.0f);
    EXPECT_EQ(c.getSpacingZ(), 2.0f);
    c = c; // self-assignment keeps the data
    EXPECT_EQ(c[7], 7.0f);

    Image<float> d(std::move(c));
    EXPECT_EQ(d[7], 7.0f);
    // Reading c after the move is deliberate: the source must be left empty, with no array and a
    // voxel count of 0.
    EXPECT_EQ(c.getRawData(), nullptr);
    EXPECT_EQ(c.getVoxelCount(), 0u);
}

TEST(ImageTest, SetPixelsCopiesAllValues)
{
    Image<short> image(3, 1, 1, 0);
    const short values[3] = {4, -5, 6};
    image.setPixels(values);
    EXPECT_EQ(image[1], -5);
    image.setPixels(image.getRawData() + 1 - 1); // overlapping source
    EXPECT_EQ(image[2], 6);
}

TEST(ImageTest, BoundsChecks)
{
    // 2 * 3 * 2 = 12 voxels, so flat indices run from 0 to 11.
    Image<float> image(2, 3, 2, 0.0f);
    // i equal to the width throws even though the flat index lies inside the array
    EXPECT_THROW(image.setPixel(2, 0, 0, 1.0f), Umbravis::OutOfBoundsException);
    // Row 3 would also fall inside the array, at 2 * 3 = 6, so each coordinate has to be checked
    // against its own dimension.
    EXPECT_THROW(image.setPixel(0, 3, 0, 1.0f), Umbravis::OutOfBoundsException);
    EXPECT_THROW(image.setPixel(0, 0, 2, 1.0f), Umbravis::OutOfBoundsException);
    EXPECT_THROW(image.getPixel(2, 0, 0), Umbravis::OutOfBoundsException);
    EXPECT_THROW(image.getPixel(12), Umbravis::OutOfBoundsException);
    EXPECT_THROW(image[12], Umbravis::OutOfBoundsException);
    EXPECT_NO_THROW(image[11]);
    expectError([&] { image.setPixel(5, 0, 0, 1.0f); }, "Out of bounds Memory Access.", "setPixel");
    expectError([&] { image.getPixel(0, 0, 9); }, "Out of bounds Memory Access.", "getPixel");
    expectError([&] { image[99]; }, "Out of bounds Memory Access.", "operator[]");
}

// The first case has 2^16 * 2^16 * 2^30 = 2^62 voxels, which still fits in 64 bits, but at 4 bytes
// each the size is 2^64 and would wrap to 0. The byte size therefore needs checking as well as the
// voxel count.
TEST(ImageTest, HugeDimensionsThrowOutOfMemoryInsteadOfWrapping)
{
    // 65536^2 x 2 voxels wraps to 0 in 32 bits; 2^32 x 2^32 x 2^32 overflows 64 bits
    EXPECT_THROW(Image<float>(65536, 65536, 1u << 30, 0.0f), Umbravis::OutOfMemoryException);
    EXPECT_THROW(Image<double>(UINT32_MAX, UINT32_MAX, UINT32_MAX, 0.0),
                 Umbravis::OutOfMemoryException);
}

TEST(ImageTest, EmptyImageStatisticsThrow)
{
    const Image<float> empty;
    expectError([&] { empty.getMinValue(); }, "Empty image", "getMinValue");
    expectError([&] { empty.getMaxValue(); }, "Empty image", "getMaxValue");
    expectError([&] { empty.getSum(); }, "Empty image", "getSum");
    // Slice 0 does not exist here either, yet the error is the empty image and not the slice
    // index.
    expectError([&] { empty.getMinValue(0); }, "Empty image", "getMinValue");
    const Image<float> zero_width(0, 4, 1, 0.0f);
    expectError([&] { zero_width.getMinValue(); }, "Empty image", "getMinValue");
    expectError([&] { zero_width.getMaxValue(); }, "Empty image", "getMaxValue");
}

TEST(ImageTest, MinMaxSum)
{
    // Each slice holds 2 * 2 = 4 values. The overall extremes, -3 and 9, both lie in slice 0, so a
    // slice argument that was ignored would show up in the results for slice 1.
    Image<short> image(2, 2, 2, 0);
    const short values[8] = {5, -3, 9, 2, 4, 8, 6, 7};
    image.setPixels(values);
    EXPECT_EQ(image.getMinValue(), -3);
    EXPECT_EQ(image.getMaxValue(), 9);
    // slice 1 looks only at the last four values
    EXPECT_EQ(image.getMinValue(1), 4);
    EXPECT_EQ(image.getMaxValue(1), 8);
    EXPECT_EQ(image.getMinValue(0), -3);
    EXPECT_DOUBLE_EQ(image.getSum(), 38.0);
    EXPECT_THROW(image.getMinValue(2), Umbravis::OutOfBoundsException);
    EXPECT_THROW(image.getMaxValue(2), Umbravis::OutOfBoundsException);
}

TEST(ImageTest, SumOfSquaredErrors)
{
    Image<float> a(2, 1, 1, 0.0f), b(2, 1, 1, 0.0f);
    a[0] = 1;
    a[1] = 2;
    b[0] = 3;
    b[1] = 5;
    EXPECT_DOUBLE_EQ(a.computeSSE(b), 13.0); // (1-3)^2 + (2-5)^2

    const Image<float> big = makeRamp(64, 64, 8);
    EXPECT_EQ(big.computeSSE(big), 0.0);
    Image<float> shifted = big;
    for (std::size_t i = 0; i < shifted.getVoxelCount(); ++i)
        shifted[i] += 0.5f;
    // Small integers plus 0.5 are exact in float, so each of the 32768 voxels adds exactly 0.25,
    // 8192 in all.
    EXPECT_DOUBLE_EQ(big.computeSSE(shifted), 0.25 * 64 * 64 * 8);
}

TEST(ImageTest, NormalisedCrossCorrelation)
{
    Image<double> a(3, 2, 2, 0.0);
    const double values[12] = {1, 4, 2, 8, 5, 7, 3, 0, 9, 6, 2, 1};
    a.setPixels(values);
    EXPECT_NEAR(a.computeNCC(a), 1.0, 1e-12);

    Image<double> b = a, c = a;
    for (std::size_t i = 0; i < 12; ++i)
    {
        // A gain and an offset drop out of the correlation; only the sign of the gain remains,
        // giving 1 for 2a + 7 and -1 for -3a + 1.
        b[i] = 2 * a[i] + 7;
        c[i] = -3 * a[i] + 1;
    }
    EXPECT_NEAR(a.computeNCC(b), 1.0, 1e-12);
    EXPECT_NEAR(a.computeNCC(c), -1.0, 1e-12);

    // hand-computed: a = (1, 2, 3), b = (1, 3, 2): means 2, deviations (-1, 0, 1) and
    // (-1, 1, 0), cross sum 1, variances 2/3 each: 1 / (3 * 2/3) = 0.5
    Image<float> x(3, 1, 1, 0.0f), y(3, 1, 1, 0.0f);
    const float xv[3] = {1, 2, 3}, yv[3] = {1, 3, 2};
    x.setPixels(xv);
    y.setPixels(yv);
    EXPECT_NEAR(x.computeNCC(y), 0.5, 1e-12);

    const Image<float> empty;
    // Two empty images have equal shapes, so the size check lets them through and the error names
    // getSum instead of computeNCC.
    expectError([&] { empty.computeNCC(empty); }, "Empty image", "getSum");
}

TEST(ImageTest, ComparisonsRejectDifferentShapes)
{
    // equal voxel count, different shapes
    const Image<float> a(4, 1, 1, 1.0f), b(2, 2, 1, 1.0f);
    expectError([&] { a.computeSSE(b); }, "The images have different sizes", "computeSSE");
    expectError([&] { a.computeNCC(b); }, "The images have different sizes", "computeNCC");
}

TEST(ImageTest, FlipVertically)
{
    const Image<float> original = makeRamp(3, 4, 2);
    Image<float> image = original;
    image.flipVertically();
    // Rows are mirrored within their own slice: with height 4, row j comes from row 3 - j while i
    // and k stay the same.
    for (unsigned int k = 0; k < 2; ++k)
        for (unsigned int j = 0; j < 4; ++j)
            for (unsigned int i = 0; i < 3; ++i)
                EXPECT_EQ(image.getPixel(i, j, k), original.getPixel(i, 3 - j, k));
    image.flipVertically();
    EXPECT_EQ(image.computeSSE(original), 0.0);

    // odd height keeps the middle row; height 1 changes nothing
    Image<short> odd(2, 3, 1, 0);
    const short values[6] = {1, 2, 3, 4, 5, 6};
    odd.setPixels(values);
    odd.flipVertically();
    // The rows (1, 2), (3, 4), (5, 6) come out in reverse order, with the values inside each row
    // unchanged.
    const short expected[6] = {5, 6, 3, 4, 1, 2};
    for (unsigned int i = 0; i < 6; ++i)
        EXPECT_EQ(odd[i], expected[i]);
    Image<short> row(3, 1, 2, 4);
    row.flipVertically();
    EXPECT_EQ(row.getSum(), 24.0);
}
