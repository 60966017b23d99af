// The structure map painted tile by tile against a painting that asks every position, over a
// table of scenes with every kind of shape, periodic images, clipping planes, subdomains and
// uneven cells; and proof that the tiles are really answered whole where they can be.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/tolerance.h"
#include "geometry/geometry.h"
#include "paint/structure_map.h"
#include "reference_painting.h"
#include "spec/domain_bounds.h"
#include "spec/geometry_reader.h"

namespace {

// A shape that answers as the shape it wraps, in the same frame, and counts contains() calls.
class Counted final : public Geometry {
public:
    // Copies the wrapped shape's transform, edge flag, axis_index and planar, so painting treats
    // the wrapper as it would the shape itself.
    explicit Counted(std::shared_ptr<Geometry> inner)
        : Geometry(inner->transform, inner->has_edges), inner_(std::move(inner)) {
        axis_index = inner_->axis_index;
        planar = inner_->planar;
    }
    // Bounds come from the inner shape's cached_bounds().
    Aabb bounds() const override { return inner_->cached_bounds(); }
    bool contains(const Vec3& p, const ShapeSlice* slice, double tol) const override {
        // Only the total is read, after build_structure_map has returned, so the increment needs
        // no ordering.
        calls.fetch_add(1, std::memory_order_relaxed);
        return inner_->contains(p, slice, tol);
    }
    // The remaining queries are forwarded uncounted, so `calls` tallies contains() alone, the
    // per-position question compared with the plain painting's count.
    Vec3 surface_normal(const Vec3& p, double& dist, bool& unique, bool in_plane, double tol) const override {
        return inner_->surface_normal(p, dist, unique, in_plane, tol);
    }
    bool uses_slices() const override { return inner_->uses_slices(); }
    int32_t slice_axis() const override { return inner_->slice_axis(); }
    std::unique_ptr<const ShapeSlice> slice_at(const Vec3& p) const override { return inner_->slice_at(p); }
    bool contains_fixed_within(const Vec3& p, double radius, double tol) const override {
        return inner_->contains_fixed_within(p, radius, tol);
    }
    double contains_reach() const override { return inner_->contains_reach(); }

    // Mutable so that the const contains() can count.
    mutable std::atomic<int64_t> calls{0};

private:
    std::shared_ptr<Geometry> inner_;
};


// 60 uneven cells on every axis over about [-1.2, 1.2].
Grid uneven_grid() {
    // 61 boundaries per axis with step 0.04, each moved by at most 0.25 step (0.01) through a sine
    // whose phase differs per axis; cells stay between 0.02 and 0.06 wide and boundaries keep
    // increasing. For i 0 on x the boundary is exactly -1.2.
    std::array<std::vector<float>, 3> b;
    const int cells = 60;
    const double step = 2.4 / cells;
    for (int a = 0; a < 3; ++a)
        for (int i = 0; i <= cells; ++i)
            b[a].push_back(static_cast<float>(-1.2 + step * i + 0.25 * step * std::sin(1.7 * i + a)));
    return make_grid(b);
}

// How the tiles must be painted.
enum class Expect {
    Whole,       // far fewer positions asked than the plain painting asks
    EveryPoint,  // every position asked: the shape cannot vouch for a neighbourhood
    // No count is checked: either way of painting is accepted.
    Either,
};

struct Scene {
    std::string name;
    std::vector<std::string> structures;
    // Defaults to Whole; scenes override it where the shape's answers must come one position at a
    // time.
    Expect expect = Expect::Whole;
    std::array<bool, 3> periodic{};
    bool clipped = false;  // clipping planes at z = -0.5 and 0.45, both applied
    // Cell index range of the painted map as x begin/end, y begin/end, z begin/end; the default is
    // the whole grid.
    IndexBox span = {0, 60, 0, 60, 0, 60};
};

std::string mesh_json(const std::vector<std::array<Vec3, 3>>& triangles) {
    // A TriangleMesh entry whose "vectors" hold each triangle as three [x, y, z] points.
    nlohmann::json j = {{"type", "TriangleMesh"}, {"vectors", nlohmann::json::array()}};
    for (const auto& t : triangles) {
        nlohmann::json tri = nlohmann::json::array();
        for (const Vec3& v : t) tri.push_back({v.x, v.y, v.z});
        j["vectors"].push_back(tri);
    }
    return j.dump();
}

// An octahedron of radius r around c, once subdivided with its new vertices pushed out to the
// sphere: 32 triangles facing outwards, every vertex shared exactly.
std::vector<std::array<Vec3, 3>> round_octahedron(Vec3 c, double r) {
    const Vec3 axes[6] = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    auto on_sphere = [&](Vec3 v) { return c + v * (r / length(v)); };
    std::vector<std::array<Vec3, 3>> out;
    // Each of the eight octant faces, one per equator edge k and pole, splits into three corner
    // triangles and a middle one: 8 x 4 = 32. For k 0 and the upper pole the corners x, y, z turn
    // with normal (1, 1, 1), outwards.
    for (int k = 0; k < 4; ++k)
        for (int pole : {4, 5}) {
            Vec3 a = axes[k], b = axes[(k + 1) % 4], p = axes[pole];
            // Swapping a and b for the lower pole reverses the turn, so those faces also face
            // outwards.
            if (pole == 5) std::swap(a, b);
            // Midpoints stay plain sums until on_sphere scales them; the neighbouring face forms
            // the same sum for a shared edge (x + y against y + x), so its vertex comes out bit
            // for bit equal.
            const Vec3 ab = a + b, bp = b + p, pa = p + a;
            const std::array<Vec3, 3> faces[4] = {{a, ab, pa}, {ab, b, bp}, {pa, bp, p}, {ab, bp, pa}};
            for (const auto& f : faces) out.push_back({on_sphere(f[0]), on_sphere(f[1]), on_sphere(f[2])});
        }
    return out;
}

// The twelve triangles of the cube [lo, hi]^3, facing outwards.
std::vector<std::array<Vec3, 3>> cube(double lo, double hi) {
    std::vector<std::array<Vec3, 3>> out;
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            // u and v follow axis cyclically, so the counter-clockwise quad in (u, v) below has
            // normal +axis, outwards on the hi side.
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            auto corner = [&](double cu, double cv) {
                Vec3 p;
                p[axis] = side ? hi : lo;
                p[u] = cu;
                p[v] = cv;
                return p;
            };
            Vec3 q[4] = {corner(lo, lo), corner(hi, lo), corner(hi, hi), corner(lo, hi)};
            // On the lo side, swapping corners 1 and 3 reverses the winding to face -axis.
            if (side == 0) std::swap(q[1], q[3]);
            // Two triangles split along the diagonal q0-q2.
            out.push_back({q[0], q[1], q[2]});
            out.push_back({q[0], q[2], q[3]});
        }
    return out;
}

// A cube with a square sheet beside it drawn twice, once each way, so that every ray crosses the
// sheet as often each way; the second copy has an extra vertex on one side, so the mesh's edges
// do not pair up.
std::string open_mesh() {
    std::vector<std::array<Vec3, 3>> t = cube(-0.6, 0.3);
    // The sheet lies in the plane x = 0.45, beyond the cube's face at 0.3, spanning y from -0.5 to
    // 0.5 and z from -0.4 to 0.6.
    const Vec3 p0{0.45, -0.5, -0.4}, p1{0.45, 0.5, -0.4}, p2{0.45, 0.5, 0.6}, p3{0.45, -0.5, 0.6};
    const Vec3 m = (p0 + p1) * 0.5;
    t.push_back({p0, p1, p2});
    t.push_back({p0, p2, p3});
    // The second copy fans from m, the midpoint of p0-p1, with the opposite winding: its normal
    // points to -x where the first copy's points to +x, and the first copy's edge p0-p1 appears
    // here as p0-m and m-p1.
    t.push_back({m, p0, p3});
    t.push_back({m, p3, p2});
    t.push_back({m, p2, p1});
    return mesh_json(t);
}

std::string sphere(double x, double y, double z, double r) {
    return nlohmann::json{{"type", "Sphere"}, {"x_cent", x}, {"y_cent", y}, {"z_cent", z}, {"radius", r}}.dump();
}

std::string box(double x, double y, double z, double sx, double sy, double sz) {
    return nlohmann::json{{"type", "Box"},     {"x_cent", x},  {"y_cent", y},  {"z_cent", z},
                          {"x_span", sx},      {"y_span", sy}, {"z_span", sz}}
        .dump();
}

// All four clip scenes use this box and a sphere centred 0.5 further along x that overlaps it only
// partly, so each operation has parts of both operands to keep or drop.
std::string clip(const char* operation) {
    return std::string(R"({"type": "ClipOperation", "operation": ")") + operation +
           R"(", "operand_a": )" + box(-0.2, 0.0, 0.05, 1.2, 1.2, 1.2) + R"(, "operand_b": )" +
           sphere(0.3, 0.1, 0.0, 0.7) + "}";
}

std::string lattice_group() {
    std::string members;
    // Centres on a 3 x 3 x 3 lattice at -0.7, 0 and 0.7, with x from i % 3, y from i / 3 % 3 and z
    // from i / 9; i 5 sits at (0.7, 0, -0.7). The spacing of 0.7 exceeds two radii (0.54), so no
    // two spheres touch.
    for (int i = 0; i < 27; ++i) {
        if (i) members += ", ";
        members += sphere(-0.7 + 0.7 * (i % 3), -0.7 + 0.7 * (i / 3 % 3), -0.7 + 0.7 * (i / 9), 0.27);
    }
    return R"({"type": "GeometryGroup", "geometries": [)" + members + "]}";
}

// An L-shaped outline extruded along z, reused by the periodic and clipping scenes.
const char* const L_SLAB =
    R"({"type": "PolySlab", "axis": "z", "z_cent": 0.1, "z_size": 1.5,
        "vertices": [[-0.9, -0.9], [0.8, -0.9], [0.8, -0.1], [0.0, -0.1], [0.0, 0.9], [-0.9, 0.9]]})";

std::vector<Scene> scenes() {
    // A rotation of 0.5 radians about x, written as 4 x 4 matrix text with std::to_string's six
    // decimals.
    const double tilt_c = std::cos(0.5), tilt_s = std::sin(0.5);
    const std::string rotation_about_x = "[[1, 0, 0, 0], [0, " + std::to_string(tilt_c) + ", " +
                                         std::to_string(-tilt_s) + ", 0], [0, " + std::to_string(tilt_s) + ", " +
                                         std::to_string(tilt_c) + ", 0], [0, 0, 0, 1]]";
    // Each entry gives name and structure texts, then optionally the expectation, periodic axes,
    // clipping flag and span, in Scene's field order.
    return {
        {"box", {box(0.05, -0.1, 0.02, 1.3, 0.9, 1.1)}},
        {"sphere", {sphere(0.03, -0.02, 0.01, 0.8)}},
        {"cylinder along x",
         {R"({"type": "Cylinder", "axis": "x", "reference_plane": "bottom", "x_cent": 0.1, "y_cent": -0.05,
              "z_cent": 0.02, "radius": 0.6, "height": 1.6})"}},
        {"tapered cylinder along y",
         {R"({"type": "Cylinder", "axis": "y", "reference_plane": "middle", "x_cent": 0.0, "y_cent": 0.05,
              "z_cent": -0.03, "radius": 0.6, "height": 1.5, "sidewall_angle": 0.4})"}},
        {"cone with its tip inside",
         {R"({"type": "Cylinder", "axis": "z", "reference_plane": "bottom", "x_cent": 0.0, "y_cent": 0.0,
              "z_cent": 0.0, "radius": 0.7, "height": 1.8, "sidewall_angle": 0.6})"}},
        {"straight slab", {L_SLAB}},
        {"slab with arcs",
         {R"({"type": "PolySlab", "axis": "y", "z_cent": 0.0, "z_size": 1.4,
              "vertices": [[0.9, 0.0], [0.0, 0.9], [-0.9, 0.0], [0.0, -0.9]], "bulges": [0.41, 0.2, 0.41, -0.3]})"}},
        {"dilated slab",
         {R"({"type": "PolySlab", "axis": "x", "z_cent": 0.0, "z_size": 1.6, "dilation": 0.12,
              "vertices": [[0.7, 0.0], [0.15, 0.15], [0.0, 0.7], [-0.15, 0.15], [-0.7, 0.0], [-0.15, -0.15],
                           [0.0, -0.7], [0.15, -0.15]]})"}},
        {"crossed slab outline",
         // Through the whole grid, so that no position lies beyond a cap.
         {R"({"type": "PolySlab", "axis": "z", "z_cent": 0.0, "z_size": 3.0,
              "vertices": [[-0.8, -0.8], [0.8, 0.8], [0.8, -0.6], [-0.8, 0.6]]})"},
         Expect::EveryPoint},
        {"sloped convex slab",
         {R"({"type": "PolySlab", "axis": "z", "z_cent": 0.0, "z_size": 1.4, "sidewall_angle": 0.3,
              "vertices": [[-0.8, -0.8], [0.8, -0.8], [0.8, 0.8], [-0.8, 0.8]]})"},
         Expect::EveryPoint},
        {"sloped L slab",
         {R"({"type": "PolySlab", "axis": "x", "z_cent": 0.0, "z_size": 1.4, "sidewall_angle": 0.2,
              "vertices": [[-0.8, -0.8], [0.8, -0.8], [0.8, 0.0], [0.0, 0.0], [0.0, 0.8], [-0.8, 0.8]]})"},
         Expect::EveryPoint},
        {"sloped slab tilted by a transform",
         {R"({"type": "Transformed", "transform": )" + rotation_about_x + R"(, "geometry":
              {"type": "PolySlab", "axis": "z", "z_cent": 0.0, "z_size": 1.0, "sidewall_angle": 0.25,
               "vertices": [[-0.7, -0.6], [0.7, -0.6], [0.7, 0.1], [0.0, 0.1], [0.0, 0.6], [-0.7, 0.6]]}})"},
         // Its walls are cut into strips whose vertices the next wall does not share.
         Expect::EveryPoint},
        {"closed mesh", {mesh_json(round_octahedron({0.05, -0.03, 0.02}, 0.85))}},
        {"open mesh", {open_mesh()}, Expect::EveryPoint},
        {"union", {clip("union")}},
        {"intersection", {clip("intersection")}},
        {"difference", {clip("difference")}},
        {"symmetric difference", {clip("symmetric_difference")}},
        {"small group",
         {R"({"type": "GeometryGroup", "geometries": [)" + sphere(-0.4, -0.3, 0.2, 0.45) + ", " +
          box(0.4, 0.3, -0.2, 0.7, 0.9, 0.8) + R"(, {"type": "Cylinder", "axis": "y", "reference_plane": "middle",
              "x_cent": 0.0, "y_cent": 0.0, "z_cent": 0.0, "radius": 0.3, "height": 2.0}]})"}},
        {"group of 27, with its tree", {lattice_group()}},
        // A dilation that flips the thin rectangle over into a clockwise square: the slab then holds
        // everything around that square within its height, also near the sphere far from its
        // bounds, where its caps cross the group's slices.
        {"group with a slab turned inside out",
         {R"({"type": "GeometryGroup", "geometries": [{"type": "PolySlab", "axis": "x", "z_cent": 0.0,
              "z_size": 0.8, "dilation": -0.3, "vertices": [[-0.5, -0.1], [0.5, -0.1], [0.5, 0.1], [-0.5, 0.1]]}, )" +
          sphere(0.6, 0.5, 0.1, 0.4) + "]}"},
         Expect::Either},
        {"rotated box",
         {R"({"type": "Transformed", "transform": [[0.36, -0.48, 0.8, 0.05], [0.8, 0.6, 0.0, -0.02],
              [-0.48, 0.64, 0.6, 0.01], [0, 0, 0, 1]], "geometry": )" + box(0, 0, 0, 1.3, 0.8, 1.0) + "}"}},
        {"sheared and unevenly scaled sphere",
         {R"({"type": "Transformed", "transform": [[1.4, 0.3, 0, 0.02], [0, 0.6, 0, -0.04], [0, 0.2, 1.1, 0],
              [0, 0, 0, 1]], "geometry": )" + sphere(0, 0, 0, 0.7) + "}"}},
        {"sheet on a grid plane",
         {R"({"type": "Box", "x_cent": 0.0, "y_cent": 0.0, "z_cent": )" +
          nlohmann::json(double(uneven_grid().boundaries[2][28])).dump() +
          R"(, "x_span": 1.4, "y_span": 1.2, "z_span": 0.0, "2dmaterial": 1, "normal_axis": 2})"},
         Expect::Either},
        {"periodic images", {sphere(0.9, -0.95, 0.0, 0.5), L_SLAB}, Expect::Whole, {true, true, false}},
        {"clipping planes",
         {L_SLAB, box(0.3, 0.2, 0.0, 0.8, 0.9, 1.0), sphere(-0.5, 0.5, 0.4, 0.3)}, Expect::Whole, {}, true},
        {"subdomain through the shapes",
         {sphere(0.0, 0.1, 0.0, 0.85), box(0.4, -0.3, 0.2, 0.9, 0.9, 0.9)}, Expect::Whole, {}, false,
         {8, 45, 0, 60, 18, 50}},
    };
}

SimulationSpec spec_for(const Scene& scene) {
    SimulationSpec spec;
    spec.courant_scaling = 1.0f;
    // One medium of index 0 serves every structure.
    spec.media.push_back(std::make_shared<Medium>(1, ComponentKind::Medium));
    // Simulation bounds of [-1.1, 1.1] on every axis sit inside the grid's span of about [-1.2,
    // 1.2].
    for (int a = 0; a < 3; ++a) {
        spec.simulation_bounds[a] = {-1.1, 1.1};
        spec.simulation_size[a] = 2.2;
    }
    spec.bounds_tolerance = 1e-6;
    // Periodic axes come from the scene; only the periodic-images scene sets any.
    spec.periodic_boundary = scene.periodic;
    if (scene.clipped) {
        // Clipping at z = -0.5 and 0.45, with both bounds applied and float_tolerance giving each
        // bound's tolerance.
        spec.extrusion_clipping_bounds[2] = {-0.5, 0.45};
        spec.apply_extrusion_bounds[2] = {true, true};
        spec.extrusion_bound_tolerance[2] = {float_tolerance(0.5), float_tolerance(0.45)};
    }
    for (const std::string& text : scene.structures) {
        nlohmann::json entry = nlohmann::json::parse(text);
        auto s = std::make_shared<Structure>();
        // read_structure_geometry builds the shape from the JSON; a null result is reported with
        // the scene's name.
        s->geometry = read_structure_geometry(entry);
        EXPECT_NE(s->geometry, nullptr) << scene.name;
        s->medium_index = 0;
        spec.structures.push_back(s);
    }
    return spec;
}

// For each scene, the plain painting asks every position one by one and returns how many it asked;
// both tiled paintings must match it entry for entry and in reach.
TEST(StructureMapTiles, EveryShapeKindPaintsWhatAskingEveryPositionPaints) {
    const Grid grid = uneven_grid();
    for (const Scene& scene : scenes()) {
        SCOPED_TRACE(scene.name);
        SimulationSpec spec = spec_for(scene);
        // Stops at a fatal failure raised inside spec_for.
        if (HasFatalFailure()) return;

        StructureMap plain(scene.span);
        const int64_t asked = paint_every_position(plain, grid, spec);
        ASSERT_GT(asked, 0);

        // Raw shapes on two threads; the same shapes counted, on one.
        StructureMap two(scene.span);
        // Raw shapes on two threads show that splitting the work changes no entry.
        build_structure_map(two, grid, spec.structures, 2, spec, PaintMode::All);
        SimulationSpec counted_spec = spec;
        std::vector<std::shared_ptr<Counted>> counters;
        // Each Structure is copied and its pointer replaced in counted_spec alone, so spec's
        // structures, still used below, keep their raw shapes.
        for (auto& s : counted_spec.structures) {
            auto c = std::make_shared<Structure>(*s);
            counters.push_back(std::make_shared<Counted>(s->geometry));
            c->geometry = counters.back();
            s = c;
        }
        StructureMap one(scene.span);
        // The counted painting's summed calls are compared with `asked` below.
        build_structure_map(one, grid, counted_spec.structures, 1, counted_spec, PaintMode::All);

        EXPECT_EQ(two.reach, plain.reach);
        EXPECT_EQ(one.reach, plain.reach);
        // `first` keeps the first differing entry for the failure message.
        int64_t wrong = 0, first = -1;
        for (std::size_t e = 0; e < plain.indices.size(); ++e)
            if (two.indices[e] != plain.indices[e] || one.indices[e] != plain.indices[e]) {
                ++wrong;
                if (first < 0) first = int64_t(e);
            }
        EXPECT_EQ(wrong, 0) << "first differing entry " << first;

        int64_t calls = 0;
        for (const auto& c : counters) calls += c->calls.load();
        // Whole needs calls below 80 percent of asked: with 1000 positions asked, at most 799
        // calls pass.
        if (scene.expect == Expect::Whole) EXPECT_LT(calls * 5, asked * 4) << calls << " of " << asked;
        // EveryPoint needs exactly as many contains() calls as the plain painting asked.
        if (scene.expect == Expect::EveryPoint) EXPECT_EQ(calls, asked);

        // The scene is not vacuous: each structure holds some position and misses another.
        for (int32_t k = 0; k < int32_t(spec.structures.size()); ++k)
            EXPECT_GT(std::count(plain.indices.begin(), plain.indices.end(), k), 0) << k;
        // -1 marks a position held by no structure; at least one such position must exist.
        EXPECT_GT(std::count(plain.indices.begin(), plain.indices.end(), -1), 0);
    }
}

}  // namespace
