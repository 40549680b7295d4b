/*
 * Turns one row of the tissue table into a material: two HU bounds, then one weight per element
 * column. The values are gathered in locals and stored in the material after the whole row has
 * parsed, so a failed row leaves it unchanged.
 */
#include "Umbravis/TissueMaterial.h"

#include <istream>

namespace Umbravis
{

// Order of the weight columns in a row, which is not ascending at the end: 26 and 53 follow 50.
const int TissueMaterial::kColumnAtomicNumbers[TissueMaterial::kColumnCount] = {
    1, 6, 7, 8, 11, 12, 15, 16, 17, 18, 19, 20, 22, 29, 30, 47, 50, 26, 53};

TissueMaterial::TissueMaterial()
{
    std::map<int, double> weights;
    for (int atomic_number : kColumnAtomicNumbers)
        weights[atomic_number] = 0.0;
    m_mixture.setWeightSet(weights);
    m_mixture.updateLabel();
}

bool TissueMaterial::operator==(const TissueMaterial& other) const
{
    return m_min_HU == other.m_min_HU && m_max_HU == other.m_max_HU && m_mixture == other.m_mixture;
}

std::istream& operator>>(std::istream& stream, TissueMaterial& material)
{
    std::int16_t min_HU = 0;
    std::int16_t max_HU = 0;
    // A bound outside the int16 range, such as 40000, also fails the stream.
    if (!(stream >> min_HU >> max_HU))
        return stream;

    std::map<int, double> weights;
    for (int atomic_number : TissueMaterial::kColumnAtomicNumbers)
    {
        double weight = 0.0;
        if (!(stream >> weight))
            return stream;
        weights[atomic_number] = weight;
    }

    material.m_min_HU = min_HU;
    material.m_max_HU = max_HU;
    material.m_mixture.setWeightSet(weights);
    material.m_mixture.normalise();
    material.m_mixture.computeMolarMass();
    material.m_mixture.updateLabel();
    return stream;
}

} // namespace Umbravis
