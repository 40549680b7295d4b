#pragma once

// Where a mesh lies once a transformation places it, and which points it
// encloses: the world box of a mesh, the largest stretch of a matrix, the
// point-triangle distance, and the test the renderer makes before it draws
// from a point source (rays from a point inside an object, or on its surface,
// would meet its faces unpaired). No OpenGL call is made here.
//
// "Encloses or touches" is one verdict computed two ways. enclosesOrTouchesByScan
// visits every triangle: the winding number from the triangles' solid angles.
// MeshEnclosure answers the same from a bounding-volume hierarchy built once per
// mesh content: the triangles near the point for the surface, then, on a mesh
// whose edges pair up (a closed surface, also one with several shells or a
// hole), the signed crossings of one ray; a ray that passes too close to an
// edge or a vertex to tell is replaced by another, and a mesh with unpaired
// edges, a ray that cannot be told three times, or a matrix with a perspective
// row falls back on the scan.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Umbravis/Matrix4x4.h"
#include "Umbravis/PolygonMesh.h"
#include "Umbravis/Vec3.h"

namespace Umbravis
{

// The world-space box (mm) around aMesh's bounding box mapped by aTransformation.
void worldBox(const PolygonMesh& aMesh, const Matrix4x4<float>& aTransformation,
              Vec3<float>& aWorldMin, Vec3<float>& aWorldMax);

// Largest factor by which the linear part of aMatrix lengthens a segment (its
// largest singular value), in double precision.
double largestStretch(const Matrix4x4<float>& aMatrix);

// Squared distance (mm2) from the origin to the triangle of corners a, b, c
// (mm, relative to the point measured from), in double precision; aWeights, when
// given, receives the barycentric weights of the closest point (summing to 1).
double squaredDistanceToTriangle(const Vec3<double>& a, const Vec3<double>& b,
                                 const Vec3<double>& c, double* aWeights = nullptr);

// True when aPoint (mm) lies inside the triangles of aMesh mapped by
// aTransformation (a winding number of magnitude above one half, so either
// orientation counts) or on their surface: within 1e-5 of the size of the
// coordinates there of a triangle, the largest of 1 mm, the point's largest
// coordinate and the triangle's corners' largest coordinates weighted by the
// barycentric weights of its point closest to aPoint (float coordinates carry
// relative errors of ~1e-7; a far corner weighs little near the point).
// A point outside the mapped bounding box by more than 1e-5 of the largest of
// 1 mm and the box's and the point's coordinates is settled by the box alone;
// meshes of lines enclose nothing. Visits every triangle.
bool enclosesOrTouchesByScan(const PolygonMesh& aMesh, const Matrix4x4<float>& aTransformation,
                             const Vec3<float>& aPoint);

// The verdict of enclosesOrTouchesByScan for one mesh from a hierarchy of boxes
// around its triangles, in the mesh's own coordinates, built by the constructor
// (~11 bytes per triangle). It refers to the mesh, which must outlive it and
// keep its content: PolygonMesh::enclosesOrTouches keeps one per mesh and drops
// it whenever the vertices or indices change.
class MeshEnclosure
{
public:
    // Rays tried in turn from the point, world-space directions.
    static constexpr std::size_t RAY_COUNT = 3;
    static const Vec3<double> RAY_DIRECTIONS[RAY_COUNT];

    // Indexes the triangles of aMesh (none for a mesh of lines or without
    // vertices). Throws OutOfBoundsException for an index beyond the vertices.
    explicit MeshEnclosure(const PolygonMesh& aMesh);

    // enclosesOrTouchesByScan(the mesh, aTransformation, aPoint).
    bool enclosesOrTouches(const Matrix4x4<float>& aTransformation,
                           const Vec3<float>& aPoint) const;

    // True when every edge of the triangles is met as often in one direction as
    // in the other (by vertex position), so that the winding number is an
    // integer that one ray's crossings give. Judged by an antisymmetric hash of
    // the edges summed over the mesh: a mesh with unpaired edges passes with a
    // chance of 2^-64.
    bool isClosed() const { return m_closed; }

    // Number of triangles indexed.
    std::size_t getNumberOfTriangles() const { return m_order.size(); }

    // A box of the hierarchy (mm, the mesh's own coordinates).
    struct Box
    {
        float lo[3];
        float hi[3];
    };

private:
    struct Placement;

    // A box of the hierarchy: level 0 holds the leaves (leaf l holds the
    // triangles m_order[m_leafStart[l]] to m_order[m_leafStart[l + 1] - 1]); box i
    // of level k + 1 encloses boxes 2i and 2i + 1 of level k; the last level
    // holds one box.
    const Box& box(std::size_t aLevel, std::size_t anIndex) const
    {
        return m_boxes[m_levelStart[aLevel] + anIndex];
    }
    std::size_t levelSize(std::size_t aLevel) const
    {
        return m_levelStart[aLevel + 1] - m_levelStart[aLevel];
    }

    // True when a triangle lies within the tolerance of aPoint.
    bool touchesAny(const Placement& aPlacement, const Vec3<double>& aPoint) const;

    // Signed crossings of the ray from aPoint along aDirection into aWinding;
    // false when a triangle passes too close to the ray to tell.
    bool castRay(const Placement& aPlacement, const Vec3<double>& aPoint,
                 const Vec3<double>& aDirection, long& aWinding) const;

    const PolygonMesh& m_mesh;
    std::vector<std::uint32_t> m_order;     // triangles, leaf after leaf
    std::vector<std::uint32_t> m_leafStart; // first entry of m_order of each leaf, then the count
    std::vector<Box> m_boxes;               // every level, leaves first
    std::vector<std::size_t> m_levelStart;  // first box of each level, then the box count
    bool m_closed = false;
};

} // namespace Umbravis
