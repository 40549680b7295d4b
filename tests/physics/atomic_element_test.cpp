// Element cross-section tables: interpolation against numbers worked out by
// hand from the XCOM files or taken from NIST's published mass attenuation
// tables, and the loader's handling of folders and damaged files.

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>

#include "Umbravis/AtomicElement.h"
#include "Umbravis/ElementSet.h"
#include "Umbravis/Exception.h"
#include "physics/PhysicsTestSupport.h"

using Umbravis::AtomicElement;
using Umbravis::ElementSet;
using umbx_test::ScopedEnv;

namespace
{

// Barns per atom to mm2/g for an atomic weight A, as the loader converts.
double barnsToMm2PerGram(double barns, double A)
{
    return barns * (6.02552e23 / A) * 1e-24 * 100.0;
}

AtomicElement loadedElement(std::uint16_t Z)
{
    AtomicElement element("E", "E", Z, 0.0, 0.0, "Unknown");
    element.loadDataFromXCOM();
    return element;
}

struct AttenuationCase
{
    const char* name;
    std::uint16_t Z;
    double energy;    // MeV
    double expected;  // mm2/g
    double tolerance; // relative
};

void PrintTo(const AttenuationCase& c, std::ostream* os)
{
    *os << c.name << " (Z=" << c.Z << ", " << c.energy << " MeV)";
}

// Hand sums of the file's barns/atom (coherent + incoherent + photoelectric)
// are exact to print precision; NIST's published tables differ from XCOM
// totals by their Avogadro constant and atomic weights (about 0.06 %).
constexpr double kHand = 1e-5;
constexpr double kNIST = 1e-3;

const AttenuationCase kAttenuationCases[] = {
    // H, 1 keV: (0.5805 + 0.08424 + 11.41) b, A = 1.0079.
    {"H_1keV", 1, 0.001, 721.863, kHand},
    // Halfway between 1 and 1.5 keV: the geometric mean of the two values.
    {"H_1_25keV", 1, 0.00125, 393.909, kHand},
    // Below the table: the first value.
    {"H_0_5keV_clamped", 1, 0.0005, 721.863, kHand},
    // Pb K edge, 88.0044 keV below: (90.55 + 34.16 + 532.4) b, A = 207.199997.
    {"Pb_K_below", 82, 0.0880044, 191.092, kHand},
    // 88.0045 keV above: (90.55 + 34.16 + 2519) b.
    {"Pb_K_above", 82, 0.0880045, 768.809, kHand},
    // U K edge, 115.606 keV listed twice: the first (below) entry is taken:
    // (78.04 + 37.29 + 429.2) b, A = 238.050995.
    {"U_K_at_edge", 92, 0.115606, 137.831, kHand},
    // Just above: interpolation from the above-edge value (1819 b photoelectric)
    // towards 150 keV.
    {"U_K_just_above", 92, 0.1156061, 489.615, kHand},
    // Al K edge, 1.5595 keV below: (90.26 + 1.162 + 16130) b, A = 26.981541.
    {"Al_K_below", 13, 0.0015595, 36225.7, kHand},
    // 1.5596 keV above: (90.26 + 1.162 + 177200) b.
    {"Al_K_above", 13, 0.0015596, 395927.0, kHand},
    // NIST mass attenuation tables (cm2/g x 100).
    {"Al_NIST_K_below", 13, 0.0015595, 36210.0, kNIST},
    {"Al_NIST_K_above", 13, 0.0015596, 395700.0, kNIST},
    {"Al_NIST_10keV", 13, 0.01, 2623.0, kNIST},
    {"Al_NIST_100keV", 13, 0.1, 17.04, kNIST},
    {"Al_NIST_1MeV", 13, 1.0, 6.146, kNIST},
    {"Pb_NIST_K_below", 82, 0.0880044, 191.0, kNIST},
    {"Pb_NIST_K_above", 82, 0.0880045, 768.3, kNIST},
    {"Pb_NIST_100keV", 82, 0.1, 554.9, kNIST},
    {"Pb_NIST_1MeV", 82, 1.0, 7.102, kNIST},
    {"Cu_NIST_50keV", 29, 0.05, 261.3, kNIST},
};

class AttenuationTable : public ::testing::TestWithParam<AttenuationCase>
{
};

TEST_P(AttenuationTable, MatchesIndependentValue)
{
    const AttenuationCase& c = GetParam();
    AtomicElement& element = ElementSet::getInstance().getElement(c.Z);
    EXPECT_NEAR(element.getMassAttenuationCoefficient(c.energy), c.expected,
                c.expected * c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Elements, AttenuationTable, ::testing::ValuesIn(kAttenuationCases),
                         [](const ::testing::TestParamInfo<AttenuationCase>& info)
                         { return std::string(info.param.name); });

TEST(AtomicElement, HydrogenTableFromFileNumbers)
{
    const AtomicElement h = loadedElement(1);
    ASSERT_EQ(h.getEnergy().size(), 80u);
    EXPECT_DOUBLE_EQ(h.getMolarMass(), 1.0079);
    EXPECT_DOUBLE_EQ(h.getEnergy().front(), 0.001);
    EXPECT_DOUBLE_EQ(h.getEnergy().back(), 1e5);
    EXPECT_NEAR(h.getCoherent()[0], barnsToMm2PerGram(0.5805, 1.0079), 1e-9);
    EXPECT_NEAR(h.getIncoherent()[0], barnsToMm2PerGram(0.08424, 1.0079), 1e-9);
    EXPECT_NEAR(h.getPhotoelectric()[0], barnsToMm2PerGram(11.41, 1.0079), 1e-9);
    EXPECT_NEAR(h.getTotalWithCoherent()[0], 721.863, 1e-3);
    for (std::size_t i = 0; i < h.getEnergy().size(); ++i)
    {
        const double without = h.getIncoherent()[i] + h.getPhotoelectric()[i] +
                               h.getPairNuclear()[i] + h.getPairElectron()[i];
        EXPECT_NEAR(h.getTotalWithoutCoherent()[i], without, 1e-9 * without);
        EXPECT_NEAR(h.getTotalWithCoherent()[i], without + h.getCoherent()[i],
                    1e-9 * h.getTotalWithCoherent()[i]);
    }
}

TEST(AtomicElement, LeadHasNineEdgesListedTwice)
{
    // 98 energies: 80 standard ones and 9 edges, each edge as a pre-edge and
    // an edge entry.
    const AtomicElement pb = loadedElement(82);
    EXPECT_EQ(pb.getEnergy().size(), 98u);
    EXPECT_EQ(pb.getTotalWithCoherent().size(), 98u);
    EXPECT_DOUBLE_EQ(pb.getMolarMass(), 207.199997);
    int rises = 0;
    for (std::size_t i = 1; i < pb.getEnergy().size(); ++i)
    {
        if (pb.getPhotoelectric()[i] > pb.getPhotoelectric()[i - 1] &&
            pb.getEnergy()[i] - pb.getEnergy()[i - 1] < 1e-6)
            ++rises;
    }
    EXPECT_EQ(rises, 9);
}

TEST(AtomicElement, EveryElementLoadsWithConsistentTables)
{
    for (std::uint16_t Z = 1; Z <= 100; ++Z)
    {
        const AtomicElement& e = ElementSet::getInstance().getElement(Z);
        const std::size_t m = e.getEnergy().size();
        EXPECT_GE(m, 80u) << "Z=" << Z;
        EXPECT_LE(m, 108u) << "Z=" << Z;
        EXPECT_EQ(e.getTotalWithCoherent().size(), m);
        EXPECT_EQ(e.getPairElectron().size(), m);
        EXPECT_DOUBLE_EQ(e.getEnergy().front(), 0.001);
        EXPECT_DOUBLE_EQ(e.getEnergy().back(), 1e5);
    }
}

TEST(AtomicElement, ClampsAboveTheTable)
{
    AtomicElement& w = ElementSet::getInstance().getElement(std::uint16_t(74));
    EXPECT_EQ(w.getMassAttenuationCoefficient(2e5), w.getMassAttenuationCoefficient(1e5));
    EXPECT_EQ(w.getMassAttenuationCoefficient(2e5), w.getTotalWithCoherent().back());
}

TEST(AtomicElement, InfiniteAndNaNEnergies)
{
    AtomicElement& h = ElementSet::getInstance().getElement(std::uint16_t(1));
    // Clamped at both ends: 721.863 mm2/g is the 1 keV value.
    EXPECT_NEAR(h.getMassAttenuationCoefficient(-HUGE_VAL), 721.863, 1e-3);
    EXPECT_EQ(h.getMassAttenuationCoefficient(HUGE_VAL), h.getTotalWithCoherent().back());
    // No table position for NaN: the answer is NaN, nothing is read past the table.
    EXPECT_TRUE(std::isnan(h.getMassAttenuationCoefficient(std::nan(""))));
}

TEST(AtomicElement, OutOfRangeAtomicNumberLoadsNothing)
{
    for (std::uint16_t Z : {std::uint16_t(0), std::uint16_t(101)})
    {
        AtomicElement e("X", "X", Z, 5.0, 0.001, "Unknown");
        EXPECT_NO_THROW(e.loadDataFromXCOM());
        EXPECT_TRUE(e.getEnergy().empty());
        EXPECT_EQ(e.getMolarMass(), 5.0);
    }
}

TEST(AtomicElement, EmptyTablesCannotBeInterpolated)
{
    AtomicElement e("Nothing", "Nx", 0, 0.0, 0.0, "Unknown");
    EXPECT_THROW_WITH(e.getMassAttenuationCoefficient(0.1), "Nothing");
    // An empty folder name loads nothing either.
    ScopedEnv env("XCOM_PATH", "");
    AtomicElement h("Hydrogen", "H", 1, 1.0079, 8.988e-8, "Gas");
    EXPECT_THROW_WITH(h.getMassAttenuationCoefficient(0.1), "Hydrogen (Z = 1)");
}

TEST(AtomicElement, FileWithoutEnergiesCannotBeInterpolated)
{
    const std::string folder = umbx_test::makeTempFolder("no_energies");
    umbx_test::writeFile(folder + "/MDATX3.002", "2 4.0026\n0 0\n");
    ScopedEnv env("XCOM_PATH", folder.c_str());
    AtomicElement he("Helium", "He", 2, 4.0026, 1.785e-7, "Unknown");
    EXPECT_NO_THROW(he.loadDataFromXCOM());
    EXPECT_TRUE(he.getEnergy().empty());
    EXPECT_THROW_WITH(he.getMassAttenuationCoefficient(0.1),
                      "element Helium (Z = 2): its cross-section tables are empty.");
}

TEST(AtomicElement, FolderWithoutTheFileUsesCompiledInTable)
{
    // The compiled-in copies give the same tables as the files themselves.
    const std::string empty_folder = umbx_test::makeTempFolder("empty");
    for (std::uint16_t Z = 1; Z <= 100; ++Z)
    {
        const AtomicElement reference = loadedElement(Z);
        ScopedEnv env("XCOM_PATH", empty_folder.c_str());
        const AtomicElement compiled_in = loadedElement(Z);
        EXPECT_EQ(compiled_in.getEnergy(), reference.getEnergy()) << "Z=" << Z;
        EXPECT_EQ(compiled_in.getTotalWithCoherent(), reference.getTotalWithCoherent())
            << "Z=" << Z;
        EXPECT_EQ(compiled_in.getMolarMass(), reference.getMolarMass()) << "Z=" << Z;
    }
}

TEST(AtomicElement, NotInstalledMessage)
{
    ScopedEnv env("XCOM_PATH", "XCOM_PATH-NOTFOUND");
    AtomicElement e("Lead", "Pb", 82, 207.2, 0.011342, "solid");
    EXPECT_THROW_MESSAGE(e.loadDataFromXCOM(),
                         "The XCOM database is not installed. You can find it on the NIST's "
                         "website at https://physics.nist.gov/PhysRefData/Xcom/html/xcom1.html "
                         "If you install it, you will need to re-compile the library.");
}

// A hydrogen file with `header` for its first four numbers and `body` after.
std::string xcomText(const std::string& header, const std::string& body)
{
    return header + "\n" + body;
}

std::string smallTable()
{
    // Two energies (1 and 2 keV), five blocks of two values.
    return "1.0E+03 2.0E+03\n1 1\n2 2\n3 3\n0 0\n0 0\n";
}

TEST(AtomicElement, ReadsFileFromXCOMPath)
{
    const std::string folder = umbx_test::makeTempFolder("small");
    umbx_test::writeFile(folder + "/MDATX3.001", xcomText("1 2.0\n0 2", smallTable()) + "\x1a");
    ScopedEnv env("XCOM_PATH", folder.c_str());
    AtomicElement h = loadedElement(1);
    ASSERT_EQ(h.getEnergy().size(), 2u);
    EXPECT_DOUBLE_EQ(h.getMolarMass(), 2.0);
    // 1 + 2 + 3 barns per atom at A = 2.
    EXPECT_NEAR(h.getMassAttenuationCoefficient(0.001), barnsToMm2PerGram(6.0, 2.0), 1e-12);
    EXPECT_NEAR(h.getTotalWithoutCoherent()[0], barnsToMm2PerGram(5.0, 2.0), 1e-12);
}

TEST(AtomicElement, MismatchingAtomicNumber)
{
    const std::string folder = umbx_test::makeTempFolder("mismatch");
    umbx_test::writeFile(folder + "/MDATX3.001", xcomText("2 4.0026\n0 2", smallTable()));
    ScopedEnv env("XCOM_PATH", folder.c_str());
    AtomicElement h("Hydrogen", "H", 1, 1.0079, 0.0, "Gas");
    EXPECT_THROW_MESSAGE(h.loadDataFromXCOM(),
                         "The atomic number of the element (1) does not match the one given by "
                         "he XCOM database (2).");
    EXPECT_DOUBLE_EQ(h.getMolarMass(), 4.0026);
    EXPECT_TRUE(h.getTotalWithCoherent().empty());
}

struct DamagedFile
{
    const char* name;
    std::string text;
    const char* message_part;
};

void PrintTo(const DamagedFile& c, std::ostream* os)
{
    *os << c.name;
}

class DamagedXCOMFile : public ::testing::TestWithParam<DamagedFile>
{
};

TEST_P(DamagedXCOMFile, ThrowsAndKeepsNoPartialTable)
{
    const std::string folder = umbx_test::makeTempFolder(std::string("damaged_") + GetParam().name);
    umbx_test::writeFile(folder + "/MDATX3.001", GetParam().text);
    ScopedEnv env("XCOM_PATH", folder.c_str());
    AtomicElement h("Hydrogen", "H", 1, 1.0079, 0.0, "Gas");
    // The message names the file and what is wrong with it.
    EXPECT_THROW_WITH(h.loadDataFromXCOM(), folder + "/MDATX3.001: ");
    EXPECT_THROW_WITH(h.loadDataFromXCOM(), GetParam().message_part);
    EXPECT_TRUE(h.getEnergy().empty());
    EXPECT_TRUE(h.getTotalWithCoherent().empty());
    // The lazy load fails in the same orderly way.
    EXPECT_THROW(h.getMassAttenuationCoefficient(0.001), Umbravis::Exception);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedXCOMFile,
    ::testing::Values(
        DamagedFile{"empty", "", "the text ends while reading the atomic number"},
        DamagedFile{"header_only", "1 1.0079 0",
                    "the text ends while reading the number of energies"},
        DamagedFile{"truncated_block", "1 1.0079\n0 2\n1.0E+03 2.0E+03\n1 1\n2 2\n3",
                    "the text ends while reading the photoelectric absorption block"},
        DamagedFile{"huge_energy_count", "1 1.0079\n0 999999999\n1 2 3",
                    "999999999 energies announced"},
        DamagedFile{"huge_edge_count", "1 1.0079\n99999 2\n", "99999 absorption edges announced"},
        DamagedFile{"word_instead_of_number", "1 1.0079\n0 2\n1.0E+03 abc\n",
                    "invalid word \"abc\" while reading the energies"},
        DamagedFile{"descending_energies", "1 1.0079\n0 2\n2.0E+03 1.0E+03\n",
                    "not in ascending order"},
        DamagedFile{"negative_count", "1 1.0079\n0 -2\n",
                    "invalid word \"-2\" while reading the number of energies"},
        // Physically impossible tables: no attenuation at all, a negated
        // block, an energy of 0, and a weight that makes every value infinite.
        DamagedFile{"all_zero_blocks", "1 1.0079\n0 2\n1.0E+03 2.0E+03\n0 0\n0 0\n0 0\n0 0\n0 0\n",
                    "the total attenuation is not positive and finite at 0.001 MeV"},
        DamagedFile{"negated_photoelectric",
                    "1 1.0079\n0 2\n1.0E+03 2.0E+03\n0.5805 0.4\n0.08424 0.1\n"
                    "-11.41 -1.2\n0 0\n0 0\n",
                    "the photoelectric absorption block holds a negative value at "
                    "0.001 MeV"},
        DamagedFile{"negative_pair_production",
                    "1 1.0079\n0 2\n1.0E+03 2.0E+03\n1 1\n1 1\n1 1\n0 0\n0 -1e-9\n",
                    "the electron-field pair production block holds a negative "
                    "value at 0.002 MeV"},
        DamagedFile{"zero_energy", "1 1.0079\n0 2\n0 2.0E+03\n1 1\n1 1\n1 1\n0 0\n0 0\n",
                    "the energies are not positive"},
        DamagedFile{"infinite_values", "1 1e-320\n0 2\n1.0E+03 2.0E+03\n1 1\n1 1\n1 1\n0 0\n0 0\n",
                    "the total attenuation is not positive and finite at 0.001 MeV"}),
    [](const ::testing::TestParamInfo<DamagedFile>& info) { return std::string(info.param.name); });

// A folder (or any other non-regular file) where the table should be: refused,
// naming it, before anything is read or allocated.
TEST(AtomicElement, FolderNamedLikeTheTableIsRefused)
{
    const std::string folder = umbx_test::makeTempFolder("folder_table");
    mkdir((folder + "/MDATX3.001").c_str(), 0755);
    ScopedEnv env("XCOM_PATH", folder.c_str());
    AtomicElement h("Hydrogen", "H", 1, 1.0079, 0.0, "Gas");
    EXPECT_THROW_MESSAGE(h.loadDataFromXCOM(),
                         "The XCOM file " + folder + "/MDATX3.001 is not a regular file.");
    EXPECT_TRUE(h.getEnergy().empty());
}

TEST(AtomicElement, StreamDescription)
{
    const AtomicElement& h = ElementSet::getInstance().getElement(std::uint16_t(1));
    std::ostringstream out;
    out << h;
    EXPECT_EQ(out.str(), "Element: Hydrogen(H)\n"
                         "\tatomic number (Z): 1\n"
                         "\tmolar mass (in g/mol): 1.0079\n"
                         "\tdensity (in g/cm3): 8.988e-05\n"
                         "\tstate: Gas\n");
}

TEST(AtomicElement, ReadsTableRowAndTakesXCOMWeight)
{
    std::istringstream row("Plutonium \tPu\t94\t244\t19.84\tUnknown\n");
    AtomicElement pu;
    ASSERT_TRUE(row >> pu);
    EXPECT_EQ(pu.getName(), "Plutonium");
    EXPECT_EQ(pu.getSymbol(), "Pu");
    EXPECT_EQ(pu.getAtomicNumber(), 94);
    EXPECT_DOUBLE_EQ(pu.getMolarMass(), 239.052002);
    EXPECT_DOUBLE_EQ(pu.getDensity(), 19.84 * 0.001);
    EXPECT_EQ(pu.getState(), "Unknown");
    EXPECT_FALSE(pu.getEnergy().empty());
}

TEST(AtomicElement, PrintXCOMTableLeavesScientificFormat)
{
    const AtomicElement& h = ElementSet::getInstance().getElement(std::uint16_t(1));
    std::ostringstream captured;
    std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
    const std::ios::fmtflags flags = std::cout.flags();
    const std::streamsize precision = std::cout.precision();
    h.printXCOMTable();
    std::cout << 0.5;
    std::cout.rdbuf(old);
    std::cout.flags(flags);
    std::cout.precision(precision);

    const std::string text = captured.str();
    EXPECT_EQ(text.rfind("\tUmbravis: Hydrogen\n"
                         "\tConstituents (Atomic Number : Fraction by Weight)\n\n"
                         "\t    Z=1 : 1.000000\n\n"
                         "\tPHOTON\tSCATTERING\tPHOTO-\tPAIR PRODUCTION\tTOTAL ATTENUATION\n",
                         0),
              0u);
    // First row: 1 keV, coherent 0.5805 b, ..., totals in cm2/g.
    EXPECT_NE(text.find("\n\t1.000e-03\t3.470e-01\t"), std::string::npos);
    EXPECT_NE(text.find("\t7.219e+00\t6.872e+00\t\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 9), "5.000e-01");
}

} // namespace
