/*
 * Builds a BoxGrid by growing each box by the reach and sizing the cells from their union. It then
 * fills a compressed cell list with a counting pass, a prefix sum and a placing pass, using the
 * x-major cell index that near() rebuilds.
 */
#include "geometry/box_grid.h"

#include <algorithm>
#include <cmath>

BoxGrid::BoxGrid(const std::vector<Aabb>& boxes, double reach) : reach_(reach) {
    std::vector<Aabb> grown;
    grown.reserve(boxes.size());
    for (const Aabb& b : boxes) {
        Aabb g;
        for (int i = 0; i < 3; ++i) {
            g.min[i] = b.min[i] - reach;
            g.max[i] = b.max[i] + reach;
        }
        grown.push_back(g);
        region_.include(g);
    }
    bool finite = !boxes.empty();
    for (int i = 0; i < 3; ++i) finite = finite && std::isfinite(region_.min[i]) && std::isfinite(region_.max[i]);
    const Vec3 extent = finite ? region_.max - region_.min : Vec3{};
    const double longest = std::max({extent.x, extent.y, extent.z});
    // About two cells per member along the longest axis, for members spread over a volume.
    const double per_axis = std::ceil(2.0 * std::cbrt(static_cast<double>(boxes.size())));
    // Example: 8 boxes give per_axis 4, so a longest extent of 10 gives step 2.5.
    const double step = longest > 0.0 ? longest / per_axis : 1.0;
    for (int i = 0; i < 3; ++i) {
        // Shorter axes get fewer cells of the same step, at least 1 and at most MAX_CELLS.
        cells_[i] = static_cast<int32_t>(std::clamp(std::ceil(extent[i] / step), 1.0, double{MAX_CELLS}));
        inverse_size_[i] = extent[i] > 0.0 ? cells_[i] / extent[i] : 1.0;
    }
    // With no boxes or a non-finite union, extent is zero, so one cell lists every box and near()
    // accepts every point.
    if (!finite) region_ = Aabb{{-INFINITY, -INFINITY, -INFINITY}, {INFINITY, INFINITY, INFINITY}};

    const int32_t total = cells_[0] * cells_[1] * cells_[2];
    std::vector<int32_t> counts(static_cast<size_t>(total) + 1, 0);
    // A box with a NaN or infinite side is listed in every cell.
    auto for_cells = [&](const Aabb& g, auto&& act) {
        std::array<int32_t, 3> lo{};
        std::array<int32_t, 3> hi{};
        for (int i = 0; i < 3; ++i) {
            const bool known = std::isfinite(g.min[i]) && std::isfinite(g.max[i]) && finite;
            lo[i] = known ? cell(g.min[i], i) : 0;
            hi[i] = known ? cell(g.max[i], i) : cells_[i] - 1;
        }
        for (int32_t x = lo[0]; x <= hi[0]; ++x)
            for (int32_t y = lo[1]; y <= hi[1]; ++y)
                for (int32_t z = lo[2]; z <= hi[2]; ++z) act((x * cells_[1] + y) * cells_[2] + z);
    };
    for (const Aabb& g : grown) for_cells(g, [&](int32_t c) { ++counts[c + 1]; });
    // counts[c + 1] held cell c's size; the prefix sum makes counts[c] the cell's first slot,
    // which the last pass advances as a cursor, so boxes land in ascending order.
    for (int32_t c = 0; c < total; ++c) counts[c + 1] += counts[c];
    start_ = counts;
    entries_.resize(static_cast<size_t>(start_[total]));
    for (size_t b = 0; b < grown.size(); ++b)
        for_cells(grown[b], [&](int32_t c) { entries_[counts[c]++] = static_cast<int32_t>(b); });
}
