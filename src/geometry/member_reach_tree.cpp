/*
 * Members of finite contains_reach() go into order_, whose ranges build() halves recursively at
 * the median box centre along the axis where the centres spread most; each node keeps its members'
 * joint box and largest reach. Members of infinite or NaN reach go into unbounded_ instead.
 * fixed_within() asks every unbounded member first, then walks the tree with a fixed-size stack.
 * It skips each node or member that beyond_reach() rules out and asks the rest, and a single
 * member that does not keep one answer makes the whole answer false.
 */
#include "geometry/member_reach_tree.h"

#include <algorithm>
#include <cmath>

#include "geometry/contains_clearance.h"

namespace {

// Deep enough for any tree of halved member ranges.
constexpr int STACK_DEPTH = 128;

}  // namespace

MemberReachTree::MemberReachTree(const std::vector<std::shared_ptr<Geometry>>& members) {
    for (const auto& m : members) {
        const double reach = m->contains_reach();
        // Infinite and NaN reaches both fail isfinite, and either one makes reach_ infinite.
        if (std::isfinite(reach)) {
            reach_ = std::max(reach_, reach);
            order_.push_back({m.get(), m->cached_bounds(), reach});
        } else {  // NaN counts as unknown
            reach_ = INFINITY;
            unbounded_.push_back(m.get());
        }
    }
    if (!order_.empty()) build(0, static_cast<int32_t>(order_.size()));
}

int32_t MemberReachTree::build(int32_t begin, int32_t end) {
    const int32_t index = static_cast<int32_t>(nodes_.size());
    // The slot is taken before recursing, so the root is node 0 and a parent comes before its
    // children; the node is written only once both child indices are known.
    nodes_.push_back({});
    Node node;
    node.begin = begin;
    node.end = end;
    Aabb centres;
    for (int32_t i = begin; i < end; ++i) {
        node.box.include(order_[i].box);
        node.reach = std::max(node.reach, order_[i].reach);
        centres.include(order_[i].box.centre());
    }
    if (static_cast<std::size_t>(end - begin) > LEAF_MEMBERS) {
        const Vec3 extent = centres.max - centres.min;
        // Ties favour x, then y, so when every centre is equal the split is along x.
        const int axis = extent.x >= extent.y && extent.x >= extent.z ? 0 : (extent.y >= extent.z ? 1 : 2);
        const int32_t middle = begin + (end - begin) / 2;
        std::nth_element(order_.begin() + begin, order_.begin() + middle, order_.begin() + end,
                         [axis](const Member& a, const Member& b) { return a.box.centre()[axis] < b.box.centre()[axis]; });
        node.left = build(begin, middle);
        node.right = build(middle, end);
    }
    nodes_[index] = node;
    return index;
}

bool MemberReachTree::fixed_within(const Vec3& p, double radius, double tol) const {
    for (const Geometry* m : unbounded_)
        if (!member_contains_fixed_within(*m, p, radius, tol)) return false;
    // With only unbounded members, or none at all, the loop above has already settled the answer.
    if (nodes_.empty()) return true;
    int32_t stack[STACK_DEPTH];
    int depth = 0;
    stack[depth++] = 0;
    while (depth > 0) {
        const Node& node = nodes_[stack[--depth]];
        if (beyond_reach(node.box, node.reach, p, radius, tol)) continue;
        if (node.left < 0) {
            for (int32_t i = node.begin; i < node.end; ++i) {
                const Member& m = order_[i];
                if (beyond_reach(m.box, m.reach, p, radius, tol)) continue;
                if (!member_contains_fixed_within(*m.shape, p, radius, tol)) return false;
            }
            continue;
        }
        // The tree halves its ranges, so its depth stays far below the stack's.
        stack[depth++] = node.right;
        // Left is pushed last so it is popped first, visiting members roughly in order_.
        stack[depth++] = node.left;
    }
    return true;
}
