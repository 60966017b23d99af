// The specification loader fed arbitrary bytes as its JSON file, without gridded media.

#include <cstddef>
#include <cstdint>

#include "memory_file.h"
#include "spec/simulation_spec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const MemoryFile file;
    file.write(data, size);
    SimulationSpec spec;
    load_simulation_spec(spec, file.path.c_str(), nullptr);
    return 0;
}
