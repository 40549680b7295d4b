/*
 * Keeps the chemical elements in a container keyed by atomic number and looks them up by number,
 * name or symbol. The shared instance fills itself from the compiled-in table on first use, while
 * loadFromFile replaces the contents of a set with those of a file. Both loaders pass each row to
 * AddRow, which stores it through addElement. Lookups that find nothing throw.
 */
#include "Umbravis/ElementSet.h"

#include <cctype>
#include <iostream>

#include "TableReader.h"
#include "Umbravis/EmbeddedData.h"
#include "Umbravis/Exception.h"

UMBX_DECLARE_EMBEDDED(physics_element_table);

namespace Umbravis
{

namespace
{

const TableReader::Description kDescription = {
    "element", "element table", "element", "the compiled-in element table",
    "name, symbol, atomic number, molar mass, density and state"};

// Adds a row read; a row of atomic number 0 adds nothing.
struct AddRow
{
    ElementSet& set;
    void operator()(const AtomicElement& element) const
    {
        if (element.getAtomicNumber() != 0)
            set.addElement(element);
    }
};

std::string toUpper(const std::string& text)
{
    std::string upper(text);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// Scans the whole set, comparing symbol and name in upper case, and returns the first match or
// null. The return type follows the constness of the set, so a const set gives a pointer to const.
template <typename Map>
auto findByText(Map& set, const std::string& text) -> decltype(&set.begin()->second)
{
    const std::string key = toUpper(text);
    for (auto& entry : set)
    {
        if (key == toUpper(entry.second.getSymbol()) || key == toUpper(entry.second.getName()))
            return &entry.second;
    }
    return nullptr;
}

} // namespace

ElementSet& ElementSet::getInstance()
{
    // A throwing load leaves the instance unbuilt; the next call tries again.
    static ElementSet instance = []
    {
        ElementSet set;
        set.loadElementSetFromMemory();
        return set;
    }();
    return instance;
}

// Reuses the const lookup; casting const away is valid because this overload runs on a non-const
// set. Changes made through the reference alter the stored element for every user of the set.
AtomicElement& ElementSet::getElement(std::uint16_t atomic_number)
{
    return const_cast<AtomicElement&>(
        static_cast<const ElementSet&>(*this).getElement(atomic_number));
}

const AtomicElement& ElementSet::getElement(std::uint16_t atomic_number) const
{
    const auto found = m_element_set.find(atomic_number);
    // find is used so that a failed lookup does not insert an empty element.
    if (found == m_element_set.end())
        UMBX_THROW(Exception, "ERROR: Element (atomic number: " + std::to_string(atomic_number) +
                                  ") not found.");
    return found->second;
}

AtomicElement& ElementSet::getElement(const std::string& name_or_symbol)
{
    return const_cast<AtomicElement&>(
        static_cast<const ElementSet&>(*this).getElement(name_or_symbol));
}

const AtomicElement& ElementSet::getElement(const std::string& name_or_symbol) const
{
    const AtomicElement* element = findByText(m_element_set, name_or_symbol);
    if (element == nullptr)
        UMBX_THROW(Exception, "ERROR: Element (name: " + name_or_symbol + ") not found.");
    return *element;
}

float ElementSet::getMolarMass(std::uint16_t atomic_number) const
{
    return static_cast<float>(getElement(atomic_number).getMolarMass());
}

float ElementSet::getDensity(std::uint16_t atomic_number) const
{
    return static_cast<float>(getElement(atomic_number).getDensity());
}

void ElementSet::addElement(const AtomicElement& element)
{
    // emplace never overwrites, so an element already stored under this atomic number stays as it
    // is.
    m_element_set.emplace(element.getAtomicNumber(), element);
}

void ElementSet::loadElementSetFromMemory()
{
    // Clearing comes first because addElement would keep old entries. It also ends the life of
    // references handed out by getElement, and the old elements are gone even if the read throws.
    m_element_set.clear();
    TableReader::readCompiledIn<AtomicElement>(EmbeddedData::physics_element_table,
                                               EmbeddedData::physics_element_table_size,
                                               kDescription, __func__, AddRow{*this});
}

void ElementSet::loadFromFile(const std::string& file_name)
{
    m_element_set.clear();
    TableReader::readFile<AtomicElement>(file_name, kDescription, __func__, AddRow{*this});
}

std::ostream& operator<<(std::ostream& stream, const ElementSet& set)
{
    for (const auto& entry : set)
        stream << entry.second << std::endl;
    return stream;
}

} // namespace Umbravis
