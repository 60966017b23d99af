#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/aabb.h"
#include "geometry/geometry.h"

// A bounding-volume hierarchy over the world boxes of a union's members, for asking whether the
// union's contains() keeps one answer around a point. A member whose contains() is false farther
// than reach·tol from its box (its contains_reach()) need not be asked about points far from it;
// members of unknown reach are asked about every point.
class MemberReachTree {
public:
    explicit MemberReachTree(const std::vector<std::shared_ptr<Geometry>>& members);

    // Every member that may hold a point within `radius` of the world point p keeps one answer
    // there (member_contains_fixed_within()), for tolerances up to tol.
    bool fixed_within(const Vec3& p, double radius, double tol) const;
    // The largest reach of the members (0 without members).
    double reach() const { return reach_; }

    // Members at leaves hold at most this many.
    static constexpr std::size_t LEAF_MEMBERS = 4;

private:
    struct Node {
        Aabb box;            // union of the members' boxes
        double reach = 0.0;  // largest reach of the members
        int32_t begin = 0;   // members order_[begin, end)
        int32_t end = 0;
        int32_t left = -1;  // children (-1 for a leaf)
        int32_t right = -1;
    };
    struct Member {
        const Geometry* shape;
        Aabb box;
        double reach;
    };

    int32_t build(int32_t begin, int32_t end);

    std::vector<Member> order_;
    std::vector<Node> nodes_;
    std::vector<const Geometry*> unbounded_;
    double reach_ = 0.0;
};
