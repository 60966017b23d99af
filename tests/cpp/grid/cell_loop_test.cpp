/*
 * Tests how the cell loop is laid out over an index box. make_loop_description clamps a span to a
 * reach and picks an axis order; for_each_outer_pair walks the two outermost axes of that order.
 * The expected orders are always cyclic rotations that start at the outermost axis. IndexBox holds
 * half-open ranges, and Extents maps them to row-major offsets.
 */
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "core/index_box.h"
#include "grid/cell_loop.h"

namespace {

// A reach this wide clamps none of the spans used below.
constexpr IndexBox EVERYWHERE = {0, 1000, 0, 1000, 0, 1000};

TEST(LoopDescription, OutermostAxisHasTheLargestExtentTiesGoToTheLaterAxis) {
    struct Case {
        IndexBox span;
        std::array<int, 3> order;
    };
    const Case cases[] = {
        {{0, 4, 0, 4, 0, 3}, {1, 2, 0}},  // tie x, y -> y
        {{0, 5, 0, 5, 0, 5}, {2, 0, 1}},  // all tie -> z
        {{0, 6, 0, 5, 0, 5}, {0, 1, 2}},
        {{2, 3, 0, 0, 7, 7}, {0, 1, 2}},  // x only non-empty axis
        {{0, 0, 0, 0, 0, 0}, {2, 0, 1}},  // all empty -> z
    };
    for (const Case& c : cases) {
        const LoopDescription loop = make_loop_description(c.span, EVERYWHERE, false);
        EXPECT_EQ(loop.order, c.order);
        // inverse must undo order: for the case {1, 2, 0}, inverse is {2, 0, 1}.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(loop.inverse[loop.order[k]], k);
    }
}

TEST(LoopDescription, BoundsAreTheSpanClampedToTheReach) {
    const IndexBox span = {10, 20, 0, 4, 5, 6};
    // Each axis is intersected with the reach: x [10,20)∩[12,30) = [12,20), so the extent is 8,
    // and y is cut to [0,2).
    const LoopDescription clamped = make_loop_description(span, {12, 30, 0, 2, 0, 100}, false);
    EXPECT_EQ(clamped.box, (IndexBox{12, 20, 0, 2, 5, 6}));
    EXPECT_EQ(clamped.extent(0), 8);

    // With the flag set, every upper bound grows by one (20→21, 4→5, 6→7) and is not clamped by
    // this wide reach.
    const LoopDescription extended = make_loop_description(span, {0, 100, 0, 100, 0, 100}, true);
    EXPECT_EQ(extended.box, (IndexBox{10, 21, 0, 5, 5, 7}));

    // An empty reach (nothing painted) leaves every axis empty, so no phase iterates.
    const LoopDescription unreached = make_loop_description(span, IndexBox::nothing(), false);
    int visits = 0;
    for_each_outer_pair(unreached, 1, [&](int64_t, int64_t) { ++visits; });
    EXPECT_EQ(visits, 0);
    for (int a = 0; a < 3; ++a) EXPECT_EQ(unreached.extent(a), 0);
}

TEST(LoopDescription, OuterPairsCoverTheTwoOutermostRangesOnceEach) {
    // Extents are x 3, y 4 and z 2, so y is outermost, followed by z.
    const LoopDescription loop = make_loop_description({3, 6, 1, 5, 0, 2}, EVERYWHERE, false);
    ASSERT_EQ(loop.order, (std::array<int, 3>{1, 2, 0}));
    std::vector<int> seen(4 * 2, 0);
    // The outer pairs are (y, z) with y in [1,5) and z in [0,2), which makes 8 pairs, each counted
    // in slot (y-1)*2+z.
    for_each_outer_pair(loop, 2, [&](int64_t first, int64_t second) {
        ASSERT_GE(first, 1);
        ASSERT_LT(first, 5);
        ASSERT_GE(second, 0);
        ASSERT_LT(second, 2);
#pragma omp atomic
        seen[(first - 1) * 2 + second]++;
    });
    EXPECT_EQ(seen, std::vector<int>(8, 1));
}

TEST(IndexBox, ExtentsIncludeAndIntersectionKeepHalfOpenRanges) {
    IndexBox reach = IndexBox::nothing();
    EXPECT_TRUE(reach.empty());
    reach.include({{2, 5, 0, 1, 7, 9}});
    // y widens from [0,1) to [0,3) although [3,3) is empty.
    reach.include({{4, 8, 3, 3, 6, 7}});  // an empty axis still widens the box
    EXPECT_EQ(reach, (IndexBox{{2, 8, 0, 3, 6, 9}}));
    // z is [6,9)∩[9,12), which gives [9,9), so its extent is 0.
    EXPECT_EQ(intersection(reach, {{0, 4, 1, 10, 9, 12}}), (IndexBox{{2, 4, 1, 3, 9, 9}}));
    EXPECT_EQ(intersection(reach, {{0, 4, 1, 10, 9, 12}}).extent(2), 0);
    // Axis 1 has lo 5 above hi 3: not ordered, and its extent clamps to 0.
    EXPECT_FALSE((IndexBox{{0, 2, 5, 3, 0, 1}}).ordered());
    EXPECT_EQ((IndexBox{{0, 2, 5, 3, 0, 1}}).extent(1), 0);
    // Row-major: z fastest, x slowest.
    const Extents e = extents_of({{1, 3, 0, 4, 2, 7}});
    EXPECT_EQ(e, (Extents{{2, 4, 5}}));
    EXPECT_EQ(e.count(), 40);
    EXPECT_EQ(e.index(0, 0, 1), 1u);
    EXPECT_EQ(e.index(0, 1, 0), 5u);
    // The offset is (i*4+j)*5+k, so (1,3,4) gives (4+3)*5+4 = 39, the last of 40.
    EXPECT_EQ(e.index(1, 3, 4), 39u);
}

}  // namespace
