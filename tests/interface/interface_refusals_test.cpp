// Values the interface refuses: each refused call throws an exception naming the
// function and the value, and leaves the whole simulation state as it was. No
// OpenGL context: the renderer never starts here.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "SimpleUMBX.h"
#include "SimpleUMBXState.h"
#include "Umbravis/OpenGLUtilities.h"
#include "Umbravis/PhotonCrossSection.h"
#include "Umbravis/SceneGraphNode.h"
#include "interface/InterfaceTestSupport.h"

namespace
{

using Rows = std::vector<std::vector<float>>;

const double k_nan = std::nan("");
const double k_inf = HUGE_VAL;

// A source 400 mm before and a detector 100 mm behind the origin on x, up -z, 640 x 320
// pixels of 0.5 mm; cube A (2 cm, 0.5 cm-1) and cube B (1 cm, water of 1 g/cm3) under
// the root; the scene turned by 30 degrees about z.
void setKnownState()
{
    umbx::g_source_position_set = umbx::g_detector_position_set = umbx::g_up_vector_set = false;
    umbx::setSourcePosition(-40, 0, 0, "cm");
    umbx::setDetectorPosition(10, 0, 0, "cm");
    umbx::setDetectorUpVector(0, 0, -1);
    umbx::g_xray_detector.setPixelSize(0.5f, 0.5f); // any earlier size fits 640 x 320 pixels
    umbx::setDetectorNumberOfPixels(640, 320);
    umbx::setDetectorPixelSize(0.5, 0.5, "mm");
    umbx::removePolygonMeshesFromSceneGraph();
    umbx::makeCube("A", 2, "cm");
    umbx::setMu("A", 0.5, "cm-1");
    umbx::makeCube("B", 1, "cm");
    umbx::setCompound("B", "H2O");
    umbx::setDensity("B", 1.0, "g/cm3");
    umbx::resetSceneTransformation();
    umbx::rotateScene(30, 0, 0, 1);
    Umbravis::g_current_modelview_matrix = Umbravis::Matrix4x4<float>();
}

// Everything a refused call could have changed.
struct State
{
    std::vector<double> source, detector, up, right, size;
    std::vector<int> pixels;
    float pixel_across, pixel_down;
    bool source_set, detector_set, up_set;
    Rows scene, node_a;
    std::vector<double> local_b, box_a;
    std::vector<double> modelview;
    std::vector<std::string> children;
    Umbravis::PhotonCrossSection material_a, material_b;
};

State currentState()
{
    State s;
    s.source = umbx::getSourcePosition("mm");
    s.detector = umbx::getDetectorPosition("mm");
    s.up = umbx::getDetectorUpVector();
    s.right = umbx::getDetectorRightVector();
    s.size = umbx::getDetectorSize("mm");
    s.pixels = umbx::getDetectorNumberOfPixels();
    s.pixel_across = umbx::g_xray_detector.getPixelSizeAcross();
    s.pixel_down = umbx::g_xray_detector.getPixelSizeDown();
    s.source_set = umbx::g_source_position_set;
    s.detector_set = umbx::g_detector_position_set;
    s.up_set = umbx::g_up_vector_set;
    s.scene = umbx::getSceneTransformationMatrix();
    s.node_a = umbx::getNodeTransformationMatrix("A");
    s.local_b = umbx::getLocalTransformationMatrix("B");
    s.box_a = umbx::getNodeOnlyBoundingBox("A", "mm");
    s.modelview = Umbravis::g_current_modelview_matrix.getAsVector();
    for (unsigned int i = 0; i < umbx::getNumberOfChildren("root"); ++i)
        s.children.push_back(umbx::getChildLabel("root", i));
    s.material_a = umbx::g_p_scene_graph->findNode("A")->getPhotonCrossSection();
    s.material_b = umbx::g_p_scene_graph->findNode("B")->getPhotonCrossSection();
    return s;
}

void expectSameState(const State& a, const State& b)
{
    EXPECT_EQ(a.source, b.source);
    EXPECT_EQ(a.detector, b.detector);
    EXPECT_EQ(a.up, b.up);
    EXPECT_EQ(a.right, b.right);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_EQ(a.pixel_across, b.pixel_across);
    EXPECT_EQ(a.pixel_down, b.pixel_down);
    EXPECT_EQ(a.source_set, b.source_set);
    EXPECT_EQ(a.detector_set, b.detector_set);
    EXPECT_EQ(a.up_set, b.up_set);
    EXPECT_EQ(a.scene, b.scene);
    EXPECT_EQ(a.node_a, b.node_a);
    EXPECT_EQ(a.local_b, b.local_b);
    EXPECT_EQ(a.box_a, b.box_a);
    EXPECT_EQ(a.modelview, b.modelview);
    EXPECT_EQ(a.children, b.children);
    EXPECT_TRUE(a.material_a == b.material_a);
    EXPECT_TRUE(a.material_b == b.material_b);
    EXPECT_EQ(a.material_a.getLabel(), b.material_a.getLabel());
    EXPECT_EQ(a.material_b.getLabel(), b.material_b.getLabel());
}

struct RefusedCall
{
    const char* name;
    std::function<void()> call;
    std::string message;  // first line of the exception's text, after "Error: "
    std::string function; // the throwing function
    std::function<void()> prepare = [] {};
};

void PrintTo(const RefusedCall& c, std::ostream* os)
{
    *os << c.name;
}

// Leaves the ends of the beam and the up vector unset for the tests that follow, as
// they were before any of them was given.
class InterfaceValues : public ::testing::Test
{
protected:
    void TearDown() override
    {
        umbx::g_source_position_set = umbx::g_detector_position_set = umbx::g_up_vector_set = false;
    }
};

class RefusedValue : public InterfaceValues, public ::testing::WithParamInterface<RefusedCall>
{
};

TEST_P(RefusedValue, ThrowsNamingTheValueAndChangesNothing)
{
    const RefusedCall& c = GetParam();
    setKnownState();
    c.prepare();
    const State before = currentState();
    const std::string text = umbx_test::thrownText(c.call);
    EXPECT_EQ(text.substr(0, text.find('\n')), "Error: " + c.message);
    EXPECT_NE(text.find("\t- in Function: " + c.function + "\n"), std::string::npos) << text;
    expectSameState(before, currentState());
}

const std::string k_density = "): it must be finite and not negative.";
const std::string k_mu = "): it must be finite and not negative.";
const std::string k_reach = ": every coordinate must be finite and within 1e18 mm of the origin.";
const std::string k_pixel = "): it must be positive and keep the detector of 640 x 320 pixels "
                            "within 1e18 mm.";
const std::string k_up = ": it must be finite and not zero.";
const std::string k_rotation = "): the angle must be finite and the axis finite and not zero.";

std::vector<float> column(float a, float b, float c, float d)
{
    return {a, b, c, d};
}

INSTANTIATE_TEST_SUITE_P(
    Interface, RefusedValue,
    ::testing::Values(
        // Materials.
        RefusedCall{"density_inf", [] { umbx::setDensity("B", k_inf, "g/cm3"); },
                    "ERROR: Invalid density (inf g/cm3" + k_density, "setDensity"},
        RefusedCall{"density_nan", [] { umbx::setDensity("B", k_nan, "g.cm-3"); },
                    "ERROR: Invalid density (nan g.cm-3" + k_density, "setDensity"},
        RefusedCall{"density_negative", [] { umbx::setDensity("B", -1, "g/cm3"); },
                    "ERROR: Invalid density (-1 g/cm3" + k_density, "setDensity"},
        RefusedCall{"density_beyond_float", [] { umbx::setDensity("B", 1e39, "g/cm3"); },
                    "ERROR: Invalid density (1e+39 g/cm3" + k_density, "setDensity"},
        RefusedCall{"mu_nan", [] { umbx::setMu("A", k_nan, "cm-1"); },
                    "ERROR: Invalid linear attenuation coefficient (nan cm-1" + k_mu,
                    "setLinearAttenuationCoefficient"},
        RefusedCall{"mu_negative", [] { umbx::setLinearAttenuationCoefficient("A", -0.1, "cm-1"); },
                    "ERROR: Invalid linear attenuation coefficient (-0.1 cm-1" + k_mu,
                    "setLinearAttenuationCoefficient"},
        RefusedCall{"mu_inf", [] { umbx::setMu("A", k_inf, "cm-1"); },
                    "ERROR: Invalid linear attenuation coefficient (inf cm-1" + k_mu,
                    "setLinearAttenuationCoefficient"},
        RefusedCall{"mass_attenuation_negative",
                    [] { umbx::setMassAttenuationCoefficient("A", -2, "cm2/g"); },
                    "ERROR: Invalid mass attenuation coefficient (-2 cm2/g" + k_mu,
                    "setMassAttenuationCoefficient"},
        // A failed change of kind leaves the former material whole.
        RefusedCall{"element_unknown", [] { umbx::setElement("B", "Xx"); },
                    "ERROR: Element (name: Xx) not found.", "getElement"},
        RefusedCall{"element_number_zero",
                    [] { umbx::setElement("B", static_cast<unsigned short>(0)); },
                    "ERROR: Element (atomic number: 0) not found.", "getElement"},
        RefusedCall{"compound_unknown", [] { umbx::setCompound("A", "Qq2"); },
                    "ERROR: Element (name: Qq) not found.", "getElement"},
        // Refused texts leave the former material, label and density of B whole.
        RefusedCall{"compound_unclosed", [] { umbx::setCompound("B", "Ca(OH"); },
                    "Cannot read the compound \"Ca(OH\": the bracket '(' at position 3 is not "
                    "closed",
                    "parseCompound"},
        RefusedCall{"compound_empty", [] { umbx::setCompound("B", ""); },
                    "Did not recognise the material ", "useCompound"},
        RefusedCall{"mixture_sign", [] { umbx::setMixture("B", "Ti-6Al-4V"); },
                    "Cannot read the mixture \"Ti-6Al-4V\": a weight takes no sign, found '-' "
                    "at position 3",
                    "parseMixture"},
        RefusedCall{"mixture_weight_missing", [] { umbx::setMixture("B", "Ti90Al6V"); },
                    "Cannot read the mixture \"Ti90Al6V\": the element \"V\" at position 8 has "
                    "no weight, found the end of the text",
                    "addMixtureComponent"},
        // Detector and source.
        RefusedCall{"pixel_size_nan", [] { umbx::setDetectorPixelSize(k_nan, 0.5, "mm"); },
                    "ERROR: Invalid pixel size (nan x 0.5 mm" + k_pixel, "setDetectorPixelSize"},
        RefusedCall{"pixel_size_zero", [] { umbx::setDetectorPixelSize(0, 0, "mm"); },
                    "ERROR: Invalid pixel size (0 x 0 mm" + k_pixel, "setDetectorPixelSize"},
        RefusedCall{"pixel_size_negative", [] { umbx::setDetectorPixelSize(0.5, -0.5, "mm"); },
                    "ERROR: Invalid pixel size (0.5 x -0.5 mm" + k_pixel, "setDetectorPixelSize"},
        RefusedCall{"pixel_size_huge", [] { umbx::setDetectorPixelSize(1e30, 1e30, "mm"); },
                    "ERROR: Invalid pixel size (1e+30 x 1e+30 mm" + k_pixel,
                    "setDetectorPixelSize"},
        // 640 pixels of 1.6e12 km: 1.024e18 mm.
        RefusedCall{"pixel_size_too_wide", [] { umbx::setDetectorPixelSize(1.6e12, 1, "km"); },
                    "ERROR: Invalid pixel size (1.6e+12 x 1 km" + k_pixel, "setDetectorPixelSize"},
        RefusedCall{"pixel_size_below_float", [] { umbx::setDetectorPixelSize(1e-50, 1, "um"); },
                    "ERROR: Invalid pixel size (1e-50 x 1 um" + k_pixel, "setDetectorPixelSize"},
        // 1e15 mm pixels fit 640 across, not 2000.
        RefusedCall{"pixel_count_too_wide", [] { umbx::setDetectorNumberOfPixels(2000, 320); },
                    "ERROR: Invalid number of pixels (2000 x 320): pixels of 1e+15 x 0.5 mm "
                    "would make the detector larger than 1e18 mm.",
                    "setDetectorNumberOfPixels",
                    [] { umbx::setDetectorPixelSize(1e15, 0.5, "mm"); }},
        RefusedCall{"source_nan", [] { umbx::setSourcePosition(k_nan, 0, 0, "cm"); },
                    "ERROR: Invalid source position (nan, 0, 0 cm)" + k_reach, "setSourcePosition"},
        RefusedCall{"source_inf", [] { umbx::setSourcePosition(-40, k_inf, 0, "cm"); },
                    "ERROR: Invalid source position (-40, inf, 0 cm)" + k_reach,
                    "setSourcePosition"},
        RefusedCall{"source_beyond_reach", [] { umbx::setSourcePosition(-2e15, 0, 0, "m"); },
                    "ERROR: Invalid source position (-2e+15, 0, 0 m)" + k_reach,
                    "setSourcePosition"},
        RefusedCall{"detector_nan", [] { umbx::setDetectorPosition(10, 0, k_nan, "cm"); },
                    "ERROR: Invalid detector position (10, 0, nan cm)" + k_reach,
                    "setDetectorPosition"},
        RefusedCall{"detector_inf", [] { umbx::setDetectorPosition(-k_inf, 0, 0, "mm"); },
                    "ERROR: Invalid detector position (-inf, 0, 0 mm)" + k_reach,
                    "setDetectorPosition"},
        RefusedCall{"up_zero", [] { umbx::setDetectorUpVector(0, 0, 0); },
                    "ERROR: Invalid up vector (0, 0, 0)" + k_up, "setDetectorUpVector"},
        RefusedCall{"up_nan", [] { umbx::setDetectorUpVector(0, k_nan, 1); },
                    "ERROR: Invalid up vector (0, nan, 1)" + k_up, "setDetectorUpVector"},
        RefusedCall{"up_inf", [] { umbx::setDetectorUpVector(-k_inf, 0, 0); },
                    "ERROR: Invalid up vector (-inf, 0, 0)" + k_up, "setDetectorUpVector"},
        // Below the smallest double (1e-330 read as a double is 0): no direction even in
        // double precision.
        RefusedCall{"up_beyond_double",
                    [] { umbx::setDetectorUpVector(0, std::strtod("1e-330", nullptr), 0); },
                    "ERROR: Invalid up vector (0, 0, 0)" + k_up, "setDetectorUpVector"},
        // Transformations.
        RefusedCall{"rotate_scene_zero_axis", [] { umbx::rotateScene(30, 0, 0, 0); },
                    "ERROR: Invalid rotation (30 degrees about (0, 0, 0)" + k_rotation,
                    "rotateScene"},
        RefusedCall{"rotate_scene_nan_angle", [] { umbx::rotateScene(k_nan, 0, 0, 1); },
                    "ERROR: Invalid rotation (nan degrees about (0, 0, 1)" + k_rotation,
                    "rotateScene"},
        RefusedCall{"rotate_node_zero_axis", [] { umbx::rotateNode("A", 90, 0, 0, 0); },
                    "ERROR: Invalid rotation (90 degrees about (0, 0, 0)" + k_rotation,
                    "rotateNode"},
        RefusedCall{"rotate_view_inf_axis", [] { umbx::rotateModelView(10, 0, k_inf, 0); },
                    "ERROR: Invalid rotation (10 degrees about (0, inf, 0)" + k_rotation,
                    "rotateModelView"},
        RefusedCall{"scale_scene_nan", [] { umbx::scaleScene(1, k_nan, 1); },
                    "ERROR: Invalid scale factors (1, nan, 1): every value must be finite.",
                    "scaleScene"},
        RefusedCall{"translate_scene_beyond_float", [] { umbx::translateScene(1e36, 0, 0, "m"); },
                    "ERROR: Invalid translation (1e+39, 0, 0 mm): every value must be finite.",
                    "translateScene"},
        RefusedCall{"translate_node_inf", [] { umbx::translateNode("A", 0, 0, k_inf, "cm"); },
                    "ERROR: Invalid translation (0, 0, inf mm): every value must be finite.",
                    "translateNode"},
        RefusedCall{"scale_node_nan", [] { umbx::scaleNode("A", k_nan, 1, 1, "mm"); },
                    "ERROR: Invalid scale factors (nan, 1, 1): every value must be finite.",
                    "scaleNode"},
        RefusedCall{"shear_node_inf", [] { umbx::shearNode("A", 0, 0, 0, 0, 0, -k_inf); },
                    "ERROR: Invalid shear factors (0, 0, 0, 0, 0, -inf): every value must be "
                    "finite.",
                    "shearNode"},
        RefusedCall{"scene_matrix_nan",
                    []
                    {
                        umbx::setSceneTransformationMatrix({column(1, 0, 0, 0), column(0, 1, 0, 0),
                                                            column(0, 0, 1, 0),
                                                            column(5, float(k_nan), 7, 1)});
                    },
                    "ERROR: Invalid matrix value nan (value 13): it must be finite.",
                    "Vector2umbxMatrix"},
        RefusedCall{"node_matrix_inf",
                    []
                    {
                        umbx::setNodeTransformationMatrix(
                            "A", {column(float(k_inf), 0, 0, 0), column(0, 1, 0, 0),
                                  column(0, 0, 1, 0), column(0, 0, 0, 1)});
                    },
                    "ERROR: Invalid matrix value inf (value 0): it must be finite.",
                    "Vector2umbxMatrix"},
        RefusedCall{"local_matrix_beyond_float",
                    []
                    {
                        std::vector<double> m = Umbravis::Matrix4x4<float>().getAsVector();
                        m[14] = 1e300;
                        umbx::setLocalTransformationMatrix("B", m);
                    },
                    "ERROR: Invalid matrix value 1e+300 (value 14): it must be finite.",
                    "setLocalTransformationMatrix"},
        // Primitives, replacing node A or adding node C.
        RefusedCall{"cube_negative", [] { umbx::makeCube("A", -1, "cm"); },
                    "ERROR: Invalid cube edge length (-1 cm): it must be positive and at most "
                    "1e18 mm.",
                    "makeCube"},
        RefusedCall{"cube_zero", [] { umbx::makeCube("C", 0, "mm"); },
                    "ERROR: Invalid cube edge length (0 mm): it must be positive and at most "
                    "1e18 mm.",
                    "makeCube"},
        RefusedCall{"cube_nan", [] { umbx::makeCube("C", k_nan, "mm"); },
                    "ERROR: Invalid cube edge length (nan mm): it must be positive and at most "
                    "1e18 mm.",
                    "makeCube"},
        RefusedCall{"cube_beyond_reach", [] { umbx::makeCube("C", 2e12, "km"); },
                    "ERROR: Invalid cube edge length (2e+12 km): it must be positive and at "
                    "most 1e18 mm.",
                    "makeCube"},
        // Sizes judged as the builders store them: 1e-45 mm is the float 1.4e-45, whose half
        // (the cube's half edge, the cylinder's half height) rounds to 0.
        RefusedCall{"cube_half_edge_rounds_to_zero", [] { umbx::makeCube("C", 1e-45, "mm"); },
                    "ERROR: Invalid cube edge length (1e-45 mm): it must be positive and at "
                    "most 1e18 mm.",
                    "makeCube"},
        RefusedCall{"cube_tiny_once_in_mm", [] { umbx::makeCube("A", 1e-42, "um"); },
                    "ERROR: Invalid cube edge length (1e-42 um): it must be positive and at "
                    "most 1e18 mm.",
                    "makeCube"},
        RefusedCall{"cylinder_half_height_rounds_to_zero",
                    [] { umbx::makeCylinder("C", 16, 1e-45, 5, "mm"); },
                    "ERROR: Invalid cylinder height and radius (1e-45 and 5 mm): they must be "
                    "positive and at most 1e18 mm.",
                    "makeCylinder"},
        RefusedCall{"cylinder_negative_radius", [] { umbx::makeCylinder("A", 16, 30, -5, "mm"); },
                    "ERROR: Invalid cylinder height and radius (30 and -5 mm): they must be "
                    "positive and at most 1e18 mm.",
                    "makeCylinder"},
        RefusedCall{"cylinder_nan_height", [] { umbx::makeCylinder("C", 16, k_nan, 5, "mm"); },
                    "ERROR: Invalid cylinder height and radius (nan and 5 mm): they must be "
                    "positive and at most 1e18 mm.",
                    "makeCylinder"},
        RefusedCall{"cylinder_too_many_sectors",
                    [] { umbx::makeCylinder("C", 4000000000u, 30, 5, "mm"); },
                    "ERROR: Invalid number of cylinder sectors (4000000000): it must be at most "
                    "1000000.",
                    "makeCylinder"},
        RefusedCall{
            "isosurface_zero_spacing",
            [] { umbx::makeIsoSurface("C", 1, std::vector<short>(8, 2), 2, 2, 2, 1, 0, 1, 0); },
            "ERROR: Invalid voxel spacing (1, 0, 1 mm): it must be positive and at most "
            "1e18 mm.",
            "makeIsoSurface"},
        RefusedCall{
            "isosurface_negative_spacing",
            [] { umbx::makeIsoSurface("A", 1, std::vector<short>(8, 2), 2, 2, 2, -1, 1, 1, 0); },
            "ERROR: Invalid voxel spacing (-1, 1, 1 mm): it must be positive and at "
            "most 1e18 mm.",
            "makeIsoSurface"}),
    [](const ::testing::TestParamInfo<RefusedCall>& info) { return std::string(info.param.name); });

// A matrix whose last row (values 3, 7, 11, 15) is not (0, 0, 0, 1) is refused by every
// setter of the scene, root and node matrices, in both forms: each entry of that row
// non-zero in turn, and w other than 1.
std::vector<RefusedCall> projectiveMatrixCalls()
{
    struct Kind
    {
        const char* name;
        unsigned int index;
        float value;
        const char* row;
    };
    const Kind kinds[] = {{"x", 3, 0.5f, "(0.5, 0, 0, 1)"},
                          {"y", 7, -2.0f, "(0, -2, 0, 1)"},
                          {"z", 11, 0.25f, "(0, 0, 0.25, 1)"},
                          {"w", 15, 2.0f, "(0, 0, 0, 2)"}};
    static std::vector<std::string> names; // the cases keep pointers to their names
    names.reserve(16);
    std::vector<RefusedCall> calls;
    for (const Kind& kind : kinds)
    {
        // A translation by (5, 6, 7) with one entry of its last row changed.
        std::vector<double> values =
            Umbravis::Matrix4x4<float>::buildTranslationMatrix(5, 6, 7).getAsVector();
        values[kind.index] = kind.value;
        const Rows rows = umbx::umbxMatrix2Vector(Umbravis::Matrix4x4<float>(values));
        const std::string message = std::string("ERROR: Invalid matrix with the last row ") +
                                    kind.row +
                                    ": the last row must be (0, 0, 0, 1); projective matrices "
                                    "cannot place objects.";
        const auto add = [&](const char* setter, std::function<void()> call)
        {
            names.push_back(std::string(setter) + "_last_row_" + kind.name);
            calls.push_back(RefusedCall{names.back().c_str(), std::move(call), message, setter});
        };
        add("setSceneTransformationMatrix", [rows] { umbx::setSceneTransformationMatrix(rows); });
        add("setRootTransformationMatrix", [rows] { umbx::setRootTransformationMatrix(rows); });
        add("setNodeTransformationMatrix",
            [rows] { umbx::setNodeTransformationMatrix("A", rows); });
        add("setLocalTransformationMatrix",
            [values] { umbx::setLocalTransformationMatrix("B", values); });
    }
    return calls;
}

INSTANTIATE_TEST_SUITE_P(ProjectiveMatrices, RefusedValue,
                         ::testing::ValuesIn(projectiveMatrixCalls()),
                         [](const ::testing::TestParamInfo<RefusedCall>& info)
                         { return std::string(info.param.name); });

// The edges just inside what is refused still work.
TEST_F(InterfaceValues, EdgesOfTheRefusedRangesAreAccepted)
{
    setKnownState();
    umbx::setDensity("B", 0, "g/cm3"); // vacuum
    EXPECT_EQ(umbx::getDensity("B"), 0.0);
    umbx::setMu("A", 0, "cm-1");
    umbx::setDetectorPixelSize(1e-3, 1.5625e15, "mm"); // 320 rows of it: 5e17 mm
    umbx::setDetectorUpVector(1, 0, -1e-3);            // tilted: a thousandth across the beam
    umbx::setSourcePosition(99.999, 0, 0, "mm");       // a micrometre before the detector
    umbx::setDetectorPosition(1e18, 0, 0, "mm");
    umbx::rotateScene(0, 0, 0, 1e-10);
    umbx::makeCube("C", 1e-3, "um");
    const std::vector<double> size = umbx::getDetectorSize("mm");
    EXPECT_NEAR(size.at(0), 0.64, 1e-7);
    EXPECT_NEAR(size.at(1), 5e17, 5e17 * 1e-7);
}

// Each setter judges its own value only: the ends of the beam and the up vector can be
// set in any order, through states that make no image (the source on the detector's
// centre, a beam along the up vector), which only a computation refuses.
TEST_F(InterfaceValues, GeometryIsTakenInAnyOrder)
{
    setKnownState();
    umbx::setDetectorUpVector(1, 0, 0);      // along the beam held now
    umbx::setSourcePosition(10, 0, 0, "cm"); // on the detector's centre
    umbx::setDetectorPosition(0, 0, 10, "cm");
    umbx::setSourcePosition(0, 0, -40, "cm"); // beam along +z, up +x: sound again
    EXPECT_EQ(umbx::getDetectorRightVector(), (std::vector<double>{0, 1, 0}));
    EXPECT_EQ(umbx::getSourcePosition("cm"), (std::vector<double>{0, 0, -40}));
    EXPECT_EQ(umbx::getDetectorPosition("cm"), (std::vector<double>{0, 0, 10}));
    EXPECT_EQ(umbx::getDetectorUpVector(), (std::vector<double>{1, 0, 0}));
    EXPECT_NO_THROW(umbx::g_xray_detector.checkGeometry());

    // The same end state set directly, in the usual order, is the same detector.
    const std::vector<double> right = umbx::getDetectorRightVector();
    setKnownState();
    umbx::setSourcePosition(0, 0, -40, "cm");
    umbx::setDetectorPosition(0, 0, 10, "cm");
    umbx::setDetectorUpVector(1, 0, 0);
    EXPECT_EQ(umbx::getDetectorRightVector(), right);

    // A degenerate state is kept as given, and judged by the detector.
    umbx::setSourcePosition(0, 0, 10, "cm");
    EXPECT_EQ(umbx_test::thrownText([] { umbx::g_xray_detector.checkGeometry(); })
                  .rfind("Error: The source (0, 0, 100) mm lies on the detector's centre: the "
                         "beam has no direction. Move the source or the detector.\n",
                         0),
              0u);
    umbx::setSourcePosition(-40, 0, 10, "cm");
    EXPECT_EQ(umbx_test::thrownText([] { umbx::g_xray_detector.checkGeometry(); })
                  .rfind("Error: The detector's up vector (1, 0, 0) runs along the beam from the "
                         "source (-400, 0, 100) mm to the detector's centre (0, 0, 100) mm: the "
                         "detector would have no width. Change the up vector or move the source "
                         "or the detector.\n",
                         0),
              0u);
}

// Directions are measured in double precision: vectors whose length single precision
// loses (underflow, overflow) are the directions they point in.
TEST_F(InterfaceValues, DirectionsBeyondSinglePrecisionAreTaken)
{
    setKnownState();
    for (const double scale : {1e-30, 1e-45, 1e20, 1e39, 1e300})
    {
        umbx::setDetectorUpVector(0, 0, -scale);
        EXPECT_EQ(umbx::getDetectorUpVector(), (std::vector<double>{0, 0, -1})) << scale;
    }
    umbx::setDetectorUpVector(0, 3e-30, -4e-30);
    const std::vector<double> up = umbx::getDetectorUpVector();
    EXPECT_FLOAT_EQ(float(up.at(1)), 0.6f);
    EXPECT_FLOAT_EQ(float(up.at(2)), -0.8f);

    // A rotation about an axis of any finite length equals the one about its unit axis.
    const auto sceneAfter = [](double x, double y, double z)
    {
        umbx::resetSceneTransformation();
        umbx::rotateScene(10, x, y, z);
        return umbx::getSceneTransformationMatrix();
    };
    EXPECT_EQ(sceneAfter(0, 1e20, 0), sceneAfter(0, 1, 0));
    EXPECT_EQ(sceneAfter(0, 0, 1e-40), sceneAfter(0, 0, 1));
    const auto nodeAfter = [](double x, double y, double z)
    {
        umbx::setLocalTransformationMatrix("A", Umbravis::Matrix4x4<float>().getAsVector());
        umbx::rotateNode("A", 10, x, y, z);
        return umbx::getLocalTransformationMatrix("A");
    };
    EXPECT_EQ(nodeAfter(0, 1e-25, 0), nodeAfter(0, 1, 0));
    const auto viewAfter = [](double x, double y, double z)
    {
        Umbravis::g_current_modelview_matrix = Umbravis::Matrix4x4<float>();
        umbx::rotateModelView(10, x, y, z);
        return Umbravis::g_current_modelview_matrix.getAsVector();
    };
    EXPECT_EQ(viewAfter(1e-30, 0, 0), viewAfter(1, 0, 0));
    Umbravis::g_current_modelview_matrix = Umbravis::Matrix4x4<float>();
    umbx::resetSceneTransformation();
}

} // namespace
