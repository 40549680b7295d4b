// Interactive viewer, drawing of one frame: every mesh of the scene graph lit
// in its colours, the source sample points as small spheres, the detector with
// the last X-ray image and the translucent beam.
//
// Every push of OpenGL state or of the modelview matrix in a frame is held by a
// scope guard, so a frame that fails half-way (caught and reported inside
// render) still leaves the stacks and the OpenGL state as it found them.
//
// A frame in a context that shares nothing with the interface's windows (a
// caller's own, with window management off) draws with a display program made
// there; meshes and beam upload their buffers there again. Only the X-ray image
// stays out: its textures are out of that context's reach.

#include <GL/glew.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "SimpleUMBX.h"
#include "SimpleUMBXState.h"
#include "SimpleUMBXViewer.h"
#include "Umbravis/OpenGLUtilities.h"
#include "Umbravis/PolygonMesh.h"
#include "Umbravis/SceneGraphNode.h"
#include "Umbravis/Shader.h"

namespace umbx
{

namespace
{

using Matrix = Umbravis::Matrix4x4<float>;

// Length of the vertex normals drawn with key V, in mm.
constexpr float k_vertex_normal_length = 5.0f;

// Line width back to its earlier value on every path.
class ScopedLineWidth
{
public:
    explicit ScopedLineWidth(float aWidth)
    {
        glGetIntegerv(GL_LINE_WIDTH, &m_saved);
        glLineWidth(aWidth);
    }
    ~ScopedLineWidth() { glLineWidth(GLfloat(m_saved)); }
    ScopedLineWidth(const ScopedLineWidth&) = delete;
    ScopedLineWidth& operator=(const ScopedLineWidth&) = delete;

private:
    GLint m_saved = 1;
};

// Uniform uploads by name into the display program (looked up at each use).
class DisplayUniforms
{
public:
    explicit DisplayUniforms(GLuint aProgram) : m_program(aProgram) {}

    void matrix4(const char* aName, const float* aValue) const
    {
        glUniformMatrix4fv(location(aName), 1, GL_FALSE, aValue);
    }
    void matrix3(const char* aName, const float* aValue) const
    {
        glUniformMatrix3fv(location(aName), 1, GL_FALSE, aValue);
    }
    void vector4(const char* aName, const float* aValue) const
    {
        glUniform4fv(location(aName), 1, aValue);
    }
    void vector4(const char* aName, float x, float y, float z, float w) const
    {
        glUniform4f(location(aName), x, y, z, w);
    }
    void scalar(const char* aName, float aValue) const
    {
        glUniform1fv(location(aName), 1, &aValue);
    }
    void integer(const char* aName, int aValue) const
    {
        const GLint value = aValue;
        glUniform1iv(location(aName), 1, &value);
    }

private:
    GLint location(const char* aName) const { return glGetUniformLocation(m_program, aName); }

    GLuint m_program;
};

void uploadMaterial(const DisplayUniforms& uniforms, const float* anAmbient, const float* aDiffuse,
                    const float* aSpecular, float aShininess)
{
    uniforms.vector4("material_ambient", anAmbient);
    uniforms.vector4("material_diffuse", aDiffuse);
    uniforms.vector4("material_specular", aSpecular);
    uniforms.scalar("material_shininess", aShininess);
}

// Every mesh of the scene graph, depth first from "root", last child first.
void drawSceneGraph(const DisplayUniforms& uniforms)
{
    if (!g_p_scene_graph)
        return;
    Umbravis::SceneGraphNode* root = g_p_scene_graph->findNode("root");
    if (!root)
        return;

    std::vector<Umbravis::SceneGraphNode*> stack{root};
    while (!stack.empty())
    {
        Umbravis::SceneGraphNode* node = stack.back();
        stack.pop_back();
        for (unsigned int i = 0; i < node->getNumberOfChildren(); ++i)
            stack.push_back(node->getChild(i));

        Umbravis::PolygonMesh& mesh = node->getPolygonMesh();
        if (mesh.getNumberOfVertices() == 0)
            continue;

        Umbravis::ScopedModelViewMatrix nodeMatrix;
        Umbravis::g_current_modelview_matrix =
            Umbravis::g_current_modelview_matrix * node->getWorldTransformationMatrix();
        Umbravis::applyModelViewMatrix();

        uploadMaterial(uniforms, mesh.getAmbientColour(), mesh.getDiffuseColour(),
                       mesh.getSpecularColour(), mesh.getShininess());

        if (g_show_wireframe)
            mesh.displayWireFrame();
        else
            mesh.display();

        if (g_show_vertex_normals)
        {
            ScopedLineWidth lineWidth(3.0f);
            if (mesh.getNumberOfNormals() > 0)
                mesh.displayVertexNormal(k_vertex_normal_length);
        }
    }
}

// The source marker at every sample point of the source.
void drawSource(const DisplayUniforms& uniforms)
{
    static const float ambient[4] = {0.0f, 0.39225f, 0.39225f, 1.0f};
    static const float diffuse[4] = {0.0f, 0.70754f, 0.70754f, 1.0f};
    static const float specular[4] = {0.0f, 0.708273f, 0.708273f, 1.0f};
    uploadMaterial(uniforms, ambient, diffuse, specular, 50.2f);

    for (const Umbravis::Vec3<float>& p : g_xray_detector.getSourcePositionSet())
    {
        Umbravis::ScopedModelViewMatrix pointMatrix;
        Umbravis::g_current_modelview_matrix =
            Umbravis::g_current_modelview_matrix * Matrix::buildTranslationMatrix(p);
        Umbravis::applyModelViewMatrix();
        g_xray_detector.getSourceShapeMesh().display();
    }
}

// Says, once per context, that the X-ray image is left out: it lives in textures
// that the current context cannot reach.
void warnXRayImageNotShown()
{
    static std::vector<std::uint64_t> told;
    const std::uint64_t context = Umbravis::getCurrentContextSerial();
    if (std::find(told.begin(), told.end(), context) != told.end())
        return;
    told.push_back(context);
    std::cerr << "umbxWarning:\tThe X-ray image is not shown: the current OpenGL context shares "
                 "no objects with the one that holds it."
              << std::endl;
}

// The detector with the last X-ray image, when the renderer has one that this
// context can reach; before the renderer starts there is none, and nothing is said.
void drawXRayImage()
{
    if (g_xray_renderer.getNumberOfFBOs() == 0)
        return;
    if (!Umbravis::sharesObjectsWithCurrentContext(g_xray_renderer.getContextSerial()))
    {
        warnXRayImageNotShown();
        return;
    }
    g_xray_renderer.display(true, true, false, g_display_shift, g_display_scale, 0.4);
}

void drawFrame(bool useViewerRotation)
{
    Umbravis::ScopedEnableDisableState cullFace(GL_CULL_FACE);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);

    // Declared before the program so that, on the way out, the program is
    // restored first and the camera matrix after it.
    Umbravis::ScopedModelViewMatrix cameraMatrix;
    Umbravis::Shader& shader = getDisplayShaderOfCurrentContext();
    Umbravis::ScopedShaderProgram program;
    shader.enable();
    const DisplayUniforms uniforms(shader.getProgramHandle());

    Umbravis::checkFBOStatus(__FILE__, __func__, __LINE__);

    if (useViewerRotation)
        Umbravis::g_current_modelview_matrix =
            Umbravis::g_current_modelview_matrix * g_viewer_rotation_matrix;

    const Matrix& modelview = Umbravis::g_current_modelview_matrix;
    const float* m = modelview.getData();
    const float upperLeft[9] = {m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]};
    uniforms.matrix4("g_projection_matrix", Umbravis::g_current_projection_matrix.getData());
    uniforms.matrix4("g_modelview_matrix", m);
    uniforms.matrix3("g_normal_matrix", upperLeft);
    uniforms.integer("g_use_lighting", g_lighting_enabled ? 1 : 0);

    static const float globalAmbient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
    static const float lightAmbient[4] = {0.3f, 0.3f, 0.3f, 1.0f};
    static const float lightDiffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    static const float lightSpecular[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    uniforms.vector4("light_global_ambient", globalAmbient);
    uniforms.vector4("light_ambient", lightAmbient);
    uniforms.vector4("light_diffuse", lightDiffuse);
    uniforms.vector4("light_specular", lightSpecular);
    uniforms.vector4("light_position", 0.0f, 0.0f, g_viewer_zoom, 1.0f);

    {
        Umbravis::ScopedModelViewMatrix sceneMatrix;
        Umbravis::g_current_modelview_matrix =
            Umbravis::g_current_modelview_matrix * g_scene_transformation_matrix;
        drawSceneGraph(uniforms);
    }

    drawSource(uniforms);

    glDisable(GL_CULL_FACE);

    if (g_show_detector)
        drawXRayImage();

    if (g_show_beam)
    {
        uniforms.vector4("material_ambient", 0.75f, 0.0f, 0.5f, 0.3f);
        uniforms.integer("g_use_lighting", 0);
        g_xray_detector.displayBeam();
    }
}

} // namespace

void render(bool useViewerRotation)
{
    // Without a current context (window management off and no window left) there is
    // nothing to draw into: no OpenGL call would have an effect.
    if (!glGetString(GL_VERSION))
        return;
    try
    {
        drawFrame(useViewerRotation);
        Umbravis::checkFBOStatus(__FILE__, __func__, __LINE__);
    }
    catch (const std::exception& error)
    {
        std::cerr << error.what() << std::endl;
    }
}

} // namespace umbx
