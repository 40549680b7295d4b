// Image<T> statistics, flip and MetaImage input/output on a CT-sized volume.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "Umbravis/Image.h"

namespace
{

Umbravis::Image<float> makeVolume(unsigned int n, unsigned int depth)
{
    Umbravis::Image<float> image(n, n, depth, 0.0f);
    // Values run from 0 to 244 in steps of 0.25, which float holds exactly. The period 977 does
    // not divide evenly into the row lengths used, so rows differ and a flip changes the data.
    for (std::size_t i = 0; i < image.getVoxelCount(); ++i)
        image.getRawData()[i] = float(i % 977) * 0.25f;
    return image;
}

} // namespace

static void BM_ImageSSE(benchmark::State& state)
{
    const auto a = makeVolume(unsigned(state.range(0)), 64);
    // The flipped copy gives the comparison unequal inputs; it is made before the loop and so is
    // not timed.
    auto b = a;
    b.flipVertically();
    for (auto _ : state)
        benchmark::DoNotOptimize(a.computeSSE(b));
    // Eight bytes per voxel: one 4-byte float from each image.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.getVoxelCount()) * 8);
}
BENCHMARK(BM_ImageSSE)->Arg(128)->Arg(512);

static void BM_ImageNCC(benchmark::State& state)
{
    const auto a = makeVolume(unsigned(state.range(0)), 64);
    auto b = a;
    b.flipVertically();
    for (auto _ : state)
        benchmark::DoNotOptimize(a.computeNCC(b));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.getVoxelCount()) * 8);
}
BENCHMARK(BM_ImageNCC)->Arg(128)->Arg(512);

static void BM_ImageFlip(benchmark::State& state)
{
    auto a = makeVolume(unsigned(state.range(0)), 64);
    // Flips in place, so the volume alternates between two orientations with equal work each time.
    for (auto _ : state)
        a.flipVertically();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.getVoxelCount()) * 4);
}
BENCHMARK(BM_ImageFlip)->Arg(512);

static void BM_ImageMetaImageRoundTrip(benchmark::State& state)
{
    const auto a = makeVolume(256, 32);
    const std::string path = "umbx_bench_volume.mha";
    Umbravis::Image<float> b;
    for (auto _ : state)
    {
        // Save comes first, since load reads back the file just written; the byte count therefore
        // takes 4 bytes out and 4 in per voxel.
        a.save(path);
        b.load(path);
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.getVoxelCount()) * 8);
}
BENCHMARK(BM_ImageMetaImageRoundTrip);
