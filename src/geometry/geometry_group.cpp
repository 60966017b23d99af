/*
 * GeometryGroup acts as the union of its members. contains() is true when any member holds the
 * point, and surface_normal() takes the nearest member's answer. Above ASKS_EVERY_MEMBER members,
 * these queries go through a MemberIndex instead of loops. The constructor fills every member's
 * bounds cache and enables slices only when all slicing members share one slice axis.
 * contains_fixed_within() and contains_reach() share a MemberReach, built once on first use, which
 * holds the member boxes and reaches in a BoxHierarchy.
 */
#include "geometry/geometry_group.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "geometry/composite.h"
#include "geometry/contains_clearance.h"
#include "geometry/surface_normal.h"

// ---------------------------------------------------------------------------------------------
// GeometryGroup

namespace {

bool any_has_edges(const std::vector<std::shared_ptr<Geometry>>& members) {
    for (const auto& m : members)
        if (m->has_edges) return true;
    return false;
}

std::shared_ptr<const MemberIndex> index_for(const std::vector<std::shared_ptr<Geometry>>& members) {
    // At or below the threshold no index is built, and every query loops over all members.
    if (members.size() <= GeometryGroup::ASKS_EVERY_MEMBER) return nullptr;
    return std::make_shared<const MemberIndex>(members);
}

}  // namespace

GeometryGroup::GeometryGroup(std::vector<std::shared_ptr<Geometry>> members_in)
    : Geometry(Transform::identity(), any_has_edges(members_in)),
      members(std::move(members_in)),
      member_index(index_for(members)) {
    bool axis_known = false;
    for (const auto& m : members) {
        // Filling each member's bounds here keeps later parallel queries off their locks.
        m->cached_bounds();
        if (!m->uses_slices()) continue;
        // axis_index and slice_axis_ come from the first member that uses slices.
        if (!axis_known) {
            uses_slices_ = true;
            axis_known = true;
            axis_index = m->axis_index;
            slice_axis_ = m->slice_axis();
        } else if (m->slice_axis() != slice_axis_) {
            slice_conflict = true;
            uses_slices_ = false;
            break;
        }
    }
}

Aabb GeometryGroup::bounds() const {
    Aabb box;
    for (const auto& m : members) box.include(m->cached_bounds());
    return box;
}

bool GeometryGroup::contains(const Vec3& p, const ShapeSlice* slice, double tol) const {
    // Only a group whose members slice along one axis makes slices (slice_at()).
    const auto* slices = uses_slices_ ? static_cast<const MemberSlices*>(slice) : nullptr;
    if (member_index) return member_index->contains(p, slices, tol);
    // slices->member(i) lines up with members[i] because slice_at() passes the members to
    // slice_members() in this same order.
    for (std::size_t i = 0; i < members.size(); ++i)
        if (member_contains(*members[i], p, slices ? slices->member(i) : nullptr, tol)) return true;
    return false;
}

bool GeometryGroup::edge_at(const Vec3& p, double tol, double& wedge_angle, int32_t& edge_axis) const {
    // Edges are searched only at points on the group's own surface.
    if (!on_surface(*this, p, tol)) return false;
    CompositeEdgeSearch search(p, tol);
    auto visit = [&](const Geometry& m) { return search.visit(m, wedge_angle, edge_axis); };
    if (member_index) return member_index->any_member_near(p, tol, visit);
    for (const auto& m : members)
        if (visit(*m)) return true;
    return false;
}

std::unique_ptr<const ShapeSlice> GeometryGroup::slice_at(const Vec3& p) const {
    if (!uses_slices_) return nullptr;
    std::vector<const Geometry*> shapes;
    for (const auto& m : members) shapes.push_back(m.get());
    return slice_members(shapes, p);
}

bool GeometryGroup::within_axial_extent(const Vec3& p, double tol) const {
    // Only the first member decides; an empty group is never within extent.
    return !members.empty() && members.front()->within_axial_extent(p, tol);
}

Vec2 GeometryGroup::planar_normal(const Vec3& p, double& dist, bool& unique, double tol) const {
    Vec2 best;
    for (size_t i = 0; i < members.size(); ++i) {
        double d = 0.0;
        bool u = true;
        const Vec2 n = members[i]->planar_normal(p, d, u, tol);
        // The first member sets dist whatever the caller passed in. An empty group leaves a
        // default normal and DBL_MAX.
        if (i == 0 || d < dist) {
            best = n;
            dist = d;
            unique = u;
        }
    }
    if (members.empty()) dist = DBL_MAX;
    return best;
}

Vec3 GeometryGroup::surface_normal(const Vec3& p, double& dist, bool& unique, bool in_plane, double tol) const {
    Vec3 normal;
    unique = true;
    if (member_index) {
        dist = 1e20;
        member_index->nearest(p, in_plane, tol, normal, dist, unique);
        return normal;
    }
    dist = DBL_MAX;
    for (const auto& m : members) {
        const MemberNormal r = member_normal(*m, p, in_plane, tol);
        // The strict comparison keeps the earlier of two members at equal distance.
        if (r.dist < dist) {
            normal = r.normal;
            dist = r.dist;
            unique = r.unique;
        }
    }
    return normal;
}

bool GeometryGroup::uses_slices() const { return uses_slices_; }

int32_t GeometryGroup::slice_axis() const { return uses_slices_ ? slice_axis_ : axis_index; }

// ---------------------------------------------------------------------------------------------
// Neighbourhoods of one answer

const GeometryGroup::MemberReach& GeometryGroup::member_reach() const {
    // call_once builds the state once even when several threads ask first.
    std::call_once(member_reach_once_, [this] {
        std::vector<Aabb> boxes;
        std::vector<double> reach;
        double largest = 0.0;
        for (const auto& m : members) {
            boxes.push_back(m->cached_bounds());
            const double r = m->contains_reach();
            reach.push_back(r);
            // A reach that is not a number counts as unknown.
            largest = std::isfinite(r) ? std::max(largest, r) : INFINITY;
        }
        auto state = std::make_unique<MemberReach>(MemberReach{BoxHierarchy(boxes), boxes, std::move(reach), largest});
        // Runs after the reach vector has been moved into state, so the hierarchy reads the stored
        // copy.
        state->hierarchy.set_reaches(state->reach);
        member_reach_ = std::move(state);
    });
    return *member_reach_;
}

// The first lambda prunes hierarchy nodes whose whole subtree is beyond reach. The second flags a
// member that could hold a point near p yet cannot vouch for one fixed answer. With no flagged
// member, the union cannot change within radius.
bool GeometryGroup::contains_fixed_within(const Vec3& p, double radius, double tol) const {
    const MemberReach& state = member_reach();
    // Every member that may hold a point within `radius` of p keeps one answer there.
    const bool changes = state.hierarchy.any_item(
        [&](const BoxHierarchy::Node& node) { return !beyond_reach(node.box, node.reach, p, radius, tol); },
        [&](int32_t m) {
            const std::size_t i = static_cast<std::size_t>(m);
            return !beyond_reach(state.boxes[i], state.reach[i], p, radius, tol) &&
                   !member_contains_fixed_within(*members[i], p, radius, tol);
        });
    return !changes;
}

// The largest member reach bounds the union, since every member lies inside the group's bounds.
double GeometryGroup::contains_reach() const { return member_reach().largest; }
