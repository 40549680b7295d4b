// X-ray renderer: one projection at several detector sizes and triangle
// counts, monochromatic and with a 50-channel spectrum, the L-buffer pass
// alone, and a 36-frame rotation series. Set-up (context, meshes, renderer
// initialisation) stays outside the timed loops: a projection itself creates
// and allocates nothing.

#include <GL/glew.h>

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <tuple>

#include "BenchContext.h"
#include "Umbravis/OpenGLUtilities.h"
#include "Umbravis/SceneGraphNode.h"
#include "Umbravis/SphereMesh.h"
#include "Umbravis/XRayRenderer.h"

using namespace Umbravis;

namespace
{

// Icosphere of radius 40 mm with 20 * 4^subdivisions triangles, as a node.
SceneGraphNode& sphereNode(unsigned int aSubdivisions)
{
    static std::map<unsigned int, std::unique_ptr<SceneGraphNode>> nodes;
    std::unique_ptr<SceneGraphNode>& node = nodes[aSubdivisions];
    if (!node)
    {
        SphereMesh sphere;
        sphere.createIcosphere(aSubdivisions, 40.0f);
        node.reset(new SceneGraphNode("sphere", sphere, Vec3<float>(0, 0, 0), nullptr));
        node->getPhotonCrossSection().setLinearAttenuationCoefficient(0.02);
    }
    return *node;
}

// Detector, beam and renderer for one configuration.
struct Setup
{
    XRayDetector detector;
    XRayBeam beam;
    XRayRenderer renderer;

    Setup(unsigned int aWidth, unsigned int aHeight, unsigned int aChannels, SceneGraphNode& aNode)
    {
        detector.setSourcePosition(Vec3<float>(0, 0, -400));
        detector.setDetectorPosition(Vec3<float>(0, 0, 200));
        detector.setUpVector(Vec3<float>(0, 1, 0));
        detector.setNumberOfPixels(aWidth, aHeight);
        detector.setPixelSize(200.0f / float(aWidth), 200.0f / float(aHeight));
        for (unsigned int m = 0; m < aChannels; ++m)
        {
            beam.addEnergyChannel(0.02f + 0.002f * float(m), 1.0f, 1000.0f);
        }
        renderer.initialise(XRayRenderer::OPENGL, GL_RGB32F, &detector, &beam);
        renderer.getInnerObjects().push_back(&aNode);
        renderer.invalidateMaterialGroups();
        renderer.computeImage(Matrix4x4<float>()); // uploads the mesh once
    }
};

void BM_Projection(benchmark::State& aState)
{
    if (!umbx_bench::ensureContext())
    {
        aState.SkipWithError("no OpenGL context");
        return;
    }
    SceneGraphNode& node = sphereNode(unsigned(aState.range(2)));
    std::unique_ptr<Setup> setup;
    try
    {
        setup.reset(new Setup(unsigned(aState.range(0)), unsigned(aState.range(1)),
                              unsigned(aState.range(3)), node));
    }
    catch (const std::exception& error)
    {
        aState.SkipWithError(error.what());
        return;
    }
    for (auto _ : aState)
    {
        setup->renderer.computeImage(Matrix4x4<float>());
        benchmark::DoNotOptimize(setup->renderer.getFBO(XRayRenderer::ENERGY_FLUENCE));
    }
    aState.counters["triangles"] = double(node.getPolygonMesh().getNumberOfFaces());
}

void BM_LBufferPass(benchmark::State& aState)
{
    if (!umbx_bench::ensureContext())
    {
        aState.SkipWithError("no OpenGL context");
        return;
    }
    SceneGraphNode& node = sphereNode(unsigned(aState.range(2)));
    Setup setup(unsigned(aState.range(0)), unsigned(aState.range(1)), 1, node);
    for (auto _ : aState)
    {
        setup.renderer.computeLBuffer(&node, Vec3<float>(0, 0, 0), Matrix4x4<float>(), true);
        glFinish();
    }
    aState.counters["triangles"] = double(node.getPolygonMesh().getNumberOfFaces());
}

// 36 projections, turning the scene by 10 degrees about the up vector between them.
void BM_Series36(benchmark::State& aState)
{
    if (!umbx_bench::ensureContext())
    {
        aState.SkipWithError("no OpenGL context");
        return;
    }
    SceneGraphNode& node = sphereNode(5);
    Setup setup(640, 320, 1, node);
    for (auto _ : aState)
    {
        Matrix4x4<float> rotation;
        for (unsigned int frame = 0; frame < 36; ++frame)
        {
            setup.renderer.computeImage(rotation);
            benchmark::DoNotOptimize(setup.renderer.getFBO(XRayRenderer::ENERGY_FLUENCE));
            rotation.rotate(10.0f, Vec3<float>(0, 1, 0));
        }
    }
}

void projectionArguments(benchmark::internal::Benchmark* aBenchmark)
{
    const int sizes[3][2] = {{640, 320}, {1024, 1024}, {2048, 2048}};
    for (int channels : {1, 50})
    {
        for (int subdivisions : {5, 7, 8}) // about 20k, 330k and 1.3M triangles
        {
            for (const auto& size : sizes)
            {
                aBenchmark->Args({size[0], size[1], subdivisions, channels});
            }
        }
    }
}

void lBufferArguments(benchmark::internal::Benchmark* aBenchmark)
{
    const int sizes[3][2] = {{640, 320}, {1024, 1024}, {2048, 2048}};
    for (int subdivisions : {5, 7, 8})
    {
        for (const auto& size : sizes)
        {
            aBenchmark->Args({size[0], size[1], subdivisions});
        }
    }
}

} // namespace

BENCHMARK(BM_Projection)
    ->Apply(projectionArguments)
    ->ArgNames({"width", "height", "subdivisions", "channels"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);
BENCHMARK(BM_LBufferPass)
    ->Apply(lBufferArguments)
    ->ArgNames({"width", "height", "subdivisions"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);
BENCHMARK(BM_Series36)->Unit(benchmark::kMillisecond)->MinTime(0.5);
