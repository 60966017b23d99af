#include "common/coefficient_slab.h"

#include <algorithm>

#include "common/checked_size.h"
#include "common/internal_error.h"

void reset_slab(CoefficientSlab& slab, const std::array<int64_t, 6>& box, int64_t frequencies) {
    for (int a = 0; a < 3; ++a) require(box[2 * a] <= box[2 * a + 1]);
    require(frequencies >= 0);
    slab.box = box;
    slab.frequencies = frequencies;
    const auto values = static_cast<std::size_t>(
        checked_product({frequencies, box[1] - box[0], box[3] - box[2], box[5] - box[4], 9}));
    if (slab.eps.size() < values) {
        slab.eps.resize(values);
        slab.mu.resize(values);
    }
    // The identity repeats every nine values, so a prefix that holds it needs no refill, and the
    // rest is filled by copying the part already filled onto what follows it.
    constexpr std::complex<float> one{1.0f, 0.0f};
    constexpr std::complex<float> zero{0.0f, 0.0f};
    constexpr std::array<std::complex<float>, 9> identity = {one, zero, zero, zero, one, zero, zero, zero, one};
    const std::size_t first = std::min(slab.identity_values, values);
    for (std::vector<std::complex<float>>* list : {&slab.eps, &slab.mu}) {
        std::complex<float>* data = list->data();
        std::size_t filled = first;
        if (filled == 0 && values > 0) {
            std::copy(identity.begin(), identity.end(), data);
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
