#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/geometry.h"

// Helpers shared by the composite shapes. A composite's frame is the world frame; its members
// keep their own transforms, so every query is mapped into the member's frame first.

// The slice of a composite: one slice per member, null for members that use no slices.
class MemberSlices final : public ShapeSlice {
public:
    std::vector<std::unique_ptr<const ShapeSlice>> of_member;
    const ShapeSlice* member(std::size_t i) const { return of_member[i].get(); }
};

// The slices of the members at the world point p, made by each member that uses slices.
std::unique_ptr<const ShapeSlice> slice_members(const std::vector<const Geometry*>& members, const Vec3& p);

// The member's contains() for a world point and world tolerance; `slice` is null or the member's
// own slice.
bool member_contains(const Geometry& member, const Vec3& p, const ShapeSlice* slice, double tol);

// The composite's own surface passes within tol of p (the first test of its edge search).
bool on_surface(const Geometry& composite, const Vec3& p, double tol);

// A member's world unit normal, world signed distance and uniqueness at a world point.
struct MemberNormal {
    Vec3 normal;
    double dist = 1.0;
    bool unique = true;
};
MemberNormal member_normal(const Geometry& member, const Vec3& p, bool in_plane, double tol);

// The member's answers never reach beyond its cached world box: its signed distance at any point
// is at least the box's signed distance there, and it holds no point outside the box grown by
// the tolerance (both up to rounding). True for balls and boxes that are not sheets, placed by a
// rotation and a translation; other members answer false, so that searches ask them as they are.
bool answers_within_box(const Geometry& member);

// Edge search over the members of a composite whose own surface passes within tol of p.
// visit() examines one member; it answers true (with wedge_angle and edge_axis set) when the
// member has a world-aligned edge at p or when it is the second member whose surface at p
// faces a different world axis than the first.
class CompositeEdgeSearch {
public:
    CompositeEdgeSearch(const Vec3& p, double tol);
    bool visit(const Geometry& member, double& wedge_angle, int32_t& edge_axis);

private:
    Vec3 p_;
    double tol_;
    double member_edge_tol_;  // float tolerance of |p|, before the member's scale
    int first_facing_axis_ = -1;
};
