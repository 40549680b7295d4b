/*
 * Packs repeated table text once, outside the timed loop, so that the benchmark measures
 * inflateBuffer alone.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "Umbravis/Compression.h"

// Inflating a compressed buffer the size of a typical embedded table.
static void BM_InflateTable(benchmark::State& state)
{
    // 2000 lines of 43 characters give 86000 bytes before packing.
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "1.000000E+03 5.805E-01 8.424E-02 1.141E+01\n";
    char* packed = nullptr;
    const int packed_size = Umbravis::deflateBuffer(text.data(), unsigned(text.size()), packed);
    char* out = nullptr;
    for (auto _ : state)
        benchmark::DoNotOptimize(Umbravis::inflateBuffer(packed, unsigned(packed_size), out));
    delete[] packed;
    delete[] out;
}
BENCHMARK(BM_InflateTable);
