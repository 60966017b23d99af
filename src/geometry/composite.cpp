/*
 * Gives composites their member-facing helpers: each maps a world point into the member's frame,
 * scales the world tolerance by local_scale, and reports world values. CompositeEdgeSearch keeps
 * state across visits, so one search serves a single point and its members in order.
 */
#include "geometry/composite.h"

#include <cmath>
#include <numbers>

#include "core/angles.h"
#include "core/tolerance.h"
#include "geometry/surface_normal.h"

std::unique_ptr<const ShapeSlice> slice_members(const std::vector<const Geometry*>& members, const Vec3& p) {
    auto slices = std::make_unique<MemberSlices>();
    for (const Geometry* m : members)
        slices->of_member.push_back(m->uses_slices() ? m->slice_at(m->to_local_point(p)) : nullptr);
    return slices;
}

bool member_contains(const Geometry& member, const Vec3& p, const ShapeSlice* slice, double tol) {
    return member.contains(member.to_local_point(p), slice, tol * member.local_scale);
}

bool on_surface(const Geometry& composite, const Vec3& p, double tol) {
    double dist = 0.0;
    bool unique = true;
    composite.surface_normal(p, dist, unique, false, tol);
    // The negated test counts a NaN distance as on the surface.
    return !(std::fabs(dist) > tol);
}

MemberNormal member_normal(const Geometry& member, const Vec3& p, bool in_plane, double tol) {
    MemberNormal r;
    r.normal = surface_normal_world(member, p, tol, in_plane, r.dist, r.unique).normal;
    return r;
}

namespace {

// The linear part of to_world has orthonormal rows (to within 1e-12): distances and tolerances
// keep their length.
bool is_rigid(const Transform& t) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += t.to_world[i][k] * t.to_world[j][k];
            // NaN entries fail the negated test, so such a transform is not rigid.
            if (!(std::fabs(s - (i == j ? 1.0 : 0.0)) <= 1e-12)) return false;
        }
    return t.to_world[0][3] == 0.0 && t.to_world[1][3] == 0.0 && t.to_world[2][3] == 0.0 &&
           t.to_world[3][3] == 1.0;
}

}  // namespace

bool answers_within_box(const Geometry& member) {
    return !member.planar && is_rigid(member.transform) && member.answers_within_local_box();
}

CompositeEdgeSearch::CompositeEdgeSearch(const Vec3& p, double tol)
    : p_(p), tol_(tol), member_edge_tol_(float_tolerance(length(p))) {}

bool CompositeEdgeSearch::visit(const Geometry& member, double& wedge_angle, int32_t& edge_axis) {
    // Members whose cached box grown by tol misses p, or whose surface lies beyond tol, give no
    // edge.
    if (!member.cached_bounds().contains(p_, tol_)) return false;
    const MemberNormal m = member_normal(member, p_, false, tol_);
    if (std::fabs(m.dist) > tol_) return false;

    if (member.has_edges) {
        double member_wedge = 0.0;
        int32_t member_axis = 0;
        if (member.edge_at(member.to_local_point(p_), member_edge_tol_ * member.local_scale, member_wedge,
                           member_axis)) {
            Vec3 along;
            along[member_axis] = 1.0;
            const int world_axis = aligned_axis(member.to_world_direction(along));
            if (world_axis >= 0) {
                edge_axis = world_axis;
                // Only an edge along a world axis counts; a planar member reports wedge angle 0.
                wedge_angle = member.planar ? 0.0 : member_wedge;
                return true;
            }
        }
    }

    const int facing = aligned_axis(normalized(m.normal));
    if (facing < 0) return false;
    if (first_facing_axis_ < 0) {
        first_facing_axis_ = facing;
    } else if (facing != first_facing_axis_) {
        wedge_angle = RIGHT_ANGLE;
        // Axes are 0 to 2, so 3 minus two distinct axes is the third: faces along 0 and 2 meet in
        // an edge along 1.
        edge_axis = 3 - first_facing_axis_ - facing;
        return true;
    }
    return false;
}
