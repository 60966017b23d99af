/*
 * Checks whether load_json accepts or rejects the sources, source times, internal absorbers and
 * monitors of a specification. Each test starts from minimal_spec, changes only these lists, and
 * expects return code 0 for a load or -1 for a rejection.
 */
#include <gtest/gtest.h>

#include <string>

#include "spec_fixtures.h"

using nlohmann::json;
using spec_test::load_json;
using spec_test::minimal_spec;

namespace {

// Sources, monitors and absorbers are checked and not kept: well-typed entries load, whatever
// their values, and a monitor type the reader does not know is checked for its name and type only.
TEST(SpecSourcesMonitors, WellTypedEntriesLoad) {
    // Values that look meaningless still load as long as their JSON types fit. Examples are an
    // axis of 2.7, a direction of "plus" or "up", a size of "Infinity", and an absorber size with
    // a fourth, string element.
    json doc = minimal_spec();
    doc["sources"] = json::parse(R"([
        {"type": "TFSF", "injection_axis": 2.7, "direction": "+"},
        {"type": "TFSF", "injection_axis": 0, "direction": "plus"},
        {"type": "PlaneWave", "direction": 5, "angular_spec": {"type": "FixedAngleSpec"}},
        {"type": "PlaneWave", "angular_spec": 3}
    ])");
    // There is one source time for each of the four sources. The rejection cases show that a
    // source with an empty source-time list fails.
    doc["source_time_list"] = json::parse(R"([{"freq0": 1e14}, {"freq0": 2e14}, {"freq0": 3e14}, {"freq0": 4e14}])");
    doc["internal_absorbers"] = json::parse(R"([
        {"size": [0, 2, 2], "direction": "+"},
        {"size": ["Infinity", 0, 0], "direction": "up"},
        {"size": [1, 1, 1, "extra"], "direction": "-"}
    ])");
    // The unrecognised FutureMonitor loads even with a numeric fields value and a string colocate,
    // because only its name and type are checked.
    doc["monitor_list"] = json::parse(R"([
        {"name": "field", "type": "FieldMonitor", "size": [1, "Infinity", 0], "fields": ["Ex", "Hz"], "freqs": [1e14, 2e14],
         "colocate": true, "apodization": {"start": null, "end": null, "width": null}},
        {"name": "flux", "type": "FluxTimeMonitor", "size": [1, 1, 0], "start": 0, "stop": null, "use_colocated_integration": false},
        {"name": "proj", "type": "FieldProjectionAngleMonitor", "freqs": [3e14], "far_field_approx": true,
         "apodization": {"start": 1e-13, "end": null, "width": 2e-14}, "fields": 7},
        {"name": "other", "type": "FutureMonitor", "fields": 7, "colocate": "yes"}
    ])");
    SimulationSpec spec;
    EXPECT_EQ(load_json(spec, doc), 0);
}

// Each of the four lists may be either erased or set to null, and both forms must load.
TEST(SpecSourcesMonitors, AbsentOrNullListsLoad) {
    for (const bool erase : {true, false}) {
        json doc = minimal_spec();
        for (const char* key : {"sources", "source_time_list", "monitor_list", "internal_absorbers"}) {
            if (erase) doc.erase(key);
            else doc[key] = nullptr;
        }
        SimulationSpec spec;
        EXPECT_EQ(load_json(spec, doc), 0) << erase;
    }
}

// Every case merges one patch into a fresh minimal spec. A JSON merge patch replaces a whole
// array, so each patch's list becomes the entire list under test.
TEST(SpecSourcesMonitors, WrongJsonTypesRejectTheSpecification) {
    const std::pair<const char*, const char*> cases[] = {
        {"sources", R"({"sources": {"type": "TFSF"}})"},
        {"source type a number", R"({"sources": [{"type": 3}], "source_time_list": [{"freq0": 1}]})"},
        {"source without source time", R"({"sources": [{"type": "PointDipole"}], "source_time_list": []})"},
        {"freq0 a string", R"({"sources": [{"type": "PointDipole"}], "source_time_list": [{"freq0": "1e14"}]})"},
        {"TFSF direction a number", R"({"sources": [{"type": "TFSF", "injection_axis": 0, "direction": 1}], "source_time_list": [{"freq0": 1}]})"},
        {"TFSF axis missing", R"({"sources": [{"type": "TFSF", "direction": "+"}], "source_time_list": [{"freq0": 1}]})"},
        {"absorber size of two", R"({"internal_absorbers": [{"size": [0, 1], "direction": "+"}]})"},
        {"absorber size a string", R"({"internal_absorbers": [{"size": [0, "1", 1], "direction": "+"}]})"},
        {"absorber direction a number", R"({"internal_absorbers": [{"size": [0, 1, 1], "direction": -1}]})"},
        {"absorber direction missing", R"({"internal_absorbers": [{"size": [0, 1, 1]}]})"},
        {"monitor without name", R"({"monitor_list": [{"type": "FieldMonitor"}]})"},
        {"monitor type a number", R"({"monitor_list": [{"name": "m", "type": 1}]})"},
        {"monitor field a number", R"({"monitor_list": [{"name": "m", "type": "FieldMonitor", "fields": ["Ex", 1]}]})"},
        {"monitor freqs a number", R"({"monitor_list": [{"name": "m", "type": "ModeMonitor", "freqs": 1e14}]})"},
        {"monitor colocate a string", R"({"monitor_list": [{"name": "m", "type": "FieldTimeMonitor", "colocate": "true"}]})"},
        {"monitor size of two", R"({"monitor_list": [{"name": "m", "type": "FluxMonitor", "size": [1, 1]}]})"},
        {"monitor start a string", R"({"monitor_list": [{"name": "m", "type": "FluxTimeMonitor", "start": "0"}]})"},
        {"apodization width a string", R"({"monitor_list": [{"name": "m", "type": "FieldMonitor", "apodization": {"width": "1"}}]})"},
        {"far_field_approx a number", R"({"monitor_list": [{"name": "m", "type": "DirectivityMonitor", "far_field_approx": 1}]})"},
    };
    for (const auto& [what, patch] : cases) {
        SCOPED_TRACE(what);
        json doc = minimal_spec();
        doc.merge_patch(json::parse(patch));
        SimulationSpec spec;
        // A rejection shows up as the return value -1 rather than as an exception leaving
        // load_json.
        EXPECT_EQ(load_json(spec, doc), -1);
    }
}

}  // namespace
