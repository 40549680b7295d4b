// The cleaning pass compared value for value with a plain CPU transcription of
// its filter, on the L-buffers of a closed and a holed sphere and on
// synthetic L-buffers whose holes need every ring. The binary runs once per
// GLSL edition (see tests/CMakeLists.txt).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Umbravis/Matrix4x4.h"
#include "Umbravis/OpenGLUtilities.h"
#include "Umbravis/SceneGraphNode.h"
#include "Umbravis/SphereMesh.h"
#include "Umbravis/XRayRenderer.h"
#include "renderer/RendererTestSupport.h"
#include "support/GLTestContext.h"

using namespace Umbravis;

namespace
{

struct Texel
{
    float r;
    float g;
    float b;
};

// Neighbour offsets (x, y), y along the rows of the L-buffer, in the filter's order.
const int RING_3X3[8][2] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}, {1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
const int RING_5X5[16][2] = {{-2, -2}, {-1, -2}, {0, -2}, {1, -2}, {2, -2},  {-2, 2},
                             {-1, 2},  {0, 2},   {1, 2},  {2, 2},  {-2, -1}, {2, -1},
                             {-2, 0},  {2, 0},   {-2, 1}, {2, 1}};
const int RING_7X7[24][2] = {{-3, -3}, {-2, -3}, {-1, -3}, {0, -3}, {1, -3},  {2, -3},
                             {3, -3},  {-3, 3},  {-2, 3},  {-1, 3}, {0, 3},   {1, 3},
                             {2, 3},   {3, 3},   {-3, -2}, {3, -2}, {-3, -1}, {3, -1},
                             {-3, 0},  {3, 0},   {-3, 1},  {3, 1},  {-3, 2},  {3, 2}};

// How the filter settled a pixel.
enum Outcome
{
    KEPT,
    RING_3,
    RING_5,
    RING_7,
    NO_VALID_NEIGHBOUR,
    OUTCOME_COUNT
};

// The cleaning filter on the CPU, in single precision, over an L-buffer of
// three planar layers (red, green, blue), neighbours off the image taken at
// its edge.
class ReferenceCleaning
{
public:
    ReferenceCleaning(const float* aLayers, int aWidth, int aHeight, float aCutOff)
        : m_layers(aLayers), m_width(aWidth), m_height(aHeight), m_cut_off(aCutOff)
    {
    }

    Texel texel(int x, int y) const
    {
        x = std::clamp(x, 0, m_width - 1);
        y = std::clamp(y, 0, m_height - 1);
        const std::size_t layer = std::size_t(m_width) * std::size_t(m_height);
        const std::size_t index = std::size_t(y) * std::size_t(m_width) + std::size_t(x);
        return Texel{m_layers[index], m_layers[layer + index], m_layers[2 * layer + index]};
    }

    bool isValid(const Texel& t) const
    {
        return std::abs(t.g) < 0.5f && t.r >= 0.0f && t.r <= m_cut_off;
    }

    // Mean of the valid texels of a ring around (x, y); false when it holds none.
    template <std::size_t N>
    bool ringMean(int x, int y, const int (&aRing)[N][2], Texel& aMean) const
    {
        float sum_r = 0.0f;
        float sum_g = 0.0f;
        float sum_b = 0.0f;
        float count = 0.0f;
        for (const int* offset : aRing)
        {
            const Texel t = texel(x + offset[0], y + offset[1]);
            if (isValid(t))
            {
                sum_r += t.r;
                sum_g += t.g;
                sum_b += t.b;
                count += 1.0f;
            }
        }
        if (count <= 0.5f)
        {
            return false;
        }
        aMean = Texel{sum_r / count, sum_g / count, sum_b / count};
        return true;
    }

    static bool isHomogeneous(float a, float b1, float b2, float b3, float b4)
    {
        float sum = 0.0f;
        float count = 0.0f;
        for (float b : {b1, b2, b3, b4})
        {
            if (b > 0.01f)
            {
                sum += b;
                count += 1.0f;
            }
        }
        if (count < 0.5f)
        {
            return true;
        }
        const float average = sum / count;
        return !(std::abs(a - average) > 0.25f * average);
    }

    Texel clean(int x, int y, Outcome& anOutcome) const
    {
        const Texel t = texel(x, y);
        if (isValid(t) && isHomogeneous(t.r, texel(x, y - 1).r, texel(x - 1, y).r,
                                        texel(x + 1, y).r, texel(x, y + 1).r))
        {
            anOutcome = KEPT;
            return t;
        }
        Texel mean{0.0f, 0.0f, 0.0f};
        if (ringMean(x, y, RING_3X3, mean))
            anOutcome = RING_3;
        else if (ringMean(x, y, RING_5X5, mean))
            anOutcome = RING_5;
        else if (ringMean(x, y, RING_7X7, mean))
            anOutcome = RING_7;
        else
            anOutcome = NO_VALID_NEIGHBOUR;
        return mean;
    }

private:
    const float* m_layers;
    int m_width;
    int m_height;
    float m_cut_off;
};

// Source at (0, 0, -100) mm, detector centre at (0, 0, 100) mm, point source,
// pixels of aPixelSize mm, cleaning on.
class CleaningScene : public umbx_test::BoxScene
{
public:
    CleaningScene(unsigned int aWidth, unsigned int aHeight, float aPixelSize)
        : BoxScene(false, Vec3<float>(0, 1, 0), aWidth, aHeight, aPixelSize, aPixelSize)
    {
        renderer.setGPUCleaning(true);
        renderer.setCPUCorrection(false);
        initialise();
    }

    // Opens an L-buffer, lets aFill fill texture 0, cleans with aCutOff and
    // closes it; then checks the cleaned L-buffer against the reference
    // computed from texture 0. Returns how many pixels ended each way.
    template <typename Fill> std::vector<unsigned int> cleanAndCompare(float aCutOff, Fill aFill)
    {
        GLint viewport[4];
        renderer.preComputeLBuffer(viewport, Vec3<float>(0, 0, 0));
        aFill();
        renderer.postComputeLBuffer(viewport, aCutOff);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

        const int width = int(renderer.getWidth());
        const int height = int(renderer.getHeight());
        const std::size_t layer = std::size_t(width) * std::size_t(height);
        const float* raw = renderer.get2DTexture(XRayRenderer::L_BUFFER);
        const std::vector<float> input(raw, raw + 3 * layer);
        const float* cleaned = renderer.getFBO(XRayRenderer::CLEANED_L_BUFFER);
        const std::vector<float> output(cleaned, cleaned + 3 * layer);

        const ReferenceCleaning reference(input.data(), width, height, aCutOff);
        std::vector<unsigned int> outcomes(OUTCOME_COUNT, 0);
        unsigned int mismatches = 0;
        for (int y = 0; y < height; ++y)
        {
            for (int x = 0; x < width; ++x)
            {
                Outcome outcome = KEPT;
                const Texel expected = reference.clean(x, y, outcome);
                ++outcomes[outcome];
                const std::size_t index = std::size_t(y) * std::size_t(width) + std::size_t(x);
                const float got[3] = {output[index], output[layer + index],
                                      output[2 * layer + index]};
                const float wanted[3] = {expected.r, expected.g, expected.b};
                for (unsigned int c = 0; c < 3; ++c)
                {
                    // Compared by value: the additive blend onto the cleared
                    // target turns -0 into +0.
                    if (!(got[c] == wanted[c]) && mismatches++ < 10)
                    {
                        ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c
                                      << ": GPU " << got[c] << ", reference " << wanted[c]
                                      << " (outcome " << outcome << ")";
                    }
                }
            }
        }
        EXPECT_EQ(mismatches, 0u);
        return outcomes;
    }
};

// Icosphere of aSubdivisions without the triangles for which aDrop(face,
// centroid direction) holds, as a mesh of separate triangles.
template <typename Drop>
PolygonMesh sphereMesh(unsigned int aSubdivisions, float aRadius, Drop aDrop)
{
    SphereMesh sphere;
    sphere.createIcosphere(aSubdivisions, aRadius);
    std::vector<float> vertices;
    for (unsigned int f = 0; f < sphere.getNumberOfFaces(); ++f)
    {
        Vec3<float> a, b, c;
        sphere.getTriangleVertices(a, b, c, f);
        if (aDrop(f, ((a + b + c) * (1.0f / 3.0f)).normalised()))
        {
            continue;
        }
        vertices.insert(vertices.end(), {a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z});
    }
    PolygonMesh mesh;
    mesh.setInternalData(GL_TRIANGLES, vertices);
    return mesh;
}

// Holes of several sizes in a sphere: every 11th triangle, and caps of
// 12 to 35 degrees about directions on both halves, the one facing the source
// and the other.
bool isInAHole(unsigned int aFace, const Vec3<float>& aDirection)
{
    const struct
    {
        Vec3<float> axis;
        float degrees;
    } caps[] = {{Vec3<float>(0.3f, 0.2f, -1.0f), 12.0f},
                {Vec3<float>(-0.5f, -0.1f, -1.0f), 22.0f},
                {Vec3<float>(0.1f, -0.7f, -1.0f), 35.0f},
                {Vec3<float>(0.6f, 0.5f, 1.0f), 25.0f}};
    for (const auto& cap : caps)
    {
        if (aDirection.dotProduct(cap.axis.normalised()) >
            std::cos(cap.degrees * 3.14159265f / 180.0f))
        {
            return true;
        }
    }
    return aFace % 11 == 0;
}

} // namespace

class CleaningGLTest : public umbx_test::GLTest
{
};

// A sphere of radius 15 mm, 110 mm from the source, on 90 x 70 pixels of 1 mm:
// a closed one with the cut-off of its bounding box (5.2 cm) and with one below
// its longest chords (3 cm), whose middle is then invalid and needs the larger
// rings; a holed one, whose holes of several sizes do too.
TEST_F(CleaningGLTest, SphereLBuffersMatchTheReferenceFilter)
{
    const struct
    {
        const char* name;
        bool holed;
        float cut_off;
        bool every_ring;
    } cases[] = {{"closed", false, 5.2f, false},
                 {"closed, tight cut-off", false, 2.2f, true},
                 {"holed", true, 5.2f, true}};
    const Matrix4x4<float> placement = Matrix4x4<float>::buildTranslationMatrix(3, -2, 10);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CleaningScene scene(90, 70, 1.0f);
        PolygonMesh mesh =
            c.holed ? sphereMesh(3, 15.0f, isInAHole)
                    : sphereMesh(4, 15.0f, [](unsigned int, const Vec3<float>&) { return false; });
        const std::vector<unsigned int> outcomes =
            scene.cleanAndCompare(c.cut_off,
                                  [&]() {
                                      scene.renderer.computeInnerSurfaceLBuffer(
                                          mesh, Vec3<float>(0, 0, 0), placement, false);
                                  });
        EXPECT_GT(outcomes[KEPT], 1000u);
        EXPECT_GT(outcomes[RING_3], 50u);
        if (c.every_ring)
        {
            EXPECT_GT(outcomes[RING_5], 0u);
            EXPECT_GT(outcomes[RING_7], 0u);
            EXPECT_GT(outcomes[NO_VALID_NEIGHBOUR], 0u);
        }
    }
}

// Random valid path lengths with isolated bad texels, spikes, square holes of
// 1 to 9 texels (some against the borders and corners) and texels on either
// side of each validity bound, at sizes that are not powers of two, down to an
// image smaller than the 7x7 ring.
TEST_F(CleaningGLTest, SyntheticLBuffersMatchTheReferenceFilter)
{
    const float cut_off = 4.0f;
    const struct
    {
        unsigned int width;
        unsigned int height;
        bool every_ring;
    } sizes[] = {{61, 47, true}, {6, 4, false}};
    for (const auto& size : sizes)
    {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        const int w = int(size.width);
        const int h = int(size.height);
        std::mt19937 random(20240611u + size.width);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<float> rgb(3 * std::size_t(w) * std::size_t(h));
        auto set = [&](int x, int y, float r, float g)
        {
            if (x < 0 || y < 0 || x >= w || y >= h)
                return;
            rgb[3 * (std::size_t(y) * std::size_t(w) + std::size_t(x))] = r;
            rgb[3 * (std::size_t(y) * std::size_t(w) + std::size_t(x)) + 1] = g;
        };
        // Invalid texels of each kind: unpaired face either way, negative, beyond the cut-off.
        const float bad[4][2] = {{1.5f, 1.0f}, {-0.7f, -1.0f}, {-0.2f, 0.0f}, {4.5f, 0.0f}};
        for (int y = 0; y < h; ++y)
        {
            // Rows 28 to 35 are mostly bad: there whole rings are left with a
            // few scattered valid texels.
            const float bad_rate = y >= 28 && y < 36 ? 0.8f : 0.06f;
            for (int x = 0; x < w; ++x)
            {
                const std::size_t i = 3 * (std::size_t(y) * std::size_t(w) + std::size_t(x));
                rgb[i] = 1.5f + unit(random);
                // Green and blue of several magnitudes: their means depend on
                // the order in which a ring is summed.
                rgb[i + 1] = 0.9f * (unit(random) - 0.5f) * std::exp2(-4.0f * unit(random));
                rgb[i + 2] = -std::exp2(6.0f * unit(random));
                const float draw = unit(random);
                if (draw < bad_rate)
                {
                    const float* kind = bad[unsigned(unit(random) * 4.0f) % 4];
                    set(x, y, kind[0], kind[1]);
                }
                else if (draw < bad_rate + 0.02f)
                {
                    rgb[i] *= 3.0f; // a spike, above the cut-off or not
                }
                else if (draw < bad_rate + 0.03f)
                {
                    rgb[i] = 0.005f; // at most 0.01: left out of the homogeneity mean
                }
            }
        }
        // The bounds: the cut-off and 0 are valid, a face balance of +-0.5 is not.
        set(w / 2, 1, cut_off, 0.0f);
        set(w / 2 + 2, 1, 0.0f, 0.49f);
        set(w / 2 + 4, 1, 1.0f, 0.5f);
        set(w / 2 + 6, 1, 1.0f, -0.5f);
        // Square holes (x0, y0, side), some against the borders and corners;
        // a row of 3-texel and one of 5-texel holes whose middles read a whole
        // 5x5 or 7x7 ring.
        std::vector<std::array<int, 3>> holes = {
            {3, 3, 1},   {10, 4, 2},  {17, 5, 3},  {26, 6, 5}, {40, 5, 7},  {54, 0, 7},
            {8, 19, 8},  {25, 19, 8}, {42, 20, 6}, {0, 38, 9}, {52, 38, 9}, {30, 40, 4},
            {11, 38, 5}, {19, 38, 5}, {38, 38, 5}, {45, 38, 5}};
        for (int x0 = 1; x0 + 3 <= w; x0 += 6)
        {
            holes.push_back({x0, 13, 3});
        }
        for (const auto& hole : holes)
        {
            for (int y = hole[1]; y < hole[1] + hole[2]; ++y)
            {
                for (int x = hole[0]; x < hole[0] + hole[2]; ++x)
                {
                    const float* kind = bad[unsigned(x + y) % 4];
                    set(x, y, kind[0], kind[1]);
                }
            }
        }

        CleaningScene scene(size.width, size.height, 1.0f);
        const std::vector<unsigned int> outcomes = scene.cleanAndCompare(
            cut_off,
            [&]()
            {
                GLint bound = 0;
                glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
                glBindTexture(GL_TEXTURE_2D, scene.renderer.getTextureId(XRayRenderer::L_BUFFER));
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGB, GL_FLOAT, rgb.data());
                glBindTexture(GL_TEXTURE_2D, GLuint(bound));
            });
        if (size.every_ring)
        {
            EXPECT_GT(outcomes[KEPT], 1000u);
            EXPECT_GT(outcomes[RING_3], 100u);
            EXPECT_GT(outcomes[RING_5], 10u);
            EXPECT_GT(outcomes[RING_7], 5u);
            EXPECT_GT(outcomes[NO_VALID_NEIGHBOUR], 0u);
        }
    }
}
