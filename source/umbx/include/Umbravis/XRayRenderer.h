#pragma once

// GPU pipeline that turns the registered scene, the detector geometry and the
// beam spectrum into simulated X-ray images, and the renderer's exceptions.
//
// One projection (computeImage): for every source sample point, the inner
// objects are drawn group by group (one group per material) into an L-buffer
// of path lengths in cm (framebuffer 0), which is cleaned on the GPU
// (framebuffer 1) or corrected by ray casting on the CPU (texture 1); the path
// length times each channel's attenuation coefficient goes into one layer of a
// 3-D texture (framebuffer 4); with an outer surface the inner L-buffers are
// cumulated (framebuffer 2) and subtracted from the outer one; finally the
// energy left, N E / P exp(-sum mu x), is added into the energy fluence
// (framebuffer 3), which is the X-ray image. Every texture, framebuffer and
// program is made by initialise and reused for every projection.

#include <GL/glew.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Umbravis/Exception.h"
#include "Umbravis/FramebufferObject.h"
#include "Umbravis/Image.h"
#include "Umbravis/Matrix4x4.h"
#include "Umbravis/PhotonCrossSection.h"
#include "Umbravis/PolygonMesh.h"
#include "Umbravis/SceneGraphNode.h"
#include "Umbravis/Shader.h"
#include "Umbravis/VBO.h"
#include "Umbravis/Vec3.h"
#include "Umbravis/XRayBeam.h"
#include "Umbravis/XRayDetector.h"

namespace Umbravis
{

// Internal format other than GL_RGB16F or GL_RGB32F.
class InvalidInternalFormalException : public Exception
{
public:
    InvalidInternalFormalException(const char* file, const char* function, int line,
                                   const char* message);
    ~InvalidInternalFormalException() override;
};

// No detector given to the renderer.
class NoDetectorException : public Exception
{
public:
    NoDetectorException(const char* file, const char* function, int line, const char* message);
    ~NoDetectorException() override;
};

// No beam spectrum given to the renderer.
class NoBeamException : public Exception
{
public:
    NoBeamException(const char* file, const char* function, int line, const char* message);
    ~NoBeamException() override;
};

// A detector with no pixel across or down: "Invalid image size." followed by
// the line "The width is W px, the height is H px." (without a line break).
class InvalidImageSizeException : public Exception
{
public:
    // Pixel counts first.
    InvalidImageSizeException(unsigned int aWidth, unsigned int aHeight, const char* file,
                              const char* function, int line);
    // Throw-site form for UMBX_THROW.
    InvalidImageSizeException(const char* file, const char* function, int line, unsigned int aWidth,
                              unsigned int aHeight);
    ~InvalidImageSizeException() override;
};

// The X-ray renderer. Not copyable; owns its programs, framebuffers, textures,
// display quad and result images, and holds non-owning pointers to the
// detector, the beam and the scene nodes. All OpenGL work runs on the thread
// of the current context; initialise needs one, the constructor does not.
class XRayRenderer
{
public:
    // Indices of the programs in getShader.
    enum ShaderIndex
    {
        L_BUFFER_SHADER = 0,
        CLEAN_L_BUFFER_SHADER = 1,
        CUMULATED_L_BUFFER_SHADER = 2,
        OUTER_SURFACE_L_BUFFER_SHADER = 3,
        MUX_DX_SHADER = 4,
        XRAY_ATTENUATION_SHADER = 5,
        XRAY_DISPLAY_SHADER = 6,
        NUMBER_OF_SHADERS = 7
    };

    // Indices of the targets (framebuffer k renders into texture k).
    enum TargetIndex
    {
        L_BUFFER = 0,
        CLEANED_L_BUFFER = 1,
        CUMULATED_L_BUFFER = 2,
        ENERGY_FLUENCE = 3,
        SUM_MUX_DX = 4,
        NUMBER_OF_TARGETS = 5
    };

    // Computing modes; only OPENGL is supported.
    enum ComputingMode
    {
        OPENGL = 0,
        CUDA = 1,
        OPENCL = 2
    };

    // Initial state; allocates nothing on the GPU.
    XRayRenderer();

    // Releases every GPU resource, then the display quad.
    ~XRayRenderer();

    XRayRenderer(const XRayRenderer&) = delete;
    XRayRenderer& operator=(const XRayRenderer&) = delete;

    // (Re)allocates framebuffers and textures for aDetector's pixel grid and
    // aBeam's channels in the current OpenGL context, which the passes and
    // read-backs then need (framebuffers are not shared between contexts). The
    // programs and the display quad are built once and kept while the current
    // context shares the objects of the one they were made in; otherwise every
    // name held is forgotten (never deleted here, where it may name another
    // object) and all is built again. anInternalFormat is GL_RGB16F or
    // GL_RGB32F. Throws InvalidInternalFormalException, NoDetectorException,
    // NoBeamException or InvalidImageSizeException before touching anything,
    // Exception without a current context. A failure after that (a size the
    // implementation refuses, a program that does not build) releases the
    // framebuffers and textures: the renderer is then not ready until the next
    // successful initialise.
    void initialise(int aComputingMode, GLenum anInternalFormat, XRayDetector* aDetector,
                    XRayBeam* aBeam);

    // True when a projection can be computed; writes one warning per problem to
    // standard error.
    bool isReady() const;

    // What keeps a projection from being computed, one phrase per problem ("there is
    // no 3D object to render"); empty when ready. Writes nothing.
    std::vector<std::string> getReadinessProblems() const;

    // Throws the renderer's "Cannot create a ... floating point render texture."
    // Exception when the current OpenGL implementation cannot make the targets of a
    // aWidth x aHeight detector and a beam of aChannelCount channels in
    // anInternalFormat; allocates nothing. Needs a current context.
    static void checkTargetSize(unsigned int aWidth, unsigned int aHeight,
                                unsigned int aChannelCount, GLenum anInternalFormat);

    // False when the last computation (an image, an L-buffer, a series) was refused
    // before it drew anything, so that the targets and result images still hold what
    // they held before it; true once it began drawing.
    bool hasDrawingBegun() const { return m_drawing_begun; }

    // The grouping by material must be rebuilt before the next image.
    void invalidateMaterialGroups() { m_material_groups_stale = true; }

    // Frees every GPU resource except the display quad; never throws. Names that
    // the current context cannot reach (another context's, or none is current)
    // are forgotten instead: their share group frees them.
    void release();

    // Frees the framebuffers and textures as release does; never throws.
    void releaseTargets();

    // One projection of the scene under the modelling matrix; the image is left
    // in framebuffer 3. Throws Exception, before drawing anything, when not ready,
    // when the source, the detector and the up vector make no image (the message
    // says which relation is wrong), when the beam has no channel, or when a sample
    // point of a source other than the parallel beam lies inside or on an object
    // (the message names it).
    void computeImage(const Matrix4x4<float>& aModellingMatrix);

    // L-buffer of one node: the mesh form with the node's mesh and
    // aModellingMatrix x the node's world matrix. anOffset (mm) is the sample
    // point minus the detector's source position. Throws Exception, drawing
    // nothing, when that point (not the parallel beam) lies inside the node's
    // mesh or on its surface.
    void computeLBuffer(SceneGraphNode* aNode, const Vec3<float>& anOffset,
                        const Matrix4x4<float>& aModellingMatrix, bool aWrapFlag);

    // L-buffer of one mesh: the outer-surface L-buffer when aMesh is the outer
    // surface's mesh, else computeInnerSurfaceLBuffer.
    void computeLBuffer(PolygonMesh& aMesh, const Vec3<float>& anOffset,
                        const Matrix4x4<float>& aModellingMatrix, bool aWrapFlag);

    // anImageCount projections turning the scene by k anAngle degrees (k = 0 ..
    // count - 1) about the detector's up vector through the centre (mm), each
    // after aModellingMatrix; slice k of the projection-set image is the energy
    // fluence of projection k. Throws Exception for a count of 0.
    void computeProjectionSet(const Matrix4x4<float>& aModellingMatrix, float aCentreX,
                              float aCentreY, float aCentreZ, unsigned int anImageCount,
                              float anAngle);

    // The same projections as line integrals ln(E0 / I) times the pixels per cm
    // across the detector; slice r of the sinogram image holds detector row r,
    // one row per projection.
    void computeSinogram(const Matrix4x4<float>& aModellingMatrix, float aCentreX, float aCentreY,
                         float aCentreZ, unsigned int anImageCount, float anAngle);

    // Display range: finite minimum and maximum of the energy fluence, the
    // minimum 0 when degenerate or negative, the maximum at most sum N E.
    void updateDisplayRange();

    // Draw the energy fluence on the detector quad with the display filters, in
    // the current projection and modelview matrices. aShift and aScale serve
    // when the range is degenerate; aGamma is the power law's exponent. Throws
    // Exception when both the log scale and the power law are asked for.
    void display(bool aRecomputeRangeFlag, bool aLogScaleFlag, bool aPowerLawFlag, double aShift,
                 double aScale, double aGamma);

    // Bind texture anIndex and draw the detector quad with the caller's program.
    void display2DTexture(unsigned int anIndex);

    // Read framebuffer anIndex (0..4) into the read-back image; returns its first
    // float. Throws OutOfBoundsException for a framebuffer that does not exist,
    // Exception outside the context of initialise.
    float* getFBO(unsigned int anIndex);

    // Read texture anIndex (0..4) into the read-back image; returns its first
    // float. Throws OutOfBoundsException for a texture that does not exist,
    // Exception in a context that does not share the renderer's textures, or when
    // the texture bound under its name is not of the size the read-back image
    // holds. Works in any context that shares them.
    float* get2DTexture(unsigned int anIndex);

    // getFBO then save the target's image, flipped so that its first row is
    // the detector's top row, under aFileName (format by extension).
    void printFBO(unsigned int anIndex, const char* aFileName);

    // get2DTexture then save as printFBO does.
    void print2DTexture(unsigned int anIndex, const char* aFileName);

    // Copies the first plane (W x H floats) of the last read-back into the first
    // slice of the result image of target anIndex (0 and 1: the L-buffer image,
    // 2: the cumulated L-buffer, 3: the energy fluence, 4: the sum of mu x) and
    // returns that image. Throws Exception for any other index.
    const Image<float>& storeFirstPlane(unsigned int anIndex);

    // Id of texture 3, the energy fluence.
    GLuint getEnergyFluenceTexture() const { return m_texture_id_set[ENERGY_FLUENCE]; }

    // Fill the water table from the compiled-in text (energy in MeV, mu in mm-1).
    static void loadMuWater();

    // mu of water (mm-1) at anEnergy (MeV), interpolated linearly; loads the
    // table when empty.
    static float getMuWaterLinearInterpolation(const float& anEnergy);

    // mu of water (mm-1) at anEnergy (MeV), ln mu interpolated linearly in
    // energy; throws when the table was never loaded.
    static float getMuWaterLogLinearInterpolation(const float& anEnergy);

    // Scene registration (the interface fills these).
    std::vector<SceneGraphNode*>& getInnerObjects() { return m_inner_object_set; }
    const std::vector<SceneGraphNode*>& getInnerObjects() const { return m_inner_object_set; }
    SceneGraphNode* getOuterSurface() const { return m_outer_surface; }
    void setOuterSurface(SceneGraphNode* aNode) { m_outer_surface = aNode; }
    // Nodes that the interface deletes when it removes the scene; the renderer never reads it.
    std::vector<SceneGraphNode*>& getOwnedNodes() { return m_owned_node_set; }
    const std::vector<std::vector<SceneGraphNode*>>& getMaterialGroups() const
    {
        return m_material_group_set;
    }
    bool areMaterialGroupsStale() const { return m_material_groups_stale; }
    void setMaterialGroupsStale(bool aFlag) { m_material_groups_stale = aFlag; }

    // Artefact filtering: GPU cleaning of each L-buffer and CPU correction by ray
    // casting. With both on, the CPU correction stands and cleaning is skipped.
    bool getGPUCleaning() const { return m_gpu_cleaning; }
    void setGPUCleaning(bool aFlag) { m_gpu_cleaning = aFlag; }
    bool getCPUCorrection() const { return m_cpu_correction; }
    void setCPUCorrection(bool aFlag) { m_cpu_correction = aFlag; }

    // Display state: negative image flag (0 or 1), range of the energy fluence.
    int getNegativeDisplay() const { return m_negative_display; }
    void setNegativeDisplay(int aFlag) { m_negative_display = aFlag; }
    float getDisplayMin() const { return m_display_min; }
    float getDisplayMax() const { return m_display_max; }

    // Detector, beam and computing mode given to initialise.
    XRayDetector* getDetector() const { return m_p_detector; }
    XRayBeam* getBeam() const { return m_p_beam; }
    int getComputingMode() const { return m_computing_mode; }

    // 16 or 32: precision of the float targets (0 before initialise).
    int getInternalFormatBits() const { return m_internal_format_bits; }

    // getCurrentContextSerial() of the context of the last initialise that got
    // past its checks (that of the framebuffers, and of every name held), 0 before one.
    std::uint64_t getContextSerial() const { return m_context_serial; }

    // Pixel grid the targets were made for.
    unsigned int getWidth() const { return m_width; }
    unsigned int getHeight() const { return m_height; }

    // Program anIndex (ShaderIndex).
    const Shader& getShader(unsigned int anIndex) const { return m_shader_set.at(anIndex); }
    Shader& getShader(unsigned int anIndex) { return m_shader_set.at(anIndex); }

    // Framebuffers (empty before initialise) and texture ids (0 when absent).
    unsigned int getNumberOfFBOs() const { return static_cast<unsigned int>(m_fbo_set.size()); }
    GLuint getTextureId(unsigned int anIndex) const { return m_texture_id_set.at(anIndex); }
    GLuint getDepthTexture() const { return m_depth_texture; }
    const VBO* getDisplayQuad() const { return m_display_quad.get(); }

    // Result images (spacing in mm) and the read-back buffer.
    const Image<float>& getReadBackImage() const { return m_read_back_image; }
    const Image<float>& getLBufferImage() const { return m_l_buffer_image; }
    const Image<float>& getCumulatedLBufferImage() const { return m_cumulated_l_buffer_image; }
    // W x H x n once target 4 has been saved or stored (its values live in texture 4), else empty.
    const Image<float>& getSumMuxDxImage() const { return m_sum_mux_dx_image; }
    const Image<float>& getEnergyFluenceImage() const { return m_energy_fluence_image; }
    Image<float>& getSinogramImage() { return m_sinogram_image; }
    Image<float>& getProjectionSetImage() { return m_projection_set_image; }

    // Number of layers of the sum-of-mu-x texture.
    unsigned int getNumberOfSumMuxDxLayers() const { return m_sum_mux_dx_layer_count; }

    // ---- Passes (public for the interface's single-node L-buffer and for tests)

    // Open an L-buffer: save state and viewport (into aViewport), clear the
    // targets once, bind framebuffer 0 and program 0 and set its uniforms.
    void preComputeLBuffer(GLint aViewport[4], const Vec3<float>& anOffset);

    // Draw one mesh into the open L-buffer (opens and closes it itself when
    // aWrapFlag is set), then the optional CPU correction.
    void computeInnerSurfaceLBuffer(PolygonMesh& aMesh, const Vec3<float>& anOffset,
                                    const Matrix4x4<float>& aModellingMatrix, bool aWrapFlag);

    // Optional cleaning with aCutOff (cm), then close the L-buffer.
    void postComputeLBuffer(const GLint aViewport[4], float aCutOff);

    // Clear framebuffers 0 (and 1) once per L-buffer.
    void resetLBuffer();

    // Texture 0 cleaned into framebuffer 1; valid path lengths lie in [0, aCutOff] cm.
    void cleanLBuffer(float aCutOff);

    // The outer mesh's L-buffer minus the cumulated inner L-buffer.
    void computeOuterSurfaceLBuffer(PolygonMesh& aMesh, const Vec3<float>& anOffset,
                                    const Matrix4x4<float>& aModellingMatrix);

    // Write (anIndex 0) or add the current L-buffer into framebuffer 2.
    void updateCumulatedLBuffers(int anIndex);

    // Write (anIndex < 1) or add mu x L into every layer of texture 4.
    void computeSumMUxDx(int anIndex, const PhotonCrossSection& aMaterial);

    // Add the surviving energy of every channel into framebuffer 3.
    void computeIntegratedEnergy();

    // Clear framebuffer 3 / every layer of texture 4 (re-made first when the
    // beam's channel count changed).
    void resetEnergyFluence();
    void resetSumMuxDx();

    // Rebuild the material groups when stale.
    void groupInnerObjectsByMaterial();

private:
    class OpenLBuffer;

    void checkComputingMode() const;
    // Throws Exception when the current context is not the one of initialise.
    void requireOwnContext() const;
    // initialise after its checks and release.
    void allocate(GLenum anInternalFormat, XRayDetector* aDetector, XRayBeam* aBeam);
    void initShaders();
    void createFBOs();
    void deleteFBOs();
    void create2DTexture(GLuint& anId, GLint anInternalFormat, GLenum aPixelFormat);
    void init3DData(GLint anInternalFormat);
    void init2DFBO(unsigned int anFBOIndex, unsigned int aTextureIndex, GLuint aDepthTexture);
    void init3DFBOs();
    void reset2DBuffer(unsigned int anFBOIndex);
    void createDisplayQuad();

    // Pops what preComputeLBuffer pushed and restores aViewport.
    void closeLBuffer(const GLint aViewport[4]);

    // Ray-casting correction of the mesh just drawn into the open L-buffer: its own
    // share (the L-buffer now minus before it was drawn) is cast against it where
    // its faces do not pair up, and added to the corrected shares of the meshes
    // drawn before it; the sum goes into texture 1.
    void correctLBufferOnCPU(PolygonMesh& aMesh, const Vec3<float>& anOffset,
                             const Matrix4x4<float>& aModellingMatrix);

    // The node form of computeLBuffer without its checks.
    void computeNodeLBuffer(SceneGraphNode* aNode, const Vec3<float>& anOffset,
                            const Matrix4x4<float>& aModellingMatrix, bool aWrapFlag);

    // The mesh form of computeLBuffer without its checks.
    void drawMeshLBuffer(PolygonMesh& aMesh, const Vec3<float>& anOffset,
                         const Matrix4x4<float>& aModellingMatrix, bool aWrapFlag);

    // What every computation refuses before drawing: a degenerate geometry, a
    // renderer that is not ready for a projection (aProjectionFlag; with its
    // warnings), another context.
    void checkComputable(bool aProjectionFlag) const;

    // computeImage's checks (checkComputable, the beam, the materials, the sources
    // outside every object under aModellingMatrix) and its drawing.
    void checkProjection(const Matrix4x4<float>& aModellingMatrix);
    void drawProjection(const Matrix4x4<float>& aModellingMatrix);

    // A series' checks: a count above 0, checkProjection for the first projection and
    // the sources outside every object for each of the others.
    void checkSeries(const Matrix4x4<float>& aModellingMatrix, const Vec3<float>& aCentre,
                     unsigned int anImageCount, float anAngle);

    // Every material group's material and the outer surface's give an attenuation
    // coefficient at every channel's energy; the refusal names the mesh.
    void checkMaterials() const;

    // Every sample point of a source other than the parallel beam outside every
    // grouped node and the outer surface under aModellingMatrix.
    void checkSourcesOutside(const Matrix4x4<float>& aModellingMatrix);

    // Spacing (mm) of the detector's pixels held now, for a result computed now.
    void stampPixelSpacing(Image<float>& anImage) const;

    // Throws Exception naming aNode when aSamplePoint (mm) lies inside its mesh
    // placed by aModellingMatrix x its world matrix, or on its surface: the rays
    // from there would meet its faces unpaired.
    void checkSourceOutside(SceneGraphNode& aNode, const Matrix4x4<float>& aModellingMatrix,
                            const Vec3<float>& aSamplePoint);

    // Re-creates texture 4 when the beam's channel count differs from its layers.
    void ensureSumMuxDxLayers();

    // Enables shader aShader for a full-screen pass: orthographic unit square and
    // identity modelview, uploaded with the texel offsets and aSamplerName on the
    // active texture unit; returns its program.
    GLuint enableFullScreenShader(ShaderIndex aShader, const char* aSamplerName);

    // Target holding the L-buffer the passes read: the cleaned one when cleaning
    // or the CPU correction is on, else the raw one.
    TargetIndex currentLBuffer() const;

    // Grows the read-back image to W x H x max(3, layers).
    void ensureReadBackCapacity(unsigned int aLayerCount);

    // Attach layer aLayer of texture 4 to framebuffer 4 and bind it.
    void attachSumMuxDxLayer(unsigned int aLayer);

    // The modelling matrix of projection k of a series.
    Matrix4x4<float> getSeriesMatrix(const Matrix4x4<float>& aModellingMatrix,
                                     const Vec3<float>& aCentre, unsigned int anImage,
                                     float anAngle) const;

    // Sum of N E over the beam's channels (MeV): an unattenuated pixel.
    float getTotalEnergy() const;

    // Copies the first aCount floats of the last read-back (no more than the image
    // and the read-back hold) into the result image of target anIndex; returns it.
    Image<float>& storeReadBack(unsigned int anIndex, std::size_t aCount);

    // Copy the read-back into the image of target anIndex and save it flipped.
    void saveTarget(unsigned int anIndex, const char* aFileName);

    // Result image of target anIndex; throws Exception for an index without one.
    Image<float>& getTargetImage(unsigned int anIndex);

    XRayDetector* m_p_detector = nullptr;
    XRayBeam* m_p_beam = nullptr;
    std::vector<SceneGraphNode*> m_inner_object_set;
    SceneGraphNode* m_outer_surface = nullptr;
    std::vector<SceneGraphNode*> m_owned_node_set;
    std::vector<std::vector<SceneGraphNode*>> m_material_group_set;
    bool m_material_groups_stale = false;
    int m_computing_mode = OPENGL;
    std::vector<GLuint> m_texture_id_set;
    std::vector<Shader> m_shader_set;
    Image<float> m_read_back_image;
    std::vector<std::unique_ptr<FramebufferObject>> m_fbo_set;
    Image<float> m_l_buffer_image;
    Image<float> m_cumulated_l_buffer_image;
    Image<float> m_sum_mux_dx_image;
    // Layers of texture 4 (the channel count it was made for; 0 when it has no storage).
    unsigned int m_sum_mux_dx_layer_count = 0;
    Image<float> m_energy_fluence_image;
    Image<float> m_sinogram_image;
    Image<float> m_projection_set_image;
    float m_display_min = 0.0f;
    float m_display_max = 1.0f;
    int m_negative_display = 1;
    bool m_gpu_cleaning = true;
    bool m_cpu_correction = false;
    bool m_l_buffer_reset = false;
    bool m_energy_fluence_reset = false;
    std::unique_ptr<VBO> m_display_quad;
    GLuint m_depth_texture = 0;
    int m_internal_format_bits = 0;

    // The last computation began drawing (hasDrawingBegun).
    bool m_drawing_begun = false;

    // Context of the framebuffers and of every OpenGL name held, fixed at initialise.
    std::uint64_t m_context_serial = 0;

    // Pixel grid of the targets, fixed at initialise.
    unsigned int m_width = 0;
    unsigned int m_height = 0;

    // CPU correction: the corrected L-buffer of the meshes drawn so far into the
    // open L-buffer (texture 1's content), and whether texture 1 already holds
    // the single-channel format it uploads into.
    std::vector<float> m_correction_buffer;
    bool m_single_channel_texture_1 = false;
    // Red and green layers of texture 0 after the last corrected mesh (made on the
    // first correction), and per pixel whether a cast of this L-buffer made the
    // corrected value differ from texture 0's red.
    std::vector<float> m_correction_previous;
    std::vector<unsigned char> m_correction_cast;
    // The two above describe the L-buffer open now, up to its last mesh drawn.
    bool m_correction_base_valid = false;
};

} // namespace Umbravis
