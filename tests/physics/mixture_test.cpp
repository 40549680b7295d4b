// Mixtures, tissue rows and the Hounsfield tissue table.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "Umbravis/ElementSet.h"
#include "Umbravis/Exception.h"
#include "Umbravis/MaterialSet.h"
#include "Umbravis/Mixture.h"
#include "Umbravis/TissueMaterial.h"
#include "physics/PhysicsTestSupport.h"

using Umbravis::MaterialSet;
using Umbravis::Mixture;
using Umbravis::TissueMaterial;

namespace
{

// Builds a finished mixture in three ordered steps: the weights go in, normalise scales them to a
// sum of 1, and updateLabel prints them as they then stand. The label is not refreshed by the
// earlier steps, so updateLabel has to come last. Weights {1: 2.0, 8: 2.0} become 0.5 each,
// labelled H0.500000O0.500000.
Mixture mixtureOf(const std::map<int, double>& weights)
{
    Mixture mixture;
    mixture.setWeightSet(weights);
    mixture.normalise();
    mixture.updateLabel();
    return mixture;
}

// A density of -1.0 marks "not set". Normalising and labelling an empty weight set must leave it
// unchanged, and the attenuation of an empty set is an empty sum, hence 0 and no exception.
TEST(Mixture, NewMixture)
{
    Mixture mixture;
    EXPECT_TRUE(mixture.getWeightSet().empty());
    EXPECT_EQ(mixture.getMolarMass(), 0.0);
    EXPECT_EQ(mixture.getDensity(), -1.0);
    EXPECT_EQ(mixture.getLabel(), "");
    mixture.normalise();
    mixture.updateLabel();
    EXPECT_EQ(mixture.getMolarMass(), 0.0);
    EXPECT_EQ(mixture.getMassAttenuationCoefficient(0.1), 0.0);
    EXPECT_EQ(mixture.getLabel(), "");
}

TEST(Mixture, NormaliseAndLabel)
{
    // The raw weights sum to 4.0, so each is divided by 4. The molar mass is then the plain
    // weighted mean of the atomic weights, 8.50365, and not a harmonic mean.
    const Mixture half = mixtureOf({{1, 2.0}, {8, 2.0}});
    EXPECT_DOUBLE_EQ(half.getWeightSet().at(1), 0.5);
    EXPECT_DOUBLE_EQ(half.getWeightSet().at(8), 0.5);
    EXPECT_EQ(half.getLabel(), "H0.500000O0.500000");
    // Mean of the XCOM atomic weights of H (1.0079) and O (15.9994).
    EXPECT_DOUBLE_EQ(half.getMolarMass(), 0.5 * 1.0079 + 0.5 * 15.9994);

    // Sums of 1e-7 or less are left alone.
    const Mixture tiny = mixtureOf({{1, 0.5e-7}, {8, 0.5e-7}});
    // The sum lies exactly on the limit, 0.5e-7 + 0.5e-7 = 1e-7, so this pins the boundary itself:
    // scaling begins only above it.
    EXPECT_DOUBLE_EQ(tiny.getWeightSet().at(1), 0.5e-7);
    const Mixture zero = mixtureOf({{1, 0.0}, {8, 0.0}});
    // With a zero sum, a division would turn the weights into NaN; they have to stay 0.
    EXPECT_EQ(zero.getWeightSet().at(8), 0.0);
    EXPECT_EQ(zero.getLabel(), "H0.000000O0.000000");
}

TEST(Mixture, AttenuationIsWeightedSum)
{
    // H at 1 keV: 721.863 mm2/g; O: (39.89 + 0.2262 + 121900) b x
    // 6.02552e23 / 15.9994 x 1e-22 = 459237.6 mm2/g.
    const Mixture half = mixtureOf({{1, 1.0}, {8, 1.0}});
    // The expected value is about 229979.7, so the absolute tolerance of 0.05 amounts to roughly
    // 2e-7 relative.
    EXPECT_NEAR(half.getMassAttenuationCoefficient(0.001), 0.5 * 721.863 + 0.5 * 459237.6, 0.05);
}

// setWeight stores the number as given and does not normalise: 2.0 stays 2.0 after hydrogen is
// added. The molar mass follows at once, 2 x 15.9994 + 1.0079 = 33.0067, whereas the label stays
// empty until updateLabel is called.
TEST(Mixture, SetWeightByNameKeepsOtherWeights)
{
    Mixture mixture;
    mixture.setWeight("oxygen", 2.0);
    mixture.setWeight("H", 1.0);
    EXPECT_DOUBLE_EQ(mixture.getWeightSet().at(8), 2.0);
    EXPECT_DOUBLE_EQ(mixture.getMolarMass(), 2.0 * 15.9994 + 1.0079);
    EXPECT_EQ(mixture.getLabel(), "");
    EXPECT_THROW_MESSAGE(mixture.setWeight("Unobtainium", 1.0),
                         "ERROR: Element (name: Unobtainium) not found.");
    Mixture unknown;
    // setWeightSet takes an atomic number that the element table lacks; the error comes only when
    // computeMolarMass looks the element up.
    unknown.setWeightSet({{150, 1.0}});
    EXPECT_THROW_MESSAGE(unknown.computeMolarMass(),
                         "ERROR: Element (atomic number: 150) not found.");
}

TEST(Mixture, ZeroWeightAddsNothingButMustExist)
{
    // H at 1 keV: 721.863 mm2/g; lead at weight 0 adds nothing.
    Mixture with_zero;
    with_zero.setWeightSet({{1, 1.0}, {82, 0.0}});
    EXPECT_NEAR(with_zero.getMassAttenuationCoefficient(0.001), 721.863, 1e-3);
    // An atomic number missing from the element table throws, whatever its weight.
    Mixture unknown;
    unknown.setWeightSet({{1, 1.0}, {150, 0.0}});
    // The weight of 0 must not short-circuit the element lookup, or a wrong atomic number would
    // pass unnoticed.
    EXPECT_THROW_MESSAGE(unknown.getMassAttenuationCoefficient(0.1),
                         "ERROR: Element (atomic number: 150) not found.");
}

// Equality covers the weights and the density but not the label. The weights are compared entry by
// entry, so an extra element counts as a difference even when it contributes nothing.
TEST(Mixture, Equality)
{
    Mixture a = mixtureOf({{1, 1.0}, {8, 1.0}});
    Mixture unlabelled;
    unlabelled.setWeightSet({{1, 1.0}, {8, 1.0}});
    unlabelled.normalise();
    ASSERT_NE(a.getLabel(), unlabelled.getLabel());
    EXPECT_TRUE(a == unlabelled);

    EXPECT_FALSE(a == mixtureOf({{1, 1.0}, {8, 1.1}}));
    Mixture extra = a;
    auto weights = a.getWeightSet();
    // Carbon at weight 0 changes neither the sum nor the attenuation, only the number of entries.
    weights[6] = 0.0;
    extra.setWeightSet(weights);
    EXPECT_FALSE(a == extra);
    Mixture dense = a;
    dense.setDensity(0.001);
    EXPECT_FALSE(a == dense);
    Mixture nan = a;
    // NaN never equals itself, so a mixture holding one is unequal even to itself.
    nan.setWeightSet({{1, std::nan("")}, {8, 0.5}});
    EXPECT_FALSE(nan == nan);
}

// Looks a row up in the shared table. Tests that load or add rows use a MaterialSet of their own,
// so the table seen here stays as compiled in.
const TissueMaterial& tissue(std::int16_t HU)
{
    return MaterialSet::getInstance().getMaterial(HU);
}

TEST(MaterialSet, CompiledInTable)
{
    EXPECT_EQ(MaterialSet::getInstance().size(), 26u);
    const TissueMaterial& air = tissue(-1000);
    EXPECT_EQ(air.getMixture().getLabel(),
              "H0.000000C0.000000N0.755000O0.232000Na0.000000Mg0.000000P0.000000S0.000000"
              "Cl0.000000Ar0.013000K0.000000Ca0.000000Ti0.000000Fe0.000000Cu0.000000Zn0.000000"
              "Ag0.000000Sn0.000000I0.000000");
    // 0.755 x 14.0067 + 0.232 x 15.9994 + 0.013 x 39.948002.
    EXPECT_NEAR(air.getMixture().getMolarMass(), 14.806, 5e-4);
    // Quoted reference for the first row at 100 keV.
    EXPECT_NEAR(air.getMassAttenuationCoefficient(0.1), 15.421, 5e-4);
    // Tissue rows carry no density of their own; it remains at the "not set" marker.
    EXPECT_EQ(air.getMixture().getDensity(), -1.0);

    // The 300 to 399 row as stored: 3.9 under Mg, 8.3 under Ar.
    const Mixture& odd = tissue(350).getMixture();
    // The table stores percentages and the mixture holds fractions: 3.9 becomes 0.039.
    EXPECT_NEAR(odd.getWeightSet().at(12), 0.039, 1e-12);
    EXPECT_NEAR(odd.getWeightSet().at(18), 0.083, 1e-12);
    EXPECT_EQ(odd.getWeightSet().at(20), 0.0);
    // Iron and iodine columns: the silver-tin row has neither.
    EXPECT_EQ(tissue(2000).getMixture().getWeightSet().at(26), 0.0);
    EXPECT_NEAR(tissue(2000).getMixture().getWeightSet().at(47), 0.65, 1e-12);
}

// A Hounsfield value with the bounds of the row it should find. Both bounds belong to the row.
struct RowCase
{
    std::int16_t HU;
    std::int16_t min;
    std::int16_t max;
};

class TissueRow : public ::testing::TestWithParam<RowCase>
{
};

TEST_P(TissueRow, ValueFindsRow)
{
    const TissueMaterial& row = tissue(GetParam().HU);
    EXPECT_EQ(row.getMinHU(), GetParam().min);
    EXPECT_EQ(row.getMaxHU(), GetParam().max);
}

// Values below the table fall to the first row and values above it to the last, so a lookup does
// not fail at either end. The pair -950 and -949 checks a seam between rows, and 2299 checks that
// an upper bound is inclusive.
INSTANTIATE_TEST_SUITE_P(HU, TissueRow,
                         ::testing::Values(RowCase{-32768, -1050, -950},
                                           RowCase{-2000, -1050, -950}, RowCase{-1000, -1050, -950},
                                           RowCase{-950, -1050, -950}, RowCase{-949, -949, -120},
                                           RowCase{0, -21, 7}, RowCase{1000, 1000, 1099},
                                           RowCase{2299, 1640, 2299}, RowCase{3000, 2300, 2999},
                                           RowCase{32767, 2300, 2999}));

TEST(MaterialSet, LastRowIsPureTitanium)
{
    const Mixture& ti = tissue(32767).getMixture();
    EXPECT_EQ(ti.getWeightSet().at(22), 1.0);
    // Elements at zero weight keep their entries, so even a pure row has one per column, 19 in
    // total.
    EXPECT_EQ(ti.getWeightSet().size(), 19u);
}

TEST(MaterialSet, EmptySetAndGaps)
{
    MaterialSet set;
    EXPECT_THROW_MESSAGE(set.getMaterial(0), "ERROR: the material table is empty.");

    // Each row is two bounds followed by 19 percentages. These two leave the values -49 to 9
    // uncovered.
    std::istringstream rows("-100 -50 100 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                            "10 20 0 100 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
    TissueMaterial first;
    TissueMaterial second;
    rows >> first >> second;
    set.addMaterial(first);
    set.addMaterial(second);
    // Inside the gap: the entry above it.
    EXPECT_EQ(set.getMaterial(0).getMinHU(), 10);
}

// A default row already holds its 19 elements at weight 0 and a label built from them, unlike a
// default Mixture, which has no entries and an empty label.
TEST(TissueMaterial, DefaultRow)
{
    const TissueMaterial row;
    EXPECT_EQ(row.getMinHU(), 0);
    EXPECT_EQ(row.getMaxHU(), 0);
    EXPECT_EQ(row.getMixture().getWeightSet().size(), 19u);
    EXPECT_EQ(row.getMixture().getMolarMass(), 0.0);
    EXPECT_EQ(row.getMixture().getLabel().substr(0, 20), "H0.000000C0.000000N0");
    EXPECT_TRUE(row == TissueMaterial());
}

// GoogleTest constructs the fixture anew for each test, so each starts with an empty set and
// loading files cannot disturb the shared table.
class TissueTableFile : public ::testing::Test
{
protected:
    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = umbx_test::makeTempFolder("tissues") + "/" + name;
        umbx_test::writeFile(path, text);
        return path;
    }

    static std::string row(const std::string& bounds, const std::string& weights)
    {
        return bounds + "\t" + weights + "\n";
    }

    MaterialSet set;
};

// The first line is skipped as a header, the row with bounds 0 0 is dropped, and of two rows with
// equal bounds the first is kept. Four rows therefore leave two.
TEST_F(TissueTableFile, SkipsZeroBoundsAndDuplicates)
{
    const std::string water = "11.19 0 0 88.81 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0";
    const std::string carbon = "0 100 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0";
    set.loadFromFile(write("rows.txt", "header\n" + row("0 0", carbon) + row("-10 10", water) +
                                           row("-10 10", carbon) + row("11 20", carbon)));
    EXPECT_EQ(set.size(), 2u);
    // Hydrogen at 11.19 % shows that the water row won; the later carbon row would give 0.
    EXPECT_NEAR(set.getMaterial(0).getMixture().getWeightSet().at(1), 0.1119, 1e-12);
}

TEST_F(TissueTableFile, Failures)
{
    // Filled first so that the size check below proves something: a failed load leaves the set
    // empty, not with its former rows.
    set.loadMaterialSetFromMemory();
    EXPECT_THROW_MESSAGE(
        set.loadFromFile("/nonexistent/tissues.txt"),
        "ERROR: cannot read the material table file using /nonexistent/tissues.txt");
    EXPECT_EQ(set.size(), 0u);
    const std::string empty = write("empty.txt", "");
    EXPECT_THROW_MESSAGE(set.loadFromFile(empty), "ERROR: fail reading the first line of " + empty);
    // Three weights where 19 are needed. Row numbers in the message start at 1 after the header.
    const std::string short_row = write("short.txt", "header\n-10 10 1 2 3\n");
    EXPECT_THROW_WITH(set.loadFromFile(short_row),
                      "ERROR: cannot read tissue row 1 of " + short_row);
    // Bounds beyond 16 bits are refused, not wrapped.
    const std::string wide = write("wide.txt", "header\n-10 40000 " + std::string(19 * 2, ' ') +
                                                   "1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
    EXPECT_THROW_WITH(set.loadFromFile(wide), "ERROR: cannot read tissue row 1");
}

} // namespace
