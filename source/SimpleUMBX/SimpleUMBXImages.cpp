// Computing and fetching images (as rows of floats), saving the renderer's
// results under numbered names, and loading meshes into the renderer.

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <iostream>

#include "SimpleUMBX.h"
#include "SimpleUMBXState.h"
#include "Umbravis/Exception.h"
#include "Umbravis/Image.h"
#include "Umbravis/PolygonMesh.h"
#include "Umbravis/SceneGraphNode.h"

namespace umbx
{

namespace
{

// Framebuffers of the renderer (colour attachment 0 of each).
constexpr unsigned int k_fbo_lbuffer = 0;
constexpr unsigned int k_fbo_clean_lbuffer = 1;
constexpr unsigned int k_fbo_cumulated_lbuffer = 2;
constexpr unsigned int k_fbo_energy_fluence = 3;

// Counters of generated file names, one per kind of result.
int g_xray_image_counter = 0;
int g_lbuffer_counter = 0;
int g_cumulated_lbuffer_counter = 0;
int g_sinogram_counter = 0;
int g_projection_set_counter = 0;

// What a fetch or a save refuses when its result was never computed.
const char* const k_no_xray_image = "No X-ray image has been computed yet.";
const char* const k_no_lbuffer = "No L-buffer has been computed yet.";
const char* const k_no_cumulated_lbuffer = "No cumulated L-buffer has been computed yet.";
const char* const k_no_sinogram = "No sinogram has been computed yet.";
const char* const k_no_projection_set = "No projection set has been computed yet.";

// Runs a computation and records which results the framebuffers then hold: after an
// image (or a series) the X-ray image and the L-buffer, and the cumulated L-buffer with
// an outer surface (without one it is not written); after an L-buffer that alone. A
// computation refused before it drew anything leaves the records as they were (the
// renderer kept its results); one that failed while drawing records them as not computed.
template <typename Compute> void computeIntoFramebuffers(bool anImage, Compute compute)
{
    const bool cumulated = anImage && g_xray_renderer.getOuterSurface() != nullptr;
    const auto record = [&](bool computed)
    {
        g_lbuffer_computed = computed;
        if (anImage)
            g_xray_image_computed = computed;
        if (cumulated)
            g_cumulated_lbuffer_computed = computed;
    };
    try
    {
        compute();
    }
    catch (...)
    {
        if (g_xray_renderer.hasDrawingBegun())
            record(false);
        throw;
    }
    record(true);
}

void createWindowOnDemand()
{
    if (!g_window_management_disabled && !hasActiveWindow())
        createWindow(-1, false);
}

// Reads a framebuffer back and copies its first plane (the red channel) into the
// first slice of the renderer's result image for it; returns that image.
const Umbravis::Image<float>& readBackIntoResultImage(unsigned int fbo)
{
    RendererContext context;
    g_xray_renderer.getFBO(fbo);
    return g_xray_renderer.storeFirstPlane(fbo);
}

// Rows of the first plane of a framebuffer, through the renderer's result image.
std::vector<std::vector<float>> readBackRows(unsigned int fbo)
{
    return imageToVector(readBackIntoResultImage(fbo));
}

// Writes a result image whose first slice is refreshed from a framebuffer; the
// other slices are as the renderer left them.
void saveWithFirstSliceFrom(unsigned int fbo, const std::string& name)
{
    readBackIntoResultImage(fbo).save(name);
}

unsigned int lBufferFramebuffer()
{
    return g_xray_renderer.getGPUCleaning() ? k_fbo_clean_lbuffer : k_fbo_lbuffer;
}

std::vector<std::vector<std::vector<float>>>
computeRotationSeries(bool sinogram, double x, double y, double z, const std::string& unit,
                      int numberOfProjections, double angularStep)
{
    createWindowOnDemand();
    RendererContext context;
    requireRendererReady();
    const double factor = getUnitOfLength(unit);
    const float cx = float(x * factor), cy = float(y * factor), cz = float(z * factor);
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(cz) ||
        !isFiniteAsFloat(angularStep))
    {
        UMBX_THROW(Umbravis::Exception, "ERROR: Invalid rotation centre " +
                                            formatValues({x, y, z}, unit) + " or angular step (" +
                                            formatNumber(angularStep) +
                                            " degrees): they must be finite.");
    }
    // A negative count is no count: the renderer refuses it as zero.
    const unsigned int count = unsigned(std::max(numberOfProjections, 0));
    bool& computed = sinogram ? g_sinogram_computed : g_projection_set_computed;
    try
    {
        computeIntoFramebuffers(
            true,
            [&]
            {
                if (sinogram)
                    g_xray_renderer.computeSinogram(g_scene_transformation_matrix, cx, cy, cz,
                                                    count, float(angularStep));
                else
                    g_xray_renderer.computeProjectionSet(g_scene_transformation_matrix, cx, cy, cz,
                                                         count, float(angularStep));
            });
    }
    catch (...)
    {
        // The renderer judges every projection before it replaces the series image.
        if (g_xray_renderer.hasDrawingBegun())
            computed = false;
        throw;
    }
    computed = true;
    return sinogram ? getLastSinogram() : getLastProjectionSet();
}

std::string resultFileName(const std::string& fileName, const char* prefix, int& counter)
{
    if (!fileName.empty())
        return fileName;
    return prefix + std::to_string(counter++) + ".mha";
}

} // namespace

// --- Conversions ------------------------------------------------------------

std::vector<std::vector<float>> imageToVector(const Umbravis::Image<float>& image)
{
    const unsigned int width = image.getWidth();
    const unsigned int height = image.getHeight();
    const float* pixels = image.getRawData();

    // Without a first slice there is no row; without voxels every row is empty.
    if (image.getDepth() == 0)
        return {};
    std::vector<std::vector<float>> rows(height);
    if (!pixels)
        return rows;
    for (unsigned int j = 0; j < height; ++j)
    {
        const float* row = pixels + size_t(j) * width;
        rows[j].assign(row, row + width);
    }
    return rows;
}

std::vector<std::vector<std::vector<float>>> imageToVolume(const Umbravis::Image<float>& image)
{
    const unsigned int width = image.getWidth();
    const unsigned int height = image.getHeight();
    const unsigned int depth = image.getDepth();
    const float* pixels = image.getRawData();

    std::vector<std::vector<std::vector<float>>> volume(depth);
    for (unsigned int k = 0; k < depth; ++k)
    {
        volume[k].resize(height);
        // An image without voxels has empty rows (or no row, or no slice).
        if (!pixels)
            continue;
        for (unsigned int j = 0; j < height; ++j)
        {
            const float* row = pixels + (size_t(k) * height + j) * width;
            volume[k][j].assign(row, row + width);
        }
    }
    return volume;
}

Umbravis::Image<float> vectorToImage(const std::vector<std::vector<float>>& image)
{
    const unsigned int width = getImageWidth(image);
    const unsigned int height = getImageHeight(image);

    // Ragged input would be read past the end of the shorter rows.
    for (const auto& row : image)
    {
        if (row.size() < width)
        {
            UMBX_THROW(Umbravis::Exception, "A row of the image is shorter than the first row (" +
                                                std::to_string(row.size()) + " < " +
                                                std::to_string(width) + ").");
        }
    }

    Umbravis::Image<float> result(width, height, 1, 0.0f);
    float* pixels = result.getRawData();
    for (unsigned int j = 0; j < height; ++j)
    {
        std::copy(image[j].begin(), image[j].begin() + width, pixels + size_t(j) * width);
    }
    return result;
}

unsigned int getImageHeight(const std::vector<std::vector<float>>& image)
{
    return unsigned(image.size());
}

unsigned int getImageWidth(const std::vector<std::vector<float>>& image)
{
    return image.empty() ? 0 : unsigned(image.front().size());
}

std::vector<float> getImageRow(const std::vector<std::vector<float>>& image, int row)
{
    if (row < 0 || size_t(row) >= image.size())
    {
        UMBX_THROW(Umbravis::OutOfBoundsException);
    }
    return image[size_t(row)];
}

// --- Computing and fetching -------------------------------------------------

std::vector<std::vector<float>> computeXRayImage()
{
    createWindowOnDemand();
    RendererContext context;
    requireRendererReady();
    computeIntoFramebuffers(true,
                            [] { g_xray_renderer.computeImage(g_scene_transformation_matrix); });
    return getLastImage();
}

std::vector<std::vector<float>> getLastImage()
{
    if (!g_xray_image_computed)
        UMBX_THROW(Umbravis::Exception, k_no_xray_image);
    return readBackRows(k_fbo_energy_fluence);
}

std::vector<std::vector<float>> computeLBuffer(const std::string& label)
{
    createWindowOnDemand();
    RendererContext context;
    requireRendererReady();
    if (!g_p_scene_graph)
    {
        UMBX_THROW(Umbravis::Exception,
                   "ERROR: The scenegraph is empty: there is no PolygonMesh " + label + ".");
    }
    Umbravis::SceneGraphNode* node = g_p_scene_graph->findNode(label);
    if (!node)
    {
        UMBX_THROW(Umbravis::Exception,
                   "ERROR: PolygonMesh " + label + " not found in g_p_polygon_mesh_set.");
    }
    computeIntoFramebuffers(false,
                            [&]
                            {
                                g_xray_renderer.computeLBuffer(
                                    node, Umbravis::Vec3<float>(0.0f, 0.0f, 0.0f),
                                    g_scene_transformation_matrix, true);
                            });
    return getLastLBuffer();
}

std::vector<std::vector<float>> getLastLBuffer()
{
    if (!g_lbuffer_computed)
        UMBX_THROW(Umbravis::Exception, k_no_lbuffer);
    return readBackRows(lBufferFramebuffer());
}

std::vector<std::vector<std::vector<float>>> computeSinogram(double x, double y, double z,
                                                             const std::string& unit,
                                                             int numberOfProjections,
                                                             double angularStep)
{
    return computeRotationSeries(true, x, y, z, unit, numberOfProjections, angularStep);
}

std::vector<std::vector<std::vector<float>>> computeProjectionSet(double x, double y, double z,
                                                                  const std::string& unit,
                                                                  int numberOfProjections,
                                                                  double angularStep)
{
    return computeRotationSeries(false, x, y, z, unit, numberOfProjections, angularStep);
}

std::vector<std::vector<std::vector<float>>> getLastSinogram()
{
    if (!g_sinogram_computed)
        UMBX_THROW(Umbravis::Exception, k_no_sinogram);
    return imageToVolume(g_xray_renderer.getSinogramImage());
}

std::vector<std::vector<std::vector<float>>> getLastProjectionSet()
{
    if (!g_projection_set_computed)
        UMBX_THROW(Umbravis::Exception, k_no_projection_set);
    return imageToVolume(g_xray_renderer.getProjectionSetImage());
}

// --- Saving -----------------------------------------------------------------

void saveLastXRayImage(const std::string& fileName)
{
    if (!g_xray_image_computed)
        UMBX_THROW(Umbravis::Exception, k_no_xray_image);
    const std::string name = resultFileName(fileName, "xray_image-", g_xray_image_counter);
    saveWithFirstSliceFrom(k_fbo_energy_fluence, name);
}

void saveLastLBuffer(const std::string& fileName)
{
    if (!g_lbuffer_computed)
        UMBX_THROW(Umbravis::Exception, k_no_lbuffer);
    const std::string name = resultFileName(fileName, "lbuffer-", g_lbuffer_counter);
    saveWithFirstSliceFrom(lBufferFramebuffer(), name);
}

void saveLastCumulatedLBuffer(const std::string& fileName)
{
    if (!g_cumulated_lbuffer_computed)
        UMBX_THROW(Umbravis::Exception, k_no_cumulated_lbuffer);
    const std::string name =
        resultFileName(fileName, "cumulated_lbuffer-", g_cumulated_lbuffer_counter);
    saveWithFirstSliceFrom(k_fbo_cumulated_lbuffer, name);
}

void saveLastSinogram(const std::string& fileName)
{
    if (!g_sinogram_computed)
        UMBX_THROW(Umbravis::Exception, k_no_sinogram);
    const std::string name = resultFileName(fileName, "sinogram-", g_sinogram_counter);
    g_xray_renderer.getSinogramImage().save(name);
}

void saveLastProjectionSet(const std::string& fileName)
{
    if (!g_projection_set_computed)
        UMBX_THROW(Umbravis::Exception, k_no_projection_set);
    const std::string name = resultFileName(fileName, "projection_set-", g_projection_set_counter);
    g_xray_renderer.getProjectionSetImage().save(name);
}

// --- Meshes in the renderer -------------------------------------------------

void loadMeshFile(const std::string& label, const std::string& fileName, const std::string& unit)
{
    initialiseRendererIfReady();

    // Checked before anything changes: a refused load adds no node.
    const float factor = float(getUnitOfLength(unit));
    Umbravis::SceneGraphBinder& scene = getOrCreateSceneGraph();
    if (scene.findNode(label))
    {
        UMBX_THROW(Umbravis::Exception, "ERROR: Cannot load " + fileName + " under the label \"" +
                                            label +
                                            "\": a node of that label is already in the scene.");
    }
    Umbravis::SceneGraphNode* root = scene.findNode("root");
    root->addChild(label);
    Umbravis::SceneGraphNode* node = root->getChild(root->getNumberOfChildren() - 1);
    try
    {
        Umbravis::PolygonMesh& mesh = node->getPolygonMesh();
        mesh.setFileName(fileName);
        // A vertex buffer needs a current context; without one the mesh uploads itself
        // when it is first drawn.
        mesh.loadSTLFile(false, true, true, hasCurrentContext(), factor, GL_STATIC_DRAW);
        g_xray_renderer.getInnerObjects().push_back(node);
    }
    catch (...)
    {
        root->removeChild(node);
        throw;
    }
    g_xray_renderer.setMaterialGroupsStale(true);
}

void addPolygonMeshAsInnerSurface(const std::string& label)
{
    if (Umbravis::SceneGraphNode* node = findNodeOrWarn(label))
    {
        g_xray_renderer.getInnerObjects().push_back(node);
        g_xray_renderer.setMaterialGroupsStale(true);
    }
}

void removePolygonMeshesFromXRayRenderer()
{
    g_xray_renderer.getInnerObjects().clear();
    g_xray_renderer.setMaterialGroupsStale(true);

    std::vector<Umbravis::SceneGraphNode*>& owned = g_xray_renderer.getOwnedNodes();
    Umbravis::SceneGraphNode* outer = g_xray_renderer.getOuterSurface();
    bool ownsOuter = false;
    for (Umbravis::SceneGraphNode* node : owned)
    {
        if (node == outer)
        {
            ownsOuter = true;
        }
        else
        {
            delete node;
        }
    }
    if (ownsOuter)
        delete outer;
    owned.clear();

    g_xray_renderer.setOuterSurface(nullptr);
    // Regrouped now (no object: no group), so that no group lists a node that is gone.
    g_xray_renderer.groupInnerObjectsByMaterial();
}

void removePolygonMeshesFromSceneGraph()
{
    // The clear destroys every node and mesh of the scene; the renderer's lists forget
    // them right after, before anything can reach them.
    if (g_p_scene_graph)
        g_p_scene_graph->clearSceneGraph();
    removePolygonMeshesFromXRayRenderer();
}

} // namespace umbx
