// Projection sets and sinograms under rotation, and the display of the energy
// fluence on the detector quad with its filters.

#include <cmath>
#include <limits>

#include "RendererUniforms.h"
#include "Umbravis/OpenGLUtilities.h"
#include "Umbravis/XRayRenderer.h"

namespace Umbravis
{

using namespace RendererUniforms;

// Turns the object in equal steps about the detector's up vector, draws one projection per step
// and gathers them as an image stack or a sinogram; it also shows the energy fluence on the
// detector quad. Both series pass checkSeries() before their result image is replaced, then
// alternate drawProjection() with a read of the fluence through getFBO(). The display path reads
// the texture instead: updateDisplayRange() stores the finite extent, and display() turns it into
// a shift and a scale for the shader. The summed beam energy, zero without a beam, serves as the
// sinogram's incident level and as the cap of the display range.
float XRayRenderer::getTotalEnergy() const
{
    float total = 0.0f;
    if (m_p_beam)
    {
        for (unsigned int m = 0; m < m_p_beam->getNumberOfEnergyChannels(); ++m)
        {
            const EnergyChannel& channel = m_p_beam->getEnergyChannel(m);
            total += channel.photonCount * channel.energy;
        }
    }
    return total;
}

// The product acts from right to left: the modelling matrix first, then the centre is moved to the
// origin, the rotation is applied and the centre is moved back. Image k turns by k * anAngle, so
// image 0 keeps the modelling matrix's pose and image 4 with a step of 1.5 turns by 6. The
// detector is dereferenced here, so callers must have checked it.
Matrix4x4<float> XRayRenderer::getSeriesMatrix(const Matrix4x4<float>& aModellingMatrix,
                                               const Vec3<float>& aCentre, unsigned int anImage,
                                               float anAngle) const
{
    Matrix4x4<float> rotation;
    rotation.rotate(float(anImage) * anAngle, m_p_detector->getUpVector());
    return Matrix4x4<float>::buildTranslationMatrix(aCentre.x, aCentre.y, aCentre.z) * rotation *
           Matrix4x4<float>::buildTranslationMatrix(-aCentre.x, -aCentre.y, -aCentre.z) *
           aModellingMatrix;
}

void XRayRenderer::checkSeries(const Matrix4x4<float>& aModellingMatrix, const Vec3<float>& aCentre,
                               unsigned int anImageCount, float anAngle)
{
    // Stays false when a check below throws, and becomes true only once the whole series has been
    // accepted.
    m_drawing_begun = false;
    if (anImageCount == 0)
    {
        UMBX_THROW(Exception, "The number of projections is zero.");
    }
    // Must come before the first getSeriesMatrix(), which reads the up vector from the detector.
    if (!m_p_detector)
    {
        UMBX_THROW(NoDetectorException, "No X-ray detector has been registered.");
    }
    // Every projection is judged before the first is drawn: a refused series leaves
    // the last results as they were. Only the sources' places in the scene change from
    // one projection to the next.
    checkProjection(getSeriesMatrix(aModellingMatrix, aCentre, 0, anAngle));
    // Starts at 1 because projection 0 has just had the full check.
    for (unsigned int k = 1; k < anImageCount; ++k)
    {
        checkSourcesOutside(getSeriesMatrix(aModellingMatrix, aCentre, k, anAngle));
    }
    m_drawing_begun = true;
}

void XRayRenderer::computeProjectionSet(const Matrix4x4<float>& aModellingMatrix, float aCentreX,
                                        float aCentreY, float aCentreZ, unsigned int anImageCount,
                                        float anAngle)
{
    checkSeries(aModellingMatrix, Vec3<float>(aCentreX, aCentreY, aCentreZ), anImageCount, anAngle);

    // Replaced only after checkSeries() has returned, so a refused series keeps the previous set.
    m_projection_set_image = Image<float>(m_width, m_height, anImageCount, 0.0f);
    // Pixel spacing is detector size over pixel count: 320 units across 640 pixels give 0.5. The
    // third spacing is the angle step, with 1 in place of a step near zero so that it never
    // becomes zero.
    m_projection_set_image.setSpacing(m_p_detector->getWidthInUnitsOfLength() / float(m_width),
                                      m_p_detector->getHeightInUnitsOfLength() / float(m_height),
                                      std::abs(anAngle) < 1e-7f ? 1.0f : anAngle);

    const Vec3<float> centre(aCentreX, aCentreY, aCentreZ);
    // The cast comes before the product, so the multiplication is done in std::size_t and not in
    // unsigned int.
    const std::size_t layer_size = std::size_t(m_width) * m_height;
    for (unsigned int k = 0; k < anImageCount; ++k)
    {
        drawProjection(getSeriesMatrix(aModellingMatrix, centre, k, anAngle));
        const float* image = getFBO(ENERGY_FLUENCE);
        std::copy(image, image + layer_size, m_projection_set_image.getRawData() + k * layer_size);
    }
}

void XRayRenderer::computeSinogram(const Matrix4x4<float>& aModellingMatrix, float aCentreX,
                                   float aCentreY, float aCentreZ, unsigned int anImageCount,
                                   float anAngle)
{
    checkSeries(aModellingMatrix, Vec3<float>(aCentreX, aCentreY, aCentreZ), anImageCount, anAngle);

    const float pixel_height = m_p_detector->getHeightInUnitsOfLength() / float(m_height);
    // The axes are detector column, projection, detector row: each slice holds one detector row
    // seen from every angle.
    m_sinogram_image = Image<float>(m_width, anImageCount, m_height, 0.0f);
    m_sinogram_image.setSpacing(m_p_detector->getWidthInUnitsOfLength() / float(m_width), anAngle,
                                std::abs(pixel_height) < 1e-7f ? 1.0f : pixel_height);

    const Vec3<float> centre(aCentreX, aCentreY, aCentreZ);
    const std::size_t layer_size = std::size_t(m_width) * m_height;
    float* sinogram = m_sinogram_image.getRawData();
    for (unsigned int k = 0; k < anImageCount; ++k)
    {
        drawProjection(getSeriesMatrix(aModellingMatrix, centre, k, anAngle));
        float* image = getFBO(ENERGY_FLUENCE);

        const float incident = getTotalEnergy();
        // For 640 pixels over a width of 320, this is 640 / 32 = 20.
        const float scale =
            float(m_width) / (m_p_detector->getWidthInUnitsOfLength() / 10.0f); // pixels per cm
        for (std::size_t index = 0; index < layer_size; ++index)
        {
            // Beer-Lambert line integral: a pixel at the full incident energy gives 0, and one at
            // half of it gives ln 2 times the scale, about 13.9 for a scale of 20. The values
            // overwrite the buffer from getFBO(), so the rows must be copied after this loop.
            image[index] = std::log(incident / image[index]) * scale;
        }
        // Row r of projection k becomes line k of slice r. With 180 projections of width 640, row
        // 2 of projection 5 starts at (2 * 180 + 5) * 640 = 233600.
        for (unsigned int r = 0; r < m_height; ++r)
        {
            std::copy(image + std::size_t(r) * m_width, image + std::size_t(r + 1) * m_width,
                      sinogram + (std::size_t(r) * anImageCount + k) * m_width);
        }
    }
}

void XRayRenderer::updateDisplayRange()
{
    // The texture of framebuffer 3 rather than the framebuffer: the viewer draws in
    // window contexts that share the textures, not the framebuffers.
    const float* image = get2DTexture(ENERGY_FLUENCE);
    // The range starts inverted so that the first finite value replaces both ends; that is why the
    // two tests below are independent and not an else-if.
    m_display_min = std::numeric_limits<float>::max();
    m_display_max = -std::numeric_limits<float>::max();
    const std::size_t layer_size = std::size_t(m_width) * m_height;
    for (std::size_t index = 0; index < layer_size; ++index)
    {
        const float value = image[index];
        // A single infinity or NaN would otherwise spoil the range for the whole image.
        if (!std::isfinite(value))
        {
            continue;
        }
        if (value < m_display_min)
        {
            m_display_min = value;
        }
        if (value > m_display_max)
        {
            m_display_max = value;
        }
    }
    // A uniform image would have no width to scale by: a constant 5 becomes the range 0 to 5.
    if (m_display_min == m_display_max || m_display_min < 0.0f)
    {
        m_display_min = 0.0f;
    }
    m_display_max = std::min(m_display_max, getTotalEnergy());
}

void XRayRenderer::display(bool aRecomputeRangeFlag, bool aLogScaleFlag, bool aPowerLawFlag,
                           double aShift, double aScale, double aGamma)
{
    if (aLogScaleFlag && aPowerLawFlag)
    {
        UMBX_THROW(Exception, "Cannot use both the log scale and the power law at the same time");
    }
    if (aRecomputeRangeFlag)
    {
        updateDisplayRange();
    }

    // Saves the program in use before enable() replaces it, and restores it on return or on a
    // throw.
    ScopedShaderProgram program;
    Shader& shader = m_shader_set[XRAY_DISPLAY_SHADER];
    shader.enable();
    const GLuint handle = shader.getProgramHandle();

    // The sampler reads from the active texture unit, the same one that display2DTexture() binds
    // the image to.
    setUniform(handle, "g_attenuation", activeTextureUnit());
    setUniform(handle, "g_display_negative_image", m_negative_display);

    const float total_energy = getTotalEnergy();
    const float a = m_display_min;
    const float b = m_display_max;
    // The caller's shift and scale count only when the stored range is practically empty;
    // otherwise one of the branches below overwrites both.
    float shift = float(aShift);
    float scale = float(aScale);
    if (std::abs(b - a) > 1e-7f)
    {
        if (aLogScaleFlag)
        {
            // The small offset keeps the logarithm finite at zero and is also handed to the shader
            // as g_log_epsilon. With a = 0 and b = 1 the shift is 9 and the scale about 1/9.
            const float log_a = std::log10(a + 1e-9f);
            const float log_b = std::log10(b + 1e-9f);
            shift = -log_a;
            scale = 1.0f / (log_b - log_a);
        }
        else if (aPowerLawFlag)
        {
            const double power_a = std::pow(double(a), aGamma);
            const double power_b = std::pow(double(b), aGamma);
            shift = float(-power_a);
            scale = float(1.0 / (power_b - power_a));
        }
        else
        {
            // (x + shift) * scale takes a to 0 and b to 1: for 2 and 10 the shift is -2 and the
            // scale 0.125. The other branches do the same with the logarithms or powers of a and
            // b.
            shift = -a;
            scale = 1.0f / (b - a);
        }
    }

    setUniform(handle, "g_incident_energy", total_energy);
    setUniform(handle, "g_shift_filter", shift);
    setUniform(handle, "g_scale_filter", scale);
    setUniform(handle, "g_use_log_scale", aLogScaleFlag ? 1 : 0);
    setUniform(handle, "g_log_epsilon", 1e-9f);
    setUniform(handle, "g_use_power_law", aPowerLawFlag ? 1 : 0);
    setUniform(handle, "g_gamma", float(aGamma));
    setUniformMatrix(handle, "g_projection_matrix", g_current_projection_matrix);
    setUniformMatrix(handle, "g_modelview_matrix", g_current_modelview_matrix);

    // Draws with the program and uniforms set above, so it has to come last.
    display2DTexture(ENERGY_FLUENCE);
    glFinish();
}

void XRayRenderer::display2DTexture(unsigned int anIndex)
{
    if (!m_p_detector)
    {
        UMBX_THROW(NoDetectorException, "No X-ray detector has been registered.");
    }
    // Remembers the current 2D binding before the next line changes it, and puts it back after the
    // quad is drawn.
    ScopedTexture texture_2d(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, m_texture_id_set.at(anIndex));
    m_p_detector->displayDetector();
}

} // namespace Umbravis
