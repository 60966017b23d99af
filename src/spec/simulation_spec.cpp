/*
 * Loads the JSON specification, plus gridded media from an HDF5 file, into a SimulationSpec.
 * load_simulation_spec wraps load, turning any exception into a cause string and -1. load works in
 * a fixed order: time-domain values that are only type-checked, the averaging methods, the bounds
 * before the clipping planes tested against them, the JSON media followed by the HDF5 media, then
 * the structures that index into that list, and last the sources, monitors and internal absorbers,
 * which are only checked. spec is filled in place, so a failed load can leave it partly written.
 */
#include "spec/simulation_spec.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>

#include "core/internal_error.h"
#include "core/tolerance.h"
#include "spec/custom_medium.h"
#include "spec/json_values.h"
#include "spec/load_failure.h"
#include "spec/medium_reader.h"
#include "spec/sources_monitors.h"
#include "spec/structure_list.h"

using nlohmann::json;

namespace {

// The averaging method named by `settings`.type for one class of material. An unlisted
// name (or a missing type) is an internal error.
struct MethodName {
    const char* name;
    AveragingMethod method;
};

// Compares type with each name in turn; a null or non-string type matches none and ends the
// process with the internal error.
template <std::size_t N>
AveragingMethod method_from_list(const json& type, const MethodName (&choices)[N]) {
    for (const MethodName& choice : choices)
        if (type == choice.name) return choice.method;
    internal_error();
}

// "VolumetricAveraging" of metals and lossy metals may staircase the normal component.
AveragingMethod volumetric_variant(json& settings) {
    return read_bool(settings["staircase_normal_component"]) ? AveragingMethod::VolumetricAveragingNormalStaircased
                                                             : AveragingMethod::VolumetricAveraging;
}

void read_subpixel_methods(json& methods, SubpixelMethodSettings& out) {
    using M = AveragingMethod;
    json& dielectric = methods["dielectric"];
    out.dielectric = method_from_list(dielectric["type"], {{"PolarizedAveraging", M::PolarizedAveraging},
                                                           {"Staircasing", M::Staircasing},
                                                           {"ContourPathAveraging", M::ContourPathAveraging}});

    json& metal = methods["metal"];
    out.metal = method_from_list(metal["type"], {{"VolumetricAveraging", M::VolumetricAveraging},
                                                 {"Staircasing", M::Staircasing}});
    // The staircase flag is read only when volumetric averaging was named; otherwise that key is
    // never touched.
    if (out.metal == M::VolumetricAveraging) out.metal = volumetric_variant(metal);

    json& pec = methods["pec"];
    out.pec = method_from_list(pec["type"], {{"Staircasing", M::Staircasing},
                                             {"HeuristicPECStaircasing", M::HeuristicPECStaircasing},
                                             {"PECConformal", M::PECConformal}});
    // The correction flag is read only for PECConformal; for other methods the setting keeps its
    // value, false by default.
    if (out.pec == M::PECConformal && read_bool(pec["edge_singularity_correction"]))
        out.pec_edge_singularity_correction = true;

    json& lossy = methods["lossy_metal"];
    out.lossy_metal = method_from_list(lossy["type"], {{"VolumetricAveraging", M::VolumetricAveraging},
                                                       {"Staircasing", M::Staircasing},
                                                       {"SurfaceImpedance", M::SurfaceImpedance}});
    if (out.lossy_metal == M::VolumetricAveraging) out.lossy_metal = volumetric_variant(lossy);
    // Likewise, only SurfaceImpedance reads its edge-correction flag.
    if (out.lossy_metal == M::SurfaceImpedance && read_bool(lossy["edge_singularity_correction"]))
        out.lossy_metal_edge_singularity_correction = true;

    json& pmc = methods["pmc"];
    // PMC accepts the PEC heuristic staircasing as well as plain staircasing; conformal treatment
    // is not among its choices.
    out.pmc = method_from_list(pmc["type"], {{"Staircasing", M::Staircasing},
                                             {"HeuristicPECStaircasing", M::HeuristicPECStaircasing}});
}

void check_symmetry(json& symmetry) {
    // The three values are type-checked as int32 and dropped; entries past the third are ignored.
    if (!symmetry.is_array() || symmetry.size() < 3) reject_value(symmetry, "symmetry needs three numbers");
    for (int axis = 0; axis < 3; ++axis) read_int32(symmetry[axis]);
}

// The periodic axes and the simulation bounds; the fixed-angle direction and centre of each axis
// are checked on the way.
void read_bounds_and_axes(json& doc, SimulationSpec& spec) {
    for (int axis = 0; axis < 3; ++axis) {
        read_float(doc["fixed_angle_dir"][axis]);
        read_float(doc["fixed_angle_center"][axis]);
        spec.periodic_boundary[axis] = read_bool(doc["periodic_boundary"][axis]);
        // simulation_bounds[0] is the low corner and [1] the high one: low [-1, -2, 0] and high
        // [1, 2, 5] give sizes 2, 4 and 5.
        spec.simulation_bounds[axis].first = read_double(doc["simulation_bounds"][0][axis]);
        spec.simulation_bounds[axis].second = read_double(doc["simulation_bounds"][1][axis]);
        spec.simulation_size[axis] = spec.simulation_bounds[axis].second - spec.simulation_bounds[axis].first;
    }
    double largest = 0.0;
    for (const auto& [low, high] : spec.simulation_bounds)
        largest = std::max({largest, std::fabs(low), std::fabs(high)});
    // One tolerance serves all axes, from the largest bound magnitude; in the example above
    // float_tolerance(5).
    spec.bounds_tolerance = float_tolerance(largest);
}

// Reads the clipping planes and their flags and checks them against the simulation bounds.
void read_extrusion_clipping(json& doc, SimulationSpec& spec) {
    // Without both keys the defaults stay: planes at infinity, none applied, NaN tolerances.
    // contains inserts nothing, unlike operator[].
    if (!doc.is_object() || !doc.contains("apply_extrusion_bounds") || !doc.contains("extrusion_clipping_bounds"))
        return;
    json& flags = doc["apply_extrusion_bounds"];
    json& planes = doc["extrusion_clipping_bounds"];
    for (int axis = 0; axis < 3; ++axis) {
        spec.apply_extrusion_bounds[axis] = {read_bool(flags[0][axis]), read_bool(flags[1][axis])};
        spec.extrusion_clipping_bounds[axis] = {read_double(planes[0][axis]), read_double(planes[1][axis])};
        const auto& [low, high] = spec.extrusion_clipping_bounds[axis];
        // Magnitudes below 1 are raised to 1, so a plane at -0.2 gets float_tolerance(1.0) rather
        // than a near-zero tolerance.
        spec.extrusion_bound_tolerance[axis] = {float_tolerance(std::max(1.0, std::fabs(low))),
                                                float_tolerance(std::max(1.0, std::fabs(high)))};
    }
    // A periodic axis cannot be clipped.
    for (int axis = 0; axis < 3; ++axis) {
        const auto [apply_low, apply_high] = spec.apply_extrusion_bounds[axis];
        if (spec.periodic_boundary[axis] && (apply_low || apply_high)) internal_error();
    }
    // Applied planes lie within the simulation bounds, and a pair is ordered.
    for (int axis = 0; axis < 3; ++axis) {
        const auto [apply_low, apply_high] = spec.apply_extrusion_bounds[axis];
        const auto [low, high] = spec.extrusion_clipping_bounds[axis];
        const auto [sim_low, sim_high] = spec.simulation_bounds[axis];
        if (apply_low) {
            // An applied plane may lie up to bounds_tolerance outside the simulation box; low <
            // high is demanded only when both planes apply.
            require(!(low < sim_low - spec.bounds_tolerance));
            if (apply_high) {
                require(!(high > sim_high + spec.bounds_tolerance));
                require(low < high);
            }
        } else if (apply_high) {
            require(!(high > sim_high + spec.bounds_tolerance));
        }
    }
}

// Reads the JSON media; false when an entry yields no medium.
bool read_json_media(json& doc, SimulationSpec& spec) {
    json& list = doc["medium_list"];
    // An absent or null list means no JSON media and is not an error.
    if (list.is_null()) return true;
    if (!list.is_array()) reject_value(list, "medium_list must be an array");
    spec.media.reserve(list.size());
    for (json& entry : list) {
        std::shared_ptr<Medium> medium = read_medium(entry);
        if (!medium) return false;
        spec.media.push_back(std::move(medium));
    }
    return true;
}

// Runs over the JSON and HDF5 media together, so it must follow their merge.
void check_media_consistency(const SimulationSpec& spec) {
    for (const auto& medium : spec.media) {
        for (const ComponentKind kind : medium->kinds) require(kind != ComponentKind::Invalid);
        if (medium->kinds[0] == ComponentKind::FullyAnisotropic)
            require(medium->all_kinds(ComponentKind::FullyAnisotropic));
        if (medium->kinds[0] == ComponentKind::Custom) require(medium->all_kinds(ComponentKind::Custom));
    }
}

int load(SimulationSpec& spec, const char* json_path, const char* hdf5_path, std::string& cause) {
    std::ifstream in(json_path, std::ios::binary);
    if (!in) {
        cause = "the specification file cannot be opened";
        return -1;
    }
    // A syntax error raises the library's parse error, whose message gives line and column.
    json doc = json::parse(in, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    // Runs before any value is read so every reader sees the replaced values.
    replace_infinity_strings(doc);

    // Values that only the time-domain run uses are checked and not kept.
    read_string(doc["version"]);
    read_float(doc["run_time"]);
    read_float(doc["shutoff"]);
    read_float(doc["courant"]);
    spec.courant_scaling = read_float(doc["courant_scaling"]);
    check_symmetry(doc["symmetry"]);
    read_subpixel_methods(doc["subpixel_method"], spec.subpixel);
    // Optional keys are probed with contains first, so their absence neither inserts a null nor
    // fails a type check.
    if (doc.contains("normalize_index") && !doc["normalize_index"].is_null()) read_int32(doc["normalize_index"]);
    read_float(doc["time_step"]);
    read_int32(doc["total_time_steps"]);
    read_int32(doc["fixed_angle_axis"]);
    if (doc.is_object() && doc.contains("relax_courant")) read_bool(doc["relax_courant"]);
    // Must come before read_extrusion_clipping, which tests against the periodic flags, bounds and
    // tolerance set here.
    read_bounds_and_axes(doc, spec);
    read_extrusion_clipping(doc, spec);

    if (!read_json_media(doc, spec)) {
        cause = "medium_list: a medium could not be read";
        return -1;
    }
    // The HDF5 media are appended after the JSON ones, so their indices start at custom_base: with
    // 4 JSON media the first gridded medium is index 4.
    const std::size_t custom_base = spec.media.size();
    std::vector<int32_t> custom_structures;
    if (hdf5_path) {
        std::optional<CustomMediaList> custom = read_custom_media(hdf5_path, &cause);
        // On failure the reason reaches the caller through cause, filled by read_custom_media.
        if (!custom) return -1;
        spec.media.insert(spec.media.end(), custom->media.begin(), custom->media.end());
        custom_structures = std::move(custom->structure_indices);
    }
    check_media_consistency(spec);

    // The base is capped at MEDIUM_INDEX_VACUUM before the int32 cast.
    CustomStructureCursor cursor(static_cast<int32_t>(std::min<std::size_t>(custom_base, MEDIUM_INDEX_VACUUM)),
                                 std::move(custom_structures));
    if (!read_structures(doc, spec, cursor, cause)) return -1;
    // Runs only after every medium and structure is in place.
    compute_run_flags(spec);

    // These lists are only checked; nothing from them is kept in spec.
    check_sources(doc);
    check_monitors(doc);
    check_internal_absorbers(doc);
    return 0;
}

}  // namespace

// result stays -1 unless load returns; a parse or type error from the JSON library becomes a
// message through describe_load_error, and anything not derived from std::exception gives a
// generic cause.
int load_simulation_spec(SimulationSpec& spec, const char* json_path, const char* hdf5_path, std::string* cause) {
    std::string found;
    int result = -1;
    if (!json_path) {
        found = "no specification file was named";
    } else {
        try {
            result = load(spec, json_path, hdf5_path, found);
        } catch (const std::exception& error) {
            found = describe_load_error(error.what());
        } catch (...) {
            found = "an unknown error";
        }
    }
    // cause is written only on failure; a successful load leaves it untouched.
    if (result != 0 && cause != nullptr) *cause = found;
    return result;
}
