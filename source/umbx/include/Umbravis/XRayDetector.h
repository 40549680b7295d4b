#pragma once

// Geometry of one simulated acquisition: a flat rectangular detector (centre,
// orientation, physical size, pixel grid) and an X-ray source (position, shape
// and the sample points from which the renderer casts its rays). Lengths are
// millimetres throughout.

#include <memory>
#include <vector>

#include "Umbravis/Matrix4x4.h"
#include "Umbravis/SphereMesh.h"
#include "Umbravis/VBO.h"
#include "Umbravis/Vec3.h"

namespace Umbravis
{

// Detector and source. Every setter recomputes the derived vectors
// (updateOrientation) and marks the drawing geometry stale; the five vertex
// buffers with which the viewer draws the detector quad and the beam are
// rebuilt lazily by the next displayDetector or displayBeam (which need a
// current OpenGL context), also in a context outside their share group. The
// renderer reads the fields at every projection.
class XRayDetector
{
public:
    // Source shapes.
    enum SourceShape
    {
        POINT_SOURCE = 0,
        SQUARE_SOURCE = 1,
        CUBE_SOURCE = 2,
        LINE_SOURCE = 3,
        PARALLEL_BEAM = 4,
        NO_SOURCE_SHAPE = 5
    };

    // What keeps a source, a detector centre and an up vector from making an image.
    enum class GeometryFault
    {
        none,
        sourceOnDetectorCentre, // the beam has no direction
        upVectorAlongBeam       // the right vector n x u, which spans the width, vanishes
    };

    // Largest coordinate magnitude and detector side in mm: lengths, their squares and
    // sums of squares stay finite in single precision (3.4e38) with room to spare.
    static constexpr double kMaxLength = 1e18;

    // Smallest sine of the angle between the up vector and the beam: below it the
    // detector is narrower than a millionth of its width.
    static constexpr float kMinUpVectorSine = 1e-6f;

    // The fault of a source at aSource and a detector centre at aCentre (mm) with the
    // up vector anUp (any finite non-zero length), computed as updateOrientation does;
    // a zero anUp stands for "no up vector yet" and is not judged.
    static GeometryFault findGeometryFault(const Vec3<float>& aSource, const Vec3<float>& aCentre,
                                           const Vec3<float>& anUp);

    // Throws Exception saying which relation is wrong when the source, the detector
    // centre and the up vector held now make no image: the source on the centre, an up
    // vector along the beam or no up vector at all. The setters take each value on its
    // own, in any order; the renderer asks this before it draws.
    void checkGeometry() const;

    // All vectors zero, identity rotation, no pixel, no shape chosen; builds the
    // source marker (icosphere of 2 subdivisions, radius 5 mm) without OpenGL.
    XRayDetector();

    // Releases the marker, then the buffers, then the sample points.
    ~XRayDetector();

    XRayDetector(const XRayDetector&) = delete;
    XRayDetector& operator=(const XRayDetector&) = delete;

    // Detector centre in mm.
    void setDetectorPosition(const Vec3<float>& aCentre);

    // Up vector along the detector's columns; stored divided by its length.
    void setUpVector(const Vec3<float>& anUpVector);

    // Pixel counts across and down; the physical size follows from the pixel size.
    void setNumberOfPixels(unsigned int anAcrossCount, unsigned int aDownCount);

    // Pixel size across and down in mm; the physical size follows from the counts.
    void setPixelSize(float anAcrossSize, float aDownSize);

    // Source position in mm; a single sample point there, point shape.
    void setSourcePosition(const Vec3<float>& aPosition);

    // Point shape; the sample points are kept.
    void usePointSource();

    // Parallel beam; a single sample point at the source position.
    void useParallelBeam();

    // aCount points (mm) on a segment of aLength mm along aDirection centred on
    // aCentre; fewer than 2 points give the point shape at aCentre.
    void setLineSource(const Vec3<float>& aCentre, const Vec3<float>& aDirection,
                       unsigned int aCount, float aLength);

    // aCount x aCount points on a square of side aSide mm facing the detector,
    // centred on aCentre; fewer than 2 points give the point shape at aCentre.
    void setSquareSource(const Vec3<float>& aCentre, unsigned int aCount, float aSide);

    // aCount^3 points on an axis-aligned cube of side aSide mm centred on
    // aCentre (x fastest); fewer than 2 points give the point shape at aCentre.
    void setCubeSource(const Vec3<float>& aCentre, unsigned int aCount, float aSide);

    // Recompute distance, direction, right vector, plane normal and field of view.
    void updateOrientation();

    // Rebuild the drawing buffers when the geometry changed or when they were made in
    // a context that the current one shares nothing with.
    void updateGeometry();

    // Draw the detector quad, turned about its centre by the rotation, with the
    // caller's program and texture.
    void displayDetector();

    // Draw the beam (translucent faces, then edges) with the caller's program;
    // leaves the depth test and blending as found and depth writes on.
    void displayBeam();

    // Detector centre c in mm.
    const Vec3<float>& getDetectorPosition() const { return m_detector_position; }

    // Reference source position s in mm (a shape's centre).
    const Vec3<float>& getSourcePosition() const { return m_source_position; }

    // Absolute sample points (mm) from which rays are cast, in order.
    const std::vector<Vec3<float>>& getSourcePositionSet() const { return m_source_position_set; }

    // Unit up vector u.
    const Vec3<float>& getUpVector() const { return m_up_vector; }

    // Rotation of the detector about its centre (identity unless changed).
    const Matrix4x4<float>& getRotationMatrix() const { return m_rotation_matrix; }

    // Physical width w and height h in mm.
    float getWidthInUnitsOfLength() const { return m_width_in_units_of_length; }
    float getHeightInUnitsOfLength() const { return m_height_in_units_of_length; }

    // Pixel size across and down in mm.
    float getPixelSizeAcross() const { return m_pixel_size_across; }
    float getPixelSizeDown() const { return m_pixel_size_down; }

    // Source-to-detector distance d in mm.
    float getDistanceSourceDetector() const { return m_distance_source_detector; }

    // Pixel counts W (across) and H (down).
    unsigned int getNumberOfPixelsAcross() const { return m_number_of_pixels_across; }
    unsigned int getNumberOfPixelsDown() const { return m_number_of_pixels_down; }

    // True while the drawing buffers must be rebuilt.
    bool hasGeometryChanged() const { return m_geometry_changed; }

    // Mesh drawn by the viewer at every sample point.
    SphereMesh& getSourceShapeMesh() { return m_source_shape; }

    // Current source shape (a SourceShape value).
    int getSourceShape() const { return m_source_shape_type; }

    // Plane normal u x r.
    const Vec3<float>& getPlaneNormal() const { return m_plane_normal; }

    // Unit direction n from the source position to the detector centre.
    const Vec3<float>& getDirection() const { return m_direction; }

    // Right vector r = n x u (not normalised).
    const Vec3<float>& getRightVector() const { return m_right_vector; }

    // Field of view in degrees: 2 atan2(h / 2, d).
    float getFieldOfView() const { return m_field_of_view; }

    // Drawing buffers (null until first drawn).
    const VBO* getDetectorGeometry() const { return m_detector_geometry.get(); }
    const VBO* getParallelBeamFaces() const { return m_parallel_beam_faces.get(); }
    const VBO* getConeBeamFaces() const { return m_cone_beam_faces.get(); }
    const VBO* getParallelBeamEdges() const { return m_parallel_beam_edges.get(); }
    const VBO* getConeBeamEdges() const { return m_cone_beam_edges.get(); }

private:
    // Common ending of the setters.
    void changed();

    // Empty sample points and new source centre; true when aCount < 2 (point shape set).
    bool startMultiPointSource(const Vec3<float>& aCentre, unsigned int aCount);

    void updateDetectorGeometry();
    void updateParallelBeamGeometry();
    void updateConeBeamGeometry();

    // Corners V0..V3 of the rotated detector.
    void getRotatedCorners(Vec3<float> aCornerSet[4]) const;

    // A new, empty buffer of the class chosen by the OpenGL 3.2 probe.
    static std::unique_ptr<VBO> createVBO();

    Vec3<float> m_detector_position;
    Vec3<float> m_source_position;
    std::vector<Vec3<float>> m_source_position_set;
    Vec3<float> m_up_vector;
    Matrix4x4<float> m_rotation_matrix;
    float m_width_in_units_of_length = 0.0f;
    float m_height_in_units_of_length = 0.0f;
    float m_pixel_size_across = 0.0f;
    float m_pixel_size_down = 0.0f;
    float m_distance_source_detector = 0.0f;
    unsigned int m_number_of_pixels_across = 0;
    unsigned int m_number_of_pixels_down = 0;
    bool m_geometry_changed = true;
    std::unique_ptr<VBO> m_detector_geometry;
    std::unique_ptr<VBO> m_parallel_beam_faces;
    std::unique_ptr<VBO> m_cone_beam_faces;
    std::unique_ptr<VBO> m_parallel_beam_edges;
    std::unique_ptr<VBO> m_cone_beam_edges;
    SphereMesh m_source_shape;
    int m_source_shape_type = NO_SOURCE_SHAPE;
    Vec3<float> m_plane_normal;
    Vec3<float> m_direction;
    Vec3<float> m_right_vector;
    float m_field_of_view = 0.0f;
};

} // namespace Umbravis
