#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

#include "core/index_box.h"

// The finished cells of one box of a subdomain at every frequency, the permittivity and the
// permeability tensors in two lists, each laid out like its dataset: frequency, then x, y and z
// of the cell, then the nine components row-major (xx, xy, xz, yx, yy, yz, zx, zy, zz). A slab
// is filled by the averaging and written out before the next box is computed, so the lists are
// sized once for the largest box and reused.
struct CoefficientSlab {
    // The global cells of the slab.
    IndexBox box{};
    int64_t frequencies = 0;
    std::vector<std::complex<float>> eps;
    std::vector<std::complex<float>> mu;
    // How many values at the start of both lists are known to be identity tensors: reset_slab
    // fills only beyond them, and whoever writes cells into the slab sets it to 0.
    std::size_t identity_values = 0;

    int64_t extent(int axis) const { return box.extent(axis); }
    int64_t cell_count() const { return extents_of(box).count(); }
    int64_t value_count() const { return frequencies * cell_count() * 9; }

    bool holds(int64_t ix, int64_t iy, int64_t iz) const { return box.holds(ix, iy, iz); }
    // Position of component xx of global cell (ix, iy, iz) at frequency f; the cell lies in the box.
    std::size_t offset(int64_t f, int64_t ix, int64_t iy, int64_t iz) const {
        const std::size_t cell = extents_of(box).index(ix - box.lower(0), iy - box.lower(1), iz - box.lower(2));
        return (static_cast<std::size_t>(f * cell_count()) + cell) * 9;
    }
};

// Gives the slab the box and frequency count and sets every value of both tensors of the box to
// the identity, growing the lists when they are too short (they never shrink).
void reset_slab(CoefficientSlab& slab, const IndexBox& box, int64_t frequencies);

// Like reset_slab, for a slab whose cells in `written` (a box inside `box`) are all about to be
// written: only the cells outside it are set to the identity.
void reset_slab_around(CoefficientSlab& slab, const IndexBox& box, int64_t frequencies, const IndexBox& written);
