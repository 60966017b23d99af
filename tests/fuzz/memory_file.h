#pragma once

// A file held in memory, reached through its descriptor's path: the fuzz targets write each
// input into one and hand its path to the reader, which only takes paths.

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

struct MemoryFile {
    int fd = memfd_create("fuzz-input", 0);
    std::string path = "/proc/self/fd/" + std::to_string(fd);

    // Replaces the contents by `data`; traps when the file cannot be written.
    void write(const uint8_t* data, std::size_t size) const {
        if (fd < 0 || ftruncate(fd, 0) != 0) __builtin_trap();
        if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) __builtin_trap();
    }
};
