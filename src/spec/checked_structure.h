#pragma once

#include <cstddef>
#include <vector>

#include "core/internal_error.h"
#include "core/medium_index.h"
#include "spec/simulation_spec.h"

// Structure s of the specification as the per-cell phases read it: it has a geometry, and its
// medium index fits the 16-bit sample media (where 65535 means none) and, when it is a real
// index, names an entry of the media list. Anything else is the internal error.
inline const Structure& checked_structure(const SimulationSpec& spec, std::size_t s) {
    const Structure* structure = spec.structures[s].get();
    require(structure != nullptr && structure->geometry != nullptr);
    const int32_t m = structure->medium_index;
    require(m >= 0 && m < MEDIUM_NONE);
    require(!is_real_medium_index(m) ||
            (static_cast<std::size_t>(m) < spec.media.size() && spec.media[static_cast<std::size_t>(m)] != nullptr));
    return *structure;
}

// What a per-cell phase needs to know of each structure, worked out once per phase:
// describe(checked_structure(spec, s)) for every structure s, in list order.
template <typename Info, typename Describe>
std::vector<Info> describe_structures(const SimulationSpec& spec, Describe&& describe) {
    std::vector<Info> infos;
    infos.reserve(spec.structures.size());
    for (std::size_t s = 0; s < spec.structures.size(); ++s) infos.push_back(describe(checked_structure(spec, s)));
    return infos;
}
