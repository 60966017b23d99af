#pragma once

// Helpers of the specification tests: a minimal valid specification and its loading, with the
// scratch files and the HDF5 writer of file_fixtures.h.

#include <string>

#include <nlohmann/json.hpp>

#include "file_fixtures.h"
#include "spec/simulation_spec.h"

namespace spec_test {

using test_files::H5Writer;
using test_files::ScratchDir;

// A specification that loads: no media, structures or lists, every required key present.
inline nlohmann::json minimal_spec() {
    return nlohmann::json::parse(R"({
        "version": "2.9",
        "run_time": 1e-12,
        "shutoff": 1e-5,
        "courant": 0.99,
        "courant_scaling": 0.5,
        "symmetry": [0, 0, 0],
        "subpixel_method": {
            "dielectric": {"type": "PolarizedAveraging"},
            "metal": {"type": "Staircasing"},
            "pec": {"type": "PECConformal", "edge_singularity_correction": false},
            "lossy_metal": {"type": "SurfaceImpedance", "edge_singularity_correction": false},
            "pmc": {"type": "Staircasing"}
        },
        "time_step": 1e-17,
        "total_time_steps": 1000,
        "fixed_angle_dir": [0, 0, 1],
        "fixed_angle_center": [0, 0, 0],
        "fixed_angle_axis": 2,
        "periodic_boundary": [false, false, false],
        "simulation_bounds": [[-1, -2, -3], [1, 2, 3]],
        "medium_list": [],
        "struct_list": [],
        "sources": [],
        "source_time_list": [],
        "monitor_list": [],
        "internal_absorbers": []
    })");
}

// Writes `document` to a scratch file and loads it; returns the loader's result.
inline int load_json(SimulationSpec& spec, const nlohmann::json& document, const char* hdf5_path = nullptr) {
    ScratchDir dir;
    const std::string path = dir.write_text("spec.json", document.dump());
    return load_simulation_spec(spec, path.c_str(), hdf5_path);
}

}  // namespace spec_test
