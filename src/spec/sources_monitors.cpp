/*
 * Type-checks the sources, monitor_list and internal_absorbers lists of the specification without
 * keeping any value; a wrong type goes to reject_value with a message. Each list may be absent or
 * null. A monitor's type is looked up in MONITOR_KINDS, whose bit mask says which optional members
 * that kind carries and so which are checked; an unlisted type gets only its name and type
 * checked. Monitor members are reached with find, which inserts nothing, while sources and
 * absorbers use the inserting operator[].
 */
#include "spec/sources_monitors.h"

#include <string>
#include <string_view>

#include "spec/json_values.h"

using nlohmann::json;

namespace {

// The list stored under `key`: null when absent or null, otherwise it must be an array.
json* list_or_null(json& document, const char* key) {
    // operator[] on the document adds a null entry when the key is absent, which the null test
    // then treats as no list.
    json& list = document[key];
    if (list.is_null()) return nullptr;
    if (!list.is_array()) reject_value(list, std::string(key) + " must be an array");
    return &list;
}

// The members a monitor type carries beyond its name, type and size.
enum MonitorMember : unsigned {
    COLOCATE = 1u << 0,
    FIELDS = 1u << 1,
    COLOCATED_INTEGRATION = 1u << 2,
    FREQS = 1u << 3,
    TIME_WINDOW = 1u << 4,  // start and stop
    APODIZATION = 1u << 5,
    FAR_FIELD_APPROX = 1u << 6,
};

struct MonitorKind {
    std::string_view type;
    unsigned members;
};

// Every kind in the table carries either this pair or TIME_WINDOW, so no listed type has a zero
// mask.
constexpr unsigned FREQUENCY_DOMAIN = FREQS | APODIZATION;

constexpr MonitorKind MONITOR_KINDS[] = {
    {"FieldMonitor", FREQUENCY_DOMAIN | FIELDS | COLOCATE},
    {"FieldTimeMonitor", TIME_WINDOW | FIELDS | COLOCATE},
    {"SurfaceFieldMonitor", FREQUENCY_DOMAIN | FIELDS | COLOCATE},
    {"SurfaceFieldTimeMonitor", TIME_WINDOW | FIELDS | COLOCATE},
    {"PointCloudFieldMonitor", FREQUENCY_DOMAIN | FIELDS | COLOCATE},
    {"AuxFieldTimeMonitor", TIME_WINDOW | FIELDS},
    {"FluxMonitor", FREQUENCY_DOMAIN | COLOCATED_INTEGRATION},
    {"FluxTimeMonitor", TIME_WINDOW | COLOCATED_INTEGRATION},
    {"ModeMonitor", FREQUENCY_DOMAIN | COLOCATE},
    {"ModeTimeMonitor", TIME_WINDOW | COLOCATE},
    {"ModeSolverMonitor", FREQUENCY_DOMAIN | COLOCATE | FIELDS},
    {"MicrowaveModeMonitor", FREQUENCY_DOMAIN | COLOCATE},
    {"MicrowaveModeSolverMonitor", FREQUENCY_DOMAIN | COLOCATE | FIELDS},
    {"DiffractionMonitor", FREQUENCY_DOMAIN | COLOCATE},
    {"GaussianOverlapMonitor", FREQUENCY_DOMAIN | COLOCATE},
    {"AstigmaticGaussianOverlapMonitor", FREQUENCY_DOMAIN | COLOCATE},
    {"ThinLensOverlapMonitor", FREQUENCY_DOMAIN | COLOCATE},
    {"DirectivityMonitor", FREQUENCY_DOMAIN | FAR_FIELD_APPROX | COLOCATED_INTEGRATION},
    {"FieldProjectionAngleMonitor", FREQUENCY_DOMAIN | FAR_FIELD_APPROX},
    {"FieldProjectionKSpaceMonitor", FREQUENCY_DOMAIN | FAR_FIELD_APPROX},
    {"FieldProjectionCartesianMonitor", FREQUENCY_DOMAIN | FAR_FIELD_APPROX},
    {"FieldStructureMonitor", FREQUENCY_DOMAIN},
    {"PermittivityMonitor", FREQUENCY_DOMAIN},
    {"MediumMonitor", FREQUENCY_DOMAIN},
    {"PointCloudPermittivityMonitor", FREQUENCY_DOMAIN},
};

// Linear search, so 0 means an unlisted type; "FieldMonitor", for one, yields FREQS | APODIZATION
// | FIELDS | COLOCATE.
unsigned monitor_members(const std::string& type) {
    for (const MonitorKind& kind : MONITOR_KINDS)
        if (kind.type == type) return kind.members;
    return 0;
}

// The member `key` of `entry` when present and not null.
const json* optional_member(const json& entry, const char* key) {
    // find on a non-object yields end(), so a non-object entry reads as having no such member.
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) return nullptr;
    return &*it;
}

void check_optional_bool(const json& entry, const char* key) {
    if (const json* value = optional_member(entry, key)) read_bool(*value);
}

void check_optional_float(const json& entry, const char* key) {
    if (const json* value = optional_member(entry, key)) read_float(*value);
}

// Returns the value itself so a range-for can iterate it right after the check.
const json& array_member(const json& value, const char* what) {
    if (!value.is_array()) reject_value(value, std::string(what) + " must be an array");
    return value;
}

void check_monitor(json& entry) {
    if (!entry.is_object()) reject_value(entry, "a monitor must be an object");
    read_string(entry["name"]);
    // Name and type must both read as strings before the type is looked up.
    const unsigned members = monitor_members(read_string(entry["type"]));
    if (members == 0) return;

    if (const json* size = optional_member(entry, "size")) {
        // A size, for any listed kind, needs at least three entries; only the first three are
        // read.
        if (!size->is_array() || size->size() < 3) reject_value(*size, "a monitor size needs three numbers");
        for (int axis = 0; axis < 3; ++axis) read_double((*size)[axis]);
    }
    if (members & COLOCATE) check_optional_bool(entry, "colocate");
    if (members & FIELDS)
        if (const json* fields = optional_member(entry, "fields"))
            for (const json& field : array_member(*fields, "fields")) read_string(field);
    if (members & COLOCATED_INTEGRATION) check_optional_bool(entry, "use_colocated_integration");
    if (members & FREQS)
        if (const json* freqs = optional_member(entry, "freqs"))
            for (const json& freq : array_member(*freqs, "freqs")) read_float(freq);
    if (members & TIME_WINDOW) {
        check_optional_float(entry, "start");
        check_optional_float(entry, "stop");
    }
    if (members & APODIZATION)
        if (const json* window = optional_member(entry, "apodization")) {
            if (!window->is_object()) reject_value(*window, "apodization must be an object");
            // Inside apodization each of start, end and width is itself optional.
            for (const char* key : {"start", "end", "width"}) check_optional_float(*window, key);
        }
    if (members & FAR_FIELD_APPROX) check_optional_bool(entry, "far_field_approx");
}

}  // namespace

void check_sources(json& document) {
    json* sources = list_or_null(document, "sources");
    if (!sources) return;
    // Sources pair by position with source_time_list: source 2 has its freq0 read from
    // source_time_list[2].
    for (std::size_t i = 0; i < sources->size(); ++i) {
        json& entry = (*sources)[i];
        const std::string type = read_string(entry["type"]);
        read_float(document["source_time_list"][i]["freq0"]);
        // Only a TFSF source has its injection axis and direction checked.
        if (type == "TFSF") {
            read_int32(entry["injection_axis"]);
            read_string(entry["direction"]);
        }
    }
}

void check_monitors(json& document) {
    json* monitors = list_or_null(document, "monitor_list");
    if (!monitors) return;
    for (json& entry : *monitors) check_monitor(entry);
}

void check_internal_absorbers(json& document) {
    json* absorbers = list_or_null(document, "internal_absorbers");
    if (!absorbers) return;
    for (json& entry : *absorbers) {
        // Unlike a monitor's, an absorber's size and direction are read as required values, not
        // optional ones.
        json& size = entry["size"];
        if (!size.is_array() || size.size() < 3) reject_value(size, "an absorber size needs three numbers");
        for (int axis = 0; axis < 3; ++axis) read_double(size[axis]);
        read_string(entry["direction"]);
    }
}
