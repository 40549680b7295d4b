#include "Umbravis/MaterialSet.h"

#include <fstream>
#include <memory>
#include <sstream>

#include "Umbravis/Compression.h"
#include "Umbravis/EmbeddedData.h"
#include "Umbravis/Exception.h"

UMBX_DECLARE_EMBEDDED(physics_tissue_table);

namespace Umbravis
{

namespace
{
constexpr std::streamsize kHeaderBufferSize = 1024;
}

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
    m_material_set.emplace(Key(material.getMinHU(), material.getMaxHU()), material);
}

void MaterialSet::loadMaterialSetFromMemory()
{
    m_material_set.clear();

    char* raw = nullptr;
    const int count = inflateBuffer(EmbeddedData::physics_tissue_table,
                                    EmbeddedData::physics_tissue_table_size, raw);
    std::unique_ptr<char[]> owner(raw);
    if (count <= 0 || raw == nullptr)
        UMBX_THROW(Exception, "No material was decoded.");

    std::istringstream stream(std::string(raw, static_cast<std::size_t>(count)));
    owner.reset();
    if (stream.str().empty() || stream.str()[0] == '\0')
        UMBX_THROW(Exception, "No material was provided.");

    char header[kHeaderBufferSize];
    stream.getline(header, kHeaderBufferSize);
    readRows(stream, "the compiled-in tissue table");
}

void MaterialSet::loadFromFile(const std::string& file_name)
{
    m_material_set.clear();

    std::ifstream file(file_name);
    if (!file.is_open())
        UMBX_THROW(Exception, "ERROR: cannot read the material table file using " + file_name);

    char header[kHeaderBufferSize];
    if (!file.getline(header, kHeaderBufferSize))
        UMBX_THROW(Exception, "ERROR: fail reading the first line of " + file_name);

    readRows(file, file_name);
}

void MaterialSet::readRows(std::istream& stream, const std::string& source)
{
    for (unsigned row = 1;; ++row)
    {
        stream >> std::ws;
        if (stream.eof())
            break;
        TissueMaterial material;
        if (!(stream >> material))
            UMBX_THROW(Exception, "ERROR: cannot read tissue row " + std::to_string(row) + " of " +
                                      source +
                                      " (expected the minimum and maximum Hounsfield values and "
                                      "19 weights).");
        if (material.getMinHU() != 0 || material.getMaxHU() != 0)
            addMaterial(material);
    }
}

} // namespace Umbravis
