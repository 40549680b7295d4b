// Rotation series: a 360-projection set and a 360-projection sinogram of a
// 20k-triangle mesh at 256 x 256 pixels, against a single projection of the
// same scene at the same size with the same read-back. Compare the counter
// "s_per_projection" of the series with the time of BM_SeriesSingleProjection256:
// a series adds nothing per projection but a matrix product (and, for the
// sinogram, a logarithm per pixel). On a shared machine with Mesa's software
// rasteriser, LP_NUM_THREADS=0 with --benchmark_repetitions and
// --benchmark_enable_random_interleaving=true gives steadier figures.

#include <GL/glew.h>

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <memory>

#include "BenchContext.h"
#include "Umbravis/OpenGLUtilities.h"
#include "Umbravis/SceneGraphNode.h"
#include "Umbravis/SphereMesh.h"
#include "Umbravis/XRayRenderer.h"

using namespace Umbravis;

namespace
{

constexpr unsigned int SIZE = 256;        // pixels across and down
constexpr unsigned int PROJECTIONS = 360; // one per degree
constexpr unsigned int SUBDIVISIONS = 5;  // icosphere of 20 x 4^5 = 20480 triangles

// A sphere of radius 40 mm off the rotation axis, a point source, a 256 x 256
// detector of 200 mm and one energy channel; the objects live for one
// benchmark run, so their GL names die with it.
struct Scene
{
    XRayDetector detector;
    XRayBeam beam;
    XRayRenderer renderer;
    std::unique_ptr<SceneGraphNode> node;

    Scene()
    {
        SphereMesh sphere;
        sphere.createIcosphere(SUBDIVISIONS, 40.0f);
        node.reset(new SceneGraphNode("sphere", sphere, Vec3<float>(0, 0, 0), nullptr));
        node->getPhotonCrossSection().setLinearAttenuationCoefficient(0.02);
        node->setLocalTransformationMatrix(Matrix4x4<float>::buildTranslationMatrix(15, 0, 5));

        detector.setSourcePosition(Vec3<float>(0, 0, -400));
        detector.setDetectorPosition(Vec3<float>(0, 0, 200));
        detector.setUpVector(Vec3<float>(0, 1, 0));
        detector.setNumberOfPixels(SIZE, SIZE);
        detector.setPixelSize(200.0f / float(SIZE), 200.0f / float(SIZE));
        beam.addEnergyChannel(0.08f, 1.0f, 1000.0f);
        renderer.initialise(XRayRenderer::OPENGL, GL_RGB32F, &detector, &beam);
        renderer.getInnerObjects().push_back(node.get());
        renderer.invalidateMaterialGroups();
        renderer.computeImage(Matrix4x4<float>()); // uploads the mesh once
    }
};

// One projection and its read-back, as each projection of a series does.
void BM_SeriesSingleProjection256(benchmark::State& aState)
{
    if (!umbx_bench::ensureContext())
    {
        aState.SkipWithError("no OpenGL context");
        return;
    }
    Scene scene;
    Matrix4x4<float> rotation;
    for (auto _ : aState)
    {
        scene.renderer.computeImage(rotation);
        benchmark::DoNotOptimize(scene.renderer.getFBO(XRayRenderer::ENERGY_FLUENCE));
        rotation.rotate(1.0f, Vec3<float>(0, 1, 0));
    }
    aState.counters["triangles"] = double(scene.node->getPolygonMesh().getNumberOfFaces());
}

// Seconds per projection of a series (the iteration time divided by 360).
benchmark::Counter perProjection()
{
    return benchmark::Counter(PROJECTIONS, benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}

void BM_SeriesProjectionSet360(benchmark::State& aState)
{
    if (!umbx_bench::ensureContext())
    {
        aState.SkipWithError("no OpenGL context");
        return;
    }
    Scene scene;
    for (auto _ : aState)
    {
        scene.renderer.computeProjectionSet(Matrix4x4<float>(), 0, 0, 0, PROJECTIONS, 1.0f);
        benchmark::DoNotOptimize(scene.renderer.getProjectionSetImage().getRawData());
    }
    aState.counters["s_per_projection"] = perProjection();
}

void BM_SeriesSinogram360(benchmark::State& aState)
{
    if (!umbx_bench::ensureContext())
    {
        aState.SkipWithError("no OpenGL context");
        return;
    }
    Scene scene;
    for (auto _ : aState)
    {
        scene.renderer.computeSinogram(Matrix4x4<float>(), 0, 0, 0, PROJECTIONS, 1.0f);
        benchmark::DoNotOptimize(scene.renderer.getSinogramImage().getRawData());
    }
    aState.counters["s_per_projection"] = perProjection();
}

} // namespace

// Wall-clock time: the rasteriser may work on other threads than the caller's.
BENCHMARK(BM_SeriesSingleProjection256)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_SeriesProjectionSet360)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SeriesSinogram360)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
