#pragma once

// The process-wide Hounsfield tissue table.

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>

#include "Umbravis/TissueMaterial.h"

namespace Umbravis
{

/// Tissue materials keyed by their (minimum, maximum) Hounsfield range. The
/// one instance (getInstance) is built on first use from the compiled-in
/// table and is only read afterwards.
class MaterialSet
{
public:
    using Key = std::pair<std::int16_t, std::int16_t>;
    using const_iterator = std::map<Key, TissueMaterial>::const_iterator;

    /// An empty set (the system uses getInstance).
    MaterialSet() = default;

    /// The process-wide set, filled from the compiled-in table on first use.
    static MaterialSet& getInstance();

    /// First entry (in key order) whose maximum is at least the Hounsfield
    /// value, else the last entry; throws on an empty set.
    const TissueMaterial& getMaterial(std::int16_t HU) const;

    /// Inserts a copy keyed by its bounds; an existing entry is kept.
    void addMaterial(const TissueMaterial& material);

    /// Replaces the content with the compiled-in tissue table.
    void loadMaterialSetFromMemory();

    /// Replaces the content with a tissue table file.
    void loadFromFile(const std::string& file_name);

    /// Entries in key order.
    const_iterator begin() const { return m_material_set.begin(); }
    const_iterator end() const { return m_material_set.end(); }
    /// Number of entries.
    std::size_t size() const { return m_material_set.size(); }

private:
    std::map<Key, TissueMaterial> m_material_set;
};

} // namespace Umbravis
