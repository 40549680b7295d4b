/*
 * Keeps tissue materials ordered by their Hounsfield bounds and finds the one that covers a given
 * value. The shared instance loads the compiled-in table on first use; both loaders empty the set
 * and add rows through AddRow and addMaterial.
 */
#include "Umbravis/MaterialSet.h"

#include "TableReader.h"
#include "Umbravis/EmbeddedData.h"
#include "Umbravis/Exception.h"

UMBX_DECLARE_EMBEDDED(physics_tissue_table);

namespace Umbravis
{

namespace
{

const TableReader::Description kDescription = {
    "material", "material table", "tissue", "the compiled-in tissue table",
    "the minimum and maximum Hounsfield values and 19 weights"};

// Adds a row read; a row of two zero bounds adds nothing.
struct AddRow
{
    MaterialSet& set;
    void operator()(const TissueMaterial& material) const
    {
        if (material.getMinHU() != 0 || material.getMaxHU() != 0)
            set.addMaterial(material);
    }
};

} // namespace

MaterialSet& MaterialSet::getInstance()
{
    // A throwing load leaves the instance unbuilt; the next call tries again.
    static MaterialSet instance = []
    {
        MaterialSet set;
        set.loadMaterialSetFromMemory();
        return set;
    }();
    return instance;
}

// Returns the first row whose maximum reaches HU; the minimum is not tested. With maxima 10 and
// 20, the value 10 gives the first row, 11 the second, and 500 also the second through the
// fallback. This relies on the maxima rising in key order.
const TissueMaterial& MaterialSet::getMaterial(std::int16_t HU) const
{
    if (m_material_set.empty())
        UMBX_THROW(Exception, "ERROR: the material table is empty.");
    for (const auto& entry : m_material_set)
    {
        if (entry.second.getMaxHU() >= HU)
            return entry.second;
    }
    return m_material_set.rbegin()->second;
}

void MaterialSet::addMaterial(const TissueMaterial& material)
{
    // A row with the same pair of bounds as a stored one does not replace it.
    m_material_set.emplace(Key(material.getMinHU(), material.getMaxHU()), material);
}

void MaterialSet::loadMaterialSetFromMemory()
{
    m_material_set.clear();
    TableReader::readCompiledIn<TissueMaterial>(EmbeddedData::physics_tissue_table,
                                                EmbeddedData::physics_tissue_table_size,
                                                kDescription, __func__, AddRow{*this});
}

void MaterialSet::loadFromFile(const std::string& file_name)
{
    m_material_set.clear();
    TableReader::readFile<TissueMaterial>(file_name, kDescription, __func__, AddRow{*this});
}

} // namespace Umbravis
