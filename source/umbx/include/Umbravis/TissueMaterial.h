#pragma once

// One row of the Hounsfield tissue table: a range of CT numbers and the
// composition of the tissue they stand for.

#include <cstdint>
#include <iosfwd>

#include "Umbravis/Mixture.h"

namespace Umbravis
{

/// A Hounsfield-unit range [minimum, maximum] and its tissue mixture.
class TissueMaterial
{
public:
    /// Atomic numbers of the tissue table's weight columns, in column order.
    static constexpr int kColumnCount = 19;
    static const int kColumnAtomicNumbers[kColumnCount];

    /// Bounds 0 and the nineteen column elements at weight 0.
    TissueMaterial();

    /// Mass attenuation coefficient of the mixture in mm2/g at an energy in MeV.
    double getMassAttenuationCoefficient(double energy) const
    {
        return m_mixture.getMassAttenuationCoefficient(energy);
    }

    /// Equal bounds and equal mixtures.
    bool operator==(const TissueMaterial& other) const;
    bool operator!=(const TissueMaterial& other) const { return !(*this == other); }

    /// Smallest Hounsfield value of the range.
    std::int16_t getMinHU() const { return m_min_HU; }
    /// Largest Hounsfield value of the range.
    std::int16_t getMaxHU() const { return m_max_HU; }
    /// The tissue composition.
    const Mixture& getMixture() const { return m_mixture; }
    Mixture& getMixture() { return m_mixture; }

    friend std::istream& operator>>(std::istream& stream, TissueMaterial& material);

private:
    std::int16_t m_min_HU = 0;
    std::int16_t m_max_HU = 0;
    Mixture m_mixture;
};

/// Reads one row of the tissue table: minimum and maximum Hounsfield value,
/// then the nineteen weights in percent by mass (column order above); the
/// mixture is normalised and labelled. A row that cannot be read sets the
/// stream's fail state and leaves the material unchanged.
std::istream& operator>>(std::istream& stream, TissueMaterial& material);

} // namespace Umbravis
