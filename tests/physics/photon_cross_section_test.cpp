// The material of a mesh: every kind answers linear attenuation (what the
// renderer multiplies with path lengths), the text parsers, and equality.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>

#include "Umbravis/ElementSet.h"
#include "Umbravis/Exception.h"
#include "Umbravis/HUConversion.h"
#include "Umbravis/MaterialSet.h"
#include "Umbravis/PhotonCrossSection.h"
#include "physics/PhysicsTestSupport.h"

using Umbravis::PhotonCrossSection;

namespace
{

// One material and the linear attenuation it must answer at one energy. The setup is a function
// rather than a finished material, so it runs inside the test body on a fresh object, and a
// throwing setter fails that one case.
struct LinearCase
{
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must differ from the other names in the table.
    const char* name;
    std::function<void(PhotonCrossSection&)> setup;
    double energy;    // MeV
    double expected;  // mm-1
    // Multiplied by the expected value to give the absolute bound. With 0.0 the bound is zero, so
    // the answer must match exactly.
    double tolerance; // relative
};

// Googletest picks this up by overload to describe the parameter; without it a failure would show
// the raw bytes of the struct, which say nothing about the case.
void PrintTo(const LinearCase& c, std::ostream* os)
{
    *os << c.name << " at " << c.energy << " MeV";
}

class LinearAttenuation : public ::testing::TestWithParam<LinearCase>
{
};

TEST_P(LinearAttenuation, MatchesIndependentValue)
{
    // The setup starts from a material that has no kind yet, so no density or weights can carry
    // over from another case.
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

// Densities passed to the material are in g/mm3 and its mass attenuation is in mm2/g, so their
// product is in mm-1. For water at 100 keV, 0.1707 cm2/g is 17.07 mm2/g, and times 0.001 g/mm3
// that gives 0.01707 mm-1.
const LinearCase kLinearCases[] = {
    // Water, NIST: 0.1707 cm2/g at 100 keV, 5.329 at 10 keV, 0.07072 at 1 MeV.
    {"water_compound_100keV",
     [](PhotonCrossSection& m)
     {
         // The kind comes first and the density second, here and in the other cases. A kind setter
         // resets the density, so in the opposite order the compound would be left without one and
         // the linear coefficient would throw.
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
         // These are mass fractions that add up to 1, not atom counts as in H2O. The case reaches
         // water through the mixture parser instead of the compound parser.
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
         // The expected value uses the same 20.0859 mm2/g as the plain HU 0 case, so only the
         // density differs: 20.0859 x 0.002 = 0.0401718 mm-1 instead of 0.0204475.
         m.useHU(0);
         m.setDensity(0.002);
     },
     0.06, 20.0859 * 0.002, kHand},
    // Ti 0.9, Al 0.06, V 0.04 at 4.43 g/cm3: 116.872 mm2/g at 50 keV.
    {"TiAlV_mixture_50keV",
     [](PhotonCrossSection& m)
     {
         // The weights are percentages here and are normalised by their sum of 100, which gives
         // the 0.9, 0.06 and 0.04 behind the expected 116.872 mm2/g.
         m.useMixture("Ti90Al6V4");
         m.setDensity(0.00443);
     },
     0.05, 116.872 * 0.00443, kHand},
    {"plain_linear", [](PhotonCrossSection& m) { m.setLinearAttenuationCoefficient(0.05); }, 123.0,
     0.05, 0.0},
    {"plain_mass_with_density",
     [](PhotonCrossSection& m)
     {
         // A plain mass coefficient does not depend on the energy, so 0.02 MeV is arbitrary: 20
         // mm2/g x 0.002 g/mm3 = 0.04 mm-1.
         m.setMassAttenuationCoefficient(20.0);
         m.setDensity(0.002);
     },
     0.02, 0.04, 1e-12},
};

INSTANTIATE_TEST_SUITE_P(Kinds, LinearAttenuation, ::testing::ValuesIn(kLinearCases),
                         [](const ::testing::TestParamInfo<LinearCase>& info)
                         { return std::string(info.param.name); });

// Before a kind is chosen the coefficient, density and molar mass getters throw instead of
// returning a default. The stored density can still be read and holds -1, the mark for "not set".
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

TEST(PhotonCrossSection, Elements)
{
    PhotonCrossSection by_number;
    by_number.useElement(std::uint16_t(82));
    EXPECT_EQ(by_number.getLabel(), "Element: Lead");
    PhotonCrossSection by_text;
    by_text.useElement("pb");
    // The label keeps the text as it was passed, whereas selection by number takes the name from
    // the element table. Both still choose atomic number 82.
    EXPECT_EQ(by_text.getLabel(), "Element: pb");
    for (const PhotonCrossSection* m : {&by_number, &by_text})
    {
        EXPECT_TRUE(m->isElement());
        EXPECT_EQ(m->getAtomicNumber(), 82);
        EXPECT_DOUBLE_EQ(m->getDensity(), 0.011342);
        EXPECT_DOUBLE_EQ(m->getMolarMass(), 207.199997);
    }
    // The two labels differ, so this also shows that equality ignores labels and compares what the
    // material is.
    EXPECT_TRUE(by_number == by_text);

    // The two ways of selecting an element leave different traces when they fail. By number, the
    // unknown 200 is already stored when the exception arrives; by text, the earlier atomic number
    // 29 stays. A caller that catches the exception can't assume the same state after both.
    PhotonCrossSection unknown;
    EXPECT_THROW_MESSAGE(unknown.useElement(std::uint16_t(200)),
                         "ERROR: Element (atomic number: 200) not found.");
    EXPECT_EQ(unknown.getLabel(), "Element: ");
    EXPECT_EQ(unknown.getAtomicNumber(), 200);
    PhotonCrossSection unknown_text;
    unknown_text.useElement(std::uint16_t(29));
    EXPECT_THROW_MESSAGE(unknown_text.useElement("Xx"), "ERROR: Element (name: Xx) not found.");
    EXPECT_EQ(unknown_text.getLabel(), "");
    EXPECT_EQ(unknown_text.getAtomicNumber(), 29);
}

// A Hounsfield material takes its density from the value itself but its attenuation from the
// tissue row that holds the value. HU 1000 and 1050 share the row 1000..1099, so their mass
// attenuation must be identical, not just close.
TEST(PhotonCrossSection, HounsfieldValue)
{
    PhotonCrossSection bone;
    bone.useHU(1000);
    EXPECT_EQ(bone.getLabel(), "HU: 1000");
    EXPECT_NEAR(bone.getDensity(), 0.001609, 1e-12);
    EXPECT_EQ(
        bone.getMassAttenuationCoefficient(0.08),
        Umbravis::MaterialSet::getInstance().getMaterial(1050).getMassAttenuationCoefficient(0.08));
    PhotonCrossSection air;
    air.useHU(-1000);
    EXPECT_EQ(air.getLabel(), "HU: -1000");
}

// --- Mixture and compound texts ---------------------------------------------------

using Weights = std::map<int, double>;

// Molar mass (g/mol) that the element table holds.
double molarMass(std::uint16_t atomic_number)
{
    return Umbravis::ElementSet::getInstance().getElement(atomic_number).getMolarMass();
}

// Mass fractions of a formula given as (atomic number, atoms) in the order it is written:
// each mass added to its element and to the total in that order, then divided by the total.
Weights fractionsInWrittenOrder(std::initializer_list<std::pair<int, double>> atoms)
{
    // The tests compare these fractions exactly, and floating-point sums depend on the order of
    // the additions. Repeated elements must therefore stay separate entries in the list: CH3COOH
    // adds six masses to the total, C, H3, C, O, O, H, and merging them first could change the
    // last bits.
    Weights masses;
    double total = 0.0;
    for (const auto& atom : atoms)
    {
        const double mass = atom.second * molarMass(static_cast<std::uint16_t>(atom.first));
        masses[atom.first] += mass;
        total += mass;
    }
    // The division waits until the total is complete. For an empty list the loop has nothing to
    // visit, so the zero total is never used as a divisor.
    for (auto& entry : masses)
        entry.second /= total;
    return masses;
}

// A text and the weights its parser must return, shared by the mixture and the compound suites.
// Mixture cases expect the numbers as written, such as 90 for Ti90; compound cases expect mass
// fractions that are already divided by the total mass.
struct TextReading
{
    const char* name;
    std::string text;
    Weights expected; // exactly, before normalisation for mixtures
};

void PrintTo(const TextReading& c, std::ostream* os)
{
    *os << c.name << " \"" << c.text << "\"";
}

class MixtureReading : public ::testing::TestWithParam<TextReading>
{
};

TEST_P(MixtureReading, GivesTheWrittenWeights)
{
    // Comparing the maps requires the same set of elements and exactly equal doubles. The parser
    // returns weights before normalisation, so Ti90 must give 90 and not 0.9.
    EXPECT_EQ(Umbravis::parseMixture(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MixtureReading,
    ::testing::Values(
        TextReading{"plain", "Ti90Al6V4", {{13, 6.0}, {22, 90.0}, {23, 4.0}}},
        TextReading{"blanks", "Ti90 Al6 V4", {{13, 6.0}, {22, 90.0}, {23, 4.0}}},
        TextReading{"commas", "Ti90,Al6,V4", {{13, 6.0}, {22, 90.0}, {23, 4.0}}},
        TextReading{
            "separators_and_trailing_one", "Ti90;Al6/V4:", {{13, 6.0}, {22, 90.0}, {23, 4.0}}},
        // A run of separators, or a leading one, ends no component.
        TextReading{"separator_runs", ",Ti90, Al6 ;  V4", {{13, 6.0}, {22, 90.0}, {23, 4.0}}},
        TextReading{"percent_signs", "Ti90%Al6%V4%", {{13, 6.0}, {22, 90.0}, {23, 4.0}}},
        TextReading{"brackets_and_tabs", "Ti(90)\tAl6\t[V4]", {{13, 6.0}, {22, 90.0}, {23, 4.0}}},
        TextReading{"fractions", "Ti0.9Al0.06V0.04", {{13, 0.06}, {22, 0.9}, {23, 0.04}}},
        TextReading{
            "names_in_any_case", "titanium90 ALUMINIUM6 V4", {{13, 6.0}, {22, 90.0}, {23, 4.0}}},
        // A repeated element adds up: 50 + 40 parts of titanium.
        TextReading{"repeated_element", "Ti50Al6V4Ti40", {{13, 6.0}, {22, 90.0}, {23, 4.0}}},
        // An explicit 0 among positive weights stays, at weight 0.
        TextReading{"explicit_zero", "Ti90Al6V4Cr0", {{13, 6.0}, {22, 90.0}, {23, 4.0}, {24, 0.0}}},
        TextReading{"decimal_point_edges", "H.5O5.", {{1, 0.5}, {8, 5.0}}},
        // Consecutive letters form one name or symbol: holmium.
        TextReading{"one_symbol", "HO1", {{67, 1.0}}}),
    [](const ::testing::TestParamInfo<TextReading>& info) { return std::string(info.param.name); });

// Covers the step after parsing: the material's label keeps the text as typed, while the label of
// the inner mixture is rebuilt from the normalised weights, by ascending atomic number (Al 13, Ti
// 22, V 23) and with six decimals.
TEST(PhotonCrossSection, MixtureMaterial)
{
    PhotonCrossSection alloy;
    alloy.useMixture("Ti90 Al6 V4");
    EXPECT_TRUE(alloy.isMixture());
    EXPECT_EQ(alloy.getLabel(), "Mixture: Ti90 Al6 V4");
    EXPECT_EQ(alloy.getMixture().getLabel(), "Al0.060000Ti0.900000V0.040000");
    // Normalised by the sum 6 + 90 + 4, taken in ascending atomic number.
    EXPECT_EQ(alloy.getMixture().getWeightSet(),
              (Weights{{13, 6.0 / 100.0}, {22, 90.0 / 100.0}, {23, 4.0 / 100.0}}));

    PhotonCrossSection ho;
    // The weights add up to 0.75 rather than 1 or 100, so normalisation has to divide by the
    // actual sum: 0.5 / 0.75 = 2/3 and 0.25 / 0.75 = 1/3.
    ho.useMixture("H0.5O0.25");
    EXPECT_NEAR(ho.getMixture().getWeightSet().at(1), 2.0 / 3.0, 1e-12);
    EXPECT_NEAR(ho.getMixture().getWeightSet().at(8), 1.0 / 3.0, 1e-12);
}

class CompoundReading : public ::testing::TestWithParam<TextReading>
{
};

// Formulas without brackets keep their mass fractions bit for bit.
TEST_P(CompoundReading, GivesMassFractionsInWrittenOrder)
{
    EXPECT_EQ(Umbravis::parseCompound(GetParam().text), GetParam().expected);
}

// In a formula an upper-case letter starts a new symbol, so COOH reads as C, O, O, H, whereas the
// mixture parser takes a whole run of letters as one name. The count in H02O is decimal despite
// its leading zero, so it means 2.
INSTANTIATE_TEST_SUITE_P(
    Formulas, CompoundReading,
    ::testing::Values(
        TextReading{"water", "H2O", fractionsInWrittenOrder({{1, 2}, {8, 1}})},
        TextReading{"water_with_blank", "H2 O", fractionsInWrittenOrder({{1, 2}, {8, 1}})},
        TextReading{"glucose", "C6H12O6", fractionsInWrittenOrder({{6, 6}, {1, 12}, {8, 6}})},
        TextReading{"acetic_acid", "CH3COOH",
                    fractionsInWrittenOrder({{6, 1}, {1, 3}, {6, 1}, {8, 1}, {8, 1}, {1, 1}})},
        TextReading{"silica", "SiO2", fractionsInWrittenOrder({{14, 1}, {8, 2}})},
        TextReading{"leading_zero_count", "H02O", fractionsInWrittenOrder({{1, 2}, {8, 1}})}),
    [](const ::testing::TestParamInfo<TextReading>& info) { return std::string(info.param.name); });

// A formula with brackets and the same formula multiplied out by hand. Both go through the
// compound parser, so no reference fractions are needed.
struct Expansion
{
    const char* name;
    const char* bracketed;
    const char* expanded;
};

void PrintTo(const Expansion& c, std::ostream* os)
{
    *os << c.bracketed << " = " << c.expanded;
}

class BracketedFormula : public ::testing::TestWithParam<Expansion>
{
};

// The expanded form may list its atoms in another order or merge them, so the sums can round
// differently and the fractions are compared within 1e-12. Equal sizes together with the presence
// of each expanded element prove that both maps hold the same elements, and the presence check
// also keeps the lookup from throwing.
TEST_P(BracketedFormula, EqualsItsExpandedForm)
{
    const Weights bracketed = Umbravis::parseCompound(GetParam().bracketed);
    const Weights expanded = Umbravis::parseCompound(GetParam().expanded);
    ASSERT_EQ(bracketed.size(), expanded.size());
    for (const auto& entry : expanded)
    {
        ASSERT_EQ(bracketed.count(entry.first), 1u) << "Z = " << entry.first;
        EXPECT_NEAR(bracketed.at(entry.first), entry.second, 1e-12) << "Z = " << entry.first;
    }
}

// An atom's count is multiplied by the counts of all groups around it. In ((CH3)3C)2O, carbon
// gives (3 + 1) x 2 = 8 and hydrogen 3 x 3 x 2 = 18, hence C8H18O; in [(H2O)2]3, hydrogen gives 2
// x 2 x 3 = 12.
INSTANTIATE_TEST_SUITE_P(
    Formulas, BracketedFormula,
    ::testing::Values(Expansion{"slaked_lime", "Ca(OH)2", "CaO2H2"},
                      Expansion{"aluminium_sulfate", "Al2(SO4)3", "Al2S3O12"},
                      Expansion{"ferricyanide", "K3[Fe(CN)6]", "K3FeC6N6"},
                      Expansion{"hydroxyapatite", "Ca5(PO4)3OH", "Ca5P3O13H"},
                      Expansion{"hexaammine", "[Co(NH3)6]Cl3", "CoN6H18Cl3"},
                      Expansion{"nested_groups_with_counts", "((CH3)3C)2O", "C8H18O"},
                      Expansion{"three_levels", "[(H2O)2]3", "H12O6"},
                      Expansion{"group_without_count", "(H2O)", "H2O"},
                      Expansion{"blanks_around_groups", "Ca (OH)2 ", "CaO2H2"}),
    [](const ::testing::TestParamInfo<Expansion>& info) { return std::string(info.param.name); });

// Hydroxyapatite at 20 keV (on every element's table grid, so nothing is interpolated).
// Mass fractions from NIST standard atomic weights: Ca 40.078, P 30.973762, O 15.999,
// H 1.008. Mass attenuation with coherent scattering, cm2/g, from the XCOM barns per atom
// (coherent + incoherent + photoelectric) x 6.02552e23 / A x 1e-24 with the files' A:
// Ca (25.44 + 8.801 + 834.9) b / 40.080002, P (12.87 + 6.923 + 255.6) b / 30.973761,
// O (2.627 + 4.092 + 16.27) b / 15.9994, H (0.01119 + 0.6068 + 0.0004182) b / 1.0079.
TEST(PhotonCrossSection, HydroxyapatiteAttenuation)
{
    // Atoms per formula unit times atomic weight. The group (PO4)3 brings 3 P and 12 O, and the
    // final OH adds one more O and the single H, which makes 13 O.
    const double ca = 5 * 40.078, p = 3 * 30.973762, o = 13 * 15.999, h = 1.008;
    const double total = ca + p + o + h;
    const double expected =
        (ca * 13.06643 + p * 5.357393 + o * 0.8657867 + h * 0.3697024) / total; // 6.563 cm2/g

    PhotonCrossSection apatite;
    apatite.useCompound("Ca5(PO4)3OH");
    // The material answers in mm2/g and the reference is in cm2/g, a factor of 100. The tolerance
    // leaves room for the slightly different atomic weights used on each side, such as 40.078 and
    // 40.080002 for calcium.
    EXPECT_NEAR(apatite.getMassAttenuationCoefficient(0.02) / 100.0, expected, expected * 1e-3);
}

// A text that a parser must reject, with the complete message expected. The flag selects the
// setter, because the same text can be valid for one parser and refused by the other: H2O is a
// good compound but a bad mixture.
struct RefusedText
{
    const char* name;
    bool compound; // read by useCompound, else by useMixture
    std::string text;
    std::string message;
};

void PrintTo(const RefusedText& c, std::ostream* os)
{
    *os << c.name << " \"" << c.text << "\"";
}

class RefusedMaterialText : public ::testing::TestWithParam<RefusedText>
{
};

// Each refused text throws its message and leaves kind, values, density and labels as
// they were, whether the material was an element or a mixture before.
TEST_P(RefusedMaterialText, ThrowsAndLeavesTheMaterial)
{
    const RefusedText& c = GetParam();
    // Both starting materials get an explicit density because a successful kind setter resets it.
    // A setter that cleared its state before it had finished reading the text would lose 0.011 or
    // 0.00443 and fail the comparison below.
    PhotonCrossSection lead;
    lead.useElement(std::uint16_t(82));
    lead.setDensity(0.011);
    PhotonCrossSection alloy;
    alloy.useMixture("Ti90Al6V4");
    alloy.setDensity(0.00443);
    for (const PhotonCrossSection& before : {lead, alloy})
    {
        PhotonCrossSection material = before;
        if (c.compound)
            EXPECT_THROW_MESSAGE(material.useCompound(c.text), c.message);
        else
            EXPECT_THROW_MESSAGE(material.useMixture(c.text), c.message);
        // Equality does not look at labels, so the material's label and the inner mixture's label
        // need their own checks below.
        EXPECT_TRUE(material == before); // kind, kind value, weights, molar mass, density
        EXPECT_EQ(material.isElement(), before.isElement());
        EXPECT_EQ(material.isMixture(), before.isMixture());
        EXPECT_EQ(material.getLabel(), before.getLabel());
        EXPECT_EQ(material.getMixture().getLabel(), before.getMixture().getLabel());
        EXPECT_EQ(material.getMixture().getWeightSet(), before.getMixture().getWeightSet());
    }
}

// Builds the full message from the quoted text and the reason, so a table row states only what is
// special about it. Positions in the reasons count from 1.
std::string compoundError(const std::string& text, const std::string& reason)
{
    return "Cannot read the compound \"" + text + "\": " + reason;
}

std::string mixtureError(const std::string& text, const std::string& reason)
{
    return "Cannot read the mixture \"" + text + "\": " + reason;
}

// Shorthand for rows whose message has the usual prefix. Refusals with another wording, such as an
// element that is not found, are written out as RefusedText in the table.
RefusedText compound(const char* name, const std::string& text, const std::string& reason)
{
    return {name, true, text, compoundError(text, reason)};
}

RefusedText mixture(const char* name, const std::string& text, const std::string& reason)
{
    return {name, false, text, mixtureError(text, reason)};
}

// The shared message openings end in "found ", so that each row appends the offending character
// and its position.
const std::string k_upper = "an element symbol starts with an upper-case letter, found ";
const std::string k_characters =
    "a formula holds only letters, digits, brackets and blanks, found ";
const std::string k_apart = "a count follows its element or closing bracket directly, found ";
// Follows the printed sum, hence the leading semicolon. The limit is above zero, so a tiny
// positive sum is refused too: H0.00000005 adds up to 5e-08, which is below 1e-07.
const std::string k_sum = "; they must add up to a finite number above 1e-07";
// 400 digits: beyond any double.
const std::string k_huge(400, '1');
// 1e200 and 1e306: finite, but 1e200 x 1e200 and 238 g/mol x 1e306 are not.
const std::string k_1e200 = "1" + std::string(200, '0');
// The largest double is about 1.8e308. One uranium atom weighs about 238 g/mol, so 1e306 of them
// would weigh 2.38e308: the count itself is readable and only the mass overflows.
const std::string k_1e306 = "1" + std::string(306, '0');
// 1e308 twice: each finite, their sum not.
const std::string k_1e308 = "1" + std::string(308, '0');

// The rows pin down which text is quoted and where. A bad count or weight is quoted as the whole
// run of characters, such as "00" or "90.5.5", with the position of its first one. A non-ASCII
// character is reported by its first byte, in hexadecimal. A separator ends a component, so the 5
// in "Ti90,5" belongs to no element.
INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedMaterialText,
    ::testing::Values(
        compound("lower_case_formula", "h2o", k_upper + "'h' at position 1"),
        compound("lower_case_after_count", "H2e", k_upper + "'e' at position 3"),
        compound("lower_case_after_blank", "H e", k_upper + "'e' at position 3"),
        compound("hydrate_dot", "MgSO4.7H2O", k_characters + "'.' at position 6"),
        compound("sign", "H-2", k_characters + "'-' at position 2"),
        compound("brace", "{H2O}", k_characters + "'{' at position 1"),
        compound("non_ascii", "H2O\xc3\xa9", k_characters + "byte 0xC3 at position 4"),
        compound("leading_count", "2H2O", k_apart + "'2' at position 1"),
        compound("digits_only", "123", k_apart + "'1' at position 1"),
        compound("count_after_blank", "H 2O", k_apart + "'2' at position 3"),
        compound("count_zero", "H0", "a count is at least 1, found \"0\" at position 2"),
        compound("group_count_zero", "Ca(OH)00",
                 "a count is at least 1, found \"00\" at position 7"),
        compound("count_not_finite", "H" + k_huge,
                 "the count \"" + k_huge + "\" at position 2 is not a finite number"),
        compound("group_count_overflow", "O(H" + k_1e200 + ")" + k_1e200,
                 "the count of H at position 3 times the counts of its groups is not a finite "
                 "number"),
        compound("total_mass_overflow", "U" + k_1e306,
                 "the total mass is not a finite positive number"),
        compound("unclosed", "Ca(OH", "the bracket '(' at position 3 is not closed"),
        compound("unclosed_outer", "[Fe(CN)6", "the bracket '[' at position 1 is not closed"),
        compound("stray_closing", "CaOH)2", "the bracket ')' at position 5 closes no group"),
        compound("mismatched_pair", "(]",
                 "the bracket ']' at position 2 does not close the '(' at position 1"),
        compound("crossed_pairs", "K3[Fe(CN]6)",
                 "the bracket ']' at position 9 does not close the '(' at position 6"),
        compound("empty_group", "Ca()2", "the group that opens at position 3 holds no element"),
        RefusedText{"unknown_symbol", true, "Qq2", "ERROR: Element (name: Qq) not found."},
        RefusedText{"empty_compound", true, "", "Did not recognise the material "},
        RefusedText{"blank_compound", true, "  ", "Did not recognise the material   "},
        mixture("alloy_name", "Ti-6Al-4V", "a weight takes no sign, found '-' at position 3"),
        mixture("plus_sign", "Ti90Al+6V4", "a weight takes no sign, found '+' at position 7"),
        mixture("last_weight_missing", "Ti90Al6V",
                "the element \"V\" at position 8 has no weight, found the end of the text"),
        mixture("lone_element", "Pb",
                "the element \"Pb\" at position 1 has no weight, found the end of the text"),
        mixture("formula_as_mixture", "H2O",
                "the element \"O\" at position 3 has no weight, found the end of the text"),
        mixture("blank_before_weight", "Ti 90",
                "the element \"Ti\" at position 1 has no weight, found ' ' at position 3"),
        mixture("other_character", "Ti90*Al6",
                "found '*' at position 5, which is no letter, digit, \".\", \"%\", bracket, "
                "blank or separator"),
        mixture("two_decimal_points", "Ti90.5.5",
                "the weight \"90.5.5\" at position 3 is not a number"),
        mixture("point_alone", "Ti.Al6", "the weight \".\" at position 3 is not a number"),
        mixture("weight_not_finite", "Ti" + k_huge,
                "the weight \"" + k_huge + "\" at position 3 is not a finite number"),
        mixture("weights_zero", "Pb0", "the weights add up to 0" + k_sum),
        mixture("weights_all_zero", "Ti0Al0.0", "the weights add up to 0" + k_sum),
        mixture("weights_too_small", "H0.00000005", "the weights add up to 5e-08" + k_sum),
        mixture("weights_sum_overflow", "Ti" + k_1e308 + "Al" + k_1e308,
                "the weights add up to inf" + k_sum),
        mixture("weight_without_element", "90Ti",
                "the weight \"90\" at position 1 follows no element"),
        mixture("trailing_weight", "Ti90,5", "the weight \"5\" at position 6 follows no element"),
        RefusedText{"unknown_element", false, "Xx5", "ERROR: Element (name: Xx) not found."},
        RefusedText{"empty_mixture", false, "", "Did not recognise the material "}),
    [](const ::testing::TestParamInfo<RefusedText>& info) { return std::string(info.param.name); });

// A compound knows its composition but not its density: asking for the density returns -1, and
// only the linear coefficient, which needs it, throws. Callers that read the density directly must
// check for that value.
TEST(PhotonCrossSection, DensityRules)
{
    PhotonCrossSection water;
    water.useCompound("H2O");
    EXPECT_EQ(water.getDensity(), -1.0);
    EXPECT_THROW_MESSAGE(water.getLinearAttenuationCoefficient(0.1),
                         "Cannot compute the value without knowing the density");
    water.setDensity(0.001);
    EXPECT_DOUBLE_EQ(water.getLinearAttenuationCoefficient(0.1),
                     water.getMassAttenuationCoefficient(0.1) * 0.001);
    EXPECT_EQ(water.getLabel(), "Compound: H2O");
    // A kind setter resets the density.
    water.useHU(0);
    // The 0.001 set for water is gone and nothing is stored in its place. The density returned
    // next is worked out from HU 0, which gives 1.018 g/cm3 or 1.018e-3 g/mm3.
    EXPECT_EQ(water.getStoredDensity(), -1.0);
    EXPECT_NEAR(water.getDensity(), 1.018e-3, 1e-15);
}

// Plain coefficients give the same answer at every energy tested. A mass coefficient without a
// density refuses the linear question with "No properties set", not with the density message that
// a compound gives; once 0.001 g/mm3 is set it answers 20 x 0.001 = 0.02 mm-1.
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
    EXPECT_THROW_MESSAGE(mass.getLinearAttenuationCoefficient(0.1), "No properties set");
    EXPECT_THROW_MESSAGE(mass.getMolarMass(), "No properties set");
    mass.setDensity(0.001);
    EXPECT_DOUBLE_EQ(mass.getLinearAttenuationCoefficient(0.1), 0.02);
}

TEST(PhotonCrossSection, Equality)
{
    PhotonCrossSection lead_a;
    lead_a.useElement(std::uint16_t(82));
    PhotonCrossSection lead_b;
    lead_b.useElement("Lead");
    EXPECT_TRUE(lead_a == lead_b);

    PhotonCrossSection tin;
    tin.useElement(std::uint16_t(50));
    tin.setDensity(0.005);
    // Both materials now have the density 0.005, so only the element can tell them apart. The
    // comparison after it is the reverse: the same element, with the density set on one side only.
    lead_b.setDensity(0.005);
    EXPECT_FALSE(lead_b == tin);
    EXPECT_FALSE(lead_a == lead_b);

    PhotonCrossSection hu;
    // The value 82 is also lead's atomic number, so the two materials can be told apart by kind
    // even where the numbers agree. The pair of plain coefficients with 0.05 below checks the same
    // for linear against mass.
    hu.useHU(82);
    EXPECT_FALSE(hu == lead_a);
    // Materials without a kind do not count as equal, although nothing distinguishes them.
    EXPECT_FALSE(PhotonCrossSection() == PhotonCrossSection());

    PhotonCrossSection mu_a;
    mu_a.setLinearAttenuationCoefficient(0.05);
    PhotonCrossSection mu_b;
    mu_b.setLinearAttenuationCoefficient(0.05);
    EXPECT_TRUE(mu_a == mu_b);
    PhotonCrossSection mass;
    mass.setMassAttenuationCoefficient(0.05);
    EXPECT_FALSE(mu_a == mass);

    PhotonCrossSection water;
    water.useCompound("H2O");
    PhotonCrossSection same_weights;
    same_weights.useMixture("H0.111894O0.888106");
    EXPECT_FALSE(water == same_weights); // weights differ past six decimals
    PhotonCrossSection water_again;
    water_again.useCompound("H2O");
    EXPECT_TRUE(water == water_again);
    // NaN is unequal to itself, so a material with this density does not even equal itself. Code
    // that searches for a material by equality would not find such a one.
    water_again.setDensity(std::nan(""));
    EXPECT_FALSE(water_again == water_again);
}

} // namespace
