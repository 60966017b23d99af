/*
 * Answers point queries against a triangle surface through an octree built once in the
 * constructor. build_octree must run before pack_for_rays, which copies the finished nodes and
 * each leaf's triangles into flat arrays for the ray walk. inside() casts random directions from
 * the point and sums signed crossings, retrying while a hit lands too close to an edge, with a
 * per-thread generator and stack. The nearest-triangle search walks the node array directly and
 * gives surface_normal its distance and, for smaller meshes, its sign. Closedness is computed once
 * and gates the neighbourhood queries.
 */
#include "geometry/triangle_mesh.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <thread>
#include <utility>

#include "core/internal_error.h"
#include "core/tolerance.h"
#include "geometry/contains_clearance.h"
#include "geometry/mesh_closure.h"

namespace {

// Slack of the barycentric lower bounds of a ray hit (2^-126).
constexpr double BARY_LOW = 1.1754943508222875e-38;

Vec3 vmin(const Vec3& a, const Vec3& b) { return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)}; }
Vec3 vmax(const Vec3& a, const Vec3& b) { return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)}; }

double squared(const Vec3& v) { return dot(v, v); }

// Nearest point to p on the segment a-b (projection clamped; a zero-length segment gives a).
Vec3 nearest_on_segment(const Vec3& p, const Vec3& a, const Vec3& b) {
    const Vec3 ab = b - a;
    double t = dot(p - a, ab) / dot(ab, ab);
    // Written as !(t > 0) so that a negative projection and the NaN from 0/0 on a zero-length
    // segment both clamp to 0.
    if (!(t > 0.0)) t = 0.0;
    if (t > 1.0) t = 1.0;
    return a + ab * t;
}

// Nearest point to p on the triangle.
Vec3 nearest_on_triangle(const Vec3& p, const TriangleRecord& t) {
    // A degenerate triangle has no plane to project into, so only its edges are searched.
    if (!t.degenerate) {
        // Projection into the plane; inside when all barycentric coordinates are non-negative.
        const Vec3 e0 = t.b - t.a;
        const Vec3 e1 = t.c - t.a;
        const Vec3 proj = p - t.unit_normal * dot(p - t.a, t.unit_normal);
        // Each weight is a signed sub-triangle area measured along the normal and divided by the
        // squared normal length, so the three weights sum to 1.
        const double nn = dot(t.normal, t.normal);
        const double w_c = dot(cross(e0, proj - t.a), t.normal) / nn;
        const double w_b = dot(cross(proj - t.a, e1), t.normal) / nn;
        const double w_a = 1.0 - w_b - w_c;
        if (w_a >= 0.0 && w_b >= 0.0 && w_c >= 0.0) return proj;
    }
    // Outside the triangle the nearest point lies on an edge. The strict comparison keeps the
    // earlier edge, starting with a-b, on ties.
    Vec3 best = nearest_on_segment(p, t.a, t.b);
    double best_sq = squared(p - best);
    for (const Vec3& q : {nearest_on_segment(p, t.b, t.c), nearest_on_segment(p, t.c, t.a)}) {
        const double d = squared(p - q);
        if (d < best_sq) {
            best_sq = d;
            best = q;
        }
    }
    return best;
}

// Ray p + t·d (t ≥ 0) meets the box; the far parameter is raised by `far_slack` of itself when
// set.
bool ray_hits_box(const Vec3& p, const Vec3& d, const Vec3& lo, const Vec3& hi, bool far_slack) {
    double t_near = -INFINITY;
    double t_far = INFINITY;
    for (int i = 0; i < 3; ++i) {
        // A ray parallel to an axis admits only origins inside that slab; a NaN coordinate fails
        // the test.
        if (d[i] == 0.0) {
            if (!(p[i] >= lo[i] && p[i] <= hi[i])) return false;
            continue;
        }
        double t1 = (lo[i] - p[i]) / d[i];
        double t2 = (hi[i] - p[i]) / d[i];
        // The ray is inside the box for t between the largest slab entry and the smallest slab
        // exit.
        if (t1 > t2) std::swap(t1, t2);
        t_near = std::max(t_near, t1);
        t_far = std::min(t_far, t2);
    }
    // Raising the far end by its own float_tolerance keeps a hit that rounding put just past the
    // exit face. An infinite t_far is left unchanged.
    if (far_slack && std::isfinite(t_far)) t_far += float_tolerance(t_far);
    // t_near is negative when p starts inside the box; t_far ≥ 0 rejects boxes lying wholly behind
    // p.
    return t_near <= t_far && t_far >= 0.0;
}

// A ray prepared for many node-box tests: products with the reciprocal direction replace the
// divisions of ray_hits_box. Every box is first grown by `margin`, far more than the rounding by
// which a product can differ from the quotient, so a box that ray_hits_box passes always passes
// here too; the few extra boxes only add candidates, whose own tests decide.
struct PreparedRay {
    Vec3 p;
    Vec3 d;
    Vec3 inverse;
    double margin = 0.0;

    // The margin is 2^-40 of the caller's coordinate scale. A zero direction component gets a
    // placeholder reciprocal, because hits() takes the slab branch for that axis and never reads
    // it.
    PreparedRay(const Vec3& p, const Vec3& d, double scale) : p(p), d(d), margin(0x1p-40 * scale) {
        for (int i = 0; i < 3; ++i) inverse[i] = d[i] == 0.0 ? 0.0 : 1.0 / d[i];
    }

    bool hits(const Vec3& lo, const Vec3& hi, double grow) const {
        // Growing by both the caller's tolerance and the rounding margin can only add candidates.
        const double g = grow + margin;
        double t_near = -INFINITY;
        double t_far = INFINITY;
        for (int i = 0; i < 3; ++i) {
            if (d[i] == 0.0) {
                if (!(p[i] >= lo[i] - g && p[i] <= hi[i] + g)) return false;
                continue;
            }
            double t1 = (lo[i] - g - p[i]) * inverse[i];
            double t2 = (hi[i] + g - p[i]) * inverse[i];
            if (t1 > t2) std::swap(t1, t2);
            t_near = std::max(t_near, t1);
            t_far = std::min(t_far, t2);
        }
        return t_near <= t_far && t_far >= 0.0;
    }
};

// Squared distance from p to the box [lo, hi] (0 inside).
double box_distance_squared(const Vec3& p, const Vec3& lo, const Vec3& hi) {
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        // On each axis the excess is how far p lies beyond the nearer face, or zero between the
        // faces.
        const double excess = std::max({lo[i] - p[i], p[i] - hi[i], 0.0});
        sum += excess * excess;
    }
    return sum;
}

double largest_magnitude(const Vec3& v) { return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}); }

// Per-thread state of the inside test: the generator, seeded once from the thread, and the
// traversal stack, reused between calls.
struct RayScratch {
    std::minstd_rand0 generator;
    std::vector<uint32_t> stack;

    RayScratch() {
        // Reducing modulo 2147483647 and replacing 0 with 1 keeps the seed in 1..2147483646, a
        // nonzero state of the generator.
        uint64_t seed = std::hash<std::thread::id>{}(std::this_thread::get_id()) % 2147483647u;
        if (seed == 0) seed = 1;
        generator.seed(static_cast<std::minstd_rand0::result_type>(seed));
    }
};

RayScratch& ray_scratch() {
    // thread_local gives each thread its own generator and stack, so concurrent const queries
    // share no mutable scratch. A thread's ray directions follow from its id hash.
    thread_local RayScratch scratch;
    return scratch;
}

}  // namespace

TriangleRecord::TriangleRecord(const Vec3& a, const Vec3& b, const Vec3& c) : a(a), b(b), c(c) {
    edges = {b - a, c - b, a - c};
    normal = cross(b - a, c - a);
    const double len = length(normal);
    // Only an exactly zero cross product counts as degenerate; a tiny nonzero one still gets a
    // unit normal.
    degenerate = len == 0.0;
    unit_normal = degenerate ? Vec3{} : normal / len;
    const Vec3 lo = vmin(vmin(a, b), c);
    const Vec3 hi = vmax(vmax(a, b), c);
    for (int i = 0; i < 3; ++i) {
        // Each side moves out by float_tolerance of its own coordinate. This leaves room around
        // the triangle for the ray and nearest-search box tests.
        box_min[i] = lo[i] - float_tolerance(lo[i]);
        box_max[i] = hi[i] + float_tolerance(hi[i]);
    }
}

TriangleMesh::TriangleMesh(const Transform& transform, std::vector<TriangleRecord> triangles)
    : Geometry(transform, false), triangles_(std::move(triangles)) {
    // The mode is fixed at construction by triangle count. For example, 49999 triangles use the
    // nearest face's orientation, while 50000 use the ray test.
    sign_from_nearest_face = triangles_.size() < NEAREST_FACE_SIGN_LIMIT;
    // The octree must exist before pack_for_rays copies it.
    build_octree();
    pack_for_rays();
}

void TriangleMesh::pack_for_rays() {
    ray_nodes_.resize(nodes_.size());
    for (std::size_t n = 0; n < nodes_.size(); ++n) {
        const Node& node = nodes_[n];
        RayNode& r = ray_nodes_[n];
        r.box_min = node.box_min;
        r.box_max = node.box_max;
        r.centre = node.centre;
        r.radius = node.radius;
        r.child_count = static_cast<uint32_t>(node.child_count);
        r.first_child = node.child_count > 0 ? node.children[0] : 0;
        // build_octree appends all children of a node in one run, so they are consecutive and
        // first_child plus an offset reaches each one. require stops if they are not.
        for (int c = 1; c < node.child_count; ++c) require(node.children[c] == r.first_child + c);
        // Split nodes keep sample items, but those triangles also sit in descendant leaves. Only
        // leaves contribute triangles, so each triangle is tested once per ray.
        if (node.child_count > 0) continue;
        r.first_triangle = static_cast<uint32_t>(ray_triangles_.size());
        r.triangle_count = static_cast<uint32_t>(node.items.size());
        for (uint32_t item : node.items) {
            const TriangleRecord& t = triangles_[item];
            // Edges are stored from vertex a, as the crossing test needs them. record links back
            // to the full TriangleRecord for the surface check and the box test.
            ray_triangles_.push_back({t.a, t.b - t.a, t.c - t.a, t.normal, t.unit_normal, item, t.degenerate});
        }
    }
}

void TriangleMesh::build_octree() {
    const std::size_t n = triangles_.size();
    // An empty mesh leaves nodes_ empty, and every query checks for that first.
    if (n == 0) return;
    Node root;
    Vec3 sum;
    for (const TriangleRecord& t : triangles_) sum += t.a + t.b + t.c;
    // The root centre is the mean vertex. Taking 1.01 times the largest per-axis distance from it
    // leaves the root cube a little room.
    root.centre = sum / static_cast<double>(3 * n);
    double extent = 0.0;
    for (const TriangleRecord& t : triangles_)
        for (const Vec3& v : {t.a, t.b, t.c})
            for (int i = 0; i < 3; ++i) extent = std::max(extent, std::fabs(v[i] - root.centre[i]));
    root.half_size = 1.01 * extent;
    root.items.resize(n);
    for (std::size_t i = 0; i < n; ++i) root.items[i] = static_cast<uint32_t>(i);
    nodes_.push_back(std::move(root));

    auto centroid = [&](uint32_t i) { return (triangles_[i].a + triangles_[i].b + triangles_[i].c) / 3.0; };
    // Nodes are processed in the order they are appended, so children come after their parents,
    // breadth first, until no node splits.
    for (std::size_t index = 0; index < nodes_.size(); ++index) {
        Node& node = nodes_[index];
        double radius = 0.0;
        Vec3 lo{INFINITY, INFINITY, INFINITY};
        Vec3 hi{-INFINITY, -INFINITY, -INFINITY};
        // Bounds are measured before the split, while items still holds every triangle of the
        // node. Each node's radius and box therefore cover all of its descendants' triangles.
        for (uint32_t item : node.items) {
            const TriangleRecord& t = triangles_[item];
            for (const Vec3& v : {t.a, t.b, t.c}) {
                radius = std::max(radius, length(v - node.centre));
                lo = vmin(lo, v);
                hi = vmax(hi, v);
            }
        }
        node.radius = radius;
        for (int i = 0; i < 3; ++i) {
            node.box_min[i] = lo[i] - float_tolerance(lo[i]);
            node.box_max[i] = hi[i] + float_tolerance(hi[i]);
        }
        // A node stays a leaf at LEAF_ITEMS or fewer triangles, or at MAX_DEPTH however many it
        // holds.
        if (node.items.size() <= LEAF_ITEMS || node.depth >= MAX_DEPTH) continue;
        // Triangles whose centroids coincide can never be separated by a split.
        const Vec3 first = centroid(node.items.front());
        // Such a node stays a leaf regardless of its triangle count.
        if (std::all_of(node.items.begin(), node.items.end(), [&](uint32_t i) { return centroid(i) == first; }))
            continue;

        std::array<std::vector<uint32_t>, 8> octants;
        for (uint32_t item : node.items) {
            const Vec3 c = centroid(item);
            // A centroid strictly above the centre goes to the upper half on an axis, and one
            // equal to the centre goes to the lower half. For example, (1, 0, 2) against centre
            // (0, 0, 0) gives octant 1 + 0 + 4 = 5.
            octants[(c.x > node.centre.x ? 1 : 0) + (c.y > node.centre.y ? 2 : 0) + (c.z > node.centre.z ? 4 : 0)]
                .push_back(item);
        }
        // The split node keeps a sample so that the nearest search finds a bound early.
        const std::size_t step = node.items.size() / 2;
        std::vector<uint32_t> sample;
        for (std::size_t pos = 0; pos < node.items.size(); pos += step) sample.push_back(node.items[pos]);
        node.items = std::move(sample);

        // These values are copied because pushing children can reallocate nodes_ and leave node
        // dangling. The parent is reached again afterwards through nodes_[index].
        const Vec3 centre = node.centre;
        const double child_half = node.half_size / 2.0;
        const int child_depth = node.depth + 1;
        std::array<uint32_t, 8> children{};
        int child_count = 0;
        for (int o = 0; o < 8; ++o) {
            if (octants[o].empty()) continue;
            Node child;
            // Each child cell is centred half the child size away from the parent centre on every
            // axis, in the direction set by the octant's bits.
            child.centre = {centre.x + ((o & 1) ? child_half : -child_half),
                            centre.y + ((o & 2) ? child_half : -child_half),
                            centre.z + ((o & 4) ? child_half : -child_half)};
            child.half_size = child_half;
            child.depth = child_depth;
            child.items = std::move(octants[o]);
            children[child_count++] = static_cast<uint32_t>(nodes_.size());
            nodes_.push_back(std::move(child));  // invalidates `node`
        }
        nodes_[index].children = children;
        nodes_[index].child_count = child_count;
    }

    double spheres = 0.0;
    double boxes = 0.0;
    for (const Node& node : nodes_) {
        spheres += 12.566370614359172 * node.radius * node.radius;
        const double wx = std::max(0.0, node.box_max.x - node.box_min.x);
        const double wy = std::max(0.0, node.box_max.y - node.box_min.y);
        const double wz = std::max(0.0, node.box_max.z - node.box_min.z);
        boxes += 2.0 * (wx * wy + wy * wz + wx * wz);
    }
    // The node radii and the box surface areas are summed over all nodes. Spheres win when their
    // total is at most 1.1 times the boxes' total, and the ZERO_LENGTH floor keeps the ratio
    // finite when the box total is zero.
    volume_kind_ = spheres / std::max(boxes, ZERO_LENGTH) <= 1.1 ? SPHERES : BOXES;
}

Aabb TriangleMesh::bounds() const {
    Aabb box;
    for (const TriangleRecord& t : triangles_) {
        for (int corner = 0; corner < 8; ++corner) {
            // All eight corners of each widened box are mapped, so the world box still covers it
            // under rotation. An empty mesh returns the Aabb as default-constructed.
            const Vec3 p{(corner & 4) ? t.box_max.x : t.box_min.x, (corner & 2) ? t.box_max.y : t.box_min.y,
                         (corner & 1) ? t.box_max.z : t.box_min.z};
            box.include(transform_point(transform.to_world, p));
        }
    }
    return box;
}

bool TriangleMesh::contains(const Vec3& p, const ShapeSlice*, double tol) const { return inside(p, tol); }

bool TriangleMesh::count_crossings(const Vec3& p, const Vec3& d, double tol, bool may_retry, bool& hit_surface,
                                   int& sum, std::vector<uint32_t>& stack) const {
    // The leaves are taken in the order of a depth-first walk and their triangles tested as each
    // leaf is reached.
    stack.clear();
    stack.push_back(0);
    sum = 0;
    const Vec3& root_min = ray_nodes_[0].box_min;
    const Vec3& root_max = ray_nodes_[0].box_max;
    // The margin scale adds 1 to the magnitudes of p, the root box and tol, so it stays positive
    // near the origin.
    const PreparedRay ray(
        p, d, 1.0 + largest_magnitude(p) + std::max(largest_magnitude(root_min), largest_magnitude(root_max)) + tol);
    while (!stack.empty()) {
        const uint32_t index = stack.back();
        stack.pop_back();
        const RayNode& node = ray_nodes_[index];
        if (volume_kind_ == SPHERES) {
            const Vec3 to_centre = node.centre - p;
            const double reach = node.radius + tol;
            // A node whose tol-grown sphere holds p is always visited. Otherwise it is skipped
            // when its centre lies at least tol behind p along d, or when the ray passes farther
            // than reach from it. This relies on inside() normalising d.
            if (!(length(to_centre) <= reach)) {
                const double along = dot(to_centre, d);
                const bool behind = -tol >= along;
                const bool far = length(to_centre - d * along) > reach;
                if (behind || far) continue;
            }
        } else {
            if (!ray.hits(node.box_min, node.box_max, tol)) continue;
        }
        if (node.child_count != 0) {
            // Children are pushed last to first, so the first child is popped and walked first.
            for (uint32_t c = node.child_count; c-- > 0;) stack.push_back(node.first_child + c);
            continue;
        }
        const RayTriangle* end = ray_triangles_.data() + node.first_triangle + node.triangle_count;
        for (const RayTriangle* t = ray_triangles_.data() + node.first_triangle; t != end; ++t) {
            // For a degenerate triangle, the distance to its vertex a stands in for the plane
            // distance.
            const double plane = t->degenerate ? length(t->a - p) : dot(t->a - p, t->unit_normal);
            // A point within tol of any triangle ends the walk at once, and inside() then reports
            // it as inside.
            if (std::fabs(plane) <= tol && length(p - nearest_on_triangle(p, triangles_[t->record])) <= tol) {
                hit_surface = true;
                return true;
            }
            const double dn = dot(d, t->normal);
            // A ray parallel to the plane cannot cross it; skipping it also avoids an infinite
            // inverse below.
            if (dn == 0.0) continue;
            // u and v are the hit's barycentric weights along e1 and e2, and ray_t is its distance
            // along d. The acceptance bounds allow small slack on every side.
            const Vec3 pvec = cross(d, t->e2);
            const double inv = 1.0 / dot(t->e1, pvec);
            const Vec3 tvec = p - t->a;
            const double u = dot(tvec, pvec) * inv;
            const Vec3 qvec = cross(tvec, t->e1);
            const double v = dot(d, qvec) * inv;
            const double ray_t = dot(t->e2, qvec) * inv;
            if (!(u >= -BARY_LOW && u <= 1.0 + ZERO_LENGTH && v >= -BARY_LOW && u + v <= 1.0 + ZERO_LENGTH &&
                  ray_t >= -BARY_LOW))
                continue;
            // A triangle counts only when the ray also meets its box. The two tests are
            // independent, so asking the box (six divisions) only of the few hits skips the
            // same triangles as asking it first.
            const TriangleRecord& record = triangles_[t->record];
            if (!ray_hits_box(p, d, record.box_min, record.box_max, true)) continue;
            // A hit this close to an edge or vertex could be counted by both neighbouring
            // triangles or by neither. The attempt is therefore dropped while a retry remains; on
            // the last attempt such hits are left out of the sum.
            if (u < BARY_LOW || v < BARY_LOW || u + v > 1.0 - ZERO_LENGTH) {
                if (may_retry) return false;
                continue;
            }
            // Crossing along the outward normal leaves the solid and adds 1, while crossing
            // against it enters and subtracts 1. For a closed outward-facing mesh the sum is 1
            // from inside and 0 from outside.
            sum += dn > 0.0 ? 1 : -1;
        }
    }
    return true;
}

bool TriangleMesh::inside(const Vec3& p, double tol) const {
    if (nodes_.empty()) return false;
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    RayScratch& scratch = ray_scratch();
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        Vec3 d;
        d.x = uniform(scratch.generator);
        d.y = uniform(scratch.generator);
        d.z = uniform(scratch.generator);
        // Each component is drawn uniformly from [-1, 1] and the vector is then normalised.
        d = normalized(d);
        bool hit_surface = false;
        int sum = 0;
        // Only the last attempt forbids retrying, so that attempt always decides.
        const bool decided =
            count_crossings(p, d, tol, attempt < max_attempts - 1, hit_surface, sum, scratch.stack);
        if (hit_surface) return true;
        // Any positive sum counts as inside.
        if (decided) return sum >= 1;
    }
    return false;
}

void TriangleMesh::search(uint32_t index, const Vec3& p, double& best_sq, int64_t& best, Vec3& nearest) const {
    const Node& node = nodes_[index];
    for (uint32_t item : node.items) {
        const TriangleRecord& t = triangles_[item];
        // The box holds the triangle with room to spare: a box farther than the best (with a
        // margin for rounding) leaves the triangle no chance to be strictly nearer.
        if (box_distance_squared(p, t.box_min, t.box_max) > best_sq * (1.0 + 1e-9)) continue;
        const Vec3 q = nearest_on_triangle(p, t);
        const double d = squared(p - q);
        if (d < best_sq) {
            best_sq = d;
            best = item;
            nearest = q;
        }
    }
    if (node.child_count == 0) return;
    std::array<std::pair<double, uint32_t>, 8> order;
    int count = 0;
    const double best_dist = std::sqrt(best_sq);
    for (int c = 0; c < node.child_count; ++c) {
        const Node& child = nodes_[node.children[c]];
        // Every point of a triangle lies within radius of the child's centre, so this value is a
        // lower bound on the distance to any triangle under that child.
        const double bound = length(p - child.centre) - child.radius;
        if (bound < best_dist) order[count++] = {bound, node.children[c]};
    }
    // Insertion sort by (bound, child index): at most a handful of children.
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && order[j] < order[j - 1]; --j) std::swap(order[j], order[j - 1]);
    // The pair comparison breaks ties in bound by child index, so children are visited in a fixed
    // order, nearest bound first.
    for (int c = 0; c < count; ++c) {
        // An earlier sibling's search may have shrunk best_sq, so the bound is checked again
        // before descending.
        if (order[c].first >= std::sqrt(best_sq)) continue;
        search(order[c].second, p, best_sq, best, nearest);
    }
}

int64_t TriangleMesh::nearest_triangle(const Vec3& p, double& distance, Vec3& nearest) const {
    // The search starts from a finite squared distance of 1e40. If every triangle lies farther
    // than 1e20 from p, the result is -1, as for an empty mesh, and distance reports 1e20.
    double best_sq = 1e20 * 1e20;
    int64_t best = -1;
    if (!nodes_.empty()) search(0, p, best_sq, best, nearest);
    distance = std::sqrt(best_sq);
    return best;
}

Vec3 TriangleMesh::surface_normal(const Vec3& p, double& dist, bool&, bool, double tol) const {
    Vec3 nearest;
    const int64_t best = nearest_triangle(p, dist, nearest);
    if (best < 0) return {};
    const TriangleRecord& t = triangles_[static_cast<std::size_t>(best)];
    if (sign_from_nearest_face) {
        // p is behind the nearest face when the vector from p to a points along the outward
        // normal. For a degenerate nearest face, the distance is negated whenever p is not its
        // vertex a.
        const bool behind = t.degenerate ? length(t.a - p) > 0.0 : dot(t.a - p, t.unit_normal) > 0.0;
        if (behind) dist = -dist;
    } else if (inside(p, tol)) {
        // Larger meshes take the sign from the full random-ray inside test.
        dist = -dist;
    }
    // The returned normal is the nearest face's unit normal, which is zero for a degenerate face
    // or an empty mesh.
    return t.unit_normal;
}

// ---------------------------------------------------------------------------------------------
// Neighbourhoods of one answer

bool TriangleMesh::closed() const {
    // call_once computes closedness a single time, even under concurrent first calls; later calls
    // read the cached flag.
    std::call_once(closed_once_, [this] { closed_ = mesh_is_closed(triangles_); });
    return closed_;
}

bool TriangleMesh::contains_fixed_within(const Vec3& p, double radius, double tol) const {
    // An open mesh or a non-finite point gives no promise, so the answer is false.
    if (!closed() || !(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))) return false;
    if (nodes_.empty()) return true;  // no triangle: nothing is inside
    const double limit = surface_margin(radius, tol, length(p) + radius);
    // A limit that is infinite or NaN also gives false. Otherwise the answer holds when no
    // triangle lies within limit of p.
    return !(limit < INFINITY) ? false : !triangle_within(p, limit);
}

bool TriangleMesh::triangle_within(const Vec3& p, double limit) const {
    // Depth-first over the nodes whose vertex box comes within the limit; a node's box holds the
    // triangles of all its descendants. Eight children per level, at most MAX_DEPTH levels.
    uint32_t stack[8 * (MAX_DEPTH + 2)];
    int depth = 0;
    stack[depth++] = 0;
    while (depth > 0) {
        const Node& node = nodes_[stack[--depth]];
        double outside = 0.0;
        for (int i = 0; i < 3; ++i) {
            // This accumulates the squared distance from p to the node box, counting only the axes
            // on which p lies outside.
            const double d = std::max(node.box_min[i] - p[i], p[i] - node.box_max[i]);
            if (d > 0.0) outside += d * d;
        }
        // A NaN sum fails this test and skips the node.
        if (!(outside <= limit * limit)) continue;
        // Split nodes also test their sample triangles, which reappear in descendants; the repeat
        // only costs time.
        for (uint32_t item : node.items)
            if (length(p - nearest_on_triangle(p, triangles_[item])) <= limit) return true;
        for (int c = 0; c < node.child_count; ++c) stack[depth++] = node.children[c];
    }
    return false;
}

// An open mesh reports an unbounded reach.
double TriangleMesh::contains_reach() const { return closed() ? solid_reach(*this) : INFINITY; }
