#include "Umbravis/HUConversion.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "Umbravis/MaterialSet.h"

namespace Umbravis
{

double getDensityFromHU(std::int16_t HU)
{
    double density = 0.0; // g/cm3
    if (HU <= -1000)
        density = 0.00121;
    else if (HU <= -99)
        density = 0.00121 + (HU + 1000) * 0.92879 / 902;
    else if (HU <= 14)
        density = 1.018 + 0.000893 * HU;
    else if (HU <= 22)
        density = 1.03;
    else if (HU <= 100)
        density = 1.003 + 0.001169 * HU;
    else
        density = 1.017 + 0.000592 * HU;
    return density * 0.001;
}

std::int16_t getHUFromVoxel(double value)
{
    const float single = static_cast<float>(value);
    if (std::isnan(single))
        return kNaNHU;
    if (single <= -32768.0f)
        return -32768;
    if (single >= 32767.0f)
        return 32767;
    return static_cast<std::int16_t>(single); // truncation toward zero
}

namespace
{

// Linear attenuation in mm-1 of every 16-bit Hounsfield value, index HU + 32768.
// Built before any parallel work so that nothing can throw inside it.
std::vector<float> buildAttenuationTable(double energy)
{
    const MaterialSet& tissues = MaterialSet::getInstance();
    tissues.getMaterial(0); // throws on an empty table

    // The rows in key order with their mass attenuation in mm2/g.
    std::vector<std::int16_t> max_HU;
    std::vector<double> mass_attenuation;
    const float single_energy = static_cast<float>(energy);
    for (const auto& entry : tissues)
    {
        max_HU.push_back(entry.second.getMaxHU());
        mass_attenuation.push_back(
            entry.second.getMixture().getMassAttenuationCoefficient(single_energy));
    }

    // The row of a value is the first whose maximum reaches it, else the last
    // (as MaterialSet::getMaterial); that index only grows with the value.
    std::vector<float> table(65536);
    std::size_t row = 0;
    for (int HU = -32768; HU <= 32767; ++HU)
    {
        while (row < max_HU.size() && max_HU[row] < HU)
            ++row;
        const double mu = row < max_HU.size() ? mass_attenuation[row] : mass_attenuation.back();
        table[static_cast<std::size_t>(HU + 32768)] =
            static_cast<float>(getDensityFromHU(static_cast<std::int16_t>(HU)) * mu);
    }
    return table;
}

template <typename T> Image<T> convert(const Image<T>& source, double energy)
{
    Image<T> result(source);
    const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(result.getVoxelCount());
    if (count == 0)
        return result;

    const std::vector<float> table = buildAttenuationTable(energy);
    const float* lookup = table.data();
    const T* in = source.getRawData();
    T* out = result.getRawData();

#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t i = 0; i < count; ++i)
        out[i] = static_cast<T>(lookup[getHUFromVoxel(static_cast<double>(in[i])) + 32768]);
    return result;
}

} // namespace

template <typename T> Image<T> Image<T>::convertHU2mu(double energy) const
{
    return convert(*this, energy);
}

template Image<float> Image<float>::convertHU2mu(double) const;
template Image<double> Image<double>::convertHU2mu(double) const;

Image<float> convertHU2mu(const Image<float>& HU_volume, double energy)
{
    return convert(HU_volume, energy);
}

Image<double> convertHU2mu(const Image<double>& HU_volume, double energy)
{
    return convert(HU_volume, energy);
}

} // namespace Umbravis
