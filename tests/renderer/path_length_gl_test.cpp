// Path lengths of turned boxes under a point source against an independent ray
// caster (the slab method in double precision along each pixel's own ray), for
// every triangle size; and the renderer's refusals and result images. The binary
// runs once per GLSL edition (see tests/CMakeLists.txt).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Umbravis/PolygonMesh.h"
#include "Umbravis/SceneGraphNode.h"
#include "Umbravis/SphereMesh.h"
#include "Umbravis/XRayRenderer.h"
#include "renderer/RendererTestSupport.h"
#include "support/GLTestContext.h"

using namespace Umbravis;
using umbx_test::Filtering;
using umbx_test::filteringName;

namespace
{

// 0.001 mm, in cm. With exact interpolation each fragment's distance to the
// detector (about 10 cm) is good to a few float ulps, ~1e-6 cm; the path is
// the difference of two of them.
constexpr double PATH_TOLERANCE_CM = 1e-4;

constexpr unsigned int WIDTH = 96;  // pixels across
constexpr unsigned int HEIGHT = 80; // pixels down

using Vec3d = Vec3<double>;

// Rotation by ax, ay, az degrees about x, then y, then z, row-major.
struct Rotation
{
    double m[3][3];

    Rotation(double ax, double ay, double az)
    {
        const double k = std::acos(-1.0) / 180.0;
        const double cx = std::cos(ax * k), sx = std::sin(ax * k);
        const double cy = std::cos(ay * k), sy = std::sin(ay * k);
        const double cz = std::cos(az * k), sz = std::sin(az * k);
        const double rx[3][3] = {{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}};
        const double ry[3][3] = {{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}};
        const double rz[3][3] = {{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}};
        double zy[3][3];
        multiply(rz, ry, zy);
        multiply(zy, rx, m);
    }

    static void multiply(const double a[3][3], const double b[3][3], double out[3][3])
    {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
    }

    Vec3d apply(const Vec3d& v) const
    {
        return Vec3d(m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z,
                     m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
                     m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z);
    }

    Vec3d applyInverse(const Vec3d& v) const
    {
        return Vec3d(m[0][0] * v.x + m[1][0] * v.y + m[2][0] * v.z,
                     m[0][1] * v.x + m[1][1] * v.y + m[2][1] * v.z,
                     m[0][2] * v.x + m[1][2] * v.y + m[2][2] * v.z);
    }
};

// A box of half sizes `half` (mm) turned by `rotation` about its centre.
struct TurnedBox
{
    Vec3d centre;
    Vec3d half;
    Rotation rotation;

    // Triangle list (counter-clockwise seen from outside) with each face cut
    // into k x k quads, in world coordinates.
    std::vector<float> triangles(unsigned int k) const
    {
        struct Face
        {
            Vec3d origin, u, v; // u x v points outwards
        };
        const double x = half.x, y = half.y, z = half.z;
        const Face faces[6] = {
            {Vec3d(x, -y, -z), Vec3d(0, 2 * y, 0), Vec3d(0, 0, 2 * z)},
            {Vec3d(-x, -y, -z), Vec3d(0, 0, 2 * z), Vec3d(0, 2 * y, 0)},
            {Vec3d(-x, y, -z), Vec3d(0, 0, 2 * z), Vec3d(2 * x, 0, 0)},
            {Vec3d(-x, -y, -z), Vec3d(2 * x, 0, 0), Vec3d(0, 0, 2 * z)},
            {Vec3d(-x, -y, z), Vec3d(2 * x, 0, 0), Vec3d(0, 2 * y, 0)},
            {Vec3d(-x, -y, -z), Vec3d(0, 2 * y, 0), Vec3d(2 * x, 0, 0)},
        };
        std::vector<float> list;
        auto push = [&](const Vec3d& local)
        {
            const Vec3d p = rotation.apply(local) + centre;
            list.insert(list.end(), {float(p.x), float(p.y), float(p.z)});
        };
        for (const Face& f : faces)
        {
            for (unsigned int b = 0; b < k; ++b)
            {
                for (unsigned int a = 0; a < k; ++a)
                {
                    auto corner = [&](unsigned int i, unsigned int j)
                    { return f.origin + f.u * (double(i) / k) + f.v * (double(j) / k); };
                    const Vec3d p00 = corner(a, b), p10 = corner(a + 1, b);
                    const Vec3d p11 = corner(a + 1, b + 1), p01 = corner(a, b + 1);
                    push(p00), push(p10), push(p11);
                    push(p00), push(p11), push(p01);
                }
            }
        }
        return list;
    }

    // Length (mm) of the ray origin + t d, t >= 0, inside the box (slab method
    // in the box's own frame).
    double chord(const Vec3d& anOrigin, const Vec3d& aDirection) const
    {
        const Vec3d o = rotation.applyInverse(anOrigin - centre);
        const Vec3d d = rotation.applyInverse(aDirection);
        double t_enter = 0.0, t_exit = 1e300;
        for (unsigned int a = 0; a < 3; ++a)
        {
            if (std::abs(d[a]) < 1e-300)
            {
                if (std::abs(o[a]) > half[a])
                    return 0.0;
                continue;
            }
            double t0 = (-half[a] - o[a]) / d[a];
            double t1 = (half[a] - o[a]) / d[a];
            if (t0 > t1)
                std::swap(t0, t1);
            t_enter = std::max(t_enter, t0);
            t_exit = std::min(t_exit, t1);
        }
        return t_exit > t_enter ? (t_exit - t_enter) * d.length() : 0.0;
    }
};

// Off-centre box turned about all three axes: no face is square to the detector.
const TurnedBox g_box{Vec3d(5, -3, 10), Vec3d(8, 6, 10), Rotation(35, -25, 50)};

// Detector of WIDTH x HEIGHT pixels of 1 mm at z = 100 facing the point source
// at z = -100 (BoxScene), up anUp.
class Scene : public umbx_test::BoxScene
{
public:
    explicit Scene(const Vec3<float>& anUp = Vec3<float>(0, 1, 0), bool aParallelFlag = false)
        : BoxScene(aParallelFlag, anUp, WIDTH, HEIGHT, 1.0f, 1.0f)
    {
    }

    // An inner node holding aVertices (a triangle list in world coordinates) of
    // linear attenuation coefficient aMu (cm-1).
    SceneGraphNode* addMesh(const std::vector<float>& aVertices, double aMu)
    {
        PolygonMesh mesh;
        mesh.setInternalData(GL_TRIANGLES, aVertices);
        return BoxScene::addMesh(mesh, aMu);
    }

    Vec3d source() const
    {
        const Vec3<float> s = detector.getSourcePosition();
        return Vec3d(s.x, s.y, s.z);
    }

    // The L-buffer the later passes read (cm), after the node's own L-buffer.
    std::vector<float> lBuffer(SceneGraphNode* aNode, Filtering aFiltering)
    {
        renderer.computeLBuffer(aNode, Vec3<float>(0, 0, 0), Matrix4x4<float>(), true);
        const float* data = aFiltering == Filtering::None
                                ? renderer.getFBO(XRayRenderer::L_BUFFER)
                                : renderer.get2DTexture(XRayRenderer::CLEANED_L_BUFFER);
        return std::vector<float>(data, data + WIDTH * HEIGHT);
    }
};

// Slab chords (cm) of every pixel's ray, and whether each pixel lies at least
// aMargin pixels inside the silhouette (every ray within aMargin crosses the box).
struct Reference
{
    std::vector<double> chord_cm;
    std::vector<bool> inside;

    Reference(const Scene& aScene, const TurnedBox& aBox, int aMargin)
        : chord_cm(WIDTH * HEIGHT), inside(WIDTH * HEIGHT, false)
    {
        for (unsigned int j = 0; j < HEIGHT; ++j)
            for (unsigned int i = 0; i < WIDTH; ++i)
                chord_cm[j * WIDTH + i] =
                    aBox.chord(aScene.source(), aScene.pixelCentre(i, j) - aScene.source()) / 10.0;
        for (int j = aMargin; j < int(HEIGHT) - aMargin; ++j)
        {
            for (int i = aMargin; i < int(WIDTH) - aMargin; ++i)
            {
                bool all = true;
                for (int dj = -aMargin; dj <= aMargin && all; ++dj)
                    for (int di = -aMargin; di <= aMargin && all; ++di)
                        all = chord_cm[(j + dj) * WIDTH + (i + di)] > 0.0;
                inside[j * WIDTH + i] = all;
            }
        }
    }
};

struct PathCase
{
    Filtering filtering;
    unsigned int subdivisions; // quads per face edge
};

void PrintTo(const PathCase& aCase, std::ostream* anOutput)
{
    *anOutput << filteringName(aCase.filtering) << ", " << aCase.subdivisions << "x"
              << aCase.subdivisions << " quads per face";
}

class TurnedBoxTest : public umbx_test::GLTest, public ::testing::WithParamInterface<PathCase>
{
};

// Every pixel at least one pixel inside the silhouette holds the chord of its
// own ray, whatever the size of the triangles (the cleaning's homogeneity test
// looks one pixel further, hence its margin of two).
TEST_P(TurnedBoxTest, LBufferHoldsTheChordOfEachPixelsRay)
{
    const PathCase c = GetParam();
    Scene scene;
    scene.setFiltering(c.filtering);
    SceneGraphNode* node = scene.addMesh(g_box.triangles(c.subdivisions), 0.5);
    scene.initialise();
    const std::vector<float> l_buffer = scene.lBuffer(node, c.filtering);

    const Reference reference(scene, g_box, c.filtering == Filtering::GPUCleaning ? 2 : 1);
    unsigned int checked = 0;
    double worst = 0.0;
    for (unsigned int p = 0; p < WIDTH * HEIGHT; ++p)
    {
        if (!reference.inside[p])
        {
            continue;
        }
        const double error = std::abs(double(l_buffer[p]) - reference.chord_cm[p]);
        worst = std::max(worst, error);
        EXPECT_LT(error, PATH_TOLERANCE_CM)
            << "pixel (" << p % WIDTH << ", " << p / WIDTH << "): " << l_buffer[p] << " cm, chord "
            << reference.chord_cm[p] << " cm";
        ++checked;
    }
    EXPECT_GT(checked, 800u);
    RecordProperty("worst_error_mm", std::to_string(worst * 10.0));
}

INSTANTIATE_TEST_SUITE_P(FilteringAndTessellation, TurnedBoxTest,
                         ::testing::Values(PathCase{Filtering::None, 1},
                                           PathCase{Filtering::None, 8},
                                           PathCase{Filtering::CPUCorrection, 1},
                                           PathCase{Filtering::CPUCorrection, 8},
                                           PathCase{Filtering::GPUCleaning, 1}),
                         [](const ::testing::TestParamInfo<PathCase>& anInfo)
                         {
                             return filteringName(anInfo.param.filtering) + "_" +
                                    std::to_string(anInfo.param.subdivisions);
                         });

class PathLengthGLTest : public umbx_test::GLTest
{
};

// A finely tessellated copy of the box gives the 12-triangle box's L-buffer,
// away from the silhouette where coverage may differ by a pixel.
TEST_F(PathLengthGLTest, TessellationDoesNotChangeTheLBuffer)
{
    std::vector<std::vector<float>> l_buffers;
    for (unsigned int k : {1u, 16u})
    {
        Scene scene;
        scene.setFiltering(Filtering::None);
        SceneGraphNode* node = scene.addMesh(g_box.triangles(k), 0.5);
        scene.initialise();
        l_buffers.push_back(scene.lBuffer(node, Filtering::None));
    }
    Scene scene;
    const Reference reference(scene, g_box, 1);
    unsigned int checked = 0;
    for (unsigned int p = 0; p < WIDTH * HEIGHT; ++p)
    {
        if (reference.inside[p])
        {
            EXPECT_NEAR(l_buffers[0][p], l_buffers[1][p], PATH_TOLERANCE_CM)
                << "pixel (" << p % WIDTH << ", " << p / WIDTH << ")";
            ++checked;
        }
    }
    EXPECT_GT(checked, 1000u);
}

// The whole pipeline on the turned box: N E exp(-mu L) with L the slab chord.
TEST_F(PathLengthGLTest, RadiographOfTheTurnedBoxFollowsBeerLambert)
{
    Scene scene;
    scene.setFiltering(Filtering::None);
    const double mu = 0.5; // cm-1
    scene.addMesh(g_box.triangles(1), mu);
    scene.initialise();
    const std::vector<float> image = scene.computeImage();

    const Reference reference(scene, g_box, 1);
    const double incident = 1000.0 * double(0.1f);
    unsigned int checked = 0;
    for (unsigned int p = 0; p < WIDTH * HEIGHT; ++p)
    {
        if (reference.inside[p])
        {
            // d(N E exp(-mu L)) = mu N E exp(-mu L) dL
            const double expected = incident * std::exp(-mu * reference.chord_cm[p]);
            EXPECT_NEAR(image[p], expected, expected * (mu * PATH_TOLERANCE_CM + 1e-6))
                << "pixel (" << p % WIDTH << ", " << p / WIDTH << ")";
            ++checked;
        }
        else if (reference.chord_cm[p] == 0.0 && !reference.inside[p])
        {
            // Far from the box the beam is unattenuated; near it only coverage may differ.
            bool clear = true;
            const int i = int(p % WIDTH), j = int(p / WIDTH);
            for (int dj = -1; dj <= 1 && clear; ++dj)
                for (int di = -1; di <= 1 && clear; ++di)
                {
                    const int x = std::clamp(i + di, 0, int(WIDTH) - 1);
                    const int y = std::clamp(j + dj, 0, int(HEIGHT) - 1);
                    clear = reference.chord_cm[y * WIDTH + x] == 0.0;
                }
            if (clear)
                EXPECT_NEAR(image[p], incident, incident * 1e-6);
        }
    }
    EXPECT_GT(checked, 1000u);
}

// With an up vector that is not perpendicular to the beam the detector is tilted
// and its right vector is not of unit length: the CPU correction must still cast
// each recomputed pixel through its own centre. A huge stray triangle drawn first
// makes every pixel of the sphere's L-buffer unpaired, so every pixel is
// recomputed by casting against the sphere alone (only the mesh being drawn is
// cast against), which gives the chord 2 sqrt(r^2 - d^2) of the pixel's ray.
TEST_F(PathLengthGLTest, CPUCorrectionOnATiltedDetectorCastsThroughEachPixel)
{
    Scene scene(Vec3<float>(0, 1, 1));
    scene.setFiltering(Filtering::CPUCorrection);
    scene.addMesh({-1000, -1000, 60, 1000, -1000, 60, 0, 1000, 60}, 0.2);
    const float radius = 12.0f;
    const Vec3<float> centre(9.0f, -4.0f, 5.0f);
    scene.addSphere(centre, radius, 0.02);
    scene.initialise();

    // One L-buffer of the two meshes, as the group loop builds it: the stray
    // triangle, then the sphere.
    GLint viewport[4];
    scene.renderer.preComputeLBuffer(viewport, Vec3<float>(0, 0, 0));
    for (SceneGraphNode* node : scene.renderer.getInnerObjects())
    {
        scene.renderer.computeLBuffer(node, Vec3<float>(0, 0, 0), Matrix4x4<float>(), false);
    }
    scene.renderer.postComputeLBuffer(viewport, 100.0f);
    const float* raw = scene.renderer.get2DTexture(XRayRenderer::L_BUFFER);
    const std::vector<float> green(raw + WIDTH * HEIGHT, raw + 2 * WIDTH * HEIGHT);
    const float* corrected = scene.renderer.get2DTexture(XRayRenderer::CLEANED_L_BUFFER);

    // Facets lie inside the sphere by at most r (1 - cos a), a ~ 1/28 rad.
    const double facet_tolerance_cm = 2.0 * radius * (1.0 - std::cos(1.0 / 28.0)) / 10.0 + 1e-5;
    const Vec3d c(centre.x, centre.y, centre.z);
    unsigned int checked = 0;
    for (unsigned int j = 0; j < HEIGHT; ++j)
    {
        for (unsigned int i = 0; i < WIDTH; ++i)
        {
            const unsigned int p = j * WIDTH + i;
            ASSERT_GT(std::abs(green[p]), 0.5f) << "pixel (" << i << ", " << j << ")";
            const Vec3d s = scene.source();
            const Vec3d d = (scene.pixelCentre(i, j) - s).normalised();
            const Vec3d to_centre = c - s;
            const double distance = (to_centre - d * to_centre.dotProduct(d)).length();
            if (distance > 0.9 * radius && distance < 1.05 * radius)
            {
                continue; // grazing rays: facets and sphere disagree on the hit
            }
            const double chord_cm =
                distance < radius ? 2.0 * std::sqrt(radius * radius - distance * distance) / 10.0
                                  : 0.0;
            EXPECT_NEAR(corrected[p], chord_cm, facet_tolerance_cm)
                << "pixel (" << i << ", " << j << ")";
            checked += chord_cm > 0.0;
        }
    }
    EXPECT_GT(checked, 200u);
}

} // namespace
