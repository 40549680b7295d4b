#include "Umbravis/ElementSet.h"

#include <cctype>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "Umbravis/Compression.h"
#include "Umbravis/EmbeddedData.h"
#include "Umbravis/Exception.h"

UMBX_DECLARE_EMBEDDED(physics_element_table);

namespace Umbravis
{

namespace
{

constexpr std::streamsize kHeaderBufferSize = 1024;

std::string toUpper(const std::string& text)
{
    std::string upper(text);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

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

AtomicElement& ElementSet::getElement(std::uint16_t atomic_number)
{
    return const_cast<AtomicElement&>(
        static_cast<const ElementSet&>(*this).getElement(atomic_number));
}

const AtomicElement& ElementSet::getElement(std::uint16_t atomic_number) const
{
    const auto found = m_element_set.find(atomic_number);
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
    m_element_set.emplace(element.getAtomicNumber(), element);
}

void ElementSet::loadElementSetFromMemory()
{
    m_element_set.clear();

    char* raw = nullptr;
    const int count = inflateBuffer(EmbeddedData::physics_element_table,
                                    EmbeddedData::physics_element_table_size, raw);
    std::unique_ptr<char[]> owner(raw);
    if (count <= 0 || raw == nullptr)
        UMBX_THROW(Exception, "No element was decoded.");

    std::istringstream stream(std::string(raw, static_cast<std::size_t>(count)));
    owner.reset();
    if (stream.str().empty() || stream.str()[0] == '\0')
        UMBX_THROW(Exception, "No element was provided.");

    char header[kHeaderBufferSize];
    stream.getline(header, kHeaderBufferSize);
    readRows(stream, "the compiled-in element table");
}

void ElementSet::loadFromFile(const std::string& file_name)
{
    m_element_set.clear();

    std::ifstream file(file_name);
    if (!file.is_open())
        UMBX_THROW(Exception, "ERROR: cannot read the element table file using " + file_name);

    char header[kHeaderBufferSize];
    if (!file.getline(header, kHeaderBufferSize))
        UMBX_THROW(Exception, "ERROR: fail reading the first line of " + file_name);

    readRows(file, file_name);
}

void ElementSet::readRows(std::istream& stream, const std::string& source)
{
    for (unsigned row = 1;; ++row)
    {
        stream >> std::ws;
        if (stream.eof())
            break;
        AtomicElement element;
        if (!(stream >> element))
            UMBX_THROW(Exception, "ERROR: cannot read element row " + std::to_string(row) + " of " +
                                      source +
                                      " (expected name, symbol, atomic number, molar mass, "
                                      "density and state).");
        if (element.getAtomicNumber() != 0)
            addElement(element);
    }
}

std::ostream& operator<<(std::ostream& stream, const ElementSet& set)
{
    for (const auto& entry : set)
        stream << entry.second << std::endl;
    return stream;
}

} // namespace Umbravis
