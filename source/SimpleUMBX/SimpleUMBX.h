#ifndef SIMPLE_UMBX_H
#define SIMPLE_UMBX_H

// SimpleUMBX: a procedural interface over one simulation held in global state.
//
// Every value that carries a quantity comes with a unit name, compared exactly
// and case-sensitively ("mm", "cm", "MeV", "keV", "g/cm3", ...). Internally
// lengths are millimetres and energies MeV. Meshes are addressed by the label
// of their scene-graph node. 2-D results are lists of rows of floats (x
// fastest), volumes lists of such slices. Matrices are four lists of four
// floats (inner list k is column k of the column-major matrix) or one list of
// sixteen doubles in the same order.

#include <string>
#include <vector>

namespace Umbravis
{
template <typename T> class Image;
template <typename T> class Matrix4x4;
} // namespace Umbravis

namespace umbx
{

// --- Units, versions and global switches -----------------------------------

// Millimetres per unit of length ("km" ... "um"); throws on an unknown name.
double getUnitOfLength(const std::string& unit);
// MeV per unit of energy ("MeV", "keV", "eV" and their long names); throws on an unknown name.
double getUnitOfEnergy(const std::string& unit);

// Lets the interface create, show, swap and poll windows on its own (default true).
void setWindowManagement(bool enabled);

// Loads the OpenGL entry points for the current context.
void initialiseGLEW();
// Second name of initialiseGLEW().
void initializeGLEW();

// GPU cleaning of L-buffers on, CPU correction off.
void enableArtefactFilteringOnGPU();
// Second name of enableArtefactFilteringOnGPU().
void enableArtifactFilteringOnGPU();
// GPU cleaning off, CPU correction by ray casting on.
void enableArtefactFilteringOnCPU();
// Second name of enableArtefactFilteringOnCPU().
void enableArtifactFilteringOnCPU();
// Both artefact filters off.
void disableArtefactFiltering();
// Second name of disableArtefactFiltering().
void disableArtifactFiltering();

// Banner of the core library (version, build time, compiler, system).
std::string getVersionOfCoreUMBX();
// Major version number of the core library.
int getMajorVersionOfCoreUMBX();
// Minor version number of the core library.
int getMinorVersionOfCoreUMBX();
// Patch version number of the core library.
int getPatchVersionOfCoreUMBX();
// Banner of this interface (version, build time, compiler, system).
std::string getVersionOfSimpleUMBX();
// Major version number of this interface.
int getMajorVersionOfSimpleUMBX();
// Minor version number of this interface.
int getMinorVersionOfSimpleUMBX();
// Patch version number of this interface.
int getPatchVersionOfSimpleUMBX();

// --- Windows ----------------------------------------------------------------
// An id of -1 means the active window; for creation it means the next id.

// Creates a 500 x 500 window with an OpenGL 2.1 context, makes it active and current.
// A window that cannot be created (no OpenGL 2.1 context on the display) is only
// warned about: hasActiveWindow() tells whether there is one.
void createWindow(int id = -1, bool visible = true);
// True when there is an active window.
bool hasActiveWindow();
// Creates a hidden window whose context serves for off-screen computing.
void createOffScreenWindow(int id = -1);
// Shows a window.
void showWindow(int id = -1);
// Hides a window.
void hideWindow(int id = -1);
// Resizes a window; width and height in pixels, at least 1 (a smaller size throws).
void setWindowSize(int width, int height, int id = -1);
// Destroys one window and forgets it.
void destroyWindow(int id = -1);
// Destroys every registered window.
void destroyAllWindows();
// Draws one frame of the viewer into a window.
void displayScene(bool useViewerRotation = true, int id = -1);
// Draws frames until the window is closed or Q / Escape is pressed.
void renderLoop(int id = -1);

// --- Source, detector and beam ---------------------------------------------

// The source, the detector and the up vector can be set in any order: each setter judges
// its own value only. Their relation (a source on the detector's centre, a beam along the
// up vector) is judged by the computations, which refuse a geometry that makes no image.

// Places a point source; position in the given unit of length. Refused (nothing changes)
// for a coordinate not finite or beyond 1e18 mm.
void setSourcePosition(double x, double y, double z, const std::string& unit);
// Source position in the given unit of length (3 values).
std::vector<double> getSourcePosition(const std::string& unit);
// Chooses a point source.
void usePointSource();
// Chooses a parallel beam along the source-to-detector direction.
void useParallelBeam();
// Second name of useParallelBeam().
void useParallelSource();
// Places the detector centre; position in the given unit of length. Refused (nothing
// changes) for a coordinate not finite or beyond 1e18 mm.
void setDetectorPosition(double x, double y, double z, const std::string& unit);
// Detector centre in the given unit of length (3 values).
std::vector<double> getDetectorPosition(const std::string& unit);
// Sets the detector's up vector (normalised, its length taken in double precision).
// Refused for a vector without direction: a value not finite, or all zero.
void setDetectorUpVector(double x, double y, double z);
// The detector's unit up vector (3 values).
std::vector<double> getDetectorUpVector();
// The detector's right vector (3 values).
std::vector<double> getDetectorRightVector();
// Sets the pixel grid: columns and rows. Refused when the pixel size held would make the
// detector larger than 1e18 mm, or when the OpenGL implementation cannot make render
// targets of that size (asked in the interface's hidden context, made for it when window
// management is on; without any context the computation refuses it later).
void setDetectorNumberOfPixels(unsigned int columns, unsigned int rows);
// Columns and rows of the pixel grid.
std::vector<int> getDetectorNumberOfPixels();
// Sets the size of one pixel in the given unit of length. Refused unless both sizes are
// positive (as floats in mm) and keep the detector within 1e18 mm with the counts held.
void setDetectorPixelSize(double width, double height, const std::string& unit);
// Detector width and height in the given unit of length.
std::vector<double> getDetectorSize(const std::string& unit);

// Removes every energy channel of the beam.
void resetBeamSpectrum();
// Adds a channel of photonCount photons of the given energy (in the given unit).
void addEnergyBinToSpectrum(double energy, const std::string& unit, double photonCount);
// Replaces the spectrum by one channel of photonCount photons of the given energy.
void setMonoChromatic(double energy, const std::string& unit, double photonCount);
// Replaces the spectrum by the (energy, count) pairs of a text file, energies in the given
// unit; a missing file or an unknown unit leaves the spectrum as it was.
void loadSpectrumFromFile(const std::string& fileName, const std::string& unit, bool normalise);
// Photon count of every channel, in channel order.
std::vector<double> getPhotonCountEnergyBins();
// Energy of every channel in the given unit, in channel order.
std::vector<double> getEnergyBins(const std::string& unit);

// --- Computing and fetching images -----------------------------------------

// A result is handed out or saved only once computed: the X-ray image, the L-buffer and the
// cumulated L-buffer (made only with an outer surface) since the renderer's last start
// (which new pixel counts cause), the sinogram and the projection set since the last series
// that ended well. Otherwise the fetch or save throws, saying which result is missing, and
// writes nothing. A computation that cannot run (a set-up step not done, a geometry that
// makes no image, no object, an unknown label, a source inside an object) throws, saying
// why, before it draws anything: the last results stay. Saved results carry the pixel
// size they were computed with.

// Computes the X-ray image (energy fluence on the detector, MeV per pixel).
std::vector<std::vector<float>> computeXRayImage();
// The X-ray image last computed, read back again.
std::vector<std::vector<float>> getLastImage();
// Computes the L-buffer (path length in cm) of the object with this label.
std::vector<std::vector<float>> computeLBuffer(const std::string& label);
// The L-buffer last computed, read back again.
std::vector<std::vector<float>> getLastLBuffer();
// Computes a sinogram about a centre (in the given unit); angular step in degrees; both
// finite (as floats).
std::vector<std::vector<std::vector<float>>> computeSinogram(double x, double y, double z,
                                                             const std::string& unit,
                                                             int numberOfProjections,
                                                             double angularStep);
// Computes a projection set about a centre (in the given unit); angular step in degrees; both
// finite (as floats).
std::vector<std::vector<std::vector<float>>> computeProjectionSet(double x, double y, double z,
                                                                  const std::string& unit,
                                                                  int numberOfProjections,
                                                                  double angularStep);
// The sinogram last computed.
std::vector<std::vector<std::vector<float>>> getLastSinogram();
// The projection set last computed.
std::vector<std::vector<std::vector<float>>> getLastProjectionSet();

// First slice of an image as rows of floats.
std::vector<std::vector<float>> imageToVector(const Umbravis::Image<float>& image);
// Every slice of an image as slices of rows of floats.
std::vector<std::vector<std::vector<float>>> imageToVolume(const Umbravis::Image<float>& image);
// Image of the rows (spacing 1, 1, 1); throws when a row is shorter than the first.
Umbravis::Image<float> vectorToImage(const std::vector<std::vector<float>>& image);
// Number of rows of a 2-D result.
unsigned int getImageHeight(const std::vector<std::vector<float>>& image);
// Length of the first row of a 2-D result; 0 when there is no row.
unsigned int getImageWidth(const std::vector<std::vector<float>>& image);
// A copy of row `row`; throws OutOfBoundsException when there is no such row.
std::vector<float> getImageRow(const std::vector<std::vector<float>>& image, int row);

// --- Saving results, loading meshes ----------------------------------------

// Loads an STL file (coordinates in the given unit of length) into a new node under "root"
// and registers it as an object to render. Refused, adding nothing, for an unknown unit, a
// file that cannot be read, or a label already in the scene.
void loadMeshFile(const std::string& label, const std::string& fileName, const std::string& unit);
// Registers an existing node as an object to render.
void addPolygonMeshAsInnerSurface(const std::string& label);
// Forgets every object of the renderer (the scene keeps its nodes).
void removePolygonMeshesFromXRayRenderer();
// Empties the scene and the renderer's object lists.
void removePolygonMeshesFromSceneGraph();

// Writes the last X-ray image; an empty name gives "xray_image-<n>.mha".
void saveLastXRayImage(const std::string& fileName = "");
// Writes the last L-buffer; an empty name gives "lbuffer-<n>.mha".
void saveLastLBuffer(const std::string& fileName = "");
// Writes the last cumulated L-buffer; an empty name gives "cumulated_lbuffer-<n>.mha".
void saveLastCumulatedLBuffer(const std::string& fileName = "");
// Writes the last sinogram; an empty name gives "sinogram-<n>.mha".
void saveLastSinogram(const std::string& fileName = "");
// Writes the last projection set; an empty name gives "projection_set-<n>.mha".
void saveLastProjectionSet(const std::string& fileName = "");

// --- Materials by mesh label -----------------------------------------------

// Material = Hounsfield value.
void setHounsfieldUnit(const std::string& label, short hu);
// Second name of setHounsfieldUnit().
void setHU(const std::string& label, short hu);
// Third name of setHounsfieldUnit().
void setHounsfieldValue(const std::string& label, short hu);
// A material setter that fails (an unknown element, mixture or compound, a refused value)
// leaves the material as it was.

// Material = element given by atomic number.
void setElement(const std::string& label, unsigned short atomicNumber);
// Material = element given by name or symbol.
void setElement(const std::string& label, const std::string& element);
// Material = mixture text ("Ti90Al6V4": element names or symbols with relative weights); a
// refused text throws and leaves the material as it was.
void setMixture(const std::string& label, const std::string& mixture);
// Material = compound given by its chemical formula ("Ca5(PO4)3OH"); a refused formula
// throws and leaves the material as it was.
void setCompound(const std::string& label, const std::string& compound);
// Material = fixed mass attenuation coefficient in "cm2/g" or "cm2.g-1"; refused when
// negative or not finite as a float.
void setMassAttenuationCoefficient(const std::string& label, double value, const std::string& unit);
// Material = fixed linear attenuation coefficient in "cm-1"; refused when negative or not
// finite as a float.
void setLinearAttenuationCoefficient(const std::string& label, double value,
                                     const std::string& unit);
// Second name of setLinearAttenuationCoefficient().
void setMu(const std::string& label, double value, const std::string& unit);
// Density in "g/cm3" or "g.cm-3"; refused when negative or not finite as a float (0 is
// vacuum).
void setDensity(const std::string& label, double value, const std::string& unit);
// Density in g/cm3; 0 for an unknown label. A material that gives no density throws
// Exception "No properties set for PolygonMesh " + label + ": ..." (the getters below alike);
// a mixture or compound without setDensity throws "The density of PolygonMesh " + label +
// " must be set: ...".
double getDensity(const std::string& label);
// Text describing the material; empty for an unknown label.
std::string getMaterialLabel(const std::string& label);
// Mass attenuation coefficient in cm2/g at an energy in the given unit.
double getMassAttenuationCoefficient(const std::string& label, double energy,
                                     const std::string& unit);
// Linear attenuation coefficient in cm-1 at an energy in the given unit.
double getLinearAttenuationCoefficient(const std::string& label, double energy,
                                       const std::string& unit);

// --- Scene and node transformations ----------------------------------------

// Matrix of four lists of four floats (inner list k = column k); throws on another shape
// or a value that is not finite (so do the three setters that take such a list).
Umbravis::Matrix4x4<float> Vector2umbxMatrix(const std::vector<std::vector<float>>& matrix);
// Four lists of four floats (inner list k = column k) of a matrix.
std::vector<std::vector<float>> umbxMatrix2Vector(const Umbravis::Matrix4x4<float>& matrix);

// Scene matrix = identity.
void resetSceneTransformation();
// Scene matrix = the given 4x4 list.
void setSceneTransformationMatrix(const std::vector<std::vector<float>>& matrix);
// The scene matrix as a 4x4 list.
std::vector<std::vector<float>> getSceneTransformationMatrix();
// Every factor, offset and matrix value that the transformations below take must be finite
// (as a float, once multiplied by the unit's factor); a rotation's axis must be finite and
// not zero, its length taken in double precision. A matrix given to the scene, the root or
// a node must keep w = 1: its last row (values 3, 7, 11, 15) must be (0, 0, 0, 1), as
// projective matrices cannot place objects. A refused call changes nothing.

// Scales the scene by plain factors.
void scaleScene(double x, double y, double z);
// Scales the scene by factors multiplied by the unit's length factor.
void scaleScene(double x, double y, double z, const std::string& unit);
// Translates the scene; offsets in the given unit of length.
void translateScene(double x, double y, double z, const std::string& unit);
// Rotates the scene; angle in degrees about the axis (x, y, z).
void rotateScene(double angle, double x, double y, double z);

// Root node matrix = the given 4x4 list.
void setRootTransformationMatrix(const std::vector<std::vector<float>>& matrix);
// The root node matrix as a 4x4 list.
std::vector<std::vector<float>> getRootTransformationMatrix();

// Node's local matrix = the given 4x4 list.
void setNodeTransformationMatrix(const std::string& label,
                                 const std::vector<std::vector<float>>& matrix);
// Node's local matrix (with its offset) as a 4x4 list; identity when missing.
std::vector<std::vector<float>> getNodeTransformationMatrix(const std::string& label);
// Node's local matrix = 16 column-major values.
void setLocalTransformationMatrix(const std::string& label, const std::vector<double>& matrix);
// Node's local matrix (with its offset) as 16 column-major values; identity when missing.
std::vector<double> getLocalTransformationMatrix(const std::string& label);
// Bakes the node's local matrix into its mesh (a mirror also turns the faces over, so
// that they keep facing out), then resets the matrix to the identity. A mesh already
// drawn needs a context to upload in: refused, with nothing changed, without one.
void applyCurrentLocalTransformation(const std::string& label);
// Composes a shear (x' = x + s3 y + s5 z, y' = s1 x + y + s6 z, z' = s2 x + s4 y + z) into a node.
void shearNode(const std::string& label, double s1, double s2, double s3, double s4, double s5,
               double s6);
// Composes a scale (factors multiplied by the unit's length factor) into a node.
void scaleNode(const std::string& label, double x, double y, double z, const std::string& unit);
// Composes a translation (offsets in the given unit of length) into a node.
void translateNode(const std::string& label, double x, double y, double z, const std::string& unit);
// Composes a rotation (angle in degrees about the axis) into a node.
void rotateNode(const std::string& label, double angle, double x, double y, double z);
// Moves the whole scene so that the centre of its world bounding box lies on the origin.
void moveToCentre();
// Moves a node so that the centre of the world bounding box of it and its descendants lies
// on the origin, whatever its and its parents' matrices turn or scale.
void moveToCentre(const std::string& label);
// Second name of moveToCentre().
void moveToCenter();
// Second name of moveToCentre(label).
void moveToCenter(const std::string& label);

// Rotates the viewer's modelview matrix; angle in degrees about the axis.
void rotateModelView(double angle, double x, double y, double z);
// Saves the viewer's modelview matrix.
void pushModelViewMatrix();
// Restores the viewer's modelview matrix saved last.
void popModelViewMatrix();

// --- Viewer -----------------------------------------------------------------

// Prints the OpenGL lines, sets the default OpenGL state and builds the display shader.
void initShader();
// Draws one frame of the scene into the current framebuffer (no clear, no swap).
void render(bool useViewerRotation);
// Starts a trackball drag at the cursor position (x, y) in pixels.
void startTrackball(double x, double y);
// Ends the trackball drag.
void stopTrackball();
// True while a trackball drag is turning the view.
bool isTrackballActive();
// Camera matrix looking from the eye at the centre (positions in mm) with the up direction.
void lookAt(double eyeX, double eyeY, double eyeZ, double centreX, double centreY, double centreZ,
            double upX, double upY, double upZ);
// Orthographic projection of the box left..right, bottom..top, near..far (mm).
void setOrthographicProjection(double left, double right, double bottom, double top, double near,
                               double far);
// Perspective projection: vertical field of view in degrees, width / height, clip distances in mm.
void setPerspectiveProjection(double fovy, double aspect, double near, double far);
// Shift added to the X-ray image when it is displayed on the detector.
void setShiftFilter(double shift);
// Shift added to the X-ray image when it is displayed.
double getShiftFilter();
// Scale applied to the X-ray image when it is displayed on the detector.
void setScaleFilter(double scale);
// Scale applied to the X-ray image when it is displayed.
double getScaleFilter();

// --- Element and material queries (no scene needed) -------------------------
// Hounsfield values are truncated toward zero (and saturated) to 16 bits.

// Name of the element as the element table spells it ("Copper").
std::string getElementName(unsigned short atomicNumber);
// Chemical symbol of the element ("Cu").
std::string getElementSymbol(unsigned short atomicNumber);
// Atomic number of the element with this name or symbol (any case).
unsigned short getElementAtomicNumber(const std::string& element);
// Density of the element in g/cm3.
double getElementDensity(unsigned short atomicNumber);
// Density in g/cm3 of the element with this name or symbol.
double getElementDensity(const std::string& element);
// Tissue density in g/cm3 at a Hounsfield value.
double getDensityFromHU(double hu);
// Mass attenuation coefficient in cm2/g of an element at an energy in the given unit.
double getMassAttenuationFromElement(unsigned short atomicNumber, double energy,
                                     const std::string& unit);
// The same for the element with this name or symbol.
double getMassAttenuationFromElement(const std::string& element, double energy,
                                     const std::string& unit);
// Mass attenuation coefficient in cm2/g of a chemical formula ("H2O") at an energy.
double getMassAttenuationFromCompound(const std::string& compound, double energy,
                                      const std::string& unit);
// Mass attenuation coefficient in cm2/g of a mixture text ("Ti90Al6V4") at an energy.
double getMassAttenuationFromMixture(const std::string& mixture, double energy,
                                     const std::string& unit);
// Mass attenuation coefficient in cm2/g of the tissue of a Hounsfield value at an energy.
double getMassAttenuationFromHU(double hu, double energy, const std::string& unit);
// Linear attenuation coefficient in cm-1 of the tissue of a Hounsfield value at an energy.
double getLinearAttenuationFromHU(double hu, double energy, const std::string& unit);

// --- Node and mesh operations by label --------------------------------------
// The building functions replace the geometry of an existing node, otherwise they add a
// child under the parent node (offset 0). Other functions warn on an unknown label.

// Empty mesh under a label.
void emptyMesh(const std::string& label, const std::string& parent = "root");
// Cube centred on the node's origin; edge length in the given unit of length, positive and
// at most 1e18 mm, its half too once stored as a float.
void makeCube(const std::string& label, double length, const std::string& unit,
              const std::string& parent = "root");
// Closed cylinder along y with numberOfSectors sectors (3 to 1000000); height and radius in
// the given unit of length, positive and at most 1e18 mm, the half height too once stored
// as a float.
void makeCylinder(const std::string& label, unsigned int numberOfSectors, double height,
                  double radius, const std::string& unit, const std::string& parent = "root");
// Iso-surface at the threshold of a width x height x depth volume (x fastest, then y, then
// z); spacing in mm, positive and at most 1e18 mm; `reserved` has no effect. Throws when
// the voxel list is too short.
void makeIsoSurface(const std::string& label, short threshold, const std::vector<short>& voxels,
                    unsigned int width, unsigned int height, unsigned int depth, double spacingX,
                    double spacingY, double spacingZ, double reserved,
                    const std::string& parent = "root");
// Adds the mesh of otherLabel to the mesh of label.
void addMesh(const std::string& label, const std::string& otherLabel);
// Subtracts the mesh of otherLabel from the mesh of label.
void subtractMesh(const std::string& label, const std::string& otherLabel);
// Negates the mesh's normals; a mesh already drawn uploads them again (refused, with
// nothing changed, when no context can be had).
void invertNormalVectors(const std::string& label);
// Ambient and diffuse colour = (r, g, b, a), specular white, shininess 50.
void setColour(const std::string& label, float r, float g, float b, float a);
// Second name of setColour().
void setColor(const std::string& label, float r, float g, float b, float a);
// Makes the node the renderer's outer surface.
void addPolygonMeshAsOuterSurface(const std::string& label);
// Writes the mesh as binary STL; an empty name gives label + ".stl".
void saveSTLFile(const std::string& label, const std::string& fileName = "");
// Draws the node in the current OpenGL context with the current program and matrices;
// nothing without a current context.
void displayNode(const std::string& label);
// Number of children of the node; 0 when it is missing.
unsigned int getNumberOfChildren(const std::string& label);
// Label of child `index`; "" when the node is missing or childless.
std::string getChildLabel(const std::string& label, unsigned int index);
// Shininess of the mesh; 0 when the node is missing.
float getShininess(const std::string& label);
// Ambient colour (RGBA); white when the node is missing.
std::vector<float> getAmbientColour(const std::string& label);
// Diffuse colour (RGBA); white when the node is missing.
std::vector<float> getDiffuseColour(const std::string& label);
// Specular colour (RGBA); white when the node is missing.
std::vector<float> getSpecularColour(const std::string& label);
// World bounding box of the node and its descendants in the given unit of length (around
// the eight corners of each mesh's box as its world matrix places them, so it holds the
// meshes under turns and mirrors): minimum x, y, z then maximum x, y, z; empty when the
// node is missing.
std::vector<double> getNodeAndChildrenBoundingBox(const std::string& label,
                                                  const std::string& unit);
// The same for the node's own mesh only.
std::vector<double> getNodeOnlyBoundingBox(const std::string& label, const std::string& unit);
// Replaces the scene by the scene file (coordinates in the given unit of length) and
// registers its meshes as objects to render; throws without a current OpenGL context.
void loadSceneGraph(const std::string& fileName, const std::string& unit);

// --- Image statistics and image loading -------------------------------------

// Image of a volume (slice k, row j, value i = voxel (i, j, k)); width and height from
// row 0 of slice 0, spacing (1, 1, 1); shorter rows leave zeros, longer ones throw.
Umbravis::Image<float> volumeToImage(const std::vector<std::vector<std::vector<float>>>& volume);
// sqrt(SSE / n / n) of two volumes of n voxels each; throws "Empty image" when n is 0.
double computeL2DistancePerVoxel(const std::vector<std::vector<std::vector<float>>>& reference,
                                 const std::vector<std::vector<std::vector<float>>>& test);
// Normalised cross-correlation of two volumes of equal size; throws "Empty image" on
// volumes without voxels.
double computeNCC(const std::vector<std::vector<std::vector<float>>>& reference,
                  const std::vector<std::vector<std::vector<float>>>& test);
// Smallest value of a volume; throws on a volume without voxels.
float getMinValue(const std::vector<std::vector<std::vector<float>>>& volume);
// Largest value of a volume; throws on a volume without voxels.
float getMaxValue(const std::vector<std::vector<std::vector<float>>>& volume);
// First slice of an image file (ASCII matrix or MetaImage) as rows.
std::vector<std::vector<float>> loadImage2D(const std::string& fileName);
// Every slice of an image file (ASCII matrix or MetaImage).
std::vector<std::vector<std::vector<float>>> loadImage3D(const std::string& fileName);

} // namespace umbx

#endif
