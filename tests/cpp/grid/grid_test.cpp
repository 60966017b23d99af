/*
 * Tests make_grid, which takes per-axis boundary coordinates. It gives one cell fewer than
 * boundaries, and as many duals as boundaries.
 */
#include <vector>

#include <gtest/gtest.h>

#include "grid/grid.h"

namespace {

// Dual 0 lies half the last cell's width below the first boundary. For x {0,1,3} the last width is
// 2, so the dual is 0-1 = -1, followed by the centres 0.5 and 2.
TEST(Grid, DualsAreCellCentresAfterAVirtualCellAsWideAsTheLast) {
    const Grid grid = make_grid({std::vector<float>{0, 1, 3}, std::vector<float>{-1, 1}, std::vector<float>{0.1f, 0.2f, 0.4f, 0.7f}});
    EXPECT_EQ(grid.cell_count[0], 2);
    EXPECT_EQ(grid.cell_count[1], 1);
    EXPECT_EQ(grid.cell_count[2], 3);
    EXPECT_EQ(grid.duals[0], (std::vector<float>{-1.0f, 0.5f, 2.0f}));
    EXPECT_EQ(grid.duals[1], (std::vector<float>{-2.0f, 0.0f}));
    // Each dual is rounded once from the double-precision value of the float inputs.
    const std::vector<float>& b = grid.boundaries[2];
    EXPECT_EQ(grid.duals[2][0], static_cast<float>(double(b[0]) - (0.5 * double(b[3]) - 0.5 * double(b[2]))));
    EXPECT_EQ(grid.duals[2][2], static_cast<float>(0.5 * double(b[2]) + 0.5 * double(b[1])));
}

// An axis with one coordinate, or with none, makes the process exit with code 1 and the
// internal-error text.
TEST(GridDeathTest, AnAxisNeedsTwoCoordinates) {
    EXPECT_EXIT(make_grid({std::vector<float>{0, 1}, std::vector<float>{0}, std::vector<float>{0, 1}}),
                ::testing::ExitedWithCode(1), "An internal error has occured");
    EXPECT_EXIT(make_grid({std::vector<float>{0, 1}, std::vector<float>{0, 1}, std::vector<float>{}}),
                ::testing::ExitedWithCode(1), "An internal error has occured");
}

}  // namespace
