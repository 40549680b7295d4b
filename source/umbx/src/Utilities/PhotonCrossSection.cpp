/*
 * Holds one material in one of five forms (a HU value, an element, a mixture, or a fixed mass or
 * linear attenuation coefficient) and answers for its density, molar mass and attenuation.
 * Choosing a form clears the flags, raises one and resets the density, so a caller's own density
 * has to be set after the material. The getters follow the raised flag to a stored value, the
 * mixture or the shared element and material tables, and throw NoPropertiesSetException when the
 * form has no answer. Compounds are kept as mixtures: two parsers turn text into weights keyed by
 * atomic number, and refuse bad text with a message that quotes it.
 */
#include "Umbravis/PhotonCrossSection.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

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
    // The longest finite double under %f takes a sign, 309 digits, the point and six decimals,
    // which is 318 characters with the terminator, so nothing is cut off.
    char text[512];
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}

// Compares ASCII ranges directly, so the result does not depend on the locale and a negative char
// is simply no letter.
bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The space is a separator here and also a blank in isBlank. parseMixture tests for separators
// first, so a space ends a component there while a tab is skipped.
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

// Lowers the flags but keeps the old values, such as m_HU or m_mixture. Those are harmless
// leftovers, because the getters and operator== read a value only when its flag is up.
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
    // -1.0 marks the density as not given, which makes getDensity derive it from the HU value.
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
    // Read first: a refused text leaves the material as it was.
    const std::map<int, double> weights = parseMixture(mixture);
    // The parser returns an empty map for a text without components, such as "" or ", ,". That is
    // refused here, before any member changes.
    if (weights.empty())
        UMBX_THROW(Exception, "Did not recognise the material " + mixture);

    clearKinds();
    m_density = -1.0;
    m_use_mixture = true;
    m_label = "Mixture: " + mixture;
    // The weights go in first, since the three calls after it work on them. m_label keeps the text
    // as the caller wrote it, apart from the mixture's own label.
    m_mixture.setWeightSet(weights);
    m_mixture.normalise();
    m_mixture.computeMolarMass();
    m_mixture.updateLabel();
}

// parseCompound has already turned atom counts into mass fractions, so from here on a compound is
// handled like a mixture: it raises the same flag, and the getters and operator== treat the two
// alike.
void PhotonCrossSection::useCompound(const std::string& compound)
{
    // Read first: a refused text leaves the material as it was.
    const std::map<int, double> weights = parseCompound(compound);
    if (weights.empty())
        UMBX_THROW(Exception, "Did not recognise the material " + compound);

    clearKinds();
    m_density = -1.0;
    m_use_mixture = true;
    m_label = "Compound: " + compound;
    m_mixture.setWeightSet(weights);
    m_mixture.normalise();
    m_mixture.computeMolarMass();
    m_mixture.updateLabel();
}

// The coefficient is returned for whatever energy is asked. This form has no density to fall back
// on, so getDensity and getLinearAttenuationCoefficient throw until setDensity is called.
void PhotonCrossSection::setMassAttenuationCoefficient(double coefficient)
{
    clearKinds();
    m_use_mass_attenuation_coefficient = true;
    m_mass_attenuation_coefficient = coefficient;
    m_density = -1.0;
    m_label = "mu/rho: " + formatFixed(coefficient);
}

// Serves getLinearAttenuationCoefficient alone: the mass coefficient and the molar mass throw for
// this form, even when a density has been set.
void PhotonCrossSection::setLinearAttenuationCoefficient(double coefficient)
{
    clearKinds();
    m_use_linear_attenuation_coefficient = true;
    m_linear_attenuation_coefficient = coefficient;
    m_density = -1.0;
    m_label = "mu: " + formatFixed(coefficient);
}

// Call this after choosing the material, because choosing one resets the density. A value below
// -0.5 counts as not given and brings back the derived density.
void PhotonCrossSection::setDensity(double density)
{
    m_density = density;
}

// At most one flag is up, so the order of the tests does not affect the result. With no flag up,
// or with the linear coefficient chosen, the call ends in the exception.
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
    // The limit lies between the -1.0 marker and 0, so a density of exactly 0 counts as given:
    // after setDensity(0.0) the result is 0, not the table's value.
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
    // A stored linear coefficient is returned before the density is looked up, so this form needs
    // none.
    if (m_use_linear_attenuation_coefficient)
        return m_linear_attenuation_coefficient;
    const double density = getDensity();
    // getDensity can return a negative number, for instance -0.3 when that was set, since it is
    // above the -0.5 limit. Multiplying by it would give a negative coefficient.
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
    // Compares the stored densities, not the derived ones: an element whose table density was set
    // by hand differs from the same element with no density given. The comparison is exact.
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
    // Reached when the two materials have no form in common, so an HU value and an element are
    // unequal even if their attenuation agrees. Labels are not compared.
    return false;
}

namespace
{

// A character of a material text as a message shows it: 'c' when printable, else its byte.
std::string describeCharacter(char c)
{
    // Where char is signed, a byte above 0x7F would be negative and print with extra leading F
    // digits. The conversion keeps it in 0 to 255, so the first byte of a UTF-8 "é" is shown as
    // "byte 0xC3".
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f)
        return std::string("'") + c + "'";
    char text[16];
    std::snprintf(text, sizeof(text), "byte 0x%02X", byte);
    return text;
}

// Position of the character at `index`, counted from 1 as the messages give it.
std::string positionOf(std::size_t index)
{
    // Counts bytes, so a multi-byte UTF-8 character earlier in the text moves the position by more
    // than one.
    return "position " + std::to_string(index + 1);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isOpeningBracket(char c)
{
    return c == '(' || c == '[';
}

bool isClosingBracket(char c)
{
    return c == ')' || c == ']';
}

std::string mixtureMessage(const std::string& mixture, const std::string& reason)
{
    return "Cannot read the mixture \"" + mixture + "\": " + reason;
}

std::string compoundMessage(const std::string& compound, const std::string& reason)
{
    return "Cannot read the compound \"" + compound + "\": " + reason;
}

// One mixture component being read: the element name or symbol and the weight's text,
// each with the index of its first character.
struct MixtureComponent
{
    std::string symbol;
    std::size_t symbol_index = 0;
    std::string number;
    std::size_t number_index = 0;
};

// Adds the component's weight to its element (a repeated element adds up) and empties
// the component. `end` is the index of the character that ends it, or the text's length.
void addMixtureComponent(const std::string& mixture, std::size_t end, MixtureComponent& component,
                         std::map<int, double>& weights)
{
    // Happens when a number comes first or stands apart from its element, as the second weight
    // does in "H11.2,88.8".
    if (component.symbol.empty() && !component.number.empty())
        UMBX_THROW(Exception,
                   mixtureMessage(mixture, "the weight \"" + component.number + "\" at " +
                                               positionOf(component.number_index) +
                                               " follows no element"));
    const AtomicElement& element = ElementSet::getInstance().getElement(component.symbol);
    if (component.number.empty())
    {
        const std::string found = end < mixture.size()
                                      ? describeCharacter(mixture[end]) + " at " + positionOf(end)
                                      : std::string("the end of the text");
        UMBX_THROW(Exception,
                   mixtureMessage(mixture, "the element \"" + component.symbol + "\" at " +
                                               positionOf(component.symbol_index) +
                                               " has no weight, found " + found));
    }
    const std::string weight_text =
        "the weight \"" + component.number + "\" at " + positionOf(component.number_index);
    char* parsed_end = nullptr;
    const double weight = std::strtod(component.number.c_str(), &parsed_end);
    // strtod stops at the first character it cannot use, so the whole text has to be consumed:
    // "1.2.3" stops before the second point and is refused. A lone "." has no digit and is refused
    // too.
    if (component.number.find_first_of("0123456789") == std::string::npos ||
        parsed_end != component.number.c_str() + component.number.size())
        UMBX_THROW(Exception, mixtureMessage(mixture, weight_text + " is not a number"));
    // The text holds just digits and points, yet a run of several hundred digits overflows to
    // infinity.
    if (!std::isfinite(weight))
        UMBX_THROW(Exception, mixtureMessage(mixture, weight_text + " is not a finite number"));
    weights[element.getAtomicNumber()] += weight;
    // Emptying the component lets the next character start a new one. The parser tells from the
    // empty strings when to record a first index.
    component = MixtureComponent();
}

// One element of a formula: its atomic number and molar mass (g/mol), its number of atoms
// (its count times the counts of the groups around it) and where its symbol starts.
struct FormulaAtom
{
    int atomic_number;
    double molar_mass;
    // A double, so that a huge count or product turns into infinity, which parseCompound can
    // detect, instead of wrapping round as an integer would.
    double count;
    std::size_t index;
    std::string symbol;
};

// An open bracket and the first atom of its group.
struct FormulaGroup
{
    char bracket;
    std::size_t index;
    // Index into the list of atoms. It stays valid because that list only grows while a formula is
    // read.
    std::size_t first_atom;
};

} // namespace

// Collects letters into a symbol and digits into a weight until a separator, a new symbol or the
// end of the text completes the pair. "H11.2%,O88.8%" gives {1: 11.2, 8: 88.8}. Weights are
// returned as written, not normalised. Percent signs, brackets and blanks other than the space are
// skipped without ending a component.
std::map<int, double> parseMixture(const std::string& mixture)
{
    std::map<int, double> weights;
    MixtureComponent component;
    for (std::size_t i = 0; i < mixture.size(); ++i)
    {
        const char c = mixture[i];
        if (isLetter(c))
        {
            // A letter after a weight starts the next element, so "H11.2O88.8" needs no separator.
            // It also rules out exponents: in "H1e5" the weight ends at 1 and "e" begins a new
            // symbol.
            if (!component.number.empty())
                addMixtureComponent(mixture, i, component, weights);
            if (component.symbol.empty())
                component.symbol_index = i;
            component.symbol += c;
        }
        else if (isDigit(c) || c == '.')
        {
            if (component.number.empty())
                component.number_index = i;
            component.number += c;
        }
        else if (isSeparator(c))
        {
            // A run of separators (", ") or a leading one ends no component.
            if (!component.symbol.empty() || !component.number.empty())
                addMixtureComponent(mixture, i, component, weights);
        }
        else if (c == '-' || c == '+')
        {
            UMBX_THROW(Exception,
                       mixtureMessage(mixture, "a weight takes no sign, found " +
                                                   describeCharacter(c) + " at " + positionOf(i)));
        }
        else if (!isBlank(c) && c != '%' && !isOpeningBracket(c) && !isClosingBracket(c))
        {
            UMBX_THROW(Exception,
                       mixtureMessage(mixture, "found " + describeCharacter(c) + " at " +
                                                   positionOf(i) +
                                                   ", which is no letter, digit, \".\", \"%\", "
                                                   "bracket, blank or separator"));
        }
    }
    // No character follows the last component to end it, so it is added here.
    if (!component.symbol.empty() || !component.number.empty())
        addMixtureComponent(mixture, mixture.size(), component, weights);

    // The sum that normalisation divides by, taken in the same order.
    double sum = 0.0;
    for (const auto& weight : weights)
        sum += weight.second;
    // Signs are refused above, so the sum is too small only when the weights themselves are, as in
    // "H0". This also catches an infinite sum, including one from a repeated element whose finite
    // weights overflow when added.
    if (!weights.empty() && !(std::isfinite(sum) && sum > 1e-7))
    {
        char text[64];
        std::snprintf(text, sizeof(text), "%g", sum);
        UMBX_THROW(Exception, mixtureMessage(mixture, std::string("the weights add up to ") + text +
                                                          "; they must add up to a finite "
                                                          "number above 1e-07"));
    }
    return weights;
}

// Reads the formula into a flat list of atoms, applies each count to the tail of that list, then
// converts counts to mass fractions. In "Al2(SO4)3" the group starts at atom 1, so the final 3
// turns S from 1 into 3 and O from 4 into 12, while Al stays at 2. An empty or blank text gives an
// empty map.
std::map<int, double> parseCompound(const std::string& compound)
{
    std::vector<FormulaAtom> atoms;
    std::vector<FormulaGroup> groups;
    std::size_t i = 0;
    while (i < compound.size())
    {
        const char c = compound[i];
        // The atoms that a count right after this element or group multiplies.
        std::size_t counted_from = 0;
        if (c >= 'A' && c <= 'Z')
        {
            // One upper-case letter and the lower-case letters after it form a symbol, so "CO" is
            // carbon and oxygen while "Co" is cobalt.
            const std::size_t start = i++;
            while (i < compound.size() && compound[i] >= 'a' && compound[i] <= 'z')
                ++i;
            const std::string symbol = compound.substr(start, i - start);
            const AtomicElement& element = ElementSet::getInstance().getElement(symbol);
            counted_from = atoms.size();
            atoms.push_back(
                {element.getAtomicNumber(), element.getMolarMass(), 1.0, start, symbol});
        }
        else if (isOpeningBracket(c))
        {
            // Remembers where the group's atoms will begin. The continue skips the count step, so
            // a digit right after an opening bracket is refused on the next pass.
            groups.push_back({c, i, atoms.size()});
            ++i;
            continue;
        }
        else if (isClosingBracket(c))
        {
            if (groups.empty())
                UMBX_THROW(Exception, compoundMessage(
                                          compound, "the bracket " + describeCharacter(c) + " at " +
                                                        positionOf(i) + " closes no group"));
            // Taken as a copy because first_atom is still needed after pop_back has removed the
            // entry.
            const FormulaGroup group = groups.back();
            // There are two kinds of bracket, so comparing "opened round" with "closed round" is
            // enough to find a mismatch such as "(OH]".
            if ((group.bracket == '(') != (c == ')'))
                UMBX_THROW(Exception, compoundMessage(
                                          compound, "the bracket " + describeCharacter(c) + " at " +
                                                        positionOf(i) + " does not close the " +
                                                        describeCharacter(group.bracket) + " at " +
                                                        positionOf(group.index)));
            // No atom was added since the bracket opened, as in "()", so a count after it would
            // have nothing to multiply.
            if (group.first_atom == atoms.size())
                UMBX_THROW(Exception, compoundMessage(compound, "the group that opens at " +
                                                                    positionOf(group.index) +
                                                                    " holds no element"));
            groups.pop_back();
            // The group's atoms run from here to the end of the list. Atoms of inner groups are
            // among them, so in "((OH)2)3" O and H are multiplied by 2 and then by 3, giving 6
            // each.
            counted_from = group.first_atom;
            ++i;
        }
        else if (isBlank(c))
        {
            ++i;
            continue;
        }
        else if (c >= 'a' && c <= 'z')
        {
            UMBX_THROW(Exception,
                       compoundMessage(
                           compound, "an element symbol starts with an upper-case letter, found " +
                                         describeCharacter(c) + " at " + positionOf(i)));
        }
        else if (isDigit(c))
        {
            // A digit gets here when no element or closing bracket stands directly before it: at
            // the start ("2H"), after an opening bracket, or after a blank ("H 2").
            UMBX_THROW(Exception,
                       compoundMessage(compound,
                                       "a count follows its element or closing bracket directly, "
                                       "found " +
                                           describeCharacter(c) + " at " + positionOf(i)));
        }
        else
        {
            UMBX_THROW(Exception,
                       compoundMessage(compound,
                                       "a formula holds only letters, digits, brackets and blanks, "
                                       "found " +
                                           describeCharacter(c) + " at " + positionOf(i)));
        }

        // The whole count right after the element or the closing bracket, 1 when absent.
        const std::size_t start = i;
        // Takes whole numbers only. In "H1.5" the count is 1, and the point is then refused as a
        // character that no formula holds.
        while (i < compound.size() && isDigit(compound[i]))
            ++i;
        if (i == start)
            continue;
        const std::string digits = compound.substr(start, i - start);
        const double count = std::strtod(digits.c_str(), nullptr);
        // Catches "0" and "00". A zero would drop the element's mass yet leave its entry in the
        // result.
        if (count == 0.0)
            UMBX_THROW(Exception,
                       compoundMessage(compound, "a count is at least 1, found \"" + digits +
                                                     "\" at " + positionOf(start)));
        if (!std::isfinite(count))
            UMBX_THROW(Exception, compoundMessage(compound, "the count \"" + digits + "\" at " +
                                                                positionOf(start) +
                                                                " is not a finite number"));
        // After a plain element this covers just the atom added last; after a closing bracket it
        // covers the whole group.
        for (std::size_t a = counted_from; a < atoms.size(); ++a)
        {
            atoms[a].count *= count;
            // Two finite counts can still overflow when multiplied, so the product is checked for
            // each atom, where the message can name the element.
            if (!std::isfinite(atoms[a].count))
                UMBX_THROW(Exception,
                           compoundMessage(compound, "the count of " + atoms[a].symbol + " at " +
                                                         positionOf(atoms[a].index) +
                                                         " times the counts of its groups is "
                                                         "not a finite number"));
        }
    }
    // Names the innermost bracket still open, the last one pushed.
    if (!groups.empty())
        UMBX_THROW(Exception,
                   compoundMessage(
                       compound, "the bracket " + describeCharacter(groups.back().bracket) +
                                     " at " + positionOf(groups.back().index) + " is not closed"));

    // Masses in the order the elements are written, so that a formula without brackets
    // sums exactly as one read element by element.
    std::map<int, double> masses;
    double total_mass = 0.0;
    for (const FormulaAtom& atom : atoms)
    {
        const double mass = atom.count * atom.molar_mass;
        // An element written more than once is merged: the two C of "CH3COOH" end up in one entry.
        masses[atom.atomic_number] += mass;
        total_mass += mass;
    }
    // Guards the division below. With no atoms the total is 0, but the map is empty too, so
    // nothing is divided.
    if (!atoms.empty() && !(std::isfinite(total_mass) && total_mass > 0.0))
        UMBX_THROW(Exception,
                   compoundMessage(compound, "the total mass is not a finite positive number"));
    // Turns masses into fractions that add up to 1, apart from rounding. For "H2O" with molar
    // masses of 1.008 and 15.999, the masses 2.016 and 15.999 over 18.015 give about 0.112 and
    // 0.888.
    for (auto& entry : masses)
        entry.second /= total_mass;
    return masses;
}

} // namespace Umbravis
