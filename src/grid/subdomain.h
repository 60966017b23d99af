#pragma once

#include <string>
#include <vector>

#include "core/index_box.h"

// One named block of the grid: its cells (half-open global cell ranges, read as 32-bit integers)
// and the frequencies to compute.
struct Subdomain {
    std::string name;
    IndexBox span{};
    std::vector<float> freqs;
};
