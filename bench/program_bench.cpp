// Per-frame work of skiascan outside the GPU: noise, scale and the writers on a
// default-sized (640 x 320) radiograph, and both writers on a 1024 x 1024 frame
// (the PGM writer is compared with the TIFF writer of the same run).

#include "ImageWriters.h"
#include "Noise.h"

#include <benchmark/benchmark.h>

#include <chrono>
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

skiascan::RowImage frame(int width, int height)
{
    skiascan::RowImage image(height, std::vector<float>(width));
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
            image[j][i] = 80.0f * float(i + j) / float(width + height);
    return image;
}

skiascan::RowImage defaultFrame()
{
    return frame(640, 320);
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

// Arguments: width and height of the frame.
void BM_WriteTIFF(benchmark::State& state)
{
    const skiascan::RowImage image = frame(int(state.range(0)), int(state.range(1)));
    const std::string path = "/tmp/skiascan_bench.tif";
    QuietStdout quiet;
    for (auto _ : state)
        benchmark::DoNotOptimize(skiascan::writeTIFF(path, image, 0.0f, 80.0f));
    std::remove(path.c_str());
}
BENCHMARK(BM_WriteTIFF)->Args({640, 320})->Args({1024, 1024})->Unit(benchmark::kMillisecond);

void BM_WritePGM(benchmark::State& state)
{
    const skiascan::RowImage image = frame(int(state.range(0)), int(state.range(1)));
    const std::string path = "/tmp/skiascan_bench.pgm";
    QuietStdout quiet;
    for (auto _ : state)
        benchmark::DoNotOptimize(skiascan::writePGM(path, image, 0.0f, 80.0f, 65535.0f));
    std::remove(path.c_str());
}
BENCHMARK(BM_WritePGM)->Args({640, 320})->Args({1024, 1024})->Unit(benchmark::kMillisecond);

// Both writers on one 1024 x 1024 frame in interleaved rounds, so that the
// machine's load weighs on both alike; pgm_over_tiff is the ratio of their
// wall-clock times.
void BM_PgmAgainstTiff(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const skiascan::RowImage image = frame(1024, 1024);
    const std::string tiff_path = "/tmp/skiascan_bench_pair.tif";
    const std::string pgm_path = "/tmp/skiascan_bench_pair.pgm";
    QuietStdout quiet;
    double tiff_seconds = 0.0, pgm_seconds = 0.0;
    for (auto _ : state)
    {
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(skiascan::writeTIFF(tiff_path, image, 0.0f, 80.0f));
        const Clock::time_point middle = Clock::now();
        benchmark::DoNotOptimize(skiascan::writePGM(pgm_path, image, 0.0f, 80.0f, 65535.0f));
        const Clock::time_point stop = Clock::now();
        tiff_seconds += std::chrono::duration<double>(middle - start).count();
        pgm_seconds += std::chrono::duration<double>(stop - middle).count();
    }
    const double rounds = double(state.iterations());
    state.counters["tiff_ms"] = tiff_seconds * 1e3 / rounds;
    state.counters["pgm_ms"] = pgm_seconds * 1e3 / rounds;
    state.counters["pgm_over_tiff"] = tiff_seconds > 0.0 ? pgm_seconds / tiff_seconds : 0.0;
    std::remove(tiff_path.c_str());
    std::remove(pgm_path.c_str());
}
BENCHMARK(BM_PgmAgainstTiff)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
