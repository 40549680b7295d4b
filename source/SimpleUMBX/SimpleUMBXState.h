#ifndef SIMPLE_UMBX_STATE_H
#define SIMPLE_UMBX_STATE_H

// The global simulation state behind the umbx free functions, shared by the
// interface's source files. Not part of the public interface.
//
// The objects are defined in SimpleUMBX.cpp, in this order, so that they are
// built in this order before main and destroyed in the reverse order at exit,
// after the window exit handler (registered later, at the first window) ran.

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Umbravis/Matrix4x4.h"
#include "Umbravis/SceneGraphBinder.h"
#include "Umbravis/Shader.h"
#include "Umbravis/Vec3.h"
#include "Umbravis/XRayBeam.h"
#include "Umbravis/XRayDetector.h"
#include "Umbravis/XRayRenderer.h"

struct GLFWwindow;

namespace umbx
{

// Window registry: id -> GLFW window (null while the window is being created).
extern std::map<int, GLFWwindow*> g_p_window_set;
// Window ids in order of creation; the last one is the active window.
extern std::vector<int> g_p_window_id_stack;
extern Umbravis::XRayBeam g_xray_beam;
extern Umbravis::XRayDetector g_xray_detector;
extern Umbravis::XRayRenderer g_xray_renderer;
extern Umbravis::Shader g_display_shader;
extern std::shared_ptr<Umbravis::SceneGraphBinder> g_p_scene_graph;
extern Umbravis::Matrix4x4<float> g_viewer_rotation_matrix;
extern Umbravis::Matrix4x4<float> g_scene_transformation_matrix;

// Set-up steps done so far; the renderer starts when all seven are.
extern bool g_source_shape_set;
extern bool g_beam_set;
extern bool g_source_position_set;
extern bool g_detector_position_set;
extern bool g_up_vector_set;
extern bool g_number_of_pixels_set;
extern bool g_pixel_size_set;
extern bool g_renderer_initialised;
extern bool g_window_management_disabled;
extern bool g_render_loop_running;

// Results that the renderer holds from a computation: the framebuffers' (X-ray image,
// L-buffer, cumulated L-buffer) since its last start, the series' since the last series
// that ended well. A fetch or save of a result not computed is refused.
extern bool g_xray_image_computed;
extern bool g_lbuffer_computed;
extern bool g_cumulated_lbuffer_computed;
extern bool g_sinogram_computed;
extern bool g_projection_set_computed;

// Viewer camera: distance of the eye along +z and clipping distances, in mm.
extern float g_viewer_zoom;
extern double g_viewer_far;
extern double g_viewer_near;
extern bool g_zoom_computed;

// Fits the viewer's zoom, near and far values to the source, detector and scene, and
// places the camera again when the zoom changed and the projection when a clipping
// distance changed.
void updateZoom();

// Viewer camera: g_current_modelview_matrix = look-at from (0, 0, g_viewer_zoom) to
// the origin, up +y.
void placeViewerCamera();

// Viewer projection: g_current_projection_matrix = perspective of 45 degrees over the
// last reshaped window's aspect, from g_viewer_near to g_viewer_far.
void placeViewerProjection();

// True when an OpenGL context is current on this thread.
bool hasCurrentContext();

// Makes the hidden resource context (see RendererContext) when there is none yet,
// starting GLFW for it; false when none can be made (no display, no OpenGL 2.1).
bool makeResourceContext();

// Holds the interface's resource context current for the renderer's work (its
// set-up, passes and read-backs) and gives the caller's context back afterwards.
// The resource context is a hidden GLFW context made with the first window and
// kept until exit; every window shares its textures, buffers and programs, so
// they outlive any window, while the renderer's framebuffers, which contexts do
// not share, are made and used there only. Before the first window there is no
// resource context and the renderer works in the current context.
class RendererContext
{
public:
    RendererContext();
    ~RendererContext();
    RendererContext(const RendererContext&) = delete;
    RendererContext& operator=(const RendererContext&) = delete;

private:
    GLFWwindow* m_previous = nullptr;
    bool m_switched = false;
};

// The scene container, created empty when there is none.
Umbravis::SceneGraphBinder& getOrCreateSceneGraph();

// Viewer hooks called by the window code.
void reshapeWindow(GLFWwindow* window, int width, int height);
void keyCallback(GLFWwindow* window, int key, int scancode, int action, int mods);
void mouseButtonCallback(GLFWwindow* window, int button, int action, int mods);
void cursorPositionCallback(GLFWwindow* window, double x, double y);
void scrollCallback(GLFWwindow* window, double xOffset, double yOffset);

// Text of a number as refusals print it ("-1", "nan", "1e+30").
std::string formatNumber(double value);
// "(x, y, z unit)" of the caller's values; no unit after an empty one.
std::string formatValues(std::initializer_list<double> values, const std::string& unit);
// True when the value is finite once stored as a float.
bool isFiniteAsFloat(double value);

// A direction given in double as floats whose length single precision takes exactly:
// the values themselves when their float length lies within 1e-18 and 1e18 (as they
// were always taken), otherwise their unit vector computed in double. False when there
// is no direction: a value not finite, or every value 0.
bool toFloatDirection(double x, double y, double z, Umbravis::Vec3<float>& direction);

// Starts the renderer when all seven set-up steps are done and a context can be had;
// a failed start is remembered, not thrown: the set-up call that triggered it took its
// own value. Then fits the zoom.
void initialiseRendererIfReady();

// Throws Exception saying why a computation cannot run now: a set-up step not done, a
// source, detector and up vector that make no image, a renderer that cannot start or is
// not ready (no object to render...). Starts the renderer when it can.
void requireRendererReady();

// The two label warnings shared by every per-label function.
void warnLabelNotFound(const std::string& label);
void warnEmptySceneGraph();

// Node with this label, the scene container created first when there is none; null
// after the label warning on a miss.
Umbravis::SceneGraphNode* findNodeOrWarn(const std::string& label);

} // namespace umbx

#endif
