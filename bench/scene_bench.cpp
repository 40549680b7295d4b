// Iso-surface extraction and scene-graph walks.

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include <omp.h>

#include "Umbravis/Image.h"
#include "Umbravis/IsoSurface.h"
#include "Umbravis/SceneGraphBinder.h"

namespace
{

// n^3 volume holding a sphere of radius 0.4 n voxels, values falling through 0 at its surface.
Umbravis::Image<short> makeSphereVolume(unsigned int n)
{
    Umbravis::Image<short> volume(n, n, n, 0);
    const double c = (n - 1) / 2.0;
    for (unsigned int k = 0; k < n; ++k)
        for (unsigned int j = 0; j < n; ++j)
            for (unsigned int i = 0; i < n; ++i)
            {
                const double d =
                    std::sqrt((i - c) * (i - c) + (j - c) * (j - c) + (k - c) * (k - c));
                volume.setPixel(i, j, k, short(std::lround(100.0 * (0.4 * n - d))));
            }
    return volume;
}

// Arguments: volume edge in voxels, number of threads (0: the OpenMP default).
void BM_MarchingCubes(benchmark::State& state)
{
    const Umbravis::Image<short> volume = makeSphereVolume(unsigned(state.range(0)));
    const int saved = omp_get_max_threads();
    if (state.range(1) > 0)
    {
        omp_set_num_threads(int(state.range(1)));
    }
    unsigned int vertices = 0;
    for (auto _ : state)
    {
        const Umbravis::PolygonMesh mesh = Umbravis::marchingCubes(volume, 0, 0, false);
        vertices = mesh.getNumberOfVertices();
        benchmark::DoNotOptimize(vertices);
    }
    omp_set_num_threads(saved);
    state.counters["vertices"] = vertices;
    state.counters["cells/s"] =
        benchmark::Counter(double(state.iterations()) * std::pow(double(state.range(0) - 1), 3),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MarchingCubes)
    ->Args({128, 1})
    ->Args({128, 0})
    ->Args({256, 0})
    ->Unit(benchmark::kMillisecond);

// Label search over a tree of depth 3 with n x n x n nodes at the bottom; the label sought
// is the first-added leaf, which the search order reaches last.
void BM_FindNode(benchmark::State& state)
{
    const unsigned int n = unsigned(state.range(0));
    Umbravis::SceneGraphBinder binder;
    Umbravis::SceneGraphNode* root = binder.findNode("root");
    for (unsigned int a = 0; a < n; ++a)
    {
        root->addChild("a" + std::to_string(a));
        Umbravis::SceneGraphNode* p = root->getChild(a);
        for (unsigned int b = 0; b < n; ++b)
        {
            p->addChild("b" + std::to_string(a) + "_" + std::to_string(b));
            Umbravis::SceneGraphNode* q = p->getChild(b);
            for (unsigned int c = 0; c < n; ++c)
            {
                q->addChild("c" + std::to_string(a) + "_" + std::to_string(b) + "_" +
                            std::to_string(c));
            }
        }
    }
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(binder.findNode("c0_0_0"));
    }
    state.counters["nodes"] = double(1 + n + n * n + n * n * n);
}
BENCHMARK(BM_FindNode)->Arg(10)->Arg(30);

} // namespace
