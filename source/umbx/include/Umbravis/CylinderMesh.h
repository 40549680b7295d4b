#pragma once

// Closed cylinder along the y axis, centred at the origin.

#include "Umbravis/PolygonMesh.h"

namespace Umbravis
{

// A PolygonMesh filled with a cylinder: a centre vertex on each cap and two rim vertices per
// sector; side triangles first, then the caps, all counter-clockwise seen from outside.
// T is the vertex type: float gives GL_FLOAT vertices, double GL_DOUBLE.
template <typename T> class CylinderMesh : public PolygonMesh
{
public:
    // Empty mesh.
    CylinderMesh() : m_radius(0) {}

    // Replaces the content by a cylinder of aNumberOfSectors sectors (at least 3), height
    // aHeight (mm) from -aHeight/2 to aHeight/2 along y and radius aRadius (mm).
    // anIndexType: 0, GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT or GL_UNSIGNED_INT. Too few
    // sectors, more vertices (2 + 2 x sectors) than the index type can number, or a half
    // height or radius that is not positive and finite once rounded to float, throw
    // Exception and leave the mesh unchanged; another index type throws "Invalid data
    // type." and leaves the mesh empty.
    void create(unsigned int aNumberOfSectors, double aHeight, double aRadius, GLenum anIndexType);

    // Radius of the last build, in mm.
    double getRadius() const { return m_radius; }

private:
    double m_radius; // radius of the last build (mm)
};

extern template class CylinderMesh<float>;
extern template class CylinderMesh<double>;

} // namespace Umbravis
