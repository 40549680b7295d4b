// Statistics of volumes handed over as nested lists, and image files loaded
// into such lists. Each list is turned into a temporary Image<float> first.

#include <cmath>
#include <cstddef>

#include "SimpleUMBX.h"
#include "Umbravis/Exception.h"
#include "Umbravis/Image.h"

namespace umbx
{

using Volume = std::vector<std::vector<std::vector<float>>>;

Umbravis::Image<float> volumeToImage(const Volume& volume)
{
    unsigned int width = 0;
    unsigned int height = 0;
    const unsigned int depth = unsigned(volume.size());
    if (!volume.empty() && !volume[0].empty())
    {
        width = unsigned(volume[0][0].size());
        height = unsigned(volume[0].size());
    }

    Umbravis::Image<float> image;
    if (width && height && depth)
        image = Umbravis::Image<float>(width, height, depth, 0.0f);

    // Every value goes through the bounds-checked setter, so a row or slice larger
    // than the first one throws instead of writing past the image.
    for (std::size_t k = 0; k < volume.size(); ++k)
        for (std::size_t j = 0; j < volume[k].size(); ++j)
            for (std::size_t i = 0; i < volume[k][j].size(); ++i)
                image.setPixel(unsigned(i), unsigned(j), unsigned(k), volume[k][j][i]);
    return image;
}

double computeL2DistancePerVoxel(const Volume& reference, const Volume& test)
{
    const Umbravis::Image<float> a = volumeToImage(reference);
    const Umbravis::Image<float> b = volumeToImage(test);
    const double sse = a.computeSSE(b);
    // The sum is divided by the voxel count twice: sqrt(S) / n. Without voxels there is
    // no distance per voxel, as there is no correlation (computeNCC).
    if (a.getVoxelCount() == 0)
        UMBX_THROW(Umbravis::Exception, "Empty image");
    const double n = double(a.getVoxelCount());
    return std::sqrt(sse / n / n);
}

double computeNCC(const Volume& reference, const Volume& test)
{
    return volumeToImage(reference).computeNCC(volumeToImage(test));
}

float getMinValue(const Volume& volume)
{
    return volumeToImage(volume).getMinValue();
}

float getMaxValue(const Volume& volume)
{
    return volumeToImage(volume).getMaxValue();
}

std::vector<std::vector<float>> loadImage2D(const std::string& fileName)
{
    Umbravis::Image<float> image;
    image.load(fileName);
    return imageToVector(image);
}

Volume loadImage3D(const std::string& fileName)
{
    Umbravis::Image<float> image;
    image.load(fileName);
    return imageToVolume(image);
}

} // namespace umbx
