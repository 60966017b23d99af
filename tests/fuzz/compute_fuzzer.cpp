// The whole computation of one subdomain fed arbitrary bytes as the specification: every input
// that loads (with the gridded media of gridded_media_file.h) is computed on a fixed grid of
// 4 x 4 x 4 cells from -1 to 1, one subdomain covering it, once with each subpixel scheme
// (scheme 0 at one frequency, schemes 1 and 2 at two). An internal error ends that computation
// only; the coefficients themselves are not checked here.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "assembly/coefficient_set.h"
#include "grid/grid.h"
#include "gridded_media_file.h"
#include "internal_error_throws.h"
#include "measure/subpixel_schemes.h"
#include "memory_file.h"
#include "pipeline/compute_driver.h"
#include "spec/simulation_spec.h"

namespace {

const Grid& fixed_grid() {
    static const Grid grid = [] {
        const std::vector<float> b = {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f};
        return make_grid({b, b, b});
    }();
    return grid;
}

constexpr IndexBox WHOLE_GRID = {0, 4, 0, 4, 0, 4};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const MemoryFile file;
    static const char* const media = gridded_media_path();
    static const SchemeSet schemes[] = {make_scheme_set(0), make_scheme_set(1), make_scheme_set(2)};
    static const std::vector<float> freqs[] = {{2e14f}, {1e14f, 3e14f}, {1e14f, 3e14f}};

    file.write(data, size);
    SimulationSpec spec;
    if (load_simulation_spec(spec, file.path.c_str(), media) != 0) return 0;
    for (int scheme = 0; scheme < 3; ++scheme) {
        CoefficientSet coefficients;
        try {
            compute_subdomain(schemes[scheme], 1, fixed_grid(), spec, WHOLE_GRID, freqs[scheme], coefficients);
        } catch (const InternalErrorRaised&) {
        }
    }
    return 0;
}
