// Blocky meshes from CT volumes: one box per voxel above a threshold, grouped by value.

#include <vector>

#include "Umbravis/CubeMesh.h"
#include "Umbravis/IsoSurface.h"

namespace Umbravis
{

void createVoxelMeshes(const Image<short>& aVolume, std::map<short, PolygonMesh>& aMeshSet,
                       short aThreshold)
{
    aMeshSet.clear();

    const float sx = aVolume.getSpacingX();
    const float sy = aVolume.getSpacingY();
    const float sz = aVolume.getSpacingZ();

    // Template box from (0, 0, 0) to (sx, sy, sz): a flat-shaded cube of edge 10, scaled,
    // then moved by half a voxel. The translation is applied here rather than through the
    // mesh so that no vertex buffer (and no OpenGL context) is involved.
    CubeMesh<float> cube;
    cube.create(10.0, 0);
    cube.applyScale(sx / 10.0f, sy / 10.0f, sz / 10.0f);
    const Vec3<float> half(sx / 2.0f, sy / 2.0f, sz / 2.0f);
    const unsigned int box_vertex_count = cube.getNumberOfVertices();
    std::vector<Vec3<float>> box_vertices(box_vertex_count);
    std::vector<Vec3<float>> box_normals(box_vertex_count);
    for (unsigned int v = 0; v < box_vertex_count; ++v)
    {
        box_vertices[v] = cube.getVertex(v) + half;
        box_normals[v] = cube.getVertexNormal(v);
    }

    // Every box of one value is gathered first and the mesh filled once, which gives the
    // same mesh as appending the boxes one by one without the quadratic copying.
    struct Lists
    {
        std::vector<float> vertices;
        std::vector<float> normals;
    };
    std::map<short, Lists> lists;

    const unsigned int width = aVolume.getWidth();
    const unsigned int height = aVolume.getHeight();
    const unsigned int depth = aVolume.getDepth();
    for (unsigned int k = 0; k < depth; ++k)
    {
        for (unsigned int j = 0; j < height; ++j)
        {
            for (unsigned int i = 0; i < width; ++i)
            {
                const short value = aVolume.getPixel(i, j, k);
                if (value <= aThreshold)
                {
                    continue;
                }
                const Vec3<float> offset(sx * float(i), sy * float(j), sz * float(k));
                Lists& entry = lists[value];
                for (unsigned int v = 0; v < box_vertex_count; ++v)
                {
                    const Vec3<float> p = box_vertices[v] + offset;
                    entry.vertices.insert(entry.vertices.end(), {p.x, p.y, p.z});
                    const Vec3<float>& n = box_normals[v];
                    entry.normals.insert(entry.normals.end(), {n.x, n.y, n.z});
                }
            }
        }
    }

    for (auto& item : lists)
    {
        PolygonMesh& mesh = aMeshSet[item.first];
        mesh.setInternalData(GL_TRIANGLES, item.second.vertices, item.second.normals, false,
                             GL_STATIC_DRAW);
        mesh.getPhotonCrossSection().useHU(item.first);
        std::vector<float>().swap(item.second.vertices);
        std::vector<float>().swap(item.second.normals);
    }
}

} // namespace Umbravis
