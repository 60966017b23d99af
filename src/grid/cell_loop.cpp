/*
 * Clamps a span to the reachable box and orders the loop axes cyclically, starting from the axis
 * with the largest extent.
 */
#include "grid/cell_loop.h"

LoopDescription make_loop_description(const IndexBox& span, const IndexBox& reach, bool extend_by_one) {
    IndexBox taken = span;
    if (extend_by_one)
        for (int a = 0; a < 3; ++a) taken[2 * a + 1] += 1;
    LoopDescription loop;
    loop.box = intersection(taken, reach);
    int outer = 2;
    // A strict > keeps the later axis on ties. For example, extents (4, 4, 2) give outer axis 1
    // and order (1, 2, 0).
    for (int a : {1, 0})
        if (loop.extent(a) > loop.extent(outer)) outer = a;
    for (int k = 0; k < 3; ++k) {
        loop.order[k] = (outer + k) % 3;
        loop.inverse[loop.order[k]] = k;
    }
    return loop;
}
