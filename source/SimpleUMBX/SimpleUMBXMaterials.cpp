// Materials by mesh label: each setter finds the node, converts the caller's
// units to the internal ones (mm2/g, mm-1, g/mm3) and tells the renderer that
// its grouping of objects by material is out of date.

#include <iostream>

#include "SimpleUMBX.h"
#include "SimpleUMBXState.h"
#include "Umbravis/Exception.h"
#include "Umbravis/PhotonCrossSection.h"
#include "Umbravis/PolygonMesh.h"
#include "Umbravis/SceneGraphNode.h"

namespace umbx
{

// Attaches X-ray attenuation properties to scene nodes found by label, and reads them back.
// Setters and getters share one lookup, which yields a pointer to the material of the node's own
// mesh, so a setter changes it in place. When the lookup fails, a warning goes to the error
// stream, setters change nothing, and getters return zero or an empty string. The setters that
// take a unit check it before the lookup, so a wrong unit throws even for an unknown label; the
// energy-dependent getters convert their unit only once a material is found.
void warnLabelNotFound(const std::string& label)
{
    std::cerr << "umbxWarning:\tPolygonMesh " << label << " not found in g_p_polygon_mesh_set."
              << std::endl;
}

// Meant for a scene container that does not exist: computeLBuffer calls it when the pointer is
// null, whereas an existing container lacking the label gets the label warning.
void warnEmptySceneGraph()
{
    std::cerr << "umbxWarning:\tThe scenegraph is empty." << std::endl;
}

namespace
{

// Material of the node with this label, or null (after the label warning) when
// there is no such node or no scene container.
Umbravis::PhotonCrossSection* findMaterial(const std::string& label)
{
    // The null test comes first because the container may not have been created yet; both cases
    // then end in the same warning.
    Umbravis::SceneGraphNode* node = g_p_scene_graph ? g_p_scene_graph->findNode(label) : nullptr;
    if (!node)
    {
        warnLabelNotFound(label);
        return nullptr;
    }
    // For immediate use only: clearing the scene destroys the node and its mesh, which would leave
    // a stored pointer dangling.
    return &node->getPolygonMesh().getPhotonCrossSection();
}

// Message of a material query on `label` that its material cannot answer.
std::string noPropertiesSet(const std::string& label, const Umbravis::PhotonCrossSection& material,
                            const char* quantity)
{
    const std::string reason =
        material.getLabel().empty()
            ? std::string("it has no material")
            : "its material \"" + material.getLabel() + "\" gives no " + quantity;
    return "No properties set for PolygonMesh " + label + ": " + reason + ".";
}

// Applies a change of kind to a copy of the material and keeps it only when the change
// succeeds: a refused element, mixture or compound leaves the material as it was.
template <typename Change>
void changeMaterial(Umbravis::PhotonCrossSection& material, Change change)
{
    Umbravis::PhotonCrossSection changed = material;
    change(changed);
    material = changed;
    g_xray_renderer.invalidateMaterialGroups();
}

// A coefficient or density in the caller's unit that the renderer can use: not negative and
// finite as a float (the linear coefficient in cm-1 is what its programs receive).
bool isAttenuationValue(double value)
{
    return value >= 0.0 && isFiniteAsFloat(value);
}

// The same, creating the empty scene container when there is none.
Umbravis::PhotonCrossSection* findMaterialCreatingScene(const std::string& label)
{
    // Called for its effect on g_p_scene_graph, so the result is ignored. A freshly created scene
    // does not hold the label, so the lookup still warns.
    getOrCreateSceneGraph();
    return findMaterial(label);
}

} // namespace

void setHounsfieldUnit(const std::string& label, short hu)
{
    if (Umbravis::PhotonCrossSection* material = findMaterial(label))
    {
        material->useHU(hu);
        // Reached only when a material was changed. Without it the renderer could go on using
        // groups formed from the previous materials.
        g_xray_renderer.invalidateMaterialGroups();
    }
}

void setHU(const std::string& label, short hu)
{
    setHounsfieldUnit(label, hu);
}
void setHounsfieldValue(const std::string& label, short hu)
{
    setHounsfieldUnit(label, hu);
}

void setElement(const std::string& label, unsigned short atomicNumber)
{
    if (Umbravis::PhotonCrossSection* material = findMaterial(label))
        changeMaterial(*material,
                       [&](Umbravis::PhotonCrossSection& m) { m.useElement(atomicNumber); });
}

void setElement(const std::string& label, const std::string& element)
{
    if (Umbravis::PhotonCrossSection* material = findMaterial(label))
        changeMaterial(*material, [&](Umbravis::PhotonCrossSection& m) { m.useElement(element); });
}

void setMixture(const std::string& label, const std::string& mixture)
{
    if (Umbravis::PhotonCrossSection* material = findMaterial(label))
        changeMaterial(*material, [&](Umbravis::PhotonCrossSection& m) { m.useMixture(mixture); });
}

void setCompound(const std::string& label, const std::string& compound)
{
    if (Umbravis::PhotonCrossSection* material = findMaterial(label))
        changeMaterial(*material,
                       [&](Umbravis::PhotonCrossSection& m) { m.useCompound(compound); });
}

void setMassAttenuationCoefficient(const std::string& label, double value, const std::string& unit)
{
    if (unit != "cm2/g" && unit != "cm2.g-1")
    {
        UMBX_THROW(Umbravis::Exception, "ERROR: Unknown unit of mass attenuation coefficient.");
    }
    if (!isAttenuationValue(value))
    {
        UMBX_THROW(Umbravis::Exception, "ERROR: Invalid mass attenuation coefficient (" +
                                            formatNumber(value) + " " + unit +
                                            "): it must be finite and not negative.");
    }
    if (Umbravis::PhotonCrossSection* material = findMaterial(label))
    {
        material->setMassAttenuationCoefficient(value * 100.0);
        g_xray_renderer.invalidateMaterialGroups();
    }
}

void setLinearAttenuationCoefficient(const std::string& label, double value,
                                     const std::string& unit)
{
    if (unit != "cm-1")
    {
        UMBX_THROW(Umbravis::Exception, "ERROR: Unknown unit of linear attenuation coefficient.");
    }
    if (!isAttenuationValue(value))
    {
        UMBX_THROW(Umbravis::Exception, "ERROR: Invalid linear attenuation coefficient (" +
                                            formatNumber(value) + " " + unit +
                                            "): it must be finite and not negative.");
    }
    if (Umbravis::PhotonCrossSection* material = findMaterial(label))
    {
        material->setLinearAttenuationCoefficient(value / 10.0);
        g_xray_renderer.invalidateMaterialGroups();
    }
}

void setMu(const std::string& label, double value, const std::string& unit)
{
    setLinearAttenuationCoefficient(label, value, unit);
}

void setDensity(const std::string& label, double value, const std::string& unit)
{
    if (unit != "g/cm3" && unit != "g.cm-3")
    {
        UMBX_THROW(Umbravis::Exception,
                   "ERROR: Unknown unit of density \"" + unit + "\" (use g/cm3 or g.cm-3).");
    }
    // -1 would also read as "no density given" inside the material.
    if (!isAttenuationValue(value))
    {
        UMBX_THROW(Umbravis::Exception, "ERROR: Invalid density (" + formatNumber(value) + " " +
                                            unit + "): it must be finite and not negative.");
    }
    if (Umbravis::PhotonCrossSection* material = findMaterial(label))
    {
        material->setDensity(value / 1000.0);
        g_xray_renderer.invalidateMaterialGroups();
    }
}

double getDensity(const std::string& label)
{
    const Umbravis::PhotonCrossSection* material = findMaterial(label);
    if (!material)
        return 0.0;
    double density;
    try
    {
        density = material->getDensity();
    }
    catch (const Umbravis::NoPropertiesSetException&)
    {
        UMBX_THROW(Umbravis::Exception, noPropertiesSet(label, *material, "density"));
    }
    // A mixture or compound answers the -1 "not set" mark: it has no density of its own.
    if (density < 0.0)
    {
        UMBX_THROW(Umbravis::Exception, "The density of PolygonMesh " + label +
                                            " must be set: its material \"" + material->getLabel() +
                                            "\" gives none.");
    }
    return density / 0.001;
}

std::string getMaterialLabel(const std::string& label)
{
    const Umbravis::PhotonCrossSection* material = findMaterial(label);
    return material ? material->getLabel() : std::string();
}

double getMassAttenuationCoefficient(const std::string& label, double energy,
                                     const std::string& unit)
{
    const Umbravis::PhotonCrossSection* material = findMaterialCreatingScene(label);
    if (!material)
        return 0.0;
    const double energyInMeV = energy * getUnitOfEnergy(unit);
    try
    {
        return material->getMassAttenuationCoefficient(energyInMeV) / 100.0;
    }
    catch (const Umbravis::NoPropertiesSetException&)
    {
        UMBX_THROW(Umbravis::Exception,
                   noPropertiesSet(label, *material, "mass attenuation coefficient"));
    }
}

double getLinearAttenuationCoefficient(const std::string& label, double energy,
                                       const std::string& unit)
{
    const Umbravis::PhotonCrossSection* material = findMaterialCreatingScene(label);
    if (!material)
        return 0.0;
    const double energyInMeV = energy * getUnitOfEnergy(unit);
    try
    {
        return material->getLinearAttenuationCoefficient(energyInMeV) / 0.1;
    }
    catch (const Umbravis::NoPropertiesSetException&)
    {
        UMBX_THROW(Umbravis::Exception,
                   noPropertiesSet(label, *material, "linear attenuation coefficient"));
    }
}

} // namespace umbx
