// The compute driver over the conformal phases: a face closed by a conductor marks its cells,
// and neither the thread count nor the slab shape changes a value.

#include <complex>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "conformal_fixtures.h"
#include "core/medium_index.h"
#include "measure/subpixel_schemes.h"
#include "pipeline/compute_driver.h"

namespace {

using namespace conformal_test;

constexpr std::complex<float> MARK(-1e8f, 0.0f);

// The closed faces of a conductor filling the grid make every magnetic component a magnetic
// conductor, and every electric one lies inside the conductor.
TEST(ConformalCompute, FacesInsideAConductorMarkEveryComponent) {
    Scene s = scene({0, 1, 2});
    s.spec.subpixel.pec = AveragingMethod::PECConformal;
    s.add(half_space({1, 0, 0}, 10), MEDIUM_INDEX_PEC);
    CoefficientSet set;
    compute_subdomain(make_scheme_set(1), 1, s.grid, s.spec, s.span, {1e14f}, set);
    for (const CellCoefficients& cell : set[0].cells)
        for (int d : {0, 4, 8, 9, 13, 17}) EXPECT_EQ(cell.values[d], MARK) << d;
}

TEST(ConformalCompute, ComputeDriverGivesTheSingleThreadCoefficientsWithSeveralThreads) {
    const Scene s = metals_scene();
    for (int32_t mode : {0, 1, 2}) {
        CoefficientSet one, two;
        const SchemeSet schemes = make_scheme_set(mode);
        compute_subdomain(schemes, 1, s.grid, s.spec, s.span, {1e14f, 3e14f}, one);
        compute_subdomain(schemes, 2, s.grid, s.spec, s.span, {1e14f, 3e14f}, two);
        ASSERT_EQ(one.size(), two.size());
        for (std::size_t f = 0; f < one.size(); ++f) {
            ASSERT_EQ(one[f].cells.size(), two[f].cells.size());
            EXPECT_EQ(std::memcmp(one[f].cells.data(), two[f].cells.data(),
                                  one[f].cells.size() * sizeof(CellCoefficients)),
                      0)
                << mode;
        }
    }
}

// The cells are computed and handed on in slabs; the slab shape, from whole layers down to
// single rows of z, changes no value, and the slabs cover the span once in ascending x, then y.
// The metal scene on a subdomain that starts inside the grid, with two frequencies.
TEST(ConformalCompute, SlabsOfAnyShapeGiveTheSameCoefficients) {
    Scene s = metals_scene();
    s.span = {1, 9, 2, 10, 0, 7};
    const std::vector<float> freqs = {1e14f, 3e14f};
    const SchemeSet schemes = make_scheme_set(1);
    CoefficientSet whole;
    compute_subdomain(schemes, 1, s.grid, s.spec, s.span, freqs, whole);
    // Layer cell: two tensors of nine 8-byte values per frequency.
    const int64_t cell_bytes = 2 * 2 * 9 * 8;
    for (const int64_t bytes : {int64_t{1}, 3 * 7 * cell_bytes, 8 * 7 * cell_bytes, 3 * 8 * 7 * cell_bytes}) {
        SCOPED_TRACE(bytes);
        const SlabShape shape = slab_shape(s.span, 2, bytes);
        std::vector<int> covered(8 * 8 * 7, 0);
        IndexBox previous = {-1, -1, -1, -1, -1, -1};
        bool same = true;
        compute_subdomain_slabs(schemes, 2, s.grid, s.spec, s.span, freqs, bytes, [&](const CoefficientSlab& slab) {
            EXPECT_TRUE(slab.box[0] > previous[0] || (slab.box[0] == previous[0] && slab.box[2] > previous[2]));
            EXPECT_LE(slab.extent(0), shape.x);
            EXPECT_LE(slab.extent(1), shape.y);
            EXPECT_EQ(slab.box[4], 0);
            EXPECT_EQ(slab.box[5], 7);
            previous = slab.box;
            for (int64_t f = 0; f < 2; ++f)
                for (int64_t ix = slab.box[0]; ix < slab.box[1]; ++ix)
                    for (int64_t iy = slab.box[2]; iy < slab.box[3]; ++iy)
                        for (int64_t iz = slab.box[4]; iz < slab.box[5]; ++iz) {
                            const std::size_t cell = std::size_t(((ix - 1) * 8 + (iy - 2)) * 7 + iz);
                            if (f == 0) ++covered[cell];
                            const auto& expected = whole[std::size_t(f)].cells[cell].values;
                            const std::size_t at = slab.offset(f, ix, iy, iz);
                            same = same && std::memcmp(&slab.eps[at], expected.data(), 9 * 8) == 0 &&
                                   std::memcmp(&slab.mu[at], expected.data() + 9, 9 * 8) == 0;
                        }
        });
        EXPECT_TRUE(same);
        for (int c : covered) ASSERT_EQ(c, 1);
    }
    EXPECT_EQ(slab_shape(s.span, 2, 1).x, 1);
    EXPECT_EQ(slab_shape(s.span, 2, 1).y, 1);
    EXPECT_EQ(slab_shape(s.span, 2, 3 * 7 * cell_bytes).y, 3);
    EXPECT_EQ(slab_shape(s.span, 2, 3 * 8 * 7 * cell_bytes).x, 3);
    EXPECT_EQ(slab_shape(s.span, 2, 3 * 8 * 7 * cell_bytes).y, 8);
    // The scene really differs from vacuum across the slabs: some cells are averaged.
    int averaged = 0;
    for (const CellCoefficients& cell : whole[0].cells) averaged += cell.values[0] != std::complex<float>(1, 0);
    EXPECT_GT(averaged, 100);
}

}  // namespace
