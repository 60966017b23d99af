/*
 * Builds a small HDF5 file of gridded media in a fresh temporary directory and hands back its
 * path. gridded_media_path writes it once, through a function-local static, and returns that same
 * path on every later call. write_file creates the "custom_medium" group with an "istr_ind" list
 * and one subgroup per structure, which write_medium fills through write_dataset. Any HDF5 or
 * directory failure traps at once.
 */
#include "gridded_media_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <hdf5.h>
#include <unistd.h>

namespace {

// Writes `values` as a one-dimensional dataset of values.size() elements, trapping if the
// dataspace, dataset or write fails.
template <typename T>
void write_dataset(hid_t group, const char* name, hid_t type, const std::vector<T>& values) {
    const hsize_t count = values.size();
    const hid_t space = H5Screate_simple(1, &count, nullptr);
    const hid_t dataset = H5Dcreate2(group, name, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    if (space < 0 || dataset < 0 || H5Dwrite(dataset, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0)
        __builtin_trap();
    H5Dclose(dataset);
    H5Sclose(space);
}

// eps_inf holds three floats per point, so its size fixes the point count used for sigma and the
// poles.
struct GriddedMedium {
    std::vector<uint32_t> inds_range;
    std::vector<float> eps_inf;
    std::vector<uint8_t> dispersive;
    std::vector<uint8_t> clamp_sides;
};

void write_medium(hid_t custom, int structure, const GriddedMedium& m) {
    const std::string name = "custom_000" + std::to_string(structure);
    const hid_t group = H5Gcreate2(custom, name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    if (group < 0) __builtin_trap();
    // For example, the box's 24 floats give 8 points, and structure 0's 3 floats give 1.
    const std::size_t points = m.eps_inf.size() / 3;
    write_dataset(group, "inds_range", H5T_NATIVE_UINT32, m.inds_range);
    write_dataset(group, "eps_inf", H5T_NATIVE_FLOAT, m.eps_inf);
    write_dataset(group, "sigma", H5T_NATIVE_FLOAT, std::vector<float>(3 * points, 0.0f));
    write_dataset(group, "subpixel", H5T_NATIVE_UINT8, std::vector<uint8_t>{1, 1, 1});
    write_dataset(group, "subpixel_identifier", H5T_NATIVE_UINT32, std::vector<uint32_t>{0});
    write_dataset(group, "dispersive", H5T_NATIVE_UINT8, m.dispersive);
    write_dataset(group, "clamp_sides", H5T_NATIVE_UINT8, m.clamp_sides);
    // Pole datasets are written only when the first dispersive flag is set, and only for x.
    if (m.dispersive[0]) {
        // One Drude-like pole per point: a = -1e14, c = 1e15 (real parts).
        write_dataset(group, "pole_ar_x", H5T_NATIVE_FLOAT, std::vector<float>(points, -1e14f));
        write_dataset(group, "pole_ai_x", H5T_NATIVE_FLOAT, std::vector<float>(points, 0.0f));
        write_dataset(group, "pole_cr_x", H5T_NATIVE_FLOAT, std::vector<float>(points, 1e15f));
        write_dataset(group, "pole_ci_x", H5T_NATIVE_FLOAT, std::vector<float>(points, 0.0f));
    }
    H5Gclose(group);
}

std::string write_file() {
    char directory[] = "/tmp/orbelle-fuzz-XXXXXX";
    if (!mkdtemp(directory)) __builtin_trap();
    // Static because the atexit lambda captures nothing, so it can pass as a plain function
    // pointer and still reach these names.
    static std::string path;
    static std::string folder;
    folder = directory;
    path = folder + "/gridded_media.h5";
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t custom = H5Gcreate2(file, "custom_medium", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    if (file < 0 || custom < 0) __builtin_trap();
    write_dataset(custom, "istr_ind", H5T_NATIVE_INT32, std::vector<int32_t>{0, 1});
    write_medium(custom, 0, {{0, 1, 0, 1, 0, 1}, {2, 3, 4}, {0, 0, 0}, {0, 0, 0, 0, 0, 0}});
    std::vector<float> box_eps;
    // Point p gets x permittivity 1.5 + p, so from 1.5 up to 8.5.
    for (int p = 0; p < 8; ++p) box_eps.insert(box_eps.end(), {1.5f + p, 2.0f, 3.0f});
    write_medium(custom, 1, {{1, 3, 1, 3, 1, 3}, box_eps, {1, 0, 0}, {1, 1, 1, 1, 1, 1}});
    H5Gclose(custom);
    if (H5Fclose(file) < 0) __builtin_trap();
    std::atexit([] {
        std::remove(path.c_str());
        rmdir(folder.c_str());
    });
    return path;
}

}  // namespace

const char* gridded_media_path() {
    static const std::string path = write_file();
    return path.c_str();
}
