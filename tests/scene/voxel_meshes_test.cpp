// Voxel meshes: one box per voxel above the threshold, grouped by Hounsfield value.

#include <gtest/gtest.h>

#include <map>

#include "Umbravis/Image.h"
#include "Umbravis/IsoSurface.h"

using namespace Umbravis;

namespace
{

// Sum of a . (b x c) / 6 over the triangles: the enclosed volume of closed, outward meshes.
double signedVolume(const PolygonMesh& aMesh)
{
    double volume = 0;
    for (unsigned int t = 0; t + 2 < aMesh.getNumberOfVertices(); t += 3)
    {
        const Vec3<float> a = aMesh.getVertex(t), b = aMesh.getVertex(t + 1),
                          c = aMesh.getVertex(t + 2);
        volume +=
            Vec3<double>(a.x, a.y, a.z)
                .dotProduct(Vec3<double>(b.x, b.y, b.z).crossProduct(Vec3<double>(c.x, c.y, c.z))) /
            6.0;
    }
    return volume;
}

} // namespace

TEST(VoxelMeshesTest, OneBoxAboveTheThreshold)
{
    Image<short> volume(2, 1, 1, 0);
    volume.setPixel(0, 0, 0, 100);
    volume.setPixel(1, 0, 0, 200);
    std::map<short, PolygonMesh> meshes;
    createVoxelMeshes(volume, meshes, 150);
    ASSERT_EQ(1u, meshes.size());
    const PolygonMesh& mesh = meshes.at(200);
    EXPECT_EQ(36u, mesh.getNumberOfVertices());
    EXPECT_EQ(0u, mesh.getNumberOfIndices());
    EXPECT_EQ(GLenum(GL_TRIANGLES), mesh.getPolygonType());
    EXPECT_EQ(GLenum(GL_FLOAT), mesh.getVertexType());
    EXPECT_EQ(36u, mesh.getNumberOfNormals());
    EXPECT_EQ(Vec3<float>(1, 0, 0), mesh.getLocalMinCorner());
    EXPECT_EQ(Vec3<float>(2, 1, 1), mesh.getLocalMaxCorner());
    EXPECT_EQ("HU: 200", mesh.getPhotonCrossSection().getLabel());
    EXPECT_NEAR(1.0, signedVolume(mesh), 1e-6);

    // A voxel equal to the threshold is left out; at or above the largest value nothing.
    createVoxelMeshes(volume, meshes, 100);
    EXPECT_EQ(1u, meshes.size());
    createVoxelMeshes(volume, meshes, 200);
    EXPECT_TRUE(meshes.empty());
}

TEST(VoxelMeshesTest, BoxesGroupedByValueOnAHandMadeVolume)
{
    // 3 x 2 x 2 volume with spacing (1, 2, 3): three voxels of 50, two of -20, the rest
    // below the threshold -100.
    Image<short> volume(3, 2, 2, -500);
    volume.setSpacing(1, 2, 3);
    volume.setPixel(0, 0, 0, 50);
    volume.setPixel(2, 1, 0, 50);
    volume.setPixel(1, 0, 1, 50);
    volume.setPixel(2, 0, 1, -20);
    volume.setPixel(0, 1, 1, -20);
    std::map<short, PolygonMesh> meshes;
    meshes[7] = PolygonMesh(); // replaced, not kept
    createVoxelMeshes(volume, meshes, -100);

    ASSERT_EQ(2u, meshes.size());
    EXPECT_EQ(-20, meshes.begin()->first); // ascending keys
    const PolygonMesh& bone = meshes.at(50);
    const PolygonMesh& tissue = meshes.at(-20);
    EXPECT_EQ(3u * 36, bone.getNumberOfVertices());
    EXPECT_EQ(2u * 36, tissue.getNumberOfVertices());
    EXPECT_EQ("HU: -20", tissue.getPhotonCrossSection().getLabel());
    EXPECT_NEAR(3 * 6.0, signedVolume(bone), 1e-5); // three boxes of 1 x 2 x 3
    EXPECT_NEAR(2 * 6.0, signedVolume(tissue), 1e-5);

    // Boxes in voxel order: (0,0,0), then (2,1,0), then (1,0,1).
    EXPECT_EQ(Vec3<float>(0, 0, 0), bone.getLocalMinCorner());
    EXPECT_EQ(Vec3<float>(3, 4, 6), bone.getLocalMaxCorner());
    Vec3<float> low(1e9f, 1e9f, 1e9f);
    for (unsigned int v = 36; v < 72; ++v)
    {
        const Vec3<float> p = bone.getVertex(v);
        low = Vec3<float>(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
    }
    EXPECT_EQ(Vec3<float>(2, 2, 0), low);
    EXPECT_EQ(Vec3<float>(0, 0, 3), tissue.getLocalMinCorner()); // (2,0,1) and (0,1,1)
    EXPECT_EQ(Vec3<float>(3, 4, 6), tissue.getLocalMaxCorner());

    // The box of one voxel keeps the flat face normals of the cube.
    EXPECT_EQ(Vec3<float>(0, 1, 0), bone.getVertexNormal(0));
}

TEST(VoxelMeshesTest, EmptyVolumeEmptiesTheMap)
{
    std::map<short, PolygonMesh> meshes;
    meshes[1] = PolygonMesh();
    createVoxelMeshes(Image<short>(), meshes, 0);
    EXPECT_TRUE(meshes.empty());
    createVoxelMeshes(Image<short>(0, 4, 4, 100), meshes, 0);
    EXPECT_TRUE(meshes.empty());
}
