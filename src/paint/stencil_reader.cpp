/*
 * Checks, before any reads, that the map, the grid and each phase's loop fit together, so the
 * header's inline reads can index them without checks of their own; any failed check ends the
 * process through require.
 */
#include "paint/stencil_reader.h"

StencilReader::StencilReader(const StructureMap& map, const Grid& grid, std::size_t structure_count)
    : map_(map), grid_(grid), structure_count_(static_cast<int64_t>(structure_count)) {
    // The count must fit int32_t because structure() compares the map's int32_t entries against
    // it.
    require(structure_count <= static_cast<std::size_t>(INT32_MAX));
    for (int a = 0; a < 3; ++a) {
        const int64_t cells = grid.cell_count[a];
        // One coordinate of each kind per index up to the cell count, since point() reads index n
        // + step.
        require(cells >= 1 && grid.boundaries[a].size() == static_cast<std::size_t>(cells + 1) &&
                grid.duals[a].size() == static_cast<std::size_t>(cells + 1));
        require(map.span.lower(a) >= 0 && map.span.lower(a) <= map.span.upper(a) && map.span.upper(a) <= cells);
    }
    require(map.extents == StructureMap::extents_for(map.span));
    require(map.indices.size() == static_cast<std::size_t>(StructureMap::entry_count(map.span)));
}

void StencilReader::check_loop(const LoopDescription& loop, const IndexBox& allowed) const {
    // An empty loop visits nothing, so neither its bounds nor its axis order are checked.
    if (loop.box.empty()) return;
    for (int a = 0; a < 3; ++a) require(loop.lower(a) >= allowed.lower(a) && loop.upper(a) <= allowed.upper(a));
    require(loop.order[0] != loop.order[1] && loop.order[1] != loop.order[2] && loop.order[0] != loop.order[2]);
}
