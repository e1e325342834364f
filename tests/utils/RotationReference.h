#pragma once
// Rotations built independently of the code under test: Rodrigues' formula in double
// precision, in the column-vector form (v' = R v) and in the engine's row-vector form
// (p' = p x M, M = R^T).

#include <array>
#include <cmath>
#include <random>

#include "Fmx.Types3D.h"

namespace zvtest {

using Mat3d = std::array<std::array<double, 3>, 3>;

// Right-handed rotation by `angle` radians about the unit `axis`, for column vectors.
inline Mat3d ColumnRotation(std::array<double, 3> axis, double angle)
{
    const double l = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const double x = axis[0] / l, y = axis[1] / l, z = axis[2] / l;
    const double c = std::cos(angle), s = std::sin(angle), k = 1 - c;
    return {{{c + x * x * k, x * y * k - z * s, x * z * k + y * s},
             {y * x * k + z * s, c + y * y * k, y * z * k - x * s},
             {z * x * k - y * s, z * y * k + x * s, c + z * z * k}}};
}

inline Mat3d Multiply(const Mat3d& a, const Mat3d& b)
{
    Mat3d r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r[i][j] += a[i][k] * b[k][j];
    return r;
}

inline Mat3d Transpose(const Mat3d& a)
{
    Mat3d r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = a[j][i];
    return r;
}

inline Mat3d RotX(double a)
{
    return ColumnRotation({1, 0, 0}, a);
}
inline Mat3d RotY(double a)
{
    return ColumnRotation({0, 1, 0}, a);
}
inline Mat3d RotZ(double a)
{
    return ColumnRotation({0, 0, 1}, a);
}

// The engine's matrix of a column-form rotation: rows are the images of the axes.
inline fmx::TMatrix3D ToRowMatrix(const Mat3d& r, const fmx::TPoint3D& translation = {})
{
    fmx::TMatrix3D m = fmx::TMatrix3D::Identity;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m.M[i][j] = float(r[j][i]);
    m.m41 = translation.X;
    m.m42 = translation.Y;
    m.m43 = translation.Z;
    return m;
}

inline Mat3d FromRowMatrix(const fmx::TMatrix& m)
{
    return {{{m.m11, m.m21, m.m31}, {m.m12, m.m22, m.m32}, {m.m13, m.m23, m.m33}}};
}

inline double MaxDifference(const Mat3d& a, const Mat3d& b)
{
    double d = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            d = std::fmax(d, std::fabs(a[i][j] - b[i][j]));
    return d;
}

inline std::array<double, 3> RandomAxis(std::mt19937& random)
{
    std::normal_distribution<double> n;
    for (;;) {
        const std::array<double, 3> a{n(random), n(random), n(random)};
        if (a[0] * a[0] + a[1] * a[1] + a[2] * a[2] > 1e-3)
            return a;
    }
}

// The standard unit quaternion (x, y, z, w) of the right-handed rotation about axis by angle.
inline std::array<double, 4> AxisAngleQuaternion(std::array<double, 3> axis, double angle)
{
    const double l = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const double s = std::sin(angle / 2);
    return {axis[0] / l * s, axis[1] / l * s, axis[2] / l * s, std::cos(angle / 2)};
}

} // namespace zvtest
