#include "paint/paint_tiles.h"

#include <algorithm>
#include <cmath>

#include <omp.h>

#include "core/tolerance.h"
#include "geometry/contains_clearance.h"
#include "geometry/transform.h"
#include "spec/domain_bounds.h"

namespace {

// Index pairs per side of the blocks handed to the threads.
constexpr int64_t BLOCK = 16;
// Tiles with at most this many index pairs per side are not split further: when they are not
// answered whole, each of their positions is asked.
constexpr int64_t LEAF = 2;

// Everything the tiles of one slice share.
class SlicePainter {
public:
    explicit SlicePainter(const PaintSlice& s)
        : s_(s),
          to_local_(s.shape.transform.to_local),
          local_scale_(s.shape.local_scale),
          stretch_(linear_stretch(s.shape.transform.to_local)),
          periodic_(s.spec.periodic_boundary[0] || s.spec.periodic_boundary[1] || s.spec.periodic_boundary[2]),
          is_image_(s.offset != std::array<int, 3>{0, 0, 0}) {}

    // Paints the index pairs [j0, j1) x [l0, l1): whole when possible, else in quarters down to
    // LEAF pairs a side, then position by position.
    void paint_tile(int64_t j0, int64_t j1, int64_t l0, int64_t l1) const {
        if (paint_whole(j0, j1, l0, l1)) return;
        const bool split_j = j1 - j0 > LEAF;
        const bool split_l = l1 - l0 > LEAF;
        if (!split_j && !split_l) {
            for (int64_t j = j0; j < j1; ++j)
                for (int64_t l = l0; l < l1; ++l)
                    for (int d2 = 0; d2 < 2; ++d2)
                        for (int d3 = 0; d3 < 2; ++d3) paint_position(j, l, d2, d3);
            return;
        }
        const int64_t jm = split_j ? j0 + (j1 - j0) / 2 : j1;
        const int64_t lm = split_l ? l0 + (l1 - l0) / 2 : l1;
        paint_tile(j0, jm, l0, lm);
        if (split_l) paint_tile(j0, jm, lm, l1);
        if (split_j) paint_tile(jm, j1, l0, lm);
        if (split_j && split_l) paint_tile(jm, j1, lm, l1);
    }

private:
    // The world point of a position before the wrap.
    Vec3 position(int64_t j, int64_t l, int d2, int d3) const {
        Vec3 p;
        p[s_.axes[0]] = s_.coordinate;
        p[s_.axes[1]] = s_.grid.coordinate(s_.axes[1], j, d2);
        p[s_.axes[2]] = s_.grid.coordinate(s_.axes[2], l, d3);
        return p;
    }

    // The image paints no position whose wrap moved it the other way.
    bool rejected(const Vec3& shift) const {
        if (!is_image_) return false;
        for (int ax = 0; ax < 3; ++ax)
            if ((s_.offset[ax] == -1 && shift[ax] < 0.0) || (s_.offset[ax] == 1 && shift[ax] > 0.0)) return true;
        return false;
    }

    std::size_t entry(int64_t j, int64_t l, int d2, int d3) const {
        std::array<int64_t, 3> doubled{};
        doubled[s_.axes[0]] = 2 * (s_.index - s_.span[2 * s_.axes[0]]) + s_.kind;
        doubled[s_.axes[1]] = 2 * (j - s_.span[2 * s_.axes[1]]) + d2;
        doubled[s_.axes[2]] = 2 * (l - s_.span[2 * s_.axes[2]]) + d3;
        return s_.extents.index(doubled[0], doubled[1], doubled[2]);
    }

    // Asks the shape about one position.
    void paint_position(int64_t j, int64_t l, int d2, int d3) const {
        Vec3 p = position(j, l, d2, d3);
        if (periodic_ && rejected(wrap_periodic(s_.spec, p))) return;
        clamp_to_clipping_bounds(s_.spec, p);
        const double tol = float_tolerance(length(p));
        if (s_.shape.contains(transform_point(to_local_, p), s_.slice, tol * local_scale_))
            s_.indices[entry(j, l, d2, d3)] = s_.structure_index;
    }

    // Range of the coordinates of both kinds at indices [i0, i1) of an axis; false when one is
    // not finite.
    bool coordinate_range(int axis, int64_t i0, int64_t i1, double& lo, double& hi) const {
        lo = INFINITY;
        hi = -INFINITY;
        for (int64_t i = i0; i < i1; ++i) {
            for (int d = 0; d < 2; ++d) {
                const double x = s_.grid.coordinate(axis, i, d);
                if (!std::isfinite(x)) return false;
                lo = std::min(lo, x);
                hi = std::max(hi, x);
            }
        }
        return true;
    }

    // Answers the whole tile with one question when every position of it is wrapped alike and
    // clamped alike and lies farther from the shape's surface than the tile is wide; false when
    // the tile must be looked at more closely.
    bool paint_whole(int64_t j0, int64_t j1, int64_t l0, int64_t l1) const {
        if (!(stretch_ < INFINITY)) return false;
        const int a = s_.axes[0];
        const int b = s_.axes[1];
        const int c = s_.axes[2];
        Vec3 lo;
        Vec3 hi;
        lo[a] = hi[a] = s_.coordinate;
        if (!std::isfinite(s_.coordinate) || !coordinate_range(b, j0, j1, lo[b], hi[b]) ||
            !coordinate_range(c, l0, l1, lo[c], hi[c]))
            return false;

        // The wrap's shift only falls as a coordinate grows: equal at the corners, equal all over.
        if (periodic_) {
            const Vec3 shift = wrap_periodic(s_.spec, lo);
            if (!(wrap_periodic(s_.spec, hi) == shift)) return false;
            if (rejected(shift)) return true;
        }
        if (!clamp_box_to_clipping_bounds(s_.spec, lo, hi)) return false;

        // The position the tile's answer is taken from, processed as every position is.
        const int64_t jm = j0 + (j1 - j0) / 2;
        const int64_t lm = l0 + (l1 - l0) / 2;
        Vec3 sample = position(jm, lm, 0, 0);
        if (periodic_) wrap_periodic(s_.spec, sample);
        clamp_to_clipping_bounds(s_.spec, sample);

        // The largest tolerance of a position of the tile belongs to the corner farthest from the
        // origin (float_tolerance() grows with its argument); the tile's positions lie within
        // `reach` of the sample.
        Vec3 far;
        Vec3 span;
        for (int ax = 0; ax < 3; ++ax) {
            far[ax] = std::max(std::fabs(lo[ax]), std::fabs(hi[ax]));
            span[ax] = std::max(sample[ax] - lo[ax], hi[ax] - sample[ax]);
        }
        const double tol = float_tolerance(length(far));
        const double reach = length(span) * stretch_;
        const Vec3 local = transform_point(to_local_, sample);
        if (!s_.shape.contains_fixed_within(local, reach, tol * local_scale_)) return false;

        if (!s_.shape.contains(local, s_.slice, float_tolerance(length(sample)) * local_scale_)) return true;
        for (int64_t j = j0; j < j1; ++j)
            for (int64_t l = l0; l < l1; ++l)
                for (int d2 = 0; d2 < 2; ++d2)
                    for (int d3 = 0; d3 < 2; ++d3) s_.indices[entry(j, l, d2, d3)] = s_.structure_index;
        return true;
    }

    const PaintSlice& s_;
    const Matrix4 to_local_;
    const double local_scale_;
    const double stretch_;
    const bool periodic_;
    const bool is_image_;
};

}  // namespace

void paint_slice(const PaintSlice& slice) {
    const SlicePainter painter(slice);
    const int b = slice.axes[1];
    const int c = slice.axes[2];
    const int64_t blocks2 = (slice.range.extent(b) + BLOCK - 1) / BLOCK;
    const int64_t blocks3 = (slice.range.extent(c) + BLOCK - 1) / BLOCK;
    const int64_t blocks = blocks2 * blocks3;

    // Blocks cover disjoint positions, so the threads write disjoint entries.
#pragma omp parallel for schedule(nonmonotonic : dynamic, 1) num_threads(slice.threads)
    for (int64_t flat = 0; flat < blocks; ++flat) {
        const int64_t j0 = slice.range.lower(b) + (flat / blocks3) * BLOCK;
        const int64_t l0 = slice.range.lower(c) + (flat % blocks3) * BLOCK;
        painter.paint_tile(j0, std::min(j0 + BLOCK, slice.range.upper(b)), l0, std::min(l0 + BLOCK, slice.range.upper(c)));
    }
}
