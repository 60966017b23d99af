#pragma once

#include <array>
#include <cmath>

#include "core/vec3.h"

// 4x4 matrix acting on row vectors: a point (x, y, z) maps to (x, y, z, 1)·M, the translation
// sits in the last row.
using Matrix4 = std::array<std::array<double, 4>, 4>;

Matrix4 identity_matrix();
// a·b: applying the result means applying a first, then b.
Matrix4 multiply(const Matrix4& a, const Matrix4& b);
// Gauss-Jordan inverse, pivoting column by column on the unused row with the largest absolute
// entry. No singularity check.
Matrix4 invert(const Matrix4& m);

// p·M with the divide by w when w differs from 1 (including NaN). Inline: every query of a
// shape maps its point first.
inline Vec3 transform_point(const Matrix4& m, const Vec3& p) {
    double out[4];
    for (int j = 0; j < 4; ++j) out[j] = p.x * m[0][j] + p.y * m[1][j] + p.z * m[2][j] + m[3][j];
    Vec3 r{out[0], out[1], out[2]};
    if (!(out[3] == 1.0)) r = r / out[3];
    return r;
}
// M's upper-left 3x3 block is the identity (zeros of either sign), its last column is (0, 0, 0,
// 1) and its translation row is finite and holds no -0.0: a plain translation.
bool is_plain_translation(const Matrix4& m);
// transform_point for a plain translation M. For finite p the full product adds to each
// coordinate products that are zeros of either sign, which change nothing but the sign of a zero
// coordinate, and the translation's addition then settles that sign as p + t alone does (a -0.0
// translation would not, hence its exclusion); so p + t has the bits of the full product. Other
// p take the full product.
inline Vec3 translate_point(const Matrix4& m, const Vec3& p) {
    if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) return {p.x + m[3][0], p.y + m[3][1], p.z + m[3][2]};
    return transform_point(m, p);
}
// d times the upper-left 3x3 block of M (directions ignore translation).
inline Vec3 transform_direction(const Matrix4& m, const Vec3& d) {
    return {d.x * m[0][0] + d.y * m[1][0] + d.z * m[2][0], d.x * m[0][1] + d.y * m[1][1] + d.z * m[2][1],
            d.x * m[0][2] + d.y * m[1][2] + d.z * m[2][2]};
}

// A local-to-world mapping and its inverse.
struct Transform {
    Matrix4 to_world = identity_matrix();
    Matrix4 to_local = identity_matrix();

    static Transform identity() { return {}; }
    static Transform translation(const Vec3& offset);
    // The local z axis becomes world axis `axis`: 2 is the identity, 0 maps local (x, y, z) to
    // world (z, x, y), 1 maps local (x, y, z) to world (x, z, y).
    static Transform axis_permutation(int axis);
    // The mapping given by its local-to-world matrix; to_local is its inverse.
    static Transform from_to_world(const Matrix4& to_world);

    // This mapping applied after `first`.
    Transform after(const Transform& first) const;

    // Local axis `axis` stays parallel to world axis `axis`: the two off-axis entries of row
    // `axis` of to_world are below 2^-23 in absolute value.
    bool keeps_axis(int axis) const;
};
