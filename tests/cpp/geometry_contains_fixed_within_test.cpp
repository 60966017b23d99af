// Shapes vouching that contains() keeps one answer around a point: the answer really is the same
// at random points of the neighbourhood and tolerances up to the bound; and the facts the shapes
// rest it on (simple outlines, closed meshes, the stretch of a transform).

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
#include "geometry/geometry_reader.h"
#include "geometry/mesh_closure.h"
#include "geometry/polygon_simplicity.h"
#include "geometry/triangle_mesh.h"

namespace {

// An octahedron of radius r around c with faces facing outwards; every vertex shared exactly.
std::vector<TriangleRecord> octahedron(Vec3 c, double r) {
    const Vec3 axes[6] = {{r, 0, 0}, {0, r, 0}, {-r, 0, 0}, {0, -r, 0}, {0, 0, r}, {0, 0, -r}};
    std::vector<TriangleRecord> out;
    for (int k = 0; k < 4; ++k) {
        out.emplace_back(c + axes[k], c + axes[(k + 1) % 4], c + axes[4]);
        out.emplace_back(c + axes[(k + 1) % 4], c + axes[k], c + axes[5]);
    }
    return out;
}

std::string mesh_json(const std::vector<TriangleRecord>& triangles) {
    nlohmann::json j = {{"type", "TriangleMesh"}, {"vectors", nlohmann::json::array()}};
    for (const TriangleRecord& t : triangles)
        j["vectors"].push_back({{t.a.x, t.a.y, t.a.z}, {t.b.x, t.b.y, t.b.z}, {t.c.x, t.c.y, t.c.z}});
    return j.dump();
}

TEST(ContainsFixedWithin, AnswersAgreeThroughoutEveryNeighbourhoodAShapeVouchesFor) {
    const std::vector<std::string> shapes = {
        R"({"type": "Box", "x_cent": 0.1, "y_cent": 0, "z_cent": 0, "x_span": 1.2, "y_span": 0.8, "z_span": 1})",
        R"({"type": "Sphere", "x_cent": 0, "y_cent": 0.1, "z_cent": 0, "radius": 0.7})",
        R"({"type": "Cylinder", "axis": "y", "reference_plane": "bottom", "x_cent": 0, "y_cent": 0, "z_cent": 0,
            "radius": 0.6, "height": 1.2})",
        R"({"type": "Cylinder", "axis": "z", "reference_plane": "top", "x_cent": 0, "y_cent": 0, "z_cent": 0,
            "radius": 0.5, "height": 1.4, "sidewall_angle": -0.5})",
        R"({"type": "Cylinder", "axis": "x", "reference_plane": "bottom", "x_cent": 0, "y_cent": 0, "z_cent": 0,
            "radius": 0.4, "height": 1.4, "sidewall_angle": 0.6})",
        // A wall so steep that the tolerance beyond a cap widens the section by several tol.
        R"({"type": "Cylinder", "axis": "z", "reference_plane": "bottom", "x_cent": 0, "y_cent": 0, "z_cent": 0,
            "radius": 0.2, "height": 0.3, "sidewall_angle": -1.2})",
        R"({"type": "PolySlab", "axis": "z", "z_cent": 0, "z_size": 1,
            "vertices": [[-0.8, -0.8], [0.8, -0.8], [0.8, 0], [0, 0], [0, 0.8], [-0.8, 0.8]]})",
        R"({"type": "PolySlab", "axis": "x", "z_cent": 0, "z_size": 1, "vertices": [[0.7, 0], [0, 0.7], [-0.7, 0]],
            "bulges": [0.5, 0.3, 0.8]})",
        mesh_json(octahedron({0.05, 0, -0.05}, 0.8)),
        R"({"type": "Transformed", "transform": [[1.5, 0.4, 0, 0], [0, 0.5, 0, 0.1], [0, 0, 1, 0], [0, 0, 0, 1]],
            "geometry": {"type": "Box", "x_cent": 0, "y_cent": 0, "z_cent": 0, "x_span": 0.8, "y_span": 0.8,
            "z_span": 0.8}})",
        R"({"type": "ClipOperation", "operation": "difference",
            "operand_a": {"type": "Sphere", "x_cent": 0, "y_cent": 0, "z_cent": 0, "radius": 0.8},
            "operand_b": {"type": "Box", "x_cent": 0.4, "y_cent": 0, "z_cent": 0, "x_span": 0.6, "y_span": 0.6,
            "z_span": 2}})",
    };
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (const std::string& text : shapes) {
        nlohmann::json j = nlohmann::json::parse(text);
        const std::shared_ptr<Geometry> g = read_structure_geometry(j);
        ASSERT_NE(g, nullptr) << text;
        int vouched = 0;
        for (int trial = 0; trial < 4000; ++trial) {
            const Vec3 centre{1.1 * unit(random), 1.1 * unit(random), 1.1 * unit(random)};
            const double radius = 0.02 + 0.2 * std::fabs(unit(random));
            const double tol = trial % 3 == 0 ? 1e-7 : 1e-2 * (trial % 3);  // bands far wider than rounding
            const Vec3 local = g->to_local_point(centre);
            const double stretch = linear_stretch(g->transform.to_local);
            if (!g->contains_fixed_within(local, radius * stretch, tol * g->local_scale)) continue;
            ++vouched;
            const bool answer = g->contains(local, false, tol * g->local_scale);
            // Points on the rim of the neighbourhood with the largest tolerance come nearest to the
            // surface; points inside it with smaller ones.
            for (int k = 0; k < 100; ++k) {
                Vec3 d{unit(random), unit(random), unit(random)};
                if (length(d) > 1.0 || length(d) == 0.0) continue;
                const bool rim = k % 2 == 0;
                const Vec3 q = centre + (rim ? d / length(d) : d) * radius;
                const double t = rim ? tol : tol * std::fabs(unit(random));
                ASSERT_EQ(g->contains(g->to_local_point(q), false, t * g->local_scale), answer)
                    << text << " at " << q.x << " " << q.y << " " << q.z << " around " << centre.x << " " << centre.y
                    << " " << centre.z << " radius " << radius;
            }
            // The shape holds nothing that far beyond its bounds.
            const Vec3 far = centre * 40.0;
            if (box_distance(g->cached_bounds(), far) > (g->contains_reach() + 1.0) * tol)
                EXPECT_FALSE(g->contains(g->to_local_point(far), false, tol * g->local_scale)) << text;
        }
        EXPECT_GT(vouched, 1000) << text;
    }
}

TEST(ContainsFixedWithin, ShapesThatCannotTellNeverVouch) {
    // An outline that crosses itself, and a mesh that is not closed.
    std::vector<TriangleRecord> open = octahedron({0, 0, 0}, 0.8);
    open.pop_back();
    const std::vector<std::string> shapes = {
        R"({"type": "PolySlab", "axis": "z", "z_cent": 0, "z_size": 3,
            "vertices": [[-0.8, -0.8], [0.8, 0.8], [0.8, -0.8], [-0.8, 0.8]]})",
        mesh_json(open),
    };
    for (const std::string& text : shapes) {
        nlohmann::json j = nlohmann::json::parse(text);
        const std::shared_ptr<Geometry> g = read_structure_geometry(j);
        ASSERT_NE(g, nullptr);
        for (const Vec3& p : {Vec3{0.5, 0, 0}, Vec3{0, 0.5, 0.1}, Vec3{0.05, 0.02, 0}, Vec3{5, 5, 0}})
            EXPECT_FALSE(g->contains_fixed_within(p, 1e-3, 1e-7)) << text;
        EXPECT_EQ(g->contains_reach(), INFINITY);
    }
}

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
