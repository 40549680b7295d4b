#include "Umbravis/PhotonCrossSection.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Umbravis/ElementSet.h"
#include "Umbravis/Exception.h"
#include "Umbravis/HUConversion.h"
#include "Umbravis/MaterialSet.h"

namespace Umbravis
{

namespace
{

std::string formatFixed(double value)
{
    char text[512];
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isSeparator(char c)
{
    return c == ' ' || c == ',' || c == '/' || c == ':' || c == ';' || c == '\\';
}

} // namespace

NoPropertiesSetException::NoPropertiesSetException(const char* file, const char* function, int line)
    : Exception(file, function, line, "No properties set")
{
}

NoPropertiesSetException::NoPropertiesSetException(const char* file, const char* function, int line,
                                                   const std::string& message)
    : Exception(file, function, line, message)
{
}

NoPropertiesSetException::~NoPropertiesSetException() = default;

void PhotonCrossSection::clearKinds()
{
    m_use_HU = false;
    m_use_element = false;
    m_use_mixture = false;
    m_use_mass_attenuation_coefficient = false;
    m_use_linear_attenuation_coefficient = false;
}

void PhotonCrossSection::useHU(std::int16_t HU)
{
    clearKinds();
    m_use_HU = true;
    m_HU = HU;
    m_density = -1.0;
    m_label = "HU: " + std::to_string(HU);
}

void PhotonCrossSection::useElement(std::uint16_t atomic_number)
{
    clearKinds();
    m_density = -1.0;
    m_label.clear();
    m_atomic_number = atomic_number;
    m_use_element = true;
    m_label = "Element: ";
    m_label += ElementSet::getInstance().getElement(atomic_number).getName();
}

void PhotonCrossSection::useElement(const std::string& name_or_symbol)
{
    clearKinds();
    m_density = -1.0;
    m_label.clear();
    m_use_element = true;
    m_atomic_number = ElementSet::getInstance().getElement(name_or_symbol).getAtomicNumber();
    m_label = "Element: " + name_or_symbol;
    if (m_atomic_number == 0)
        UMBX_THROW(Exception, "Did not recognise the material " + name_or_symbol);
}

void PhotonCrossSection::useMixture(const std::string& mixture)
{
    clearKinds();
    m_density = -1.0;
    m_label.clear();
    m_use_mixture = true;

    const std::map<int, double> weights = parseMixture(mixture);
    m_label = "Mixture: " + mixture;
    if (weights.empty())
        UMBX_THROW(Exception, "Did not recognise the material " + mixture);

    m_mixture.setWeightSet(weights);
    m_mixture.normalise();
    m_mixture.computeMolarMass();
    m_mixture.updateLabel();
}

void PhotonCrossSection::useCompound(const std::string& compound)
{
    clearKinds();
    m_density = -1.0;
    m_label.clear();
    m_use_mixture = true;

    const std::map<int, double> weights = parseCompound(compound);
    m_label = "Compound: " + compound;
    if (weights.empty())
        UMBX_THROW(Exception, "Did not recognise the material " + compound);

    m_mixture.setWeightSet(weights);
    m_mixture.normalise();
    m_mixture.computeMolarMass();
    m_mixture.updateLabel();
}

void PhotonCrossSection::setMassAttenuationCoefficient(double coefficient)
{
    clearKinds();
    m_use_mass_attenuation_coefficient = true;
    m_mass_attenuation_coefficient = coefficient;
    m_density = -1.0;
    m_label = "mu/rho: " + formatFixed(coefficient);
}

void PhotonCrossSection::setLinearAttenuationCoefficient(double coefficient)
{
    clearKinds();
    m_use_linear_attenuation_coefficient = true;
    m_linear_attenuation_coefficient = coefficient;
    m_density = -1.0;
    m_label = "mu: " + formatFixed(coefficient);
}

void PhotonCrossSection::setDensity(double density)
{
    m_density = density;
}

double PhotonCrossSection::getMassAttenuationCoefficient(double energy) const
{
    if (m_use_mass_attenuation_coefficient)
        return m_mass_attenuation_coefficient;
    if (m_use_HU)
        return MaterialSet::getInstance().getMaterial(m_HU).getMassAttenuationCoefficient(energy);
    if (m_use_element)
        return ElementSet::getInstance()
            .getElement(m_atomic_number)
            .getMassAttenuationCoefficient(energy);
    if (m_use_mixture)
        return m_mixture.getMassAttenuationCoefficient(energy);
    UMBX_THROW(NoPropertiesSetException);
}

double PhotonCrossSection::getDensity() const
{
    if (m_density >= -0.5)
        return m_density;
    if (m_use_HU)
        return getDensityFromHU(m_HU);
    if (m_use_element)
        return ElementSet::getInstance().getElement(m_atomic_number).getDensity();
    if (m_use_mixture)
        return m_mixture.getDensity();
    UMBX_THROW(NoPropertiesSetException);
}

double PhotonCrossSection::getLinearAttenuationCoefficient(double energy) const
{
    if (m_use_linear_attenuation_coefficient)
        return m_linear_attenuation_coefficient;
    const double density = getDensity();
    if (density < 0.0)
        UMBX_THROW(Exception, "Cannot compute the value without knowing the density");
    return getMassAttenuationCoefficient(energy) * density;
}

double PhotonCrossSection::getMolarMass() const
{
    if (m_use_HU)
        return MaterialSet::getInstance().getMaterial(m_HU).getMixture().getMolarMass();
    if (m_use_element)
        return ElementSet::getInstance().getElement(m_atomic_number).getMolarMass();
    if (m_use_mixture)
        return m_mixture.getMolarMass();
    UMBX_THROW(NoPropertiesSetException);
}

bool PhotonCrossSection::operator==(const PhotonCrossSection& other) const
{
    if (!(m_density == other.m_density))
        return false;
    if (m_use_HU && other.m_use_HU)
        return m_HU == other.m_HU;
    if (m_use_element && other.m_use_element)
        return m_atomic_number == other.m_atomic_number;
    if (m_use_mixture && other.m_use_mixture)
        return m_mixture == other.m_mixture;
    if (m_use_mass_attenuation_coefficient && other.m_use_mass_attenuation_coefficient)
        return m_mass_attenuation_coefficient == other.m_mass_attenuation_coefficient;
    if (m_use_linear_attenuation_coefficient && other.m_use_linear_attenuation_coefficient)
        return m_linear_attenuation_coefficient == other.m_linear_attenuation_coefficient;
    return false;
}

void addMixtureComponent(std::string& symbol, std::string& number, std::map<int, double>& weights)
{
    const AtomicElement& element = ElementSet::getInstance().getElement(symbol);
    weights[element.getAtomicNumber()] =
        number.empty() ? 0.0 : std::strtod(number.c_str(), nullptr);
    symbol.clear();
    number.clear();
}

std::map<int, double> parseMixture(const std::string& mixture)
{
    std::map<int, double> weights;
    std::string symbol;
    std::string number;
    for (const char c : mixture)
    {
        if (isLetter(c))
        {
            if (!number.empty())
                addMixtureComponent(symbol, number, weights);
            symbol += c;
        }
        else if (isDigit(c) || c == '.')
        {
            number += c;
        }
        else if (isSeparator(c))
        {
            addMixtureComponent(symbol, number, weights);
        }
    }
    if (!symbol.empty())
        addMixtureComponent(symbol, number, weights);
    return weights;
}

std::map<int, double> parseCompound(const std::string& compound)
{
    std::map<int, double> masses;
    double total_mass = 0.0;
    std::string symbol;
    std::string count;

    auto close = [&]()
    {
        const double atoms = count.empty() ? 1.0 : std::trunc(std::strtod(count.c_str(), nullptr));
        const AtomicElement& element = ElementSet::getInstance().getElement(symbol);
        const double mass = atoms * element.getMolarMass();
        masses[element.getAtomicNumber()] += mass;
        total_mass += mass;
        symbol.clear();
        count.clear();
    };

    for (const char c : compound)
    {
        if (c >= 'A' && c <= 'Z')
        {
            if (!symbol.empty())
                close();
            symbol = c;
        }
        else if (c >= 'a' && c <= 'z')
        {
            symbol += c;
        }
        else if (isDigit(c))
        {
            count += c;
        }
    }
    if (!symbol.empty())
        close();

    // A formula whose counts are all 0 has no mass to share: its weights stay 0.
    if (total_mass > 0.0)
    {
        for (auto& entry : masses)
            entry.second /= total_mass;
    }
    return masses;
}

} // namespace Umbravis
