/*
 * Turns one JSON medium entry into a Medium. read_medium starts from a three-entry vacuum medium
 * of kind Medium and dispatches on the entry's "type"; for "Medium", "LossyMetal" and
 * "Anisotropic" it calls read_medium_component per component to fill permittivity, conductivity
 * and poles. A lossy metal's component-0 pole list feeds the surface model instead of the
 * per-component poles. A nonlinear_spec is type-checked and only its iteration count kept. Keys
 * are reached through the inserting operator[], so reading adds null entries for absent keys, and
 * an unrecognised type leaves the vacuum medium as it was.
 */
#include "spec/medium_reader.h"

#include "spec/json_values.h"

using nlohmann::json;

namespace {

// A pole element is [a_re, a_im, c_re, c_im].
Pole read_pole(json& element) {
    // Each pole holds a single spatial point, so a and c get one value each.
    if (!element.is_array()) reject_value(element, "a pole must be an array of four numbers");
    Pole pole;
    pole.a.emplace_back(read_float(element[0]), read_float(element[1]));
    pole.c.emplace_back(read_float(element[2]), read_float(element[3]));
    return pole;
}

void set_all_kinds(Medium& medium, ComponentKind kind) { medium.kinds = {kind, kind, kind}; }

// Checks the nonlinear model (every key a number) and returns its iteration count.
float read_nonlinear_iterations(json& spec) {
    const char* const keys[] = {"numiters", "freq0_set", "freq0", "n0_set", "n0", "chi3", "n2",
                                "beta",     "tau",       "sigma", "e_e",    "e_h", "c_e", "c_h"};
    const float iterations = read_float(spec[keys[0]]);
    for (std::size_t i = 1; i < std::size(keys); ++i) read_float(spec[keys[i]]);
    return iterations;
}

}  // namespace

// A scalar permittivity applies, with the scalar conductivity, to component c; an array of at
// least two is indexed by c in both lists, e.g. permittivity [2, 3, 4] gives eps_inf[1] = 3 for c
// = 1.
void read_medium_component(int c, json& entry, Medium& medium) {
    json& permittivity = entry["permittivity"];
    if (permittivity.is_number()) {
        medium.eps_inf[c] = read_float(permittivity);
        medium.sigma[c] = read_float(entry["conductivity"]);
    } else if (permittivity.is_array() && permittivity.size() >= 2) {
        json& conductivity = entry["conductivity"];
        if (!conductivity.is_array()) reject_value(conductivity, "conductivity must be an array");
        medium.eps_inf[c] = read_float(permittivity[c]);
        medium.sigma[c] = read_float(conductivity[c]);
    } else {
        reject_value(permittivity, "permittivity must be a number or an array per component");
    }

    json& poles = entry["poles"];
    // The poles key must be an array even for a pole-free medium; a null or empty per-component
    // list then means no poles.
    if (!poles.is_array()) reject_value(poles, "poles must be an array per component");
    json& list = poles[c];
    if (list.is_null() || (list.is_array() && list.empty())) return;
    if (!list.is_array()) reject_value(list, "the poles of a component must be an array");
    const std::size_t m = list.size();

    if (entry["type"] == "LossyMetal") {
        // Only component 0 carries the surface model: its last element holds the constant term.
        if (c != 0) return;
        // m is at least 1 here, since an empty list returned above: three elements give two
        // surface poles and the constant list[2][0].
        json& last = list[m - 1];
        if (!last.is_array()) reject_value(last, "the surface-model constant must be an array");
        medium.lossy_metal_constant = read_float(last[0]);
        for (std::size_t q = 0; q + 1 < m; ++q) medium.lossy_metal_poles.push_back(read_pole(list[q]));
        return;
    }
    for (std::size_t q = 0; q < m; ++q) medium.poles[c].push_back(read_pole(list[q]));
}

std::shared_ptr<Medium> read_medium(json& entry) {
    if (!entry.is_object()) reject_value(entry, "a medium entry must be an object");
    auto medium = std::make_shared<Medium>(3, ComponentKind::Medium);

    json& penetrable_value = entry["penetrable"];
    // An absent or null penetrable counts as false.
    const bool penetrable = penetrable_value.is_null() ? false : read_bool(penetrable_value);

    json& type = entry["type"];
    if (type == "Medium" || type == "LossyMetal") {
        for (int c = 0; c < 3; ++c) read_medium_component(c, entry, *medium);
        // A penetrable lossy metal keeps kind Medium while its surface constant and poles are
        // still filled.
        if (type == "LossyMetal" && !penetrable) set_all_kinds(*medium, ComponentKind::LossyMetal);
    } else if (type == "PEC") {
        set_all_kinds(*medium, ComponentKind::PEC);
    } else if (type == "PMC") {
        set_all_kinds(*medium, ComponentKind::PMC);
    } else if (type == "Custom") {
        set_all_kinds(*medium, ComponentKind::Custom);
    } else if (type == "Anisotropic") {
        // A PEC or PMC component anywhere turns the whole medium into that kind and stops the
        // scan: for ["Medium", "PEC", "Medium"] component 0 is read, then all three become PEC.
        // Other names leave a component at vacuum.
        json& comp_types = entry["comp_types"];
        for (int c = 0; c < 3; ++c) {
            json& comp_type = comp_types[c];
            if (comp_type == "PEC") {
                set_all_kinds(*medium, ComponentKind::PEC);
                break;
            }
            if (comp_type == "PMC") {
                set_all_kinds(*medium, ComponentKind::PMC);
                break;
            }
            if (comp_type == "Medium") {
                medium->kinds[c] = ComponentKind::Medium;
                read_medium_component(c, entry, *medium);
            }
        }
    } else if (type == "FullyAnisotropic") {
        set_all_kinds(*medium, ComponentKind::FullyAnisotropic);
        // Grows the vectors from 3 to 9 entries; the loop below overwrites every one.
        medium->eps_inf.resize(9, 0.0f);
        medium->sigma.resize(9, 0.0f);
        json& permittivity = entry["permittivity"];
        json& conductivity = entry["conductivity"];
        for (int i = 0; i < 9; ++i) {
            medium->eps_inf[i] = read_float(permittivity[i]);
            medium->sigma[i] = read_float(conductivity[i]);
        }
    }

    json& nonlinear = entry["nonlinear_spec"];
    if (!nonlinear.is_null()) medium->nonlinear_iterations = read_nonlinear_iterations(nonlinear);
    return medium;
}
