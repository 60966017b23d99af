// Shapes vouching that contains() keeps one answer around a point, read from their JSON
// descriptions: the answer really is the same at random points of the neighbourhood and
// tolerances up to the bound, and shapes that cannot tell never vouch.

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "geometry/contains_clearance.h"
#include "geometry/geometry.h"
#include "geometry/triangle_mesh.h"
#include "geometry_fixtures.h"
#include "spec/geometry_reader.h"

namespace {

using geometry_test::octahedron;

// Builds the TriangleMesh JSON the geometry reader expects. Each triangle is appended to "vectors"
// as three [x, y, z] arrays in a, b, c order, and the dumped text is then parsed like the literal
// shapes.
std::string mesh_json(const std::vector<TriangleRecord>& triangles) {
    nlohmann::json j = {{"type", "TriangleMesh"}, {"vectors", nlohmann::json::array()}};
    for (const TriangleRecord& t : triangles)
        j["vectors"].push_back({{t.a.x, t.a.y, t.a.z}, {t.b.x, t.b.y, t.b.z}, {t.c.x, t.c.y, t.c.z}});
    return j.dump();
}

// For each shape, 4000 random balls are drawn, with centres within 1.1 of the origin on every axis
// and radii from 0.02 to 0.22. Whenever contains_fixed_within vouches for a ball, contains must
// give the centre's answer at 100 sampled points of that ball.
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
    // The fixed seed makes the sampled points, and any failing point, the same on every run.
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
            // The trial number cycles the tolerance through 1e-7, 1e-2 and 2e-2.
            const double tol = trial % 3 == 0 ? 1e-7 : 1e-2 * (trial % 3);  // bands far wider than rounding
            const Vec3 local = g->to_local_point(centre);
            // The ball is drawn in world units. Its radius is scaled by the stretch of to_local,
            // and the tolerance by local_scale, so the query is made in the shape's local frame.
            const double stretch = linear_stretch(g->transform.to_local);
            if (!g->contains_fixed_within(local, radius * stretch, tol * g->local_scale)) continue;
            ++vouched;
            const bool answer = g->contains(local, nullptr, tol * g->local_scale);
            // Points on the rim of the neighbourhood with the largest tolerance come nearest to the
            // surface; points inside it with smaller ones.
            for (int k = 0; k < 100; ++k) {
                // The direction is drawn in the cube and kept only if it lies inside the unit ball
                // and is nonzero, so normalising it never divides by zero.
                Vec3 d{unit(random), unit(random), unit(random)};
                if (length(d) > 1.0 || length(d) == 0.0) continue;
                // Even samples are pushed onto the rim of the ball, while odd ones stay inside it.
                const bool rim = k % 2 == 0;
                const Vec3 q = centre + (rim ? d / length(d) : d) * radius;
                // Rim points use the full tolerance, and interior points a random fraction of it.
                const double t = rim ? tol : tol * std::fabs(unit(random));
                ASSERT_EQ(g->contains(g->to_local_point(q), nullptr, t * g->local_scale), answer)
                    << text << " at " << q.x << " " << q.y << " " << q.z << " around " << centre.x << " " << centre.y
                    << " " << centre.z << " radius " << radius;
            }
            // The shape holds nothing that far beyond its bounds.
            const Vec3 far = centre * 40.0;
            // The far point is 40 times the centre, so a centre near the origin gives a far point
            // that may still touch the shape. The check runs only when that point lies more than
            // (reach + 1)·tol outside the cached bounds. For example, centre (0.5, 0, 0) gives far
            // point (20, 0, 0).
            if (box_distance(g->cached_bounds(), far) > (g->contains_reach() + 1.0) * tol)
                EXPECT_FALSE(g->contains(g->to_local_point(far), nullptr, tol * g->local_scale)) << text;
        }
        // More than a quarter of the trials must vouch, so the test cannot pass by the shape
        // almost never vouching.
        EXPECT_GT(vouched, 1000) << text;
    }
}

// The outline visits opposite corners in turn, so its edges cross. The mesh loses one triangle, so
// it has a hole. Neither shape may vouch at any of the four points, and both must report an
// infinite reach.
TEST(ContainsFixedWithin, ShapesThatCannotTellNeverVouch) {
    // An outline that crosses itself, and a mesh that is not closed.
    std::vector<TriangleRecord> open = octahedron({0, 0, 0}, 0.8);
    // Dropping the last triangle is what opens the mesh.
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

}  // namespace
