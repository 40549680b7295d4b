// Element and material queries that need no scene: they read the process-wide
// element and tissue tables and translate between the interface's units
// (g/cm3, cm2/g, cm-1, any energy unit) and the library's (g/mm3, mm2/g, mm-1,
// MeV). Failures are the library's exceptions, passed on unchanged.

#include <cmath>
#include <cstdint>

#include "SimpleUMBX.h"
#include "Umbravis/AtomicElement.h"
#include "Umbravis/ElementSet.h"
#include "Umbravis/HUConversion.h"
#include "Umbravis/MaterialSet.h"
#include "Umbravis/PhotonCrossSection.h"

namespace umbx
{

namespace
{

// Internal g/mm3 per g/cm3, mm2/g per cm2/g and mm-1 per cm-1.
constexpr double k_density_factor = 0.001;
constexpr double k_mass_attenuation_factor = 100.0;
constexpr double k_linear_attenuation_factor = 0.1;

// Hounsfield value truncated toward zero; values beyond the 16-bit range saturate
// instead of overflowing, NaN stands for air as in the library's volume conversions.
std::int16_t truncateHU(double hu)
{
    if (std::isnan(hu))
        return Umbravis::kNaNHU;
    if (hu <= -32768.0)
        return -32768;
    if (hu >= 32767.0)
        return 32767;
    return static_cast<std::int16_t>(hu);
}

// The same after rounding the value to float first.
std::int16_t truncateHUAsFloat(double hu)
{
    return Umbravis::getHUFromVoxel(hu);
}

// Mass attenuation in cm2/g of a temporary material at an energy in the given unit.
// The material is given its kind before the unit is looked at.
double massAttenuationOf(const Umbravis::PhotonCrossSection& material, double energy,
                         const std::string& unit)
{
    const double energyInMeV = energy * getUnitOfEnergy(unit);
    return material.getMassAttenuationCoefficient(energyInMeV) / k_mass_attenuation_factor;
}

} // namespace

std::string getElementName(unsigned short atomicNumber)
{
    return Umbravis::ElementSet::getInstance().getElement(atomicNumber).getName();
}

std::string getElementSymbol(unsigned short atomicNumber)
{
    return Umbravis::ElementSet::getInstance().getElement(atomicNumber).getSymbol();
}

unsigned short getElementAtomicNumber(const std::string& element)
{
    return Umbravis::ElementSet::getInstance().getElement(element).getAtomicNumber();
}

double getElementDensity(unsigned short atomicNumber)
{
    return Umbravis::ElementSet::getInstance().getElement(atomicNumber).getDensity() /
           k_density_factor;
}

double getElementDensity(const std::string& element)
{
    return getElementDensity(getElementAtomicNumber(element));
}

double getDensityFromHU(double hu)
{
    const float density = float(Umbravis::getDensityFromHU(truncateHUAsFloat(hu)));
    return density / k_density_factor;
}

double getMassAttenuationFromElement(unsigned short atomicNumber, double energy,
                                     const std::string& unit)
{
    // The element first: an unknown atomic number throws before the unit is looked at.
    Umbravis::AtomicElement& element = Umbravis::ElementSet::getInstance().getElement(atomicNumber);
    const double energyInMeV = energy * getUnitOfEnergy(unit);
    return element.getMassAttenuationCoefficient(energyInMeV) / k_mass_attenuation_factor;
}

double getMassAttenuationFromElement(const std::string& element, double energy,
                                     const std::string& unit)
{
    return getMassAttenuationFromElement(getElementAtomicNumber(element), energy, unit);
}

double getMassAttenuationFromCompound(const std::string& compound, double energy,
                                      const std::string& unit)
{
    Umbravis::PhotonCrossSection material;
    material.useCompound(compound);
    return massAttenuationOf(material, energy, unit);
}

double getMassAttenuationFromMixture(const std::string& mixture, double energy,
                                     const std::string& unit)
{
    Umbravis::PhotonCrossSection material;
    material.useMixture(mixture);
    return massAttenuationOf(material, energy, unit);
}

double getMassAttenuationFromHU(double hu, double energy, const std::string& unit)
{
    Umbravis::PhotonCrossSection material;
    material.useHU(truncateHU(hu));
    return massAttenuationOf(material, energy, unit);
}

double getLinearAttenuationFromHU(double hu, double energy, const std::string& unit)
{
    // The unit first: an unknown one throws before the tissue table is built.
    const double factor = getUnitOfEnergy(unit);
    const std::int16_t value = truncateHUAsFloat(hu);

    const float energyInMeV = float(energy * factor);
    const double massAttenuation =
        Umbravis::MaterialSet::getInstance().getMaterial(value).getMassAttenuationCoefficient(
            energyInMeV);                                     // mm2/g
    const double density = Umbravis::getDensityFromHU(value); // g/mm3
    return float(density * massAttenuation) / k_linear_attenuation_factor;
}

} // namespace umbx
