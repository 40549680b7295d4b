#pragma once

// The two steps of the flat normals of a plain triangle list, shared by
// PolygonMesh::computeNormalVectors / normaliseNormals / mergeVertices and the binary
// STL reader, which fuses them into its pass over the records: both must give the
// same bits.

#include <cmath>
#include <cstddef>
#include <vector>

#include "Umbravis/PolygonMesh.h"
#include "Umbravis/Vec3.h"

namespace Umbravis
{
namespace PolygonMeshNormals
{

// Flat normal of the triangle (a, b, c) as computeNormalVectors stores it for a plain
// triangle list: the counter-clockwise normal times the inverse of its length, rounded
// to float (NaN for a triangle of zero area).
inline void flatNormal(const Vec3<float>& a, const Vec3<float>& b, const Vec3<float>& c,
                       float* aNormal)
{
    const Vec3<double> n = PolygonMesh::computeCounterClockwiseNormal(a, b, c);
    const double inverse = 1.0 / std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    aNormal[0] = float(n.x * inverse);
    aNormal[1] = float(n.y * inverse);
    aNormal[2] = float(n.z * inverse);
}

// One normal divided by its length as normaliseNormals does it.
inline void normalise(float* aNormal)
{
    const double length =
        std::sqrt(double(aNormal[0]) * aNormal[0] + double(aNormal[1]) * aNormal[1] +
                  double(aNormal[2]) * aNormal[2]);
    const double inverse = 1.0 / length;
    aNormal[0] = float(aNormal[0] * inverse);
    aNormal[1] = float(aNormal[1] * inverse);
    aNormal[2] = float(aNormal[2] * inverse);
}

// Every normal of a list (three floats each) divided by its length.
inline void normaliseAll(std::vector<float>& aNormals)
{
    for (std::size_t i = 0; i + 2 < aNormals.size(); i += 3)
    {
        normalise(&aNormals[i]);
    }
}

} // namespace PolygonMeshNormals
} // namespace Umbravis
