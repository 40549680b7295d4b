// Node and mesh operations by label: building meshes under a parent node,
// combining, colouring, drawing, measuring and saving them, and importing a
// whole scene whose meshes become the renderer's objects. Every lookup creates
// the empty scene container when there is none.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_set>

#include "SimpleUMBX.h"
#include "SimpleUMBXState.h"
#include "Umbravis/AssimpSceneGraphBinder.h"
#include "Umbravis/CubeMesh.h"
#include "Umbravis/CylinderMesh.h"
#include "Umbravis/Exception.h"
#include "Umbravis/Image.h"
#include "Umbravis/IsoSurface.h"
#include "Umbravis/PolygonMesh.h"
#include "Umbravis/SceneGraphNode.h"
#include "Umbravis/Vec3.h"
#include "Umbravis/XRayDetector.h"

namespace umbx
{

namespace
{

// Gives the node labelled `label` a copy of the mesh, or adds a child of the parent
// node drawing a copy of it (offset 0) when there is no such node.
void replaceOrAddMesh(const std::string& label, const Umbravis::PolygonMesh& mesh,
                      const std::string& parent)
{
    Umbravis::SceneGraphBinder& scene = getOrCreateSceneGraph();
    if (Umbravis::SceneGraphNode* node = scene.findNode(label))
    {
        // A mesh already drawn uploads its new geometry at once: in the renderer's
        // context when there is one. Without any context such a mesh is refused before
        // it changes.
        RendererContext context;
        node->setGeometry(mesh);
        // The new mesh brings its own (default) material: a renderer that lists the
        // node must group its objects again.
        g_xray_renderer.setMaterialGroupsStale(true);
    }
    else
    {
        scene.addPolygonMesh(label, mesh, Umbravis::Vec3<float>(0, 0, 0), parent);
    }
}

// Most sectors of a cylinder: a million already hold about half a gigabyte of mesh data.
constexpr unsigned int k_max_cylinder_sectors = 1000000;

// A size of a primitive in mm: positive and finite once stored as a float, and within the
// detector's longest length. Builders store halves too (a cube's half edge, a cylinder's
// half height): those are judged as well, since a size that is positive as a float can
// have a half that rounds to 0.
bool isPrimitiveSize(double size)
{
    const float stored = float(size);
    return stored > 0.0f && stored <= Umbravis::XRayDetector::kMaxLength;
}

// min then max per axis of two world corners (mm) in the unit of length.
std::vector<double> boundingBoxInUnit(const Umbravis::Vec3<float>& a,
                                      const Umbravis::Vec3<float>& b, double factor)
{
    const float ax = float(a.x / factor), ay = float(a.y / factor), az = float(a.z / factor);
    const float bx = float(b.x / factor), by = float(b.y / factor), bz = float(b.z / factor);
    return {std::min(ax, bx), std::min(ay, by), std::min(az, bz),
            std::max(ax, bx), std::max(ay, by), std::max(az, bz)};
}

std::vector<float> colourOf(const float* colour)
{
    return std::vector<float>(colour, colour + 4);
}

// Every node of the tree below (and including) the root.
std::unordered_set<const Umbravis::SceneGraphNode*> nodesOf(Umbravis::SceneGraphBinder& scene)
{
    std::unordered_set<const Umbravis::SceneGraphNode*> nodes;
    std::vector<Umbravis::SceneGraphNode*> stack;
    if (Umbravis::SceneGraphNode* root = scene.findNode("root"))
        stack.push_back(root);
    while (!stack.empty())
    {
        Umbravis::SceneGraphNode* node = stack.back();
        stack.pop_back();
        nodes.insert(node);
        for (unsigned int i = 0; i < node->getNumberOfChildren(); ++i)
            stack.push_back(node->getChild(i));
    }
    return nodes;
}

// Takes the nodes of a scene that is about to be released out of the renderer's
// lists, so that no later computation reaches a destroyed node.
void forgetNodesOf(Umbravis::SceneGraphBinder& scene)
{
    const std::unordered_set<const Umbravis::SceneGraphNode*> nodes = nodesOf(scene);
    std::vector<Umbravis::SceneGraphNode*>& inner = g_xray_renderer.getInnerObjects();
    const auto removed = std::remove_if(inner.begin(), inner.end(),
                                        [&](const auto* node) { return nodes.count(node) != 0; });
    if (removed != inner.end())
    {
        inner.erase(removed, inner.end());
        g_xray_renderer.setMaterialGroupsStale(true);
    }
    if (nodes.count(g_xray_renderer.getOuterSurface()))
    {
        g_xray_renderer.setOuterSurface(nullptr);
        g_xray_renderer.setMaterialGroupsStale(true);
    }
    // Regrouped now, from the objects that stay, so that no group lists a node of the
    // released scene.
    g_xray_renderer.groupInnerObjectsByMaterial();
}

} // namespace

// --- Building meshes --------------------------------------------------------

void emptyMesh(const std::string& label, const std::string& parent)
{
    replaceOrAddMesh(label, Umbravis::PolygonMesh(), parent);
}

void makeCube(const std::string& label, double length, const std::string& unit,
              const std::string& parent)
{
    const double factor = getUnitOfLength(unit);
    const double edge = length * factor;
    if (!isPrimitiveSize(edge) || !isPrimitiveSize(edge * 0.5))
    {
        UMBX_THROW(Umbravis::Exception, "ERROR: Invalid cube edge length (" + formatNumber(length) +
                                            " " + unit +
                                            "): it must be positive and at most 1e18 mm.");
    }
    Umbravis::CubeMesh<double> cube;
    cube.create(edge, GL_UNSIGNED_INT);
    replaceOrAddMesh(label, cube, parent);
}

void makeCylinder(const std::string& label, unsigned int numberOfSectors, double height,
                  double radius, const std::string& unit, const std::string& parent)
{
    const double factor = getUnitOfLength(unit);
    const double scaledHeight = height * factor;
    const double scaledRadius = radius * factor;
    if (!isPrimitiveSize(scaledHeight) || !isPrimitiveSize(scaledHeight / 2.0) ||
        !isPrimitiveSize(scaledRadius))
    {
        UMBX_THROW(Umbravis::Exception, "ERROR: Invalid cylinder height and radius (" +
                                            formatNumber(height) + " and " + formatNumber(radius) +
                                            " " + unit +
                                            "): they must be positive and at most 1e18 mm.");
    }
    if (numberOfSectors > k_max_cylinder_sectors)
    {
        UMBX_THROW(Umbravis::Exception, "ERROR: Invalid number of cylinder sectors (" +
                                            std::to_string(numberOfSectors) +
                                            "): it must be at most 1000000.");
    }
    Umbravis::CylinderMesh<double> cylinder;
    cylinder.create(numberOfSectors, scaledHeight, scaledRadius, GL_UNSIGNED_INT);
    replaceOrAddMesh(label, cylinder, parent);
}

void makeIsoSurface(const std::string& label, short threshold, const std::vector<short>& voxels,
                    unsigned int width, unsigned int height, unsigned int depth, double spacingX,
                    double spacingY, double spacingZ, double /*reserved*/,
                    const std::string& parent)
{
    if (!isPrimitiveSize(spacingX) || !isPrimitiveSize(spacingY) || !isPrimitiveSize(spacingZ))
    {
        UMBX_THROW(Umbravis::Exception, "ERROR: Invalid voxel spacing " +
                                            formatValues({spacingX, spacingY, spacingZ}, "mm") +
                                            ": it must be positive and at most 1e18 mm.");
    }
    const std::uint64_t count = std::uint64_t(width) * height * depth;
    if (voxels.size() < count)
    {
        UMBX_THROW(Umbravis::Exception, "makeIsoSurface: " + std::to_string(width) + " x " +
                                            std::to_string(height) + " x " + std::to_string(depth) +
                                            " voxels announced, " + std::to_string(voxels.size()) +
                                            " given");
    }

    Umbravis::Image<short> volume;
    if (count)
    {
        volume = Umbravis::Image<short>(width, height, depth);
        std::copy(voxels.begin(), voxels.begin() + std::ptrdiff_t(count), volume.getRawData());
    }
    volume.setSpacing(float(spacingX), float(spacingY), float(spacingZ));

    getOrCreateSceneGraph();
    const Umbravis::PolygonMesh mesh = Umbravis::marchingCubes(volume, threshold, 0, false);
    replaceOrAddMesh(label, mesh, parent);
}

// --- Combining and changing meshes -----------------------------------------

void addMesh(const std::string& label, const std::string& otherLabel)
{
    // A mesh already drawn uploads its new geometry in the renderer's context.
    RendererContext context;
    Umbravis::SceneGraphNode* other = findNodeOrWarn(otherLabel);
    if (!other)
        return;
    if (Umbravis::SceneGraphNode* node = findNodeOrWarn(label))
        node->getPolygonMesh() += other->getPolygonMesh();
}

void subtractMesh(const std::string& label, const std::string& otherLabel)
{
    // A mesh already drawn uploads its new geometry in the renderer's context.
    RendererContext context;
    Umbravis::SceneGraphNode* other = findNodeOrWarn(otherLabel);
    if (!other)
        return;
    if (Umbravis::SceneGraphNode* node = findNodeOrWarn(label))
        node->getPolygonMesh() -= other->getPolygonMesh();
}

void invertNormalVectors(const std::string& label)
{
    // A mesh already drawn uploads its new normals in the renderer's context.
    RendererContext context;
    if (Umbravis::SceneGraphNode* node = findNodeOrWarn(label))
        node->getPolygonMesh().invertNormalVectors();
}

void setColour(const std::string& label, float r, float g, float b, float a)
{
    Umbravis::SceneGraphNode* node = findNodeOrWarn(label);
    if (!node)
        return;
    Umbravis::PolygonMesh& mesh = node->getPolygonMesh();
    const float colour[4] = {r, g, b, a};
    const float white[4] = {1, 1, 1, 1};
    std::copy(colour, colour + 4, mesh.getAmbientColour());
    std::copy(colour, colour + 4, mesh.getDiffuseColour());
    std::copy(white, white + 4, mesh.getSpecularColour());
    mesh.setShininess(50.0f);
}

void setColor(const std::string& label, float r, float g, float b, float a)
{
    setColour(label, r, g, b, a);
}

void addPolygonMeshAsOuterSurface(const std::string& label)
{
    if (Umbravis::SceneGraphNode* node = findNodeOrWarn(label))
    {
        g_xray_renderer.setOuterSurface(node);
        g_xray_renderer.setMaterialGroupsStale(true);
    }
}

void saveSTLFile(const std::string& label, const std::string& fileName)
{
    Umbravis::SceneGraphNode* node = findNodeOrWarn(label);
    if (!node)
        return;
    Umbravis::PolygonMesh& mesh = node->getPolygonMesh();
    mesh.setFileName(fileName.empty() ? label + ".stl" : fileName);
    mesh.writeSTLFile();
}

void displayNode(const std::string& label)
{
    Umbravis::SceneGraphNode* node = findNodeOrWarn(label);
    // Without a current context there is nothing to draw into (and no OpenGL entry
    // point to call): the node is left as it is, as render() does.
    if (node && hasCurrentContext())
        node->display();
}

// --- Queries ----------------------------------------------------------------

unsigned int getNumberOfChildren(const std::string& label)
{
    const Umbravis::SceneGraphNode* node = findNodeOrWarn(label);
    return node ? node->getNumberOfChildren() : 0;
}

std::string getChildLabel(const std::string& label, unsigned int index)
{
    // Silent on a missing or childless node; an index past the children throws.
    Umbravis::SceneGraphNode* node = getOrCreateSceneGraph().findNode(label);
    if (!node || node->getNumberOfChildren() == 0)
        return "";
    return node->getChild(index)->getLabel();
}

float getShininess(const std::string& label)
{
    const Umbravis::SceneGraphNode* node = findNodeOrWarn(label);
    return node ? node->getPolygonMesh().getShininess() : 0.0f;
}

std::vector<float> getAmbientColour(const std::string& label)
{
    const Umbravis::SceneGraphNode* node = findNodeOrWarn(label);
    return node ? colourOf(node->getPolygonMesh().getAmbientColour()) : std::vector<float>(4, 1.0f);
}

std::vector<float> getDiffuseColour(const std::string& label)
{
    const Umbravis::SceneGraphNode* node = findNodeOrWarn(label);
    return node ? colourOf(node->getPolygonMesh().getDiffuseColour()) : std::vector<float>(4, 1.0f);
}

std::vector<float> getSpecularColour(const std::string& label)
{
    const Umbravis::SceneGraphNode* node = findNodeOrWarn(label);
    return node ? colourOf(node->getPolygonMesh().getSpecularColour())
                : std::vector<float>(4, 1.0f);
}

std::vector<double> getNodeAndChildrenBoundingBox(const std::string& label, const std::string& unit)
{
    const Umbravis::SceneGraphNode* node = findNodeOrWarn(label);
    if (!node)
        return {};
    const double factor = getUnitOfLength(unit);
    return boundingBoxInUnit(node->getSubtreeMinCorner(), node->getSubtreeMaxCorner(), factor);
}

std::vector<double> getNodeOnlyBoundingBox(const std::string& label, const std::string& unit)
{
    const Umbravis::SceneGraphNode* node = findNodeOrWarn(label);
    if (!node)
        return {};
    const double factor = getUnitOfLength(unit);
    return boundingBoxInUnit(node->getWorldMinCorner(), node->getWorldMaxCorner(), factor);
}

// --- Scene import -----------------------------------------------------------

void loadSceneGraph(const std::string& fileName, const std::string& unit)
{
    const float factor = float(getUnitOfLength(unit));
    // The import uploads every mesh to OpenGL at once.
    if (!hasCurrentContext())
        UMBX_THROW(Umbravis::Exception, "ERROR: No current OpenGL context to load " + fileName +
                                            " into; create a window first.");
    // Import first: a failure leaves the current scene and the renderer as they were.
    auto scene = std::make_shared<Umbravis::AssimpSceneGraphBinder>(fileName, factor);

    if (g_p_scene_graph)
        forgetNodesOf(*g_p_scene_graph);
    g_p_scene_graph = scene;

    // Depth first from the root, the last child of a node before its first.
    std::vector<Umbravis::SceneGraphNode*> stack;
    if (Umbravis::SceneGraphNode* root = scene->findNode("root"))
        stack.push_back(root);
    while (!stack.empty())
    {
        Umbravis::SceneGraphNode* node = stack.back();
        stack.pop_back();
        for (unsigned int i = 0; i < node->getNumberOfChildren(); ++i)
            stack.push_back(node->getChild(i));
        if (node->getPolygonMesh().getNumberOfVertices() > 0)
        {
            g_xray_renderer.getInnerObjects().push_back(node);
            g_xray_renderer.setMaterialGroupsStale(true);
        }
    }
}

} // namespace umbx
