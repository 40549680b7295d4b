#pragma once

// Three-component vector for positions, directions, sizes and bounding-box corners.

#include <cmath>

namespace Umbravis
{

/// Plain value type holding x, y, z; all operations are component-wise in T.
template <typename T> class Vec3
{
public:
    T x; // first component
    T y; // second component
    T z; // third component

    /// Zero vector.
    constexpr Vec3() : x(0), y(0), z(0) {}

    /// Vector (x_value, y_value, z_value).
    constexpr Vec3(T x_value, T y_value, T z_value) : x(x_value), y(y_value), z(z_value) {}

    /// Component 0, 1 or 2 (x, y, z); no bounds check.
    T& operator[](unsigned int index) { return index == 0 ? x : (index == 1 ? y : z); }
    const T& operator[](unsigned int index) const { return index == 0 ? x : (index == 1 ? y : z); }

    Vec3 operator+(const Vec3& v) const { return Vec3(x + v.x, y + v.y, z + v.z); }
    Vec3 operator-(const Vec3& v) const { return Vec3(x - v.x, y - v.y, z - v.z); }
    Vec3 operator-() const { return Vec3(-x, -y, -z); }
    Vec3 operator*(T s) const { return Vec3(x * s, y * s, z * s); }
    Vec3 operator/(T s) const { return Vec3(x / s, y / s, z / s); }

    Vec3& operator+=(const Vec3& v)
    {
        x += v.x;
        y += v.y;
        z += v.z;
        return *this;
    }
    Vec3& operator-=(const Vec3& v)
    {
        x -= v.x;
        y -= v.y;
        z -= v.z;
        return *this;
    }
    Vec3& operator*=(T s)
    {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    Vec3& operator/=(T s)
    {
        x /= s;
        y /= s;
        z /= s;
        return *this;
    }

    /// Exact component-wise equality.
    bool operator==(const Vec3& v) const { return x == v.x && y == v.y && z == v.z; }
    bool operator!=(const Vec3& v) const { return !(*this == v); }

    /// Dot product.
    T dotProduct(const Vec3& v) const { return x * v.x + y * v.y + z * v.z; }

    /// Cross product this x v.
    Vec3 crossProduct(const Vec3& v) const
    {
        return Vec3(y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x);
    }

    /// Euclidean length.
    T length() const { return T(std::sqrt(dotProduct(*this))); }

    /// Copy divided by its length (non-finite for the zero vector).
    Vec3 normalised() const
    {
        T l = length();
        return Vec3(x / l, y / l, z / l);
    }

    /// Divides this vector by its length; returns this vector.
    Vec3& normalise() { return *this = normalised(); }
};

/// Scalar times vector.
template <typename T> inline Vec3<T> operator*(T s, const Vec3<T>& v)
{
    return v * s;
}

} // namespace Umbravis
