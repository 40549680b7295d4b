// The viewer's input and camera without a window: keyboard toggles, the mouse
// trackball, the scroll zoom, the projections and the display filters.

#include <gtest/gtest.h>

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cmath>
#include <ostream>

#include "SimpleUMBX.h"
#include "SimpleUMBXState.h"
#include "SimpleUMBXViewer.h"
#include "Umbravis/OpenGLUtilities.h"

namespace
{

using Matrix = Umbravis::Matrix4x4<float>;
using Vector = Umbravis::Vec3<float>;

void expectMatrixNear(const Matrix& actual, const Matrix& expected, float tolerance)
{
    for (unsigned int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "value " << i;
}

void expectVectorNear(const Vector& actual, const Vector& expected, float tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

void key(int aKey, int action = GLFW_PRESS)
{
    umbx::keyCallback(nullptr, aKey, 0, action, 0);
}

// Viewer state as at start-up, camera at its initial zoom.
class ViewerInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        umbx::g_show_detector = true;
        umbx::g_lighting_enabled = true;
        umbx::g_show_beam = true;
        umbx::g_show_vertex_normals = false;
        umbx::g_show_wireframe = false;
        umbx::g_trackball_active = false;
        umbx::g_last_cursor_x = umbx::g_last_cursor_y = 0;
        umbx::g_current_cursor_x = umbx::g_current_cursor_y = 0;
        umbx::g_viewer_rotation_matrix.loadIdentity();
        umbx::g_viewer_zoom = 1200.0f;
        umbx::g_render_loop_running = true;
    }
};

struct ToggleCase
{
    const char* name;
    int key;
    bool* flag;
};

void PrintTo(const ToggleCase& c, std::ostream* out)
{
    *out << c.name;
}

class ViewerToggle : public ViewerInput, public ::testing::WithParamInterface<ToggleCase>
{
};

TEST_P(ViewerToggle, PressTogglesRepeatAndReleaseDoNot)
{
    bool& flag = *GetParam().flag;
    const bool before = flag;
    key(GetParam().key);
    EXPECT_EQ(flag, !before);
    key(GetParam().key, GLFW_REPEAT); // held down: still one toggle
    key(GetParam().key, GLFW_RELEASE);
    EXPECT_EQ(flag, !before);
    key(GetParam().key);
    EXPECT_EQ(flag, before);
    EXPECT_TRUE(umbx::g_render_loop_running);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ViewerToggle,
    ::testing::Values(ToggleCase{"B_beam", GLFW_KEY_B, &umbx::g_show_beam},
                      ToggleCase{"D_detector", GLFW_KEY_D, &umbx::g_show_detector},
                      ToggleCase{"L_lighting", GLFW_KEY_L, &umbx::g_lighting_enabled},
                      ToggleCase{"V_vertex_normals", GLFW_KEY_V, &umbx::g_show_vertex_normals},
                      ToggleCase{"W_wireframe", GLFW_KEY_W, &umbx::g_show_wireframe}),
    [](const ::testing::TestParamInfo<ToggleCase>& info) { return std::string(info.param.name); });

TEST_F(ViewerInput, NTogglesTheRenderersNegativeImage)
{
    umbx::g_xray_renderer.setNegativeDisplay(0);
    key(GLFW_KEY_N);
    EXPECT_EQ(umbx::g_xray_renderer.getNegativeDisplay(), 1);
    key(GLFW_KEY_N, GLFW_REPEAT);
    EXPECT_EQ(umbx::g_xray_renderer.getNegativeDisplay(), 1);
    key(GLFW_KEY_N);
    EXPECT_EQ(umbx::g_xray_renderer.getNegativeDisplay(), 0);
}

TEST_F(ViewerInput, OnlyQAndEscapeStopTheRenderLoop)
{
    for (int other : {GLFW_KEY_A, GLFW_KEY_SPACE, GLFW_KEY_ENTER, GLFW_KEY_1})
        key(other);
    key(GLFW_KEY_Q, GLFW_RELEASE);
    key(GLFW_KEY_ESCAPE, GLFW_REPEAT);
    EXPECT_TRUE(umbx::g_render_loop_running);
    EXPECT_TRUE(umbx::g_show_beam);
    EXPECT_TRUE(umbx::g_show_detector);

    key(GLFW_KEY_Q);
    EXPECT_FALSE(umbx::g_render_loop_running);
    umbx::g_render_loop_running = true;
    key(GLFW_KEY_ESCAPE);
    EXPECT_FALSE(umbx::g_render_loop_running);
}

TEST_F(ViewerInput, TrackballSpherePoints)
{
    // Window centre: the top of the sphere; a quarter across: on the sphere.
    expectVectorNear(umbx::projectOnTrackball(250, 250, 500, 500), Vector(0, 0, 1), 1e-6f);
    expectVectorNear(umbx::projectOnTrackball(375, 125, 500, 500),
                     Vector(0.5f, 0.5f, float(std::sqrt(0.5))), 1e-6f);
    // Beyond the rim (a corner): pulled back onto the rim, z = 0.
    expectVectorNear(umbx::projectOnTrackball(500, 0, 500, 500),
                     Vector(float(std::sqrt(0.5)), float(std::sqrt(0.5)), 0), 1e-6f);
    EXPECT_FLOAT_EQ(umbx::radianToDegree(float(3.141592653589793 / 2)), 90.0f);
}

TEST_F(ViewerInput, ClickWithoutMotionTurnsNothing)
{
    umbx::startTrackball(120.9, 80.2);
    EXPECT_TRUE(umbx::isTrackballActive());
    EXPECT_EQ(umbx::g_last_cursor_x, 120);
    EXPECT_EQ(umbx::g_last_cursor_y, 80);
    umbx::cursorMoved(120.5, 80.7, 500, 500); // same pixel
    expectMatrixNear(umbx::g_viewer_rotation_matrix, Matrix(), 0.0f);
    umbx::stopTrackball();
    EXPECT_FALSE(umbx::isTrackballActive());
}

TEST_F(ViewerInput, DragAcrossHalfTheWindowTurnsByHalfATurn)
{
    // (250, 250) -> (500, 250): sphere points 90 degrees apart, the view turns by 180
    // degrees about the vertical axis.
    umbx::startTrackball(250, 250);
    umbx::cursorMoved(500, 250, 500, 500);
    expectMatrixNear(umbx::g_viewer_rotation_matrix,
                     Matrix::buildRotationMatrix(180.0f, 0.0f, 1.0f, 0.0f), 1e-5f);
    EXPECT_EQ(umbx::g_last_cursor_x, 500);
    EXPECT_EQ(umbx::g_last_cursor_y, 250);

    // Released: moving the cursor turns nothing more.
    umbx::stopTrackball();
    umbx::cursorMoved(100, 400, 500, 500);
    expectMatrixNear(umbx::g_viewer_rotation_matrix,
                     Matrix::buildRotationMatrix(180.0f, 0.0f, 1.0f, 0.0f), 1e-5f);
    EXPECT_EQ(umbx::g_current_cursor_x, 100);
}

TEST_F(ViewerInput, DragAlongTheRimOutsideTheBallTurnsNothing)
{
    // Both corner points beyond the ball land on the same rim point (1, 1, 0) / sqrt(2):
    // no angle and no axis, so the view must stay as it was (not turn into NaN).
    umbx::startTrackball(480, 20);
    umbx::cursorMoved(490, 10, 500, 500);
    expectMatrixNear(umbx::g_viewer_rotation_matrix, Matrix(), 0.0f);
    EXPECT_EQ(umbx::g_last_cursor_x, 490);
    EXPECT_EQ(umbx::g_last_cursor_y, 10);
    // Dragged on from there, the view turns again as usual.
    umbx::startTrackball(250, 250);
    umbx::cursorMoved(500, 250, 500, 500);
    expectMatrixNear(umbx::g_viewer_rotation_matrix,
                     Matrix::buildRotationMatrix(180.0f, 0.0f, 1.0f, 0.0f), 1e-5f);
}

TEST_F(ViewerInput, DragTurnsAboutTheScreenAxisWhateverTheRotation)
{
    // After a quarter turn about x, a horizontal drag still turns the view about the
    // screen's vertical axis: the new matrix is R(y) x the old one.
    const Matrix quarter = Matrix::buildRotationMatrix(90.0f, 1.0f, 0.0f, 0.0f);
    umbx::g_viewer_rotation_matrix = quarter;
    umbx::startTrackball(250, 250);
    // Half way to the rim: sphere points (0, 0, 1) and (0.5, 0, sqrt(0.75)), 30 degrees apart.
    umbx::cursorMoved(375, 250, 500, 500);
    expectMatrixNear(umbx::g_viewer_rotation_matrix,
                     Matrix::buildRotationMatrix(60.0f, 0.0f, 1.0f, 0.0f) * quarter, 1e-5f);
}

TEST_F(ViewerInput, ScrollMovesTheCameraAndEndsADrag)
{
    umbx::startTrackball(10, 10);
    umbx::scrollCallback(nullptr, 0.0, 1e-8); // below the threshold: nothing at all
    EXPECT_FLOAT_EQ(umbx::g_viewer_zoom, 1200.0f);
    EXPECT_TRUE(umbx::isTrackballActive());

    umbx::scrollCallback(nullptr, 0.0, 1.0);
    EXPECT_FLOAT_EQ(umbx::g_viewer_zoom, 1210.0f);
    EXPECT_FALSE(umbx::isTrackballActive());
    // The camera sits 1210 mm up the z axis looking at the origin.
    expectVectorNear(Umbravis::g_current_modelview_matrix * Vector(0, 0, 0), Vector(0, 0, -1210),
                     1e-3f);
    expectVectorNear(Umbravis::g_current_modelview_matrix * Vector(0, 1, 0), Vector(0, 1, -1210),
                     1e-3f);

    umbx::scrollZoom(-2.5);
    EXPECT_FLOAT_EQ(umbx::g_viewer_zoom, 1185.0f);
}

TEST_F(ViewerInput, LookAtPlacesTheCamera)
{
    // Eye at (100, 0, 0) looking at the origin with z up: the origin is 100 mm ahead,
    // world z is screen up and world y screen right.
    umbx::lookAt(100, 0, 0, 0, 0, 0, 0, 0, 1);
    expectVectorNear(Umbravis::g_current_modelview_matrix * Vector(0, 0, 0), Vector(0, 0, -100),
                     1e-4f);
    expectVectorNear(Umbravis::g_current_modelview_matrix * Vector(0, 0, 1), Vector(0, 1, -100),
                     1e-4f);
    expectVectorNear(Umbravis::g_current_modelview_matrix * Vector(0, 1, 0), Vector(1, 0, -100),
                     1e-4f);
}

TEST(ViewerProjection, PerspectiveAndOrthographicMatrices)
{
    // 90 degrees vertically: cot(45) = 1.
    umbx::setPerspectiveProjection(90, 2, 1, 100);
    Matrix expected;
    for (unsigned int i = 0; i < 16; ++i)
        expected[i] = 0.0f;
    expected[0] = 0.5f;
    expected[5] = 1.0f;
    expected[10] = -101.0f / 99.0f;
    expected[11] = -1.0f;
    expected[14] = -200.0f / 99.0f;
    expectMatrixNear(Umbravis::g_current_projection_matrix, expected, 1e-6f);
    // Points on the near and far planes land at depths -1 and +1.
    expectVectorNear(Umbravis::g_current_projection_matrix * Vector(0, 0, -1), Vector(0, 0, -1),
                     1e-5f);
    expectVectorNear(Umbravis::g_current_projection_matrix * Vector(0, 0, -100), Vector(0, 0, 1),
                     1e-5f);

    // The box [-1, 3] x [-2, 2] x [1, 11] maps onto the unit cube.
    umbx::setOrthographicProjection(-1, 3, -2, 2, 1, 11);
    expectVectorNear(Umbravis::g_current_projection_matrix * Vector(-1, -2, -1), Vector(-1, -1, -1),
                     1e-6f);
    expectVectorNear(Umbravis::g_current_projection_matrix * Vector(3, 2, -11), Vector(1, 1, 1),
                     1e-6f);
    EXPECT_FLOAT_EQ(Umbravis::g_current_projection_matrix[15], 1.0f);
    EXPECT_FLOAT_EQ(Umbravis::g_current_projection_matrix[3], 0.0f);
}

TEST(ViewerFilters, ShiftAndScaleRoundTrip)
{
    umbx::setScaleFilter(2.0);
    umbx::setShiftFilter(-0.25);
    EXPECT_EQ(umbx::getScaleFilter(), 2.0);
    EXPECT_EQ(umbx::getShiftFilter(), -0.25);
    umbx::setScaleFilter(1.0);
    umbx::setShiftFilter(0.0);
}

} // namespace
