#ifndef SIMPLE_UMBX_VIEWER_H
#define SIMPLE_UMBX_VIEWER_H

// State and inner steps of the interactive viewer, shared by its two source
// files (input and camera in SimpleUMBXViewer.cpp, drawing in
// SimpleUMBXViewerDraw.cpp) and reachable by tests. Not part of the public
// interface: callers use the umbx functions of SimpleUMBX.h.

#include "Umbravis/Matrix4x4.h"
#include "Umbravis/Vec3.h"

namespace Umbravis
{
class Shader;
}

namespace umbx
{

// Draw the detector with the last X-ray image (key D).
extern bool g_show_detector;
// Light the meshes; off draws them flat in their ambient colour (key L).
extern bool g_lighting_enabled;
// Draw the beam between source and detector (key B).
extern bool g_show_beam;
// Draw each mesh's vertex normals (key V).
extern bool g_show_vertex_normals;
// Draw meshes as wire frames (key W).
extern bool g_show_wireframe;
// A mouse drag is turning the view.
extern bool g_trackball_active;
// Cursor position (pixels) at the previous trackball step.
extern int g_last_cursor_x;
extern int g_last_cursor_y;
// Latest cursor position (pixels).
extern int g_current_cursor_x;
extern int g_current_cursor_y;
// Shift and scale handed to the renderer when the X-ray image is displayed.
extern double g_display_shift;
extern double g_display_scale;

// The display program that the current context can draw with: the windows' one,
// or, in a context that shares nothing with them, one made there on first use.
Umbravis::Shader& getDisplayShaderOfCurrentContext();

// Current cursor = (x, y) truncated toward zero, then one trackball step on the
// viewer rotation; width and height of the window in pixels.
void cursorMoved(double x, double y, int width, int height);
// trackballRotate when a drag is active.
void updateTrackball(Umbravis::Matrix4x4<float>& matrix, int width, int height);
// Turns matrix by twice the angle between the trackball points of the last and
// current cursor positions (nothing when they are equal); last = current.
void trackballRotate(Umbravis::Matrix4x4<float>& matrix, int width, int height);
// Point of the unit trackball sphere under pixel (x, y) of a width x height window.
Umbravis::Vec3<float> projectOnTrackball(int x, int y, int width, int height);
// Degrees from radians.
float radianToDegree(float angle);
// Moves the camera by 10 mm per unit of offset (positive: away) and stops a drag.
void scrollZoom(double offset);

} // namespace umbx

#endif
