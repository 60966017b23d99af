#pragma once

#include <array>
#include <cstdint>

#include "core/index_box.h"

// The index box a phase visits and the order of its loops.
struct LoopDescription {
    // Global cell (or node) indices along x, y and z.
    IndexBox box{};
    // Axes from outermost to innermost, and for each axis its position in that order.
    std::array<int, 3> order{};
    std::array<int, 3> inverse{};

    int64_t lower(int axis) const { return box.lower(axis); }
    int64_t upper(int axis) const { return box.upper(axis); }
    bool empty(int axis) const { return box.empty(axis); }
    // Number of indices on an axis, 0 when empty.
    int64_t extent(int axis) const { return box.extent(axis); }
};

// Clamps the span to the index box that structures reach and orders the axes cyclically from the
// one of largest extent (ties go to the later axis; z when all are empty). With
// `extend_by_one`, each span end is taken one index further.
LoopDescription make_loop_description(const IndexBox& span, const IndexBox& reach, bool extend_by_one);

// Runs body(first, second) for every index pair of the two outermost axes of the loop, the pairs
// spread over `threads` threads with dynamic scheduling in chunks of one. Indices are global.
template <typename Body>
void for_each_outer_pair(const LoopDescription& loop, int threads, Body&& body) {
    const int a0 = loop.order[0];
    const int a1 = loop.order[1];
    const int64_t n0 = loop.extent(a0);
    const int64_t n1 = loop.extent(a1);
    const int64_t total = n0 * n1;
    if (total == 0 || loop.empty(loop.order[2])) return;
    const int64_t lo0 = loop.lower(a0);
    const int64_t lo1 = loop.lower(a1);
#pragma omp parallel for schedule(nonmonotonic : dynamic, 1) num_threads(threads)
    for (int64_t flat = 0; flat < total; ++flat) body(lo0 + flat / n1, lo1 + flat % n1);
}

// Runs body(cell) for every cell (global indices x, y, z) of the loop: the pairs of the two
// outermost axes spread over `threads` threads as above, the innermost axis ascending within a
// pair.
template <typename Body>
void for_each_cell(const LoopDescription& loop, int threads, Body&& body) {
    const int inner = loop.order[2];
    const int64_t inner_lower = loop.lower(inner);
    const int64_t inner_upper = loop.upper(inner);
    for_each_outer_pair(loop, threads, [&](int64_t first, int64_t second) {
        int64_t cell[3];
        cell[loop.order[0]] = first;
        cell[loop.order[1]] = second;
        for (int64_t n = inner_lower; n < inner_upper; ++n) {
            cell[inner] = n;
            body(cell);
        }
    });
}
