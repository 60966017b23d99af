#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/box_grid.h"
#include "geometry/box_hierarchy.h"
#include "geometry/geometry.h"

class MemberSlices;

// The searches of a union over its members' cached world boxes, for groups too large to ask every
// member. They answer as a union that asks its members in list order does:
// - contains: some member holds the point;
// - nearest: the smallest distance, and among members at exactly that distance the first in the
//   list;
// - the edge search visits the members near the point in list order.
//
// They skip members by their boxes. A member whose answers stay within its box
// (answers_within_box()) is skipped when its box, grown by the tolerance and a rounding allowance
// far above the few units in the last place the members' arithmetic loses, rules it out; then the
// answers are exactly those of the list. Other members are asked wherever their leaf box in the
// hierarchy, grown likewise, does not rule them out, on the understanding that a shape holds no
// point and has no surface nearer than its box allows (its bounds hold it): where a member breaks
// that, the union's answer may differ from the list's.
//
// When every member's answers stay within its box, contains (and the nearest search for a point
// inside a member) first looks the point up in a uniform grid of the member boxes. Queries are
// const, allocate nothing and may run on many threads at once.
class MemberIndex {
public:
    explicit MemberIndex(const std::vector<std::shared_ptr<Geometry>>& members);

    // Whether member_contains() holds for some member; `slices` is null or the members' slices.
    bool contains(const Vec3& p, const MemberSlices* slices, double tol) const;
    // Replaces (normal, dist, unique) by the answer of the nearest member when its world distance
    // is below `dist` (the caller's start value).
    void nearest(const Vec3& p, bool in_plane, double tol, Vec3& normal, double& dist, bool& unique) const;
    // Calls visit(member) for the members whose box grown by tol may hold p (a superset), in list
    // order, until one returns true; returns whether one did.
    template <typename Visit>
    bool any_member_near(const Vec3& p, double tol, Visit&& visit) const {
        for (int32_t m = hierarchy_.next_near(p, tol, -1); m >= 0; m = hierarchy_.next_near(p, tol, m))
            if (visit(*members_[static_cast<std::size_t>(m)])) return true;
        return false;
    }

    // Every member's answers stay within its box, and contains() reads the grid.
    bool all_bounded() const { return grid_ != nullptr; }
    const BoxHierarchy& hierarchy() const { return hierarchy_; }

private:
    // What the searches know of a member without asking it.
    struct MemberBox {
        Aabb box;  // the member's cached world box
        // Rounding allowance of distances measured near the box, for a point at the origin.
        double slack = 0.0;
        // answers_within_box(member): the box bounds the member's answers.
        bool bounds_answers = false;
    };

    std::vector<std::shared_ptr<Geometry>> members_;
    std::vector<MemberBox> boxes_;
    // Largest MemberBox::slack.
    double largest_slack_ = 0.0;
    BoxHierarchy hierarchy_;
    // Null unless every member's answers stay within its box.
    std::unique_ptr<const BoxGrid> grid_;
};
