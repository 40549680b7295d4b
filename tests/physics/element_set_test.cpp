// The element table: contents, lookups by number, name and symbol, and the
// table-file reader.

#include <gtest/gtest.h>

#include <sstream>

#include "Umbravis/ElementSet.h"
#include "Umbravis/Exception.h"
#include "physics/PhysicsTestSupport.h"

using Umbravis::AtomicElement;
using Umbravis::ElementSet;

namespace
{

// The const reference makes the tests that use it go through the const lookups of the shared
// instance, so they cannot add to or reload a table that other tests also read.
const ElementSet& table()
{
    return ElementSet::getInstance();
}

TEST(ElementSet, HoldsAtomicNumbersOneToHundredInOrder)
{
    // Both the map key and the element's own atomic number are compared with a running counter, so
    // a gap, a wrong order or an element filed under another's number shows up as a mismatch.
    std::uint16_t expected = 1;
    for (const auto& entry : table())
    {
        EXPECT_EQ(entry.first, expected);
        EXPECT_EQ(entry.second.getAtomicNumber(), expected);
        ++expected;
    }
    // The counter ends one past the last entry. Without this check an empty table would pass,
    // because the loop body would never run.
    EXPECT_EQ(expected, 101);
}

struct Lookup
{
    const char* text;
    std::uint16_t Z;
};

class ElementLookup : public ::testing::TestWithParam<Lookup>
{
};

TEST_P(ElementLookup, FindsByNameOrSymbolInAnyCase)
{
    EXPECT_EQ(table().getElement(std::string(GetParam().text)).getAtomicNumber(), GetParam().Z);
}

// "Vandium" and "Phosphor" are the spellings the table answers to. NotFoundMessages expects
// "Vanadium" and "Phosphorus" to fail, so renaming either element affects both tests.
INSTANTIATE_TEST_SUITE_P(Texts, ElementLookup,
                         ::testing::Values(Lookup{"pb", 82}, Lookup{"PB", 82}, Lookup{"Pb", 82},
                                           Lookup{"lead", 82}, Lookup{"LEAD", 82},
                                           Lookup{"lEaD", 82}, Lookup{"Vandium", 23},
                                           Lookup{"V", 23}, Lookup{"Phosphor", 15}, Lookup{"p", 15},
                                           Lookup{"Aluminium", 13}, Lookup{"fm", 100},
                                           Lookup{"Fermium", 100}));

TEST(ElementSet, NotFoundMessages)
{
    // "Phosphorus" begins with the valid name "Phosphor" and is still not found: a lookup compares
    // the whole text, not a prefix.
    for (const char* text : {"Vanadium", "Phosphorus", "Xx", ""})
        EXPECT_THROW_MESSAGE(table().getElement(std::string(text)),
                             std::string("ERROR: Element (name: ") + text + ") not found.");
    // 0 and 101 are the nearest numbers outside the table's range of 1 to 100.
    EXPECT_THROW_MESSAGE(table().getElement(std::uint16_t(0)),
                         "ERROR: Element (atomic number: 0) not found.");
    EXPECT_THROW_MESSAGE(table().getElement(std::uint16_t(101)),
                         "ERROR: Element (atomic number: 101) not found.");
}

TEST(ElementSet, TableValues)
{
    EXPECT_FLOAT_EQ(table().getDensity(82), 0.011342f);
    // The XCOM atomic weight replaces the table's 244.
    EXPECT_NEAR(table().getMolarMass(94), 239.052, 1e-3);
    EXPECT_EQ(table().getElement(std::uint16_t(29)).getName(), "Copper");
    EXPECT_EQ(table().getElement(std::uint16_t(29)).getSymbol(), "Cu");
    EXPECT_EQ(table().getElement(std::uint16_t(8)).getState(), "Gas");
    EXPECT_EQ(table().getElement(std::uint16_t(74)).getState(), "solid");
    EXPECT_EQ(table().getElement(std::uint16_t(26)).getState(), "Unknown");
    // Densities are held at a thousandth of the g/cm3 figure, so 8.988e-05 g/cm3 is stored as
    // 8.988e-08.
    EXPECT_DOUBLE_EQ(table().getElement(std::uint16_t(1)).getDensity(), 8.988e-05 * 0.001);
}

TEST(ElementSet, AddElementKeepsTheExistingEntry)
{
    ElementSet set;
    set.addElement(AtomicElement("Lead", "Pb", 82, 207.2, 0.011342, "solid"));
    // Same atomic number, different name: the second add is dropped without an exception.
    set.addElement(AtomicElement("Other", "Ot", 82, 1.0, 1.0, "Gas"));
    EXPECT_EQ(set.getElement(std::uint16_t(82)).getName(), "Lead");
}

TEST(ElementSet, PrintsEveryElementWithEmptyLine)
{
    ElementSet set;
    // Lead goes in first but is expected last, since output follows atomic number and not
    // insertion order. Its density of 0.011342 is printed as 11.342 g/cm3.
    set.addElement(AtomicElement("Lead", "Pb", 82, 207.2, 0.011342, "solid"));
    set.addElement(AtomicElement("Hydrogen", "H", 1, 1.0079, 8.988e-8, "Gas"));
    std::ostringstream out;
    out << set;
    EXPECT_EQ(out.str(), "Element: Hydrogen(H)\n\tatomic number (Z): 1\n\tmolar mass (in g/mol): "
                         "1.0079\n\tdensity (in g/cm3): 8.988e-05\n\tstate: Gas\n\n"
                         "Element: Lead(Pb)\n\tatomic number (Z): 82\n\tmolar mass (in g/mol): "
                         "207.2\n\tdensity (in g/cm3): 11.342\n\tstate: solid\n\n");
}

class ElementTableFile : public ::testing::Test
{
protected:
    // Calls share one folder, and a repeated name overwrites the earlier file, so files needed at
    // the same time must have different names.
    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = umbx_test::makeTempFolder("elements") + "/" + name;
        umbx_test::writeFile(path, text);
        return path;
    }

    // GoogleTest builds a new fixture object for each test, so every test starts with its own
    // empty set.
    ElementSet set;
};

TEST_F(ElementTableFile, MissingFileThrowsAndLeavesEmptySet)
{
    // The set is filled first so that the final check shows a failed load discards earlier
    // contents.
    set.addElement(AtomicElement("Lead", "Pb", 82, 207.2, 0.011342, "solid"));
    EXPECT_THROW_MESSAGE(
        set.loadFromFile("/nonexistent/elements.txt"),
        "ERROR: cannot read the element table file using /nonexistent/elements.txt");
    EXPECT_EQ(set.begin(), set.end());
}

TEST_F(ElementTableFile, HeaderProblems)
{
    const std::string empty = write("empty.txt", "");
    EXPECT_THROW_MESSAGE(set.loadFromFile(empty), "ERROR: fail reading the first line of " + empty);
    const std::string long_header = write("long.txt", std::string(1024, 'h') + "\n");
    EXPECT_THROW_MESSAGE(set.loadFromFile(long_header),
                         "ERROR: fail reading the first line of " + long_header);
    // 1023 characters before the line end still fit.
    EXPECT_NO_THROW(set.loadFromFile(write("fits.txt", std::string(1023, 'h') + "\n")));
    // A header with no rows after it is a valid, empty table.
    EXPECT_NO_THROW(set.loadFromFile(write("header.txt", "Name\tSymbol\n")));
    EXPECT_EQ(set.begin(), set.end());
}

TEST_F(ElementTableFile, RowsWithoutFinalLineEndFirstRowWins)
{
    // The text combines spaces before tabs, a blank line, a second row for atomic number 1 and a
    // last row with no line end.
    set.loadFromFile(write("rows.txt", "header\n"
                                       "Hydrogen \tH \t1\t1.0079\t8.988E-05\tGas\n\n"
                                       "Second\tS\t1\t2\t3\tGas\n"
                                       "Lead\tPb\t82\t207.2\t11.342\tsolid"));
    ASSERT_NO_THROW(set.getElement(std::uint16_t(82)));
    EXPECT_EQ(set.getElement(std::uint16_t(1)).getName(), "Hydrogen");
    EXPECT_EQ(set.getElement("PB").getAtomicNumber(), 82);
    // The row says 207.2; the expected value is the XCOM weight, because reading a row also loads
    // that element's cross-sections.
    EXPECT_DOUBLE_EQ(set.getElement(std::uint16_t(82)).getMolarMass(), 207.199997);
    EXPECT_FALSE(set.getElement(std::uint16_t(82)).getEnergy().empty());
}

TEST_F(ElementTableFile, MalformedRowIsReported)
{
    // A row cut short must not end the table silently.
    const std::string path = write("bad.txt", "header\nHydrogen\tH\t1\t1.0079\t8.988E-05\tGas\n"
                                              "Helium\tHe\ttwo\t4\t0.0001785\tUnknown\n");
    // Rows are counted after the header, so "two" on the file's third line is reported as row 2.
    EXPECT_THROW_WITH(set.loadFromFile(path), "ERROR: cannot read element row 2 of " + path);
}

} // namespace
