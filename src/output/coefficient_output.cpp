/*
 * Writes permittivity and permeability coefficients to HDF5. create_output_file opens the file,
 * create_coefficient_datasets makes one subdomain's eps and mu datasets, write_coefficients fills
 * them slab by slab, and close_coefficient_datasets ends them. Both datasets share one 5-D
 * dataspace and the compound type from complex_float_type, so slab lists are written without
 * conversion.
 */
#include "output/coefficient_output.h"

#include <complex>

#include "core/internal_error.h"

// Slab buffers of std::complex<float> go straight to H5Dwrite, which needs their size to match the
// 8-byte compound.
static_assert(sizeof(std::complex<float>) == 8, "complex values must be two packed floats");

hid_t complex_float_type() {
    // A function-local static is initialized once, even under concurrent first calls, so every
    // dataset and write shares one type id.
    static const hid_t type = [] {
        ensure_hdf5_ready();
        const hid_t t = H5Tcreate(H5T_COMPOUND, 8);
        require(t >= 0);
        require(H5Tinsert(t, "r", 0, H5T_NATIVE_FLOAT) >= 0);
        require(H5Tinsert(t, "i", 4, H5T_NATIVE_FLOAT) >= 0);
        return t;
    }();
    return type;
}

H5Handle create_output_file(const char* path) {
    ensure_hdf5_ready();
    H5Handle file(H5Fcreate(path, H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
    require(file.valid());
    return file;
}

CoefficientDatasets create_coefficient_datasets(hid_t group, const Subdomain& subdomain) {
    CoefficientDatasets datasets;
    require(subdomain.span.ordered());
    datasets.span = subdomain.span;
    // Axes 1 to 3 take the span's extents and axis 0 the frequency count; axis 4 keeps its default
    // of 9.
    for (int a = 0; a < 3; ++a) datasets.dims[1 + a] = hsize_t(subdomain.span.extent(a));
    datasets.dims[0] = subdomain.freqs.size();
    H5Handle space(H5Screate_simple(5, datasets.dims, nullptr), H5Sclose);
    require(space.valid());
    for (H5Handle* dataset : {&datasets.eps, &datasets.mu}) {
        const char* name = dataset == &datasets.eps ? "eps" : "mu";
        *dataset = H5Handle(
            H5Dcreate2(group, name, complex_float_type(), space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
            H5Dclose);
        require(dataset->valid());
    }
    return datasets;
}

void write_coefficients(const CoefficientDatasets& datasets, const CoefficientSlab& slab) {
    require(slab.frequencies >= 0 && hsize_t(slab.frequencies) == datasets.dims[0]);
    hsize_t start[5] = {0, 0, 0, 0, 0};
    hsize_t count[5] = {datasets.dims[0], 0, 0, 0, 9};
    for (int a = 0; a < 3; ++a) {
        require(slab.box[2 * a] >= datasets.span[2 * a] && slab.box[2 * a] <= slab.box[2 * a + 1] &&
                slab.box[2 * a + 1] <= datasets.span[2 * a + 1]);
        // Offsets are local to the subdomain: with the span starting at x 10 and the slab box at
        // 14, writing starts at index 4.
        start[1 + a] = hsize_t(slab.box[2 * a] - datasets.span[2 * a]);
        count[1 + a] = hsize_t(slab.extent(a));
    }
    const auto values = static_cast<std::size_t>(slab.value_count());
    // An empty slab touches no dataset.
    if (values == 0) return;
    require(slab.eps.size() >= values && slab.mu.size() >= values);

    // The memory space has the shape of count, so each slab list must be contiguous in (frequency,
    // x, y, z, 9) order.
    H5Handle memory(H5Screate_simple(5, count, nullptr), H5Sclose);
    require(memory.valid());
    for (const H5Handle* dataset : {&datasets.eps, &datasets.mu}) {
        H5Handle file_space(H5Dget_space(dataset->get()), H5Sclose);
        require(file_space.valid());
        require(H5Sselect_hyperslab(file_space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0);
        const std::complex<float>* data = dataset == &datasets.eps ? slab.eps.data() : slab.mu.data();
        require(H5Dwrite(dataset->get(), complex_float_type(), memory.get(), file_space.get(), H5P_DEFAULT, data) >=
                0);
    }
}

void close_coefficient_datasets(CoefficientDatasets& datasets) {
    require(datasets.eps.close());
    require(datasets.mu.close());
}
