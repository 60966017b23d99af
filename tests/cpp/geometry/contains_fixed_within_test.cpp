// The facts the shapes rest contains_fixed_within() on: simple outlines, closed meshes, the
// stretch of a transform (the shapes themselves are tested in
// spec/read_shapes_contains_fixed_within_test.cpp, read from their JSON descriptions).

#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "geometry/contains_clearance.h"
#include "geometry/geometry.h"
#include "geometry/mesh_closure.h"
#include "geometry/polygon_simplicity.h"
#include "geometry/triangle_mesh.h"
#include "geometry_fixtures.h"

namespace {

using geometry_test::octahedron;

TEST(PolygonClearlySimple, AcceptsSimpleOutlinesOnly) {
    std::vector<Vec2> circle;
    for (int k = 0; k < 20000; ++k) circle.push_back({std::cos(k * 1e-4 * std::numbers::pi), std::sin(k * 1e-4 * std::numbers::pi)});
    struct Case {
        const char* name;
        std::vector<Vec2> vertices;
        bool simple;
    };
    const Case cases[] = {
        {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, true},
        {"L", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, true},
        {"fine circle", circle, true},
        {"bowtie", {{0, 0}, {1, 1}, {1, 0}, {0, 1}}, false},
        {"pentagram", {{0, 1}, {0.59, -0.81}, {-0.95, 0.31}, {0.95, 0.31}, {-0.59, -0.81}}, false},
        {"last vertex repeats the first", {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}, false},
        {"spike folding back", {{0, 0}, {2, 0}, {1, 0}, {1, 1}}, false},
        {"edge touching a vertex", {{0, 0}, {2, 0}, {2, 2}, {1, 0}, {0, 2}}, false},
        {"two vertices", {{0, 0}, {1, 0}}, false},
        {"a NaN vertex", {{0, 0}, {1, 0}, {NAN, 1}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(polygon_clearly_simple(c.vertices), c.simple) << c.name;
}

TEST(MeshIsClosed, PairsEveryEdgeWithItsReverse) {
    const std::vector<TriangleRecord> closed = octahedron({0.3, -0.2, 0.1}, 1.0);
    EXPECT_TRUE(mesh_is_closed(closed));

    std::vector<TriangleRecord> missing = closed;
    missing.erase(missing.begin() + 3);
    EXPECT_FALSE(mesh_is_closed(missing));

    // One face turned over: its edges now run the same way as its neighbours'.
    std::vector<TriangleRecord> flipped = closed;
    flipped[2] = TriangleRecord(closed[2].a, closed[2].c, closed[2].b);
    EXPECT_FALSE(mesh_is_closed(flipped));

    // A vertex computed twice with different rounding still closes the seam; one moved by far
    // more than rounding does not.
    for (double moved : {4e-16, 1e-9}) {
        std::vector<TriangleRecord> seam = closed;
        seam[0] = TriangleRecord(seam[0].a + Vec3{moved, 0, 0}, seam[0].b, seam[0].c);
        EXPECT_EQ(mesh_is_closed(seam), moved < 1e-12) << moved;
    }

    // Degenerate triangles are crossed by no ray: they neither open nor close the surface.
    std::vector<TriangleRecord> with_sliver = closed;
    with_sliver.emplace_back(Vec3{0, 0, 0}, Vec3{1, 1, 1}, Vec3{2, 2, 2});
    EXPECT_TRUE(mesh_is_closed(with_sliver));
}

TEST(LinearStretch, BoundsTheLengthOfEveryMappedUnitVector) {
    auto matrix = [](std::array<double, 9> a) {
        Matrix4 m = identity_matrix();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] = a[3 * i + j];
        m[3][0] = 7.0;  // a translation changes nothing
        return m;
    };
    struct Case {
        std::array<double, 9> a;
        double norm;  // the operator norm
    };
    const double golden = (1.0 + std::sqrt(5.0)) / 2.0;
    const Case cases[] = {
        {{1, 0, 0, 0, 1, 0, 0, 0, 1}, 1.0},
        {{0.36, -0.48, 0.8, 0.8, 0.6, 0.0, -0.48, 0.64, 0.6}, 1.0},  // a rotation
        {{2, 0, 0, 0, 0.5, 0, 0, 0, 1}, 2.0},
        {{1, 1, 0, 0, 1, 0, 0, 0, 1}, golden},  // a shear
    };
    for (const Case& c : cases) {
        const double s = linear_stretch(matrix(c.a));
        EXPECT_GE(s, c.norm);
        EXPECT_LE(s, c.norm * 1.25);
    }
    // Exact for rotations and axis scalings.
    EXPECT_LE(linear_stretch(matrix(cases[1].a)), 1.0 + 1e-9);
    EXPECT_LE(linear_stretch(matrix(cases[2].a)), 2.0 * (1.0 + 1e-9));

    Matrix4 projective = identity_matrix();
    projective[0][3] = 0.1;
    EXPECT_EQ(linear_stretch(projective), INFINITY);
    Matrix4 broken = identity_matrix();
    broken[1][1] = NAN;
    EXPECT_EQ(linear_stretch(broken), INFINITY);
}

}  // namespace
