#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "geometry/aabb.h"

// A binary bounding-volume hierarchy over numbered boxes. Each node splits its boxes at the
// median of their centres along the widest extent of those centres (ties, and centres that are
// not numbers, in the order of the box numbers), so the depth stays near log2 of the count even
// for coincident boxes. Every node may carry a reach, the largest of a number given per box below
// it. Queries walk it with a fixed stack and allocate nothing; which boxes a query reaches does
// not depend on the order of the walk.
class BoxHierarchy {
public:
    struct Node {
        Aabb box;  // union of the boxes below
        // The largest reach of the boxes below (set_reaches()); 0 until set.
        double reach = 0.0;
        // A leaf holds items[first, first + count); an internal node has count 0 and two children.
        int32_t first = 0;
        int32_t count = 0;
        int32_t left = -1;
        int32_t right = -1;
    };

    // Leaves hold at most this many boxes.
    static constexpr int32_t LEAF_ITEMS = 2;
    // Deeper than any hierarchy of fewer than 2^40 boxes.
    static constexpr int STACK_SIZE = 96;

    explicit BoxHierarchy(const std::vector<Aabb>& boxes);

    // Gives every node the largest of reach[item] over the items below it (NaN counts as
    // infinite). `reach` holds one value per box.
    void set_reaches(const std::vector<double>& reach);

    // Walks the nodes that enter(node) admits, a child only when its parent was admitted, and
    // calls visit(item) for the items of every admitted leaf, until one answers true; returns
    // whether one did.
    template <typename Enter, typename Visit>
    bool any_item(Enter&& enter, Visit&& visit) const {
        if (nodes_.empty()) return false;
        std::array<int32_t, STACK_SIZE> stack;
        int top = 0;
        stack[top++] = 0;
        while (top > 0) {
            const Node& node = nodes_[stack[--top]];
            if (!enter(node)) continue;
            if (node.count > 0) {
                for (int32_t i = node.first; i < node.first + node.count; ++i)
                    if (visit(items_[i])) return true;
                continue;
            }
            stack[top++] = node.right;
            stack[top++] = node.left;
        }
        return false;
    }

    // Calls visit(item) for every item whose leaf's box grown by `grow` holds p, until one
    // answers true; returns whether one did.
    template <typename Visit>
    bool any_near(const Vec3& p, double grow, Visit&& visit) const {
        return any_item([&](const Node& node) { return node.box.contains(p, grow); }, visit);
    }

    // The smallest item above `after` whose leaf's box grown by `grow` holds p, or -1: calling
    // it again with the item found lists those items in ascending order.
    int32_t next_near(const Vec3& p, double grow, int32_t after) const {
        int32_t next = -1;
        any_near(p, grow, [&](int32_t item) {
            if (item > after && (next < 0 || item < next)) next = item;
            return false;
        });
        return next;
    }

    // Calls offer(item) for the items of every leaf whose bound (its box's signed distance
    // from p, less `slack`) does not exceed `best`, nearer child first; offer may lower best.
    template <typename Offer>
    void search_nearest(const Vec3& p, double slack, const double& best, Offer&& offer) const {
        if (nodes_.empty()) return;
        std::array<Reach, STACK_SIZE> stack;
        int top = 0;
        stack[top++] = reach(0, p);
        while (top > 0) {
            const Reach entry = stack[--top];
            if (entry.beyond(best + slack)) continue;
            const Node& node = nodes_[entry.node];
            if (node.count > 0) {
                for (int32_t i = node.first; i < node.first + node.count; ++i) offer(items_[i]);
                continue;
            }
            const Reach left = reach(node.left, p);
            const Reach right = reach(node.right, p);
            const bool left_first = !right.nearer_than(left);
            stack[top++] = left_first ? right : left;
            stack[top++] = left_first ? left : right;
        }
    }

    // signed_distance(box, p), inline for the walks.
    static double box_distance(const Aabb& box, const Vec3& p) {
        const Reach r = measure(box, p);
        return r.outside_squared > 0.0 ? std::sqrt(r.outside_squared) : r.deepest;
    }

    const std::vector<Node>& nodes() const { return nodes_; }
    const std::vector<int32_t>& items() const { return items_; }

private:
    // How far p lies from a node's box, without the square root of signed_distance.
    struct Reach {
        int32_t node;
        double outside_squared;  // squared distance to the box, 0 inside
        double deepest;          // largest per-axis excess (negative inside)

        // The signed distance exceeds `limit`.
        bool beyond(double limit) const {
            if (outside_squared > 0.0) return limit < 0.0 || outside_squared > limit * limit;
            return deepest > limit;
        }
        // A cheaper order than by signed distance; it only steers the walk.
        bool nearer_than(const Reach& o) const {
            if (outside_squared != o.outside_squared) return outside_squared < o.outside_squared;
            return deepest < o.deepest;
        }
    };

    static Reach measure(const Aabb& box, const Vec3& p) {
        Reach r;
        const double dx = std::max(box.min.x - p.x, p.x - box.max.x);
        const double dy = std::max(box.min.y - p.y, p.y - box.max.y);
        const double dz = std::max(box.min.z - p.z, p.z - box.max.z);
        const double ox = std::max(dx, 0.0);
        const double oy = std::max(dy, 0.0);
        const double oz = std::max(dz, 0.0);
        r.outside_squared = ox * ox + oy * oy + oz * oz;
        r.deepest = std::max({dx, dy, dz});
        return r;
    }

    Reach reach(int32_t node, const Vec3& p) const {
        Reach r = measure(nodes_[node].box, p);
        r.node = node;
        return r;
    }

    int32_t build(const std::vector<Aabb>& boxes, int32_t first, int32_t count);

    std::vector<Node> nodes_;
    std::vector<int32_t> items_;
};
