// Polygon-mesh benchmarks: STL loading of a large mesh, set against the time needed
// just to read the file's bytes, and ray casting as the renderer's CPU correction does
// it (one call per pixel).

#include <benchmark/benchmark.h>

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

// Reference: one read of the whole file into a new buffer of its size, as any loader
// must do at least.
void BM_ReadSTLFileBytes(benchmark::State& state)
{
    const std::string& path = binarySTLFile(std::uint32_t(state.range(0)));
    std::size_t size = 0;
    for (auto _ : state)
    {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        std::fseek(file, 0, SEEK_END);
        size = std::size_t(std::ftell(file));
        std::fseek(file, 0, SEEK_SET);
        std::unique_ptr<char[]> buffer(new char[size]);
        benchmark::DoNotOptimize(std::fread(buffer.get(), 1, size, file));
        std::fclose(file);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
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
BENCHMARK(BM_LoadBinarySTL)
    ->Args({1000000, 1})
    ->Args({1000000, 0})
    ->ArgNames({"triangles", "computeNormals"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadASCIISTL)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeIntersections)->Arg(1000)->Arg(12000)->Unit(benchmark::kMicrosecond);
