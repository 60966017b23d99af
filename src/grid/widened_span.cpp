/*
 * Widens a span by one cell per non-empty axis, below or above, without leaving the grid's index
 * range.
 */
#include "grid/widened_span.h"

IndexBox widened_below(const IndexBox& span) {
    IndexBox widened = span;
    for (int a = 0; a < 3; ++a)
        if (widened[2 * a] > 0 && !widened.empty(a)) widened[2 * a] -= 1;
    return widened;
}

IndexBox widened_above(const IndexBox& span, const Grid& grid) {
    IndexBox widened = span;
    for (int a = 0; a < 3; ++a)
        if (!widened.empty(a) && widened[2 * a + 1] < grid.cell_count[a]) widened[2 * a + 1] += 1;
    return widened;
}
