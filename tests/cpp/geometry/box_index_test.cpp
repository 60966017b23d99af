/*
 * Checks two box indexes, BoxGrid and BoxHierarchy, against a brute-force scan over each box set,
 * using seeded random points. For each point, the boxes that hold it within a reach must all be
 * reported by both indexes. The nearest search must offer every box within a fixed best distance.
 * After set_reaches, each node's reach must be the largest reach of the items below it, with a NaN
 * reach counting as infinity. Finally, next_near must list the same boxes as an any_near walk, in
 * ascending order.
 */
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/box_grid.h"
#include "geometry/box_hierarchy.h"

namespace {

Aabb box_at(const Vec3& lo, const Vec3& size) { return {lo, lo + size}; }

// Box sets that stress the indexes: spread out, all coincident, flat in one axis, one box.
std::vector<std::vector<Aabb>> box_sets() {
    // A fixed seed gives the same boxes on every run, so a failure reproduces.
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> at(-3.0, 3.0), size(0.0, 0.7);
    std::vector<Aabb> spread;
    for (int n = 0; n < 300; ++n) spread.push_back(box_at({at(rng), at(rng), at(rng)}, {size(rng), size(rng), size(rng)}));
    // Fifty identical boxes check that duplicates are each reported.
    const std::vector<Aabb> coincident(50, box_at({1.0, 1.0, 1.0}, {0.5, 0.5, 0.5}));
    std::vector<Aabb> flat;
    // A zero z size makes every box in this set flat at z = 0.25.
    for (int n = 0; n < 80; ++n) flat.push_back(box_at({at(rng), at(rng), 0.25}, {size(rng), size(rng), 0.0}));
    return {spread, coincident, flat, {box_at({-1.0, 0.0, 2.0}, {0.1, 0.2, 0.3})}};
}

}  // namespace

TEST(BoxIndexes, FindEveryBoxThatHoldsThePoint) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> at(-4.0, 4.0);
    const double reach = 1e-3;
    for (const std::vector<Aabb>& boxes : box_sets()) {
        const BoxHierarchy hierarchy(boxes);
        const BoxGrid grid(boxes, reach);
        std::vector<Vec3> points;
        for (int n = 0; n < 3000; ++n) points.push_back({at(rng), at(rng), at(rng)});
        // Corners of the grown boxes, just inside and just outside.
        for (const Aabb& b : boxes)
            for (const double e : {-1e-12, 0.0, 1e-12}) {
                // Grown corners, offset by e of -1e-12, 0 and 1e-12, probe just inside, on and
                // just outside the boundary of contains(p, reach).
                points.push_back({b.min.x - reach - e, b.min.y - reach - e, b.min.z - reach - e});
                points.push_back({b.max.x + reach + e, b.max.y + reach + e, b.max.z + reach + e});
            }
        for (const Vec3& p : points) {
            std::vector<int32_t> listed(grid.near(p).begin(), grid.near(p).end());
            std::vector<int32_t> walked;
            // Returning false lets the walk go on, so walked collects every near box.
            hierarchy.any_near(p, reach, [&](int32_t b) {
                walked.push_back(b);
                return false;
            });
            for (size_t b = 0; b < boxes.size(); ++b) {
                // Only boxes that hold p within reach must be found; extra boxes reported by an
                // index do not fail the test.
                if (!boxes[b].contains(p, reach)) continue;
                const auto id = static_cast<int32_t>(b);
                ASSERT_NE(std::find(listed.begin(), listed.end(), id), listed.end()) << b << " " << p.x << " " << p.y;
                ASSERT_NE(std::find(walked.begin(), walked.end(), id), walked.end()) << b << " " << p.x << " " << p.y;
            }
            // The grid's list for a cell must be in ascending index order.
            ASSERT_TRUE(std::is_sorted(listed.begin(), listed.end()));
        }
    }
}

TEST(BoxIndexes, NearestSearchOffersEveryBoxWithinTheBest) {
    // With `best` held fixed, the walk offers exactly the boxes whose distance does not exceed it.
    const std::vector<Aabb> boxes = box_sets()[0];
    const BoxHierarchy hierarchy(boxes);
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> at(-4.0, 4.0);
    for (int n = 0; n < 500; ++n) {
        const Vec3 p{at(rng), at(rng), at(rng)};
        // Each best is checked separately, including a negative one and zero.
        for (const double best : {-0.1, 0.0, 0.3, 2.0}) {
            std::vector<int32_t> offered;
            hierarchy.search_nearest(p, 0.0, best, [&](int32_t b) { offered.push_back(b); });
            for (size_t b = 0; b < boxes.size(); ++b) {
                // Only boxes whose signed distance is at most best must be offered; extra offers
                // are allowed.
                if (signed_distance(boxes[b], p) > best) continue;
                ASSERT_NE(std::find(offered.begin(), offered.end(), static_cast<int32_t>(b)), offered.end())
                    << b << " " << best;
            }
        }
    }
}

namespace {

// The items below a node, collected from the node list.
void items_below(const BoxHierarchy& h, int32_t node, std::vector<int32_t>& out) {
    const BoxHierarchy::Node& n = h.nodes()[static_cast<std::size_t>(node)];
    // A count above zero marks a leaf whose items sit at first to first + count - 1 in items();
    // other nodes recurse into left and right.
    if (n.count > 0) {
        for (int32_t i = n.first; i < n.first + n.count; ++i) out.push_back(h.items()[static_cast<std::size_t>(i)]);
        return;
    }
    items_below(h, n.left, out);
    items_below(h, n.right, out);
}

}  // namespace

TEST(BoxIndexes, NodeReachesAreTheLargestBelowAndNearItemsListInOrder) {
    std::vector<Aabb> boxes = box_sets()[0];
    // A box whose centre is not a number sorts last and breaks no split.
    boxes.push_back({{NAN, 0.0, 0.0}, {NAN, 1.0, 1.0}});
    BoxHierarchy hierarchy(boxes);
    std::vector<double> reach(boxes.size());
    // Every 37th index from 5 gets a NaN reach; the others cycle through 0, 0.01, 0.02, 0.03 and
    // 0.04.
    for (size_t i = 0; i < boxes.size(); ++i) reach[i] = i % 37 == 5 ? NAN : 0.01 * double(i % 5);
    hierarchy.set_reaches(reach);
    for (size_t n = 0; n < hierarchy.nodes().size(); ++n) {
        std::vector<int32_t> below;
        items_below(hierarchy, static_cast<int32_t>(n), below);
        double largest = 0.0;
        // A NaN reach counts as infinity, so every node above such a box must carry an infinite
        // reach.
        for (int32_t i : below) largest = std::max(largest, std::isnan(reach[size_t(i)]) ? INFINITY : reach[size_t(i)]);
        ASSERT_EQ(hierarchy.nodes()[n].reach, largest) << n;
    }
    std::vector<int32_t> all;
    // Node 0 is the root: every box, the NaN box included, must appear below it exactly once.
    items_below(hierarchy, 0, all);
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), boxes.size());
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], static_cast<int32_t>(i));

    std::mt19937 rng(12);
    std::uniform_real_distribution<double> at(-4.0, 4.0);
    for (int n = 0; n < 500; ++n) {
        const Vec3 p{at(rng), at(rng), at(rng)};
        std::vector<int32_t> walked;
        hierarchy.any_near(p, 0.1, [&](int32_t b) {
            walked.push_back(b);
            return false;
        });
        std::sort(walked.begin(), walked.end());
        std::vector<int32_t> listed;
        // Starting from -1, next_near returns the next near box after b, or a negative value when
        // none is left, so listed comes out ascending and must equal the sorted walk.
        for (int32_t b = hierarchy.next_near(p, 0.1, -1); b >= 0; b = hierarchy.next_near(p, 0.1, b)) listed.push_back(b);
        ASSERT_EQ(listed, walked);
    }
}
