#pragma once

// Header-only helpers shared by the renderer test suites: a scene of a
// detector, a beam, a renderer and the box nodes it points at, and the
// renderer's display drawn into a float target.

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Umbravis/CubeMesh.h"
#include "Umbravis/FramebufferObject.h"
#include "Umbravis/Matrix4x4.h"
#include "Umbravis/OpenGLUtilities.h"
#include "Umbravis/PolygonMesh.h"
#include "Umbravis/SceneGraphNode.h"
#include "Umbravis/SphereMesh.h"
#include "Umbravis/XRayBeam.h"
#include "Umbravis/XRayDetector.h"
#include "Umbravis/XRayRenderer.h"

namespace umbx_test
{

// Artefact filtering of a renderer: none, cleaning on the GPU, correction on the CPU.
enum class Filtering
{
    None,
    GPUCleaning,
    CPUCorrection
};

// Readable name of a filtering, for test names.
inline std::string filteringName(Filtering aFiltering)
{
    switch (aFiltering)
    {
    case Filtering::None:
        return "NoFiltering";
    case Filtering::GPUCleaning:
        return "GPUCleaning";
    default:
        return "CPUCorrection";
    }
}

// A named case (its field `name`) on one artefact-filtering path, for
// parameterised tests that run every case on every path.
template <typename Case> struct FilteredCase
{
    Case scene;
    Filtering filtering;
};

template <typename Case> void PrintTo(const FilteredCase<Case>& aCase, std::ostream* anOutput)
{
    *anOutput << aCase.scene.name << ", " << filteringName(aCase.filtering);
}

// Every case on each of the three filtering paths.
template <typename Case>
std::vector<FilteredCase<Case>> onEveryFilteringPath(const std::vector<Case>& aCases)
{
    std::vector<FilteredCase<Case>> result;
    for (const Case& c : aCases)
    {
        for (Filtering f : {Filtering::None, Filtering::GPUCleaning, Filtering::CPUCorrection})
        {
            result.push_back({c, f});
        }
    }
    return result;
}

// Test name of a FilteredCase: its name and its filtering.
template <typename Case>
std::string filteredCaseName(const ::testing::TestParamInfo<FilteredCase<Case>>& anInfo)
{
    return std::string(anInfo.param.scene.name) + "_" + filteringName(anInfo.param.filtering);
}

// The beam of a BoxScene: one channel of 1000 photons of 0.1 MeV.
constexpr float BOX_SCENE_PHOTON_COUNT = 1000.0f;
constexpr float BOX_SCENE_ENERGY = 0.1f; // MeV
// N E of that beam (MeV): what an unattenuated pixel receives.
constexpr double BOX_SCENE_INCIDENT = double(BOX_SCENE_PHOTON_COUNT) * double(BOX_SCENE_ENERGY);

// The source sits at (0, 0, -100) mm, the detector centre at (0, 0, 100) mm.
class BoxScene
{
public:
    // Detector of aWidth x aHeight pixels of aPixelWidth x aPixelHeight mm, up anUpVector.
    BoxScene(bool aParallelFlag, const Umbravis::Vec3<float>& anUpVector, unsigned int aWidth,
             unsigned int aHeight, float aPixelWidth, float aPixelHeight)
    {
        detector.setSourcePosition(Umbravis::Vec3<float>(0, 0, -100));
        detector.setDetectorPosition(Umbravis::Vec3<float>(0, 0, 100));
        detector.setUpVector(anUpVector);
        detector.setNumberOfPixels(aWidth, aHeight);
        detector.setPixelSize(aPixelWidth, aPixelHeight);
        if (aParallelFlag)
        {
            detector.useParallelBeam();
        }
        beam.addEnergyChannel(BOX_SCENE_ENERGY, 1.0f, BOX_SCENE_PHOTON_COUNT);
    }

    // A box node (centre and size in mm) of linear attenuation coefficient aMu
    // (cm-1): an inner object, or else the outer surface.
    Umbravis::SceneGraphNode* addBox(const Umbravis::Vec3<float>& aCentre,
                                     const Umbravis::Vec3<float>& aSize, double aMu,
                                     bool anInnerFlag = true)
    {
        Umbravis::CubeMesh<float> cube;
        cube.create(1.0, GL_UNSIGNED_INT);
        nodes.emplace_back(new Umbravis::SceneGraphNode("box" + std::to_string(nodes.size()), cube,
                                                        Umbravis::Vec3<float>(0, 0, 0), nullptr));
        Umbravis::SceneGraphNode* node = nodes.back().get();
        node->getPhotonCrossSection().setLinearAttenuationCoefficient(aMu / 10.0); // mm-1
        node->setLocalTransformationMatrix(
            Umbravis::Matrix4x4<float>::buildTranslationMatrix(aCentre) *
            Umbravis::Matrix4x4<float>::buildScaleMatrix(aSize));
        if (anInnerFlag)
        {
            renderer.getInnerObjects().push_back(node);
            renderer.invalidateMaterialGroups();
        }
        else
        {
            renderer.setOuterSurface(node);
        }
        return node;
    }

    // An inner node holding aMesh (placed by its own vertices) of linear
    // attenuation coefficient aMu (cm-1).
    Umbravis::SceneGraphNode* addMesh(const Umbravis::PolygonMesh& aMesh, double aMu)
    {
        nodes.emplace_back(new Umbravis::SceneGraphNode(
            "mesh" + std::to_string(nodes.size()), aMesh, Umbravis::Vec3<float>(0, 0, 0), nullptr));
        Umbravis::SceneGraphNode* node = nodes.back().get();
        node->getPhotonCrossSection().setLinearAttenuationCoefficient(aMu / 10.0); // mm-1
        renderer.getInnerObjects().push_back(node);
        renderer.invalidateMaterialGroups();
        return node;
    }

    // An inner node holding an icosphere of 5 subdivisions (20,480 triangles),
    // radius aRadius mm, centred on aCentre, of linear attenuation coefficient aMu (mm-1).
    Umbravis::SceneGraphNode* addSphere(const Umbravis::Vec3<float>& aCentre, float aRadius,
                                        double aMu)
    {
        Umbravis::SphereMesh sphere;
        sphere.createIcosphere(5, aRadius);
        nodes.emplace_back(new Umbravis::SceneGraphNode("ball" + std::to_string(nodes.size()),
                                                        sphere, aCentre, nullptr));
        Umbravis::SceneGraphNode* node = nodes.back().get();
        node->getPhotonCrossSection().setLinearAttenuationCoefficient(aMu);
        renderer.getInnerObjects().push_back(node);
        renderer.invalidateMaterialGroups();
        return node;
    }

    void setFiltering(Filtering aFiltering)
    {
        renderer.setGPUCleaning(aFiltering == Filtering::GPUCleaning);
        renderer.setCPUCorrection(aFiltering == Filtering::CPUCorrection);
    }

    // Centre of pixel (i, j) on the detector, in mm.
    Umbravis::Vec3<double> pixelCentre(unsigned int i, unsigned int j) const
    {
        const Umbravis::Vec3<float> r = detector.getRightVector().normalised();
        const Umbravis::Vec3<float> u = detector.getUpVector();
        const Umbravis::Vec3<float> c = detector.getDetectorPosition();
        const double x =
            (i + 0.5) * detector.getPixelSizeAcross() - detector.getWidthInUnitsOfLength() / 2.0;
        const double y =
            (j + 0.5) * detector.getPixelSizeDown() - detector.getHeightInUnitsOfLength() / 2.0;
        return Umbravis::Vec3<double>(c.x + x * r.x + y * u.x, c.y + x * r.y + y * u.y,
                                      c.z + x * r.z + y * u.z);
    }

    // Origin of the ray that reaches pixel (i, j): the source, or for the parallel
    // beam the pixel's centre moved back to the source's z.
    Umbravis::Vec3<double> rayOrigin(unsigned int i, unsigned int j) const
    {
        const Umbravis::Vec3<float> s = detector.getSourcePosition();
        if (detector.getSourceShape() == Umbravis::XRayDetector::PARALLEL_BEAM)
        {
            const Umbravis::Vec3<double> p = pixelCentre(i, j);
            return Umbravis::Vec3<double>(p.x, p.y, s.z);
        }
        return Umbravis::Vec3<double>(s.x, s.y, s.z);
    }

    void initialise(GLenum aFormat = GL_RGB32F)
    {
        renderer.initialise(Umbravis::XRayRenderer::OPENGL, aFormat, &detector, &beam);
    }

    // The energy fluence after one projection under aMatrix, row by row.
    std::vector<float>
    computeImage(const Umbravis::Matrix4x4<float>& aMatrix = Umbravis::Matrix4x4<float>())
    {
        renderer.computeImage(aMatrix);
        const float* data = renderer.getFBO(Umbravis::XRayRenderer::ENERGY_FLUENCE);
        return std::vector<float>(data, data + renderer.getWidth() * renderer.getHeight());
    }

    Umbravis::XRayDetector detector;
    Umbravis::XRayBeam beam;
    Umbravis::XRayRenderer renderer;
    std::vector<std::unique_ptr<Umbravis::SceneGraphNode>> nodes;
};

// Where the line anOrigin + t (aTarget - anOrigin), 0 <= t <= aFarLimit, crosses
// the axis-aligned box [aMin, aMax] (mm), by the slab method in double precision.
struct BoxCrossing
{
    double length = 0.0; // mm inside the box, 0 when it misses
    int enter_axis = -1; // axis of the face it enters by (-1: starts inside)
    int exit_axis = -1;  // axis of the face it leaves by (-1: ends inside)
};

inline BoxCrossing crossBox(const Umbravis::Vec3<double>& aMin, const Umbravis::Vec3<double>& aMax,
                            const Umbravis::Vec3<double>& anOrigin,
                            const Umbravis::Vec3<double>& aTarget, double aFarLimit)
{
    const Umbravis::Vec3<double> d = aTarget - anOrigin;
    BoxCrossing crossing;
    double t_enter = 0.0;
    double t_exit = aFarLimit;
    for (unsigned int k = 0; k < 3; ++k)
    {
        if (std::abs(d[k]) < 1e-15)
        {
            if (anOrigin[k] < aMin[k] || anOrigin[k] > aMax[k])
            {
                return BoxCrossing();
            }
            continue;
        }
        double t0 = (aMin[k] - anOrigin[k]) / d[k];
        double t1 = (aMax[k] - anOrigin[k]) / d[k];
        if (t0 > t1)
        {
            std::swap(t0, t1);
        }
        if (t0 > t_enter)
        {
            t_enter = t0;
            crossing.enter_axis = int(k);
        }
        if (t1 < t_exit)
        {
            t_exit = t1;
            crossing.exit_axis = int(k);
        }
    }
    if (t_exit > t_enter)
    {
        crossing.length = (t_exit - t_enter) * d.length();
    }
    return crossing;
}

// Calls aRenderer.display with the camera looking straight at the detector
// quad, so that target pixel (i, j) shows texel (i, j), and reads back the red
// channel of a float target of the detector's size, row by row. The quad spans
// x in [-w/2, w/2] mm with texel column 0 at +x (right vector -x):
// x_clip = -x / (w / 2), y_clip = y / (h / 2). The bound 2-D texture, the
// matrices and the framebuffer are restored, also when display throws.
inline std::vector<float> drawDisplay(Umbravis::XRayRenderer& aRenderer, bool aRecompute, bool aLog,
                                      bool aPower, double aShift, double aScale, double aGamma)
{
    using namespace Umbravis;
    const GLsizei w = GLsizei(aRenderer.getWidth());
    const GLsizei h = GLsizei(aRenderer.getHeight());
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    std::vector<float> result(std::size_t(w) * h, -1.0f);
    {
        FramebufferObject target;
        target.attachTexture(GL_TEXTURE_2D, texture);
        target.bind();
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        pushProjectionMatrix();
        pushModelViewMatrix();
        g_current_projection_matrix.loadIdentity();
        g_current_projection_matrix[0] = -2.0f / float(w);
        g_current_projection_matrix[5] = 2.0f / float(h);
        g_current_projection_matrix[10] = 0.0f;
        g_current_modelview_matrix.loadIdentity();
        try
        {
            aRenderer.display(aRecompute, aLog, aPower, aShift, aScale, aGamma);
        }
        catch (...)
        {
            popModelViewMatrix();
            popProjectionMatrix();
            FramebufferObject::disable();
            glDeleteTextures(1, &texture);
            throw;
        }
        popModelViewMatrix();
        popProjectionMatrix();
        glReadPixels(0, 0, w, h, GL_RED, GL_FLOAT, result.data());
        FramebufferObject::disable();
    }
    glDeleteTextures(1, &texture);
    return result;
}

} // namespace umbx_test
