#include "assembly/coefficient_slab.h"

#include <algorithm>

#include "core/checked_size.h"
#include "core/internal_error.h"

namespace {

constexpr std::complex<float> ONE{1.0f, 0.0f};
constexpr std::complex<float> ZERO{0.0f, 0.0f};
constexpr std::array<std::complex<float>, 9> IDENTITY = {ONE, ZERO, ZERO, ZERO, ONE, ZERO, ZERO, ZERO, ONE};

// Gives the slab its box and frequency count and lists long enough for them; returns the number
// of values of the box.
std::size_t size_slab(CoefficientSlab& slab, const IndexBox& box, int64_t frequencies) {
    require(box.ordered());
    require(frequencies >= 0);
    slab.box = box;
    slab.frequencies = frequencies;
    const auto values = static_cast<std::size_t>(
        checked_product({frequencies, box.extent(0), box.extent(1), box.extent(2), 9}));
    if (slab.eps.size() < values) {
        slab.eps.resize(values);
        slab.mu.resize(values);
    }
    return values;
}

// Sets the cells [first, last) of both lists to the identity.
void fill_identity(CoefficientSlab& slab, std::size_t first_cell, std::size_t last_cell) {
    for (std::size_t cell = first_cell; cell < last_cell; ++cell) {
        std::copy(IDENTITY.begin(), IDENTITY.end(), slab.eps.begin() + static_cast<std::ptrdiff_t>(9 * cell));
        std::copy(IDENTITY.begin(), IDENTITY.end(), slab.mu.begin() + static_cast<std::ptrdiff_t>(9 * cell));
    }
}

}  // namespace

void reset_slab(CoefficientSlab& slab, const IndexBox& box, int64_t frequencies) {
    const std::size_t values = size_slab(slab, box, frequencies);
    // The identity repeats every nine values, so a prefix that holds it needs no refill, and the
    // rest is filled by copying the part already filled onto what follows it.
    const std::size_t first = std::min(slab.identity_values, values);
    for (std::vector<std::complex<float>>* list : {&slab.eps, &slab.mu}) {
        std::complex<float>* data = list->data();
        std::size_t filled = first;
        if (filled == 0 && values > 0) {
            std::copy(IDENTITY.begin(), IDENTITY.end(), data);
            filled = 9;
        }
        while (filled < values) {
            const std::size_t count = std::min(filled, values - filled);
            std::copy_n(data, count, data + filled);
            filled += count;
        }
    }
    slab.identity_values = std::max(slab.identity_values, values);
}

void reset_slab_around(CoefficientSlab& slab, const IndexBox& box, int64_t frequencies, const IndexBox& written) {
    size_slab(slab, box, frequencies);
    for (int a = 0; a < 3; ++a)
        require(box[2 * a] <= written[2 * a] && written[2 * a] <= written[2 * a + 1] &&
                written[2 * a + 1] <= box[2 * a + 1]);
    slab.identity_values = 0;
    // Row by row along z: a row outside the written box in x or y is filled whole, a row through
    // it only below and above the box.
    for (int64_t f = 0; f < frequencies; ++f)
        for (int64_t ix = box[0]; ix < box[1]; ++ix)
            for (int64_t iy = box[2]; iy < box[3]; ++iy) {
                const std::size_t row = slab.offset(f, ix, iy, box[4]) / 9;
                const auto nz = static_cast<std::size_t>(box.extent(2));
                const bool through = ix >= written[0] && ix < written[1] && iy >= written[2] && iy < written[3];
                if (!through || written[4] == written[5]) {
                    fill_identity(slab, row, row + nz);
                    continue;
                }
                fill_identity(slab, row, row + static_cast<std::size_t>(written[4] - box[4]));
                fill_identity(slab, row + static_cast<std::size_t>(written[5] - box[4]), row + nz);
            }
}
