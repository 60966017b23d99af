#pragma once

#include <cstdint>
#include <string>

// One coefficient generation as the module asks for it.
struct RunRequest {
    std::string json_file;       // the simulation specification
    std::string hdf5_file;       // the grid, the subdomains and the gridded media
    std::string frequency_file;  // the frequencies
    std::string file_out;        // the coefficient file, replaced when it exists
    // 0, 1 or 2, as make_scheme_set() takes it; any other value is the internal error, raised
    // only once the input files have been read.
    int32_t subpixel_scheme = 0;
    // The thread count of every parallel phase, at least 1; the result does not depend on it.
    int threads = 1;
};

// Runs one coefficient generation: refuses an output that is one of the inputs, loads the
// specification, reads the subdomains, frequencies and grid, then computes and writes every
// subdomain in the order of the file. Returns 0 on success and 1 when the specification cannot
// be loaded (after writing "Error loading simulation specification JSON file.\n" to standard
// error); every other failure ends the process with the internal error.
// On a failed load, `load_cause` (when given) receives what went wrong.
int run_gencoeffs(const RunRequest& request, std::string* load_cause = nullptr);
