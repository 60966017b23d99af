/*
 * Snaps every vertex to a grid whose spacing is MERGE times the largest absolute coordinate. Each
 * non-degenerate triangle then adds its three directed edges, stored under their sorted end keys
 * with +1 or -1 for the sense. The edges are sorted so that all uses of one edge lie together, and
 * every edge's senses must cancel.
 */
#include "geometry/mesh_closure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace {

using Key = std::array<int64_t, 3>;

// Vertices within this fraction of the largest coordinate are one vertex.
constexpr double MERGE = 0x1p-40;

// One edge, its end points in ascending order, and +1 when it runs that way.
struct EdgeUse {
    Key low;
    Key high;
    int32_t direction;
};

}  // namespace

bool mesh_is_closed(const std::vector<TriangleRecord>& triangles) {
    double largest = 0.0;
    for (const TriangleRecord& t : triangles)
        for (const Vec3& v : {t.a, t.b, t.c})
            for (int i = 0; i < 3; ++i) {
                if (!std::isfinite(v[i])) return false;
                largest = std::max(largest, std::fabs(v[i]));
            }
    // With every coordinate zero the step is 1 and every vertex keys to the origin; otherwise the
    // largest coordinate keys to ±2^40, well inside int64.
    const double step = largest > 0.0 ? largest * MERGE : 1.0;
    auto key_of = [step](const Vec3& v) {
        return Key{std::llround(v.x / step), std::llround(v.y / step), std::llround(v.z / step)};
    };

    std::vector<EdgeUse> uses;
    uses.reserve(3 * triangles.size());
    for (const TriangleRecord& t : triangles) {
        if (t.degenerate) continue;
        const std::array<Key, 3> corners = {key_of(t.a), key_of(t.b), key_of(t.c)};
        for (int k = 0; k < 3; ++k) {
            const Key& from = corners[k];
            const Key& to = corners[(k + 1) % 3];
            if (from < to)
                uses.push_back({from, to, 1});
            else if (to < from)
                uses.push_back({to, from, -1});
            // An edge shorter than the merge distance is no edge.
        }
    }
    std::sort(uses.begin(), uses.end(), [](const EdgeUse& a, const EdgeUse& b) {
        // The direction is left out of the order, since only the grouping matters.
        return a.low != b.low ? a.low < b.low : a.high < b.high;
    });
    for (std::size_t i = 0; i < uses.size();) {
        std::size_t j = i;
        int64_t balance = 0;
        while (j < uses.size() && uses[j].low == uses[i].low && uses[j].high == uses[i].high) balance += uses[j++].direction;
        // Two triangles running A→B and B→A give +1 and -1, a balance of 0; an edge used once, or
        // by any odd number of triangles, leaves it nonzero.
        if (balance != 0) return false;
        i = j;
    }
    return true;
}
