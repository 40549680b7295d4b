#pragma once

// The material of a mesh and its attenuation at a photon energy.

#include <cstdint>
#include <map>
#include <string>

#include "Umbravis/Exception.h"
#include "Umbravis/Mixture.h"

namespace Umbravis
{

/// A query that the material's kind and density cannot answer: "No properties set".
class NoPropertiesSetException : public Exception
{
public:
    NoPropertiesSetException(const char* file, const char* function, int line);
    /// The same failure in words that name the mesh whose material it is.
    NoPropertiesSetException(const char* file, const char* function, int line,
                             const std::string& message);
    ~NoPropertiesSetException() override;
};

/// A material given in one of five ways: a Hounsfield value, one chemical
/// element, a mixture or compound (held as a Mixture), a mass attenuation
/// coefficient or a linear attenuation coefficient, optionally with an
/// explicit density. Every kind setter clears the other kinds, resets the
/// density to -1 (not set) and rewrites the label. Internal units: mm2/g,
/// mm-1, g/mm3, MeV.
class PhotonCrossSection
{
public:
    /// No kind: every query throws NoPropertiesSetException.
    PhotonCrossSection() = default;

    /// Tissue of a Hounsfield value; label "HU: " + value.
    void useHU(std::int16_t HU);

    /// One element by atomic number; label "Element: " + its name.
    void useElement(std::uint16_t atomic_number);

    /// One element by name or symbol (any case); label "Element: " + the text.
    void useElement(const std::string& name_or_symbol);

    /// Mixture of element names or symbols each followed by a relative
    /// weight ("Ti90Al6V4"); label "Mixture: " + the text. A text that
    /// parseMixture refuses, or one without any element, throws and leaves
    /// the material as it was.
    void useMixture(const std::string& mixture);

    /// Chemical formula ("H2O", "Ca(OH)2"); label "Compound: " + the text. A
    /// text that parseCompound refuses, or one without any element, throws and
    /// leaves the material as it was.
    void useCompound(const std::string& compound);

    /// Fixed mass attenuation coefficient in mm2/g; label "mu/rho: " + "%f".
    void setMassAttenuationCoefficient(double coefficient);

    /// Fixed linear attenuation coefficient in mm-1; label "mu: " + "%f".
    void setLinearAttenuationCoefficient(double coefficient);

    /// Explicit density in g/mm3; kept until the next kind setter.
    void setDensity(double density);

    /// No kind, density -1 (not set) and an empty label; the kind values stay.
    /// Used when a mesh is emptied.
    void reset()
    {
        clearKinds();
        m_density = -1.0;
        m_label.clear();
    }

    /// Mass attenuation coefficient in mm2/g at a photon energy in MeV.
    double getMassAttenuationCoefficient(double energy) const;

    /// Linear attenuation coefficient in mm-1 at a photon energy in MeV.
    double getLinearAttenuationCoefficient(double energy) const;

    /// Density in g/mm3: the explicit one, else the one of the kind.
    double getDensity() const;

    /// Molar mass in g/mol.
    double getMolarMass() const;

    /// Same density and same kind with equal kind values; labels ignored.
    bool operator==(const PhotonCrossSection& other) const;
    bool operator!=(const PhotonCrossSection& other) const { return !(*this == other); }

    /// Text describing the material ("HU: 1000", "Element: Lead").
    const std::string& getLabel() const { return m_label; }
    /// Kind flags.
    bool isHU() const { return m_use_HU; }
    bool isElement() const { return m_use_element; }
    bool isMixture() const { return m_use_mixture; }
    bool isMassAttenuationCoefficient() const { return m_use_mass_attenuation_coefficient; }
    bool isLinearAttenuationCoefficient() const { return m_use_linear_attenuation_coefficient; }
    /// Hounsfield value of the Hounsfield kind.
    std::int16_t getHounsfieldValue() const { return m_HU; }
    /// Atomic number of the element kind.
    std::uint16_t getAtomicNumber() const { return m_atomic_number; }
    /// Mixture of the mixture kind.
    const Mixture& getMixture() const { return m_mixture; }
    /// Explicit density in g/mm3 as stored; -1 when not set.
    double getStoredDensity() const { return m_density; }

private:
    void clearKinds();

    bool m_use_HU = false;
    bool m_use_element = false;
    bool m_use_mixture = false;
    bool m_use_mass_attenuation_coefficient = false;
    bool m_use_linear_attenuation_coefficient = false;
    std::int16_t m_HU = 0;
    std::uint16_t m_atomic_number = 0;
    double m_mass_attenuation_coefficient = 0.0;
    double m_linear_attenuation_coefficient = 0.0;
    Mixture m_mixture;
    double m_density = -1.0;
    std::string m_label;
};

/// Parses a mixture text into weights by atomic number (not normalised). Letters
/// form element names or symbols, digits and "." the weight that follows each one
/// (a repeated element adds its weights); blank , / : ; and backslash separate
/// components; "%", brackets and other blanks are ignored. Refused (Exception naming
/// the character and its position, counted from 1): a sign, any other character, an
/// element without a weight, a weight without an element or that is not a finite
/// number, and weights that do not add up to a finite number above 1e-7. An unknown
/// element throws the element table's message.
std::map<int, double> parseMixture(const std::string& mixture);

/// Parses a chemical formula into mass fractions by atomic number. Symbols start
/// with an upper-case letter; an element or a group in ( ) or [ ], nested, takes
/// an optional whole count of at least 1 right after it ("Ca5(PO4)3OH",
/// "K3[Fe(CN)6]"); blanks separate. Refused (Exception naming the character and
/// its position, counted from 1): any other character, a symbol starting in lower
/// case, a count of 0 or apart from its element, unbalanced or mismatched brackets,
/// an empty group, and counts or a total mass that are not finite. An unknown
/// element throws the element table's message.
std::map<int, double> parseCompound(const std::string& compound);

} // namespace Umbravis
