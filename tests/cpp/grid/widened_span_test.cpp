#include <vector>

#include <gtest/gtest.h>

#include "grid/widened_span.h"

namespace {

// A 3 x 2 x 1 grid: spans widen by a cell where the grid has one, and empty axes stay empty.
TEST(WidenedSpan, OneMoreCellBelowOrAboveWhereTheGridHasIt) {
    const Grid grid = make_grid({std::vector<float>{0, 1, 2, 3}, std::vector<float>{0, 1, 2}, std::vector<float>{0, 1}});
    EXPECT_EQ(widened_above({{0, 2, 0, 2, 0, 1}}, grid), (IndexBox{{0, 3, 0, 2, 0, 1}}));  // y and z end on the grid's end
    EXPECT_EQ(widened_above({{1, 1, 0, 1, 0, 0}}, grid), (IndexBox{{1, 1, 0, 2, 0, 0}}));
    EXPECT_EQ(widened_below({{1, 3, 0, 2, 0, 1}}), (IndexBox{{0, 3, 0, 2, 0, 1}}));        // y and z start at 0
    EXPECT_EQ(widened_below({{2, 2, 1, 2, 0, 0}}), (IndexBox{{2, 2, 0, 2, 0, 0}}));
}

}  // namespace
