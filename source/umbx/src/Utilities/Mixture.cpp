/*
 * Represents a material as element weights keyed by atomic number and derives its molar mass, mass
 * attenuation and label from the shared ElementSet. The molar mass is a stored value, so normalise
 * and setWeight recompute it after changing weights.
 */
#include "Umbravis/Mixture.h"

#include <cstdio>
#include <limits>

#include "Umbravis/ElementSet.h"
#include "Umbravis/Exception.h"

namespace Umbravis
{

namespace
{

// The range is checked before narrowing, because 65537 would otherwise wrap to 1 and return the
// wrong element.
AtomicElement& elementOf(int atomic_number)
{
    if (atomic_number < 0 || atomic_number > std::numeric_limits<std::uint16_t>::max())
        UMBX_THROW(Exception, "ERROR: Element (atomic number: " + std::to_string(atomic_number) +
                                  ") not found.");
    return ElementSet::getInstance().getElement(static_cast<std::uint16_t>(atomic_number));
}

} // namespace

// Scales the weights to a sum of 1: 2 and 6 become 0.25 and 0.75. A sum of 1e-7 or less leaves
// them unchanged, which avoids dividing by zero.
void Mixture::normalise()
{
    if (!m_weight_set.empty())
    {
        double sum = 0.0;
        for (const auto& weight : m_weight_set)
            sum += weight.second;
        if (sum > 1e-7)
        {
            for (auto& weight : m_weight_set)
                weight.second /= sum;
        }
    }
    computeMolarMass();
}

double Mixture::computeMolarMass()
{
    m_molar_mass = 0.0;
    for (const auto& weight : m_weight_set)
        m_molar_mass += weight.second * elementOf(weight.first).getMolarMass();
    return m_molar_mass;
}

// The lookup comes first, so an unknown name throws before any weight changes. The other weights
// are not rescaled; call normalise for that.
void Mixture::setWeight(const std::string& name_or_symbol, double weight)
{
    const AtomicElement& element = ElementSet::getInstance().getElement(name_or_symbol);
    m_weight_set[element.getAtomicNumber()] = weight;
    computeMolarMass();
}

double Mixture::getMassAttenuationCoefficient(double energy) const
{
    // Every element is looked up (a missing one throws); a zero weight adds
    // nothing, so its interpolation is skipped (most of a tissue row's nineteen).
    double mu = 0.0;
    for (const auto& weight : m_weight_set)
    {
        AtomicElement& element = elementOf(weight.first);
        if (weight.second != 0.0)
            mu += weight.second * element.getMassAttenuationCoefficient(energy);
    }
    return mu;
}

void Mixture::updateLabel()
{
    m_label.clear();
    for (const auto& weight : m_weight_set)
    {
        // The largest double needs 309 digits, a sign, a point and 6 decimals in %f, so 512 is
        // enough.
        char number[512];
        std::snprintf(number, sizeof(number), "%f", weight.second);
        m_label += elementOf(weight.first).getSymbol();
        m_label += number;
    }
}

// Compares weights, molar mass and density exactly, without tolerance; the label is ignored.
bool Mixture::operator==(const Mixture& other) const
{
    if (m_weight_set.size() != other.m_weight_set.size())
        return false;
    for (const auto& weight : m_weight_set)
    {
        const auto found = other.m_weight_set.find(weight.first);
        if (found == other.m_weight_set.end() || !(found->second == weight.second))
            return false;
    }
    return m_molar_mass == other.m_molar_mass && m_density == other.m_density;
}

} // namespace Umbravis
