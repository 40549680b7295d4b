// X-ray renderer: set-up and release, readiness, the water table, the read-back
// and print operations. The passes live in XRayRendererPasses.cpp.

#include "Umbravis/XRayRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>

#include "Umbravis/Compression.h"
#include "Umbravis/EmbeddedData.h"
#include "Umbravis/OpenGL2VBO.h"
#include "Umbravis/OpenGL3VBO.h"
#include "Umbravis/OpenGLUtilities.h"

// Compressed data are used below through EmbeddedData, each with a matching _size. Every shader
// program comes as four blocks, vertex and fragment for both gl3 and gl2; initShaders builds these
// names from the program's name, so the spelling has to match.
UMBX_DECLARE_EMBEDDED(renderer_mu_water_csv);
UMBX_DECLARE_EMBEDDED(renderer_l_buffer_gl3_vert);
UMBX_DECLARE_EMBEDDED(renderer_l_buffer_gl3_frag);
UMBX_DECLARE_EMBEDDED(renderer_l_buffer_gl2_vert);
UMBX_DECLARE_EMBEDDED(renderer_l_buffer_gl2_frag);
UMBX_DECLARE_EMBEDDED(renderer_clean_l_buffer_gl3_vert);
UMBX_DECLARE_EMBEDDED(renderer_clean_l_buffer_gl3_frag);
UMBX_DECLARE_EMBEDDED(renderer_clean_l_buffer_gl2_vert);
UMBX_DECLARE_EMBEDDED(renderer_clean_l_buffer_gl2_frag);
UMBX_DECLARE_EMBEDDED(renderer_cumulated_l_buffer_gl3_vert);
UMBX_DECLARE_EMBEDDED(renderer_cumulated_l_buffer_gl3_frag);
UMBX_DECLARE_EMBEDDED(renderer_cumulated_l_buffer_gl2_vert);
UMBX_DECLARE_EMBEDDED(renderer_cumulated_l_buffer_gl2_frag);
UMBX_DECLARE_EMBEDDED(renderer_outer_surface_l_buffer_gl3_vert);
UMBX_DECLARE_EMBEDDED(renderer_outer_surface_l_buffer_gl3_frag);
UMBX_DECLARE_EMBEDDED(renderer_outer_surface_l_buffer_gl2_vert);
UMBX_DECLARE_EMBEDDED(renderer_outer_surface_l_buffer_gl2_frag);
UMBX_DECLARE_EMBEDDED(renderer_MUx_Dx_gl3_vert);
UMBX_DECLARE_EMBEDDED(renderer_MUx_Dx_gl3_frag);
UMBX_DECLARE_EMBEDDED(renderer_MUx_Dx_gl2_vert);
UMBX_DECLARE_EMBEDDED(renderer_MUx_Dx_gl2_frag);
UMBX_DECLARE_EMBEDDED(renderer_xray_attenuation_gl3_vert);
UMBX_DECLARE_EMBEDDED(renderer_xray_attenuation_gl3_frag);
UMBX_DECLARE_EMBEDDED(renderer_xray_attenuation_gl2_vert);
UMBX_DECLARE_EMBEDDED(renderer_xray_attenuation_gl2_frag);
UMBX_DECLARE_EMBEDDED(renderer_xray_display_gl3_vert);
UMBX_DECLARE_EMBEDDED(renderer_xray_display_gl3_frag);
UMBX_DECLARE_EMBEDDED(renderer_xray_display_gl2_vert);
UMBX_DECLARE_EMBEDDED(renderer_xray_display_gl2_frag);

namespace Umbravis
{

// ------------------------------------------------------------------ exceptions

InvalidInternalFormalException::InvalidInternalFormalException(const char* file,
                                                               const char* function, int line,
                                                               const char* message)
    : Exception(file, function, line, message)
{
}
InvalidInternalFormalException::~InvalidInternalFormalException() = default;

NoDetectorException::NoDetectorException(const char* file, const char* function, int line,
                                         const char* message)
    : Exception(file, function, line, message)
{
}
NoDetectorException::~NoDetectorException() = default;

NoBeamException::NoBeamException(const char* file, const char* function, int line,
                                 const char* message)
    : Exception(file, function, line, message)
{
}
NoBeamException::~NoBeamException() = default;

InvalidImageSizeException::InvalidImageSizeException(unsigned int aWidth, unsigned int aHeight,
                                                     const char* file, const char* function,
                                                     int line)
    : Exception(file, function, line, "Invalid image size.")
{
    // Appended to the text that the base constructor has already set, so the sizes follow the
    // general message.
    m_error_message += "The width is " + std::to_string(aWidth) + "px, the height is " +
                       std::to_string(aHeight) + "px.";
}

// The same exception with the location first, the argument order of the other exceptions here.
InvalidImageSizeException::InvalidImageSizeException(const char* file, const char* function,
                                                     int line, unsigned int aWidth,
                                                     unsigned int aHeight)
    : InvalidImageSizeException(aWidth, aHeight, file, function, line)
{
}
InvalidImageSizeException::~InvalidImageSizeException() = default;

// ------------------------------------------------------------------ water table

namespace
{

// (energy in MeV, mu of water in mm-1).
using MuWaterEntry = std::pair<float, float>;

// Entries by increasing energy.
std::vector<MuWaterEntry> muWaterTable;

// Owner of an array returned by inflateBuffer.
struct InflatedText
{
    // Starts null so that the destructor has nothing to delete when no array was handed over. The
    // array is freed on every way out of the scope, exceptions included.
    char* text = nullptr;
    ~InflatedText() { delete[] text; }
};

// mu of water at anEnergy (MeV) from the non-empty table: the end values outside its
// range, else aBlend(a, b) of the entries a, b with E_a < anEnergy <= E_b.
template <typename Blend> float interpolateMuWater(float anEnergy, const Blend& aBlend)
{
    // These two tests hold the end values and also guarantee that the search below starts with an
    // energy above the first entry, so k - 1 is a valid lower neighbour.
    if (anEnergy <= muWaterTable.front().first)
    {
        return muWaterTable.front().second;
    }
    if (anEnergy >= muWaterTable.back().first)
    {
        return muWaterTable.back().second;
    }
    std::size_t k = 1;
    // With entries at 0.01, 0.02 and 0.05, an energy of 0.03 moves k from 1 to 2 and blends the
    // last two entries. Exactly 0.02 stays at k = 1, where the blend ends on the second entry's
    // own value.
    while (k + 1 < muWaterTable.size() && anEnergy > muWaterTable[k].first)
    {
        ++k;
    }
    return aBlend(muWaterTable[k - 1], muWaterTable[k]);
}

// Linear filtering and clamping to the edge on every axis of the texture bound to
// aTarget (GL_TEXTURE_2D or GL_TEXTURE_3D). The cleaning pass reads neighbours of
// border texels: repeating would bring in the opposite border of the image.
void setLinearClampToEdge(GLenum aTarget)
{
    glTexParameteri(aTarget, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // No mipmaps are made for these textures, and the default minifying filter needs them: without
    // this line the textures would be incomplete.
    glTexParameteri(aTarget, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(aTarget, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(aTarget, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (aTarget == GL_TEXTURE_3D)
    {
        glTexParameteri(aTarget, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    }
}

// Throws the renderer's message when the implementation cannot make a W x H float
// texture of these formats (asked through the proxy target; nothing is allocated).
void check2DTextureSize(unsigned int aWidth, unsigned int aHeight, GLint anInternalFormat,
                        GLenum aPixelFormat)
{
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    // Stays 0 when a side is over the limit and the proxy is not even asked, so both kinds of
    // refusal end in the same test and message.
    GLint proxy_width = 0;
    if (aWidth <= unsigned(max_size) && aHeight <= unsigned(max_size))
    {
        glTexImage2D(GL_PROXY_TEXTURE_2D, 0, anInternalFormat, GLsizei(aWidth), GLsizei(aHeight), 0,
                     aPixelFormat, GL_FLOAT, nullptr);
        // OpenGL reports a refused proxy texture with a width of 0 instead of raising an error.
        glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &proxy_width);
    }
    if (proxy_width != GLint(aWidth))
    {
        std::ostringstream message;
        message << "Cannot create a (" << aWidth << ", " << aHeight
                << ") floating point render texture.\nThe biggest 2D texture with this graphics "
                   "card is ("
                << max_size << ", " << max_size << ").";
        UMBX_THROW(Exception, message.str());
    }
}

// The same for the W x H x aDepth single-channel texture of the sums of mu x.
void check3DTextureSize(unsigned int aWidth, unsigned int aHeight, unsigned int aDepth,
                        GLint aSingleChannelFormat)
{
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &max_size);
    std::ostringstream first_line;
    // Prepared before the tests because both refusals below begin with it.
    first_line << "Cannot create a (" << aWidth << ", " << aHeight << ", " << aDepth
               << ") floating point render texture.";
    if (aWidth > unsigned(max_size) || aHeight > unsigned(max_size) || aDepth > unsigned(max_size))
    {
        std::ostringstream message;
        message << first_line.str() << "\nThe biggest 3D texture with this graphics card is ("
                << max_size << ", " << max_size << ", " << max_size << ").";
        UMBX_THROW(Exception, message.str());
    }
    glTexImage3D(GL_PROXY_TEXTURE_3D, 0, aSingleChannelFormat, GLsizei(aWidth), GLsizei(aHeight),
                 GLsizei(aDepth), 0, GL_RED, GL_FLOAT, nullptr);
    GLint proxy_width = 0;
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_3D, 0, GL_TEXTURE_WIDTH, &proxy_width);
    if (proxy_width != GLint(aWidth))
    {
        // Reached when each side is within the limit but the texture as a whole is refused, so
        // quoting the limit would not explain anything.
        UMBX_THROW(Exception, first_line.str());
    }
}

// Single-channel format of the same precision as anInternalFormat (GL_RGB16F or GL_RGB32F).
GLint singleChannelFormat(GLint anInternalFormat)
{
    // Whatever is not GL_RGB16F becomes 32-bit here; initialise refuses other formats before it
    // gets this far.
    return anInternalFormat == GL_RGB16F ? GL_R16F : GL_R32F;
}

} // namespace

// Tries each kind of texture that allocate will make: three-channel, single-channel, depth and
// layered. It uses proxies only, so a refusal leaves the existing targets untouched, and
// initialise relies on that by calling it before releasing anything.
void XRayRenderer::checkTargetSize(unsigned int aWidth, unsigned int aHeight,
                                   unsigned int aChannelCount, GLenum anInternalFormat)
{
    requireCurrentContext("The check of a render target size");
    const GLint format = GLint(anInternalFormat);
    check2DTextureSize(aWidth, aHeight, format, GL_RGBA);
    check2DTextureSize(aWidth, aHeight, singleChannelFormat(format), GL_RED);
    check2DTextureSize(aWidth, aHeight, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT);
    // At least one layer, the same rule as in init3DData, so that the size checked is the size
    // made.
    check3DTextureSize(aWidth, aHeight, std::max(1u, aChannelCount), singleChannelFormat(format));
}

// Refills the table that all renderers share. It is emptied first, so a failed load leaves it
// empty and not half old, and the interpolation functions test for that.
void XRayRenderer::loadMuWater()
{
    muWaterTable.clear();

    InflatedText buffer;
    const int size = inflateBuffer(EmbeddedData::renderer_mu_water_csv,
                                   EmbeddedData::renderer_mu_water_csv_size, buffer.text);
    if (size <= 0 || !buffer.text)
    {
        UMBX_THROW(Exception, "No mu water was decoded.");
    }

    // The text is taken up to its first null character, whatever size was returned.
    std::istringstream stream(std::string(buffer.text, std::strlen(buffer.text)));
    if (stream.str().empty())
    {
        UMBX_THROW(Exception, "No mu water was provided.");
    }

    char header[1024];
    // Skips the heading line. A heading of 1024 characters or more would put the stream in a
    // failed state, and the loop below would then read nothing.
    stream.getline(header, sizeof(header));

    float energy = 0.0f;
    float mass_attenuation = 0.0f;
    // Columns are separated by white space; reading ends at the first pair that does not parse,
    // such as one with a comma. Rows are kept in the order read and not sorted, so they have to
    // come by increasing energy for interpolateMuWater.
    while (stream >> energy >> mass_attenuation)
    {
        // A value read as 0.2 is stored as 0.02. The product is taken in double and rounded to
        // float once.
        muWaterTable.emplace_back(energy, float(double(mass_attenuation) * 0.1));
    }
}

float XRayRenderer::getMuWaterLinearInterpolation(const float& anEnergy)
{
    // Loads the table on demand, so this function can be used before any renderer is initialised.
    // The second test catches a load that gave a heading but no rows.
    if (muWaterTable.empty())
    {
        loadMuWater();
    }
    if (muWaterTable.empty())
    {
        UMBX_THROW(Exception, "The mu water table is empty.");
    }
    // Halfway between (0.02, 0.08) and (0.04, 0.02) the weight is 0.5 and the result 0.05, the
    // arithmetic mean.
    return interpolateMuWater(
        anEnergy, [&](const MuWaterEntry& a, const MuWaterEntry& b)
        { return a.second + (anEnergy - a.first) / (b.first - a.first) * (b.second - a.second); });
}

float XRayRenderer::getMuWaterLogLinearInterpolation(const float& anEnergy)
{
    // This version does not load the table itself: an earlier initialise, or a call to the linear
    // version, must have filled it.
    if (muWaterTable.empty())
    {
        UMBX_THROW(Exception, "The mu water table is empty.");
    }
    // Interpolates the logarithm of mu against energy. Halfway between 0.08 and 0.02 this gives
    // 0.04, the geometric mean, where the linear version gives 0.05. The values of mu have to be
    // positive.
    return interpolateMuWater(
        anEnergy,
        [&](const MuWaterEntry& a, const MuWaterEntry& b)
        {
            const float log_a = std::log(a.second);
            const float log_b = std::log(b.second);
            return float(
                std::exp((anEnergy - a.first) / (b.first - a.first) * (log_b - log_a) + log_a));
        });
}

// ------------------------------------------------------------------ set-up

XRayRenderer::XRayRenderer()
    : m_texture_id_set(NUMBER_OF_TARGETS, 0), m_shader_set(NUMBER_OF_SHADERS)
{
}

XRayRenderer::~XRayRenderer()
{
    // Goes first and on its own because release leaves the display quad alone; the quad's buffers
    // go with their VBO.
    release();
    m_display_quad.reset();
}

// Returns for OPENGL and throws for everything else, so code after a call may go on to use OpenGL.
void XRayRenderer::checkComputingMode() const
{
    switch (m_computing_mode)
    {
    case OPENGL:
        return;
    case CUDA:
        UMBX_THROW(Exception, "CUDA is not supported.");
    case OPENCL:
        UMBX_THROW(Exception, "OpenCL is not supported.");
    default:
        UMBX_THROW(Exception, "Unsupported computing mode.");
    }
}

void XRayRenderer::requireOwnContext() const
{
    // An empty framebuffer list is the sign of a renderer that was never initialised, or whose
    // last initialisation failed.
    if (m_fbo_set.empty())
    {
        UMBX_THROW(Exception, "The X-ray renderer has not been initialised.");
    }
    // Sharing is not enough here: OpenGL shares textures and buffers between contexts but not
    // framebuffer objects, so the serials themselves have to be equal.
    if (m_context_serial != getCurrentContextSerial())
    {
        UMBX_THROW(Exception, "The X-ray renderer was initialised in another OpenGL context: its "
                              "framebuffers do not exist in the current one.");
    }
}

// Sets up, or sets up again, everything that depends on the detector, the beam and the format. The
// arguments and, for OpenGL, the texture sizes are checked before anything is released. After that
// point a failure leaves the renderer without targets and with a size of 0 x 0, which
// getReadinessProblems and requireOwnContext both report through the empty framebuffer list.
void XRayRenderer::initialise(int aComputingMode, GLenum anInternalFormat, XRayDetector* aDetector,
                              XRayBeam* aBeam)
{
    if (anInternalFormat == GL_RGB16F)
    {
        m_internal_format_bits = 16;
    }
    else if (anInternalFormat == GL_RGB32F)
    {
        m_internal_format_bits = 32;
    }
    else
    {
        UMBX_THROW(InvalidInternalFormalException,
                   "Invalid internal format, it has to be GL_RGB16F or GL_RGB32F.");
    }
    if (!aDetector)
    {
        UMBX_THROW(NoDetectorException, "No X-ray detector has been registered.");
    }
    if (!aBeam)
    {
        UMBX_THROW(NoBeamException, "No beam spectrum has been registered.");
    }
    const unsigned int width = aDetector->getNumberOfPixelsAcross();
    const unsigned int height = aDetector->getNumberOfPixelsDown();
    // Refused here because an image without pixels cannot back a render target, and the spacings
    // in allocate are divided by these counts.
    if (width == 0 || height == 0)
    {
        UMBX_THROW(InvalidImageSizeException, width, height);
    }
    requireCurrentContext("XRayRenderer::initialise");
    // Other modes skip the size check and are refused later, in createFBOs, once the mode has been
    // stored.
    if (aComputingMode == OPENGL)
    {
        // A size the implementation refuses is refused before anything is released:
        // the targets, and the last image in them, stay as they were.
        checkTargetSize(width, height, aBeam->getNumberOfEnergyChannels(), anInternalFormat);
    }

    if (!sharesObjectsWithCurrentContext(m_context_serial))
    {
        // Everything held was made in a context that this one shares nothing with
        // (or none was made yet): the names are forgotten, never deleted here, where
        // the same numbers may name this context's own objects, and all is made again.
        release();
        m_display_quad.reset();
    }
    // In the same context (or one sharing its objects) the programs and the display
    // quad do not depend on the detector or the beam: they are kept. Windows sharing
    // the renderer's objects draw with its display program, and deleting a program
    // that another context has used crashes Mesa's next draw there.
    releaseTargets();
    // Stored before createFBOs refuses it: every later pass refuses it too.
    m_computing_mode = aComputingMode;
    try
    {
        allocate(anInternalFormat, aDetector, aBeam);
    }
    catch (...)
    {
        // Never half-initialised: a pass must not find some of the resources missing.
        releaseTargets();
        m_width = 0;
        m_height = 0;
        throw;
    }
}

// Makes the resources in an order that later steps need: context mark and size, programs,
// framebuffers, textures, attachments, then the CPU images. It does not clean up after itself;
// initialise catches what it throws and releases the targets.
void XRayRenderer::allocate(GLenum anInternalFormat, XRayDetector* aDetector, XRayBeam* aBeam)
{
    const unsigned int width = aDetector->getNumberOfPixelsAcross();
    const unsigned int height = aDetector->getNumberOfPixelsDown();
    // Recorded before the first object is made: if a later step throws, releaseTargets compares
    // this mark with the current context to decide whether the textures can be deleted.
    m_context_serial = markCurrentContext();

    // The detector and the beam are kept as plain pointers, neither copied nor owned, so both have
    // to stay alive while the renderer uses them.
    m_p_detector = aDetector;
    m_width = width;
    m_height = height;
    loadMuWater();
    m_p_beam = aBeam;
    m_single_channel_texture_1 = false;
    m_l_buffer_reset = false;
    m_energy_fluence_reset = false;

    // One program that is not ready is enough to have the whole set loaded again; otherwise the
    // programs of the previous initialisation are kept.
    if (!std::all_of(m_shader_set.begin(), m_shader_set.end(),
                     [](const Shader& aShader) { return aShader.isReady(); }))
    {
        initShaders();
    }
    createFBOs();

    {
        ScopedTexture texture_2d(GL_TEXTURE_2D);
        for (unsigned int i = 0; i < 3; ++i)
        {
            create2DTexture(m_texture_id_set[i], GLint(anInternalFormat), GL_RGBA);
        }
        // The energy fluence holds one value per pixel (its program writes it into all
        // three channels, and only red is read or displayed): one channel is enough.
        create2DTexture(m_texture_id_set[ENERGY_FLUENCE],
                        singleChannelFormat(GLint(anInternalFormat)), GL_RED);
        // One depth texture is made, and it is attached below to the L_BUFFER target alone; the 0
        // passed for the others means colour only.
        create2DTexture(m_depth_texture, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT);
    }

    const unsigned int channel_count = m_p_beam->getNumberOfEnergyChannels();
    init3DData(GLint(anInternalFormat));

    init2DFBO(L_BUFFER, L_BUFFER, m_depth_texture);
    init2DFBO(CLEANED_L_BUFFER, CLEANED_L_BUFFER, 0);
    init2DFBO(CUMULATED_L_BUFFER, CUMULATED_L_BUFFER, 0);

    checkComputingMode();
    init2DFBO(ENERGY_FLUENCE, ENERGY_FLUENCE, 0);
    init3DFBOs();

    // The spacing of the images is the size of a detector pixel: a width of 512 over 1024 pixels
    // gives 0.5.
    const float spacing_x = m_p_detector->getWidthInUnitsOfLength() / float(width);
    const float spacing_y = m_p_detector->getHeightInUnitsOfLength() / float(height);
    m_l_buffer_image = Image<float>(width, height, 3, 0.0f);
    m_cumulated_l_buffer_image = Image<float>(width, height, 3, 0.0f);
    // The sums of mu x live in texture 4; their CPU copy is made only when saved.
    m_sum_mux_dx_image = Image<float>();
    // Kept apart from the beam because its number of channels may change afterwards, while the
    // texture keeps the layers it was made with until the next initialise.
    m_sum_mux_dx_layer_count = channel_count;
    m_energy_fluence_image = Image<float>(width, height, 1, 0.0f);
    for (Image<float>* image :
         {&m_l_buffer_image, &m_cumulated_l_buffer_image, &m_energy_fluence_image})
    {
        image->setSpacing(spacing_x, spacing_y, 1.0f);
    }

    createDisplayQuad();

    // Three layers at least, since a colour target is read back as one layer each for red, green
    // and blue.
    m_read_back_image = Image<float>(width, height, std::max(3u, channel_count), 0.0f);
    // The cast makes the product a std::size_t; in 32-bit unsigned arithmetic, 65536 x 65536 would
    // wrap to 0.
    m_correction_buffer.assign(std::size_t(width) * height, 0.0f);
    // Sized again on the first correction: most renderers never correct on the CPU.
    std::vector<float>().swap(m_correction_previous);
    // Swapping with an empty vector gives the memory back, whereas clear would keep the capacity.
    std::vector<unsigned char>().swap(m_correction_cast);
    m_correction_base_valid = false;
}

namespace
{

// Runs one step of a release; a failure is reported and the release goes on.
template <typename Step> void attemptReleaseStep(Step&& aStep)
{
    // Release steps run in the destructor, where an escaping exception would end the program, and
    // in the catch block of initialise, where it would replace the error being reported.
    // Exceptions not derived from std::exception still pass through.
    try
    {
        aStep();
    }
    catch (const std::exception& error)
    {
        std::cerr << error.what() << std::endl;
    }
}

} // namespace

// Releases the targets and the programs but not the display quad, which initialise and the
// destructor reset themselves.
void XRayRenderer::release()
{
    releaseTargets();
    for (Shader& shader : m_shader_set)
    {
        attemptReleaseStep([&shader] { shader.release(); });
    }
}

// Can be called with nothing held, or twice in a row: the list is then empty and the names are 0.
// The framebuffers go first, so none of them is left with a deleted texture attached.
void XRayRenderer::releaseTargets()
{
    // Framebuffers delete themselves in their own context only; textures are
    // deleted where the context that made them shares its objects, else forgotten.
    attemptReleaseStep([this] { deleteFBOs(); });
    // Asked once for all textures, as they were made under the same context mark.
    const bool reachable = sharesObjectsWithCurrentContext(m_context_serial);
    const auto releaseTexture = [reachable](GLuint& anId)
    {
        if (anId && reachable)
        {
            attemptReleaseStep([&anId] { glDeleteTextures(1, &anId); });
        }
        // Zeroed whether or not the texture was deleted, so the name cannot be used or deleted
        // again later.
        anId = 0;
    };
    for (GLuint& id : m_texture_id_set)
    {
        releaseTexture(id);
    }
    releaseTexture(m_depth_texture);
}

// Collects every problem instead of stopping at the first, so a caller can show them all. An empty
// list means ready.
std::vector<std::string> XRayRenderer::getReadinessProblems() const
{
    std::vector<std::string> problems;
    if (!m_p_detector)
    {
        problems.emplace_back("the X-ray detector has not been registered");
    }
    else
    {
        // The positions are read afresh from the detector, so a move after initialise is taken
        // into account.
        const Vec3<float> v =
            m_p_detector->getDetectorPosition() - m_p_detector->getSourcePosition();
        if (v.length() < 1.1920929e-7f)
        {
            problems.emplace_back("the distance from the source to the far clipping plane is null");
        }
        if (m_p_detector->getNumberOfPixelsAcross() == 0 ||
            m_p_detector->getNumberOfPixelsDown() == 0)
        {
            problems.emplace_back("the detector size is invalid");
        }
    }
    for (const Shader& shader : m_shader_set)
    {
        if (!shader.isReady())
        {
            problems.emplace_back("at least one of the shader programs is not valid");
        }
    }
    if (m_fbo_set.empty())
    {
        problems.emplace_back("the X-ray renderer has not been initialised");
    }
    // An outer surface or a single inner object is enough.
    if (!m_outer_surface && m_inner_object_set.empty())
    {
        problems.emplace_back("there is no 3D object to render");
    }
    return problems;
}

// Prints one warning per problem to the error stream each time it is called; getReadinessProblems
// gives the same answer silently.
bool XRayRenderer::isReady() const
{
    const std::vector<std::string> problems = getReadinessProblems();
    for (const std::string& problem : problems)
    {
        std::cerr << "WARNING: " << problem << "." << std::endl;
    }
    return problems.empty();
}

// Inflates the sources of the seven programs and loads each into its slot of m_shader_set. It
// needs a current context, and stops with an exception at the first program that cannot be
// decoded.
void XRayRenderer::initShaders()
{
    struct Program
    {
        ShaderIndex index;
        const char* name;
        const unsigned char* gl3Vertex;
        const unsigned int* gl3VertexSize;
        const unsigned char* gl3Fragment;
        const unsigned int* gl3FragmentSize;
        const unsigned char* gl2Vertex;
        const unsigned int* gl2VertexSize;
        const unsigned char* gl2Fragment;
        const unsigned int* gl2FragmentSize;
    };
// The second argument is pasted into the embedded names and also turned into the label: MUx_Dx
// gives renderer_MUx_Dx_gl3_vert and "MUx_Dx". A difference in case would not compile.
#define UMBX_RENDERER_PROGRAM(index, name)                                                         \
    Program                                                                                        \
    {                                                                                              \
        index, #name, EmbeddedData::renderer_##name##_gl3_vert,                                    \
            &EmbeddedData::renderer_##name##_gl3_vert_size,                                        \
            EmbeddedData::renderer_##name##_gl3_frag,                                              \
            &EmbeddedData::renderer_##name##_gl3_frag_size,                                        \
            EmbeddedData::renderer_##name##_gl2_vert,                                              \
            &EmbeddedData::renderer_##name##_gl2_vert_size,                                        \
            EmbeddedData::renderer_##name##_gl2_frag,                                              \
            &EmbeddedData::renderer_##name##_gl2_frag_size                                         \
    }
    const Program program_set[] = {
        UMBX_RENDERER_PROGRAM(L_BUFFER_SHADER, l_buffer),
        UMBX_RENDERER_PROGRAM(CUMULATED_L_BUFFER_SHADER, cumulated_l_buffer),
        UMBX_RENDERER_PROGRAM(CLEAN_L_BUFFER_SHADER, clean_l_buffer),
        UMBX_RENDERER_PROGRAM(OUTER_SURFACE_L_BUFFER_SHADER, outer_surface_l_buffer),
        UMBX_RENDERER_PROGRAM(MUX_DX_SHADER, MUx_Dx),
        UMBX_RENDERER_PROGRAM(XRAY_ATTENUATION_SHADER, xray_attenuation),
        UMBX_RENDERER_PROGRAM(XRAY_DISPLAY_SHADER, xray_display),
    };
#undef UMBX_RENDERER_PROGRAM

    GLint saved_program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &saved_program);
    // Puts the caller's program back in use when the function ends, including when decoding or
    // loading throws.
    struct RestoreProgram
    {
        GLint id;
        ~RestoreProgram() { glUseProgram(GLuint(id)); }
    } restore{saved_program};

    // Decided once, so that the whole set is of one kind. createDisplayQuad uses the same test,
    // which keeps the quad's buffer class in line with the display program.
    const bool gl3 = isOpenGL32Available();
    for (const Program& program : program_set)
    {
        // Declared inside the loop, so both texts are freed before the next program is read, or
        // when an exception leaves the loop.
        InflatedText vertex;
        InflatedText fragment;
        const int vertex_size =
            gl3 ? inflateBuffer(program.gl3Vertex, *program.gl3VertexSize, vertex.text)
                : inflateBuffer(program.gl2Vertex, *program.gl2VertexSize, vertex.text);
        const int fragment_size =
            gl3 ? inflateBuffer(program.gl3Fragment, *program.gl3FragmentSize, fragment.text)
                : inflateBuffer(program.gl2Fragment, *program.gl2FragmentSize, fragment.text);
        // An empty text is refused as well as a failed decoding: its first character is the
        // terminating null. The pointers are tested before they are read.
        if (vertex_size < 1 || fragment_size < 1 || !vertex.text || !fragment.text ||
            !vertex.text[0] || !fragment.text[0])
        {
            UMBX_THROW(Exception, "Cannot decode the shader using ZLib.");
        }

        // The slot comes from the index in the list, so the order of program_set does not have to
        // follow the enumeration.
        Shader& shader = m_shader_set[program.index];
        shader.setVertexShaderName(std::string(program.name) + ".vert");
        shader.setFragmentShaderName(std::string(program.name) + ".frag");
        shader.loadSource(vertex.text, fragment.text);
    }
}

// The old framebuffers are dropped before the mode is checked, so an unsupported mode ends with an
// empty list and the renderer counts as not initialised.
void XRayRenderer::createFBOs()
{
    deleteFBOs();
    checkComputingMode();
    // One framebuffer per target, under the same index as its texture. They have no attachments
    // until init2DFBO and init3DFBOs run.
    for (unsigned int i = 0; i < NUMBER_OF_TARGETS; ++i)
    {
        m_fbo_set.emplace_back(new FramebufferObject());
    }
}

void XRayRenderer::deleteFBOs()
{
    m_fbo_set.clear();
}

// Uses m_width and m_height, so allocate sets these first. The name is written straight into the
// renderer's member: if the check or the allocation below throws, releaseTargets finds it there
// and deletes it.
void XRayRenderer::create2DTexture(GLuint& anId, GLint anInternalFormat, GLenum aPixelFormat)
{
    ScopedTexture texture_2d(GL_TEXTURE_2D);

    glGenTextures(1, &anId);
    glBindTexture(GL_TEXTURE_2D, anId);
    setLinearClampToEdge(GL_TEXTURE_2D);
    // Rows read back are packed without padding, which matches the width x height values per layer
    // that the read-back code counts on.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);

    check2DTextureSize(m_width, m_height, anInternalFormat, aPixelFormat);
    // No data are passed, so the pixel format merely has to be compatible with the internal one,
    // and the contents are undefined until a pass or a clear writes them.
    glTexImage2D(GL_TEXTURE_2D, 0, anInternalFormat, GLsizei(m_width), GLsizei(m_height), 0,
                 aPixelFormat, GL_FLOAT, nullptr);
    UMBX_CHECK_GL_ERRORS();
}

void XRayRenderer::init3DData(GLint anInternalFormat)
{
    ScopedTexture texture_3d(GL_TEXTURE_3D);
    checkComputingMode();

    GLuint& id = m_texture_id_set[SUM_MUX_DX];
    // An earlier texture has to be deleted here, since glGenTextures would overwrite its name.
    if (id)
    {
        glDeleteTextures(1, &id);
        id = 0;
    }
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_3D, id);
    setLinearClampToEdge(GL_TEXTURE_3D);

    // A beam without channels cannot be drawn (computeImage refuses it) but still
    // gets one layer, so the framebuffer stays complete.
    const unsigned int depth = std::max(1u, m_p_beam->getNumberOfEnergyChannels());
    // Only the red channel is written and read: one float (or half) per texel.
    const GLint single_channel = singleChannelFormat(anInternalFormat);
    check3DTextureSize(m_width, m_height, depth, single_channel);
    glTexImage3D(GL_TEXTURE_3D, 0, single_channel, GLsizei(m_width), GLsizei(m_height),
                 GLsizei(depth), 0, GL_RED, GL_FLOAT, nullptr);
    UMBX_CHECK_GL_ERRORS();
}

// Connects a texture to a framebuffer and leaves the caller's framebuffer binding to ScopedFBO.
// at() throws if createFBOs has not made the framebuffer yet.
void XRayRenderer::init2DFBO(unsigned int anFBOIndex, unsigned int aTextureIndex,
                             GLuint aDepthTexture)
{
    ScopedFBO fbo;
    FramebufferObject& target = *m_fbo_set.at(anFBOIndex);
    target.bind();
    if (aDepthTexture)
    {
        const GLenum target_set[2] = {GL_TEXTURE_2D, GL_TEXTURE_2D};
        const GLuint id_set[2] = {m_texture_id_set[aTextureIndex], aDepthTexture};
        const GLenum attachment_set[2] = {GL_COLOR_ATTACHMENT0, GL_DEPTH_ATTACHMENT};
        const int level_set[2] = {0, 0};
        target.attachTextures(2, target_set, id_set, attachment_set, level_set, nullptr);
    }
    else
    {
        target.attachTexture(GL_TEXTURE_2D, m_texture_id_set[aTextureIndex], GL_COLOR_ATTACHMENT0);
    }
    // The draw and read buffers are part of the framebuffer's own state, so they are set once here
    // and still hold when getFBO binds it to read pixels.
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
}

void XRayRenderer::init3DFBOs()
{
    ScopedFBO fbo;
    FramebufferObject& target = *m_fbo_set.at(SUM_MUX_DX);
    target.bind();
    // The last argument is the layer: a framebuffer sees one layer of the 3D texture at a time, so
    // it starts with layer 0 and attachSumMuxDxLayer moves it.
    target.attachTexture(GL_TEXTURE_3D, m_texture_id_set[SUM_MUX_DX], GL_COLOR_ATTACHMENT0, 0, 0);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
}

void XRayRenderer::createDisplayQuad()
{
    // The quad does not depend on the detector or the beam, so it is kept from one initialise to
    // the next; initialise resets it when the context changes.
    if (m_display_quad)
    {
        return;
    }
    static const float vertices[18] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0};
    std::unique_ptr<VBO> quad;
    if (isOpenGL32Available())
    {
        quad.reset(new OpenGL3VBO());
    }
    else
    {
        quad.reset(new OpenGL2VBO());
    }
    quad->setBufferUsageHint(GL_STATIC_DRAW);
    // The same array serves as positions and as texture coordinates: the square runs from 0 to 1
    // both ways, so each corner's position is also its place in the image.
    quad->setVertexData(GL_TRIANGLES, 6, 3, GL_FLOAT, vertices, 0, 0, 0, nullptr, 6, 3, GL_FLOAT,
                        vertices, 0, 0, 0, nullptr);
    // Stored after the upload has succeeded. If that throws, m_display_quad stays empty and the
    // next call starts again.
    m_display_quad = std::move(quad);
}

// Fills the colour of one target with zeros. The depth attachment of the L_BUFFER target is not
// touched.
void XRayRenderer::reset2DBuffer(unsigned int anFBOIndex)
{
    ScopedFBO fbo;
    m_fbo_set.at(anFBOIndex)->bind();

    GLfloat clear_colour[4];
    GLint viewport[4];
    // The clear colour and the viewport belong to the whole context, not to the framebuffer, so
    // they are saved here and put back below for whoever draws next.
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_colour);
    glGetIntegerv(GL_VIEWPORT, viewport);

    glViewport(0, 0, GLsizei(m_width), GLsizei(m_height));
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Waits until the clear has been carried out before the state is restored.
    glFinish();

    glClearColor(clear_colour[0], clear_colour[1], clear_colour[2], clear_colour[3]);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

// ------------------------------------------------------------------ read-back

void XRayRenderer::ensureReadBackCapacity(unsigned int aLayerCount)
{
    // The buffer grows but does not shrink while the image size stays the same: after 10 layers, a
    // request for 3 keeps the 10. Readers therefore have to go by the number of layers they asked
    // for, not by getDepth.
    const unsigned int depth = std::max(3u, aLayerCount);
    if (m_read_back_image.getWidth() != m_width || m_read_back_image.getHeight() != m_height ||
        m_read_back_image.getDepth() < depth)
    {
        // The new image starts at zero, and pointers obtained from the old one are no longer
        // valid.
        m_read_back_image = Image<float>(m_width, m_height, depth, 0.0f);
    }
}

void XRayRenderer::attachSumMuxDxLayer(unsigned int aLayer)
{
    FramebufferObject& target = *m_fbo_set[SUM_MUX_DX];
    // The target is unbound and its old layer detached before the new one is attached. It ends up
    // bound, so callers need a ScopedFBO of their own, as getFBO has.
    FramebufferObject::disable();
    target.unattachAll();
    target.attachTexture(GL_TEXTURE_3D, m_texture_id_set[SUM_MUX_DX], GL_COLOR_ATTACHMENT0, 0,
                         int(aLayer));
    target.bind();
}

// Reads a target through its framebuffer into the shared read-back image. The pointer returned
// belongs to that image, and the next read-back overwrites or replaces what it points to. Values
// are stored plane by plane, not interleaved: for a 4 x 2 target a plane has 8 values, so the
// green of pixel (1, 0) is at index 9.
float* XRayRenderer::getFBO(unsigned int anIndex)
{
    // Tested before the context, so on a renderer that is not initialised every index is out of
    // bounds.
    if (anIndex >= m_fbo_set.size())
    {
        UMBX_THROW(OutOfBoundsException);
    }
    requireOwnContext();

    ScopedFBO fbo;
    const std::size_t layer_size = std::size_t(m_width) * m_height;
    if (anIndex < SUM_MUX_DX)
    {
        ensureReadBackCapacity(3);
        float* data = m_read_back_image.getRawData();
        m_fbo_set[anIndex]->bind();
        glReadPixels(0, 0, GLsizei(m_width), GLsizei(m_height), GL_RED, GL_FLOAT, data);
        if (anIndex == ENERGY_FLUENCE)
        {
            // The energy fluence target has a single channel: green and blue are
            // copies of red, as its program writes one value into all three.
            std::copy(data, data + layer_size, data + layer_size);
            std::copy(data, data + layer_size, data + 2 * layer_size);
        }
        else
        {
            // Read one channel at a time because a single GL_RGB read would interleave the values.
            glReadPixels(0, 0, GLsizei(m_width), GLsizei(m_height), GL_GREEN, GL_FLOAT,
                         data + layer_size);
            glReadPixels(0, 0, GLsizei(m_width), GLsizei(m_height), GL_BLUE, GL_FLOAT,
                         data + 2 * layer_size);
        }
    }
    else
    {
        // The texture's own layer count, which may lag behind the beam's.
        const unsigned int layer_count = m_sum_mux_dx_layer_count;
        ensureReadBackCapacity(layer_count);
        float* data = m_read_back_image.getRawData();
        for (unsigned int m = 0; m < layer_count; ++m)
        {
            // The last layer stays attached when the loop ends, so code that draws into this
            // target has to attach the layer it wants.
            attachSumMuxDxLayer(m);
            glReadPixels(0, 0, GLsizei(m_width), GLsizei(m_height), GL_RED, GL_FLOAT,
                         data + m * layer_size);
        }
    }
    UMBX_CHECK_GL_ERRORS();
    return m_read_back_image.getRawData();
}

// Reads the texture itself instead of its framebuffer. As textures are shared between contexts and
// framebuffers are not, this also works from a context that shares the renderer's objects, where
// getFBO throws. The result lands in the same read-back image, with the same limits on the
// pointer's life.
float* XRayRenderer::get2DTexture(unsigned int anIndex)
{
    if (anIndex >= m_texture_id_set.size() || !m_texture_id_set[anIndex])
    {
        UMBX_THROW(OutOfBoundsException);
    }
    if (!sharesObjectsWithCurrentContext(m_context_serial))
    {
        // Binding the name here would reach another texture, or make one.
        UMBX_THROW(Exception, "Cannot read texture " + std::to_string(anIndex) +
                                  " back: it was made in an OpenGL context whose objects the "
                                  "current one does not share.");
    }

    ScopedTexture texture_2d(GL_TEXTURE_2D);
    ScopedTexture texture_3d(GL_TEXTURE_3D);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);

    // glGetTexImage writes the whole texture bound under the name, whatever its
    // size: in a context that does not share the renderer's textures that may be
    // another, larger one.
    const bool three_d = anIndex == SUM_MUX_DX;
    const GLenum target = three_d ? GL_TEXTURE_3D : GL_TEXTURE_2D;
    glBindTexture(target, m_texture_id_set[anIndex]);
    // The depth starts at 1 and is asked for the 3D texture alone, so a 2D texture passes the
    // layer test below.
    GLint size[3] = {0, 0, 1};
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &size[0]);
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_HEIGHT, &size[1]);
    if (three_d)
    {
        glGetTexLevelParameteriv(target, 0, GL_TEXTURE_DEPTH, &size[2]);
    }
    // A beam without channels is recorded as 0 layers, yet init3DData gives the texture one.
    const GLint layers = three_d ? GLint(std::max(1u, m_sum_mux_dx_layer_count)) : 1;
    if (size[0] != GLint(m_width) || size[1] != GLint(m_height) || size[2] != layers)
    {
        std::ostringstream message;
        message << "Cannot read texture " << anIndex << " back: it holds " << size[0] << " x "
                << size[1] << " x " << size[2] << " texels where " << m_width << " x " << m_height
                << " x " << layers << " are expected (is the renderer's OpenGL context current?).";
        UMBX_THROW(Exception, message.str());
    }

    const std::size_t layer_size = std::size_t(m_width) * m_height;
    ensureReadBackCapacity(three_d ? unsigned(layers) : 3u);
    float* data = m_read_back_image.getRawData();
    if (three_d)
    {
        // All layers arrive in one call, one after the other, in the layout that getFBO builds
        // layer by layer.
        glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_FLOAT, data);
    }
    else
    {
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, data);
        if (anIndex == L_BUFFER || anIndex == CLEANED_L_BUFFER)
        {
            glGetTexImage(GL_TEXTURE_2D, 0, GL_GREEN, GL_FLOAT, data + layer_size);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_BLUE, GL_FLOAT, data + 2 * layer_size);
        }
    }
    UMBX_CHECK_GL_ERRORS();
    return m_read_back_image.getRawData();
}

Image<float>& XRayRenderer::getTargetImage(unsigned int anIndex)
{
    switch (anIndex)
    {
    case L_BUFFER:
    case CLEANED_L_BUFFER:
        // Both L-buffers share one CPU image, so storing one replaces the other.
        return m_l_buffer_image;
    case CUMULATED_L_BUFFER:
        return m_cumulated_l_buffer_image;
    case ENERGY_FLUENCE:
        return m_energy_fluence_image;
    case SUM_MUX_DX:
        // The copy of the sums is made the first time it is asked for, and again when the size or
        // the number of layers has changed. The reference returned stays the same, but its
        // contents then start at zero.
        if (m_sum_mux_dx_image.getWidth() != m_width ||
            m_sum_mux_dx_image.getHeight() != m_height ||
            m_sum_mux_dx_image.getDepth() != m_sum_mux_dx_layer_count)
        {
            // The spacing is taken from the L-buffer image, to which allocate gave the detector's
            // pixel size.
            const float spacing_x = m_l_buffer_image.getSpacingX();
            const float spacing_y = m_l_buffer_image.getSpacingY();
            m_sum_mux_dx_image = Image<float>(m_width, m_height, m_sum_mux_dx_layer_count, 0.0f);
            m_sum_mux_dx_image.setSpacing(spacing_x, spacing_y, 1.0f);
        }
        return m_sum_mux_dx_image;
    default:
        UMBX_THROW(Exception, "Not implemented.");
    }
}

// Copies the latest read-back into the CPU image of a target. It does not read from OpenGL, so
// getFBO or get2DTexture has to be called with the same index just before.
Image<float>& XRayRenderer::storeReadBack(unsigned int anIndex, std::size_t aCount)
{
    Image<float>& image = getTargetImage(anIndex);
    // The smallest count wins, which keeps the copy inside both images. For the energy fluence at
    // 1024 x 1024, the read-back image has at least three layers but the target's image one, so
    // 1,048,576 values are copied.
    const std::size_t count =
        std::min({aCount, image.getVoxelCount(), m_read_back_image.getVoxelCount()});
    std::copy(m_read_back_image.getRawData(), m_read_back_image.getRawData() + count,
              image.getRawData());
    return image;
}

const Image<float>& XRayRenderer::storeFirstPlane(unsigned int anIndex)
{
    // Limits the copy to one layer: the red channel, or the first energy channel for the sums.
    return storeReadBack(anIndex, std::size_t(m_width) * m_height);
}

void XRayRenderer::saveTarget(unsigned int anIndex, const char* aFileName)
{
    // The largest std::size_t means "as much as fits": storeReadBack cuts it down to the size of
    // the images.
    const Image<float>& image = storeReadBack(anIndex, std::numeric_limits<std::size_t>::max());
    // The flip is made on a copy because OpenGL returns the bottom row first: the file gets the
    // top row first, while the renderer's own image keeps OpenGL's order.
    Image<float> flipped(image);
    flipped.flipVertically();
    flipped.save(aFileName);
}

// Without a file name the target is still read back, but its CPU image is not updated.
void XRayRenderer::printFBO(unsigned int anIndex, const char* aFileName)
{
    getFBO(anIndex);
    if (aFileName)
    {
        saveTarget(anIndex, aFileName);
    }
}

// The counterpart of printFBO that goes through the texture, and so can be used from a context
// that shares the renderer's objects.
void XRayRenderer::print2DTexture(unsigned int anIndex, const char* aFileName)
{
    get2DTexture(anIndex);
    if (aFileName)
    {
        saveTarget(anIndex, aFileName);
    }
}

} // namespace Umbravis
