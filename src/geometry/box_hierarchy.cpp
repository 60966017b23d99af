/*
 * Builds a BoxHierarchy top-down, appending each node before its children so that children always
 * sit after their parent, and fills reaches bottom-up from that order. Only items_ is reordered;
 * the boxes keep their numbers.
 */
#include "geometry/box_hierarchy.h"

#include <algorithm>
#include <cmath>

namespace {

// The centre coordinate a box is sorted by; NaN sorts last.
double key(const Aabb& box, int axis) {
    const double c = box.centre()[axis];
    return std::isnan(c) ? INFINITY : c;
}

}  // namespace

BoxHierarchy::BoxHierarchy(const std::vector<Aabb>& boxes) {
    // No boxes leave no nodes, and every walk returns at once.
    if (boxes.empty()) return;
    items_.resize(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) items_[i] = static_cast<int32_t>(i);
    // Leaves hold one or two boxes, so fewer than 2n nodes are made and the reserve holds them
    // all.
    nodes_.reserve(2 * boxes.size());
    build(boxes, 0, static_cast<int32_t>(boxes.size()));
}

void BoxHierarchy::set_reaches(const std::vector<double>& reach) {
    // Children follow their parent in the node list, so a backward pass sees them first.
    for (auto node = nodes_.rbegin(); node != nodes_.rend(); ++node) {
        // Starting at 0, a node's reach is never negative.
        double largest = 0.0;
        if (node->count > 0) {
            for (int32_t i = node->first; i < node->first + node->count; ++i) {
                const double r = reach[static_cast<std::size_t>(items_[i])];
                largest = std::max(largest, std::isnan(r) ? INFINITY : r);
            }
        } else {
            largest = std::max(nodes_[node->left].reach, nodes_[node->right].reach);
        }
        node->reach = largest;
    }
}

int32_t BoxHierarchy::build(const std::vector<Aabb>& boxes, int32_t first, int32_t count) {
    const int32_t index = static_cast<int32_t>(nodes_.size());
    nodes_.emplace_back();
    Aabb box;
    Aabb centres;
    for (int32_t i = first; i < first + count; ++i) {
        box.include(boxes[items_[i]]);
        centres.include(boxes[items_[i]].centre());
    }
    nodes_[index].box = box;
    if (count <= LEAF_ITEMS) {
        nodes_[index].first = first;
        nodes_[index].count = count;
        return index;
    }
    const Vec3 extent = centres.max - centres.min;
    // Ties in extent prefer x, then y.
    const int axis = extent.x >= extent.y && extent.x >= extent.z ? 0 : (extent.y >= extent.z ? 1 : 2);
    const int32_t half = count / 2;
    // Ordering by centre and then by box number is total, so the split is the same for any
    // arrangement nth_element leaves. Example: 5 boxes split into 2 (a leaf) and 3, which splits
    // into 1 and 2.
    std::nth_element(items_.begin() + first, items_.begin() + first + half, items_.begin() + first + count,
                     [&](int32_t a, int32_t b) {
                         const double ca = key(boxes[a], axis);
                         const double cb = key(boxes[b], axis);
                         return ca < cb || (ca == cb && a < b);
                     });
    const int32_t left = build(boxes, first, half);
    const int32_t right = build(boxes, first + half, count - half);
    nodes_[index].left = left;
    nodes_[index].right = right;
    return index;
}
