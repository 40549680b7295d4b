#pragma once

// A material given by the mass fractions of its elements.

#include <map>
#include <string>

namespace Umbravis
{

/// Mass fractions by atomic number (ascending); the mass attenuation
/// coefficient is the fraction-weighted sum of the elements' coefficients.
/// The molar mass and the label are derived values, refreshed only by
/// normalise, computeMolarMass, setWeight (molar mass) and updateLabel.
class Mixture
{
public:
    /// No weight, molar mass 0, density -1 (not set), empty label.
    Mixture() = default;

    /// Divides the weights by their sum when it exceeds 1e-7, then
    /// recomputes the molar mass.
    void normalise();

    /// Fraction-weighted mean of the element molar masses in g/mol; stored
    /// and returned.
    double computeMolarMass();

    /// Sets the weight of the element with this name or symbol (any case) and
    /// recomputes the molar mass; no normalisation.
    void setWeight(const std::string& name_or_symbol, double weight);

    /// Mass attenuation coefficient in mm2/g at a photon energy in MeV.
    double getMassAttenuationCoefficient(double energy) const;

    /// Rebuilds the label: symbol then "%f" weight per element ("H0.500000O0.500000").
    void updateLabel();

    /// Equal weights (same atomic numbers), molar masses and densities; labels ignored.
    bool operator==(const Mixture& other) const;
    bool operator!=(const Mixture& other) const { return !(*this == other); }

    /// Mass fraction per atomic number.
    const std::map<int, double>& getWeightSet() const { return m_weight_set; }
    /// Replaces the weights; call normalise, computeMolarMass and updateLabel afterwards.
    void setWeightSet(const std::map<int, double>& weights) { m_weight_set = weights; }
    /// Molar mass in g/mol.
    double getMolarMass() const { return m_molar_mass; }
    /// Density in g/mm3; -1 when not set.
    double getDensity() const { return m_density; }
    /// Density in g/mm3.
    void setDensity(double density) { m_density = density; }
    /// Text built by updateLabel.
    const std::string& getLabel() const { return m_label; }

private:
    std::map<int, double> m_weight_set;
    double m_molar_mass = 0.0;
    double m_density = -1.0;
    std::string m_label;
};

} // namespace Umbravis
