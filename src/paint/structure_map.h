#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "grid/grid.h"
#include "grid/subdomain.h"
#include "spec/simulation_spec.h"

// Structure indices on the doubled grid of a subdomain: along each axis, grid index i gives the
// boundary position 2(i - begin) and the dual position 2(i - begin) + 1. -1 where no structure.
struct StructureMap {
    Extents extents{};
    std::vector<int32_t> indices;
    // The grid indices reached by any structure (IndexBox::nothing() while none is).
    IndexBox reach = IndexBox::nothing();
    IndexBox span{};

    // An empty map for the span: every entry -1, nothing reached. A span whose map cannot be
    // held is the internal error.
    explicit StructureMap(const IndexBox& s);

    // The extents (2n + 4 per axis) and the number of entries of the map of a span; the
    // internal error when the span is reversed or the sizes overflow.
    static Extents extents_for(const IndexBox& s);
    static int64_t entry_count(const IndexBox& s);

    std::size_t index(int64_t X, int64_t Y, int64_t Z) const { return extents.index(X, Y, Z); }
    int32_t at(int64_t X, int64_t Y, int64_t Z) const { return indices[index(X, Y, Z)]; }
};

// Which structures a painting covers.
enum class PaintMode : int { All = 0, WithoutModalFrames = 1, OnlyModalFrames = 2 };

// Paints the structures selected by `mode` over the map in list order (later ones win) and
// widens `reach`. A box of at least 1001 grid index triples is painted on `threads` threads (at
// least 1), a smaller one on one thread; the map does not depend on the count.
void build_structure_map(StructureMap& map, const Grid& grid, const std::vector<std::shared_ptr<Structure>>& structures,
                         int threads, const SimulationSpec& spec, PaintMode mode);
