// Detector and source geometry, and the buffers that draw them in the viewer.

#include "Umbravis/XRayDetector.h"

#include <cmath>
#include <initializer_list>
#include <sstream>
#include <string>

#include "Umbravis/Exception.h"
#include "Umbravis/OpenGL2VBO.h"
#include "Umbravis/OpenGL3VBO.h"
#include "Umbravis/OpenGLUtilities.h"

namespace Umbravis
{

// Works on its arguments alone, not on the detector's members. The distance is tested before the
// up vector because the beam direction is divided by it.
XRayDetector::GeometryFault XRayDetector::findGeometryFault(const Vec3<float>& aSource,
                                                            const Vec3<float>& aCentre,
                                                            const Vec3<float>& anUp)
{
    // The renderer's readiness test uses the same distance.
    const Vec3<float> v = aCentre - aSource;
    const float distance = v.length();
    // Written as a negated >= so that a NaN distance, for which every comparison is false, is
    // reported as a fault too.
    if (!(distance >= 1.1920929e-7f))
        return GeometryFault::sourceOnDetectorCentre;
    const float upLength = anUp.length();
    // A missing up vector is not a fault of this test, but it must leave here, before the division
    // by its length. checkGeometry refuses it separately.
    if (upLength == 0.0f)
        return GeometryFault::none;
    // Both factors have length 1, so the length of the product is the sine of the angle between
    // beam and up vector: 1 at 90 degrees, 0.5 at 30 degrees, 0 when they are parallel.
    const Vec3<float> right = (v / distance).crossProduct(anUp / upLength);
    if (!(right.length() >= kMinUpVectorSine))
        return GeometryFault::upVectorAlongBeam;
    return GeometryFault::none;
}

namespace
{

std::string formatPoint(const Vec3<float>& aPoint)
{
    std::ostringstream text;
    text << "(" << aPoint.x << ", " << aPoint.y << ", " << aPoint.z << ")";
    return text.str();
}

} // namespace

// Turns a fault into an exception that quotes the positions concerned. It changes nothing, so the
// geometry can be corrected and checked again.
void XRayDetector::checkGeometry() const
{
    switch (findGeometryFault(m_source_position, m_detector_position, m_up_vector))
    {
    case GeometryFault::sourceOnDetectorCentre:
        UMBX_THROW(Exception, "The source " + formatPoint(m_source_position) +
                                  " mm lies on the detector's centre: the beam has no "
                                  "direction. Move the source or the detector.");
    case GeometryFault::upVectorAlongBeam:
        UMBX_THROW(Exception, "The detector's up vector " + formatPoint(m_up_vector) +
                                  " runs along the beam from the source " +
                                  formatPoint(m_source_position) + " mm to the detector's centre " +
                                  formatPoint(m_detector_position) +
                                  " mm: the detector would have no width. Change the up vector "
                                  "or move the source or the detector.");
    case GeometryFault::none:
        break;
    }
    // Comes after the switch because findGeometryFault answers "none" for a zero up vector.
    if (m_up_vector.length() == 0.0f)
    {
        UMBX_THROW(Exception, "The detector has no up vector.");
    }
}

XRayDetector::XRayDetector()
{
    m_source_shape.createIcosphere(2, 5.0f);
}

XRayDetector::~XRayDetector() = default;

// The setters end here. The derived vectors are brought up to date at once, while the buffers are
// only marked and refilled by updateGeometry at the next display, so a setter makes no OpenGL
// call.
void XRayDetector::changed()
{
    updateOrientation();
    m_geometry_changed = true;
}

void XRayDetector::setDetectorPosition(const Vec3<float>& aCentre)
{
    m_detector_position = aCentre;
    changed();
}

void XRayDetector::setUpVector(const Vec3<float>& anUpVector)
{
    // Stored with length 1, because the corner computations scale it directly by half the height.
    m_up_vector = anUpVector / anUpVector.length();
    changed();
}

void XRayDetector::setNumberOfPixels(unsigned int anAcrossCount, unsigned int aDownCount)
{
    m_number_of_pixels_across = anAcrossCount;
    m_number_of_pixels_down = aDownCount;
    // The physical size is derived again here and in setPixelSize, so the two may be called in
    // either order: 1024 pixels of 0.5 give 512.
    m_width_in_units_of_length = float(anAcrossCount) * m_pixel_size_across;
    m_height_in_units_of_length = float(aDownCount) * m_pixel_size_down;
    changed();
}

void XRayDetector::setPixelSize(float anAcrossSize, float aDownSize)
{
    m_pixel_size_across = anAcrossSize;
    m_pixel_size_down = aDownSize;
    m_width_in_units_of_length = float(m_number_of_pixels_across) * anAcrossSize;
    m_height_in_units_of_length = float(m_number_of_pixels_down) * aDownSize;
    changed();
}

void XRayDetector::setSourcePosition(const Vec3<float>& aPosition)
{
    m_source_position = aPosition;
    // Replaces whatever line, square or cube of positions was there, and the next line also ends a
    // parallel beam.
    m_source_position_set.assign(1, aPosition);
    m_source_shape_type = POINT_SOURCE;
    changed();
}

void XRayDetector::usePointSource()
{
    m_source_shape_type = POINT_SOURCE;
    changed();
}

void XRayDetector::useParallelBeam()
{
    m_source_shape_type = PARALLEL_BEAM;
    // A parallel beam keeps one position, the current one, even after a source with many.
    m_source_position_set.assign(1, m_source_position);
    changed();
}

// Common start of the line, square and cube sources. With fewer than two points it completes a
// point source and returns true, which also keeps the callers from dividing by aCount - 1 when
// that is 0, or from using a wrapped value when aCount is 0. On false the position list is empty,
// and the caller must set the type, fill the list and call changed.
bool XRayDetector::startMultiPointSource(const Vec3<float>& aCentre, unsigned int aCount)
{
    m_source_position = aCentre;
    m_source_position_set.clear();
    if (aCount < 2)
    {
        m_source_shape_type = POINT_SOURCE;
        m_source_position_set.push_back(aCentre);
        changed();
        return true;
    }
    return false;
}

void XRayDetector::setLineSource(const Vec3<float>& aCentre, const Vec3<float>& aDirection,
                                 unsigned int aCount, float aLength)
{
    if (startMultiPointSource(aCentre, aCount))
    {
        return;
    }
    m_source_shape_type = LINE_SOURCE;
    const Vec3<float> t = aDirection / aDirection.length();
    // Both ends carry a point, so there is one step fewer than points: 5 points over a length of
    // 10 are 2.5 apart, at -5, -2.5, 0, 2.5 and 5 from the centre.
    const float step = aLength / float(aCount - 1);
    const Vec3<float> start = aCentre - t * (aLength / 2.0f);
    m_source_position_set.reserve(aCount);
    for (unsigned int i = 0; i < aCount; ++i)
    {
        m_source_position_set.push_back(start + t * (float(i) * step));
    }
    changed();
}

void XRayDetector::setSquareSource(const Vec3<float>& aCentre, unsigned int aCount, float aSide)
{
    if (startMultiPointSource(aCentre, aCount))
    {
        return;
    }
    m_source_shape_type = SQUARE_SOURCE;
    // The direction is computed from the new centre because m_direction still belongs to the
    // previous source until changed runs. Detector position and up vector are read as they stand,
    // so they have to be set before this call.
    const Vec3<float> to_detector = m_detector_position - aCentre;
    const Vec3<float> n0 = to_detector / to_detector.length();
    const Vec3<float> r0 = n0.crossProduct(m_up_vector);
    const float step = aSide / float(aCount - 1);
    const Vec3<float> start = aCentre - r0 * (aSide / 2.0f) - m_up_vector * (aSide / 2.0f);
    m_source_position_set.reserve(aCount * aCount);
    for (unsigned int k = 0; k < aCount; ++k)
    {
        for (unsigned int i = 0; i < aCount; ++i)
        {
            // Points run along r0 first, then along the up vector. With 3 points a side, the sixth
            // one (index 5) has k = 1 and i = 2: one step up and two across from the start corner.
            m_source_position_set.push_back(start + m_up_vector * (float(k) * step) +
                                            r0 * (float(i) * step));
        }
    }
    changed();
}

void XRayDetector::setCubeSource(const Vec3<float>& aCentre, unsigned int aCount, float aSide)
{
    if (startMultiPointSource(aCentre, aCount))
    {
        return;
    }
    m_source_shape_type = CUBE_SOURCE;
    const float step = aSide / float(aCount - 1);
    // Unlike the square, the cube follows the x, y and z axes and does not depend on the detector.
    const Vec3<float> corner = aCentre - Vec3<float>(aSide / 2.0f, aSide / 2.0f, aSide / 2.0f);
    m_source_position_set.reserve(aCount * aCount * aCount);
    for (unsigned int a = 0; a < aCount; ++a)
    {
        for (unsigned int b = 0; b < aCount; ++b)
        {
            for (unsigned int j = 0; j < aCount; ++j)
            {
                // x varies fastest, then y, then z, so a point has index (a * aCount + b) * aCount
                // + j. With aCount = 3, a = 1, b = 1, j = 2 is index 14.
                m_source_position_set.push_back(
                    corner + Vec3<float>(float(j) * step, float(b) * step, float(a) * step));
            }
        }
    }
    changed();
}

// The order matters, as each line uses the ones before it. For an up vector perpendicular to the
// beam, the plane normal comes out equal to the beam direction, pointing away from the source.
void XRayDetector::updateOrientation()
{
    const Vec3<float> v = m_detector_position - m_source_position;
    m_distance_source_detector = v.length();
    m_direction = v / m_distance_source_detector;
    m_right_vector = m_direction.crossProduct(m_up_vector);
    m_plane_normal = m_up_vector.crossProduct(m_right_vector);
    // The result is the full vertical opening in degrees, not the half angle: a height of 200 at a
    // distance of 100 gives atan2(100, 100) = 0.7854 and a field of view of 90.
    m_field_of_view =
        float(std::atan2(0.5f * m_height_in_units_of_length, m_distance_source_detector) *
              114.59155902616465);
}

// Called when a buffer is first filled, not in the constructor, so a detector can be built and
// configured before anything is drawn.
std::unique_ptr<VBO> XRayDetector::createVBO()
{
    if (isOpenGL32Available())
    {
        return std::unique_ptr<VBO>(new OpenGL3VBO());
    }
    return std::unique_ptr<VBO>(new OpenGL2VBO());
}

// The corners go round the rectangle, so neighbours in the array share an edge; the index lists of
// both beams rely on this order. Just the offsets from the centre are rotated, which turns the
// detector about its own centre.
void XRayDetector::getRotatedCorners(Vec3<float> aCornerSet[4]) const
{
    const Vec3<float> hw = m_right_vector * (m_width_in_units_of_length / 2.0f);
    const Vec3<float> hv = m_up_vector * (m_height_in_units_of_length / 2.0f);
    aCornerSet[0] = m_detector_position + m_rotation_matrix * (hw + hv);
    aCornerSet[1] = m_detector_position + m_rotation_matrix * (-hw + hv);
    aCornerSet[2] = m_detector_position + m_rotation_matrix * (-hw - hv);
    aCornerSet[3] = m_detector_position + m_rotation_matrix * (hw - hv);
}

void XRayDetector::updateDetectorGeometry()
{
    const Vec3<float> hw = m_right_vector * (m_width_in_units_of_length / 2.0f);
    const Vec3<float> hv = m_up_vector * (m_height_in_units_of_length / 2.0f);
    const Vec3<float>& c = m_detector_position;
    // These corners are not rotated: displayDetector puts the rotation in the model-view matrix,
    // and doing it here too would apply it twice.
    const Vec3<float> a = c - hw - hv;
    const Vec3<float> b = c + hw - hv;
    const Vec3<float> cc = c + hw + hv;
    const Vec3<float> d = c - hw + hv;
    const Vec3<float> corners[6] = {a, b, cc, a, cc, d};

    float vertices[18];
    float normals[18];
    for (unsigned int i = 0; i < 6; ++i)
    {
        for (unsigned int k = 0; k < 3; ++k)
        {
            vertices[3 * i + k] = corners[i][k];
            // The plane normal follows the beam, so its opposite makes the surface face the
            // source.
            normals[3 * i + k] = -m_plane_normal[k];
        }
    }
    // In step with the corner list: a is (0, 0), b is (1, 0), cc is (1, 1) and d is (0, 1).
    const float texture_coordinates[18] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0};

    if (!m_detector_geometry)
    {
        m_detector_geometry = createVBO();
    }
    // Set before the data, because the upload passes the hint on to glBufferData.
    m_detector_geometry->setBufferUsageHint(GL_STATIC_DRAW);
    m_detector_geometry->setVertexData(GL_TRIANGLES, 6, 3, GL_FLOAT, vertices, 6, 3, GL_FLOAT,
                                       normals, 6, 3, GL_FLOAT, texture_coordinates, 0, 0, 0,
                                       nullptr);
}

namespace
{

// Uploads eight 3-component vertices, with optional byte indices.
void uploadBeamBuffer(VBO& aBuffer, GLenum aPrimitive, const Vec3<float> aVertexSet[8],
                      const GLubyte* anIndexSet, int anIndexCount)
{
    float vertices[24];
    for (unsigned int i = 0; i < 8; ++i)
    {
        for (unsigned int k = 0; k < 3; ++k)
        {
            vertices[3 * i + k] = aVertexSet[i][k];
        }
    }
    aBuffer.setBufferUsageHint(GL_STATIC_DRAW);
    aBuffer.setVertexData(aPrimitive, 8, 3, GL_FLOAT, vertices, 0, 0, 0, nullptr, 0, 0, 0, nullptr,
                          0, 0, 0, nullptr);
    if (anIndexSet)
    {
        // Has to follow setVertexData, which clears the index count.
        aBuffer.setIndexData(anIndexCount, GL_UNSIGNED_BYTE, anIndexSet);
    }
}

} // namespace

void XRayDetector::updateConeBeamGeometry()
{
    Vec3<float> v[4];
    getRotatedCorners(v);
    const Vec3<float>& s = m_source_position;

    // The source is repeated so that each side has its own apex: the first triangle, 0 4 1, is
    // v[0], s, v[1]. The four sides leave the detector end open.
    const Vec3<float> faces[8] = {v[0], v[1], v[2], v[3], s, s, s, s};
    static const GLubyte face_indices[12] = {0, 4, 1, 1, 5, 2, 2, 6, 3, 3, 7, 0};
    if (!m_cone_beam_faces)
    {
        m_cone_beam_faces = createVBO();
    }
    uploadBeamBuffer(*m_cone_beam_faces, GL_TRIANGLES, faces, face_indices, 12);

    // Drawn without indices, so consecutive pairs form the lines: each corner to the source.
    const Vec3<float> edges[8] = {v[0], s, v[1], s, v[2], s, v[3], s};
    if (!m_cone_beam_edges)
    {
        m_cone_beam_edges = createVBO();
    }
    uploadBeamBuffer(*m_cone_beam_edges, GL_LINES, edges, nullptr, 0);
}

void XRayDetector::updateParallelBeamGeometry()
{
    Vec3<float> v[4];
    getRotatedCorners(v);
    const Vec3<float> hw = m_right_vector * (m_width_in_units_of_length / 2.0f);
    const Vec3<float> hv = m_up_vector * (m_height_in_units_of_length / 2.0f);
    const Vec3<float>& s = m_source_position;

    // Vertex i + 4 is the counterpart of vertex i at the source end, which is what the index lists
    // below assume.
    const Vec3<float> vertices[8] = {v[0],        v[1],        v[2],        v[3],
                                     s + hw + hv, s - hw + hv, s - hw - hv, s + hw - hv};
    // Ten triangles make five quads: the four sides, then the end at the source (4 5 6 7). The
    // detector end stays open.
    static const GLubyte face_indices[30] = {0, 4, 5, 0, 5, 1, 1, 5, 6, 1, 6, 2, 2, 6, 7,
                                             2, 7, 3, 3, 7, 4, 3, 4, 0, 4, 5, 6, 4, 6, 7};
    // Eight lines: four join the two ends, as in 0-4, and four outline the source end.
    static const GLubyte edge_indices[16] = {0, 4, 1, 5, 2, 6, 3, 7, 4, 5, 5, 6, 6, 7, 7, 4};
    if (!m_parallel_beam_faces)
    {
        m_parallel_beam_faces = createVBO();
    }
    uploadBeamBuffer(*m_parallel_beam_faces, GL_TRIANGLES, vertices, face_indices, 30);
    if (!m_parallel_beam_edges)
    {
        m_parallel_beam_edges = createVBO();
    }
    uploadBeamBuffer(*m_parallel_beam_edges, GL_LINES, vertices, edge_indices, 16);
}

void XRayDetector::updateGeometry()
{
    // Buffers made in a context that this one shares nothing with are uploaded again
    // here, as meshes are.
    bool elsewhere = false;
    for (const std::unique_ptr<VBO>* buffer :
         {&m_detector_geometry, &m_parallel_beam_faces, &m_cone_beam_faces, &m_parallel_beam_edges,
          &m_cone_beam_edges})
    {
        // A buffer that has not been made yet is skipped. One unreachable buffer is enough to have
        // all five filled again.
        elsewhere = elsewhere || (*buffer && (*buffer)->holdsBuffersOfAnotherContext());
    }
    if (!m_geometry_changed && !elsewhere)
    {
        return;
    }
    updateDetectorGeometry();
    updateParallelBeamGeometry();
    updateConeBeamGeometry();
    // Cleared after the last upload, so an exception above leaves the mark set and the next
    // display tries again.
    m_geometry_changed = false;
}

void XRayDetector::displayDetector()
{
    updateGeometry();

    ScopedModelViewMatrix modelview;
    const Vec3<float>& c = m_detector_position;
    // The factor next to the vertices acts first: the centre is moved to the origin, the rotation
    // applied, and the centre moved back, so the detector turns in place.
    g_current_modelview_matrix =
        g_current_modelview_matrix * Matrix4x4<float>::buildTranslationMatrix(c.x, c.y, c.z) *
        m_rotation_matrix * Matrix4x4<float>::buildTranslationMatrix(-c.x, -c.y, -c.z);
    applyModelViewMatrix();
    m_detector_geometry->display();
}

void XRayDetector::displayBeam()
{
    updateGeometry();

    ScopedEnableDisableState depth_test(GL_DEPTH_TEST);
    ScopedEnableDisableState blend(GL_BLEND);

    const bool parallel = m_source_shape_type == PARALLEL_BEAM;
    glEnable(GL_DEPTH_TEST);
    // The translucent faces are tested against the depth buffer but do not write to it, otherwise
    // the first ones drawn could hide the others and the edges behind them.
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    try
    {
        (parallel ? m_parallel_beam_faces : m_cone_beam_faces)->display();
    }
    catch (...)
    {
        // The two scoped states are given the depth test and blending, not the depth mask, so the
        // mask is put back by hand on this path too. Left off, it would stop later depth writes
        // and depth clears.
        glDepthMask(GL_TRUE);
        throw;
    }

    glDisable(GL_BLEND);
    // The edges are drawn opaque and after the faces, with depth writes on again.
    glDepthMask(GL_TRUE);
    (parallel ? m_parallel_beam_edges : m_cone_beam_edges)->display();
}

} // namespace Umbravis
