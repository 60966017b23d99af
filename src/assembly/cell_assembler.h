#pragma once

#include <cstdint>
#include <vector>

#include "assembly/coefficient_slab.h"
#include "averaging/cell_samples.h"
#include "spec/simulation_spec.h"

// Receives the averaged samples of one cell from the averaging phase and stores the cell's
// tensors at every frequency into the slab being computed.
class CellAssembler : public CellSampleSink {
public:
    CellAssembler(const SimulationSpec& spec, const std::vector<float>& freqs, CoefficientSlab& slab)
        : spec_(spec), magnetic_pass_(spec.has_conformal_metal || spec.has_pmc), freqs_(freqs), slab_(slab) {}

    // Stores the tensors of global cell (ix, iy, iz) for every frequency; the cell must lie in
    // the slab's box.
    void assemble(int64_t ix, int64_t iy, int64_t iz, const CellSamples& samples) override;

    bool magnetic_pass() const { return magnetic_pass_; }

private:
    const SimulationSpec& spec_;
    bool magnetic_pass_;
    const std::vector<float>& freqs_;
    CoefficientSlab& slab_;
};
