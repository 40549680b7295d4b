// Matrix4x4 and Vec3: storage order, products, rotations, look-at, inverse.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "Umbravis/Matrix4x4.h"
#include "Umbravis/Vec3.h"

using Umbravis::Matrix4x4;
using Umbravis::Vec3;
using Mat = Matrix4x4<float>;
using V = Vec3<float>;

namespace
{

constexpr float kTol = 1e-5f; // single-precision rounding of cos/sin and products

void expectNear(const V& a, const V& b, float tol = kTol)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

void expectMatrixNear(const Mat& a, const Mat& b, float tol = kTol)
{
    for (unsigned int i = 0; i < 16; ++i)
    {
        EXPECT_NEAR(a[i], b[i], tol) << "value " << i;
    }
}

float rowLength(const Mat& m, unsigned int r)
{
    return std::sqrt(m(r, 0) * m(r, 0) + m(r, 1) * m(r, 1) + m(r, 2) * m(r, 2));
}

} // namespace

TEST(Vec3Test, Arithmetic)
{
    const V a(1, 2, 3), b(4, -5, 6);
    expectNear(a + b, V(5, -3, 9));
    expectNear(a - b, V(-3, 7, -3));
    expectNear(-a, V(-1, -2, -3));
    expectNear(a * 2.0f, V(2, 4, 6));
    expectNear(2.0f * a, V(2, 4, 6));
    expectNear(a / 2.0f, V(0.5f, 1, 1.5f));
    EXPECT_FLOAT_EQ(a.dotProduct(b), 4 - 10 + 18);
    // x cross y is z (right-handed)
    expectNear(V(1, 0, 0).crossProduct(V(0, 1, 0)), V(0, 0, 1));
    expectNear(a.crossProduct(b), V(2 * 6 - 3 * -5, 3 * 4 - 1 * 6, 1 * -5 - 2 * 4));
    EXPECT_FLOAT_EQ(V(3, 4, 12).length(), 13);
    expectNear(V(3, 4, 12).normalised(), V(3 / 13.f, 4 / 13.f, 12 / 13.f));
}

TEST(Matrix4x4Test, DefaultIsIdentity)
{
    const Mat m;
    for (unsigned int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(m[i], (i % 5 == 0) ? 1.0f : 0.0f);
    }
}

TEST(Matrix4x4Test, VectorConstructorIsColumnMajor)
{
    std::vector<double> v(16);
    for (unsigned int i = 0; i < 16; ++i)
    {
        v[i] = i;
    }
    const Mat m(v);
    // the first four values form the first column; element (r, c) is value 4c + r
    for (unsigned int c = 0; c < 4; ++c)
    {
        for (unsigned int r = 0; r < 4; ++r)
        {
            EXPECT_EQ(m(r, c), float(4 * c + r));
        }
    }
    EXPECT_EQ(m.getAsVector(), v);
}

TEST(Matrix4x4Test, VectorConstructorRejectsOtherSizes)
{
    for (std::size_t n : {0u, 15u, 17u})
    {
        try
        {
            Mat m{std::vector<double>(n, 1.0)};
            FAIL() << n << " values accepted";
        }
        catch (const Umbravis::Exception& e)
        {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind("Error: The input matrix is not 4x4.", 0), 0u) << text;
            EXPECT_NE(text.find("\t- in Function: Matrix4x4"), std::string::npos) << text;
        }
    }
}

TEST(Matrix4x4Test, TranslationAndScaleBuilders)
{
    const Mat t = Mat::buildTranslationMatrix(1, 2, 3);
    EXPECT_EQ(t[12], 1);
    EXPECT_EQ(t[13], 2);
    EXPECT_EQ(t[14], 3);
    expectNear(t * V(1, 1, 1), V(2, 3, 4));
    const Mat s = Mat::buildScaleMatrix(2, 3, 4);
    expectNear(s * V(1, 1, 1), V(2, 3, 4));
    EXPECT_EQ(s[15], 1);
}

TEST(Matrix4x4Test, ProductAppliesRightOperandFirst)
{
    const Mat t = Mat::buildTranslationMatrix(10, 0, 0);
    const Mat s = Mat::buildScaleMatrix(2, 2, 2);
    // t * s: scale first, then translate
    expectNear((t * s) * V(1, 1, 1), V(12, 2, 2));
    expectNear((s * t) * V(1, 1, 1), V(22, 2, 2));

    // element-wise against a hand-computed product of non-symmetric matrices
    std::vector<double> av(16), bv(16);
    for (unsigned int i = 0; i < 16; ++i)
    {
        av[i] = i + 1;
        bv[i] = (i * 7) % 5 - 2.0;
    }
    const Mat a(av), b(bv);
    const Mat p = a * b;
    for (unsigned int r = 0; r < 4; ++r)
    {
        for (unsigned int c = 0; c < 4; ++c)
        {
            double sum = 0;
            for (unsigned int k = 0; k < 4; ++k)
            {
                sum += av[4 * k + r] * bv[4 * c + k];
            }
            EXPECT_FLOAT_EQ(p(r, c), float(sum));
        }
    }
    Mat q = a;
    q *= b;
    expectMatrixNear(q, p, 0);
}

TEST(Matrix4x4Test, RotationIsCounterClockwiseInDegrees)
{
    const Mat r = Mat::buildRotationMatrix(90, 0, 0, 1);
    expectNear(r * V(1, 0, 0), V(0, 1, 0));
    expectNear(r * V(0, 1, 0), V(-1, 0, 0));
    // the axis need not be of unit length
    expectMatrixNear(Mat::buildRotationMatrix(90, 0, 0, 5), r, 0);
    // about x: y goes to z; about y: z goes to x
    expectNear(Mat::buildRotationMatrix(90, 1, 0, 0) * V(0, 1, 0), V(0, 0, 1));
    expectNear(Mat::buildRotationMatrix(90, 0, 1, 0) * V(0, 0, 1), V(1, 0, 0));
    // 120 degrees about (1, 1, 1) cycles the axes
    expectNear(Mat::buildRotationMatrix(120, 1, 1, 1) * V(1, 0, 0), V(0, 1, 0));
}

TEST(Matrix4x4Test, RotateAppliesRotationFirst)
{
    Mat m = Mat::buildTranslationMatrix(5, 0, 0);
    m.rotate(90, V(0, 0, 3));
    // rotate (1, 0, 0) to (0, 1, 0), then translate
    expectNear(m * V(1, 0, 0), V(5, 1, 0));
}

TEST(Matrix4x4Test, LookAtAlongMinusZ)
{
    const Mat m = Mat::buildLookAtMatrix(V(0, 0, 10), V(0, 0, 0), V(0, 1, 0));
    expectNear(m * V(0, 0, 10), V(0, 0, 0));
    expectNear(m * V(0, 0, 0), V(0, 0, -10));
    expectNear(m * V(1, 0, 10), V(1, 0, 0));
    expectNear(m * V(0, 1, 10), V(0, 1, 0));
}

TEST(Matrix4x4Test, LookAtWithTiltedUpShortensFirstRow)
{
    // viewing direction -z, up at 30 degrees to it
    const float a = 30.0f * 3.14159265f / 180.0f;
    const V up(0, std::sin(a), -std::cos(a));
    const Mat m = Mat::buildLookAtMatrix(V(0, 0, 0), V(0, 0, -1), up);
    EXPECT_NEAR(rowLength(m, 0), 0.5f, kTol);
    EXPECT_NEAR(rowLength(m, 1), 1.0f, kTol);
    EXPECT_NEAR(rowLength(m, 2), 1.0f, kTol);
}

TEST(Matrix4x4Test, PointTransformDividesByW)
{
    std::vector<double> v(16, 0.0);
    v[0] = v[5] = v[10] = 1;
    v[11] = 1; // w = z + 0
    v[15] = 0;
    const Mat m(v);
    expectNear(m * V(2, 4, 2), V(1, 2, 1));
    // affine: w = 1
    expectNear(Mat::buildScaleMatrix(1, 1, 1) * V(2, 4, 2), V(2, 4, 2));
}

TEST(Matrix4x4Test, DeterminantAndInverse)
{
    const Mat s = Mat::buildScaleMatrix(2, 3, 4);
    EXPECT_FLOAT_EQ(s.determinant(), 24);
    EXPECT_NEAR(Mat::buildRotationMatrix(33, 1, 2, 3).determinant(), 1.0f, kTol);

    expectMatrixNear(Mat::buildTranslationMatrix(1, -2, 3).inverse(),
                     Mat::buildTranslationMatrix(-1, 2, -3));

    const Mat m = Mat::buildTranslationMatrix(1, 2, 3) * Mat::buildRotationMatrix(40, 1, 1, 0) *
                  Mat::buildScaleMatrix(2, 0.5f, 3);
    expectMatrixNear(m * m.inverse(), Mat());
    expectMatrixNear(m.inverse() * m, Mat());
}

TEST(Matrix4x4Test, NormalCofactorsMapNormalsAsTheBlockMapsPoints)
{
    // Block diag(2, 3, 4): cofactors diag(3 x 4, 2 x 4, 2 x 3), determinant 24; the
    // translation takes no part.
    double c[9];
    EXPECT_EQ(24.0, (Mat::buildTranslationMatrix(5, 6, 7) * Mat::buildScaleMatrix(2, 3, 4))
                        .computeNormalCofactors(c));
    const double diagonal[9] = {12, 0, 0, 0, 8, 0, 0, 0, 6};
    for (int k = 0; k < 9; ++k)
    {
        EXPECT_EQ(diagonal[k], c[k]) << k;
    }

    // Shear x += 2 y (columns (1, 0, 0), (2, 1, 0), (0, 0, 1)), determinant 1: by hand,
    // C = (A^-1)^T has the columns (1, -2, 0), (0, 1, 0), (0, 0, 1). The normal (0, 1, 0)
    // of the plane y = 0, which the shear keeps, maps to column 1, still (0, 1, 0).
    const Mat shear(std::vector<double>{1, 0, 0, 0, 2, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    EXPECT_EQ(1.0, shear.computeNormalCofactors(c));
    const double expected[9] = {1, -2, 0, 0, 1, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k)
    {
        EXPECT_EQ(expected[k], c[k]) << k;
    }
    // A mirror has a negative determinant.
    EXPECT_EQ(-1.0, Mat::buildScaleMatrix(-1, 1, 1).computeNormalCofactors(c));
}

TEST(Matrix4x4Test, Determinant3x3IsThatOfTheUpperLeftBlock)
{
    // Block diag(2, 3, 4) with a translation and a last row (0, 0, 0.5, 2): by hand the
    // block gives 24 and the whole matrix 2 x 3 x (4 x 2 - 7 x 0.5) = 27.
    const Mat projective(std::vector<double>{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0.5, 5, 6, 7, 2});
    EXPECT_EQ(projective.determinant3x3(), 24.0);
    EXPECT_FLOAT_EQ(projective.determinant(), 27.0f);
    // A mirror, and a turned block scaled by (2, -1, 3): -1 and -6.
    EXPECT_EQ(Mat::buildScaleMatrix(-1, 1, 1).determinant3x3(), -1.0);
    const Mat turned = Mat::buildRotationMatrix(33, 1, 2, 3) * Mat::buildScaleMatrix(2, -1, 3);
    EXPECT_NEAR(turned.determinant3x3(), -6.0, 1e-5);

    // The same value, to the bit, as the cofactors give: the winding of a draw follows its sign.
    const Mat nearly_flat = Mat::buildRotationMatrix(71, 3, -1, 2) *
                            Mat::buildScaleMatrix(1e-4f, 7, -3) *
                            Mat::buildRotationMatrix(-12, 0, 1, 1);
    for (const Mat& m : {projective, turned, nearly_flat})
    {
        double c[9];
        EXPECT_EQ(m.determinant3x3(), m.computeNormalCofactors(c));
    }
}

TEST(Matrix4x4Test, NearSingularInverseIsZero)
{
    // determinant 1e-7 and exactly 1e-6 both give the zero matrix (not strictly greater)
    for (float d : {1e-7f, 1e-6f, 0.0f})
    {
        const Mat m = Mat::buildScaleMatrix(d, 1, 1);
        const Mat inv = m.inverse();
        for (unsigned int i = 0; i < 16; ++i)
        {
            EXPECT_EQ(inv[i], 0.0f) << "det " << d << " value " << i;
        }
    }
    // just above the threshold: a proper inverse
    EXPECT_NEAR(Mat::buildScaleMatrix(2e-6f, 1, 1).inverse()[0], 5e5f, 1.0f);
}

TEST(Matrix4x4Test, NormalMatrixFollowsChanges)
{
    Mat m = Mat::buildScaleMatrix(2, 3, 4);
    const float* n = m.getNormalMatrix();
    EXPECT_EQ(n[0], 2);
    EXPECT_EQ(n[4], 3);
    EXPECT_EQ(n[8], 4);

    m *= Mat::buildScaleMatrix(10, 1, 1);
    EXPECT_EQ(m.getNormalMatrix()[0], 20);

    m.rotate(90, V(0, 0, 1));
    n = m.getNormalMatrix();
    // column-major 3x3 block: values 0, 1, 2, 4, 5, 6, 8, 9, 10
    const unsigned int src[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
    for (unsigned int i = 0; i < 9; ++i)
    {
        EXPECT_EQ(n[i], m[src[i]]);
    }
    EXPECT_NEAR(n[3], -20, kTol);

    m.getData()[0] = 42;
    EXPECT_EQ(m.getNormalMatrix()[0], 42);
    m(1, 1) = 7;
    EXPECT_EQ(m.getNormalMatrix()[4], 7);
}
