/*
 * Feeds JSON shape descriptions to read_structure_geometry and checks which geometry class each
 * kind produces, with its bounds, placement and containment. A 45-degree transform turns a sloped
 * slab into a triangle mesh, whose containment must match the unrotated slab at random points.
 * Malformed fields throw json::type_error. Degenerate polygons give shapes that contain nothing,
 * and failed cap triangulation or huge coordinates give null. Death tests cover the fatal
 * dilation-with-bulges case and an allocation failure under a capped address space.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "geometry/geometry.h"
#include "geometry/poly_slab.h"
#include "geometry/tapered_poly_slab.h"
#include "geometry/triangle_mesh.h"
#include "spec/geometry_reader.h"

using nlohmann::json;

namespace {

// The slab is the triangle (0, 0), (3, 0), (2, 2), centred at 0 along its axis with thickness 2. A
// sidewall angle is written only when it is nonzero.
json poly_slab_json(double angle = 0.0) {
    json j = {{"type", "PolySlab"},
              {"z_cent", 0.0},
              {"z_size", 2.0},
              {"vertices", {{0, 0}, {3, 0}, {2, 2}}}};
    if (angle != 0.0) j["sidewall_angle"] = angle;
    return j;
}

// Rotation by 45 degrees about x, in the file's column-vector convention.
json rotated(const json& geometry) {
    // c equals both the cosine and the sine of 45 degrees.
    const double c = std::sqrt(0.5);
    return {{"type", "Transformed"},
            {"transform", {{1, 0, 0, 0}, {0, c, -c, 0}, {0, c, c, 0}, {0, 0, 0, 1}}},
            {"geometry", geometry}};
}

}  // namespace

TEST(GeometryReaderPolySlab, EveryKindLoads) {
    json straight = poly_slab_json();
    json arced = poly_slab_json();
    // Two bulges for three vertices are accepted, and the second makes arc 1 valid.
    arced["bulges"] = {0.0, 0.4};
    json dilated = poly_slab_json();
    dilated["dilation"] = 0.1;
    json sloped = poly_slab_json(0.2);
    sloped["bulges"] = {0.5, 0.5, 0.5};  // read and ignored
    json tilted = rotated(poly_slab_json(0.2));
    json mesh = {{"type", "TriangleMesh"},
                 {"vectors", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}}}};

    const auto g_straight = read_structure_geometry(straight);
    const auto g_arced = read_structure_geometry(arced);
    const auto g_dilated = read_structure_geometry(dilated);
    const auto g_sloped = read_structure_geometry(sloped);
    const auto g_tilted = read_structure_geometry(tilted);
    const auto g_mesh = read_structure_geometry(mesh);
    ASSERT_NE(dynamic_cast<PolySlab*>(g_straight.get()), nullptr);
    ASSERT_NE(dynamic_cast<PolySlab*>(g_arced.get()), nullptr);
    EXPECT_TRUE(dynamic_cast<PolySlab*>(g_arced.get())->polygon().arcs[1].valid);
    ASSERT_NE(dynamic_cast<PolySlab*>(g_dilated.get()), nullptr);
    // A dilation of 0.1 moves the bound from the bottom edge y = 0 out to -0.1.
    EXPECT_NEAR(g_dilated->cached_bounds().min.y, -0.1, 1e-12);
    ASSERT_NE(dynamic_cast<TaperedPolySlab*>(g_sloped.get()), nullptr);
    // A rotated slab is read as a triangle mesh rather than a slab class.
    ASSERT_NE(dynamic_cast<TriangleMesh*>(g_tilted.get()), nullptr);
    const auto* m = dynamic_cast<TriangleMesh*>(g_mesh.get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->triangles().size(), 2u);
    EXPECT_EQ(m->triangles()[1].b, (Vec3{0, 0, 1}));
    EXPECT_TRUE(g_straight->has_edges);
    EXPECT_FALSE(g_sloped->has_edges);
    EXPECT_FALSE(g_tilted->has_edges);

    json empty_mesh = {{"type", "TriangleMesh"}};
    // A mesh with no vectors field contains nothing, even with a tolerance of 1.
    EXPECT_FALSE(read_structure_geometry(empty_mesh)->contains({0, 0, 0}, nullptr, 1.0));
}

TEST(GeometryReaderPolySlab, PlacementAlongTheAxis) {
    json j = poly_slab_json();
    j["axis"] = "x";
    j["z_cent"] = 5.0;
    const auto g = read_structure_geometry(j);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->axis_index, 0);
    const Aabb& b = g->cached_bounds();
    // Polygon (x, y) lies in world (y, z); the slab spans x from 4 to 6.
    EXPECT_EQ(b.min, (Vec3{4, 0, 0}));
    EXPECT_EQ(b.max, (Vec3{6, 3, 2}));
    // Polygon point (1.0, 0.5) is inside the triangle. (2.9, 1.5) lies past the edge from (3, 0)
    // to (2, 2), which reaches only x = 2.25 at that height.
    EXPECT_TRUE(g->contains(g->to_local_point({4.5, 1.0, 0.5}), nullptr, 0.0));
    EXPECT_FALSE(g->contains(g->to_local_point({4.5, 2.9, 1.5}), nullptr, 0.0));

    // A sloped slab's local origin is its middle plane.
    json sloped = poly_slab_json(0.1);
    sloped["axis"] = "y";
    sloped["z_cent"] = -1.0;
    const auto s = read_structure_geometry(sloped);
    // With axis y and centre -1, the slab spans y from -2 to 0, and world y = -1 maps to local z =
    // 0.
    const Vec3 local = s->to_local_point({1.0, -1.0, 0.5});
    EXPECT_NEAR(local.z, 0.0, 1e-15);
    EXPECT_NEAR(s->cached_bounds().min.y, -2.0, 1e-15);
    EXPECT_NEAR(s->cached_bounds().max.y, 0.0, 1e-15);

    json planar = poly_slab_json();
    planar["2dmaterial"] = 1;
    planar["normal_axis"] = 2;
    EXPECT_TRUE(read_structure_geometry(planar)->planar);
}

TEST(GeometryReaderPolySlab, TiltedSlopedSlabContainsWhatTheRotatedSlabContains) {
    const json untilted_json = poly_slab_json(0.25);
    json copy = untilted_json;
    const auto untilted = read_structure_geometry(copy);
    json tilted_json = rotated(untilted_json);
    const auto tilted = read_structure_geometry(tilted_json);
    ASSERT_NE(dynamic_cast<TriangleMesh*>(tilted.get()), nullptr);
    const double c = std::sqrt(0.5);
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> u(-1.5, 3.5);
    int checked = 0;
    for (int i = 0; i < 3000; ++i) {
        // Random points fill x in [-1.5, 3.5], y in [-1.05, 2.45] and z in [-0.75, 1.75].
        const Vec3 p{u(rng), u(rng) * 0.7, u(rng) * 0.5};
        double dist = 0.0;
        bool unique = true;
        // The call is used only for the signed distance. Points within 1e-6 of the surface are
        // skipped, because rounding could put them on either side.
        untilted->surface_normal(p, dist, unique, false, 0.0);
        if (std::fabs(dist) < 1e-6) continue;
        // The transform maps (x, y, z) to (x, c·y - c·z, c·y + c·z).
        const Vec3 world{p.x, c * p.y - c * p.z, c * p.y + c * p.z};
        ASSERT_EQ(tilted->contains(tilted->to_local_point(world), nullptr, 0.0), untilted->contains(p, nullptr, 0.0))
            << p.x << ", " << p.y << ", " << p.z;
        ++checked;
    }
    // At least 2900 of the 3000 points must be far enough from the surface to be compared.
    EXPECT_GT(checked, 2900);
}

TEST(GeometryReaderPolySlab, MalformedInput) {
    json no_size = poly_slab_json();
    no_size.erase("z_size");
    // Missing or wrongly typed fields surface as json::type_error from the JSON library.
    EXPECT_THROW(read_structure_geometry(no_size), json::type_error);
    json bad_vertex = poly_slab_json();
    bad_vertex["vertices"][1] = {3};
    EXPECT_THROW(read_structure_geometry(bad_vertex), json::type_error);
    json bad_bulge = poly_slab_json();
    bad_bulge["bulges"] = {"x"};
    EXPECT_THROW(read_structure_geometry(bad_bulge), json::type_error);
    json bad_mesh = {{"type", "TriangleMesh"}, {"vectors", {{{0, 0, 0}, {1, 0}, {0, 1, 0}}}}};
    EXPECT_THROW(read_structure_geometry(bad_mesh), json::type_error);
    json no_vertices = {{"type", "PolySlab"}, {"z_cent", 0.0}, {"z_size", 1.0}};
    // A slab without vertices is still built, but contains nothing.
    EXPECT_FALSE(read_structure_geometry(no_vertices)->contains({0, 0, 0.5}, nullptr, 1.0));

    // Cap triangulation failures make the structure unreadable: crossing edges, and a vertex
    // repeated away from its neighbours.
    for (const json& vertices : {json{{0, 0}, {2, 2}, {2, 0}, {0, 2}}, json{{0, 0}, {2, 0}, {1, 1}, {2, 2}, {0, 2}, {1, 1}}}) {
        json slab = poly_slab_json(0.1);
        slab["vertices"] = vertices;
        json tilted = rotated(slab);
        std::shared_ptr<Geometry> g;
        EXPECT_NO_THROW(g = read_structure_geometry(tilted)) << vertices.dump();
        EXPECT_EQ(g, nullptr) << vertices.dump();
    }
    // Polygons without area (collinear, two vertices) give slabs that contain nothing, on the
    // straight, the sloped and the tilted path alike; out-of-range coordinates are refused before
    // they reach the triangulation.
    for (const json& vertices : {json{{0, 0}, {1, 0}, {2, 0}}, json{{0, 0}, {1, 0}}}) {
        json straight = poly_slab_json();
        json sloped = poly_slab_json(0.1);
        straight["vertices"] = sloped["vertices"] = vertices;
        json tilted = rotated(sloped);
        for (json* j : {&straight, &sloped, &tilted}) {
            std::shared_ptr<Geometry> g;
            ASSERT_NO_THROW(g = read_structure_geometry(*j)) << j->dump();
            ASSERT_NE(g, nullptr) << j->dump();
            for (double x = -0.5; x <= 2.5; x += 0.25)
                for (double y = -0.5; y <= 0.5; y += 0.25)
                    EXPECT_FALSE(g->contains(g->to_local_point({x, y, 0.0}), nullptr, 1e-3)) << j->dump();
        }
        const std::shared_ptr<Geometry> g = read_structure_geometry(tilted);
        const auto* mesh = dynamic_cast<const TriangleMesh*>(g.get());
        ASSERT_NE(mesh, nullptr);
        // The tilted path gives a mesh with no triangles rather than null.
        EXPECT_TRUE(mesh->triangles().empty());
    }
    // A vertex at 1e200 makes the reader return null, with no exception.
    json huge = rotated(poly_slab_json(0.1));
    huge["geometry"]["vertices"] = {{0, 0}, {1e200, 0}, {0, 1}};
    EXPECT_EQ(read_structure_geometry(huge), nullptr);
}

TEST(GeometryReaderPolySlabDeathTest, DilationWithBulgesIsAnInternalError) {
    json j = poly_slab_json();
    j["bulges"] = {0.0, 0.3};
    j["dilation"] = 0.1;
    // The reader terminates with exit code 1, and standard error must be exactly the
    // internal-error message.
    EXPECT_EXIT(read_structure_geometry(j), testing::ExitedWithCode(1),
                "^An internal error has occured\\. Please contact Zentrav support\\.$");
}

#if defined(__SANITIZE_ADDRESS__)
// The macro is set for AddressSanitizer builds, detected through the GCC macro or Clang's
// __has_feature.
#define ORBELLE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORBELLE_ADDRESS_SANITIZER 1
#endif
#endif

// Reads `j` with 32 MB of address space to spare and exits 0 when the reader lets an allocation
// failure out, 2 when it answers "malformed" (null) and 3 when it builds the shape.
[[noreturn]] static void read_with_little_memory(json& j) {
    // The first field of /proc/self/statm is the process size in pages. If it cannot be read,
    // pages stays 0 and the cap is only 32 MiB.
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{32} << 20);
    rlimit cap{};
    cap.rlim_cur = cap.rlim_max = limit;
    // RLIMIT_AS caps virtual address space, so a large allocation inside the reader throws
    // std::bad_alloc.
    setrlimit(RLIMIT_AS, &cap);
    try {
        const auto g = read_structure_geometry(j);
        // _Exit ends the child at once, without running destructors or exit handlers.
        std::_Exit(g ? 3 : 2);
    } catch (const std::bad_alloc&) {
        std::_Exit(0);
    }
}

TEST(GeometryReaderPolySlabDeathTest, RunningOutOfMemoryWhileTriangulatingIsNoMalformedGeometry) {
#ifdef ORBELLE_ADDRESS_SANITIZER
    GTEST_SKIP() << "an address-space limit does not work under AddressSanitizer";
#endif
    // A well-formed tilted slab of 200 000 vertices: the allocation failure leaves the reader
    // (the loader reports a failed load); it is not turned into "malformed geometry".
    json slab = poly_slab_json(0.1);
    json vertices = json::array();
    // 200000 points stepping 3.1415e-5 radians cover about 6.283 radians, nearly a full unit
    // circle.
    for (int k = 0; k < 200000; ++k) vertices.push_back({std::cos(k * 3.1415e-5), std::sin(k * 3.1415e-5)});
    slab["vertices"] = std::move(vertices);
    json tilted = rotated(slab);
    // Exit code 0 means std::bad_alloc escaped the reader. Codes 2 or 3 would mean it returned
    // null or built the shape.
    EXPECT_EXIT(read_with_little_memory(tilted), testing::ExitedWithCode(0), "");
}
