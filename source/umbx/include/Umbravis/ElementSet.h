#pragma once

// The process-wide table of the chemical elements 1 to 100.

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>

#include "Umbravis/AtomicElement.h"

namespace Umbravis
{

/// Elements keyed by atomic number, iterated in ascending order. The one
/// instance (getInstance) is built on first use from the compiled-in element
/// table, which loads every element's XCOM tables; afterwards it is only read.
/// References returned by the lookups stay valid until the set is emptied.
class ElementSet
{
public:
    using iterator = std::map<std::uint16_t, AtomicElement>::iterator;
    using const_iterator = std::map<std::uint16_t, AtomicElement>::const_iterator;

    /// An empty set (the system uses getInstance).
    ElementSet() = default;

    /// The process-wide set, filled from the compiled-in table on first use.
    static ElementSet& getInstance();

    /// Element of an atomic number; throws when it is missing.
    AtomicElement& getElement(std::uint16_t atomic_number);
    const AtomicElement& getElement(std::uint16_t atomic_number) const;

    /// Element whose symbol or name is the text, ignoring case; throws when none is.
    AtomicElement& getElement(const std::string& name_or_symbol);
    const AtomicElement& getElement(const std::string& name_or_symbol) const;

    /// Molar mass in g/mol of an atomic number.
    float getMolarMass(std::uint16_t atomic_number) const;

    /// Density in g/mm3 of an atomic number.
    float getDensity(std::uint16_t atomic_number) const;

    /// Inserts a copy keyed by its atomic number; an existing entry is kept.
    void addElement(const AtomicElement& element);

    /// Replaces the content with the compiled-in element table.
    void loadElementSetFromMemory();

    /// Replaces the content with an element table file (header line, then
    /// rows of name, symbol, Z, molar mass in g/mol, density in g/cm3, state).
    void loadFromFile(const std::string& file_name);

    /// Elements in ascending atomic number.
    iterator begin() { return m_element_set.begin(); }
    iterator end() { return m_element_set.end(); }
    const_iterator begin() const { return m_element_set.begin(); }
    const_iterator end() const { return m_element_set.end(); }

private:
    std::map<std::uint16_t, AtomicElement> m_element_set;
};

/// Every element's description followed by an empty line.
std::ostream& operator<<(std::ostream& stream, const ElementSet& set);

} // namespace Umbravis
