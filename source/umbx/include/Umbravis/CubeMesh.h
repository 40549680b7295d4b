#pragma once

// Axis-aligned cube centred at the origin.

#include "Umbravis/PolygonMesh.h"

namespace Umbravis
{

// A PolygonMesh filled with a cube of 8 corners and 12 triangles, counter-clockwise seen
// from outside. T is the vertex type: float gives GL_FLOAT vertices, double GL_DOUBLE.
template <typename T> class CubeMesh : public PolygonMesh
{
public:
    // Empty mesh.
    CubeMesh() = default;

    // Replaces the content by a cube of edge aLength (mm) spanning -aLength/2 to aLength/2.
    // anIndexType: 0 (36 vertices with flat normals), GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT or
    // GL_UNSIGNED_INT (8 vertices whose normals are the mean of their faces' normals);
    // another type throws Exception "Invalid data type." and leaves the mesh empty. A half
    // edge that is not positive and finite once rounded to float (0 for an edge of 1e-45)
    // throws Exception and leaves the mesh unchanged.
    void create(double aLength, GLenum anIndexType);
};

extern template class CubeMesh<float>;
extern template class CubeMesh<double>;

} // namespace Umbravis
