/*
 * Checks that CellAssembler writes the coefficients of a cell into the slab at the cell's local
 * position, once per frequency. It also checks that the magnetic pass runs only when the spec has
 * a magnetic conductor or conformal metal, and that an empty frequency list stores nothing. Cells
 * outside the slab, or a slab holding fewer frequencies than the assembler, must end the process
 * with an internal error.
 */
#include <gtest/gtest.h>

#include "assembly/cell_assembler.h"
#include "assembly/coefficient_set.h"
#include "assembly/coefficient_slab.h"
#include "averaging/cell_samples.h"
#include "core/medium_index.h"
#include "material/medium_response.h"
#include "material_fixtures.h"

using namespace material_test;

namespace {

constexpr const char* INTERNAL_ERROR = "An internal error has occured";

// A slab of 2 x 3 x 4 cells starting at global cell (10, 20, 30), two frequencies, and one
// dispersive medium, reset to identity as the compute driver does.
class CellAssemblerTest : public ::testing::Test {
protected:
    CellAssemblerTest() {
        // A Lorentz pole on the x component makes Ex vary with frequency; has_pmc enables the
        // magnetic pass.
        auto medium = isotropic(1.0f);
        medium->poles[0].push_back(lorentz_pole());
        spec = spec_with({medium});
        spec.has_pmc = true;
        // Half-open bounds: x 10..11, y 20..22, z 30..33, giving 2 * 3 * 4 = 24 cells, all set to
        // the identity.
        reset_slab(slab, {10, 12, 20, 23, 30, 34}, 2);
    }

    // Value `position` (0-8 permittivity, 9-17 permeability) of local cell `cell` at frequency f.
    C value(std::size_t f, std::size_t cell, int position) const {
        // Frequency-major, then local cell, nine values each, with eps and mu in separate arrays.
        // E.g. f = 1, cell 23, position 17 gives (24 + 23) * 9 + 8 = 431 in mu.
        const std::size_t at = (f * 24 + cell) * 9 + std::size_t(position % 9);
        return position < 9 ? slab.eps[at] : slab.mu[at];
    }

    // Ex in medium 0, Hz in a magnetic conductor.
    static CellSamples dispersive_cell() {
        CellSamples samples;
        samples.electric(0).medium_a = 0;
        // Position 17 of the cell (mu zz).
        samples.magnetic(2).medium_a = MEDIUM_INDEX_PMC;
        return samples;
    }

    SimulationSpec spec;
    std::vector<float> freqs = {1e14f, 2e14f};
    CoefficientSlab slab;
};

}  // namespace

TEST_F(CellAssemblerTest, StoresEveryFrequencyAtTheLocalCell) {
    CellAssembler assembler(spec, freqs, slab);
    ASSERT_TRUE(assembler.magnetic_pass());
    assembler.assemble(11, 22, 33, dispersive_cell());  // local (1, 2, 3): (1*3 + 2)*4 + 3 = 23
    assembler.assemble(10, 20, 30, dispersive_cell());  // local (0, 0, 0)

    for (std::size_t f = 0; f < freqs.size(); ++f) {
        SCOPED_TRACE(f);
        const C expected = eps_component(*spec.media[0], freqs[f], 0, 11, 22, 33);
        for (std::size_t cell = 0; cell < 24; ++cell) {
            // Both written cells expect the same value; position 4 (eps yy) is in vacuum. All
            // other cells must still hold the identity from reset_slab.
            if (cell == 23 || cell == 0) {
                EXPECT_EQ(value(f, cell, 0), expected) << cell;
                EXPECT_EQ(value(f, cell, 17), C(PERFECT_CONDUCTOR_MARK, 0)) << cell;
                EXPECT_EQ(value(f, cell, 4), C(1, 0)) << cell;
            } else {
                for (int position = 0; position < 18; ++position)
                    EXPECT_EQ(value(f, cell, position), CellCoefficients::identity().values[position]) << cell;
            }
        }
    }
    // Each frequency holds its own value.
    EXPECT_NEAR(value(0, 23, 0).real(), 2.43391f, 2e-4f);
    EXPECT_NE(value(0, 23, 0), value(1, 23, 0));
}

TEST_F(CellAssemblerTest, MagneticRecordsNeedConductorsInTheSpecification) {
    // With neither has_pmc nor has_conformal_metal set, the PMC sample on Hz must leave mu zz at
    // 1. Cell (11, 20, 30) is local (1 * 3 + 0) * 4 + 0 = 12.
    spec.has_pmc = false;
    CellAssembler assembler(spec, freqs, slab);
    EXPECT_FALSE(assembler.magnetic_pass());
    assembler.assemble(11, 20, 30, dispersive_cell());
    for (std::size_t f = 0; f < freqs.size(); ++f) EXPECT_EQ(value(f, 12, 17), C(1, 0));

    spec.has_conformal_metal = true;
    // Conformal metal alone is enough to enable the pass.
    EXPECT_TRUE(CellAssembler(spec, freqs, slab).magnetic_pass());
}

TEST_F(CellAssemblerTest, NoFrequenciesStoreNothing) {
    const std::vector<float> none;
    CoefficientSlab empty;
    reset_slab(empty, {10, 12, 20, 23, 30, 34}, 0);
    // A slab reset for zero frequencies stays empty, and assembling into it must neither write nor
    // exit.
    CellAssembler assembler(spec, none, empty);
    assembler.assemble(11, 22, 33, dispersive_cell());
    EXPECT_TRUE(empty.eps.empty() && empty.mu.empty());
}

using CellAssemblerDeathTest = CellAssemblerTest;

TEST_F(CellAssemblerDeathTest, CellsOutsideTheSlabAreInternalErrors) {
    CellAssembler assembler(spec, freqs, slab);
    // Each of the first six cells lies one step past a bound: below the lower one, or at the
    // exclusive upper one. The last is far out along x.
    const int64_t outside[][3] = {{9, 20, 30}, {12, 20, 30}, {10, 19, 30}, {10, 23, 30}, {10, 20, 29}, {10, 20, 34},
                                  {int64_t(1) << 40, 20, 30}};
    for (const auto& cell : outside) {
        SCOPED_TRACE(testing::Message() << cell[0] << ", " << cell[1] << ", " << cell[2]);
        EXPECT_EXIT(assembler.assemble(cell[0], cell[1], cell[2], dispersive_cell()), ::testing::ExitedWithCode(1),
                    INTERNAL_ERROR);
    }

    // A slab that lacks some frequency.
    reset_slab(slab, {10, 12, 20, 23, 30, 34}, 1);
    // The slab holds one frequency while the assembler is given two.
    CellAssembler short_set(spec, freqs, slab);
    EXPECT_EXIT(short_set.assemble(10, 20, 30, dispersive_cell()), ::testing::ExitedWithCode(1), INTERNAL_ERROR);
}
