#pragma once

// Spheres centred at the origin: latitude-longitude (UV) spheres and subdivided icosahedra.

#include "Umbravis/PolygonMesh.h"

namespace Umbravis
{

// A PolygonMesh filled with a sphere of GL_FLOAT vertices and GL_UNSIGNED_INT indices whose
// triangles are counter-clockwise seen from outside; each vertex's normal is its outward
// unit direction from the centre. The bounding box is that of the whole sphere (+-radius on
// every axis), which encloses the mesh.
class SphereMesh : public PolygonMesh
{
public:
    // Empty mesh.
    SphereMesh() : m_radius(0) {}

    // Replaces the content by a UV sphere of aNumberOfRings rings from the pole at
    // y = -aRadius to the pole at y = +aRadius and aNumberOfSectors vertices per ring (the
    // first and last coincide); both at least 2, else Exception. aRadius in mm, positive
    // and finite, else Exception; the mesh is unchanged after either.
    void createUVSphere(unsigned int aNumberOfRings, unsigned int aNumberOfSectors, float aRadius);

    // Replaces the content by an icosahedron of radius aRadius (mm), subdivided
    // aNumberOfSubdivisions times: 12, 72, 312, 1272 ... vertices. A radius that is not
    // positive and finite throws Exception and leaves the mesh unchanged.
    void createIcosphere(unsigned int aNumberOfSubdivisions, float aRadius);

    // Splits every triangle into four, the edge midpoints pushed onto the sphere of the last
    // build's radius. Midpoints are not shared between neighbouring triangles.
    void subdivide();

    // Radius of the last build, in mm.
    float getRadius() const { return m_radius; }

private:
    // Bounding box of the whole sphere, -aRadius to aRadius (mm) on every axis.
    void setSphereBox(float aRadius);

    float m_radius; // radius of the last build (mm)
};

} // namespace Umbravis
