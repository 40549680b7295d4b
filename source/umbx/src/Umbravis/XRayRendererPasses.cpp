// The renderer's passes. They cooperate through the five targets:
//   framebuffer 0  L-buffer: per pixel, sum over fragments of +-0.1 s (red),
//                  face balance (green), -0.1 s (blue); s is the distance to the
//                  detector plane along the ray, so red is the path length in cm;
//   framebuffer 1  cleaned L-buffer (or texture 1 replaced by the CPU correction);
//   framebuffer 2  cumulated inner L-buffers (only with an outer surface);
//   framebuffer 3  energy fluence, the X-ray image;
//   framebuffer 4  sum of mu x, one layer of the 3-D texture per energy channel.
// Every pass pushes the state it changes and pops it on every path (scope
// guards); the L-buffer is opened by preComputeLBuffer and closed by
// postComputeLBuffer, and an exception in between closes it as well.

#include "Umbravis/XRayRenderer.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "RendererUniforms.h"
#include "Umbravis/MeshEnclosure.h"
#include "Umbravis/OpenGLUtilities.h"

namespace Umbravis
{

using namespace RendererUniforms;

namespace
{

// Saves the viewport and restores it on destruction.
class ScopedViewport
{
public:
    ScopedViewport() { glGetIntegerv(GL_VIEWPORT, m_viewport); }
    ~ScopedViewport() { glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]); }
    ScopedViewport(const ScopedViewport&) = delete;
    ScopedViewport& operator=(const ScopedViewport&) = delete;

private:
    GLint m_viewport[4];
};

// Binds aTexture to aTarget with nearest filtering for the lifetime of the object,
// then gives it back its linear filtering (the targets are displayed filtered). A
// full-screen pass reads each texel at its centre: with linear filtering the centre
// (i + 0.5) / W is not exact in float unless W is a power of two, and the read
// would mix in a little of the neighbours (of the next layer, for the 3-D texture).
class ScopedNearestTexture
{
public:
    ScopedNearestTexture(GLenum aTarget, GLuint aTexture) : m_target(aTarget)
    {
        glBindTexture(aTarget, aTexture);
        glTexParameteri(aTarget, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(aTarget, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    ~ScopedNearestTexture()
    {
        glTexParameteri(m_target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(m_target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    ScopedNearestTexture(const ScopedNearestTexture&) = delete;
    ScopedNearestTexture& operator=(const ScopedNearestTexture&) = delete;

private:
    GLenum m_target;
};

// Swaps the front face's winding for the lifetime of the object when
// aMirroredFlag is set, and gives the previous one back. A transformation with
// a negative determinant turns a mesh's counter-clockwise faces clockwise on
// the screen: swapping keeps the faces that look towards the source front faces.
class ScopedMirroredFrontFace
{
public:
    explicit ScopedMirroredFrontFace(bool aMirroredFlag) : m_active(aMirroredFlag)
    {
        if (m_active)
        {
            glGetIntegerv(GL_FRONT_FACE, &m_previous);
            glFrontFace(m_previous == GL_CW ? GL_CCW : GL_CW);
        }
    }
    ~ScopedMirroredFrontFace()
    {
        if (m_active)
        {
            glFrontFace(GLenum(m_previous));
        }
    }
    ScopedMirroredFrontFace(const ScopedMirroredFrontFace&) = delete;
    ScopedMirroredFrontFace& operator=(const ScopedMirroredFrontFace&) = delete;

private:
    bool m_active;
    GLint m_previous = GL_CCW;
};

// Orthographic projection of the unit square, near -1, far 1.
Matrix4x4<float> unitSquareProjection()
{
    Matrix4x4<float> m;
    m[0] = 2.0f;
    m[5] = 2.0f;
    m[10] = -1.0f;
    m[12] = -1.0f;
    m[13] = -1.0f;
    m[14] = -0.0f;
    m[15] = 1.0f;
    return m;
}

// Orthographic unit square and identity modelview, made current and uploaded to aProgram.
void loadUnitSquareMatrices(GLuint aProgram)
{
    g_current_projection_matrix = unitSquareProjection();
    g_current_modelview_matrix.loadIdentity();
    setUniformMatrix(aProgram, "g_projection_matrix", g_current_projection_matrix);
    setUniformMatrix(aProgram, "g_modelview_matrix", g_current_modelview_matrix);
}

// Additive blending (destination + source) when anAddFlag, else blending off.
void setAdditiveBlending(bool anAddFlag)
{
    if (anAddFlag)
    {
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
    }
    else
    {
        glDisable(GL_BLEND);
    }
}

// Diagonal (mm) of the world-space box around the mesh's bounding box mapped by
// aTransformation. The mesh's own box alone would be wrong for a scaled mesh:
// the cleaning would then reject every path longer than the unscaled diagonal.
float boundingBoxDiagonal(const PolygonMesh& aMesh, const Matrix4x4<float>& aTransformation)
{
    Vec3<float> world_min, world_max;
    worldBox(aMesh, aTransformation, world_min, world_max);
    return (world_max - world_min).length();
}

// Cut-off (cm) of a group whose nodes' world boxes have diagonals summing to
// aDiagonalSum mm: no valid sum of their path lengths is longer, also where
// they overlap. The scene matrix acts after the world matrices and may stretch
// the paths; a rigid one (stretch 1 up to rounding) leaves the bound as it is.
float groupCutOff(float aDiagonalSum, double aSceneStretch)
{
    if (aSceneStretch > 1.0 + 1e-6)
    {
        aDiagonalSum *= float(aSceneStretch);
    }
    return aDiagonalSum / 10.0f;
}

} // namespace

// Keeps an L-buffer open for the lifetime of the object: preComputeLBuffer on
// construction, postComputeLBuffer in finish, and on an exception the state
// pushed by preComputeLBuffer is popped without cleaning.
class XRayRenderer::OpenLBuffer
{
public:
    OpenLBuffer(XRayRenderer& aRenderer, const Vec3<float>& anOffset) : m_renderer(aRenderer)
    {
        m_renderer.preComputeLBuffer(m_viewport, anOffset);
        m_open = true;
    }

    void finish(float aCutOff)
    {
        m_open = false;
        m_renderer.postComputeLBuffer(m_viewport, aCutOff);
    }

    ~OpenLBuffer()
    {
        if (m_open)
        {
            try
            {
                m_renderer.closeLBuffer(m_viewport);
            }
            catch (const std::exception& error)
            {
                std::cerr << error.what() << std::endl;
            }
        }
    }

    OpenLBuffer(const OpenLBuffer&) = delete;
    OpenLBuffer& operator=(const OpenLBuffer&) = delete;

private:
    XRayRenderer& m_renderer;
    GLint m_viewport[4] = {0, 0, 0, 0};
    bool m_open = false;
};

// ------------------------------------------------------------------ full-screen passes

GLuint XRayRenderer::enableFullScreenShader(ShaderIndex aShader, const char* aSamplerName)
{
    Shader& shader = m_shader_set[aShader];
    shader.enable();
    const GLuint handle = shader.getProgramHandle();
    loadUnitSquareMatrices(handle);
    setUniform(handle, "g_x_offset", 1.0f / float(m_width));
    setUniform(handle, "g_y_offset", 1.0f / float(m_height));
    setUniform(handle, aSamplerName, activeTextureUnit());
    return handle;
}

XRayRenderer::TargetIndex XRayRenderer::currentLBuffer() const
{
    return (m_gpu_cleaning || m_cpu_correction) ? CLEANED_L_BUFFER : L_BUFFER;
}

void XRayRenderer::resetEnergyFluence()
{
    checkComputingMode();
    reset2DBuffer(ENERGY_FLUENCE);
}

void XRayRenderer::resetSumMuxDx()
{
    checkComputingMode();
    ensureSumMuxDxLayers();
    // Every layer: a first sum-of-mu-x pass that blends adds onto all of them.
    ScopedFBO fbo;
    const unsigned int layer_count = m_sum_mux_dx_layer_count;
    for (unsigned int m = 0; m < std::max(layer_count, 1u); ++m)
    {
        if (layer_count >= 2)
        {
            attachSumMuxDxLayer(m);
        }
        reset2DBuffer(SUM_MUX_DX);
    }
}

void XRayRenderer::updateCumulatedLBuffers(int anIndex)
{
    ScopedFBO fbo;
    ScopedTexture texture_2d(GL_TEXTURE_2D);
    ScopedEnableDisableState blend(GL_BLEND);
    m_fbo_set[CUMULATED_L_BUFFER]->bind();

    ScopedProjectionMatrix projection;
    ScopedModelViewMatrix modelview;
    ScopedShaderProgram program;
    enableFullScreenShader(CUMULATED_L_BUFFER_SHADER, "g_l_buffer_texture");
    ScopedNearestTexture input(GL_TEXTURE_2D, m_texture_id_set[currentLBuffer()]);
    setAdditiveBlending(anIndex != 0);
    m_display_quad->display();
    glFinish();
}

void XRayRenderer::computeOuterSurfaceLBuffer(PolygonMesh& aMesh, const Vec3<float>& anOffset,
                                              const Matrix4x4<float>& aModellingMatrix)
{
    ScopedViewport viewport;
    glViewport(0, 0, GLsizei(m_width), GLsizei(m_height));
    resetLBuffer();

    computeInnerSurfaceLBuffer(aMesh, anOffset, aModellingMatrix, true);

    ScopedFBO fbo;
    ScopedTexture texture_2d(GL_TEXTURE_2D);
    ScopedEnableDisableState blend(GL_BLEND);
    // Framebuffer 0 carries a depth texture that no pass writes: keep the test off.
    ScopedEnableDisableState depth_test(GL_DEPTH_TEST);
    glDisable(GL_DEPTH_TEST);
    m_fbo_set[currentLBuffer()]->bind();

    ScopedProjectionMatrix projection;
    ScopedModelViewMatrix modelview;
    ScopedShaderProgram program;
    enableFullScreenShader(OUTER_SURFACE_L_BUFFER_SHADER, "g_cumulated_l_buffer_texture");
    ScopedNearestTexture input(GL_TEXTURE_2D, m_texture_id_set[CUMULATED_L_BUFFER]);
    setAdditiveBlending(true);
    m_display_quad->display();
    glFinish();
}

void XRayRenderer::ensureSumMuxDxLayers()
{
    const unsigned int channel_count = m_p_beam->getNumberOfEnergyChannels();
    if (channel_count != m_sum_mux_dx_layer_count)
    {
        try
        {
            init3DData(m_internal_format_bits == 16 ? GL_RGB16F : GL_RGB32F);
            init3DFBOs();
            m_sum_mux_dx_layer_count = channel_count;
            // Read-backs of texture 4 need W x H x n floats.
            ensureReadBackCapacity(channel_count);
        }
        catch (...)
        {
            // Texture 4 may have lost its storage: no layer count matches it any
            // more, so the next pass re-creates it instead of drawing into nothing.
            m_sum_mux_dx_layer_count = 0;
            throw;
        }
    }
}

namespace
{

// Linear attenuation coefficient (mm-1) of aMaterial, the material of aNode, at anEnergy
// (MeV); a material that cannot give one is refused with the node's label.
double linearAttenuation(const SceneGraphNode& aNode, const PhotonCrossSection& aMaterial,
                         double anEnergy)
{
    try
    {
        if (!aMaterial.isLinearAttenuationCoefficient() && aMaterial.getDensity() < 0.0)
        {
            UMBX_THROW(Exception, "Cannot compute the value without knowing the density of "
                                  "PolygonMesh " +
                                      aNode.getLabel() + " (material \"" + aMaterial.getLabel() +
                                      "\").");
        }
        return aMaterial.getLinearAttenuationCoefficient(anEnergy);
    }
    catch (const NoPropertiesSetException&)
    {
        const std::string reason = aMaterial.getLabel().empty()
                                       ? std::string("it has no material")
                                       : "its material \"" + aMaterial.getLabel() +
                                             "\" gives no linear attenuation coefficient";
        UMBX_THROW(NoPropertiesSetException,
                   "No properties set for PolygonMesh " + aNode.getLabel() + ": " + reason + ".");
    }
}

} // namespace

void XRayRenderer::checkMaterials() const
{
    const auto check = [this](const SceneGraphNode& aNode)
    {
        const PhotonCrossSection& material = aNode.getPhotonCrossSection();
        for (unsigned int m = 0; m < m_p_beam->getNumberOfEnergyChannels(); ++m)
        {
            linearAttenuation(aNode, material, m_p_beam->getEnergyChannel(m).energy);
        }
    };
    for (const std::vector<SceneGraphNode*>& group : m_material_group_set)
    {
        check(*group.front());
    }
    if (m_outer_surface)
    {
        check(*m_outer_surface);
    }
}

void XRayRenderer::computeSumMUxDx(int anIndex, const PhotonCrossSection& aMaterial)
{
    ensureSumMuxDxLayers();
    const unsigned int channel_count = m_sum_mux_dx_layer_count;

    ScopedFBO fbo;
    ScopedTexture texture_2d(GL_TEXTURE_2D);
    ScopedEnableDisableState blend(GL_BLEND);
    checkComputingMode();
    m_fbo_set[SUM_MUX_DX]->bind();

    ScopedProjectionMatrix projection;
    ScopedModelViewMatrix modelview;
    ScopedShaderProgram program;
    const GLuint handle = enableFullScreenShader(MUX_DX_SHADER, "g_l_buffer_texture");
    ScopedNearestTexture input(GL_TEXTURE_2D, m_texture_id_set[currentLBuffer()]);
    setAdditiveBlending(anIndex >= 1);

    const GLint coefficient_location = uniform(handle, "g_attenuation_coefficient");
    for (unsigned int m = 0; m < channel_count; ++m)
    {
        const double mu =
            aMaterial.getLinearAttenuationCoefficient(m_p_beam->getEnergyChannel(m).energy);
        if (channel_count >= 2)
        {
            attachSumMuxDxLayer(m);
        }
        glUniform1f(coefficient_location, float(mu / 0.1));
        m_display_quad->display();
    }
    glFinish();
}

void XRayRenderer::computeIntegratedEnergy()
{
    ScopedFBO fbo;
    ScopedTexture texture_3d(GL_TEXTURE_3D);
    ScopedEnableDisableState blend(GL_BLEND);
    checkComputingMode();

    if (m_energy_fluence_reset)
    {
        glDisable(GL_BLEND);
    }
    m_fbo_set[ENERGY_FLUENCE]->bind();

    ScopedShaderProgram program;
    Shader& shader = m_shader_set[XRAY_ATTENUATION_SHADER];
    shader.enable();
    const GLuint handle = shader.getProgramHandle();
    setUniform(handle, "g_sum_mu_x_dx_texture", activeTextureUnit());
    ScopedNearestTexture input(GL_TEXTURE_3D, m_texture_id_set[SUM_MUX_DX]);

    ScopedProjectionMatrix projection;
    ScopedModelViewMatrix modelview;
    loadUnitSquareMatrices(handle);

    const unsigned int channel_count = m_p_beam->getNumberOfEnergyChannels();
    const unsigned int layer_count = m_sum_mux_dx_layer_count;
    const float sample_count = float(m_p_detector->getSourcePositionSet().size());
    if (channel_count > 0 && layer_count == channel_count)
    {
        if (!m_energy_fluence_reset)
        {
            setAdditiveBlending(true);
        }
        const GLint energy_location = uniform(handle, "g_n_input_energy");
        const GLint matrix_location = uniform(handle, "g_text_coord_matrix");
        Matrix4x4<float> texture_matrix;
        for (unsigned int m = 0; m < channel_count; ++m)
        {
            const EnergyChannel& channel = m_p_beam->getEnergyChannel(m);
            glUniform1f(energy_location, channel.photonCount * channel.energy / sample_count);
            texture_matrix[14] = (float(m) + 0.5f) / float(channel_count);
            glUniformMatrix4fv(matrix_location, 1, GL_FALSE, texture_matrix.getData());
            m_display_quad->display();
            m_energy_fluence_reset = false;
            setAdditiveBlending(true);
        }
    }
    glFinish();
}

// ------------------------------------------------------------------ L-buffers

void XRayRenderer::resetLBuffer()
{
    // Framebuffer 1 needs no clear: the cleaning pass writes every one of its pixels
    // (blending off) and the CPU correction replaces texture 1 whole.
    if (!m_l_buffer_reset)
    {
        checkComputingMode();
        reset2DBuffer(L_BUFFER);
    }
    m_l_buffer_reset = true;
}

void XRayRenderer::preComputeLBuffer(GLint aViewport[4], const Vec3<float>& anOffset)
{
    pushFBO();
    pushEnableDisableState(GL_BLEND);
    pushEnableDisableState(GL_DEPTH_TEST);
    pushModelViewMatrix();
    pushProjectionMatrix();
    glGetIntegerv(GL_VIEWPORT, aViewport);
    pushShaderProgram();

    try
    {
        glViewport(0, 0, GLsizei(m_width), GLsizei(m_height));
        resetLBuffer();

        m_fbo_set[L_BUFFER]->bind();
        Shader& shader = m_shader_set[L_BUFFER_SHADER];
        shader.enable();

        glDisable(GL_DEPTH_TEST);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);

        const GLuint handle = shader.getProgramHandle();
        const XRayDetector& detector = *m_p_detector;
        const Matrix4x4<float>& rotation = detector.getRotationMatrix();
        const Vec3<float> source = detector.getSourcePosition() + anOffset;
        const Vec3<float>& centre = detector.getDetectorPosition();
        const bool parallel = detector.getSourceShape() == XRayDetector::PARALLEL_BEAM;

        setUniform(handle, "g_source_position", source);
        setUniform(handle, "g_projection_type", parallel ? 1 : 0);
        if (parallel)
        {
            setUniform(handle, "g_ray_direction", (centre - source).normalised());
        }
        const Vec3<float> normal = rotation * detector.getPlaneNormal();
        glUniform4f(uniform(handle, "g_detector_plane"), normal.x, normal.y, normal.z,
                    -normal.dotProduct(centre));
        setUniform(handle, "g_detector_center", centre);
        setUniform(handle, "g_detector_up_vector", -(rotation * detector.getUpVector()));
        setUniform(handle, "g_detector_right_vector",
                   (rotation * detector.getRightVector()).normalised());
        setUniform(handle, "g_detector_width_in_units_of_length",
                   detector.getWidthInUnitsOfLength());
        setUniform(handle, "g_detector_height_in_units_of_length",
                   detector.getHeightInUnitsOfLength());
        setUniform(handle, "g_to_cm_scale", 0.1f);
    }
    catch (...)
    {
        closeLBuffer(aViewport);
        throw;
    }
}

void XRayRenderer::closeLBuffer(const GLint aViewport[4])
{
    popShaderProgram();
    glViewport(aViewport[0], aViewport[1], aViewport[2], aViewport[3]);
    popFBO();
    popModelViewMatrix();
    popProjectionMatrix();
    popEnableDisableState();
    popEnableDisableState();
    glFinish();
}

void XRayRenderer::postComputeLBuffer(const GLint aViewport[4], float aCutOff)
{
    // The CPU correction, when on, has already replaced texture 1 whole; adding
    // the cleaned L-buffer onto it would count the path twice.
    if (m_gpu_cleaning && !m_cpu_correction)
    {
        try
        {
            cleanLBuffer(aCutOff);
        }
        catch (...)
        {
            closeLBuffer(aViewport);
            throw;
        }
    }
    closeLBuffer(aViewport);
}

void XRayRenderer::cleanLBuffer(float aCutOff)
{
    ScopedFBO fbo;
    ScopedTexture texture_2d(GL_TEXTURE_2D);
    ScopedEnableDisableState blend(GL_BLEND);
    checkComputingMode();
    m_fbo_set[CLEANED_L_BUFFER]->bind();
    // The quad covers every pixel once: written, not added onto a cleared target.
    setAdditiveBlending(false);

    ScopedProjectionMatrix projection;
    ScopedModelViewMatrix modelview;
    ScopedShaderProgram program;
    const GLuint handle = enableFullScreenShader(CLEAN_L_BUFFER_SHADER, "g_l_buffer_texture");
    setUniform(handle, "g_cutoff", aCutOff);
    ScopedNearestTexture input(GL_TEXTURE_2D, m_texture_id_set[L_BUFFER]);
    m_display_quad->display();
    glFinish();
}

void XRayRenderer::computeInnerSurfaceLBuffer(PolygonMesh& aMesh, const Vec3<float>& anOffset,
                                              const Matrix4x4<float>& aModellingMatrix,
                                              bool aWrapFlag)
{
    std::optional<OpenLBuffer> open_l_buffer;
    if (aWrapFlag)
    {
        open_l_buffer.emplace(*this, anOffset);
    }

    try
    {
        if (aMesh.getNumberOfVertices() > 0)
        {
            const GLuint handle = m_shader_set[L_BUFFER_SHADER].getProgramHandle();
            Matrix4x4<float> modelling_matrix(aModellingMatrix);
            setUniformMatrix(handle, "g_modelling_matrix", modelling_matrix);
            glUniformMatrix3fv(uniform(handle, "g_normal_matrix"), 1, GL_FALSE,
                               modelling_matrix.getNormalMatrix());
            const ScopedMirroredFrontFace front_face(modelling_matrix.determinant3x3() < 0.0);
            aMesh.display();
        }

        if (m_cpu_correction)
        {
            correctLBufferOnCPU(aMesh, anOffset, aModellingMatrix);
        }
        else
        {
            // A later correction in this L-buffer cannot tell this mesh's share.
            m_correction_base_valid = false;
        }

        if (open_l_buffer)
        {
            open_l_buffer->finish(boundingBoxDiagonal(aMesh, aModellingMatrix) / 10.0f);
        }
    }
    catch (...)
    {
        m_l_buffer_reset = false;
        throw;
    }
    m_l_buffer_reset = false;
}

void XRayRenderer::correctLBufferOnCPU(PolygonMesh& aMesh, const Vec3<float>& anOffset,
                                       const Matrix4x4<float>& aModellingMatrix)
{
    // The first mesh of an L-buffer is drawn onto cleared targets: its share is
    // texture 0 whole. A later one's is what it added since the last correction.
    const bool first_mesh = m_l_buffer_reset || !m_correction_base_valid;
    m_correction_base_valid = false;

    const float* l_buffer = get2DTexture(L_BUFFER);
    const unsigned int width = m_read_back_image.getWidth();
    const unsigned int height = m_read_back_image.getHeight();
    const std::size_t layer_size = std::size_t(width) * height;
    const float* red = l_buffer;
    const float* green = l_buffer + layer_size;

    const XRayDetector& detector = *m_p_detector;
    const Matrix4x4<float>& rotation = detector.getRotationMatrix();
    const Vec3<float> up = rotation * detector.getUpVector();
    const Vec3<float> centre = rotation * detector.getDetectorPosition();
    // The pixel grid of the rasteriser: the right vector is not unit length when the
    // up vector is not perpendicular to the beam.
    const Vec3<float> right = (rotation * detector.getRightVector()).normalised();
    const double half_width = double(detector.getWidthInUnitsOfLength()) / 2.0;
    const double half_height = double(detector.getHeightInUnitsOfLength()) / 2.0;
    const double pixel_width = double(detector.getPixelSizeAcross());
    const double pixel_height = double(detector.getPixelSizeDown());
    const bool parallel = detector.getSourceShape() == XRayDetector::PARALLEL_BEAM;
    const Vec3<float> source = detector.getSourcePosition() + anOffset;
    const Vec3<float> towards_source =
        -(detector.getDetectorPosition() - detector.getSourcePosition()).normalised();

    m_correction_buffer.resize(layer_size);
    m_correction_previous.resize(2 * layer_size);
    m_correction_cast.resize(layer_size);
    float* output = m_correction_buffer.data();
    float* previous_red = m_correction_previous.data();
    float* previous_green = previous_red + layer_size;
    unsigned char* cast = m_correction_cast.data();
    const long long pixel_count = static_cast<long long>(layer_size);
    bool failed = false;
    std::string failure;

#pragma omp parallel for schedule(static)
    for (long long index = 0; index < pixel_count; ++index)
    {
        const float red_now = red[index];
        const float green_now = green[index];
        const float red_before = first_mesh ? 0.0f : previous_red[index];
        const float balance = first_mesh ? green_now : green_now - previous_green[index];
        const bool was_cast = !first_mesh && cast[index] != 0;
        previous_red[index] = red_now;
        previous_green[index] = green_now;
        if (balance >= -0.5f && balance <= 0.5f)
        {
            // This mesh's faces pair up: its rasterised share stands. Where no cast
            // was needed, texture 0 is the corrected L-buffer as it is.
            output[index] = was_cast ? output[index] + (red_now - red_before) : red_now;
            cast[index] = was_cast ? 1 : 0;
            continue;
        }
        const unsigned int i = static_cast<unsigned int>(index % width);
        const unsigned int j = static_cast<unsigned int>(index / width);
        const float x = float((i + 0.5) * pixel_width - half_width);
        const float y = float((j + 0.5) * pixel_height - half_height);
        const Vec3<float> pixel = centre + right * x + up * y;

        // Only the part of the ray between the source and the pixel counts: a
        // point-source ray is cut at the pixel; the parallel beam's starts there.
        Vec3<float> origin = source;
        Vec3<float> direction;
        double pixel_distance = std::numeric_limits<double>::infinity();
        if (parallel)
        {
            origin = pixel;
            direction = towards_source;
        }
        else
        {
            direction = (pixel - source).normalised();
            pixel_distance = double((pixel - source).length());
        }

        float path_length = 0.0f;
        try
        {
            const PolygonMesh::IntersectionSet hits =
                aMesh.computeIntersections(origin, direction, aModellingMatrix);
            bool closed = hits.size() % 2 == 0;
            if (!closed && parallel)
            {
                // An odd count from a pixel inside a closed mesh that the detector
                // plane cuts: the rest of the line leaves it through an odd number
                // of faces too. Otherwise the ray went through a hole.
                closed =
                    aMesh.computeIntersections(origin, -direction, aModellingMatrix).size() % 2 ==
                    1;
            }
            if (!hits.empty() && closed)
            {
                double sum = 0.0;
                for (const auto& hit : hits)
                {
                    const float cosine = direction.dotProduct(hit.second);
                    const double sign = cosine > 0.0f ? 1.0 : (cosine < 0.0f ? -1.0 : 0.0);
                    sum += sign * std::min(double(hit.first), pixel_distance) / 10.0;
                }
                path_length = float(sum);
            }
        }
        catch (const std::exception& error)
        {
#pragma omp critical(umbx_renderer_correction)
            {
                if (!failed)
                {
                    failed = true;
                    failure = error.what();
                }
            }
        }
        // Only this mesh's share is replaced; the meshes drawn before keep theirs.
        if (was_cast)
        {
            output[index] += path_length;
        }
        else
        {
            output[index] = first_mesh ? path_length : red_before + path_length;
        }
        cast[index] = 1;
    }

    if (failed)
    {
        UMBX_THROW(Exception, "The CPU correction of the L-buffer failed: " + failure);
    }

    ScopedTexture texture_2d(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, m_texture_id_set[CLEANED_L_BUFFER]);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (m_single_channel_texture_1)
    {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(width), GLsizei(height), GL_RED, GL_FLOAT,
                        output);
    }
    else
    {
        glTexImage2D(GL_TEXTURE_2D, 0, m_internal_format_bits == 16 ? GL_R16F : GL_R32F,
                     GLsizei(width), GLsizei(height), 0, GL_RED, GL_FLOAT, output);
        m_single_channel_texture_1 = true;
    }
    UMBX_CHECK_GL_ERRORS();
    m_correction_base_valid = true;
}

void XRayRenderer::checkComputable(bool aProjectionFlag) const
{
    // The geometry first: a source on the detector's centre also makes the renderer
    // not ready, with a warning that says less.
    if (m_p_detector)
    {
        m_p_detector->checkGeometry();
    }
    if (aProjectionFlag && !isReady())
    {
        UMBX_THROW(Exception, "The renderer is not ready to simulate X-ray images.");
    }
    requireOwnContext();
}

void XRayRenderer::stampPixelSpacing(Image<float>& anImage) const
{
    anImage.setSpacing(m_p_detector->getWidthInUnitsOfLength() / float(m_width),
                       m_p_detector->getHeightInUnitsOfLength() / float(m_height), 1.0f);
}

void XRayRenderer::computeLBuffer(PolygonMesh& aMesh, const Vec3<float>& anOffset,
                                  const Matrix4x4<float>& aModellingMatrix, bool aWrapFlag)
{
    m_drawing_begun = false;
    checkComputable(false);
    m_drawing_begun = true;
    stampPixelSpacing(m_l_buffer_image);
    drawMeshLBuffer(aMesh, anOffset, aModellingMatrix, aWrapFlag);
}

void XRayRenderer::drawMeshLBuffer(PolygonMesh& aMesh, const Vec3<float>& anOffset,
                                   const Matrix4x4<float>& aModellingMatrix, bool aWrapFlag)
{
    if (m_outer_surface && &aMesh == &m_outer_surface->getPolygonMesh())
    {
        computeOuterSurfaceLBuffer(aMesh, anOffset, aModellingMatrix);
    }
    else
    {
        computeInnerSurfaceLBuffer(aMesh, anOffset, aModellingMatrix, aWrapFlag);
    }
}

void XRayRenderer::computeLBuffer(SceneGraphNode* aNode, const Vec3<float>& anOffset,
                                  const Matrix4x4<float>& aModellingMatrix, bool aWrapFlag)
{
    m_drawing_begun = false;
    checkComputable(false);
    if (m_p_detector->getSourceShape() != XRayDetector::PARALLEL_BEAM)
    {
        checkSourceOutside(*aNode, aModellingMatrix, m_p_detector->getSourcePosition() + anOffset);
    }
    m_drawing_begun = true;
    stampPixelSpacing(m_l_buffer_image);
    computeNodeLBuffer(aNode, anOffset, aModellingMatrix, aWrapFlag);
}

void XRayRenderer::computeNodeLBuffer(SceneGraphNode* aNode, const Vec3<float>& anOffset,
                                      const Matrix4x4<float>& aModellingMatrix, bool aWrapFlag)
{
    drawMeshLBuffer(aNode->getPolygonMesh(), anOffset,
                    aModellingMatrix * aNode->getWorldTransformationMatrix(), aWrapFlag);
}

void XRayRenderer::checkSourceOutside(SceneGraphNode& aNode,
                                      const Matrix4x4<float>& aModellingMatrix,
                                      const Vec3<float>& aSamplePoint)
{
    if (aNode.getPolygonMesh().enclosesOrTouches(
            aModellingMatrix * aNode.getWorldTransformationMatrix(), aSamplePoint))
    {
        std::ostringstream message;
        message << "The source point (" << aSamplePoint.x << ", " << aSamplePoint.y << ", "
                << aSamplePoint.z << ") mm lies inside the object \"" << aNode.getLabel()
                << "\" or on its surface: its rays would not cross it whole. Move the source "
                   "or the object.";
        UMBX_THROW(Exception, message.str());
    }
}

// ------------------------------------------------------------------ projection

void XRayRenderer::groupInnerObjectsByMaterial()
{
    if (!m_material_groups_stale)
    {
        return;
    }
    m_material_group_set.clear();
    m_material_groups_stale = false;
    for (SceneGraphNode* node : m_inner_object_set)
    {
        bool placed = false;
        for (std::vector<SceneGraphNode*>& group : m_material_group_set)
        {
            if (group.front()->getPhotonCrossSection() == node->getPhotonCrossSection())
            {
                group.push_back(node);
                placed = true;
                break;
            }
        }
        if (!placed)
        {
            m_material_group_set.emplace_back(1, node);
        }
    }
}

void XRayRenderer::computeImage(const Matrix4x4<float>& aModellingMatrix)
{
    m_drawing_begun = false;
    checkProjection(aModellingMatrix);
    m_drawing_begun = true;
    drawProjection(aModellingMatrix);
}

void XRayRenderer::checkProjection(const Matrix4x4<float>& aModellingMatrix)
{
    checkComputable(true);
    if (!m_p_beam || m_p_beam->getNumberOfEnergyChannels() == 0)
    {
        UMBX_THROW(NoBeamException,
                   "The beam has no energy: its spectrum holds no channel with photons.");
    }
    // A channel count that changed since initialise re-makes texture 4 while drawing:
    // a count the implementation cannot take is refused now, with nothing drawn.
    if (m_p_beam->getNumberOfEnergyChannels() != m_sum_mux_dx_layer_count)
    {
        checkTargetSize(m_width, m_height, m_p_beam->getNumberOfEnergyChannels(),
                        m_internal_format_bits == 16 ? GL_RGB16F : GL_RGB32F);
    }

    groupInnerObjectsByMaterial();
    checkMaterials();
    checkSourcesOutside(aModellingMatrix);
}

void XRayRenderer::checkSourcesOutside(const Matrix4x4<float>& aModellingMatrix)
{
    if (m_p_detector->getSourceShape() == XRayDetector::PARALLEL_BEAM)
    {
        return;
    }
    for (const Vec3<float>& point : m_p_detector->getSourcePositionSet())
    {
        for (const std::vector<SceneGraphNode*>& group : m_material_group_set)
        {
            for (SceneGraphNode* node : group)
            {
                checkSourceOutside(*node, aModellingMatrix, point);
            }
        }
        if (m_outer_surface)
        {
            checkSourceOutside(*m_outer_surface, aModellingMatrix, point);
        }
    }
}

void XRayRenderer::drawProjection(const Matrix4x4<float>& aModellingMatrix)
{
    stampPixelSpacing(m_energy_fluence_image);
    stampPixelSpacing(m_l_buffer_image);
    if (m_outer_surface)
    {
        stampPixelSpacing(m_cumulated_l_buffer_image);
    }

    glFinish();
    ScopedViewport viewport;
    ScopedProjectionMatrix projection;
    ScopedModelViewMatrix modelview;
    glViewport(0, 0, GLsizei(m_width), GLsizei(m_height));

    // The first sum-of-mu-x pass of each sample point writes every layer of texture
    // 4 without blending when its index is below 1: group 0, or the outer surface
    // with no inner object registered. Then the first energy pass writes every
    // pixel of framebuffer 3 (blending off): clearing them first would change
    // nothing. Otherwise (no pass, or only the outer surface's with inner objects
    // that are not grouped) the first pass adds onto the targets: clear them.
    const bool first_pass_writes =
        !m_material_group_set.empty() || (m_outer_surface && m_inner_object_set.empty());
    const bool overwritten = !m_p_detector->getSourcePositionSet().empty() && first_pass_writes;
    if (!m_energy_fluence_reset && !overwritten)
    {
        resetEnergyFluence();
    }
    m_energy_fluence_reset = true;
    if (!overwritten)
    {
        resetSumMuxDx();
    }

    const double scene_stretch = largestStretch(aModellingMatrix);
    const Vec3<float>& reference_source = m_p_detector->getSourcePosition();
    for (const Vec3<float>& sample_point : m_p_detector->getSourcePositionSet())
    {
        const Vec3<float> offset = sample_point - reference_source;

        // The cumulated inner L-buffer is subtracted from the outer surface's, so
        // it must start cleared even when no inner group writes into it.
        if (m_outer_surface)
        {
            reset2DBuffer(CUMULATED_L_BUFFER);
        }

        for (std::size_t g = 0; g < m_material_group_set.size(); ++g)
        {
            const std::vector<SceneGraphNode*>& group = m_material_group_set[g];
            OpenLBuffer l_buffer(*this, offset);

            // Where meshes of the group overlap their paths add: the bound is the
            // sum of their diagonals (for one node, its box's diagonal).
            float diagonal_sum = 0.0f;
            for (SceneGraphNode* node : group)
            {
                computeNodeLBuffer(node, offset, aModellingMatrix, false);
                diagonal_sum +=
                    (node->getSubtreeMaxCorner() - node->getSubtreeMinCorner()).length();
            }
            l_buffer.finish(groupCutOff(diagonal_sum, scene_stretch));

            computeSumMUxDx(int(g), group.front()->getPhotonCrossSection());
            if (m_outer_surface)
            {
                updateCumulatedLBuffers(int(g));
            }
        }

        if (m_outer_surface)
        {
            computeNodeLBuffer(m_outer_surface, offset, aModellingMatrix, true);
            computeSumMUxDx(int(m_inner_object_set.size()),
                            m_outer_surface->getPhotonCrossSection());
        }

        computeIntegratedEnergy();
    }
    glFinish();
}

} // namespace Umbravis
