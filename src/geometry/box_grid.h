#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/aabb.h"

// A uniform grid over numbered boxes: each cell lists, in ascending order, the boxes that reach
// into it once grown by a fixed reach. A point finds the boxes that may hold it, grown by up to
// that reach, in one cell lookup. The cell of a point and the cells of a box are computed with
// the same monotone arithmetic, so a box grown by the reach that holds the point is always listed
// in the point's cell.
class BoxGrid {
public:
    // At most this many cells along an axis.
    static constexpr int32_t MAX_CELLS = 128;

    BoxGrid(const std::vector<Aabb>& boxes, double reach);

    double reach() const { return reach_; }
    // The boxes listed for the cell holding p; none when p lies outside every grown box's cells.
    std::span<const int32_t> near(const Vec3& p) const {
        int32_t index = 0;
        for (int i = 0; i < 3; ++i) {
            if (!(p[i] >= region_.min[i] && p[i] <= region_.max[i])) return {};
            index = index * cells_[i] + cell(p[i], i);
        }
        return {entries_.data() + start_[index], entries_.data() + start_[index + 1]};
    }

private:
    int32_t cell(double x, int axis) const {
        const double at = (x - region_.min[axis]) * inverse_size_[axis];
        if (!(at >= 0.0)) return 0;
        const double last = static_cast<double>(cells_[axis] - 1);
        return static_cast<int32_t>(at < last ? at : last);
    }

    double reach_;
    Aabb region_;  // the union of the grown boxes
    std::array<int32_t, 3> cells_{1, 1, 1};
    // Cells per unit length along each axis (a product is cheaper than a division, and as
    // monotone).
    Vec3 inverse_size_{1.0, 1.0, 1.0};
    std::vector<int32_t> start_;
    std::vector<int32_t> entries_;
};
