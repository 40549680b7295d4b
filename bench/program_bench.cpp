// Per-frame work of skiascan outside the GPU: noise, scale and the writers on a
// default-sized (640 x 320) radiograph.

#include "ImageWriters.h"
#include "Noise.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{

// The writers print a line per file: silence standard output while they run.
class QuietStdout
{
public:
    QuietStdout() : m_saved(dup(1))
    {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
    }

private:
    int m_saved;
};

skiascan::RowImage defaultFrame()
{
    skiascan::RowImage image(320, std::vector<float>(640));
    for (int j = 0; j < 320; ++j)
        for (int i = 0; i < 640; ++i)
            image[j][i] = 80.0f * float(i + j) / 960.0f;
    return image;
}

void BM_AddNoise(benchmark::State& state)
{
    skiascan::RowImage image = defaultFrame();
    skiascan::NormalDeviateGenerator generator;
    for (auto _ : state)
    {
        skiascan::addNoise(image, 0.01f, generator);
        benchmark::DoNotOptimize(image[0][0]);
    }
    state.SetItemsProcessed(state.iterations() * 640 * 320);
}
BENCHMARK(BM_AddNoise);

void BM_WriteTIFF(benchmark::State& state)
{
    const skiascan::RowImage image = defaultFrame();
    const std::string path = "/tmp/skiascan_bench.tif";
    QuietStdout quiet;
    for (auto _ : state)
        benchmark::DoNotOptimize(skiascan::writeTIFF(path, image, 0.0f, 80.0f));
    std::remove(path.c_str());
}
BENCHMARK(BM_WriteTIFF);

void BM_WritePGM(benchmark::State& state)
{
    const skiascan::RowImage image = defaultFrame();
    const std::string path = "/tmp/skiascan_bench.pgm";
    QuietStdout quiet;
    for (auto _ : state)
        benchmark::DoNotOptimize(skiascan::writePGM(path, image, 0.0f, 80.0f, 65535.0f));
    std::remove(path.c_str());
}
BENCHMARK(BM_WritePGM);

} // namespace
