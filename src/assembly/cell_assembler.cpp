/*
 * Stores one cell's coefficients into the slab for every frequency in the list: for each frequency
 * it calls assemble_cell and copies the first nine of the 18 values into the slab's eps list and
 * the last nine into its mu list, both starting at the cell's xx offset. The slab must already
 * hold exactly as many frequencies as the list.
 */
#include "assembly/cell_assembler.h"

#include <algorithm>
#include <limits>

#include "assembly/cell_assembly.h"
#include "assembly/coefficient_set.h"
#include "averaging/cell_samples.h"
#include "core/internal_error.h"

void CellAssembler::assemble(int64_t ix, int64_t iy, int64_t iz, const CellSamples& samples) {
    // The slab holds every frequency of the cell.
    require(slab_.frequencies == static_cast<int64_t>(freqs_.size()));
    const int64_t global[3] = {ix, iy, iz};
    // assemble_cell takes int32_t coordinates, so each global index must fit that range before the
    // casts below.
    for (const int64_t index : global)
        require(index >= std::numeric_limits<int32_t>::min() && index <= std::numeric_limits<int32_t>::max());
    require(slab_.holds(ix, iy, iz));

    for (std::size_t f = 0; f < freqs_.size(); ++f) {
        const std::size_t at = slab_.offset(static_cast<int64_t>(f), ix, iy, iz);
        require(at + 9 <= slab_.eps.size() && at + 9 <= slab_.mu.size());
        const CellCoefficients cell = assemble_cell(samples, spec_, static_cast<int32_t>(ix), static_cast<int32_t>(iy),
                                                    static_cast<int32_t>(iz), freqs_[f], magnetic_pass_);
        std::copy(cell.values.begin(), cell.values.begin() + 9, slab_.eps.begin() + static_cast<std::ptrdiff_t>(at));
        // Without the magnetic pass, mu receives the identity diagonal that assemble_cell starts
        // from.
        std::copy(cell.values.begin() + 9, cell.values.end(), slab_.mu.begin() + static_cast<std::ptrdiff_t>(at));
    }
}
