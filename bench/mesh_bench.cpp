// Polygon-mesh benchmarks: STL loading of a large mesh, set against the time needed
// just to read the file's bytes (BM_LoadBinarySTLOverRead reports the ratio, measured
// in the same iterations), and ray casting as the renderer's CPU correction does it
// (one call per pixel).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Umbravis/Matrix4x4.h"
#include "Umbravis/PolygonMesh.h"

namespace
{

// A binary STL file of aTriangles triangles (a strip of slightly bent quads), written
// once per process into the temporary folder.
const std::string& binarySTLFile(std::uint32_t aTriangles)
{
    static std::string path;
    static std::uint32_t written = 0;
    if (written != aTriangles)
    {
        path = "/tmp/umbx_mesh_bench_" + std::to_string(aTriangles) + ".stl";
        std::vector<char> bytes(84 + 50 * std::size_t(aTriangles), 0);
        std::memcpy(bytes.data() + 80, &aTriangles, 4);
        for (std::uint32_t i = 0; i < aTriangles; ++i)
        {
            const float x = float(i / 2) * 0.01f;
            const float z = 0.1f * std::sin(0.001f * float(i));
            float record[12] = {0, 0, 1, x, 0, z, x + 0.01f, 0, z, x, 1, z};
            if (i % 2)
            {
                const float odd[12] = {0, 0, 1, x + 0.01f, 0, z, x + 0.01f, 1, z, x, 1, z};
                std::memcpy(record, odd, sizeof(record));
            }
            std::memcpy(bytes.data() + 84 + 50 * std::size_t(i), record, sizeof(record));
        }
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        written = aTriangles;
    }
    return path;
}

// The same triangles as ASCII STL.
const std::string& asciiSTLFile(std::uint32_t aTriangles)
{
    static std::string path;
    static std::uint32_t written = 0;
    if (written != aTriangles)
    {
        path = "/tmp/umbx_mesh_bench_ascii_" + std::to_string(aTriangles) + ".stl";
        std::FILE* file = std::fopen(path.c_str(), "w");
        std::fprintf(file, "solid bench\n");
        for (std::uint32_t i = 0; i < aTriangles; ++i)
        {
            const float x = float(i / 2) * 0.01f;
            std::fprintf(
                file,
                "facet normal 0 0 1\nouter loop\nvertex %g 0 0\nvertex %g 0 0\nvertex %g 1 "
                "0\nendloop\nendfacet\n",
                x, x + 0.01f, x);
        }
        std::fprintf(file, "endsolid bench\n");
        std::fclose(file);
        written = aTriangles;
    }
    return path;
}

// One read of the whole file into a new buffer of its size, as any loader must do at
// least; returns the size.
std::size_t readFileBytes(const std::string& aPath)
{
    std::FILE* file = std::fopen(aPath.c_str(), "rb");
    std::fseek(file, 0, SEEK_END);
    const std::size_t size = std::size_t(std::ftell(file));
    std::fseek(file, 0, SEEK_SET);
    std::unique_ptr<char[]> buffer(new char[size]);
    benchmark::DoNotOptimize(std::fread(buffer.get(), 1, size, file));
    std::fclose(file);
    return size;
}

// Reference: reading the file's bytes.
void BM_ReadSTLFileBytes(benchmark::State& state)
{
    const std::string& path = binarySTLFile(std::uint32_t(state.range(0)));
    std::size_t size = 0;
    for (auto _ : state)
    {
        size = readFileBytes(path);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
}

// loadSTLFile of a binary file into a new mesh, as the interface loads each file into a
// new node, against reading the same file's bytes: both in every iteration, in
// alternating order, so that the ratio load_over_read compares runs under the same load
// of the shared machine. The reported time is the load's.
void BM_LoadBinarySTLOverRead(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const std::string& path = binarySTLFile(std::uint32_t(state.range(0)));
    double readSeconds = 0;
    double loadSeconds = 0;
    bool readFirst = true;
    for (auto _ : state)
    {
        Umbravis::PolygonMesh mesh;
        mesh.setFileName(path);
        const auto load = [&]
        {
            const Clock::time_point start = Clock::now();
            mesh.loadSTLFile(false, true, false, false, 1.0f, GL_STATIC_DRAW);
            benchmark::DoNotOptimize(mesh.getNumberOfVertices());
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            loadSeconds += seconds;
            return seconds;
        };
        const auto read = [&]
        {
            const Clock::time_point start = Clock::now();
            readFileBytes(path);
            readSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        };
        double seconds = 0;
        if (readFirst)
        {
            read();
            seconds = load();
        }
        else
        {
            seconds = load();
            read();
        }
        readFirst = !readFirst;
        state.SetIterationTime(seconds);
    }
    const double n = double(state.iterations());
    state.counters["read_ms"] = 1e3 * readSeconds / n;
    state.counters["load_ms"] = 1e3 * loadSeconds / n;
    state.counters["load_over_read"] = loadSeconds / readSeconds;
}

// loadSTLFile as the program calls it (normals computed, no buffer: no context here).
void BM_LoadBinarySTL(benchmark::State& state)
{
    const std::string& path = binarySTLFile(std::uint32_t(state.range(0)));
    Umbravis::PolygonMesh mesh;
    mesh.setFileName(path);
    for (auto _ : state)
    {
        mesh.loadSTLFile(false, state.range(1) != 0, false, false, 1.0f, GL_STATIC_DRAW);
        benchmark::DoNotOptimize(mesh.getNumberOfVertices());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * (84 + 50 * state.range(0)));
}

void BM_LoadASCIISTL(benchmark::State& state)
{
    const std::string& path = asciiSTLFile(std::uint32_t(state.range(0)));
    Umbravis::PolygonMesh mesh;
    mesh.setFileName(path);
    for (auto _ : state)
    {
        mesh.loadSTLFile(false, true, false, false, 1.0f, GL_STATIC_DRAW);
        benchmark::DoNotOptimize(mesh.getNumberOfVertices());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}

// One ray against a closed mesh of about state.range(0) triangles (a subdivided box).
void BM_ComputeIntersections(benchmark::State& state)
{
    const float c[8][3] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
                           {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1},  {1, 1, 1}};
    std::vector<float> corners(&c[0][0], &c[0][0] + 24);
    const std::vector<unsigned int> indices = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6,
                                               0, 1, 5, 0, 5, 4, 2, 6, 7, 2, 7, 3,
                                               0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    Umbravis::PolygonMesh mesh;
    mesh.setInternalData(GL_TRIANGLES, corners, indices, false, GL_STATIC_DRAW);
    while (mesh.getNumberOfFaces() < std::uint64_t(state.range(0)))
    {
        mesh.splitFaces();
    }
    const Umbravis::Matrix4x4<float> transformation =
        Umbravis::Matrix4x4<float>::buildRotationMatrix(30, 1, 1, 0);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(mesh.computeIntersections(
            Umbravis::Vec3<float>(0.1f, 0.2f, 5), Umbravis::Vec3<float>(0, 0, -1), transformation));
    }
    state.counters["triangles"] = mesh.getNumberOfFaces();
}

} // namespace

BENCHMARK(BM_ReadSTLFileBytes)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBinarySTLOverRead)
    ->Arg(1000000)
    ->ArgName("triangles")
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBinarySTL)
    ->Args({1000000, 1})
    ->Args({1000000, 0})
    ->ArgNames({"triangles", "computeNormals"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadASCIISTL)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeIntersections)->Arg(1000)->Arg(12000)->Unit(benchmark::kMicrosecond);
