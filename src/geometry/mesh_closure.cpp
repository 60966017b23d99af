#include "geometry/mesh_closure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace {

using Key = std::array<double, 3>;

Key key_of(const Vec3& v) { return {v.x, v.y, v.z}; }

// One edge, its end points in ascending order, and +1 when it runs that way.
struct EdgeUse {
    Key low;
    Key high;
    int32_t direction;
};

}  // namespace

bool mesh_is_closed(const std::vector<TriangleRecord>& triangles) {
    std::vector<EdgeUse> uses;
    uses.reserve(3 * triangles.size());
    for (const TriangleRecord& t : triangles) {
        for (const Vec3& v : {t.a, t.b, t.c})
            if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return false;
        if (t.degenerate) continue;
        const std::array<Vec3, 3> corners = {t.a, t.b, t.c};
        for (int k = 0; k < 3; ++k) {
            const Key from = key_of(corners[k]);
            const Key to = key_of(corners[(k + 1) % 3]);
            if (from < to)
                uses.push_back({from, to, 1});
            else
                uses.push_back({to, from, -1});
        }
    }
    std::sort(uses.begin(), uses.end(), [](const EdgeUse& a, const EdgeUse& b) {
        return a.low != b.low ? a.low < b.low : a.high < b.high;
    });
    for (std::size_t i = 0; i < uses.size();) {
        std::size_t j = i;
        int64_t balance = 0;
        while (j < uses.size() && uses[j].low == uses[i].low && uses[j].high == uses[i].high) balance += uses[j++].direction;
        if (balance != 0) return false;
        i = j;
    }
    return true;
}
