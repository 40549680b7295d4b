#pragma once

// 4x4 transformation matrix following the OpenGL conventions: 16 values in column-major
// order, element (row r, column c) at index 4c + r, the product a * b applies b first to
// column vectors. The 16 values can be handed to glUniformMatrix4fv without transposing.

#include <cmath>
#include <vector>

#include "Umbravis/Exception.h"
#include "Umbravis/Vec3.h"

namespace Umbravis
{

/// Plain value type with a cached upper-left 3x3 block (the normal matrix). Every write
/// to the elements invalidates the cache; getNormalMatrix refills it on demand.
template <typename T> class Matrix4x4
{
public:
    /// Identity.
    Matrix4x4() { loadIdentity(); }

    /// From 16 column-major values; any other count throws Exception.
    explicit Matrix4x4(const std::vector<double>& values)
    {
        if (values.size() != 16)
        {
            UMBX_THROW(Exception, "The input matrix is not 4x4.");
        }
        for (unsigned int i = 0; i < 16; ++i)
        {
            m_elements[i] = T(values[i]);
        }
    }

    /// Copies take the elements only; the cache of the copy is invalid.
    Matrix4x4(const Matrix4x4& m) { copyElements(m); }
    Matrix4x4& operator=(const Matrix4x4& m)
    {
        if (this != &m)
        {
            copyElements(m);
        }
        m_normal_matrix_valid = false;
        return *this;
    }

    /// Sets this matrix to the identity.
    void loadIdentity()
    {
        for (unsigned int i = 0; i < 16; ++i)
        {
            m_elements[i] = (i % 5 == 0) ? T(1) : T(0);
        }
        m_normal_matrix_valid = false;
    }

    /// Translation by (x, y, z), in the caller's unit of length.
    static Matrix4x4 buildTranslationMatrix(T x, T y, T z)
    {
        Matrix4x4 m;
        m.m_elements[12] = x;
        m.m_elements[13] = y;
        m.m_elements[14] = z;
        return m;
    }
    static Matrix4x4 buildTranslationMatrix(const Vec3<T>& v)
    {
        return buildTranslationMatrix(v.x, v.y, v.z);
    }

    /// Scaling by (x, y, z) along the axes.
    static Matrix4x4 buildScaleMatrix(T x, T y, T z)
    {
        Matrix4x4 m;
        m.m_elements[0] = x;
        m.m_elements[5] = y;
        m.m_elements[10] = z;
        return m;
    }
    static Matrix4x4 buildScaleMatrix(const Vec3<T>& v) { return buildScaleMatrix(v.x, v.y, v.z); }

    /// Counter-clockwise rotation by angle degrees about the axis (x, y, z), any length > 0.
    static Matrix4x4 buildRotationMatrix(T angle, T x, T y, T z)
    {
        const T norm = T(std::sqrt(x * x + y * y + z * z));
        const T ux = x / norm;
        const T uy = y / norm;
        const T uz = z / norm;
        const T theta = T(angle * 3.141592653589793 / 180.0);
        const T c = T(std::cos(theta));
        const T s = T(std::sin(theta));
        const T t = T(1) - c;

        Matrix4x4 m;
        T* e = m.m_elements;
        e[0] = t * ux * ux + c;
        e[1] = t * ux * uy + s * uz;
        e[2] = t * ux * uz - s * uy;
        e[3] = 0;
        e[4] = t * ux * uy - s * uz;
        e[5] = t * uy * uy + c;
        e[6] = t * uy * uz + s * ux;
        e[7] = 0;
        e[8] = t * ux * uz + s * uy;
        e[9] = t * uy * uz - s * ux;
        e[10] = t * uz * uz + c;
        e[11] = 0;
        e[12] = 0;
        e[13] = 0;
        e[14] = 0;
        e[15] = 1;
        return m;
    }
    static Matrix4x4 buildRotationMatrix(T angle, const Vec3<T>& axis)
    {
        return buildRotationMatrix(angle, axis.x, axis.y, axis.z);
    }

    /// Viewing matrix from the eye position, the point looked at and the up direction.
    /// The first row, f x up, is left unnormalised: a tilted up vector scales x in eye space.
    static Matrix4x4 buildLookAtMatrix(const Vec3<T>& eye, const Vec3<T>& centre, const Vec3<T>& up)
    {
        const Vec3<T> f = (centre - eye).normalised();
        const Vec3<T> up_unit = up.normalised();
        const Vec3<T> s = f.crossProduct(up_unit);
        const Vec3<T> u = s.normalised().crossProduct(f);

        Matrix4x4 r;
        T* e = r.m_elements;
        e[0] = s.x;
        e[4] = s.y;
        e[8] = s.z;
        e[1] = u.x;
        e[5] = u.y;
        e[9] = u.z;
        e[2] = -f.x;
        e[6] = -f.y;
        e[10] = -f.z;
        e[3] = e[7] = e[11] = e[12] = e[13] = e[14] = 0;
        e[15] = 1;
        return r * buildTranslationMatrix(-eye.x, -eye.y, -eye.z);
    }

    /// Product this x m (m applied first to column vectors).
    Matrix4x4 operator*(const Matrix4x4& m) const
    {
        Matrix4x4 result;
        for (unsigned int c = 0; c < 4; ++c)
        {
            for (unsigned int r = 0; r < 4; ++r)
            {
                double sum = 0.0;
                for (unsigned int k = 0; k < 4; ++k)
                {
                    sum += double(m_elements[4 * k + r]) * double(m.m_elements[4 * c + k]);
                }
                result.m_elements[4 * c + r] = T(sum);
            }
        }
        return result;
    }

    /// this = this x m; returns this matrix.
    Matrix4x4& operator*=(const Matrix4x4& m)
    {
        *this = *this * m;
        return *this;
    }

    /// Transforms the point (p, 1) and divides by w (no test of w).
    Vec3<T> operator*(const Vec3<T>& p) const
    {
        const T* e = m_elements;
        const T w = e[3] * p.x + e[7] * p.y + e[11] * p.z + e[15];
        return Vec3<T>((e[0] * p.x + e[4] * p.y + e[8] * p.z + e[12]) / w,
                       (e[1] * p.x + e[5] * p.y + e[9] * p.z + e[13]) / w,
                       (e[2] * p.x + e[6] * p.y + e[10] * p.z + e[14]) / w);
    }

    /// this = this x rotation by angle degrees about the normalised axis: the rotation is
    /// applied first to points, the existing transformation after it.
    void rotate(T angle, const Vec3<T>& axis_in)
    {
        const Vec3<T> axis = axis_in.normalised();
        *this *= buildRotationMatrix(angle, axis.x, axis.y, axis.z);
    }

    /// Determinant by cofactor expansion, in T.
    T determinant() const
    {
        T cofactors[16];
        computeAdjugate(cofactors);
        const T* e = m_elements;
        return e[0] * cofactors[0] + e[1] * cofactors[4] + e[2] * cofactors[8] +
               e[3] * cofactors[12];
    }

    /// Inverse by the adjugate; the zero matrix when |determinant| <= 1e-6.
    Matrix4x4 inverse() const
    {
        T adjugate[16];
        computeAdjugate(adjugate);
        const T* e = m_elements;
        const T d =
            e[0] * adjugate[0] + e[1] * adjugate[4] + e[2] * adjugate[8] + e[3] * adjugate[12];

        Matrix4x4 result;
        if (std::abs(d) <= T(1e-6))
        {
            for (unsigned int i = 0; i < 16; ++i)
            {
                result.m_elements[i] = 0;
            }
            return result;
        }
        for (unsigned int i = 0; i < 16; ++i)
        {
            result.m_elements[i] = adjugate[i] / d;
        }
        return result;
    }

    /// Determinant of the upper-left 3x3 block, in double precision, expanded along its
    /// first row: the value computeNormalCofactors returns. Negative for a transformation
    /// that mirrors (turns counter-clockwise faces clockwise).
    double determinant3x3() const
    {
        const T* m = m_elements;
        const double a = m[0], b = m[4], c = m[8];
        const double d = m[1], e = m[5], f = m[9];
        const double g = m[2], h = m[6], i = m[10];
        return a * (e * i - f * h) + b * -(d * i - f * g) + c * (d * h - e * g);
    }

    /// Cofactor matrix C of the upper-left 3x3 block A, in double precision, column-major
    /// (element (r, c) at 3c + r): C = det(A) x inverse transpose of A, the matrix that
    /// maps normals (directions) as A maps points, up to that factor. Returns det(A),
    /// expanded along the first row of A.
    double computeNormalCofactors(double aCofactors[9]) const
    {
        const T* m = m_elements;
        const double a = m[0], b = m[4], c = m[8];
        const double d = m[1], e = m[5], f = m[9];
        const double g = m[2], h = m[6], i = m[10];
        aCofactors[0] = e * i - f * h;
        aCofactors[1] = -(b * i - c * h);
        aCofactors[2] = b * f - c * e;
        aCofactors[3] = -(d * i - f * g);
        aCofactors[4] = a * i - c * g;
        aCofactors[5] = -(a * f - c * d);
        aCofactors[6] = d * h - e * g;
        aCofactors[7] = -(a * h - b * g);
        aCofactors[8] = a * e - b * d;
        return a * aCofactors[0] + b * aCofactors[3] + c * aCofactors[6];
    }

    /// Upper-left 3x3 block, column-major (9 values), refilled when the elements changed.
    const T* getNormalMatrix()
    {
        if (!m_normal_matrix_valid)
        {
            for (unsigned int c = 0; c < 3; ++c)
            {
                for (unsigned int r = 0; r < 3; ++r)
                {
                    m_normal_matrix[3 * c + r] = m_elements[4 * c + r];
                }
            }
            m_normal_matrix_valid = true;
        }
        return m_normal_matrix;
    }

    /// The 16 column-major values; write access invalidates the normal-matrix cache.
    T* getData()
    {
        m_normal_matrix_valid = false;
        return m_elements;
    }
    const T* getData() const { return m_elements; }

    /// Value at column-major index 0..15 (no bounds check); write access invalidates the cache.
    T& operator[](unsigned int index)
    {
        m_normal_matrix_valid = false;
        return m_elements[index];
    }
    const T& operator[](unsigned int index) const { return m_elements[index]; }

    /// Element (row, column), each 0..3 (no bounds check).
    T& operator()(unsigned int row, unsigned int column)
    {
        m_normal_matrix_valid = false;
        return m_elements[4 * column + row];
    }
    const T& operator()(unsigned int row, unsigned int column) const
    {
        return m_elements[4 * column + row];
    }

    /// True when the last row is exactly (0, 0, 0, 1): the matrix maps points without a
    /// division by w other than by 1 (values 3, 7, 11 and 15 hold that row).
    bool isAffine() const
    {
        return m_elements[3] == T(0) && m_elements[7] == T(0) && m_elements[11] == T(0) &&
               m_elements[15] == T(1);
    }

    /// Index (0..15) of the first value that is not finite, or 16 when all are.
    unsigned int findNonFiniteValue() const
    {
        unsigned int i = 0;
        while (i < 16 && std::isfinite(m_elements[i]))
        {
            ++i;
        }
        return i;
    }

    /// The 16 column-major values as doubles.
    std::vector<double> getAsVector() const
    {
        return std::vector<double>(m_elements, m_elements + 16);
    }

private:
    void copyElements(const Matrix4x4& m)
    {
        for (unsigned int i = 0; i < 16; ++i)
        {
            m_elements[i] = m.m_elements[i];
        }
        m_normal_matrix_valid = false;
    }

    // Transposed matrix of cofactors, column-major.
    void computeAdjugate(T* inv) const
    {
        const T* m = m_elements;
        inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] +
                 m[9] * m[7] * m[14] + m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
        inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] -
                 m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
        inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] +
                 m[8] * m[7] * m[13] + m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
        inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] -
                  m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
        inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] -
                 m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
        inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] +
                 m[8] * m[3] * m[14] + m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
        inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] -
                 m[8] * m[3] * m[13] - m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
        inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] +
                  m[8] * m[2] * m[13] + m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
        inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] +
                 m[5] * m[3] * m[14] + m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
        inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] -
                 m[4] * m[3] * m[14] - m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
        inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] +
                  m[4] * m[3] * m[13] + m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
        inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] -
                  m[4] * m[2] * m[13] - m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
        inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] -
                 m[5] * m[3] * m[10] - m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
        inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] +
                 m[4] * m[3] * m[10] + m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
        inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] -
                  m[4] * m[3] * m[9] - m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
        inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] +
                  m[4] * m[2] * m[9] + m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    }

    T m_elements[16];                   // column-major: element (r, c) at 4c + r
    T m_normal_matrix[9];               // cache of the upper-left 3x3 block, column-major
    bool m_normal_matrix_valid = false; // true when the cache matches the elements
};

} // namespace Umbravis
