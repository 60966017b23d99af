#include "pipeline/run_driver.h"

#include <cstdio>
#include <vector>

#include "core/internal_error.h"
#include "measure/subpixel_schemes.h"
#include "output/coefficient_output.h"
#include "output/output_path.h"
#include "pipeline/compute_driver.h"
#include "pipeline/input_files.h"
#include "spec/simulation_spec.h"

int run_gencoeffs(const RunRequest& request, std::string* load_cause) {
    // Creating the output truncates it: refuse an output that is one of the inputs before any
    // file is read or created.
    const char* json_file = request.json_file.c_str();
    const char* hdf5_file = request.hdf5_file.c_str();
    const char* frequency_file = request.frequency_file.c_str();
    const char* file_out = request.file_out.c_str();
    if (output_is_an_input(file_out, {json_file, hdf5_file, frequency_file})) internal_error();

    SimulationSpec spec;
    if (load_simulation_spec(spec, json_file, hdf5_file, load_cause) != 0) {
        std::fputs("Error loading simulation specification JSON file.\n", stderr);
        std::fflush(stderr);
        return 1;
    }

    std::vector<Subdomain> subdomains = read_subdomains(hdf5_file);
    const std::vector<float> freqs = read_frequencies(frequency_file);
    for (Subdomain& subdomain : subdomains) subdomain.freqs = freqs;
    const Grid grid = read_grid(hdf5_file);
    check_spans_within_grid(subdomains, grid);

    const SchemeSet schemes = make_scheme_set(request.subpixel_scheme);
    const int threads = request.threads;
    require(threads >= 1);

    H5Handle file = create_output_file(file_out);
    for (std::size_t index = 0; index < subdomains.size(); ++index) {
        const Subdomain& subdomain = subdomains[index];
        const IndexBox& span = subdomain.span;
        // The subdomain's group appears once the map and the conformal data are ready.
        const PreparedSubdomain prepared = prepare_subdomain(schemes, threads, grid, spec, span, subdomain.freqs);
        H5Handle group(H5Gcreate2(file.get(), subdomain.name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                       H5Gclose);
        require(group.valid());
        // Each slab is written as soon as it is finished, so a subdomain never exists in memory
        // as a whole.
        CoefficientDatasets datasets = create_coefficient_datasets(group.get(), subdomain);
        compute_slabs(prepared, schemes, threads, grid, spec, subdomain.freqs, DEFAULT_SLAB_BYTES,
                      [&](const CoefficientSlab& slab) { write_coefficients(datasets, slab); });
        close_coefficient_datasets(datasets);
        require(group.close());
    }
    require(file.close());
    return 0;
}
