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

// One slice: the positions whose coordinate along axes[0] is `coordinate` (kind `kind` at grid
// index `index`), over the index pairs of `range` along axes[1] and axes[2], each with both kinds
// on both axes.
struct PaintSlice {
    const SimulationSpec& spec;
    const Grid& grid;
    const Geometry& shape;
    const ShapeSlice* slice;  // the shape's slice at `coordinate`, null when it uses none
    int32_t* indices;  // the map's entries
    Extents extents;   // the map's extents
    IndexBox span;
    std::array<int, 3> axes;
    int64_t index;
    int kind;
    double coordinate;
    IndexBox range;  // the image's indices; the slice takes those along axes[1] and axes[2]
    std::array<int, 3> offset;  // the image offset, (0, 0, 0) for the structure itself
    int32_t structure_index;
    int threads;
};

// Writes structure_index at every position of the slice that the shape holds (after the
// periodic wrap, the image's side test and the clamp to the clipping planes, with the position's
// own tolerance), in a parallel loop over blocks of index pairs.
void paint_slice(const PaintSlice& slice);
