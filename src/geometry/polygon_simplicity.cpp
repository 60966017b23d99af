/*
 * Decides whether a closed polygon is simple with a margin. It first rejects fewer than three
 * vertices, non-finite coordinates and flat bounding boxes. It then checks each corner's two edges
 * for folding back. Finally it buckets every edge into a uniform grid over the box and runs
 * segments_meet only on pairs that share a cell. The grid uses a counting-sort layout: count
 * becomes per-cell start offsets, fill advances within them, and edges holds the edge indices cell
 * by cell. Both the grid's size and the estimated number of pair tests are capped, so a crowded
 * region returns false instead of running long.
 */
#include "geometry/polygon_simplicity.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "geometry/polygon.h"

namespace {

double cross(const Vec2& a, const Vec2& b) { return a.x * b.y - a.y * b.x; }

// Edge-pair tests allowed per edge (beyond a fixed allowance) before the proof is given up.
constexpr double PAIR_TESTS_PER_EDGE = 64.0;
// With 64 per edge, a 1000-edge polygon may use up to 1e5 + 64000 = 164000 grid entries and,
// separately, as many estimated pair tests.
constexpr double PAIR_TESTS_ALLOWED = 1e5;
// Smallest separation, relative to the polygon's size, that counts as room to spare.
constexpr double SEPARATION = 1e-9;

// The two segments a-b and c-d cross or come within `gap` of each other.
bool segments_meet(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d, double gap) {
    // o1 and o2 give the sides of c and d relative to line a-b; o3 and o4 give the sides of a and
    // b relative to c-d.
    const double o1 = cross(b - a, c - a);
    const double o2 = cross(b - a, d - a);
    const double o3 = cross(d - c, a - c);
    const double o4 = cross(d - c, b - c);
    // Strictly opposite signs on both lines is a proper crossing; touching or collinear cases fall
    // through to the distance test.
    if (((o1 > 0.0 && o2 < 0.0) || (o1 < 0.0 && o2 > 0.0)) && ((o3 > 0.0 && o4 < 0.0) || (o3 < 0.0 && o4 > 0.0)))
        return true;
    // When two segments do not cross, their closest approach is at an endpoint of one of them, so
    // four point-to-segment distances cover it.
    const double nearest = std::min({segment_distance(a, c, d), segment_distance(b, c, d), segment_distance(c, a, b),
                                     segment_distance(d, a, b)});
    // A NaN distance counts as meeting.
    return !(nearest > gap);
}

}  // namespace

bool polygon_clearly_simple(const std::vector<Vec2>& v) {
    const std::size_t n = v.size();
    if (n < 3) return false;
    Vec2 lo{INFINITY, INFINITY};
    Vec2 hi{-INFINITY, -INFINITY};
    for (const Vec2& p : v) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
    }
    // size includes the coordinates' magnitudes as well as the extents. For a box from (1000,1000)
    // to (1001,1002), size is 1002 and gap is about 1.0e-6.
    const double size = std::max({hi.x - lo.x, hi.y - lo.y, std::fabs(lo.x), std::fabs(lo.y), std::fabs(hi.x),
                                  std::fabs(hi.y)});
    const double gap = SEPARATION * size;
    // This also keeps cell_x and cell_y positive for the grid below.
    if (!(hi.x - lo.x > gap && hi.y - lo.y > gap)) return false;

    // Neighbouring edges share their vertex; they must not fold back onto each other.
    for (std::size_t k = 0; k < n; ++k) {
        // The corner at vertex k has incoming edge a-b and outgoing edge b-c; the modulo wraps k =
        // 0 round to the last vertex.
        const Vec2& a = v[(k + n - 1) % n];
        const Vec2& b = v[k];
        const Vec2& c = v[(k + 1) % n];
        if (!(std::hypot(c.x - b.x, c.y - b.y) > gap)) return false;
        // A fold shows as one edge's far end lying within gap of the other edge. The grid pass
        // skips neighbouring pairs, so this is their only test.
        if (!(segment_distance(c, a, b) > gap) || !(segment_distance(a, b, c) > gap)) return false;
    }

    // Every edge goes into the cells of a uniform grid that its box meets; pairs of edges that
    // share a cell are tested.
    const std::size_t side = std::max<std::size_t>(1, static_cast<std::size_t>(std::sqrt(double(n) / 2.0)));
    const double cell_x = (hi.x - lo.x) / double(side);
    const double cell_y = (hi.y - lo.y) / double(side);
    // Clamping keeps gap-padded coordinates outside the box, and rounding at hi, inside a valid
    // row or column.
    auto cell_of = [&](double x, double origin, double cell) {
        const double f = std::floor((x - origin) / cell);
        return static_cast<std::size_t>(std::clamp(f, 0.0, double(side - 1)));
    };
    // Cell c counts into count[c + 1], so after the prefix sum count[c] is the cell's start
    // offset.
    std::vector<std::size_t> count(side * side + 1, 0);
    // Both passes call this with the same edge, so the counting and filling passes visit identical
    // cells.
    auto for_cells = [&](std::size_t e, auto&& visit) {
        const Vec2& a = v[e];
        const Vec2& b = v[(e + 1) % n];
        const std::size_t x0 = cell_of(std::min(a.x, b.x) - gap, lo.x, cell_x);
        const std::size_t x1 = cell_of(std::max(a.x, b.x) + gap, lo.x, cell_x);
        const std::size_t y0 = cell_of(std::min(a.y, b.y) - gap, lo.y, cell_y);
        const std::size_t y1 = cell_of(std::max(a.y, b.y) + gap, lo.y, cell_y);
        for (std::size_t cx = x0; cx <= x1; ++cx)
            for (std::size_t cy = y0; cy <= y1; ++cy) visit(cx * side + cy);
    };
    const double allowed = PAIR_TESTS_ALLOWED + PAIR_TESTS_PER_EDGE * double(n);
    double entries = 0.0;
    for (std::size_t e = 0; e < n; ++e) for_cells(e, [&](std::size_t c) { ++count[c + 1]; entries += 1.0; });
    // This rejects the polygon before allocating when long edges spanning many cells would make
    // the grid too large.
    if (entries > allowed) return false;
    for (std::size_t c = 0; c < side * side; ++c) count[c + 1] += count[c];
    std::vector<uint32_t> edges(static_cast<std::size_t>(entries));
    std::vector<std::size_t> fill(count.begin(), count.end() - 1);
    for (std::size_t e = 0; e < n; ++e) for_cells(e, [&](std::size_t c) { edges[fill[c]++] = static_cast<uint32_t>(e); });

    double tests = 0.0;
    for (std::size_t c = 0; c < side * side; ++c) {
        const std::size_t begin = count[c];
        const std::size_t end = count[c + 1];
        // Half the square of a cell's entry count approximates its pair count; the running total
        // is capped before any pair is tested.
        tests += 0.5 * double(end - begin) * double(end - begin);
        if (tests > allowed) return false;
        for (std::size_t i = begin; i < end; ++i) {
            // A pair sharing several cells is tested again in each of them.
            for (std::size_t j = i + 1; j < end; ++j) {
                const std::size_t e = edges[i];
                const std::size_t f = edges[j];
                if ((e + 1) % n == f || (f + 1) % n == e) continue;  // neighbours, checked above
                if (segments_meet(v[e], v[(e + 1) % n], v[f], v[(f + 1) % n], gap)) return false;
            }
        }
    }
    return true;
}
