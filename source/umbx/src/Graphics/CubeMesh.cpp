/*
 * Builds a cube centred on the origin from eight shared corners and twelve triangles, with one
 * flat normal per triangle, and hands the arrays to the primitive builder.
 */
#include "Umbravis/CubeMesh.h"

#include "PrimitiveMeshBuilder.h"

namespace Umbravis
{

template <typename T> void CubeMesh<T>::create(double aLength, GLenum anIndexType)
{
    const float half_edge = float(aLength * 0.5);
    // Checked before reset(), so a check that throws leaves the previous mesh in place.
    PrimitiveMeshBuilder::checkStoredLength(half_edge, "half edge", "edge length", aLength);
    reset();

    const double h = half_edge;
    const std::vector<Vec3<double>> vertices = {
        {-h, h, -h},  {-h, h, h},  {h, h, -h},  {h, h, h},
        {-h, -h, -h}, {-h, -h, h}, {h, -h, -h}, {h, -h, h},
    };
    // Corners run counter-clockwise seen from outside; triangle t here belongs to entry t of
    // face_normals.
    const std::vector<unsigned int> indices = {
        1, 2, 0, 2, 1, 3, // +y
        6, 5, 4, 5, 6, 7, // -y
        5, 3, 1, 3, 5, 7, // +z
        2, 4, 0, 4, 2, 6, // -z
        5, 0, 4, 0, 5, 1, // -x
        2, 7, 6, 7, 2, 3, // +x
    };
    const std::vector<Vec3<double>> face_normals = {
        {0, 1, 0},  {0, 1, 0},  {0, -1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, 1},
        {0, 0, -1}, {0, 0, -1}, {-1, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {1, 0, 0},
    };
    PrimitiveMeshBuilder::fill<T>(*this, vertices, indices, face_normals, anIndexType);
}

template class CubeMesh<float>;
template class CubeMesh<double>;

} // namespace Umbravis
