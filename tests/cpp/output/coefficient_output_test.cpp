/*
 * Checks the coefficient output path end to end: a file from create_output_file, datasets from
 * create_coefficient_datasets, slabs passed to write_coefficients in any order, then
 * close_coefficient_datasets before the handles go out of scope. The file is then reopened
 * read-only and read back with the HDF5 library. Every written value encodes its frequency, cell
 * and tensor position, so a misplaced value shows where it came from. Death tests cover calls that
 * must exit with code 1, and two further tests cover how reset_slab and reset_slab_around restore
 * identity tensors in a reused slab.
 */
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <hdf5.h>

#include "assembly/coefficient_slab.h"
#include "grid/subdomain.h"
#include "output/coefficient_output.h"

namespace {

// Writes a 2 x 3 x 4 subdomain with 5 frequencies whose every value encodes its position, and
// reads it back with the library.
class CoefficientOutput : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run at once from sharing one file.
        path_ = (std::filesystem::temp_directory_path() /
                 ("coefficient_output_" + std::to_string(::getpid()) + ".h5")).string();
    }
    // std::remove's result is ignored, so a test that never created the file tears down without
    // error.
    void TearDown() override { std::remove(path_.c_str()); }

    static std::complex<float> encoded(int f, int cell, int position) {
        // The real part packs the three numbers as decimal fields: frequency 4, cell 23 and
        // position 7 give 42307 - 7i. The fields stay apart while cell and position stay below
        // 100, which the 24 cells and 18 positions keep.
        return {float(f * 10000 + cell * 100 + position), -float(position)};
    }

    std::string path_;
};

// A slab of the subdomain's box `box` whose every value encodes its frequency, the cell's
// position in the subdomain (x_begin 10, y_begin 0, z_begin 5, 2 x 3 x 4 cells) and its tensor
// position (0-8 permittivity, 9-17 permeability).
CoefficientSlab encoded_slab(const IndexBox& box) {
    CoefficientSlab slab;
    // Sizes the slab for `box` and 5 frequencies before any value is written through offset().
    reset_slab(slab, box, 5);
    for (int f = 0; f < 5; ++f)
        for (int64_t ix = box[0]; ix < box[1]; ++ix)
            for (int64_t iy = box[2]; iy < box[3]; ++iy)
                for (int64_t iz = box[4]; iz < box[5]; ++iz) {
                    // Cell index inside the subdomain, with x counted from 10 and z from 5 (y
                    // starts at 0): ix 11, iy 2, iz 8 gives (1*3 + 2)*4 + 3 = 23.
                    const int cell = int(((ix - 10) * 3 + iy) * 4 + (iz - 5));
                    for (int c = 0; c < 9; ++c) {
                        // The same value encoded(f, cell, c) gives; permeability below uses
                        // positions 9 to 17, so the two datasets never hold equal values.
                        slab.eps[slab.offset(f, ix, iy, iz) + c] = {float(f * 10000 + cell * 100 + c), -float(c)};
                        slab.mu[slab.offset(f, ix, iy, iz) + c] = {float(f * 10000 + cell * 100 + 9 + c),
                                                                    -float(9 + c)};
                    }
                }
    return slab;
}

TEST_F(CoefficientOutput, SlabsLandAtTheirCellsInFrequencyCellComponentOrder) {
    Subdomain subdomain;
    subdomain.name = "block";
    // Span as x begin/end, y begin/end, z begin/end: 2 x 3 x 4 = 24 cells.
    subdomain.span = {10, 12, 0, 3, 5, 9};
    subdomain.freqs = {1, 2, 3, 4, 5};
    // Slabs of whole x layers and of rows within a layer, written out of order.
    const std::vector<IndexBox> boxes = {
        {11, 12, 0, 3, 5, 9}, {10, 11, 2, 3, 5, 9}, {10, 11, 0, 2, 5, 9}};
    {
        // Within this scope the datasets are closed and the group and file handles released before
        // the file is reopened below for reading.
        H5Handle file = create_output_file(path_.c_str());
        H5Handle group(H5Gcreate2(file.get(), "block", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
        CoefficientDatasets datasets = create_coefficient_datasets(group.get(), subdomain);
        for (const auto& box : boxes) write_coefficients(datasets, encoded_slab(box));
        close_coefficient_datasets(datasets);
    }

    H5Handle file(H5Fopen(path_.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    for (const char* name : {"block/eps", "block/mu"}) {
        H5Handle dataset(H5Dopen2(file.get(), name, H5P_DEFAULT), H5Dclose);
        ASSERT_TRUE(dataset.valid());
        H5Handle space(H5Dget_space(dataset.get()), H5Sclose);
        hsize_t dims[5];
        ASSERT_EQ(H5Sget_simple_extent_dims(space.get(), dims, nullptr), 5);
        // Dimensions are frequency, x, y, z and the nine tensor values, in that order.
        EXPECT_EQ(std::vector<hsize_t>(dims, dims + 5), (std::vector<hsize_t>{5, 2, 3, 4, 9}));
        H5Handle plist(H5Dget_create_plist(dataset.get()), H5Pclose);
        EXPECT_EQ(H5Pget_layout(plist.get()), H5D_CONTIGUOUS);
        EXPECT_EQ(H5Pget_nfilters(plist.get()), 0);
        // 5 frequencies x 24 cells x 9 values = 1080.
        std::vector<std::complex<float>> values(5 * 24 * 9);
        ASSERT_GE(H5Dread(dataset.get(), complex_float_type(), H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
        // Permeability values were encoded from position 9, permittivity from 0.
        const int offset = std::string(name) == "block/eps" ? 0 : 9;
        // Element [f, 1, 2, 3, c] comes from cell (1*3 + 2)*4 + 3 = 23 at frequency f.
        EXPECT_EQ(values[((((4 * 2 + 1) * 3 + 2) * 4 + 3) * 9) + 7], encoded(4, 23, offset + 7));
        // With x, y and z flattened in that order, the cell index equals the one encoded_slab
        // computed, so each value is checked by frequency, cell and position; for f 4, cell 23, c
        // 7 the index is (4*24 + 23)*9 + 7 = 1078.
        for (int f = 0; f < 5; ++f)
            for (int cell = 0; cell < 24; ++cell)
                for (int c = 0; c < 9; ++c)
                    ASSERT_EQ(values[(f * 24 + cell) * 9 + c], encoded(f, cell, offset + c)) << name;
    }
}

// Each failure must end the process with code 1 and the internal-error message: a second
// create_coefficient_datasets meets datasets that already exist, -1 is no valid location, and the
// last path's directory does not exist.
TEST_F(CoefficientOutput, DeathOnUnwritableDatasetsAndSlabsOutsideTheSpan) {
    Subdomain subdomain;
    subdomain.span = {0, 2, 0, 1, 0, 1};
    subdomain.freqs = {1};
    CoefficientSlab slab;
    // A one-cell, one-frequency slab inside the span, written first in each death case below.
    reset_slab(slab, {0, 1, 0, 1, 0, 1}, 1);
    EXPECT_EXIT(
        {
            H5Handle file = create_output_file(path_.c_str());
            create_coefficient_datasets(file.get(), subdomain);
            create_coefficient_datasets(file.get(), subdomain);  // already exist
        },
        ::testing::ExitedWithCode(1), "An internal error has occured");
    EXPECT_EXIT(create_coefficient_datasets(-1, subdomain), ::testing::ExitedWithCode(1),
                "An internal error has occured");
    EXPECT_EXIT(create_output_file("/nonexistent-directory/out.h5"), ::testing::ExitedWithCode(1),
                "An internal error has occured");

    // A slab beyond the span, or with another frequency count, is refused before any write.
    CoefficientSlab beyond;
    // x from 1 to 3 runs past the span's x end of 2.
    reset_slab(beyond, {1, 3, 0, 1, 0, 1}, 1);
    CoefficientSlab two_frequencies;
    // Two frequencies where the subdomain has one.
    reset_slab(two_frequencies, {0, 1, 0, 1, 0, 1}, 2);
    // Each bad slab is written after the valid one into freshly created datasets.
    for (const CoefficientSlab* bad : {&beyond, &two_frequencies}) {
        EXPECT_EXIT(
            {
                H5Handle file = create_output_file(path_.c_str());
                CoefficientDatasets datasets = create_coefficient_datasets(file.get(), subdomain);
                write_coefficients(datasets, slab);
                write_coefficients(datasets, *bad);
            },
            ::testing::ExitedWithCode(1), "An internal error has occured");
    }
}

// True when the first `values` values of both lists are identity tensors.
bool identity_over(const CoefficientSlab& slab, std::size_t values) {
    for (std::size_t v = 0; v < values; ++v) {
        // Tensors are nine values in rows of three, so positions 0, 4 and 8 of each are the
        // diagonal; both lists are checked at each position.
        const std::complex<float> expected = (v % 9 == 0 || v % 9 == 4 || v % 9 == 8) ? 1.0f : 0.0f;
        if (slab.eps[v] != expected || slab.mu[v] != expected) return false;
    }
    return true;
}

TEST(CoefficientSlab, ResetGivesIdentityOverTheWholeBoxAfterWrites) {
    CoefficientSlab slab;
    reset_slab(slab, {0, 2, 0, 2, 0, 2}, 2);
    // 2 frequencies x 8 cells x 9 values.
    ASSERT_EQ(slab.eps.size(), 2u * 8 * 9);
    EXPECT_TRUE(identity_over(slab, slab.eps.size()));
    // Cell (1*2 + 1)*2 + 1 = 7 at frequency 1 gives slot 1*8 + 7 = 15, so offset 135.
    EXPECT_EQ(slab.offset(1, 1, 1, 1), 15u * 9);

    // Cells written into a box: a smaller box that reuses the lists is identity again, and so
    // is the larger box after that.
    slab.eps[slab.offset(1, 1, 1, 1) + 1] = {5, 5};
    slab.mu[3] = {7, 7};
    // Zeroed after the direct writes, the state reset_slab_around is shown to leave in the next
    // test.
    slab.identity_values = 0;
    // 1 x 1 x 3 cells at one frequency use 27 values; the lists keep their earlier 144, and
    // offset(0, 4, 0, 2) is cell 2 times 9 = 18. The mu write at index 3 lies within those 27
    // values.
    reset_slab(slab, {4, 5, 0, 1, 0, 3}, 1);
    EXPECT_EQ(slab.eps.size(), 2u * 8 * 9);  // kept
    EXPECT_EQ(slab.offset(0, 4, 0, 2), 18u);
    EXPECT_TRUE(identity_over(slab, 27));
    // Back to the larger box, where the eps write at offset 136 must be identity again as well.
    reset_slab(slab, {0, 2, 0, 2, 0, 2}, 2);
    EXPECT_TRUE(identity_over(slab, slab.eps.size()));
}

TEST(CoefficientSlab, ResetAroundAWrittenBoxLeavesOnlyThatBoxAlone) {
    CoefficientSlab slab;
    // 3 x 3 x 4 cells; the inner box {3, 5, 1, 2, 2, 4} holds 2 x 1 x 2 of them.
    const IndexBox box = {2, 5, 0, 3, 1, 5};
    reset_slab(slab, box, 2);
    std::fill(slab.eps.begin(), slab.eps.end(), std::complex<float>(7, 7));
    std::fill(slab.mu.begin(), slab.mu.end(), std::complex<float>(7, 7));
    // Only the inner box's cells keep 7 + 7i; every other cell of `box` must become identity at
    // both frequencies.
    reset_slab_around(slab, box, 2, {3, 5, 1, 2, 2, 4});
    // Zero, since the kept cells are not identity.
    EXPECT_EQ(slab.identity_values, 0u);
    int kept = 0;
    for (int64_t f = 0; f < 2; ++f)
        for (int64_t ix = 2; ix < 5; ++ix)
            for (int64_t iy = 0; iy < 3; ++iy)
                for (int64_t iz = 1; iz < 5; ++iz) {
                    const bool inside = ix >= 3 && iy == 1 && iz >= 2 && iz < 4;
                    kept += inside;
                    for (int c = 0; c < 9; ++c) {
                        // c % 4 == 0 picks 0, 4 and 8, the diagonal.
                        const std::complex<float> expected =
                            inside ? std::complex<float>(7, 7) : (c % 4 == 0 ? 1.0f : 0.0f);
                        ASSERT_EQ(slab.eps[slab.offset(f, ix, iy, iz) + c], expected) << ix << iy << iz;
                        ASSERT_EQ(slab.mu[slab.offset(f, ix, iy, iz) + c], expected) << ix << iy << iz;
                    }
                }
    // 2 frequencies x 2 x 1 x 2 inner cells = 8.
    EXPECT_EQ(kept, 2 * 2 * 1 * 2);
}

}  // namespace
