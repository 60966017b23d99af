/*
 * Checks that each Transform holds a to_world matrix and its inverse to_local, which map points in
 * both directions. Points are row vectors multiplied on the left, so row 3 holds the translation
 * and column 3 the homogeneous w. The tests cover translation, axis permutation, composition, the
 * divide by w, inverting through pivoting, keeps_axis, Box::local_scale and Aabb arithmetic. The
 * final tests require the one-addition translate_point path to match transform_point bit for bit.
 * They also require is_plain_translation to reject every matrix where the two paths could differ.
 */
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "geometry/aabb.h"
#include "geometry/box.h"
#include "geometry/transform.h"

namespace {

// Compares each component separately with an absolute tolerance, 1e-12 by default, for results
// that pass through an inverse and so are not exact.
void expect_vec_near(const Vec3& a, const Vec3& b, double eps = 1e-12) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

}  // namespace

TEST(GeometryTransform, TranslationRoundTrip) {
    const Transform t = Transform::translation({1.0, -2.0, 3.0});
    // With w = 1 the translation row is added once: the origin maps to (1, -2, 3), and to_local
    // subtracts it back.
    EXPECT_EQ(transform_point(t.to_world, {0.0, 0.0, 0.0}), (Vec3{1.0, -2.0, 3.0}));
    EXPECT_EQ(transform_point(t.to_local, {1.0, -2.0, 3.0}), (Vec3{0.0, 0.0, 0.0}));
    // Directions ignore the translation.
    EXPECT_EQ(transform_direction(t.to_world, {0.0, 1.0, 0.0}), (Vec3{0.0, 1.0, 0.0}));
}

TEST(GeometryTransform, AxisPermutationMapsLocalZToAxis) {
    const Transform px = Transform::axis_permutation(0);
    // Axis 0 cycles the coordinates: local (x, y, z) becomes world (z, x, y), so local z lands on
    // world x.
    EXPECT_EQ(transform_point(px.to_world, {1.0, 2.0, 3.0}), (Vec3{3.0, 1.0, 2.0}));
    EXPECT_EQ(transform_point(px.to_local, {3.0, 1.0, 2.0}), (Vec3{1.0, 2.0, 3.0}));
    const Transform py = Transform::axis_permutation(1);
    // Axis 1 only swaps y and z; x is left in place, and axis 2 is the identity.
    EXPECT_EQ(transform_point(py.to_world, {1.0, 2.0, 3.0}), (Vec3{1.0, 3.0, 2.0}));
    EXPECT_EQ(transform_point(py.to_local, {1.0, 3.0, 2.0}), (Vec3{1.0, 2.0, 3.0}));
    const Transform pz = Transform::axis_permutation(2);
    EXPECT_EQ(transform_point(pz.to_world, {1.0, 2.0, 3.0}), (Vec3{1.0, 2.0, 3.0}));
}

TEST(GeometryTransform, CompositionAppliesFirstThenSecond) {
    // Permute local z to world x, then translate by (10, 0, 0).
    const Transform t = Transform::translation({10.0, 0.0, 0.0}).after(Transform::axis_permutation(0));
    // The permutation acts first and sends (0, 0, 1) to (1, 0, 0); the translation then adds 10 to
    // x.
    EXPECT_EQ(transform_point(t.to_world, {0.0, 0.0, 1.0}), (Vec3{11.0, 0.0, 0.0}));
    EXPECT_EQ(transform_point(t.to_local, {11.0, 0.0, 0.0}), (Vec3{0.0, 0.0, 1.0}));
}

TEST(GeometryTransform, DivideByW) {
    Matrix4 m = identity_matrix();
    // Every point enters with w = 1, so w comes out as m[3][3]; (2, 4, 6) divided by 2 gives (1,
    // 2, 3).
    m[3][3] = 2.0;
    EXPECT_EQ(transform_point(m, {2.0, 4.0, 6.0}), (Vec3{1.0, 2.0, 3.0}));
    m[3][3] = NAN;
    EXPECT_TRUE(std::isnan(transform_point(m, {2.0, 4.0, 6.0}).x));
}

TEST(GeometryTransform, InverseNeedsPivoting) {
    // A rotation by 90 degrees about z plus a translation: the first column's leading entry is 0.
    Matrix4 m{};
    // m[0][0] is zero, so elimination without a row swap would divide by zero on its first step.
    m[0][1] = 1.0;
    m[1][0] = -1.0;
    m[2][2] = 2.0;
    m[3] = {5.0, 6.0, 7.0, 1.0};
    // The product must equal the identity to within 1e-15, even with the 2× scale on z.
    const Transform t = Transform::from_to_world(m);
    const Matrix4 product = multiply(t.to_world, t.to_local);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(product[i][j], i == j ? 1.0 : 0.0, 1e-15);
    const Vec3 p{0.3, -0.7, 1.9};
    expect_vec_near(transform_point(t.to_local, transform_point(t.to_world, p)), p);
}

TEST(GeometryTransform, KeepsAxis) {
    // The 30° rotation mixes x and y through the sine terms while the z row stays the unit row.
    Matrix4 rot = identity_matrix();  // rotation about z by 30 degrees
    const double c = std::cos(0.5235987755982988), s = std::sin(0.5235987755982988);
    rot[0][0] = c;
    rot[0][1] = s;
    rot[1][0] = -s;
    rot[1][1] = c;
    const Transform t = Transform::from_to_world(rot);
    EXPECT_TRUE(t.keeps_axis(2));
    EXPECT_FALSE(t.keeps_axis(0));
    EXPECT_FALSE(t.keeps_axis(1));
    EXPECT_TRUE(Transform::identity().keeps_axis(0));
}

TEST(GeometryTransform, LocalScaleIsLargestRowNorm) {
    Matrix4 m = identity_matrix();
    m[0][0] = 2.0;
    m[1][1] = 0.5;
    m[2][2] = 4.0;
    const Box box(Transform::from_to_world(m), {1.0, 1.0, 1.0});
    // to_local scales by 1/2, 2 and 1/4.
    EXPECT_DOUBLE_EQ(box.local_scale, 2.0);
    // A pure translation leaves the linear rows at unit length, so local_scale stays 1.
    const Box plain(Transform::translation({3.0, 0.0, 0.0}), {1.0, 1.0, 1.0});
    EXPECT_DOUBLE_EQ(plain.local_scale, 1.0);
}

TEST(GeometryAabb, EmptyUnionIntersectionDistance) {
    // A default-constructed Aabb is empty, and even a tolerance of 1 lets no point in.
    const Aabb empty;
    EXPECT_FALSE(empty.contains({0.0, 0.0, 0.0}, 1.0));
    Aabb a;
    a.include(Vec3{0.0, 0.0, 0.0});
    a.include(Vec3{2.0, 2.0, 2.0});
    Aabb b;
    b.include(Vec3{1.0, 1.0, 1.0});
    b.include(Vec3{3.0, 3.0, 3.0});
    // [0,2]³ and [1,3]³ overlap in [1,2]³; the union widens max to (3, 3, 3).
    const Aabb i = intersection(a, b);
    EXPECT_EQ(i.min, (Vec3{1.0, 1.0, 1.0}));
    EXPECT_EQ(i.max, (Vec3{2.0, 2.0, 2.0}));
    Aabb u = a;
    u.include(b);
    EXPECT_EQ(u.max, (Vec3{3.0, 3.0, 3.0}));
    EXPECT_TRUE(a.contains({2.05, 1.0, 1.0}, 0.1));
    EXPECT_FALSE(a.contains({NAN, 1.0, 1.0}, 0.1));
    // Inside, the distance is minus the gap to the nearest face: z = 1.5 is 0.5 from z = 2.
    // Outside, gaps of 3 in x and 4 in y give 5.
    EXPECT_DOUBLE_EQ(signed_distance(a, {1.0, 1.0, 1.5}), -0.5);
    EXPECT_DOUBLE_EQ(signed_distance(a, {5.0, 6.0, 1.0}), 5.0);
}

namespace {

// Compares raw bytes, so +0.0 and -0.0 differ, and two NaNs match only if they carry the same
// bits.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// The one-addition mapping of a translation gives the full product's bits for every point,
// including zeros of either sign, subnormal, huge, infinite and NaN coordinates.
TEST(GeometryTransform, PlainTranslationMapsPointsWithTheFullProductsBits) {
    const double inf = INFINITY;
    // The offsets include a subnormal, a tiny negative value and a huge one, so the addition
    // itself must round the same way in both paths.
    const Vec3 offsets[] = {{0.0, 0.0, 0.0}, {1.5, -2.0, 0.0}, {-1e-300, 4e-320, 1e300}, {-0.75, 0.0, -3.0}};
    const Vec3 points[] = {{0.0, 0.0, 0.0},        {-0.0, -0.0, -0.0},  {-0.0, 1.0, -1.0},   {-0.0, -2.0, 5e-324},
                           {1e-310, -1e-310, 0.0}, {1e308, -1e308, 3.0}, {-1.5, 2.25, -0.0},  {inf, 1.0, 2.0},
                           {1.0, -inf, -0.0},      {NAN, 0.0, 1.0},      {-0.0, 0.0, NAN}};
    for (const Vec3& offset : offsets) {
        // The zero offset gives the identity.
        const Matrix4 m = Transform::translation(offset).to_world;
        ASSERT_TRUE(is_plain_translation(m)) << offset.x << " " << offset.y << " " << offset.z;
        for (const Vec3& p : points) {
            const Vec3 fast = translate_point(m, p);
            const Vec3 full = transform_point(m, p);
            // The two paths may produce NaNs with different bits, so any pair of NaNs is accepted.
            for (int a = 0; a < 3; ++a)
                EXPECT_TRUE(same_bits(fast[a], full[a]) || (std::isnan(fast[a]) && std::isnan(full[a])))
                    << "axis " << a << " point " << p.x << " " << p.y << " " << p.z << " offset " << offset.x;
        }
    }
}

TEST(GeometryTransform, PlainTranslationExcludesOtherMatrices) {
    // A -0.0 in the translation row (the inverse of a zero offset) would keep a -0.0 coordinate
    // that the full product turns into +0.0.
    const Matrix4 negative_zero = Transform::translation({0.0, 0.0, 0.0}).to_local;
    ASSERT_TRUE(std::signbit(negative_zero[3][0]));
    // The full product also adds the +0.0 terms 1·m[1][0] and 1·m[2][0], and a sum of signed zeros
    // that includes +0.0 is +0.0.
    EXPECT_FALSE(same_bits(transform_point(negative_zero, {-0.0, 1.0, 1.0}).x, -0.0));
    EXPECT_FALSE(is_plain_translation(negative_zero));

    EXPECT_TRUE(is_plain_translation(Transform::translation({1.0, 2.0, 3.0}).to_local));
    EXPECT_FALSE(is_plain_translation(Transform::axis_permutation(0).to_world));
    Matrix4 scaled = identity_matrix();
    scaled[1][1] = 2.0;
    EXPECT_FALSE(is_plain_translation(scaled));
    Matrix4 projective = identity_matrix();
    // A nonzero entry in column 3 makes w depend on x, so the result would need a divide.
    projective[0][3] = 0.5;
    EXPECT_FALSE(is_plain_translation(projective));
    Matrix4 infinite = identity_matrix();
    infinite[3][2] = INFINITY;
    EXPECT_FALSE(is_plain_translation(infinite));
    Matrix4 nan_entry = identity_matrix();
    // x would pick up z·NaN in the full product, which the addition-only path never computes.
    nan_entry[2][0] = NAN;
    EXPECT_FALSE(is_plain_translation(nan_entry));
}
