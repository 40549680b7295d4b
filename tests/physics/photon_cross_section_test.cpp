// The material of a mesh: every kind answers linear attenuation (what the
// renderer multiplies with path lengths), the text parsers, and equality.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "Umbravis/ElementSet.h"
#include "Umbravis/Exception.h"
#include "Umbravis/HUConversion.h"
#include "Umbravis/MaterialSet.h"
#include "Umbravis/PhotonCrossSection.h"
#include "physics/PhysicsTestSupport.h"

using Umbravis::PhotonCrossSection;

namespace
{

// One material, one energy and the linear attenuation expected there. The material is described by
// a function and not by values because each kind has its own setter, and a density must be set
// after it.
struct LinearCase
{
    // Becomes part of the test name, so it has to be unique and made of letters, digits and
    // underscores only.
    const char* name;
    std::function<void(PhotonCrossSection&)> setup;
    double energy;    // MeV
    double expected;  // mm-1
    // Multiplied by the expected value to give the allowed difference; 0.0 demands an exact match.
    double tolerance; // relative
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// LinearCase. Without it, a failing case would not be shown by name and energy.
void PrintTo(const LinearCase& c, std::ostream* os)
{
    *os << c.name << " at " << c.energy << " MeV";
}

class LinearAttenuation : public ::testing::TestWithParam<LinearCase>
{
};

// Each case starts from a new material, so no kind or density carries over from another case.
TEST_P(LinearAttenuation, MatchesIndependentValue)
{
    PhotonCrossSection material;
    GetParam().setup(material);
    EXPECT_NEAR(material.getLinearAttenuationCoefficient(GetParam().energy), GetParam().expected,
                GetParam().expected * GetParam().tolerance);
}

// NIST published mass attenuation (cm2/g) x density (g/cm3) x 0.1 gives mm-1;
// XCOM totals sit about 0.06 % above NIST's tables (Avogadro constant).
constexpr double kNIST = 1e-3;
// Sums worked out from the tissue rows and the XCOM file numbers.
constexpr double kHand = 1e-5;

// Densities passed to the material are in g/mm3, so water is 0.001, while the references are in
// cm2/g and g/cm3. Their product is in cm-1, and the factor 0.1 turns it into mm-1: 0.1707 x 1 x
// 0.1 = 0.01707 for water at 100 keV.
const LinearCase kLinearCases[] = {
    // Water, NIST: 0.1707 cm2/g at 100 keV, 5.329 at 10 keV, 0.07072 at 1 MeV.
    {"water_compound_100keV",
     [](PhotonCrossSection& m)
     {
         m.useCompound("H2O");
         m.setDensity(0.001);
     },
     0.1, 0.01707, kNIST},
    {"water_compound_10keV",
     [](PhotonCrossSection& m)
     {
         m.useCompound("H2O");
         m.setDensity(0.001);
     },
     0.01, 0.5329, kNIST},
    {"water_mixture_1MeV",
     [](PhotonCrossSection& m)
     {
         // The same water given as mass fractions instead of atom counts.
         m.useMixture("H0.111894O0.888106");
         m.setDensity(0.001);
     },
     1.0, 0.007072, kNIST},
    // Lead at its table density 11.342 g/cm3, NIST 5.549 cm2/g at 100 keV.
    {"lead_element_100keV", [](PhotonCrossSection& m) { m.useElement(std::uint16_t(82)); }, 0.1,
     5.549 * 11.342 * 0.1, kNIST},
    // Aluminium 2.698 g/cm3, NIST 0.2778 cm2/g at 60 keV.
    {"aluminium_symbol_60keV", [](PhotonCrossSection& m) { m.useElement("al"); }, 0.06,
     0.2778 * 2.698 * 0.1, kNIST},
    // Tissue row -21..7 (H 10.8, C 35.6, N 2.2, O 50.9, P 0.1, S 0.2, Cl 0.2 %)
    // gives 20.0859 mm2/g at 60 keV; density 1.018 g/cm3 at HU 0.
    {"HU_0_60keV", [](PhotonCrossSection& m) { m.useHU(0); }, 0.06, 0.0204475, kHand},
    // Row 1000..1099 gives 21.4660 mm2/g at 80 keV; density 1.609 g/cm3.
    {"HU_1000_80keV", [](PhotonCrossSection& m) { m.useHU(1000); }, 0.08, 0.0345388, kHand},
    // An explicit density replaces the Hounsfield one.
    {"HU_0_density_2",
     [](PhotonCrossSection& m)
     {
         // The order matters: useHU resets the density, so calling it second would bring back
         // 1.018e-3.
         m.useHU(0);
         m.setDensity(0.002);
     },
     0.06, 20.0859 * 0.002, kHand},
    // Ti 0.9, Al 0.06, V 0.04 at 4.43 g/cm3: 116.872 mm2/g at 50 keV.
    {"TiAlV_mixture_50keV",
     [](PhotonCrossSection& m)
     {
         // The weights sum to 100 and are normalised to 0.9, 0.06 and 0.04. The expected result is
         // 116.872 x 0.00443, about 0.5177 per mm.
         m.useMixture("Ti90Al6V4");
         m.setDensity(0.00443);
     },
     0.05, 116.872 * 0.00443, kHand},
    {"plain_linear", [](PhotonCrossSection& m) { m.setLinearAttenuationCoefficient(0.05); }, 123.0,
     0.05, 0.0},
    {"plain_mass_with_density",
     [](PhotonCrossSection& m)
     {
         // A plain mass coefficient ignores the energy; the density turns it into 20 x 0.002 =
         // 0.04 per mm.
         m.setMassAttenuationCoefficient(20.0);
         m.setDensity(0.002);
     },
     0.02, 0.04, 1e-12},
};

// The last argument names each instance after its case instead of its index, so a test filter
// keeps working when cases are inserted.
INSTANTIATE_TEST_SUITE_P(Kinds, LinearAttenuation, ::testing::ValuesIn(kLinearCases),
                         [](const ::testing::TestParamInfo<LinearCase>& info)
                         { return std::string(info.param.name); });

// Before a kind is chosen, the physical getters throw. getStoredDensity is the exception: it
// returns the raw field, -1.0 for "not set", where getDensity throws.
TEST(PhotonCrossSection, NewMaterialAnswersNothing)
{
    const PhotonCrossSection material;
    EXPECT_EQ(material.getLabel(), "");
    EXPECT_EQ(material.getStoredDensity(), -1.0);
    EXPECT_THROW_MESSAGE(material.getMassAttenuationCoefficient(0.1), "No properties set");
    EXPECT_THROW_MESSAGE(material.getDensity(), "No properties set");
    EXPECT_THROW_MESSAGE(material.getMolarMass(), "No properties set");
    EXPECT_THROW_MESSAGE(material.getLinearAttenuationCoefficient(0.1), "No properties set");
}

// An element can be chosen by number or by text. The label shows the table's name in the first
// case and the caller's text in the second, but equality looks past the label.
TEST(PhotonCrossSection, Elements)
{
    PhotonCrossSection by_number;
    by_number.useElement(std::uint16_t(82));
    EXPECT_EQ(by_number.getLabel(), "Element: Lead");
    PhotonCrossSection by_text;
    by_text.useElement("pb");
    EXPECT_EQ(by_text.getLabel(), "Element: pb");
    for (const PhotonCrossSection* m : {&by_number, &by_text})
    {
        EXPECT_TRUE(m->isElement());
        EXPECT_EQ(m->getAtomicNumber(), 82);
        EXPECT_DOUBLE_EQ(m->getDensity(), 0.011342);
        EXPECT_DOUBLE_EQ(m->getMolarMass(), 207.199997);
    }
    EXPECT_TRUE(by_number == by_text);

    PhotonCrossSection unknown;
    // The number and the label prefix are already stored when the lookup throws, so the material
    // keeps 200 and a label without a name.
    EXPECT_THROW_MESSAGE(unknown.useElement(std::uint16_t(200)),
                         "ERROR: Element (atomic number: 200) not found.");
    EXPECT_EQ(unknown.getLabel(), "Element: ");
    EXPECT_EQ(unknown.getAtomicNumber(), 200);
    PhotonCrossSection unknown_text;
    unknown_text.useElement(std::uint16_t(29));
    // With text, the failed lookup leaves the earlier atomic number 29 in place but clears the
    // label.
    EXPECT_THROW_MESSAGE(unknown_text.useElement("Xx"), "ERROR: Element (name: Xx) not found.");
    EXPECT_EQ(unknown_text.getLabel(), "");
    EXPECT_EQ(unknown_text.getAtomicNumber(), 29);
}

TEST(PhotonCrossSection, HounsfieldValue)
{
    PhotonCrossSection bone;
    bone.useHU(1000);
    EXPECT_EQ(bone.getLabel(), "HU: 1000");
    EXPECT_NEAR(bone.getDensity(), 0.001609, 1e-12);
    // 1000 and 1050 share the row 1000 to 1099 and so have the same mass attenuation, which is why
    // exact equality holds. Only the density varies within a row.
    EXPECT_EQ(
        bone.getMassAttenuationCoefficient(0.08),
        Umbravis::MaterialSet::getInstance().getMaterial(1050).getMassAttenuationCoefficient(0.08));
    PhotonCrossSection air;
    air.useHU(-1000);
    EXPECT_EQ(air.getLabel(), "HU: -1000");
}

// The parser reads pairs of symbol and weight and then normalises, so percentages and fractions
// give the same mixture. The separators tried here may stand between pairs, but not between a
// symbol and its weight.
TEST(PhotonCrossSection, MixtureTexts)
{
    for (const char* text : {"Ti90Al6V4", "Ti90 Al6 V4", "Ti90,Al6,V4", "Ti0.9Al0.06V0.04",
                             "Ti90;Al6/V4:", "Ti90%-Al6(V4)"})
    {
        PhotonCrossSection alloy;
        alloy.useMixture(text);
        const auto& w = alloy.getMixture().getWeightSet();
        ASSERT_EQ(w.size(), 3u) << text;
        EXPECT_NEAR(w.at(22), 0.9, 1e-12) << text;
        EXPECT_NEAR(w.at(13), 0.06, 1e-12) << text;
        EXPECT_NEAR(w.at(23), 0.04, 1e-12) << text;
        // The mixture's own label is rebuilt from the normalised weights in order of atomic
        // number, 13, 22, 23, while the material's label keeps the text as typed.
        EXPECT_EQ(alloy.getMixture().getLabel(), "Al0.060000Ti0.900000V0.040000");
        EXPECT_EQ(alloy.getLabel(), std::string("Mixture: ") + text);
    }

    PhotonCrossSection ho;
    ho.useMixture("H0.5O0.25");
    // 0.5 / 0.75 and 0.25 / 0.75.
    EXPECT_NEAR(ho.getMixture().getWeightSet().at(1), 2.0 / 3.0, 1e-12);
    EXPECT_NEAR(ho.getMixture().getWeightSet().at(8), 1.0 / 3.0, 1e-12);

    PhotonCrossSection lead;
    lead.useMixture("Pb");
    // A symbol without a number gets weight 0, not 1. The sum is then 0, normalising leaves it
    // alone, and the attenuation is 0.
    EXPECT_EQ(lead.getMixture().getWeightSet().at(82), 0.0);
    EXPECT_EQ(lead.getMassAttenuationCoefficient(0.1), 0.0);

    PhotonCrossSection holmium;
    holmium.useMixture("HO1");
    // Symbols ignore case and two letters are read together, so HO is holmium (67). In "H0.5O0.25"
    // the digits after H keep hydrogen and oxygen apart.
    EXPECT_EQ(holmium.getMixture().getWeightSet().count(67), 1u);

    // Not a formula: hydrogen 2, then O with no weight.
    PhotonCrossSection h2o;
    h2o.useMixture("H2O");
    // Hydrogen holds the whole sum, 2 / 2 = 1, and oxygen gets 0 / 2. Water as a formula needs
    // useCompound.
    EXPECT_EQ(h2o.getMixture().getWeightSet().at(1), 1.0);
    EXPECT_EQ(h2o.getMixture().getWeightSet().at(8), 0.0);

    // A blank between symbol and weight: titanium at 0, the 90 is dropped.
    PhotonCrossSection spaced;
    spaced.useMixture("Ti 90");
    EXPECT_EQ(spaced.getMixture().getWeightSet().at(22), 0.0);
    // With more text after the stray number, the parser ends up looking for an element with an
    // empty name, and the lookup refuses it. A leading separator does the same.
    EXPECT_THROW_MESSAGE(spaced.useMixture("Ti 90 Al6"), "ERROR: Element (name: ) not found.");
    EXPECT_THROW_MESSAGE(spaced.useMixture(",Ti90"), "ERROR: Element (name: ) not found.");
}

// Atom counts become mass fractions: each count times its atomic weight, divided by the total. The
// result is kept as a mixture, so isMixture holds for a compound too.
TEST(PhotonCrossSection, CompoundFormulas)
{
    PhotonCrossSection water;
    water.useCompound("H2O");
    EXPECT_EQ(water.getLabel(), "Compound: H2O");
    EXPECT_TRUE(water.isMixture());
    // 2 x 1.0079 / (2 x 1.0079 + 15.9994).
    EXPECT_NEAR(water.getMixture().getWeightSet().at(1), 0.111894, 1e-6);
    EXPECT_NEAR(water.getMixture().getWeightSet().at(8), 0.888106, 1e-6);
    EXPECT_EQ(water.getMixture().getLabel(), "H0.111894O0.888106");

    PhotonCrossSection acid;
    acid.useCompound("C2H4O2");
    PhotonCrossSection acetic;
    acetic.useCompound("CH3COOH");
    // Counts of a repeated symbol add up: CH3COOH gives C 1 + 1, H 3 + 1 and O 1 + 1, the same as
    // C2H4O2.
    EXPECT_TRUE(acid.getMixture() == acetic.getMixture());

    // Brackets carry no meaning: Ca, O, H2.
    PhotonCrossSection lime;
    lime.useCompound("Ca(OH)2");
    const double total = 40.078 + 15.9994 + 2 * 1.0079;
    // The 2 applies to the hydrogen just before the bracket and not to the oxygen: 2.0158 /
    // 58.0932, about 0.0347.
    EXPECT_NEAR(lime.getMixture().getWeightSet().at(1), 2 * 1.0079 / total, 1e-4);

    PhotonCrossSection helium;
    helium.useCompound("H2e");
    // A lower-case letter continues the symbol even across a digit, so H and e join to helium. For
    // the same reason "h2o" below becomes holmium, whereas the capital O in "H2O" starts a new
    // symbol.
    EXPECT_EQ(helium.getMixture().getWeightSet().count(2), 1u);
    PhotonCrossSection lower;
    lower.useCompound("h2o");
    EXPECT_EQ(lower.getMixture().getWeightSet().count(67), 1u);

    // All counts zero: no mass to share, the weight stays 0 instead of 0/0.
    PhotonCrossSection none;
    none.useCompound("H0");
    EXPECT_EQ(none.getMixture().getWeightSet().at(1), 0.0);
}

// Text without a symbol is reported as unrecognised, while a well-formed but unknown symbol
// reaches the element lookup and gets its message instead. In the first case the label has already
// been set when the exception leaves.
TEST(PhotonCrossSection, UnrecognisedTexts)
{
    PhotonCrossSection material;
    EXPECT_THROW_MESSAGE(material.useMixture(""), "Did not recognise the material ");
    EXPECT_EQ(material.getLabel(), "Mixture: ");
    EXPECT_THROW_MESSAGE(material.useCompound("123"), "Did not recognise the material 123");
    EXPECT_EQ(material.getLabel(), "Compound: 123");
    EXPECT_THROW_MESSAGE(material.useCompound("Qq"), "ERROR: Element (name: Qq) not found.");
}

TEST(PhotonCrossSection, DensityRules)
{
    PhotonCrossSection water;
    water.useCompound("H2O");
    // A compound without a density returns the marker -1.0 here and does not throw. The linear
    // coefficient must catch that marker, or it would come out negative.
    EXPECT_EQ(water.getDensity(), -1.0);
    EXPECT_THROW_MESSAGE(water.getLinearAttenuationCoefficient(0.1),
                         "Cannot compute the value without knowing the density");
    water.setDensity(0.001);
    EXPECT_DOUBLE_EQ(water.getLinearAttenuationCoefficient(0.1),
                     water.getMassAttenuationCoefficient(0.1) * 0.001);
    EXPECT_EQ(water.getLabel(), "Compound: H2O");
    // A kind setter resets the density.
    water.useHU(0);
    // The stored value is back to "not set", yet getDensity still answers, because for a
    // Hounsfield value it falls back on the calibration: 1.018 g/cm3 at HU 0.
    EXPECT_EQ(water.getStoredDensity(), -1.0);
    EXPECT_NEAR(water.getDensity(), 1.018e-3, 1e-15);
}

// A plain coefficient is returned for whatever energy is asked. A linear one cannot be turned into
// a mass coefficient, and a mass one gives a linear value only once a density is set.
TEST(PhotonCrossSection, PlainCoefficients)
{
    PhotonCrossSection linear;
    linear.setLinearAttenuationCoefficient(0.05);
    EXPECT_EQ(linear.getLabel(), "mu: 0.050000");
    EXPECT_EQ(linear.getLinearAttenuationCoefficient(0.01), 0.05);
    EXPECT_EQ(linear.getLinearAttenuationCoefficient(10.0), 0.05);
    EXPECT_THROW_MESSAGE(linear.getMassAttenuationCoefficient(0.1), "No properties set");

    PhotonCrossSection mass;
    mass.setMassAttenuationCoefficient(20.0);
    EXPECT_EQ(mass.getLabel(), "mu/rho: 20.000000");
    EXPECT_EQ(mass.getMassAttenuationCoefficient(0.01), 20.0);
    EXPECT_EQ(mass.getMassAttenuationCoefficient(1.0), 20.0);
    // A missing density gives a different message here than for a compound.
    EXPECT_THROW_MESSAGE(mass.getLinearAttenuationCoefficient(0.1), "No properties set");
    EXPECT_THROW_MESSAGE(mass.getMolarMass(), "No properties set");
    mass.setDensity(0.001);
    EXPECT_DOUBLE_EQ(mass.getLinearAttenuationCoefficient(0.1), 0.02);
}

// Two materials are equal when the kind, the value belonging to that kind and the stored density
// agree; labels do not count.
TEST(PhotonCrossSection, Equality)
{
    PhotonCrossSection lead_a;
    lead_a.useElement(std::uint16_t(82));
    PhotonCrossSection lead_b;
    lead_b.useElement("Lead");
    EXPECT_TRUE(lead_a == lead_b);

    PhotonCrossSection tin;
    tin.useElement(std::uint16_t(50));
    // Tin and lead get the same density so that only the atomic number can tell them apart.
    tin.setDensity(0.005);
    lead_b.setDensity(0.005);
    EXPECT_FALSE(lead_b == tin);
    // The same element, but one has an explicit density and the other none.
    EXPECT_FALSE(lead_a == lead_b);

    PhotonCrossSection hu;
    // The number equals lead's atomic number, so only the kind separates the two.
    hu.useHU(82);
    EXPECT_FALSE(hu == lead_a);
    // Materials without a kind are not equal, even to each other.
    EXPECT_FALSE(PhotonCrossSection() == PhotonCrossSection());

    PhotonCrossSection mu_a;
    mu_a.setLinearAttenuationCoefficient(0.05);
    PhotonCrossSection mu_b;
    mu_b.setLinearAttenuationCoefficient(0.05);
    EXPECT_TRUE(mu_a == mu_b);
    PhotonCrossSection mass;
    mass.setMassAttenuationCoefficient(0.05);
    // The same number 0.05, once as a linear and once as a mass coefficient.
    EXPECT_FALSE(mu_a == mass);

    PhotonCrossSection water;
    water.useCompound("H2O");
    PhotonCrossSection same_weights;
    same_weights.useMixture("H0.111894O0.888106");
    EXPECT_FALSE(water == same_weights); // weights differ past six decimals
    PhotonCrossSection water_again;
    water_again.useCompound("H2O");
    EXPECT_TRUE(water == water_again);
    water_again.setDensity(std::nan(""));
    EXPECT_FALSE(water_again == water_again);
}

} // namespace
