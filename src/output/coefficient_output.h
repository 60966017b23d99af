#pragma once

#include <string_view>

#include <hdf5.h>

#include "assembly/coefficient_slab.h"
#include "grid/subdomain.h"
#include "io/hdf5_handle.h"

// The element type of the coefficient datasets: a compound of two native floats, "r" at
// offset 0 and "i" at offset 4. Created on first use and kept for the life of the process.
hid_t complex_float_type();

// Creates (truncating) the coefficient file; ends the process with the internal error when it
// cannot be created.
H5Handle create_output_file(const char* path);

// The two datasets of one subdomain, created up front and filled slab by slab.
struct CoefficientDatasets {
    H5Handle eps;
    H5Handle mu;
    // The subdomain's span, which the slabs' global cell boxes are placed against.
    IndexBox span{};
    hsize_t dims[5] = {0, 0, 0, 0, 9};
};

// Creates the datasets "eps" and then "mu" in `group`, each of shape (frequencies, nx, ny, nz,
// 9) of the subdomain, contiguous and unfiltered. Ends the process with the internal error when
// they cannot be created.
CoefficientDatasets create_coefficient_datasets(hid_t group, const Subdomain& subdomain);

// Writes the slab's permittivity values into the region of "eps" that its box covers, and its
// permeability values into that of "mu", straight from the slab's lists. The slab must lie in the
// span and hold every frequency. Ends the process with the internal error when a write fails.
void write_coefficients(const CoefficientDatasets& datasets, const CoefficientSlab& slab);

// Closes both datasets; the internal error when the library reports a failure.
void close_coefficient_datasets(CoefficientDatasets& datasets);
