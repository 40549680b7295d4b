/*
 * Builds a closed cylinder around the y axis, centred on the origin. The parameters are checked
 * before the old mesh is reset; then two rim vertices per sector are laid out after the two cap
 * centres. The side and cap triangles index these shared vertices, and a parallel list gives one
 * normal per triangle.
 */
#include "Umbravis/CylinderMesh.h"

#include <cmath>

#include "PrimitiveMeshBuilder.h"

namespace Umbravis
{

template <typename T>
void CylinderMesh<T>::create(unsigned int aNumberOfSectors, double aHeight, double aRadius,
                             GLenum anIndexType)
{
    if (aNumberOfSectors < 3)
    {
        UMBX_THROW(Exception, "Invalid parameter, the number of sectors should be at least 3");
    }
    // Byte and 16-bit indices would wrap past their range and draw wrong triangles.
    PrimitiveMeshBuilder::checkIndexCapacity(2ull + 2ull * aNumberOfSectors, anIndexType);
    const double half_height = aHeight / 2.0;
    PrimitiveMeshBuilder::checkStoredLength(float(half_height), "half height", "height", aHeight);
    PrimitiveMeshBuilder::checkStoredLength(float(aRadius), "radius", "radius", aRadius);

    reset();
    m_radius = aRadius;

    const double step = 6.283185307179586 / aNumberOfSectors;

    std::vector<Vec3<double>> vertices;
    // Layout: 0 is the bottom centre, 1 the top centre, then 2 + 2k the bottom and 3 + 2k the top
    // rim vertex of sector k.
    vertices.reserve(2 + 2 * std::size_t(aNumberOfSectors));
    vertices.emplace_back(0.0, -half_height, 0.0);
    vertices.emplace_back(0.0, half_height, 0.0);

    std::vector<double> cosines(aNumberOfSectors);
    std::vector<double> sines(aNumberOfSectors);
    double theta = 0.0;
    for (unsigned int k = 0; k < aNumberOfSectors; ++k, theta += step)
    {
        cosines[k] = std::cos(theta);
        sines[k] = std::sin(theta);
        vertices.emplace_back(aRadius * cosines[k], -half_height, aRadius * sines[k]);
        vertices.emplace_back(aRadius * cosines[k], half_height, aRadius * sines[k]);
    }

    std::vector<unsigned int> indices;
    std::vector<Vec3<double>> face_normals;
    indices.reserve(12 * std::size_t(aNumberOfSectors));
    face_normals.reserve(4 * std::size_t(aNumberOfSectors));
    for (unsigned int k = 0; k < aNumberOfSectors; ++k)
    {
        const unsigned int b = 2 + 2 * k;
        // The last sector closes onto the first: with 6 sectors, k = 5 gives b = 12 and b_next =
        // 2, not 14.
        const unsigned int b_next = (k + 1 == aNumberOfSectors) ? 2 : b + 2;
        indices.insert(indices.end(), {b, b + 1, b_next, b_next, b + 1, b_next + 1});
        face_normals.emplace_back(cosines[k], 0.0, sines[k]);
        face_normals.emplace_back(cosines[k], 0.0, sines[k]);
    }
    for (unsigned int k = 0; k < aNumberOfSectors; ++k)
    {
        const unsigned int b = 2 + 2 * k;
        const unsigned int b_next = (k + 1 == aNumberOfSectors) ? 2 : b + 2;
        // The top triangle lists its rim vertices in the opposite order to the bottom one, so that
        // both caps wind counter-clockwise seen from outside.
        indices.insert(indices.end(), {0, b, b_next, 1, b_next + 1, b + 1});
        face_normals.emplace_back(0.0, -1.0, 0.0);
        face_normals.emplace_back(0.0, 1.0, 0.0);
    }

    PrimitiveMeshBuilder::fill<T>(*this, vertices, indices, face_normals, anIndexType);
}

template class CylinderMesh<float>;
template class CylinderMesh<double>;

} // namespace Umbravis
