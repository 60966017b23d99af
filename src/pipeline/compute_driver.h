#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "assembly/coefficient_set.h"
#include "assembly/coefficient_slab.h"
#include "conformal/conformal_data.h"
#include "grid/grid.h"
#include "grid/subdomain.h"
#include "measure/subpixel_schemes.h"
#include "paint/structure_map.h"
#include "spec/simulation_spec.h"

// Receives each finished slab of a subdomain; the slab is reused once this returns.
using SlabConsumer = std::function<void(const CoefficientSlab&)>;

// The largest slab a subdomain is computed in: the bytes of both tensors' values together.
inline constexpr int64_t DEFAULT_SLAB_BYTES = int64_t(32) << 20;

// The cell counts along x and y of the slabs of a span (each slab holds every z of its cells):
// whole x layers when one fits `slab_bytes` at the frequency count, else rows of one layer.
struct SlabShape {
    int64_t x = 1;
    int64_t y = 1;
};
SlabShape slab_shape(const IndexBox& span, int64_t frequencies, int64_t slab_bytes);

// What the cells of a subdomain are averaged from: the painted structure map and, with conformal
// metals, the finished face records and edge data.
struct PreparedSubdomain {
    IndexBox span{};
    StructureMap map;
    ConformalData conformal;
};

// Paints the map of the subdomain `span` and runs the conformal phases when the specification
// has conformal metals. Every parallel phase runs on `threads` threads (at least 1); the result
// does not depend on the count.
PreparedSubdomain prepare_subdomain(const SchemeSet& schemes, int threads, const Grid& grid,
                                    const SimulationSpec& spec, const IndexBox& span, const std::vector<float>& freqs);

// Averages the cells of a prepared subdomain and hands them to `consume` slab by slab, the slabs
// ascending in x, then in y, each of the shape slab_shape() gives (cut at the span's end), and
// together covering the span once. Cells that no structure reaches are identity tensors.
// A span without cells yields no slab.
void compute_slabs(const PreparedSubdomain& prepared, const SchemeSet& schemes, int threads,
                   const Grid& grid, const SimulationSpec& spec, const std::vector<float>& freqs, int64_t slab_bytes,
                   const SlabConsumer& consume);

// prepare_subdomain() and then compute_slabs(): computes the subdomain `span` and hands its
// cells to `consume` slab by slab.
void compute_subdomain_slabs(const SchemeSet& schemes, int threads, const Grid& grid,
                             const SimulationSpec& spec, const IndexBox& span, const std::vector<float>& freqs,
                             int64_t slab_bytes, const SlabConsumer& consume);

// Fills `coefficients` (empty on entry) with one block per frequency for the subdomain `span`:
// identity tensors everywhere, then the averaged tensors of every cell that structures reach.
// Holds the whole subdomain in memory; the run itself streams slabs to the file instead.
void compute_subdomain(const SchemeSet& schemes, int threads, const Grid& grid,
                       const SimulationSpec& spec, const IndexBox& span, const std::vector<float>& freqs,
                       CoefficientSet& coefficients);

// Whether the modal PEC frames are painted separately, after the edge-singularity phase.
bool paints_frames_separately(const SimulationSpec& spec);
