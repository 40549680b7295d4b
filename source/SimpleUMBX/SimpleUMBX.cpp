// Global simulation state, units, versions, the lazy renderer start and the
// set-up of source, detector and beam.

#include "SimpleUMBX.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "SimpleUMBXState.h"
#include "Umbravis/Exception.h"
#include "Umbravis/OpenGLUtilities.h"

namespace umbx
{

// Definition order is construction order (destruction runs in reverse).
std::map<int, GLFWwindow*> g_p_window_set;
std::vector<int> g_p_window_id_stack;
Umbravis::XRayBeam g_xray_beam;
Umbravis::XRayDetector g_xray_detector;
// Its initialise() receives the addresses of the beam and the detector, so the renderer is defined
// after both and, with destruction in reverse order, goes away before them.
Umbravis::XRayRenderer g_xray_renderer;
Umbravis::Shader g_display_shader;
// Null until getOrCreateSceneGraph() first needs it; code that only reads the scene, such as
// updateZoom(), has to test for null.
std::shared_ptr<Umbravis::SceneGraphBinder> g_p_scene_graph;
Umbravis::Matrix4x4<float> g_viewer_rotation_matrix;
Umbravis::Matrix4x4<float> g_scene_transformation_matrix;

bool g_source_shape_set = false;
bool g_beam_set = false;
bool g_source_position_set = false;
bool g_detector_position_set = false;
bool g_up_vector_set = false;
bool g_number_of_pixels_set = false;
bool g_pixel_size_set = false;
bool g_renderer_initialised = false;
bool g_window_management_disabled = false;
bool g_render_loop_running = false;
bool g_xray_image_computed = false;
bool g_lbuffer_computed = false;
bool g_cumulated_lbuffer_computed = false;
bool g_sinogram_computed = false;
bool g_projection_set_computed = false;

// Zoom, far and near hold these defaults until updateZoom() derives them from the geometry, in
// millimetres.
float g_viewer_zoom = 1200.0f;
double g_viewer_far = 5000.0;
double g_viewer_near = 50.0;
// Becomes true once the zoom has been computed with a non-empty scene box; from then on
// updateZoom() leaves zoom, near and far alone.
bool g_zoom_computed = false;

namespace
{

struct UnitName
{
    const char* name;
    // Multiplying by the factor converts to the internal unit and dividing converts back: 5 cm is
    // 5 * 10 = 50 mm, and 50 mm / 10 gives 5 cm again.
    double factor;
};

// Millimetres per unit, in lookup order.
const UnitName k_length_units[] = {
    {"kilometer", 1000000.0}, {"kilometre", 1000000.0}, {"km", 1000000.0},
    {"hectometer", 100000.0}, {"hectometre", 100000.0}, {"hm", 100000.0},
    {"decameter", 10000.0},   {"decametre", 10000.0},   {"dam", 10000.0},
    {"meter", 1000.0},        {"metre", 1000.0},        {"m", 1000.0},
    {"decimeter", 100.0},     {"decimetre", 100.0},     {"dm", 100.0},
    {"centimeter", 10.0},     {"centimetre", 10.0},     {"cm", 10.0},
    {"millimeter", 1.0},      {"millimetre", 1.0},      {"mm", 1.0},
    {"micrometer", 0.001},    {"micrometre", 0.001},    {"um", 0.001},
};

// MeV per unit, in lookup order.
const UnitName k_energy_units[] = {
    {"megaelectronvolt", 1.0}, {"MeV", 1.0}, {"kiloelectronvolt", 0.001}, {"keV", 0.001},
    {"electronvolt", 1e-6},    {"eV", 1e-6},
};

// The name is joined directly to the major number, so callers end it with a space: "SimpleUMBX "
// with "1", "2" and "3" begins "SimpleUMBX 1.2.3 (".
std::string banner(const std::string& name, const char* major, const char* minor, const char* patch)
{
    return name + major + "." + minor + "." + patch + " (" + UMBX_BUILD_TIME +
           ") [Compiler: " + UMBX_COMPILER_NAME + "] on " + UMBX_SYSTEM_NAME;
}

// A channel in MeV from an energy in `unit` and a photon count, checked as the beam
// checks every channel. Converted in double, then stored as a float: 80 keV and
// 0.08 MeV give the same channel.
Umbravis::EnergyChannel checkedChannel(double energy, const std::string& unit, double photonCount)
{
    return Umbravis::XRayBeam::makeEnergyChannel(energy, getUnitOfEnergy(unit), unit, photonCount,
                                                 "ERROR: ");
}

int versionNumber(const char* text)
{
    // Reads the leading decimal digits and stops at the first other character: "3-beta" gives 3,
    // and a text without leading digits gives 0.
    return int(std::strtol(text, nullptr, 10));
}

Umbravis::Vec3<float> toMillimetres(double x, double y, double z, double factor)
{
    // The product is formed in double and rounded to float once, so a position read back through
    // fromMillimetres() matches the given one only to float precision.
    return Umbravis::Vec3<float>(float(x * factor), float(y * factor), float(z * factor));
}

std::vector<double> fromMillimetres(const Umbravis::Vec3<float>& v, double factor)
{
    return {double(v.x) / factor, double(v.y) / factor, double(v.z) / factor};
}

// Sets both switches together, so choosing one filter also turns the other off and no earlier
// setting lingers.
void setArtefactFiltering(bool gpuCleaning, bool cpuCorrection)
{
    g_xray_renderer.setGPUCleaning(gpuCleaning);
    g_xray_renderer.setCPUCorrection(cpuCorrection);
}

// A detector side of `count` pixels of `size` mm stays within the longest length.
bool isSideWithinReach(float size, unsigned int count)
{
    return double(size) * double(std::max(count, 1u)) <= Umbravis::XRayDetector::kMaxLength;
}

// True when every coordinate (mm) is finite and within the detector's longest length.
bool isPositionWithinReach(const Umbravis::Vec3<float>& position)
{
    for (const float coordinate : {position.x, position.y, position.z})
    {
        if (!(std::fabs(coordinate) <= Umbravis::XRayDetector::kMaxLength))
            return false;
    }
    return true;
}

const char* const k_position_refusal =
    ": every coordinate must be finite and within 1e18 mm of the origin.";

// The phrases one after the other, aSeparator between them and aLast before the last.
std::string joined(const std::vector<std::string>& aPhrases, const char* aSeparator,
                   const char* aLast)
{
    std::string text;
    for (std::size_t i = 0; i < aPhrases.size(); ++i)
        text += (i == 0 ? "" : i + 1 == aPhrases.size() ? aLast : aSeparator) + aPhrases[i];
    return text;
}

// Why the renderer's last start failed ("" when it did not): a start that a set-up call
// triggers never fails that call, whose own value was taken; the next computation starts
// the renderer again and, should that fail too, says why.
std::string g_renderer_start_failure;

// Starts the renderer when the seven set-up steps are done and a context can be had;
// throws what its start throws.
void startRendererIfReady()
{
    if (!(g_source_shape_set && g_beam_set && g_source_position_set && g_detector_position_set &&
          g_up_vector_set && g_number_of_pixels_set && g_pixel_size_set) ||
        g_renderer_initialised)
        return;
    // The renderer builds its programs and framebuffers in the resource context (or
    // the current one); without any (set-up done before the first window)
    // createWindow starts it later.
    RendererContext context;
    if (!hasCurrentContext())
        return;
    std::cout << "INIT RENDER" << std::endl;
    g_xray_renderer.initialise(0, GL_RGB32F, &g_xray_detector, &g_xray_beam);
    g_renderer_initialised = true;
    g_renderer_start_failure.clear();
    // New framebuffers hold no result yet.
    g_xray_image_computed = g_lbuffer_computed = g_cumulated_lbuffer_computed = false;
    g_xray_renderer.setNegativeDisplay(0);
    setArtefactFiltering(true, false);
}

} // namespace

std::string formatNumber(double value)
{
    // A stream keeps six significant digits and switches to an exponent when needed, so a tiny
    // refused value such as 1e-9 stays readable in the message, where std::to_string would print
    // 0.000000.
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string formatValues(std::initializer_list<double> values, const std::string& unit)
{
    std::string text = "(";
    for (const double value : values)
        text += (text.size() > 1 ? ", " : "") + formatNumber(value);
    return text + (unit.empty() ? "" : " " + unit) + ")";
}

bool isFiniteAsFloat(double value)
{
    return std::isfinite(float(value));
}

bool toFloatDirection(double x, double y, double z, Umbravis::Vec3<float>& direction)
{
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
        return false;
    const Umbravis::Vec3<float> stored{float(x), float(y), float(z)};
    const float length = stored.length();
    // Squares of the components stay normal floats: the length in single precision is
    // as exact as the one in double.
    if (length >= 1e-18f && length <= 1e18f)
    {
        direction = stored;
        return true;
    }
    // Scaled by the largest magnitude first, so that no square overflows or underflows.
    const double largest = std::max({std::fabs(x), std::fabs(y), std::fabs(z)});
    if (!(largest > 0.0))
        return false;
    const double sx = x / largest, sy = y / largest, sz = z / largest;
    const double norm = std::sqrt(sx * sx + sy * sy + sz * sz);
    direction = Umbravis::Vec3<float>(float(sx / norm), float(sy / norm), float(sz / norm));
    return true;
}

// --- Units, versions and switches ------------------------------------------

double getUnitOfLength(const std::string& unit)
{
    for (const UnitName& u : k_length_units)
    {
        // Exact, case-sensitive comparison, so "MM" is unknown and throws. Setters call this
        // before they change any state, which leaves the simulation as it was after a bad unit.
        if (unit == u.name)
            return u.factor;
    }
    UMBX_THROW(Umbravis::Exception, "ERROR: Unknown unit of length.");
}

double getUnitOfEnergy(const std::string& unit)
{
    for (const UnitName& u : k_energy_units)
    {
        if (unit == u.name)
            return u.factor;
    }
    UMBX_THROW(Umbravis::Exception, "ERROR: Unknown unit of energy.");
}

void setWindowManagement(bool enabled)
{
    g_window_management_disabled = !enabled;
}

void initialiseGLEW()
{
    // The qualification matters: an unqualified call here would find this function itself and
    // recurse without end.
    Umbravis::initialiseGLEW();
}
void initializeGLEW()
{
    Umbravis::initialiseGLEW();
}

void enableArtefactFilteringOnGPU()
{
    setArtefactFiltering(true, false);
}
void enableArtifactFilteringOnGPU()
{
    setArtefactFiltering(true, false);
}
void enableArtefactFilteringOnCPU()
{
    setArtefactFiltering(false, true);
}
void enableArtifactFilteringOnCPU()
{
    setArtefactFiltering(false, true);
}
void disableArtefactFiltering()
{
    setArtefactFiltering(false, false);
}
void disableArtifactFiltering()
{
    setArtefactFiltering(false, false);
}

std::string getVersionOfCoreUMBX()
{
    return banner("Umbravis core library (umbx) ", UMBX_CORE_VERSION_MAJOR, UMBX_CORE_VERSION_MINOR,
                  UMBX_CORE_VERSION_PATCH);
}
int getMajorVersionOfCoreUMBX()
{
    return versionNumber(UMBX_CORE_VERSION_MAJOR);
}
int getMinorVersionOfCoreUMBX()
{
    return versionNumber(UMBX_CORE_VERSION_MINOR);
}
int getPatchVersionOfCoreUMBX()
{
    return versionNumber(UMBX_CORE_VERSION_PATCH);
}

std::string getVersionOfSimpleUMBX()
{
    return banner("SimpleUMBX ", SIMPLEUMBX_VERSION_MAJOR, SIMPLEUMBX_VERSION_MINOR,
                  SIMPLEUMBX_VERSION_PATCH);
}
int getMajorVersionOfSimpleUMBX()
{
    return versionNumber(SIMPLEUMBX_VERSION_MAJOR);
}
int getMinorVersionOfSimpleUMBX()
{
    return versionNumber(SIMPLEUMBX_VERSION_MINOR);
}
int getPatchVersionOfSimpleUMBX()
{
    return versionNumber(SIMPLEUMBX_VERSION_PATCH);
}

// --- Lazy start and zoom ----------------------------------------------------

bool hasCurrentContext()
{
    return Umbravis::hasCurrentContext();
}

void initialiseRendererIfReady()
{
    try
    {
        startRendererIfReady();
    }
    catch (const std::exception& error)
    {
        g_renderer_start_failure = error.what();
    }
    updateZoom();
}

void requireRendererReady()
{
    const std::pair<bool, const char*> steps[] = {
        {g_source_shape_set, "the source shape"},
        {g_beam_set, "the beam spectrum"},
        {g_source_position_set, "the source position"},
        {g_detector_position_set, "the detector position"},
        {g_up_vector_set, "the detector's up vector"},
        {g_number_of_pixels_set, "the number of pixels"},
        {g_pixel_size_set, "the pixel size"},
    };
    std::vector<std::string> missing;
    for (const auto& step : steps)
    {
        if (!step.first)
            missing.emplace_back(step.second);
    }
    if (!missing.empty())
    {
        UMBX_THROW(Umbravis::Exception, "ERROR: X-ray renderer not ready: set " +
                                            joined(missing, ", ", " and ") + " first.");
    }
    // The relation between the ends of the beam, judged now that every value is in.
    g_xray_detector.checkGeometry();
    startRendererIfReady();
    if (!g_renderer_initialised)
    {
        UMBX_THROW(Umbravis::Exception,
                   g_renderer_start_failure.empty()
                       ? std::string("ERROR: X-ray renderer not ready: it needs a current "
                                     "OpenGL context; with window management off, make one "
                                     "current or create a window first.")
                       : "ERROR: X-ray renderer not ready: its start failed: " +
                             g_renderer_start_failure);
    }
    std::vector<std::string> problems = g_xray_renderer.getReadinessProblems();
    problems.erase(std::unique(problems.begin(), problems.end()), problems.end());
    if (!problems.empty())
    {
        UMBX_THROW(Umbravis::Exception,
                   "ERROR: X-ray renderer not ready: " + joined(problems, "; ", "; ") + ".");
    }
}

void updateZoom()
{
    const auto& samples = g_xray_detector.getSourcePositionSet();
    if (g_zoom_computed || samples.empty())
        return;

    const float a = samples.front().length();
    const float b = g_xray_detector.getDetectorPosition().length();
    const float zoom = float(std::max(a, b) * 0.37419668f);
    const double near = g_viewer_near;
    const double far = g_viewer_far;
    // The camera follows the refitted zoom: it was placed at the earlier one (1200 mm
    // when the first window was made), and the next scroll would start from this one.
    if (zoom != g_viewer_zoom)
    {
        g_viewer_zoom = zoom;
        placeViewerCamera();
    }

    // A scene without any vertex reports an inverted box of the largest floats; it
    // would give an infinite near plane and freeze the zoom, so it is not a scene yet.
    if (g_p_scene_graph)
    {
        const std::vector<float> box = g_p_scene_graph->getBoundingBox();
        if (box[0] <= box[3] && box[1] <= box[4] && box[2] <= box[5])
        {
            const Umbravis::Vec3<float> low(box[0], box[1], box[2]);
            const Umbravis::Vec3<float> high(box[3], box[4], box[5]);
            g_viewer_near = (high - low).length() / 5.0;
            g_zoom_computed = true;
        }
    }
    g_viewer_far = g_viewer_zoom * 50.0;
    // The clipping distances follow the refit too: the near plane of the window's first
    // reshape (50 mm) would cut the front of a scene seen from the fitted zoom.
    if (g_viewer_near != near || g_viewer_far != far)
        placeViewerProjection();
}

Umbravis::SceneGraphBinder& getOrCreateSceneGraph()
{
    if (!g_p_scene_graph)
        g_p_scene_graph = std::make_shared<Umbravis::SceneGraphBinder>();
    return *g_p_scene_graph;
}

// Returns null after the warning when no node has this label, so callers must test the result
// before using it. The lookup creates an empty scene if there is none yet.
Umbravis::SceneGraphNode* findNodeOrWarn(const std::string& label)
{
    Umbravis::SceneGraphNode* node = getOrCreateSceneGraph().findNode(label);
    if (!node)
        warnLabelNotFound(label);
    return node;
}

// --- Source and detector ----------------------------------------------------

void setSourcePosition(double x, double y, double z, const std::string& unit)
{
    const double factor = getUnitOfLength(unit);
    const Umbravis::Vec3<float> position = toMillimetres(x, y, z, factor);
    if (!isPositionWithinReach(position))
    {
        UMBX_THROW(Umbravis::Exception, "ERROR: Invalid source position " +
                                            formatValues({x, y, z}, unit) + k_position_refusal);
    }
    g_xray_detector.setSourcePosition(position);
    g_source_position_set = true;
    initialiseRendererIfReady();
    updateZoom();
}

std::vector<double> getSourcePosition(const std::string& unit)
{
    return fromMillimetres(g_xray_detector.getSourcePosition(), getUnitOfLength(unit));
}

void usePointSource()
{
    // Either source shape satisfies the same flag; the position is set separately by
    // setSourcePosition().
    g_xray_detector.usePointSource();
    g_source_shape_set = true;
    initialiseRendererIfReady();
}

void useParallelBeam()
{
    g_xray_detector.useParallelBeam();
    g_source_shape_set = true;
    initialiseRendererIfReady();
}

void useParallelSource()
{
    useParallelBeam();
}

void setDetectorPosition(double x, double y, double z, const std::string& unit)
{
    const double factor = getUnitOfLength(unit);
    const Umbravis::Vec3<float> centre = toMillimetres(x, y, z, factor);
    if (!isPositionWithinReach(centre))
    {
        UMBX_THROW(Umbravis::Exception, "ERROR: Invalid detector position " +
                                            formatValues({x, y, z}, unit) + k_position_refusal);
    }
    g_xray_detector.setDetectorPosition(centre);
    g_detector_position_set = true;
    initialiseRendererIfReady();
    updateZoom();
}

std::vector<double> getDetectorPosition(const std::string& unit)
{
    return fromMillimetres(g_xray_detector.getDetectorPosition(), getUnitOfLength(unit));
}

void setDetectorUpVector(double x, double y, double z)
{
    Umbravis::Vec3<float> up;
    // A zero (or non-finite) vector gives no direction.
    if (!toFloatDirection(x, y, z, up))
    {
        UMBX_THROW(Umbravis::Exception, "ERROR: Invalid up vector " + formatValues({x, y, z}, "") +
                                            ": it must be finite and not zero.");
    }
    g_xray_detector.setUpVector(up / up.length());
    g_up_vector_set = true;
    initialiseRendererIfReady();
    updateZoom();
}

std::vector<double> getDetectorUpVector()
{
    const Umbravis::Vec3<float> u = g_xray_detector.getUpVector();
    return {double(u.x), double(u.y), double(u.z)};
}

std::vector<double> getDetectorRightVector()
{
    const Umbravis::Vec3<float> r = g_xray_detector.getRightVector();
    return {double(r.x), double(r.y), double(r.z)};
}

void setDetectorNumberOfPixels(unsigned int columns, unsigned int rows)
{
    if (!isSideWithinReach(g_xray_detector.getPixelSizeAcross(), columns) ||
        !isSideWithinReach(g_xray_detector.getPixelSizeDown(), rows))
    {
        UMBX_THROW(Umbravis::Exception,
                   "ERROR: Invalid number of pixels (" + std::to_string(columns) + " x " +
                       std::to_string(rows) + "): pixels of " +
                       formatNumber(g_xray_detector.getPixelSizeAcross()) + " x " +
                       formatNumber(g_xray_detector.getPixelSizeDown()) +
                       " mm would make the detector larger than 1e18 mm.");
    }
    if (columns == 0 || rows == 0)
    {
        UMBX_THROW(Umbravis::InvalidImageSizeException, columns, rows);
    }
    // A size the OpenGL implementation cannot make is refused here, before anything
    // changes, rather than by whichever call would start the renderer with it. The
    // implementation is asked in the renderer's context (made for it when needed).
    if (!g_window_management_disabled)
        makeResourceContext();
    {
        RendererContext context;
        if (hasCurrentContext())
            Umbravis::XRayRenderer::checkTargetSize(
                columns, rows, g_xray_beam.getNumberOfEnergyChannels(), GL_RGB32F);
    }

    const unsigned int previousColumns = g_xray_detector.getNumberOfPixelsAcross();
    const unsigned int previousRows = g_xray_detector.getNumberOfPixelsDown();
    const bool previouslySet = g_number_of_pixels_set;
    const bool previouslyInitialised = g_renderer_initialised;

    g_xray_detector.setNumberOfPixels(columns, rows);
    g_number_of_pixels_set = true;
    g_renderer_initialised = false;
    try
    {
        startRendererIfReady();
    }
    catch (...)
    {
        // A start that fails all the same (out of memory) leaves the detector and the
        // switches as they were. The renderer refuses a size before releasing anything,
        // so its targets and last image may still be there; a start that failed later
        // released them: it starts again at the previous size and, should that fail
        // too, the next computation tries again.
        g_xray_detector.setNumberOfPixels(previousColumns, previousRows);
        g_number_of_pixels_set = previouslySet;
        const bool targetsKept = g_xray_renderer.getNumberOfFBOs() > 0 &&
                                 g_xray_renderer.getWidth() == previousColumns &&
                                 g_xray_renderer.getHeight() == previousRows;
        if (previouslyInitialised && targetsKept)
            g_renderer_initialised = true;
        else if (previouslyInitialised)
            initialiseRendererIfReady();
        throw;
    }
    updateZoom();
}

std::vector<int> getDetectorNumberOfPixels()
{
    return {int(g_xray_detector.getNumberOfPixelsAcross()),
            int(g_xray_detector.getNumberOfPixelsDown())};
}

void setDetectorPixelSize(double width, double height, const std::string& unit)
{
    const double factor = getUnitOfLength(unit);
    const float across = float(width * factor);
    const float down = float(height * factor);
    const unsigned int columns = g_xray_detector.getNumberOfPixelsAcross();
    const unsigned int rows = g_xray_detector.getNumberOfPixelsDown();
    if (!(across > 0.0f) || !(down > 0.0f) || !isSideWithinReach(across, columns) ||
        !isSideWithinReach(down, rows))
    {
        UMBX_THROW(Umbravis::Exception, "ERROR: Invalid pixel size (" + formatNumber(width) +
                                            " x " + formatNumber(height) + " " + unit +
                                            "): it must be positive and keep the detector of " +
                                            std::to_string(columns) + " x " + std::to_string(rows) +
                                            " pixels within 1e18 mm.");
    }
    g_xray_detector.setPixelSize(across, down);
    g_pixel_size_set = true;
    initialiseRendererIfReady();
}

std::vector<double> getDetectorSize(const std::string& unit)
{
    const double factor = getUnitOfLength(unit);
    return {double(g_xray_detector.getWidthInUnitsOfLength()) / factor,
            double(g_xray_detector.getHeightInUnitsOfLength()) / factor};
}

// --- Beam -------------------------------------------------------------------

void resetBeamSpectrum()
{
    g_xray_beam.clear();
    // Holds back a start of the renderer until a channel is added again; a renderer already
    // started keeps its initialised flag.
    g_beam_set = false;
}

void addEnergyBinToSpectrum(double energy, const std::string& unit, double photonCount)
{
    // Throws on a bad energy, unit or count before the beam is touched, so the channels already
    // present survive a refused one.
    const Umbravis::EnergyChannel channel = checkedChannel(energy, unit, photonCount);
    g_xray_beam.addEnergyChannel(channel.energy, 1.0f, channel.photonCount);
    g_beam_set = true;
    initialiseRendererIfReady();
}

void setMonoChromatic(double energy, const std::string& unit, double photonCount)
{
    // Checked before the spectrum is emptied: a refused value leaves it as it was.
    const Umbravis::EnergyChannel channel = checkedChannel(energy, unit, photonCount);
    g_xray_beam.clear();
    g_xray_beam.addEnergyChannel(channel.energy, 1.0f, channel.photonCount);
    g_beam_set = true;
    initialiseRendererIfReady();
}

void loadSpectrumFromFile(const std::string& fileName, const std::string& unit, bool normalise)
{
    // Read into a new beam, swapped in whole once read: a missing file or an unknown
    // unit leaves the spectrum as it was.
    const float factor = float(getUnitOfEnergy(unit));
    Umbravis::XRayBeam beam = g_xray_beam;
    beam.initialise(fileName.c_str(), factor, 1);

    if (normalise)
    {
        const unsigned int n = beam.getNumberOfEnergyChannels();
        double total = 0.0;
        for (unsigned int i = 0; i < n; ++i)
        {
            const auto channel = beam.getEnergyChannel(i);
            total += double(channel.photonCount) * double(channel.energy);
        }
        if (total > 0.0)
        {
            std::vector<Umbravis::EnergyChannel> channels;
            for (unsigned int i = 0; i < n; ++i)
                channels.push_back(beam.getEnergyChannel(i));
            beam.clear();
            for (const auto& channel : channels)
            {
                beam.addEnergyChannel(channel.energy, 1.0f,
                                      float(double(channel.photonCount) / total));
            }
        }
    }
    g_xray_beam = beam;
    g_beam_set = true;
    initialiseRendererIfReady();
}

std::vector<double> getPhotonCountEnergyBins()
{
    std::vector<double> counts;
    for (unsigned int i = 0; i < g_xray_beam.getNumberOfEnergyChannels(); ++i)
    {
        counts.push_back(double(g_xray_beam.getEnergyChannel(i).photonCount));
    }
    return counts;
}

std::vector<double> getEnergyBins(const std::string& unit)
{
    std::vector<double> energies;
    for (unsigned int i = 0; i < g_xray_beam.getNumberOfEnergyChannels(); ++i)
    {
        // Channels hold MeV, so dividing by the factor converts to the asked unit: 0.08 MeV /
        // 0.001 gives about 80 keV. The order matches getPhotonCountEnergyBins(), so entries with
        // the same index belong together.
        energies.push_back(double(g_xray_beam.getEnergyChannel(i).energy) / getUnitOfEnergy(unit));
    }
    return energies;
}

} // namespace umbx
