// What the test for a source inside an object costs a frame. The same
// triangles are X-rayed twice, in alternation: as one mesh whose bounding box
// holds the source, so that every frame asks whether the source lies inside
// it, and as two meshes of one material whose boxes do not, which the box
// settles. The two images are the same. The counter "x_two_meshes" is the
// time of a frame of the first over one of the second; "x_first_frame" is the
// same ratio for the first frame of each (whatever the test prepares once per
// mesh is spent there). Arguments: icosphere subdivisions of the large sphere
// (7: 328k triangles, 9: 5.2M) and sample points of the source (1, or 27 on a
// cube of 4 mm).

#include <GL/glew.h>

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "BenchContext.h"
#include "Umbravis/OpenGLUtilities.h"
#include "Umbravis/SceneGraphNode.h"
#include "Umbravis/SphereMesh.h"
#include "Umbravis/XRayRenderer.h"

using namespace Umbravis;

namespace
{

using Clock = std::chrono::steady_clock;

constexpr unsigned int SIZE = 1024;              // pixels across and down
const Vec3<float> SOURCE(0.0f, 0.0f, -400.0f);   // mm
const Vec3<float> DETECTOR(0.0f, 0.0f, 200.0f);  // mm, a square of 200 mm
const Vec3<float> BESIDE(0.0f, 100.0f, -400.0f); // mm, centre of the small sphere

double secondsSince(Clock::time_point aStart)
{
    return std::chrono::duration<double>(Clock::now() - aStart).count();
}

// The large sphere of radius 40 mm at the origin, in front of the source, and
// a small one of radius 15 mm beside the source, outside the beam: their boxes
// exclude the source, the box around both holds it. The small sphere's
// translation is in its vertices, so that both forms hold the same floats.
struct Meshes
{
    SphereMesh large;
    SphereMesh small;

    explicit Meshes(unsigned int aSubdivisions)
    {
        large.createIcosphere(aSubdivisions, 40.0f);
        small.createIcosphere(2, 15.0f);
        small.applyTranslation(BESIDE);
    }
};

// A renderer of the given meshes (one material group), its detector and beam.
struct Scene
{
    XRayDetector detector;
    XRayBeam beam;
    XRayRenderer renderer;
    std::vector<std::unique_ptr<SceneGraphNode>> nodes;

    Scene(const std::vector<const PolygonMesh*>& aMeshes, unsigned int aPointCount)
    {
        detector.setSourcePosition(SOURCE);
        detector.setDetectorPosition(DETECTOR);
        detector.setUpVector(Vec3<float>(0, 1, 0));
        detector.setNumberOfPixels(SIZE, SIZE);
        detector.setPixelSize(200.0f / float(SIZE), 200.0f / float(SIZE));
        if (aPointCount == 27)
            detector.setCubeSource(SOURCE, 3, 4.0f);
        beam.addEnergyChannel(0.08f, 1.0f, 1000.0f);
        renderer.initialise(XRayRenderer::OPENGL, GL_RGB32F, &detector, &beam);
        for (const PolygonMesh* mesh : aMeshes)
        {
            nodes.emplace_back(new SceneGraphNode("mesh" + std::to_string(nodes.size()), *mesh,
                                                  Vec3<float>(0, 0, 0), nullptr));
            nodes.back()->getPhotonCrossSection().setLinearAttenuationCoefficient(0.02);
            renderer.getInnerObjects().push_back(nodes.back().get());
        }
        renderer.invalidateMaterialGroups();
    }

    // One frame and the read-back of its image; returns the seconds taken.
    double frame()
    {
        const Clock::time_point start = Clock::now();
        renderer.computeImage(Matrix4x4<float>());
        benchmark::DoNotOptimize(renderer.getFBO(XRayRenderer::ENERGY_FLUENCE));
        return secondsSince(start);
    }

    std::vector<float> image()
    {
        const float* first = renderer.getFBO(XRayRenderer::ENERGY_FLUENCE);
        return std::vector<float>(first, first + std::size_t(SIZE) * SIZE);
    }
};

void BM_SourceInBox(benchmark::State& aState)
{
    if (!umbx_bench::ensureContext())
    {
        aState.SkipWithError("no OpenGL context");
        return;
    }
    try
    {
        const Meshes meshes(unsigned(aState.range(0)));
        const unsigned int points = unsigned(aState.range(1));
        const PolygonMesh joined = meshes.large + meshes.small;
        Scene one(std::vector<const PolygonMesh*>{&joined}, points);
        Scene two(std::vector<const PolygonMesh*>{&meshes.large, &meshes.small}, points);

        const double first_one = one.frame();
        const double first_two = two.frame();
        const std::vector<float> image_one = one.image();
        const std::vector<float> image_two = two.image();
        if (image_one != image_two)
        {
            aState.SkipWithError("the two forms of the scene give different images");
            return;
        }

        double seconds_one = 0.0, seconds_two = 0.0;
        for (auto _ : aState)
        {
            const double s1 = one.frame();
            const double s2 = two.frame();
            seconds_one += s1;
            seconds_two += s2;
            aState.SetIterationTime(s1);
        }
        const double iterations = double(aState.iterations());
        aState.counters["triangles"] = double(joined.getNumberOfFaces());
        aState.counters["two_meshes_ms"] = 1e3 * seconds_two / iterations;
        aState.counters["x_two_meshes"] = seconds_one / seconds_two;
        aState.counters["first_frame_ms"] = 1e3 * first_one;
        aState.counters["x_first_frame"] = first_one / first_two;
    }
    catch (const std::exception& error)
    {
        aState.SkipWithError(error.what());
    }
}

} // namespace

// Manual time: a frame of the one-mesh form alone.
BENCHMARK(BM_SourceInBox)
    ->ArgNames({"subdivisions", "points"})
    ->Args({7, 1})
    ->Args({7, 27})
    ->Args({9, 1})
    ->Args({9, 27})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseManualTime();
