// Statistics of volumes given as nested lists, and image files loaded into
// nested lists.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "SimpleUMBX.h"
#include "Umbravis/Exception.h"
#include "Umbravis/Image.h"
#include "interface/InterfaceTestSupport.h"

namespace
{

using umbx_test::thrownText;

using Volume = std::vector<std::vector<std::vector<float>>>;

// 3 x 2 x 2 volume, every value distinct and asymmetric so a swapped axis shows.
Volume sampleVolume()
{
    return {{{1, 2, 3}, {4, 5, 6}}, {{-7, 8, 9}, {10, 11, 12.5f}}};
}

TEST(InterfaceStatistics, VolumeToImageLaysOutSlicesRowsValues)
{
    const Umbravis::Image<float> image = umbx::volumeToImage(sampleVolume());
    ASSERT_EQ(image.getWidth(), 3u);
    ASSERT_EQ(image.getHeight(), 2u);
    ASSERT_EQ(image.getDepth(), 2u);
    EXPECT_EQ(image.getSpacingX(), 1.0f);
    EXPECT_EQ(image.getSpacingZ(), 1.0f);
    EXPECT_EQ(image.getPixel(2, 0, 0), 3.0f);
    EXPECT_EQ(image.getPixel(0, 1, 0), 4.0f);
    EXPECT_EQ(image.getPixel(0, 0, 1), -7.0f);
    EXPECT_EQ(image.getPixel(2, 1, 1), 12.5f);

    EXPECT_EQ(umbx::volumeToImage({}).getVoxelCount(), 0u);
    EXPECT_EQ(umbx::volumeToImage({{}}).getVoxelCount(), 0u);
}

TEST(InterfaceStatistics, RaggedVolumes)
{
    // A second row longer than the first does not fit the image.
    EXPECT_THROW(umbx::volumeToImage({{{1, 2}, {3, 4, 5}}}), Umbravis::OutOfBoundsException);
    // A later slice with more rows than the first.
    EXPECT_THROW(umbx::volumeToImage({{{1, 2}}, {{3, 4}, {5, 6}}}), Umbravis::OutOfBoundsException);
    // A shorter second row is padded with zeros, which take part in the minimum.
    const Volume shorter = {{{1, 2, 3}, {4}}};
    EXPECT_EQ(umbx::getMinValue(shorter), 0.0f);
    EXPECT_EQ(umbx::getMaxValue(shorter), 4.0f);
}

TEST(InterfaceStatistics, MinimumAndMaximum)
{
    EXPECT_EQ(umbx::getMinValue(sampleVolume()), -7.0f);
    EXPECT_EQ(umbx::getMaxValue(sampleVolume()), 12.5f);
    const Volume emptyRow = {{{}}};
    EXPECT_NE(thrownText([&] { umbx::getMinValue(emptyRow); }).find("Empty image"),
              std::string::npos);
    EXPECT_NE(thrownText([&] { umbx::getMaxValue(Volume{}); }).find("Empty image"),
              std::string::npos);
}

TEST(InterfaceStatistics, L2DistanceDividesByTheCountTwice)
{
    // S = (1-3)^2 + (2-5)^2 = 13, n = 2: sqrt(13 / 2 / 2).
    EXPECT_NEAR(umbx::computeL2DistancePerVoxel({{{1, 2}}}, {{{3, 5}}}), std::sqrt(13.0) / 2,
                1e-12);
    EXPECT_EQ(umbx::computeL2DistancePerVoxel(sampleVolume(), sampleVolume()), 0.0);

    // A larger volume, so every OpenMP thread gets some voxels: a voxel counted
    // twice or missed changes S. Differences 1 at even, 2 at odd indices.
    Volume a(4, std::vector<std::vector<float>>(50, std::vector<float>(30, 0.0f)));
    Volume b = a;
    double sse = 0;
    for (std::size_t k = 0; k < 4; ++k)
        for (std::size_t j = 0; j < 50; ++j)
            for (std::size_t i = 0; i < 30; ++i)
            {
                const float d = ((i + j + k) % 2) ? 2.0f : 1.0f;
                b[k][j][i] = d;
                sse += d * d;
            }
    const double n = 4 * 50 * 30;
    EXPECT_NEAR(umbx::computeL2DistancePerVoxel(a, b), std::sqrt(sse / n / n), 1e-12);
}

TEST(InterfaceStatistics, NormalisedCrossCorrelation)
{
    EXPECT_NEAR(umbx::computeNCC(sampleVolume(), sampleVolume()), 1.0, 1e-12);
    // A negative linear relation: -1.
    Volume negated = sampleVolume();
    for (auto& slice : negated)
        for (auto& row : slice)
            for (float& v : row)
                v = 4 - 2 * v;
    EXPECT_NEAR(umbx::computeNCC(sampleVolume(), negated), -1.0, 1e-12);
}

TEST(InterfaceStatistics, VolumesWithoutVoxelsAreRefused)
{
    // No voxel, no distance per voxel (0 / 0) and no correlation: both say so.
    const Volume empties[] = {Volume{}, Volume{{}}, Volume{{{}}}, Volume{{{}, {}}, {{}}}};
    for (const Volume& empty : empties)
    {
        for (const std::string& text :
             {thrownText([&] { umbx::computeL2DistancePerVoxel(empty, empty); }),
              thrownText([&] { umbx::computeNCC(empty, empty); })})
        {
            EXPECT_EQ(text.rfind("Error: Empty image\n", 0), 0u) << text;
        }
    }
    // A volume with voxels against one without: their sizes differ.
    EXPECT_NE(thrownText([&] { umbx::computeL2DistancePerVoxel({{{1}}}, Volume{}); })
                  .find("The images have different sizes"),
              std::string::npos);
}

TEST(InterfaceStatistics, DifferentSizesAreRefused)
{
    const Volume wider = {{{1, 2, 3, 4}, {5, 6, 7, 8}}, {{1, 2, 3, 4}, {5, 6, 7, 8}}};
    for (const std::string& text :
         {thrownText([&] { umbx::computeNCC(sampleVolume(), wider); }),
          thrownText([&] { umbx::computeL2DistancePerVoxel(sampleVolume(), wider); })})
    {
        EXPECT_NE(text.find("The images have different sizes"), std::string::npos) << text;
    }
}

TEST(InterfaceStatistics, LoadImagesWrittenByTheImageWriters)
{
    const Volume volume = sampleVolume();
    const Umbravis::Image<float> image = umbx::volumeToImage(volume);
    for (const char* extension : {".mha", ".mhd"})
    {
        const std::string name = ::testing::TempDir() + "interface_statistics_volume" + extension;
        image.save(name);
        EXPECT_EQ(umbx::loadImage3D(name), volume) << name;
        // The 2-D form keeps the first slice only.
        EXPECT_EQ(umbx::loadImage2D(name), volume[0]) << name;
    }
    EXPECT_THROW(umbx::loadImage3D(::testing::TempDir() + "interface_statistics_missing.mha"),
                 Umbravis::Exception);
}

// Headers whose data have a zero dimension: no data to read, so the loaders hand back
// empty lists, and the conversions never read the missing array.
TEST(InterfaceStatistics, ImagesWithAZeroDimensionGiveEmptyLists)
{
    struct Case
    {
        const char* dimensions; // NDims and DimSize lines
        std::size_t rows2D;     // rows of loadImage2D
        std::size_t slices;     // slices of loadImage3D
        std::size_t rows3D;     // rows of each slice
    };
    const Case cases[] = {
        {"NDims = 3\nDimSize = 4 3 0\n", 0, 0, 0}, // no slice at all
        {"NDims = 3\nDimSize = 4 0 2\n", 0, 2, 0}, // slices without rows
        {"NDims = 3\nDimSize = 0 3 2\n", 3, 2, 3}, // rows without values
        {"NDims = 2\nDimSize = 0 0\n", 0, 1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.dimensions);
        const std::string name = ::testing::TempDir() + "interface_statistics_zero.mha";
        std::ofstream(name, std::ios::binary)
            << c.dimensions << "ElementType = MET_FLOAT\nElementDataFile = LOCAL\n";

        const auto rows = umbx::loadImage2D(name);
        EXPECT_EQ(rows.size(), c.rows2D);
        for (const auto& row : rows)
            EXPECT_TRUE(row.empty());

        const auto volume = umbx::loadImage3D(name);
        ASSERT_EQ(volume.size(), c.slices);
        for (const auto& slice : volume)
        {
            EXPECT_EQ(slice.size(), c.rows3D);
            for (const auto& row : slice)
                EXPECT_TRUE(row.empty());
        }
    }

    // The same images built directly.
    EXPECT_TRUE(umbx::imageToVector(Umbravis::Image<float>(4, 3, 0)).empty());
    EXPECT_TRUE(umbx::imageToVolume(Umbravis::Image<float>(4, 3, 0)).empty());
    EXPECT_EQ(umbx::imageToVector(Umbravis::Image<float>(0, 2, 1)),
              (std::vector<std::vector<float>>(2)));
}

} // namespace
