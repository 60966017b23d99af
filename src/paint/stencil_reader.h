#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/index_box.h"
#include "core/internal_error.h"
#include "core/vec3.h"
#include "grid/cell_loop.h"
#include "grid/grid.h"
#include "paint/structure_map.h"

// The per-cell phases (edge singularities, conformal faces, averaging) look at a fixed stencil of
// sample points around each cell or node: which structure the map holds at each point and where
// the point lies. This is the one reader they all use.

// One coordinate of a sample point around a cell (or node) with grid index n along an axis: the
// boundary (kind 0) or dual (kind 1) coordinate at index n + step (step 0 or 1). The structure
// map holds the point at position 2 (n - begin + step) + kind along the axis.
struct StencilOffset {
    uint8_t kind;
    uint8_t step;
};

// A sample point: its offsets along x, y and z.
using StencilPoint = std::array<StencilOffset, 3>;

// The point whose offset along axis (first + r) mod 3 is row[r], so that a table written for the
// x component (or the face normal to x) serves the y and z ones.
constexpr StencilPoint rotated(const StencilOffset (&row)[3], int first) {
    StencilPoint point{};
    for (int r = 0; r < 3; ++r) point[static_cast<std::size_t>((first + r) % 3)] = row[r];
    return point;
}

// A cell (or node) as the reader sees it: its global grid indices and the same counted from the
// begin of the map's span.
struct StencilCell {
    int64_t global[3];
    int64_t local[3];
};

// Reads the structure map and the grid around the cells of a phase. Built once per phase and
// shared read-only by its threads; nothing is allocated per read.
class StencilReader {
public:
    // The map painted for its span, the grid it was painted on and the number of structures the
    // map's entries may name. Ends the process with the internal error unless the span lies in the
    // grid, the grid has a coordinate of each kind at every index up to its cell count, and the
    // map has the extents and entries of its span.
    StencilReader(const StructureMap& map, const Grid& grid, std::size_t structure_count);

    // Ends the process with the internal error unless a non-empty loop visits only indices of
    // `allowed` and orders three distinct axes. For the cells of the span, every point of a stencil
    // then lies on the map and the grid; a phase over nodes allows one more index at each upper end
    // of the span and keeps its points there on the node itself (step 0).
    void check_loop(const LoopDescription& loop, const IndexBox& allowed) const;

    StencilCell cell(const int64_t (&global)[3]) const {
        StencilCell at{};
        for (int a = 0; a < 3; ++a) {
            at.global[a] = global[a];
            at.local[a] = global[a] - map_.span.lower(a);
        }
        return at;
    }

    // The structure the map holds at the point around the cell: -1 for none. An entry that names
    // no structure is the internal error.
    int32_t structure(const StencilCell& cell, const StencilPoint& point) const {
        int64_t position[3];
        for (int a = 0; a < 3; ++a) position[a] = 2 * (cell.local[a] + point[a].step) + point[a].kind;
        const int32_t s = map_.at(position[0], position[1], position[2]);
        require(s >= -1 && s < structure_count_);
        return s;
    }

    // The world coordinates of the point around the cell.
    Vec3 point(const StencilCell& cell, const StencilPoint& point) const {
        Vec3 v;
        for (int a = 0; a < 3; ++a) v[a] = grid_.coordinate(a, cell.global[a] + point[a].step, point[a].kind);
        return v;
    }

    // Where the point's map entry lies counted from the entry at twice a cell's local indices: the
    // same for every cell.
    std::size_t entry_offset(const StencilPoint& point) const {
        return map_.index(2 * point[0].step + point[0].kind, 2 * point[1].step + point[1].kind,
                          2 * point[2].step + point[2].kind);
    }

    // The map entries of a cell, from the entry at twice its local indices (entry_offset() apart).
    const int32_t* cell_entries(const StencilCell& cell) const {
        return map_.indices.data() + map_.index(2 * cell.local[0], 2 * cell.local[1], 2 * cell.local[2]);
    }

    const StructureMap& map() const { return map_; }
    const Grid& grid() const { return grid_; }

private:
    const StructureMap& map_;
    const Grid& grid_;
    int64_t structure_count_;
};
