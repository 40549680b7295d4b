#pragma once

// Meshes built from CT volumes of Hounsfield units: iso-surfaces by marching cubes and
// blocky voxel meshes grouped by value. Coordinates are physical (voxel (i, j, k) at
// (i sx, j sy, k sz) for the volume's spacing), with voxel (0, 0, 0) at the origin.

#include <array>
#include <map>

#include "Umbravis/Image.h"
#include "Umbravis/PolygonMesh.h"

namespace Umbravis
{

// Surface where the values of aVolume cross anIsoValue: independent GL_TRIANGLES (no index
// list), GL_FLOAT vertices, each with the normal of its cell taken from the volume's
// gradient (pointing from higher towards lower values); where the cell's origin voxel has
// no gradient (a flat neighbourhood), each triangle's vertices take the triangle's own
// normal, pointing the same way. A voxel is inside when its value is
// at most anIsoValue, or, with aRangeFlag, when it lies in [anIsoValue, anUpperValue]; in
// range mode a crossing is placed at the bound that its outside corner passes. The cells are
// shared out over OpenMP threads, one vertex list per thread, merged in cell order: the mesh
// does not depend on the number of threads. An empty volume gives an empty mesh.
PolygonMesh marchingCubes(const Image<short>& aVolume, const short& anIsoValue,
                          const short& anUpperValue, bool aRangeFlag);

// Replaces the content of aMeshSet by one mesh per Hounsfield value above aThreshold
// (strictly): one axis-aligned box of one voxel's size per such voxel, in voxel order, as
// flat-shaded non-indexed GL_TRIANGLES of GL_FLOAT, with the material of that Hounsfield
// value. Faces shared by neighbouring voxels are kept. No OpenGL call is made.
void createVoxelMeshes(const Image<short>& aVolume, std::map<short, PolygonMesh>& aMeshSet,
                       short aThreshold);

namespace MarchingCubes
{

// Triangle table: for each of the 256 cases (bit n set when corner n is inside), up to five
// triangles as three edge numbers each, ended by -1; 16 entries per case.
const std::array<std::array<signed char, 16>, 256>& getTriangleTable();

// Edge table: bit e set when the two corners of edge e differ in aCase's bits.
unsigned short getEdgeTableEntry(unsigned int aCase);

// Corner n of a cell as an offset (x, y, z) from the cell's origin voxel, n in 0..7.
const std::array<std::array<unsigned int, 3>, 8>& getCornerOffsets();

// First and second corner of edge e, e in 0..11.
const std::array<std::array<unsigned int, 2>, 12>& getEdgeCorners();

} // namespace MarchingCubes

} // namespace Umbravis
