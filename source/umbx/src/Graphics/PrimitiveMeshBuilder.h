#pragma once

// Shared last step of the cube and cylinder builders: from positions, a triangle index
// list and one face normal per triangle to an indexed mesh with averaged vertex normals,
// or to a flat-shaded triangle list.

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "Umbravis/Exception.h"
#include "Umbravis/PolygonMesh.h"
#include "Umbravis/Vec3.h"

namespace Umbravis
{
namespace PrimitiveMeshBuilder
{

// Largest vertex count that an index type can address; 0 for a type that is not an index
// type (0 itself, "no index list", addresses any count).
inline unsigned long long getIndexCapacity(GLenum anIndexType)
{
    switch (anIndexType)
    {
    case 0:
        return ~0ull;
    case GL_UNSIGNED_BYTE:
        return 256ull;
    case GL_UNSIGNED_SHORT:
        return 65536ull;
    case GL_UNSIGNED_INT:
        return 4294967296ull;
    default:
        return 0;
    }
}

// Exception when aVertexCount vertices cannot be numbered with anIndexType (bytes and
// 16-bit indices would wrap). Types that are not index types are left to fill().
inline void checkIndexCapacity(unsigned long long aVertexCount, GLenum anIndexType)
{
    const unsigned long long capacity = getIndexCapacity(anIndexType);
    if (capacity && aVertexCount > capacity)
    {
        UMBX_THROW(Exception, "Invalid parameter, " + std::to_string(aVertexCount) +
                                  " vertices cannot be numbered with the index type " +
                                  std::to_string(anIndexType) + ".");
    }
}

// Exception when a length that a builder stores (mm, as the float that the bounding box
// and every vertex read holds) is not positive and finite: a size that rounds to 0 would
// put every vertex of the shape on one plane or point, a negative one turns it inside
// out. aWhat names the length ("half edge"), aGiven the caller's value it comes from.
inline void checkStoredLength(float aStored, const char* aWhat, const char* aGivenName,
                              double aGiven)
{
    if (!(aStored > 0.0f) || !std::isfinite(aStored))
    {
        std::ostringstream message;
        message << "Invalid parameter, the " << aWhat << " should be positive and finite in "
                << "single precision: it is " << aStored << " mm (from the " << aGivenName << " "
                << aGiven << " mm)";
        UMBX_THROW(Exception, message.str());
    }
}

template <typename I> std::vector<I> convertIndices(const std::vector<unsigned int>& anIndexSet)
{
    return std::vector<I>(anIndexSet.begin(), anIndexSet.end());
}

// Fills aMesh (already emptied) with GL_TRIANGLES of vertex type T. With an index type,
// vertex normals are the unrescaled mean of the face normals of every triangle using the
// vertex; with index type 0 the triangles are written out with their face normals.
template <typename T>
void fill(PolygonMesh& aMesh, const std::vector<Vec3<double>>& aVertexSet,
          const std::vector<unsigned int>& anIndexSet,
          const std::vector<Vec3<double>>& aFaceNormalSet, GLenum anIndexType)
{
    if (anIndexType != 0)
    {
        std::vector<Vec3<double>> sums(aVertexSet.size());
        std::vector<unsigned int> counts(aVertexSet.size(), 0);
        for (std::size_t k = 0; k < anIndexSet.size(); ++k)
        {
            sums[anIndexSet[k]] += aFaceNormalSet[k / 3];
            ++counts[anIndexSet[k]];
        }
        std::vector<float> normals;
        normals.reserve(3 * aVertexSet.size());
        for (std::size_t i = 0; i < sums.size(); ++i)
        {
            const Vec3<double> n = counts[i] ? sums[i] / double(counts[i]) : Vec3<double>();
            normals.push_back(float(n.x));
            normals.push_back(float(n.y));
            normals.push_back(float(n.z));
        }

        std::vector<T> vertices;
        vertices.reserve(3 * aVertexSet.size());
        for (const Vec3<double>& v : aVertexSet)
        {
            vertices.push_back(T(v.x));
            vertices.push_back(T(v.y));
            vertices.push_back(T(v.z));
        }

        switch (anIndexType)
        {
        case GL_UNSIGNED_BYTE:
            aMesh.setInternalData(GL_TRIANGLES, vertices, &normals,
                                  convertIndices<unsigned char>(anIndexSet), false, GL_STATIC_DRAW);
            break;
        case GL_UNSIGNED_SHORT:
            aMesh.setInternalData(GL_TRIANGLES, vertices, &normals,
                                  convertIndices<unsigned short>(anIndexSet), false,
                                  GL_STATIC_DRAW);
            break;
        case GL_UNSIGNED_INT:
            aMesh.setInternalData(GL_TRIANGLES, vertices, &normals, anIndexSet, false,
                                  GL_STATIC_DRAW);
            break;
        default:
            UMBX_THROW(Exception, "Invalid data type.");
        }
    }
    else
    {
        std::vector<T> vertices;
        std::vector<T> normals;
        vertices.reserve(3 * anIndexSet.size());
        normals.reserve(3 * anIndexSet.size());
        for (std::size_t k = 0; k < anIndexSet.size(); ++k)
        {
            const Vec3<double>& v = aVertexSet[anIndexSet[k]];
            const Vec3<double>& n = aFaceNormalSet[k / 3];
            vertices.push_back(T(v.x));
            vertices.push_back(T(v.y));
            vertices.push_back(T(v.z));
            normals.push_back(T(n.x));
            normals.push_back(T(n.y));
            normals.push_back(T(n.z));
        }
        aMesh.setInternalData(GL_TRIANGLES, vertices, normals, false, GL_STATIC_DRAW);
    }
}

} // namespace PrimitiveMeshBuilder
} // namespace Umbravis
