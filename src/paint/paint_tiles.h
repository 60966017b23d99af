#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "geometry/geometry.h"
#include "grid/grid.h"
#include "grid/subdomain.h"
#include "spec/simulation_spec.h"

// Painting one slice of one image of one structure into the structure map, tile by tile: a
// tile of index pairs whose positions all lie well away from the shape's surface takes the
// answer of one of its positions; the others are refined and, when small, painted position by
// position. The map comes out as if every position had been asked.

// A half-open range of grid indices.
struct IndexRange {
    int64_t lower = 0;
    int64_t upper = 0;
    bool empty() const { return lower >= upper; }
    int64_t extent() const { return empty() ? 0 : upper - lower; }
};

// One slice: the positions whose coordinate along axes[0] is `coordinate` (kind `kind` at grid
// index `index`), over the index pairs of `second` x `third` along axes[1] and axes[2], each
// with both kinds on both axes.
struct PaintSlice {
    const SimulationSpec& spec;
    const Grid& grid;
    const Geometry& shape;
    int32_t* indices;            // the map's entries
    std::array<int64_t, 3> extents;  // the map's extents
    Span span;
    std::array<int, 3> axes;
    int64_t index;
    int kind;
    double coordinate;
    IndexRange second;
    IndexRange third;
    std::array<int, 3> offset;  // the image offset, (0, 0, 0) for the structure itself
    int32_t structure_index;
    int threads;
};

// Writes structure_index at every position of the slice that the shape holds (after the
// periodic wrap, the image's side test and the clamp to the clipping planes, with the position's
// own tolerance), in a parallel loop over blocks of index pairs. The shape's slice must have
// been prepared.
void paint_slice(const PaintSlice& slice);
