#pragma once

// Scratch files of the tests: a directory removed at the end of the test, and a small HDF5 writer.

#include <hdf5.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace test_files {

// A scratch directory removed with everything in it at the end of the test.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "spec_test_XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }

    std::string write_text(const std::string& name, const std::string& text) const {
        const std::string path = file(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

private:
    std::filesystem::path path_;
};

// One-dimensional datasets written through the HDF5 C API.
class H5Writer {
public:
    explicit H5Writer(const std::string& path) : file_(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT)) {}
    ~H5Writer() { H5Fclose(file_); }
    H5Writer(const H5Writer&) = delete;
    H5Writer& operator=(const H5Writer&) = delete;

    // Creates the group `path` (its parent must exist).
    void group(const std::string& path) { H5Gclose(H5Gcreate2(file_, path.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT)); }

    void floats(const std::string& path, const std::vector<float>& values) { write(path, H5T_NATIVE_FLOAT, values.data(), values.size()); }
    void uints(const std::string& path, const std::vector<uint32_t>& values) { write(path, H5T_NATIVE_UINT, values.data(), values.size()); }
    void ints(const std::string& path, const std::vector<int32_t>& values) { write(path, H5T_NATIVE_INT, values.data(), values.size()); }
    void bools(const std::string& path, const std::vector<uint8_t>& values) { write(path, H5T_NATIVE_HBOOL, values.data(), values.size()); }

private:
    void write(const std::string& path, hid_t type, const void* data, std::size_t count) {
        const hsize_t dims[1] = {count};
        const hid_t space = H5Screate_simple(1, dims, nullptr);
        const hid_t dataset = H5Dcreate2(file_, path.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        if (count > 0) H5Dwrite(dataset, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data);
        H5Dclose(dataset);
        H5Sclose(space);
    }

    hid_t file_;
};

}  // namespace test_files
