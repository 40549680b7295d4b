// Iso-surface extraction by marching cubes over an Image<short>.
//
// The triangle table is compiled in from data/marching_cubes_triangles.txt. Its rows were
// built with one rule for every cube face: where the two diagonals of a face disagree, the
// inside corners are cut off separately. Neighbouring cells therefore always agree on the
// segments of their shared face, which makes the surface closed. Each polygon is split into
// triangles without a diagonal between two points of one cube face, so that no triangle
// lies in a face that the neighbouring cell covers too. Every triangle is counter-clockwise
// seen from the side of the lower values: its counter-clockwise normal, like the gradient
// normal, points towards lower values, out of the region above the iso value.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <omp.h>

#include "Umbravis/Compression.h"
#include "Umbravis/EmbeddedData.h"
#include "Umbravis/Exception.h"
#include "Umbravis/IsoSurface.h"

UMBX_DECLARE_EMBEDDED(scene_marching_cubes_triangles_txt);

namespace Umbravis
{

namespace MarchingCubes
{

namespace
{

// Signed char is spelled out because plain char may be unsigned, and the loop in marchingCubes
// stops at a negative entry.
typedef std::array<std::array<signed char, 16>, 256> TriangleTable;

// Corner n sets bit n of the case number, and the rows of the triangle table are written against
// this numbering, so the order cannot change on its own. Corners 0 to 3 lie in slice k, corners 4
// to 7 at the same places in slice k + 1.
const std::array<std::array<unsigned int, 3>, 8> CORNER_OFFSETS = {{
    {{0, 0, 0}},
    {{1, 0, 0}},
    {{1, 1, 0}},
    {{0, 1, 0}},
    {{0, 0, 1}},
    {{1, 0, 1}},
    {{1, 1, 1}},
    {{0, 1, 1}},
}};

// Edges 0 to 3 run round the lower face, 4 to 7 round the upper one, and 8 to 11 join the two
// along z. The values in the triangle table index this array. Edges 2, 3, 6 and 7 go from the
// higher to the lower coordinate, which is why the interpolation uses a signed direction.
const std::array<std::array<unsigned int, 2>, 12> EDGE_CORNERS = {{
    {{0, 1}},
    {{1, 2}},
    {{2, 3}},
    {{3, 0}},
    {{4, 5}},
    {{5, 6}},
    {{6, 7}},
    {{7, 4}},
    {{0, 4}},
    {{1, 5}},
    {{2, 6}},
    {{3, 7}},
}};

// Parses 256 lines of 16 integers: edge numbers 0..11 in groups of three, then -1 to the end.
TriangleTable parseTriangleTable(const char* aText)
{
    TriangleTable table;
    const char* p = aText;
    for (unsigned int c = 0; c < 256; ++c)
    {
        bool ended = false;
        for (unsigned int k = 0; k < 16; ++k)
        {
            char* end = nullptr;
            // strtol skips blanks and line breaks alike, so only the sequence of 4096 numbers
            // counts, not its layout in lines. If no number follows, end stays at p and the entry
            // is rejected.
            const long value = std::strtol(p, &end, 10);
            // A row holds at most five triangles, since entry 15 must be -1. The first -1 may
            // stand only after a complete triplet: 0 8 3 -1 passes with the -1 at entry 3, while 0
            // 8 -1 fails at entry 2. After it nothing but -1 is accepted.
            if (end == p || value < -1 || value > 11 || (ended && value != -1) ||
                (value == -1 && !ended && k % 3 != 0) || (k == 15 && value != -1))
            {
                UMBX_THROW(Exception, "Invalid marching-cubes triangle table: case " +
                                          std::to_string(c) + ", entry " + std::to_string(k));
            }
            ended = ended || value == -1;
            table[c][k] = static_cast<signed char>(value);
            p = end;
        }
    }
    return table;
}

TriangleTable loadTriangleTable()
{
    char* text = nullptr;
    const int size = inflateBuffer(EmbeddedData::scene_marching_cubes_triangles_txt,
                                   EmbeddedData::scene_marching_cubes_triangles_txt_size, text);
    // The guard takes the buffer before the size test, so it is freed with delete[] both when this
    // function throws and when the parser does.
    std::unique_ptr<char[]> guard(text);
    if (size <= 0 || !text)
    {
        UMBX_THROW(Exception, "Cannot inflate the marching-cubes triangle table.");
    }
    return parseTriangleTable(text);
}

} // namespace

const TriangleTable& getTriangleTable()
{
    // The text is inflated and parsed on the first call, and other threads wait for that to
    // finish. If loading throws, the static stays uninitialised and the next call tries again.
    static const TriangleTable table = loadTriangleTable();
    return table;
}

unsigned short getEdgeTableEntry(unsigned int aCase)
{
    // An edge is cut when exactly one of its two corners is inside. For case 1, with corner 0
    // alone inside, those are edges 0, 3 and 8, giving 1 + 8 + 256 = 265. Cases 0 and 255 give 0,
    // as no edge has differing ends.
    unsigned short entry = 0;
    for (unsigned int e = 0; e < 12; ++e)
    {
        const unsigned int a = EDGE_CORNERS[e][0];
        const unsigned int b = EDGE_CORNERS[e][1];
        if (((aCase >> a) & 1u) != ((aCase >> b) & 1u))
        {
            entry = static_cast<unsigned short>(entry | (1u << e));
        }
    }
    return entry;
}

const std::array<std::array<unsigned int, 3>, 8>& getCornerOffsets()
{
    return CORNER_OFFSETS;
}

const std::array<std::array<unsigned int, 2>, 12>& getEdgeCorners()
{
    return EDGE_CORNERS;
}

} // namespace MarchingCubes

namespace
{

std::array<unsigned short, 256> buildEdgeTable()
{
    std::array<unsigned short, 256> table;
    for (unsigned int c = 0; c < 256; ++c)
    {
        table[c] = MarchingCubes::getEdgeTableEntry(c);
    }
    return table;
}

inline void append3(std::vector<float>& aList, float x, float y, float z)
{
    aList.push_back(x);
    aList.push_back(y);
    aList.push_back(z);
}

// Normal of a triangle of a cell whose origin voxel has no gradient, pointing from higher
// towards lower values as the gradient normals do. The table winds every triangle
// counter-clockwise seen from its inside corners, so its face normal points towards them;
// inside corners are the lower ones, except in range mode where the crossing lies at the
// lower bound (the outside corner is below it). A triangle without a usable face normal
// (its points coincide or lie on a line, or rounding tilts the normal away from the inside
// corners) takes the sum of its edges' directions from the outside to the inside corner:
// each edge adds a unit step along one axis, so the sum of three is never zero.
void flatCellNormal(const float (&aPoints)[12][3], const unsigned int (&aTriangle)[3],
                    unsigned int aCase, const float (&aValues)[8], float anUpperValue,
                    bool aRangeFlag, float (&aNormal)[3])
{
    const auto& corner_offsets = MarchingCubes::CORNER_OFFSETS;
    const auto& edge_corners = MarchingCubes::EDGE_CORNERS;
    double inward[3] = {0.0, 0.0, 0.0};
    unsigned int lower_bound_edges = 0;
    for (unsigned int e : aTriangle)
    {
        unsigned int inside = edge_corners[e][0];
        unsigned int outside = edge_corners[e][1];
        if (!((aCase >> inside) & 1u))
        {
            std::swap(inside, outside);
        }
        for (unsigned int axis = 0; axis < 3; ++axis)
        {
            inward[axis] +=
                double(corner_offsets[inside][axis]) - double(corner_offsets[outside][axis]);
        }
        if (aRangeFlag && !(aValues[outside] > anUpperValue))
        {
            ++lower_bound_edges;
        }
    }

    const float* p0 = aPoints[aTriangle[0]];
    const float* p1 = aPoints[aTriangle[1]];
    const float* p2 = aPoints[aTriangle[2]];
    const double u[3] = {double(p1[0]) - p0[0], double(p1[1]) - p0[1], double(p1[2]) - p0[2]};
    const double v[3] = {double(p2[0]) - p0[0], double(p2[1]) - p0[1], double(p2[2]) - p0[2]};
    double normal[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                        u[0] * v[1] - u[1] * v[0]};
    const double along = normal[0] * inward[0] + normal[1] * inward[1] + normal[2] * inward[2];
    if (!(along > 0.0) || !std::isfinite(along))
    {
        std::copy(inward, inward + 3, normal);
    }
    // Towards lower values: away from the inside corners where most crossings of the
    // triangle lie at the lower bound of the range.
    const double sign = (2 * lower_bound_edges > 3) ? -1.0 : 1.0;
    const double length =
        std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    for (unsigned int axis = 0; axis < 3; ++axis)
    {
        aNormal[axis] = float(sign * normal[axis] / length);
    }
}

} // namespace

PolygonMesh marchingCubes(const Image<short>& aVolume, const short& anIsoValue,
                          const short& anUpperValue, bool aRangeFlag)
{
    const unsigned int width = aVolume.getWidth();
    const unsigned int height = aVolume.getHeight();
    const unsigned int depth = aVolume.getDepth();
    if (!width || !height || !depth || !aVolume.getRawData())
    {
        return PolygonMesh();
    }

    // Tables are built before the parallel region: nothing below may throw.
    const MarchingCubes::TriangleTable& triangle_table = MarchingCubes::getTriangleTable();
    static const std::array<unsigned short, 256> edge_table = buildEdgeTable();
    const auto& corner_offsets = MarchingCubes::CORNER_OFFSETS;
    const auto& edge_corners = MarchingCubes::EDGE_CORNERS;

    const float iso = float(anIsoValue);
    const float upper = float(anUpperValue);
    const float sx = aVolume.getSpacingX();
    const float sy = aVolume.getSpacingY();
    const float sz = aVolume.getSpacingZ();

    const unsigned long long cells_x = width - 1;
    const unsigned long long cells_y = height - 1;
    const unsigned long long cell_count = cells_x * cells_y * (depth - 1);

    const int thread_count = omp_get_max_threads();
    std::vector<std::vector<float>> vertex_lists(thread_count);
    std::vector<std::vector<float>> normal_lists(thread_count);

#pragma omp parallel num_threads(thread_count)
    {
        const unsigned long long n = (unsigned long long)omp_get_num_threads();
        const unsigned long long t = (unsigned long long)omp_get_thread_num();
        const unsigned long long q = cell_count / n;
        const unsigned long long r = cell_count % n;
        const unsigned long long first = (t < r) ? t * (q + 1) : r + t * q;
        const unsigned long long last = first + ((t < r) ? q + 1 : q);

        std::vector<float>& vertices = vertex_lists[t];
        std::vector<float>& normals = normal_lists[t];

        for (unsigned long long c = first; c < last; ++c)
        {
            const unsigned int i = unsigned(c % cells_x);
            const unsigned int j = unsigned((c / cells_x) % cells_y);
            const unsigned int k = unsigned(c / (cells_x * cells_y));

            float value[8];
            unsigned int case_number = 0;
            for (unsigned int n_corner = 0; n_corner < 8; ++n_corner)
            {
                value[n_corner] = float(aVolume.getPixel(i + corner_offsets[n_corner][0],
                                                         j + corner_offsets[n_corner][1],
                                                         k + corner_offsets[n_corner][2]));
                const bool inside = aRangeFlag
                                        ? (iso <= value[n_corner] && value[n_corner] <= upper)
                                        : (value[n_corner] <= iso);
                if (inside)
                {
                    case_number |= 1u << n_corner;
                }
            }

            const unsigned short edges = edge_table[case_number];
            if (!edges)
            {
                continue;
            }

            float points[12][3];
            for (unsigned int e = 0; e < 12; ++e)
            {
                if (!(edges & (1u << e)))
                {
                    continue;
                }
                const unsigned int a = edge_corners[e][0];
                const unsigned int b = edge_corners[e][1];
                const float va = value[a];
                const float vb = value[b];
                float level = iso;
                if (aRangeFlag)
                {
                    // The crossing lies at the bound that the outside corner passes.
                    const bool a_inside = (case_number >> a) & 1u;
                    const float outside_value = a_inside ? vb : va;
                    level = (outside_value > upper) ? upper : iso;
                }
                const float mu = (std::abs(vb - va) < 1e-7f) ? 0.5f : (level - va) / (vb - va);
                for (unsigned int axis = 0; axis < 3; ++axis)
                {
                    const float direction =
                        float(corner_offsets[b][axis]) - float(corner_offsets[a][axis]);
                    const float cell_origin = float(axis == 0 ? i : (axis == 1 ? j : k));
                    const float spacing = axis == 0 ? sx : (axis == 1 ? sy : sz);
                    points[e][axis] =
                        spacing * (cell_origin + float(corner_offsets[a][axis]) + mu * direction);
                }
            }

            // Central difference around the cell's origin voxel, from the higher index to
            // the lower one, in integers first.
            const int gx = int(aVolume.getPixel(i > 0 ? i - 1 : 0, j, k)) -
                           int(aVolume.getPixel(std::min(i + 1, width - 1), j, k));
            const int gy = int(aVolume.getPixel(i, j > 0 ? j - 1 : 0, k)) -
                           int(aVolume.getPixel(i, std::min(j + 1, height - 1), k));
            const int gz = int(aVolume.getPixel(i, j, k > 0 ? k - 1 : 0)) -
                           int(aVolume.getPixel(i, j, std::min(k + 1, depth - 1)));
            const float fx = float(gx);
            const float fy = float(gy);
            const float fz = float(gz);
            const float length = std::sqrt(fx * fx + fy * fy + fz * fz);

            const auto& row = triangle_table[case_number];
            if (length > 0.0f)
            {
                const float nx = fx / length;
                const float ny = fy / length;
                const float nz = fz / length;
                for (unsigned int m = 0; m < 16 && row[m] >= 0; ++m)
                {
                    const float* p = points[unsigned(row[m])];
                    append3(vertices, p[0], p[1], p[2]);
                    append3(normals, nx, ny, nz);
                }
                continue;
            }

            // A flat neighbourhood has no gradient: each triangle takes its own normal.
            for (unsigned int m = 0; m + 2 < 16 && row[m] >= 0; m += 3)
            {
                const unsigned int triangle[3] = {unsigned(row[m]), unsigned(row[m + 1]),
                                                  unsigned(row[m + 2])};
                float normal[3];
                flatCellNormal(points, triangle, case_number, value, upper, aRangeFlag, normal);
                for (unsigned int corner = 0; corner < 3; ++corner)
                {
                    const float* p = points[triangle[corner]];
                    append3(vertices, p[0], p[1], p[2]);
                    append3(normals, normal[0], normal[1], normal[2]);
                }
            }
        }
    }

    std::vector<float> merged_vertices;
    std::vector<float> merged_normals;
    if (thread_count == 1)
    {
        merged_vertices.swap(vertex_lists[0]);
        merged_normals.swap(normal_lists[0]);
    }
    else
    {
        std::size_t total = 0;
        for (const std::vector<float>& list : vertex_lists)
        {
            total += list.size();
        }
        merged_vertices.reserve(total);
        merged_normals.reserve(total);
        for (int t = 0; t < thread_count; ++t)
        {
            merged_vertices.insert(merged_vertices.end(), vertex_lists[t].begin(),
                                   vertex_lists[t].end());
            std::vector<float>().swap(vertex_lists[t]);
            merged_normals.insert(merged_normals.end(), normal_lists[t].begin(),
                                  normal_lists[t].end());
            std::vector<float>().swap(normal_lists[t]);
        }
    }

    PolygonMesh mesh;
    mesh.setInternalData(GL_TRIANGLES, merged_vertices, merged_normals, false, GL_STATIC_DRAW);
    return mesh;
}

} // namespace Umbravis
