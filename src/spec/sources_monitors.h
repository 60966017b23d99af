#pragma once

#include <nlohmann/json.hpp>

// The sources, monitors and internal absorbers of the time-domain run. No coefficient depends on
// them, so nothing of them is kept, but a malformed entry rejects the specification: each
// function reads its list from the specification's JSON document through the inserting access
// and raises the JSON library's type error (naming the value's path) on a value of the wrong
// type, in the order the entries and their members are listed below.

// "sources": every entry's "type" (a string) and the "freq0" of the entry of the same position in
// "source_time_list" (a number); a "TFSF" source's "injection_axis" (a number) and "direction" (a
// string). An "angular_spec" object may name its "type"; anything else there is ignored.
void check_sources(nlohmann::json& document);

// "monitor_list": every entry's "name" and "type" (strings); for the monitor types the reader
// knows, the members of that type that are present and not null: "size" (three numbers),
// "colocate", "use_colocated_integration" and "far_field_approx" (booleans), "fields" (strings),
// "freqs" (numbers), "start" and "stop" (numbers) and "apodization" (an object of optional
// numbers "start", "end" and "width").
void check_monitors(nlohmann::json& document);

// "internal_absorbers": every entry's "size" (three numbers) and "direction" (a string).
void check_internal_absorbers(nlohmann::json& document);
