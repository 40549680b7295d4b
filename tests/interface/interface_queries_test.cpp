// Element and material queries of the interface, against published NIST mass
// attenuation coefficients (X-ray mass attenuation coefficient tables,
// 4 significant digits) and the Hounsfield calibration worked out by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "SimpleUMBX.h"
#include "Umbravis/Exception.h"
#include "interface/InterfaceTestSupport.h"

namespace
{

using umbx_test::thrownText;

// NIST's tables are rounded to four digits and built from the same cross
// sections the library carries: 0.1% covers the rounding and the energy grid.
constexpr double k_nist_tolerance = 1e-3;
// Lead around its K edge: NIST's mixture of sub-shell data differs a little more.
constexpr double k_edge_tolerance = 2e-3;

struct AttenuationCase
{
    const char* name;
    const char* material; // symbol, name or formula
    bool compound;
    double energy_keV;
    double expected; // cm2/g, NIST
    double tolerance;
};

void PrintTo(const AttenuationCase& c, std::ostream* os)
{
    *os << c.material << " at " << c.energy_keV << " keV";
}

class PublishedAttenuation : public ::testing::TestWithParam<AttenuationCase>
{
};

TEST_P(PublishedAttenuation, MatchesNISTTable)
{
    const AttenuationCase& c = GetParam();
    const double value = c.compound
                             ? umbx::getMassAttenuationFromCompound(c.material, c.energy_keV, "keV")
                             : umbx::getMassAttenuationFromElement(c.material, c.energy_keV, "keV");
    EXPECT_NEAR(value, c.expected, c.expected * c.tolerance);
}

// Lead's K edge lies at 88.0045 keV: 1.910 cm2/g below, 7.683 above. 88.0 and
// 88.01 keV lie within 0.03% of those (log-linear slope over the neighbours).
INSTANTIATE_TEST_SUITE_P(
    Interface, PublishedAttenuation,
    ::testing::Values(AttenuationCase{"Water80keV", "H2O", true, 80.0, 0.1837, k_nist_tolerance},
                      AttenuationCase{"Water100keV", "H2O", true, 100.0, 0.1707, k_nist_tolerance},
                      AttenuationCase{"Hydrogen80keV", "H", false, 80.0, 0.3091, k_nist_tolerance},
                      AttenuationCase{"Oxygen80keV", "Oxygen", false, 80.0, 0.1681,
                                      k_nist_tolerance},
                      AttenuationCase{"Lead80keV", "Pb", false, 80.0, 2.419, k_edge_tolerance},
                      AttenuationCase{"LeadBelowK", "Pb", false, 88.0, 1.910, k_edge_tolerance},
                      AttenuationCase{"LeadAboveK", "lead", false, 88.01, 7.683, k_edge_tolerance},
                      AttenuationCase{"Lead100keV", "Pb", false, 100.0, 5.549, k_edge_tolerance}),
    [](const ::testing::TestParamInfo<AttenuationCase>& info) { return info.param.name; });

TEST(InterfaceQueries, ElementNamesSymbolsAndDensities)
{
    EXPECT_EQ(umbx::getElementName(29), "Copper");
    EXPECT_EQ(umbx::getElementSymbol(29), "Cu");
    EXPECT_EQ(umbx::getElementAtomicNumber("Cu"), 29);
    EXPECT_EQ(umbx::getElementAtomicNumber("copper"), 29);
    // Lead: 11.342 g/cm3 in the element table (held as g/mm3 inside).
    EXPECT_NEAR(umbx::getElementDensity(82), 11.342, 1e-4);
    EXPECT_DOUBLE_EQ(umbx::getElementDensity("Pb"), umbx::getElementDensity(82));
}

TEST(InterfaceQueries, EnergyUnitsAgree)
{
    const double keV = umbx::getMassAttenuationFromElement(82, 80, "keV");
    EXPECT_DOUBLE_EQ(umbx::getMassAttenuationFromElement(82, 0.08, "MeV"), keV);
    EXPECT_DOUBLE_EQ(umbx::getMassAttenuationFromElement("Pb", 80, "keV"), keV);
}

TEST(InterfaceQueries, EnergiesOutsideTheTableClamp)
{
    // XCOM tables run from 1 keV to 100 GeV: far below and above give the end values.
    EXPECT_DOUBLE_EQ(umbx::getMassAttenuationFromElement(8, 1e-3, "eV"),
                     umbx::getMassAttenuationFromElement(8, 1, "keV"));
    EXPECT_DOUBLE_EQ(umbx::getMassAttenuationFromElement(8, 1e9, "MeV"),
                     umbx::getMassAttenuationFromElement(8, 1e5, "MeV"));
    // Oxygen at 1 keV: 4590 cm2/g (NIST).
    EXPECT_NEAR(umbx::getMassAttenuationFromElement(8, 0.1, "keV"), 4590, 4590 * k_nist_tolerance);
}

TEST(InterfaceQueries, MixtureTextAndCompound)
{
    // Water by mass: 11.1894% hydrogen, 88.8106% oxygen.
    const double compound = umbx::getMassAttenuationFromCompound("H2O", 80, "keV");
    EXPECT_NEAR(umbx::getMassAttenuationFromMixture("H0.111894O0.888106", 80, "keV"), compound,
                compound * 1e-5);
    // As a mixture text "H2O" leaves oxygen without a weight: refused, not hydrogen alone.
    const std::string text =
        thrownText([] { umbx::getMassAttenuationFromMixture("H2O", 80, "keV"); });
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "Error: Cannot read the mixture \"H2O\": the element \"O\" at position 3 has no "
              "weight, found the end of the text");
}

TEST(InterfaceQueries, DensityFromHounsfieldValues)
{
    // g/cm3 by hand from the calibration: truncation makes 0.9 and -0.9 HU 0.
    for (double hu : {0.0, 0.9, -0.9})
        EXPECT_NEAR(umbx::getDensityFromHU(hu), 1.018, 1e-6) << hu;
    EXPECT_NEAR(umbx::getDensityFromHU(-999), 0.00121 + 1 * 0.92879 / 902, 1e-7);
    EXPECT_NEAR(umbx::getDensityFromHU(1000), 1.017 + 0.000592 * 1000, 1e-6);
    EXPECT_NEAR(umbx::getDensityFromHU(-5000), 0.00121, 1e-7);
    // Beyond the 16-bit range the value saturates rather than wrapping round.
    EXPECT_NEAR(umbx::getDensityFromHU(1e6), 1.017 + 0.000592 * 32767, 1e-5);
    EXPECT_NEAR(umbx::getDensityFromHU(-1e6), 0.00121, 1e-7);
}

TEST(InterfaceQueries, HounsfieldValueAgainstItsTissueRowByHand)
{
    // HU 3 lies in the soft-tissue row -21..7: percent by mass H 10.8, C 35.6,
    // N 2.2, O 50.9, P 0.1, S 0.2, Cl 0.2. At 80 keV NIST gives H 0.3091,
    // C 0.1610, N 0.1662, O 0.1681 cm2/g; the 0.5% of P, S and Cl use the
    // element query (it cannot move the sum by more than 0.01%).
    const double minor = 0.1 * umbx::getMassAttenuationFromElement("P", 80, "keV") +
                         0.2 * umbx::getMassAttenuationFromElement("S", 80, "keV") +
                         0.2 * umbx::getMassAttenuationFromElement("Cl", 80, "keV");
    const double expected =
        (10.8 * 0.3091 + 35.6 * 0.1610 + 2.2 * 0.1662 + 50.9 * 0.1681 + minor) / 100.0;
    const double mass = umbx::getMassAttenuationFromHU(3.7, 80, "keV");
    EXPECT_NEAR(mass, expected, expected * k_nist_tolerance);

    // Linear = mass x density, density 1.018 + 0.000893 x 3 g/cm3.
    const double density = 1.018 + 0.000893 * 3;
    EXPECT_NEAR(umbx::getDensityFromHU(3.7), density, 1e-6);
    const double linear = umbx::getLinearAttenuationFromHU(3.7, 0.08, "MeV");
    EXPECT_NEAR(linear, expected * density, expected * density * k_nist_tolerance);
    // Up to the float roundings, exactly the mass value times the density.
    EXPECT_NEAR(linear, mass * density, mass * density * 1e-6);
}

TEST(InterfaceQueries, FailuresComeFromTheRightStep)
{
    // The material is looked at before the unit.
    EXPECT_NE(thrownText([] { umbx::getMassAttenuationFromElement(200, 80, "furlong"); })
                  .find("atomic number: 200"),
              std::string::npos);
    EXPECT_NE(thrownText([] { umbx::getMassAttenuationFromElement("Xx", 80, "keV"); })
                  .find("Element (name: Xx) not found"),
              std::string::npos);
    EXPECT_NE(thrownText([] { umbx::getMassAttenuationFromCompound("", 80, "furlong"); })
                  .find("Did not recognise the material"),
              std::string::npos);
    for (const auto& call : {+[] { umbx::getMassAttenuationFromCompound("H2O", 80, "kev"); },
                             +[] { umbx::getMassAttenuationFromMixture("Ti90Al6V4", 80, "kev"); },
                             +[] { umbx::getMassAttenuationFromHU(0, 80, "kev"); },
                             +[] { umbx::getLinearAttenuationFromHU(0, 80, "kev"); },
                             +[] { umbx::getMassAttenuationFromElement(1, 80, "kev"); }})
    {
        EXPECT_NE(thrownText(call).find("Unknown unit of energy"), std::string::npos);
    }
    EXPECT_THROW(umbx::getElementName(0), Umbravis::Exception);
    EXPECT_THROW(umbx::getElementSymbol(101), Umbravis::Exception);
    EXPECT_THROW(umbx::getElementDensity("Unobtainium"), Umbravis::Exception);
}

} // namespace
