// Which points a placed mesh encloses or touches, by every triangle and by a
// hierarchy of boxes; the world box and the largest stretch of a placement.

#include "Umbravis/MeshEnclosure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

namespace Umbravis
{

// Three directions of no special alignment, exact in float and double.
const Vec3<double> MeshEnclosure::RAY_DIRECTIONS[MeshEnclosure::RAY_COUNT] = {
    Vec3<double>(0.48171234130859375, 0.6231231689453125, -0.61610412597656250),
    Vec3<double>(-0.7120513916015625, 0.2905426025390625, 0.63917541503906250),
    Vec3<double>(0.1837310791015625, -0.8532562255859375, 0.48810577392578125)};

namespace
{

// Triangles per leaf of the hierarchy.
constexpr std::size_t LEAF_SIZE = 8;

// Runs of LEAF_SIZE consecutive triangles whose boxes are on average wider than
// this many times the triangles' own are no leaves: the triangles are sorted.
constexpr double COHERENT_RUN = 8.0;

// Relative size of the surface's tolerance: float coordinates carry relative
// errors of ~1e-7, and 1e-5 leaves a margin of a hundred.
constexpr double SURFACE_TOLERANCE = 1e-5;

// A float transformation of a coordinate of magnitude m (products and sums of
// the matrix row with the vertex) is good to ~4 float ulps of m: world boxes are
// widened by 1e-6 m so that every transformed corner lies inside.
constexpr double PLACEMENT_SLACK = 1e-6;

// A triple product whose value is within 1e-12 of the sum of the magnitudes of
// its terms is too close to zero for its sign to be known (its rounding error
// is below 1e-15 of that sum): the ray passes too close to an edge to tell.
constexpr double ORIENTATION_MARGIN = 1e-12;

double largestMagnitude(const Vec3<float>& v)
{
    return std::max({std::abs(double(v.x)), std::abs(double(v.y)), std::abs(double(v.z))});
}

Vec3<double> widened(const Vec3<float>& v)
{
    return Vec3<double>(v.x, v.y, v.z);
}

// True unless aPoint lies outside the mapped bounding box of aMesh by more than
// 1e-5 of the largest of 1 mm and the box's and the point's coordinates.
bool nearWorldBox(const PolygonMesh& aMesh, const Matrix4x4<float>& aTransformation,
                  const Vec3<float>& aPoint)
{
    Vec3<float> lo, hi;
    worldBox(aMesh, aTransformation, lo, hi);
    float magnitude = 1.0f;
    for (unsigned int k = 0; k < 3; ++k)
    {
        magnitude = std::max({magnitude, std::abs(lo[k]), std::abs(hi[k]), std::abs(aPoint[k])});
    }
    const double tolerance = SURFACE_TOLERANCE * double(magnitude);
    for (unsigned int k = 0; k < 3; ++k)
    {
        if (!(double(aPoint[k]) >= double(lo[k]) - tolerance &&
              double(aPoint[k]) <= double(hi[k]) + tolerance))
        {
            return false;
        }
    }
    return true;
}

// True when the triangle of world corners q0, q1, q2 lies within the surface's
// tolerance of aPoint: SURFACE_TOLERANCE times the largest of aPointScale (1 mm
// and the point's largest coordinate) and the corners' largest coordinates
// weighted by the closest point's barycentric weights, the size of the
// coordinates of the surface there (a far corner weighs little near the point).
bool touches(const Vec3<double>& aPoint, double aPointScale, const Vec3<float>& q0,
             const Vec3<float>& q1, const Vec3<float>& q2)
{
    const double m0 = largestMagnitude(q0), m1 = largestMagnitude(q1), m2 = largestMagnitude(q2);
    const double bound = SURFACE_TOLERANCE * std::max({aPointScale, m0, m1, m2});
    const Vec3<double> a = widened(q0) - aPoint;
    const Vec3<double> b = widened(q1) - aPoint;
    const Vec3<double> c = widened(q2) - aPoint;
    for (unsigned int k = 0; k < 3; ++k)
    {
        if (std::min({a[k], b[k], c[k]}) > bound || std::max({a[k], b[k], c[k]}) < -bound)
        {
            return false;
        }
    }
    double weights[3];
    const double squared_distance = squaredDistanceToTriangle(a, b, c, weights);
    const double tolerance =
        SURFACE_TOLERANCE *
        std::max(aPointScale, weights[0] * m0 + weights[1] * m1 + weights[2] * m2);
    return squared_distance <= tolerance * tolerance;
}

double pointScale(const Vec3<float>& aPoint)
{
    return std::max(1.0, largestMagnitude(aPoint));
}

// Signed solid angle of the triangle of corners a, b, c (relative to the point).
double solidAngle(const Vec3<double>& a, const Vec3<double>& b, const Vec3<double>& c)
{
    const double la = a.length(), lb = b.length(), lc = c.length();
    const double numerator = a.dotProduct(b.crossProduct(c));
    const double denominator =
        la * lb * lc + a.dotProduct(b) * lc + a.dotProduct(c) * lb + b.dotProduct(c) * la;
    return 2.0 * std::atan2(numerator, denominator);
}

// Sign of the triple product d . (x X y), or 0 when its rounding could change it.
int orientation(const Vec3<double>& d, const Vec3<double>& x, const Vec3<double>& y)
{
    const double value = d.x * (x.y * y.z - x.z * y.y) + d.y * (x.z * y.x - x.x * y.z) +
                         d.z * (x.x * y.y - x.y * y.x);
    const double magnitude = std::abs(d.x) * (std::abs(x.y * y.z) + std::abs(x.z * y.y)) +
                             std::abs(d.y) * (std::abs(x.z * y.x) + std::abs(x.x * y.z)) +
                             std::abs(d.z) * (std::abs(x.x * y.y) + std::abs(x.y * y.x));
    const double margin = ORIENTATION_MARGIN * magnitude;
    return value > margin ? 1 : (value < -margin ? -1 : 0);
}

// How the ray from the origin along d meets the triangle of corners a, b, c:
// 0 (it misses), +1 or -1 (it crosses the inside, along or against the
// counter-clockwise normal), or UNDECIDED. The line through the origin crosses
// the triangle where the three triple products d . (a x b), d . (b x c),
// d . (c x a) share their sign, which is that of d . n (n the normal); the
// crossing lies ahead where a . (b x c), which is n . a, has that sign too.
constexpr int UNDECIDED = 2;
int crossing(const Vec3<double>& d, const Vec3<double>& a, const Vec3<double>& b,
             const Vec3<double>& c)
{
    const int s1 = orientation(d, a, b), s2 = orientation(d, b, c), s3 = orientation(d, c, a);
    if ((s1 > 0 || s2 > 0 || s3 > 0) && (s1 < 0 || s2 < 0 || s3 < 0))
    {
        return 0;
    }
    if (s1 == 0 || s2 == 0 || s3 == 0)
    {
        return UNDECIDED;
    }
    const int ahead = orientation(a, b, c);
    if (ahead == 0)
    {
        return UNDECIDED;
    }
    return ahead == s1 ? s1 : 0;
}

// The corners of a mesh's triangles, read from its arrays without the checks
// of getTriangleVertices (MeshEnclosure checks every index once, with
// checkIndices), rounded to float as getVertex rounds them.
class Corners
{
public:
    explicit Corners(const PolygonMesh& aMesh)
        : m_floats(aMesh.getVertexType() == GL_FLOAT
                       ? static_cast<const float*>(aMesh.getVertexArray())
                       : nullptr),
          m_doubles(aMesh.getVertexType() == GL_DOUBLE
                        ? static_cast<const double*>(aMesh.getVertexArray())
                        : nullptr),
          m_indices(aMesh.getNumberOfIndices() ? aMesh.getIndexArray() : nullptr),
          m_indexType(m_indices ? aMesh.getIndexType() : 0)
    {
        if (!m_floats && !m_doubles)
        {
            UMBX_THROW(Exception, "Invalid data type.");
        }
        if (m_indices && m_indexType != GL_UNSIGNED_BYTE && m_indexType != GL_UNSIGNED_SHORT &&
            m_indexType != GL_UNSIGNED_INT)
        {
            UMBX_THROW(Exception, "Invalid data type.");
        }
    }

    // Throws OutOfBoundsException when a corner of aMesh's triangles indexes no vertex.
    void checkIndices(const PolygonMesh& aMesh) const
    {
        const std::size_t corners = 3 * std::size_t(aMesh.getNumberOfFaces());
        const unsigned int vertices = aMesh.getNumberOfVertices();
        for (std::size_t k = 0; k < corners; ++k)
        {
            if (index(k) >= vertices)
            {
                UMBX_THROW(OutOfBoundsException);
            }
        }
    }

    Vec3<float> vertex(std::size_t i) const
    {
        if (m_floats)
        {
            const float* v = m_floats + 3 * i;
            return Vec3<float>(v[0], v[1], v[2]);
        }
        const double* v = m_doubles + 3 * i;
        return Vec3<float>(float(v[0]), float(v[1]), float(v[2]));
    }

    void triangle(std::size_t aFace, Vec3<float>& a, Vec3<float>& b, Vec3<float>& c) const
    {
        a = vertex(index(3 * aFace));
        b = vertex(index(3 * aFace + 1));
        c = vertex(index(3 * aFace + 2));
    }

private:
    std::size_t index(std::size_t k) const
    {
        switch (m_indexType)
        {
        case GL_UNSIGNED_BYTE:
            return static_cast<const unsigned char*>(m_indices)[k];
        case GL_UNSIGNED_SHORT:
            return static_cast<const unsigned short*>(m_indices)[k];
        case GL_UNSIGNED_INT:
            return static_cast<const unsigned int*>(m_indices)[k];
        default:
            return k;
        }
    }

    const float* m_floats;
    const double* m_doubles;
    const void* m_indices;
    GLenum m_indexType;
};

// splitmix64's finaliser: a well-mixed 64-bit function of a 64-bit value.
std::uint64_t mix(std::uint64_t z)
{
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

std::uint32_t bits(float aValue)
{
    const float value = aValue + 0.0f; // -0 and +0 are the same position
    std::uint32_t result;
    std::memcpy(&result, &value, sizeof(result));
    return result;
}

// Hash of a position.
std::uint64_t positionHash(const Vec3<float>& v)
{
    return mix(((std::uint64_t(bits(v.x)) << 32) | bits(v.y)) ^
               (bits(v.z) * 0xd6e8feb86659fd93ull));
}

// Antisymmetric hash of the directed edge from a position of hash g to one of
// hash h: edgeHash(g, h) = -edgeHash(h, g) (mod 2^64), so an edge met once in
// each direction adds nothing to the sum.
std::uint64_t edgeHash(std::uint64_t g, std::uint64_t h)
{
    const auto rotated = [](std::uint64_t x)
    { return ((x << 29) | (x >> 35)) ^ 0x5851f42d4c957f2dull; };
    return g * rotated(h) - h * rotated(g);
}

using Box = MeshEnclosure::Box;

Box boxOf(const Vec3<float>& a, const Vec3<float>& b, const Vec3<float>& c)
{
    Box box;
    for (unsigned int k = 0; k < 3; ++k)
    {
        box.lo[k] = std::min({a[k], b[k], c[k]});
        box.hi[k] = std::max({a[k], b[k], c[k]});
    }
    return box;
}

void enlarge(Box& aBox, const Box& anOther)
{
    for (unsigned int k = 0; k < 3; ++k)
    {
        aBox.lo[k] = std::min(aBox.lo[k], anOther.lo[k]);
        aBox.hi[k] = std::max(aBox.hi[k], anOther.hi[k]);
    }
}

// Sum of the sides of a box.
double extent(const Box& aBox)
{
    return (double(aBox.hi[0]) - aBox.lo[0]) + (double(aBox.hi[1]) - aBox.lo[1]) +
           (double(aBox.hi[2]) - aBox.lo[2]);
}

// 30-bit Morton codes of the centres of boxes within a box, 10 bits per axis.
class MortonGrid
{
public:
    explicit MortonGrid(const Box& aBounds)
    {
        for (unsigned int k = 0; k < 3; ++k)
        {
            m_origin[k] = aBounds.lo[k];
            const double side = double(aBounds.hi[k]) - aBounds.lo[k];
            m_scale[k] = side > 0.0 ? 1023.0 / side : 0.0; // 0 for infinite sides too
        }
    }

    std::uint32_t code(const Box& aBox) const
    {
        std::uint32_t code = 0;
        for (unsigned int k = 0; k < 3; ++k)
        {
            const double centre = 0.5 * (double(aBox.lo[k]) + aBox.hi[k]);
            const double q = (centre - m_origin[k]) * m_scale[k];
            std::uint32_t v = q >= 0.0 ? std::uint32_t(std::min(q, 1023.0)) : 0; // NaN gives 0
            v = (v | (v << 16)) & 0x030000ffu;
            v = (v | (v << 8)) & 0x0300f00fu;
            v = (v | (v << 4)) & 0x030c30c3u;
            v = (v | (v << 2)) & 0x09249249u;
            code |= v << k;
        }
        return code;
    }

private:
    double m_origin[3];
    double m_scale[3];
};

// Sorts keys by their bits 32 to 61 (a 30-bit Morton code above a 32-bit
// number), stably: least significant digit first, 10 bits at a time.
void sortByCode(std::vector<std::uint64_t>& aKeys)
{
    std::vector<std::uint64_t> sorted(aKeys.size());
    for (unsigned int shift = 32; shift < 62; shift += 10)
    {
        std::array<std::size_t, 1025> start{};
        for (std::uint64_t key : aKeys)
        {
            ++start[((key >> shift) & 1023u) + 1];
        }
        for (std::size_t d = 1; d < start.size(); ++d)
        {
            start[d] += start[d - 1];
        }
        for (std::uint64_t key : aKeys)
        {
            sorted[start[(key >> shift) & 1023u]++] = key;
        }
        aKeys.swap(sorted);
    }
}

} // namespace

// The linear part, its magnitudes and the translation of an affine
// transformation, in double precision.
struct MeshEnclosure::Placement
{
    explicit Placement(const Matrix4x4<float>& aTransformation) : transformation(aTransformation)
    {
        for (unsigned int r = 0; r < 3; ++r)
        {
            for (unsigned int c = 0; c < 3; ++c)
            {
                linear[r][c] = aTransformation[4 * c + r];
                magnitude[r][c] = std::abs(linear[r][c]);
            }
            translation[r] = aTransformation[12 + r];
        }
    }

    // World-space box around aBox mapped by the transformation, widened so that
    // it holds every corner inside aBox once transformed in float.
    void map(const Box& aBox, double aLo[3], double aHi[3]) const
    {
        for (unsigned int r = 0; r < 3; ++r)
        {
            double centre = translation[r], half = 0.0, size = std::abs(translation[r]);
            for (unsigned int c = 0; c < 3; ++c)
            {
                const double lo = aBox.lo[c], hi = aBox.hi[c];
                centre += linear[r][c] * (0.5 * (lo + hi));
                half += magnitude[r][c] * (0.5 * (hi - lo));
                size += magnitude[r][c] * std::max(std::abs(lo), std::abs(hi));
            }
            const double slack = PLACEMENT_SLACK * size;
            aLo[r] = centre - half - slack;
            aHi[r] = centre + half + slack;
        }
    }

    const Matrix4x4<float>& transformation;
    double linear[3][3];
    double magnitude[3][3];
    double translation[3];
};

// ------------------------------------------------------------------ placement

void worldBox(const PolygonMesh& aMesh, const Matrix4x4<float>& aTransformation,
              Vec3<float>& aWorldMin, Vec3<float>& aWorldMax)
{
    const Vec3<float>& lo = aMesh.getLocalMinCorner();
    const Vec3<float>& hi = aMesh.getLocalMaxCorner();
    aWorldMin = Vec3<float>(3.4028235e38f, 3.4028235e38f, 3.4028235e38f);
    aWorldMax = -aWorldMin;
    for (unsigned int corner = 0; corner < 8; ++corner)
    {
        const Vec3<float> p =
            aTransformation * Vec3<float>((corner & 1) ? hi.x : lo.x, (corner & 2) ? hi.y : lo.y,
                                          (corner & 4) ? hi.z : lo.z);
        for (unsigned int k = 0; k < 3; ++k)
        {
            aWorldMin[k] = std::min(aWorldMin[k], p[k]);
            aWorldMax[k] = std::max(aWorldMax[k], p[k]);
        }
    }
}

// The square root of the largest eigenvalue of A^T A, by the closed form for
// symmetric 3 x 3 matrices.
double largestStretch(const Matrix4x4<float>& aMatrix)
{
    double a[3][3];
    for (unsigned int r = 0; r < 3; ++r)
        for (unsigned int c = 0; c < 3; ++c)
            a[r][c] = aMatrix[4 * c + r];
    double b[3][3];
    for (unsigned int r = 0; r < 3; ++r)
        for (unsigned int c = 0; c < 3; ++c)
            b[r][c] = a[0][r] * a[0][c] + a[1][r] * a[1][c] + a[2][r] * a[2][c];

    const double off = b[0][1] * b[0][1] + b[0][2] * b[0][2] + b[1][2] * b[1][2];
    const double q = (b[0][0] + b[1][1] + b[2][2]) / 3.0;
    const double p2 = (b[0][0] - q) * (b[0][0] - q) + (b[1][1] - q) * (b[1][1] - q) +
                      (b[2][2] - q) * (b[2][2] - q) + 2.0 * off;
    if (!(p2 > 0.0))
    {
        return std::sqrt(std::max(q, 0.0));
    }
    const double p = std::sqrt(p2 / 6.0);
    double m[3][3];
    for (unsigned int r = 0; r < 3; ++r)
        for (unsigned int c = 0; c < 3; ++c)
            m[r][c] = (b[r][c] - (r == c ? q : 0.0)) / p;
    const double half_det = (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                             m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                             m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0])) /
                            2.0;
    const double phi = std::acos(std::clamp(half_det, -1.0, 1.0)) / 3.0;
    return std::sqrt(std::max(q + 2.0 * p * std::cos(phi), 0.0));
}

// The closest point by the Voronoi region of the origin: a corner, a point of
// an edge, or a point of the face.
double squaredDistanceToTriangle(const Vec3<double>& a, const Vec3<double>& b,
                                 const Vec3<double>& c, double* aWeights)
{
    double unused[3];
    double* w = aWeights ? aWeights : unused;
    // Squared length of p + t e: the closest point on an edge or in the face.
    auto squared = [](const Vec3<double>& p, const Vec3<double>& e, double t)
    {
        const Vec3<double> q = p + e * t;
        return q.dotProduct(q);
    };
    auto weights = [w](double wa, double wb, double wc)
    {
        w[0] = wa;
        w[1] = wb;
        w[2] = wc;
    };
    const Vec3<double> ab = b - a, ac = c - a;
    const double d1 = -ab.dotProduct(a), d2 = -ac.dotProduct(a);
    const double d3 = -ab.dotProduct(b), d4 = -ac.dotProduct(b);
    const double d5 = -ab.dotProduct(c), d6 = -ac.dotProduct(c);
    const double va = d3 * d6 - d5 * d4, vb = d5 * d2 - d1 * d6, vc = d1 * d4 - d3 * d2;
    if (d1 <= 0.0 && d2 <= 0.0)
    {
        weights(1, 0, 0);
        return a.dotProduct(a);
    }
    if (d3 >= 0.0 && d4 <= d3)
    {
        weights(0, 1, 0);
        return b.dotProduct(b);
    }
    if (d6 >= 0.0 && d5 <= d6)
    {
        weights(0, 0, 1);
        return c.dotProduct(c);
    }
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0)
    {
        const double t = d1 / (d1 - d3);
        weights(1.0 - t, t, 0);
        return squared(a, ab, t);
    }
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0)
    {
        const double t = d2 / (d2 - d6);
        weights(1.0 - t, 0, t);
        return squared(a, ac, t);
    }
    if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0)
    {
        const double t = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        weights(0, 1.0 - t, t);
        return squared(b, c - b, t);
    }
    const double denominator = 1.0 / (va + vb + vc);
    const double v = vb * denominator, u = vc * denominator;
    weights(1.0 - v - u, v, u);
    return squared(a + ab * v, ac, u);
}

// ------------------------------------------------------------------ every triangle

bool enclosesOrTouchesByScan(const PolygonMesh& aMesh, const Matrix4x4<float>& aTransformation,
                             const Vec3<float>& aPoint)
{
    if (aMesh.getNumberOfVertices() == 0 || aMesh.getPolygonType() != GL_TRIANGLES ||
        !nearWorldBox(aMesh, aTransformation, aPoint))
    {
        return false;
    }
    const Vec3<double> point = widened(aPoint);
    const double point_scale = pointScale(aPoint);
    const unsigned int faces = aMesh.getNumberOfFaces();
    double solid_angle = 0.0;
    for (unsigned int f = 0; f < faces; ++f)
    {
        Vec3<float> p0, p1, p2;
        aMesh.getTriangleVertices(p0, p1, p2, f);
        const Vec3<float> q0 = aTransformation * p0;
        const Vec3<float> q1 = aTransformation * p1;
        const Vec3<float> q2 = aTransformation * p2;
        if (touches(point, point_scale, q0, q1, q2))
        {
            return true;
        }
        solid_angle += solidAngle(widened(q0) - point, widened(q1) - point, widened(q2) - point);
    }
    return std::abs(solid_angle) > 2.0 * std::acos(-1.0);
}

// ------------------------------------------------------------------ hierarchy

MeshEnclosure::MeshEnclosure(const PolygonMesh& aMesh) : m_mesh(aMesh)
{
    m_leafStart.push_back(0);
    m_levelStart.push_back(0);
    const std::size_t faces = aMesh.getPolygonType() == GL_TRIANGLES && aMesh.getVertexArray()
                                  ? aMesh.getNumberOfFaces()
                                  : 0;
    if (faces == 0)
    {
        m_levelStart.push_back(0);
        return;
    }
    const Corners corners(aMesh);
    corners.checkIndices(aMesh);

    // One pass in the mesh's order: the box of each run of LEAF_SIZE consecutive
    // triangles, the sizes of the triangles and of the runs, and the sum of the
    // edges' antisymmetric hashes.
    const std::size_t runs = (faces + LEAF_SIZE - 1) / LEAF_SIZE;
    std::vector<Box> run_boxes(runs);
    double triangle_extent = 0.0, run_extent = 0.0;
    std::uint64_t edge_sum = 0;
    for (std::size_t r = 0; r < runs; ++r)
    {
        const std::size_t end = std::min(faces, (r + 1) * LEAF_SIZE);
        Box& run = run_boxes[r];
        for (std::size_t f = r * LEAF_SIZE; f < end; ++f)
        {
            Vec3<float> a, b, c;
            corners.triangle(f, a, b, c);
            const Box triangle = boxOf(a, b, c);
            triangle_extent += extent(triangle);
            if (f == r * LEAF_SIZE)
                run = triangle;
            else
                enlarge(run, triangle);
            const std::uint64_t ga = positionHash(a), gb = positionHash(b), gc = positionHash(c);
            edge_sum += edgeHash(ga, gb) + edgeHash(gb, gc) + edgeHash(gc, ga);
        }
        run_extent += extent(run);
    }
    m_closed = edge_sum == 0;
    Box all = run_boxes[0];
    for (const Box& run : run_boxes)
    {
        enlarge(all, run);
    }
    const MortonGrid grid(all);

    // Meshes made or saved face after face keep neighbouring triangles together,
    // and their runs are the leaves, sorted by the Morton codes of their centres.
    // Runs far wider than their triangles (triangles in no spatial order) are
    // replaced by runs of the triangles sorted by the codes of their own centres.
    std::vector<std::uint64_t> keys;
    if (run_extent / double(runs) <= COHERENT_RUN * triangle_extent / double(faces))
    {
        keys.resize(runs);
        for (std::size_t r = 0; r < runs; ++r)
        {
            keys[r] = (std::uint64_t(grid.code(run_boxes[r])) << 32) | r;
        }
        sortByCode(keys);
        m_order.reserve(faces);
        m_boxes.reserve(2 * runs + 64);
        for (std::uint64_t key : keys)
        {
            const std::size_t r = std::uint32_t(key);
            for (std::size_t f = r * LEAF_SIZE; f < std::min(faces, (r + 1) * LEAF_SIZE); ++f)
            {
                m_order.push_back(std::uint32_t(f));
            }
            m_leafStart.push_back(std::uint32_t(m_order.size()));
            m_boxes.push_back(run_boxes[r]);
        }
    }
    else
    {
        std::vector<Box>().swap(run_boxes);
        keys.resize(faces);
        for (std::size_t f = 0; f < faces; ++f)
        {
            Vec3<float> a, b, c;
            corners.triangle(f, a, b, c);
            keys[f] = (std::uint64_t(grid.code(boxOf(a, b, c))) << 32) | f;
        }
        sortByCode(keys);
        m_order.resize(faces);
        for (std::size_t i = 0; i < faces; ++i)
        {
            m_order[i] = std::uint32_t(keys[i]);
        }
        std::vector<std::uint64_t>().swap(keys);
        m_boxes.reserve(2 * runs + 64);
        for (std::size_t l = 0; l < runs; ++l)
        {
            const std::size_t end = std::min(faces, (l + 1) * LEAF_SIZE);
            Box leaf;
            for (std::size_t i = l * LEAF_SIZE; i < end; ++i)
            {
                Vec3<float> a, b, c;
                corners.triangle(m_order[i], a, b, c);
                if (i == l * LEAF_SIZE)
                    leaf = boxOf(a, b, c);
                else
                    enlarge(leaf, boxOf(a, b, c));
            }
            m_leafStart.push_back(std::uint32_t(end));
            m_boxes.push_back(leaf);
        }
    }

    // Each level from pairs of the one below, up to a single box.
    m_levelStart.push_back(m_boxes.size());
    while (levelSize(m_levelStart.size() - 2) > 1)
    {
        const std::size_t below = m_levelStart.size() - 2;
        const std::size_t count = levelSize(below);
        for (std::size_t i = 0; i < count; i += 2)
        {
            Box pair = box(below, i);
            if (i + 1 < count)
            {
                enlarge(pair, box(below, i + 1));
            }
            m_boxes.push_back(pair);
        }
        m_levelStart.push_back(m_boxes.size());
    }
}

namespace
{

// Depth-first walk of the hierarchy: anAccept(lo, hi) says whether to open a
// box (world-space corners), aLeaf(face) is called for each triangle of an
// opened leaf and returns false to stop the walk; returns false when stopped.
template <typename Hierarchy, typename Accept, typename Leaf>
bool walk(const Hierarchy& aHierarchy, std::size_t aLevels, const Accept& anAccept,
          const Leaf& aLeaf)
{
    std::pair<std::size_t, std::size_t> stack[128];
    std::size_t top = 0;
    stack[top++] = {aLevels - 1, 0};
    while (top)
    {
        const auto [level, index] = stack[--top];
        if (!anAccept(level, index))
        {
            continue;
        }
        if (level == 0)
        {
            if (!aLeaf(index))
            {
                return false;
            }
            continue;
        }
        const std::size_t first = 2 * index;
        if (first + 1 < aHierarchy(level - 1))
        {
            stack[top++] = {level - 1, first + 1};
        }
        stack[top++] = {level - 1, first};
    }
    return true;
}

} // namespace

bool MeshEnclosure::touchesAny(const Placement& aPlacement, const Vec3<double>& aPoint) const
{
    const double point_scale =
        std::max({1.0, std::abs(aPoint.x), std::abs(aPoint.y), std::abs(aPoint.z)});
    const Corners corners(m_mesh);
    bool touching = false;
    walk([this](std::size_t aLevel) { return levelSize(aLevel); }, m_levelStart.size() - 1,
         [&](std::size_t aLevel, std::size_t anIndex)
         {
             double lo[3], hi[3];
             aPlacement.map(box(aLevel, anIndex), lo, hi);
             double squared = 0.0, magnitude = point_scale;
             for (unsigned int k = 0; k < 3; ++k)
             {
                 const double outside = std::max({lo[k] - aPoint[k], aPoint[k] - hi[k], 0.0});
                 squared += outside * outside;
                 magnitude = std::max({magnitude, std::abs(lo[k]), std::abs(hi[k])});
             }
             const double tolerance = SURFACE_TOLERANCE * magnitude;
             return squared <= tolerance * tolerance;
         },
         [&](std::size_t aLeaf)
         {
             for (std::size_t i = m_leafStart[aLeaf]; i < m_leafStart[aLeaf + 1]; ++i)
             {
                 Vec3<float> p0, p1, p2;
                 corners.triangle(m_order[i], p0, p1, p2);
                 const Matrix4x4<float>& m = aPlacement.transformation;
                 if (touches(aPoint, point_scale, m * p0, m * p1, m * p2))
                 {
                     touching = true;
                     return false;
                 }
             }
             return true;
         });
    return touching;
}

bool MeshEnclosure::castRay(const Placement& aPlacement, const Vec3<double>& aPoint,
                            const Vec3<double>& aDirection, long& aWinding) const
{
    const Corners corners(m_mesh);
    aWinding = 0;
    return walk([this](std::size_t aLevel) { return levelSize(aLevel); }, m_levelStart.size() - 1,
                [&](std::size_t aLevel, std::size_t anIndex)
                {
                    // Slabs: the ray point + t direction, t >= 0, against the box.
                    double lo[3], hi[3];
                    aPlacement.map(box(aLevel, anIndex), lo, hi);
                    double enter = 0.0, leave = HUGE_VAL;
                    for (unsigned int k = 0; k < 3; ++k)
                    {
                        if (aDirection[k] == 0.0)
                        {
                            if (aPoint[k] < lo[k] || aPoint[k] > hi[k])
                                return false;
                            continue;
                        }
                        double t0 = (lo[k] - aPoint[k]) / aDirection[k];
                        double t1 = (hi[k] - aPoint[k]) / aDirection[k];
                        if (t0 > t1)
                            std::swap(t0, t1);
                        enter = std::max(enter, t0);
                        leave = std::min(leave, t1);
                    }
                    return enter <= leave;
                },
                [&](std::size_t aLeaf)
                {
                    for (std::size_t i = m_leafStart[aLeaf]; i < m_leafStart[aLeaf + 1]; ++i)
                    {
                        Vec3<float> p0, p1, p2;
                        corners.triangle(m_order[i], p0, p1, p2);
                        const Matrix4x4<float>& m = aPlacement.transformation;
                        const int met =
                            crossing(aDirection, widened(m * p0) - aPoint, widened(m * p1) - aPoint,
                                     widened(m * p2) - aPoint);
                        if (met == UNDECIDED)
                        {
                            return false;
                        }
                        aWinding += met;
                    }
                    return true;
                });
}

bool MeshEnclosure::enclosesOrTouches(const Matrix4x4<float>& aTransformation,
                                      const Vec3<float>& aPoint) const
{
    if (m_order.empty() || !nearWorldBox(m_mesh, aTransformation, aPoint))
    {
        return false;
    }
    const float* e = aTransformation.getData();
    if (e[3] != 0.0f || e[7] != 0.0f || e[11] != 0.0f || e[15] != 1.0f)
    {
        // The boxes are mapped as by an affine transformation.
        return enclosesOrTouchesByScan(m_mesh, aTransformation, aPoint);
    }
    const Placement placement(aTransformation);
    const Vec3<double> point = widened(aPoint);
    if (touchesAny(placement, point))
    {
        return true;
    }
    if (!m_closed)
    {
        // Unpaired edges: the crossings of a ray depend on the ray.
        return enclosesOrTouchesByScan(m_mesh, aTransformation, aPoint);
    }
    for (const Vec3<double>& direction : RAY_DIRECTIONS)
    {
        long winding = 0;
        if (castRay(placement, point, direction, winding))
        {
            return winding != 0;
        }
    }
    return enclosesOrTouchesByScan(m_mesh, aTransformation, aPoint);
}

// ------------------------------------------------------------------ PolygonMesh

bool PolygonMesh::enclosesOrTouches(const Matrix4x4<float>& aTransformation,
                                    const Vec3<float>& aPoint)
{
    if (m_polygonType != GL_TRIANGLES || getNumberOfFaces() == 0 || !m_vertexSet ||
        !nearWorldBox(*this, aTransformation, aPoint))
    {
        return false;
    }
    if (!m_enclosure)
    {
        m_enclosure.reset(new MeshEnclosure(*this));
    }
    return m_enclosure->enclosesOrTouches(aTransformation, aPoint);
}

void PolygonMesh::forgetEnclosure() noexcept
{
    m_enclosure.reset();
}

} // namespace Umbravis
