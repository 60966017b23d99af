/*
 * Builds the extruded polygon in its local frame. The constructor drops duplicate vertices, turns
 * the outline counter-clockwise, empties it when it encloses no area and applies any dilation
 * along miter offsets; it then builds the edge tree and each vertex's interior angle. Section
 * queries take (x, y) and use the edge tree when there is one: arc outlines go through the tree's
 * crossing test, straight ones through the signed distance of the nearest edge. edge_at() finds
 * side edges at vertices between the caps and axis-aligned edges on the caps. solid_section(),
 * computed once, governs section_distance() and contains_reach().
 */
#include "geometry/poly_slab.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/angles.h"
#include "core/internal_error.h"
#include "core/tolerance.h"
#include "geometry/contains_clearance.h"
#include "geometry/polygon_simplicity.h"

namespace {

Vec2 unit(const Vec2& v) {
    const double len = std::sqrt(v.x * v.x + v.y * v.y);
    // Dividing by at least ZERO_LENGTH keeps a zero vector zero instead of turning it into NaN.
    return v * (1.0 / (len > ZERO_LENGTH ? len : ZERO_LENGTH));
}

double distance(const Vec2& a, const Vec2& b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

PolySlab::PolySlab(const Transform& transform, double height, const std::vector<Vec2>& vertices,
                   const std::vector<double>& bulges, double dilation)
    : Extrusion(transform, true, height), dilation(dilation) {
    polygon_.vertices = vertices;
    // Only bulges paired with a vertex are looked at; with none of size ZERO_LENGTH or more, the
    // polygon gets no arcs at all.
    const bool any_bulge = std::any_of(bulges.begin(), bulges.begin() + std::min(bulges.size(), vertices.size()),
                                       [](double b) { return std::fabs(b) >= ZERO_LENGTH; });
    if (any_bulge) polygon_.arcs = build_arcs(vertices, bulges);
    remove_duplicate_vertices(polygon_);
    make_counter_clockwise(polygon_);
    // A polygon without area bounds nothing; left as it is, the sign of the nearest edge would
    // call a half-plane inside.
    if (encloses_nothing(polygon_)) polygon_ = Polygon{};

    if (std::fabs(dilation) >= ZERO_LENGTH) {
        // offset_polygon moves vertices only and returns no arcs, so arcs and dilation together
        // stop here.
        if (polygon_.has_arcs()) internal_error();
        polygon_ = offset_polygon(polygon_, miter_offsets(polygon_), dilation);
    }
    // The tree covers arc edges too, so that no query scans every edge.
    if (polygon_.size() > 0) edge_tree_ = std::make_shared<PolygonEdgeTree>(polygon_);

    const std::vector<Vec2>& v = polygon_.vertices;
    const std::size_t n = v.size();
    vertex_angles_.resize(n);
    // Worked example for the square (0,0),(1,0),(1,1),(0,1): at vertex 0, u = (1,0) and w = (0,1)
    // give acos(0) = π/2, and the cross product 1 keeps it. A negative cross product marks a
    // reflex vertex and yields 2π minus the angle.
    for (std::size_t k = 0; k < n; ++k) {
        const Vec2 u = unit(v[(k + 1) % n] - v[k]);
        const Vec2 w = unit(v[(k + n - 1) % n] - v[k]);
        double angle = std::acos(std::clamp(u.x * w.x + u.y * w.y, -1.0, 1.0));
        if (u.x * w.y - u.y * w.x < -ZERO_LENGTH) angle = 2.0 * std::numbers::pi - angle;
        vertex_angles_[k] = angle;
    }
}

Aabb PolySlab::bounds() const {
    Vec2 lo{DBL_MAX, DBL_MAX};
    Vec2 hi{-DBL_MAX, -DBL_MAX};
    auto include = [&](const Vec2& p) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
    };
    for (const Vec2& p : polygon_.vertices) include(p);
    for (const ArcSegment& arc : polygon_.arcs) {
        if (!arc.valid) continue;
        include(arc_point(arc, arc.start_angle));
        include(arc_point(arc, arc.end_angle));
        // An arc's extreme x or y lies at 0, π/2, π or 3π/2 whenever its sweep covers that angle.
        for (int k = 0; k < 4; ++k) {
            const double angle = k * 0.5 * std::numbers::pi;
            if (angle_in_sweep(arc, angle)) include(arc_point(arc, angle));
        }
    }
    const double z_lo = std::min(0.0, height);
    const double z_hi = std::max(0.0, height);
    // An empty outline gives a default box with only its z range set.
    if (polygon_.size() == 0) {
        Aabb box;
        box.min.z = z_lo;
        box.max.z = z_hi;
        return box;
    }
    return world_box({lo.x, lo.y, z_lo}, {hi.x, hi.y, z_hi});
}

bool PolySlab::contains_section(const Vec2& q, double tol) const {
    // A tree exists for every non-empty polygon, so this is the empty case, for which
    // point_in_polygon answers false.
    if (!edge_tree_) return point_in_polygon(polygon_, q, tol);
    double dist = 0.0;
    bool unique = false;  // not needed here
    if (polygon_.has_arcs()) return edge_tree_->contains(q, tol);
    // The straight outline's nearest edge gives a distance that is negative inside, so dist <= tol
    // takes the inside and a band of tol outside.
    nearest_edge_normal(*edge_tree_, ShiftedVertices{polygon_.vertices}, q, dist, unique, 0.0);
    return dist <= tol;
}

Vec2 PolySlab::planar_normal(const Vec3& p, double& dist, bool& unique, double tol) const {
    const Vec2 q{p.x, p.y};
    if (edge_tree_ && polygon_.has_arcs()) return nearest_arc_edge_normal(*edge_tree_, q, dist, unique, tol);
    if (edge_tree_) return nearest_edge_normal(*edge_tree_, ShiftedVertices{polygon_.vertices}, q, dist, unique, tol);
    return nearest_edge_normal(polygon_, q, dist, unique, tol);
}

bool PolySlab::edge_at(const Vec3& p, double tol, double& wedge_angle, int32_t& edge_axis) const {
    if (!within_axial_extent(p, tol)) return false;
    const Vec2 q{p.x, p.y};
    // More than tol from both caps, only a vertical edge at a vertex can match; near a cap, only
    // cap edges are looked for.
    if (std::fabs(p.z) > tol && std::fabs(p.z - height) > tol) {
        if (!vertical_edge_at(q, tol, wedge_angle)) return false;
        edge_axis = 2;
        return true;
    }
    if (!cap_edge_at(q, tol, edge_axis)) return false;
    wedge_angle = RIGHT_ANGLE;
    return true;
}

bool PolySlab::vertical_edge_at(const Vec2& q, double tol, double& wedge_angle) const {
    const std::vector<Vec2>& v = polygon_.vertices;
    const std::size_t n = v.size();
    if (n == 0) return false;
    std::size_t vertex = n;
    if (edge_tree_) {
        // Only the nearest edge's two end vertices are candidates for the corner.
        const auto [e, d] = edge_tree_->nearest_edge(q);
        if (e < 0 || d > tol) return false;
        const std::size_t k = static_cast<std::size_t>(e);
        if (distance(v[k], q) <= tol)
            vertex = k;
        else if (distance(v[(k + 1) % n], q) <= tol)
            vertex = (k + 1) % n;
        else
            return false;
    } else {
        for (std::size_t k = 0; k < n; ++k) {
            if (distance(v[k], q) <= tol) {
                vertex = k;
                break;
            }
        }
        if (vertex == n) return false;
    }
    // A corner touching an arc edge, whether outgoing (arcs[vertex]) or incoming, is no sharp
    // edge.
    if (polygon_.has_arcs() && (polygon_.arcs[vertex].valid || polygon_.arcs[(vertex + n - 1) % n].valid)) return false;
    const double angle = vertex_angles_[vertex];
    // A corner within ANGLE_TOLERANCE of a straight angle is no edge.
    if (std::fabs(angle - std::numbers::pi) <= ANGLE_TOLERANCE) return false;
    wedge_angle = angle;
    return true;
}

bool PolySlab::cap_edge_qualifies(const Vec2& a, const Vec2& b, const Vec2& q, double tol, int32_t& edge_axis) const {
    const double dx = std::fabs(b.x - a.x);
    const double dy = std::fabs(b.y - a.y);
    // Exactly one of dx and dy may be within tol, so the edge must run along x or y. For example,
    // a = (0,0) and b = (0,5) run along y and report axis 1; slanted edges and very short edges
    // fail.
    if ((dx <= tol) == (dy <= tol)) return false;
    const bool along_y = dx <= tol;
    const double across = along_y ? q.x - a.x : q.y - a.y;
    const double along = along_y ? q.y : q.x;
    const double lo = along_y ? std::min(a.y, b.y) : std::min(a.x, b.x);
    const double hi = along_y ? std::max(a.y, b.y) : std::max(a.x, b.x);
    if (!(std::fabs(across) <= tol)) return false;
    // The point must lie more than tol inside the edge's ends, so the corners do not count; the
    // negated tests also reject NaN.
    if (!(along > lo + tol && along < hi - tol)) return false;
    edge_axis = along_y ? 1 : 0;
    return true;
}

bool PolySlab::cap_edge_at(const Vec2& q, double tol, int32_t& edge_axis) const {
    const std::vector<Vec2>& v = polygon_.vertices;
    const std::size_t n = v.size();
    if (n == 0) return false;
    if (edge_tree_) {
        const int64_t e = edge_tree_->nearest_edge(q).first;
        if (e < 0) return false;
        const std::size_t k = static_cast<std::size_t>(e);
        if (polygon_.has_arcs() && polygon_.arcs[k].valid) return false;
        return cap_edge_qualifies(v[k], v[(k + 1) % n], q, tol, edge_axis);
    }
    // Edge j → i is tried for each straight edge, and the first that qualifies sets edge_axis.
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + n - 1) % n;
        if (polygon_.has_arcs() && polygon_.arcs[j].valid) continue;
        if (cap_edge_qualifies(v[j], v[i], q, tol, edge_axis)) return true;
    }
    return false;
}

namespace {

// The ray-crossing test of an outline with arcs counts crossings of a closed curve: every
// vertex and arc must be finite, or an edge is missing from the tree.
bool finite_outline(const Polygon& polygon) {
    for (const Vec2& v : polygon.vertices)
        if (!std::isfinite(v.x) || !std::isfinite(v.y)) return false;
    for (const ArcSegment& arc : polygon.arcs)
        if (arc.valid && !(std::isfinite(arc.radius) && std::isfinite(arc.centre.x) && std::isfinite(arc.centre.y)))
            return false;
    return true;
}

}  // namespace

bool PolySlab::solid_section() const {
    // call_once makes concurrent first calls compute the flag once.
    std::call_once(solid_section_once_, [this] {
        if (!edge_tree_)
            solid_section_ = true;
        else if (polygon_.has_arcs())
            solid_section_ = finite_outline(polygon_);
        else
            // A dilation can turn the outline inside out, and the nearest edge's side then holds
            // everything outside it.
            solid_section_ = polygon_clearly_simple(polygon_.vertices) && signed_area(polygon_.vertices) > 0.0;
    });
    return solid_section_;
}

double PolySlab::section_distance(const Vec2& q, int& side) const {
    side = 0;
    if (!edge_tree_) {  // an empty polygon holds nothing
        side = 1;
        return INFINITY;
    }
    // NaN tells the caller there is no distance to use.
    if (!solid_section()) return NAN;
    // Arc outlines give an unsigned distance and leave side at 0.
    if (polygon_.has_arcs()) return edge_tree_->nearest_edge(q).second;
    double dist = 0.0;
    bool unique = false;  // not needed here
    nearest_edge_normal(*edge_tree_, ShiftedVertices{polygon_.vertices}, q, dist, unique, 0.0);
    // A point exactly on the outline gives dist 0 and counts as inside (-1).
    side = dist > 0.0 ? 1 : -1;
    return std::fabs(dist);
}

double PolySlab::contains_reach() const { return solid_section() ? solid_reach(*this) : INFINITY; }
