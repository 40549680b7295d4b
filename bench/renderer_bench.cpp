// X-ray renderer: one frame (projection and read-back of the energy fluence)
// against triangle count, detector size, energy channels and material groups;
// the cleaning pass alone; the L-buffer pass; a frame corrected on the CPU; a
// 36-frame rotation series.
//
// Every figure sits beside a bare pass measured in the same benchmark, in
// alternation with it: the same meshes drawn once, with a trivial program,
// into a float target of the detector's size, nothing read back. The counter
// "x_bare" is the measured time over the bare pass's ("bare_ms"), which makes
// figures comparable on a shared, noisy machine. Set-up (context, meshes,
// renderer initialisation) stays outside the timed loops.

#include <GL/glew.h>

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "BenchContext.h"
#include "Umbravis/FramebufferObject.h"
#include "Umbravis/OpenGLUtilities.h"
#include "Umbravis/SceneGraphNode.h"
#include "Umbravis/Shader.h"
#include "Umbravis/SphereMesh.h"
#include "Umbravis/XRayRenderer.h"

using namespace Umbravis;

namespace
{

// Every scene: source at z = -400 mm, a square detector of 200 mm at z = 200 mm.
constexpr float SOURCE_Z = -400.0f;
constexpr float DETECTOR_Z = 200.0f;
constexpr float DETECTOR_SIZE = 200.0f;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point aStart)
{
    return std::chrono::duration<double>(Clock::now() - aStart).count();
}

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

// The 20k-triangle sphere with every 37th triangle left out: rays through the
// holes meet unpaired faces, which the cleaning pass fills in.
SceneGraphNode& holedSphereNode()
{
    static std::unique_ptr<SceneGraphNode> node;
    if (!node)
    {
        SphereMesh sphere;
        sphere.createIcosphere(5, 40.0f);
        std::vector<float> vertices;
        for (unsigned int f = 0; f < sphere.getNumberOfFaces(); ++f)
        {
            if (f % 37 == 0)
                continue;
            Vec3<float> a, b, c;
            sphere.getTriangleVertices(a, b, c, f);
            vertices.insert(vertices.end(), {a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z});
        }
        PolygonMesh holed;
        holed.setInternalData(GL_TRIANGLES, vertices);
        node.reset(new SceneGraphNode("holed sphere", holed, Vec3<float>(0, 0, 0), nullptr));
        node->getPhotonCrossSection().setLinearAttenuationCoefficient(0.02);
    }
    return *node;
}

// Ten 20k-triangle spheres of radius 15 mm on a 5 x 2 grid; sphere k has the
// material k % aGroupCount, so the renderer makes aGroupCount material groups.
std::vector<SceneGraphNode*> sphereGrid(unsigned int aGroupCount)
{
    static std::vector<std::unique_ptr<SceneGraphNode>> nodes;
    if (nodes.empty())
    {
        SphereMesh sphere;
        sphere.createIcosphere(5, 15.0f);
        for (unsigned int k = 0; k < 10; ++k)
        {
            const Vec3<float> centre(-60.0f + 30.0f * float(k % 5), k < 5 ? -20.0f : 20.0f, 0.0f);
            nodes.emplace_back(
                new SceneGraphNode("sphere" + std::to_string(k), sphere, centre, nullptr));
        }
    }
    std::vector<SceneGraphNode*> result;
    for (unsigned int k = 0; k < nodes.size(); ++k)
    {
        nodes[k]->getPhotonCrossSection().setLinearAttenuationCoefficient(
            0.01 * double(1 + k % aGroupCount));
        result.push_back(nodes[k].get());
    }
    return result;
}

const char* const BARE_VERTEX_150 = R"(#version 150
uniform mat4 g_modelling_matrix;
uniform float g_scale;
uniform float g_source_z;
in vec3 in_Vertex;
void main(void)
{
    vec4 v = g_modelling_matrix * vec4(in_Vertex, 1.0);
    gl_Position = vec4(v.xy * g_scale, 0.0, v.z - g_source_z);
}
)";
const char* const BARE_FRAGMENT_150 = R"(#version 150
out vec4 fragColor;
void main(void) { fragColor = vec4(1.0); }
)";
const char* const BARE_VERTEX_110 = R"(#version 110
uniform mat4 g_modelling_matrix;
uniform float g_scale;
uniform float g_source_z;
void main(void)
{
    vec4 v = g_modelling_matrix * vec4(gl_Vertex.xyz, 1.0);
    gl_Position = vec4(v.xy * g_scale, 0.0, v.z - g_source_z);
}
)";
const char* const BARE_FRAGMENT_110 = R"(#version 110
void main(void) { gl_FragColor = vec4(1.0); }
)";

// The bare pass: the meshes' triangles in buffers of their own (positions and
// indices only, static), projected from the source onto the detector by a
// trivial program and added into an RGBA32F target of the detector's size.
class BarePass
{
public:
    BarePass(unsigned int aWidth, unsigned int aHeight, const std::vector<SceneGraphNode*>& aNodes)
        : m_width(GLsizei(aWidth)), m_height(GLsizei(aHeight)), m_core(isOpenGL32Available())
    {
        if (m_core)
            m_program.loadSource(BARE_VERTEX_150, BARE_FRAGMENT_150);
        else
            m_program.loadSource(BARE_VERTEX_110, BARE_FRAGMENT_110);

        GLint bound_texture = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound_texture);
        glGenTextures(1, &m_texture);
        glBindTexture(GL_TEXTURE_2D, m_texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, m_width, m_height, 0, GL_RGBA, GL_FLOAT,
                     nullptr);
        glBindTexture(GL_TEXTURE_2D, GLuint(bound_texture));
        m_target.attachTexture(GL_TEXTURE_2D, m_texture);
        FramebufferObject::disable();

        for (SceneGraphNode* node : aNodes)
        {
            m_meshes.emplace_back(node->getPolygonMesh(), node->getWorldTransformationMatrix(),
                                  m_core);
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        if (!m_core)
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        UMBX_CHECK_GL_ERRORS();
    }

    ~BarePass() { glDeleteTextures(1, &m_texture); }

    BarePass(const BarePass&) = delete;
    BarePass& operator=(const BarePass&) = delete;

    // Draws every mesh once and waits for the result; returns the seconds taken.
    double run()
    {
        const Clock::time_point start = Clock::now();
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        m_target.bind();
        glViewport(0, 0, m_width, m_height);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
        m_program.enable();
        const GLuint handle = m_program.getProgramHandle();
        glUniform1f(glGetUniformLocation(handle, "g_scale"),
                    (DETECTOR_Z - SOURCE_Z) / (DETECTOR_SIZE / 2.0f));
        glUniform1f(glGetUniformLocation(handle, "g_source_z"), SOURCE_Z);
        const GLint matrix_location = glGetUniformLocation(handle, "g_modelling_matrix");
        for (const Mesh& mesh : m_meshes)
        {
            glUniformMatrix4fv(matrix_location, 1, GL_FALSE, mesh.matrix.getData());
            mesh.draw();
        }
        Shader::disable();
        glDisable(GL_BLEND);
        FramebufferObject::disable();
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        glFinish();
        return secondsSince(start);
    }

private:
    // One mesh's triangles as float positions and, when indexed, 32-bit indices.
    struct Mesh
    {
        Mesh(const PolygonMesh& aMesh, const Matrix4x4<float>& aMatrix, bool aCoreFlag)
            : matrix(aMatrix), core(aCoreFlag)
        {
            std::vector<float> positions(3 * std::size_t(aMesh.getNumberOfVertices()));
            for (unsigned int v = 0; v < aMesh.getNumberOfVertices(); ++v)
            {
                const Vec3<float> p = aMesh.getVertex(v);
                positions[3 * std::size_t(v)] = p.x;
                positions[3 * std::size_t(v) + 1] = p.y;
                positions[3 * std::size_t(v) + 2] = p.z;
            }
            std::vector<GLuint> indices(aMesh.getNumberOfIndices());
            for (std::size_t i = 0; i < indices.size(); ++i)
            {
                indices[i] = aMesh.getIndex(unsigned(i));
            }
            count = GLsizei(indices.empty() ? aMesh.getNumberOfVertices() : indices.size());
            indexed = !indices.empty();

            if (core)
            {
                glGenVertexArrays(1, &array);
                glBindVertexArray(array);
            }
            glGenBuffers(1, &vertex_buffer);
            glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer);
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(positions.size() * sizeof(float)),
                         positions.data(), GL_STATIC_DRAW);
            if (indexed)
            {
                glGenBuffers(1, &index_buffer);
                glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer);
                glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(GLuint)),
                             indices.data(), GL_STATIC_DRAW);
            }
            if (core)
            {
                glEnableVertexAttribArray(0);
                glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
                glBindVertexArray(0);
            }
        }

        ~Mesh()
        {
            glDeleteBuffers(1, &vertex_buffer);
            glDeleteBuffers(1, &index_buffer);
            if (array)
                glDeleteVertexArrays(1, &array);
        }

        Mesh(Mesh&& aMesh) noexcept
            : matrix(aMesh.matrix), core(aMesh.core), indexed(aMesh.indexed), count(aMesh.count),
              array(std::exchange(aMesh.array, 0)),
              vertex_buffer(std::exchange(aMesh.vertex_buffer, 0)),
              index_buffer(std::exchange(aMesh.index_buffer, 0))
        {
        }
        Mesh(const Mesh&) = delete;
        Mesh& operator=(const Mesh&) = delete;
        Mesh& operator=(Mesh&&) = delete;

        void draw() const
        {
            if (core)
            {
                glBindVertexArray(array);
            }
            else
            {
                glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer);
                glEnableClientState(GL_VERTEX_ARRAY);
                glVertexPointer(3, GL_FLOAT, 0, nullptr);
                if (indexed)
                    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer);
            }
            if (indexed)
                glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, nullptr);
            else
                glDrawArrays(GL_TRIANGLES, 0, count);
            if (core)
            {
                glBindVertexArray(0);
            }
            else
            {
                glDisableClientState(GL_VERTEX_ARRAY);
                glBindBuffer(GL_ARRAY_BUFFER, 0);
                glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
            }
        }

        Matrix4x4<float> matrix;
        bool core = false;
        bool indexed = false;
        GLsizei count = 0;
        GLuint array = 0;
        GLuint vertex_buffer = 0;
        GLuint index_buffer = 0;
    };

    GLsizei m_width;
    GLsizei m_height;
    bool m_core;
    Shader m_program;
    GLuint m_texture = 0;
    FramebufferObject m_target;
    std::vector<Mesh> m_meshes;
};

// Detector, beam and renderer for one configuration.
struct Setup
{
    XRayDetector detector;
    XRayBeam beam;
    XRayRenderer renderer;

    Setup(unsigned int aSize, unsigned int aChannels, const std::vector<SceneGraphNode*>& aNodes)
    {
        detector.setSourcePosition(Vec3<float>(0, 0, SOURCE_Z));
        detector.setDetectorPosition(Vec3<float>(0, 0, DETECTOR_Z));
        detector.setUpVector(Vec3<float>(0, 1, 0));
        detector.setNumberOfPixels(aSize, aSize);
        detector.setPixelSize(DETECTOR_SIZE / float(aSize), DETECTOR_SIZE / float(aSize));
        for (unsigned int m = 0; m < aChannels; ++m)
        {
            beam.addEnergyChannel(0.02f + 0.002f * float(m), 1.0f, 1000.0f);
        }
        renderer.initialise(XRayRenderer::OPENGL, GL_RGB32F, &detector, &beam);
        for (SceneGraphNode* node : aNodes)
        {
            renderer.getInnerObjects().push_back(node);
        }
        renderer.invalidateMaterialGroups();
        renderer.computeImage(Matrix4x4<float>()); // uploads the meshes once
    }
};

// Runs the benchmark's loop: each iteration times aMeasured (which returns its
// own seconds), then, with the benchmark's clock paused, the bare pass.
// Benchmarks on real time count the whole of aMeasured, those on manual time
// the seconds it returns.
template <typename Measured>
void runAgainstBarePass(benchmark::State& aState, BarePass& aBarePass, Measured aMeasured)
{
    aBarePass.run(); // warm-up
    double measured = 0.0;
    double bare = 0.0;
    for (auto _ : aState)
    {
        const double seconds = aMeasured();
        measured += seconds;
        aState.SetIterationTime(seconds); // for benchmarks on manual time
        aState.PauseTiming();
        bare += aBarePass.run();
        aState.ResumeTiming();
    }
    const double iterations = double(aState.iterations());
    aState.counters["bare_ms"] = 1e3 * bare / iterations;
    aState.counters["x_bare"] = measured / bare;
}

// Runs aBody inside a try block; an exception skips the benchmark with its message.
template <typename Body> void guarded(benchmark::State& aState, Body aBody)
{
    if (!umbx_bench::ensureContext())
    {
        aState.SkipWithError("no OpenGL context");
        return;
    }
    try
    {
        aBody();
    }
    catch (const std::exception& error)
    {
        aState.SkipWithError(error.what());
    }
}

// Frames of the set-up's scene (projection and read-back of the energy fluence), each
// paired with the bare pass.
template <typename SetupType>
void measureImages(benchmark::State& aState, SetupType& aSetup, BarePass& aBare)
{
    runAgainstBarePass(aState, aBare,
                       [&aSetup]()
                       {
                           const Clock::time_point start = Clock::now();
                           aSetup.renderer.computeImage(Matrix4x4<float>());
                           benchmark::DoNotOptimize(
                               aSetup.renderer.getFBO(XRayRenderer::ENERGY_FLUENCE));
                           return secondsSince(start);
                       });
}

// One frame: projection and read-back of the energy fluence.
void measureFrames(benchmark::State& aState, unsigned int aSize, unsigned int aChannels,
                   const std::vector<SceneGraphNode*>& aNodes)
{
    Setup setup(aSize, aChannels, aNodes);
    BarePass bare(aSize, aSize, aNodes);
    measureImages(aState, setup, bare);
    std::size_t triangles = 0;
    for (SceneGraphNode* node : aNodes)
    {
        triangles += node->getPolygonMesh().getNumberOfFaces();
    }
    aState.counters["triangles"] = double(triangles);
}

// Arguments: pixels across and down, icosphere subdivisions, energy channels.
void BM_Projection(benchmark::State& aState)
{
    guarded(aState,
            [&aState]()
            {
                measureFrames(aState, unsigned(aState.range(0)), unsigned(aState.range(2)),
                              {&sphereNode(unsigned(aState.range(1)))});
            });
}

// Arguments: material groups among ten spheres; 1024 x 1024 pixels, one channel.
void BM_MaterialGroups(benchmark::State& aState)
{
    guarded(aState,
            [&aState]() { measureFrames(aState, 1024, 1, sphereGrid(unsigned(aState.range(0)))); });
}

// The cleaning pass alone on the L-buffer of a closed (argument 0) or holed
// (argument 1) sphere, 1024 x 1024 pixels.
void BM_CleaningPass(benchmark::State& aState)
{
    guarded(aState,
            [&aState]()
            {
                SceneGraphNode& node = aState.range(0) ? holedSphereNode() : sphereNode(5);
                Setup setup(1024, 1, {&node});
                BarePass bare(1024, 1024, {&node});
                XRayRenderer& renderer = setup.renderer;
                PolygonMesh& mesh = node.getPolygonMesh();
                const float cut_off =
                    (mesh.getLocalMaxCorner() - mesh.getLocalMinCorner()).length() / 10.0f;
                runAgainstBarePass(aState, bare,
                                   [&renderer, &mesh, cut_off]()
                                   {
                                       // Cleaning on while the L-buffer opens, so that
                                       // its target is cleared; off when it closes.
                                       GLint viewport[4];
                                       renderer.setGPUCleaning(true);
                                       renderer.preComputeLBuffer(viewport, Vec3<float>(0, 0, 0));
                                       renderer.computeInnerSurfaceLBuffer(
                                           mesh, Vec3<float>(0, 0, 0), Matrix4x4<float>(), false);
                                       glFinish();
                                       const Clock::time_point start = Clock::now();
                                       renderer.cleanLBuffer(cut_off);
                                       const double seconds = secondsSince(start);
                                       renderer.setGPUCleaning(false);
                                       renderer.postComputeLBuffer(viewport, cut_off);
                                       return seconds;
                                   });
            });
}

// The L-buffer of one node, cleaning included.
void BM_LBufferPass(benchmark::State& aState)
{
    guarded(aState,
            [&aState]()
            {
                SceneGraphNode& node = sphereNode(unsigned(aState.range(1)));
                const unsigned int size = unsigned(aState.range(0));
                Setup setup(size, 1, {&node});
                BarePass bare(size, size, {&node});
                runAgainstBarePass(aState, bare,
                                   [&setup, &node]()
                                   {
                                       const Clock::time_point start = Clock::now();
                                       setup.renderer.computeLBuffer(&node, Vec3<float>(0, 0, 0),
                                                                     Matrix4x4<float>(), true);
                                       glFinish();
                                       return secondsSince(start);
                                   });
            });
}

// One frame corrected on the CPU instead of cleaned, 512 x 512 pixels: the closed
// sphere alone (argument 0), the holed one alone (1), both in one material group (2).
void BM_CPUCorrection(benchmark::State& aState)
{
    guarded(aState,
            [&aState]()
            {
                std::vector<SceneGraphNode*> nodes;
                if (aState.range(0) != 1)
                    nodes.push_back(&sphereNode(5));
                if (aState.range(0) != 0)
                    nodes.push_back(&holedSphereNode());
                Setup setup(512, 1, nodes);
                setup.renderer.setGPUCleaning(false);
                setup.renderer.setCPUCorrection(true);
                BarePass bare(512, 512, nodes);
                measureImages(aState, setup, bare);
            });
}

// 36 frames, turning the scene by 10 degrees about the up vector between them,
// against 36 bare passes. Argument 1 puts the source at (30, 30, -30) mm, 52 mm
// from the centre of the sphere of radius 40 mm: outside it but inside its
// bounding box, where every frame asks whether the source lies inside (the
// first frame indexes the triangles, every later one queries the index).
void BM_Series36(benchmark::State& aState)
{
    guarded(aState,
            [&aState]()
            {
                SceneGraphNode& node = sphereNode(5);
                Setup setup(512, 1, {&node});
                if (aState.range(0))
                {
                    setup.detector.setSourcePosition(Vec3<float>(30, 30, -30));
                }
                BarePass bare(512, 512, {&node});
                aState.counters["frames"] = 36;
                double measured = 0.0;
                double bare_seconds = 0.0;
                for (auto _ : aState)
                {
                    const Clock::time_point start = Clock::now();
                    Matrix4x4<float> rotation;
                    for (unsigned int frame = 0; frame < 36; ++frame)
                    {
                        setup.renderer.computeImage(rotation);
                        benchmark::DoNotOptimize(
                            setup.renderer.getFBO(XRayRenderer::ENERGY_FLUENCE));
                        rotation.rotate(10.0f, Vec3<float>(0, 1, 0));
                    }
                    measured += secondsSince(start);
                    aState.PauseTiming();
                    for (unsigned int frame = 0; frame < 36; ++frame)
                        bare_seconds += bare.run();
                    aState.ResumeTiming();
                }
                aState.counters["bare_ms"] = 1e3 * bare_seconds / double(aState.iterations());
                aState.counters["x_bare"] = measured / bare_seconds;
            });
}

// Resident memory of the process, in bytes.
double residentBytes()
{
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

// A renderer set up for aChannels channels at 1024 x 1024, one frame drawn (so
// that every layer has been written); its set-up seconds in aSeconds.
struct ChannelScene
{
    XRayDetector detector;
    XRayBeam beam;
    XRayRenderer renderer;

    ChannelScene(unsigned int aChannels, SceneGraphNode& aNode, double& aSeconds)
    {
        detector.setSourcePosition(Vec3<float>(0, 0, SOURCE_Z));
        detector.setDetectorPosition(Vec3<float>(0, 0, DETECTOR_Z));
        detector.setUpVector(Vec3<float>(0, 1, 0));
        detector.setNumberOfPixels(1024, 1024);
        detector.setPixelSize(DETECTOR_SIZE / 1024.0f, DETECTOR_SIZE / 1024.0f);
        for (unsigned int m = 0; m < aChannels; ++m)
            beam.addEnergyChannel(0.02f + 0.002f * float(m), 1.0f, 1000.0f);
        glFinish();
        const Clock::time_point start = Clock::now();
        renderer.initialise(XRayRenderer::OPENGL, GL_RGB32F, &detector, &beam);
        glFinish();
        aSeconds = secondsSince(start);
        renderer.getInnerObjects().push_back(&aNode);
        renderer.invalidateMaterialGroups();
        renderer.computeImage(Matrix4x4<float>());
        benchmark::DoNotOptimize(renderer.getFBO(XRayRenderer::ENERGY_FLUENCE));
    }
};

// What one energy channel costs at 1024 x 1024, from a renderer of 1 channel and
// one of 101 alive side by side: resident memory after a frame, over one float
// per pixel (4 MB, "x_float_layer"), and set-up time, over the bare pass ("x_bare").
void BM_ChannelCost(benchmark::State& aState)
{
    guarded(aState,
            [&aState]()
            {
                SceneGraphNode& node = sphereNode(5);
                BarePass bare(1024, 1024, {&node});
                bare.run();
                double bytes = 0.0, seconds = 0.0, bare_seconds = 0.0;
                for (auto _ : aState)
                {
                    double one_seconds = 0.0, many_seconds = 0.0;
                    const double before = residentBytes();
                    ChannelScene one(1, node, one_seconds);
                    const double with_one = residentBytes();
                    ChannelScene many(101, node, many_seconds);
                    const double with_many = residentBytes();
                    bytes += ((with_many - with_one) - (with_one - before)) / 100.0;
                    seconds += (many_seconds - one_seconds) / 100.0;
                    bare_seconds += bare.run();
                }
                const double iterations = double(aState.iterations());
                aState.counters["MB_per_channel"] = bytes / iterations / 1e6;
                aState.counters["x_float_layer"] = bytes / iterations / (1024.0 * 1024.0 * 4.0);
                aState.counters["setup_ms_per_channel"] = 1e3 * seconds / iterations;
                aState.counters["bare_ms"] = 1e3 * bare_seconds / iterations;
                aState.counters["x_bare"] = seconds / bare_seconds;
            });
}

void projectionArguments(benchmark::internal::Benchmark* aBenchmark)
{
    for (int subdivisions : {5, 6, 7, 8, 9}) // 20k, 82k, 328k, 1.3M and 5.2M triangles
        aBenchmark->Args({1024, subdivisions, 1});
    for (int size : {256, 512, 2048})
        aBenchmark->Args({size, 5, 1});
    for (int channels : {10, 50, 100})
        aBenchmark->Args({1024, 5, channels});
}

} // namespace

// Wall-clock time (the rasteriser works on other threads than the caller's);
// the cleaning pass on the seconds of the pass alone.
BENCHMARK(BM_Projection)
    ->Apply(projectionArguments)
    ->ArgNames({"pixels", "subdivisions", "channels"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();
BENCHMARK(BM_MaterialGroups)
    ->ArgName("groups")
    ->Arg(1)
    ->Arg(2)
    ->Arg(5)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->UseRealTime();
BENCHMARK(BM_CleaningPass)
    ->ArgName("holed")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->UseManualTime();
BENCHMARK(BM_LBufferPass)
    ->ArgNames({"pixels", "subdivisions"})
    ->Args({1024, 5})
    ->Args({1024, 8})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->UseRealTime();
BENCHMARK(BM_CPUCorrection)
    ->ArgName("meshes")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->UseRealTime();
BENCHMARK(BM_Series36)
    ->ArgName("source_in_box")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->UseRealTime();
BENCHMARK(BM_ChannelCost)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
