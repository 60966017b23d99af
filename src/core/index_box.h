#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

// A box of global grid indices (cells or nodes), half-open along each axis and stored as the six
// bounds x_begin, x_end, y_begin, y_end, z_begin, z_end: the layout of a subdomain's span_inds,
// so box[2 * axis] is an axis's first index and box[2 * axis + 1] one past its last. A subdomain's
// span, the index box structures reach, a phase's loop bounds, a painting's index ranges and a
// coefficient slab's cells are all boxes of this one type.
struct IndexBox {
    std::array<int64_t, 6> bounds{};

    // The box that holds nothing and that include() grows from.
    static constexpr IndexBox nothing() {
        constexpr int64_t none = std::numeric_limits<int64_t>::max();
        return {{none, 0, none, 0, none, 0}};
    }

    constexpr int64_t operator[](int i) const { return bounds[static_cast<std::size_t>(i)]; }
    constexpr int64_t& operator[](int i) { return bounds[static_cast<std::size_t>(i)]; }

    constexpr int64_t lower(int axis) const { return bounds[2 * axis]; }
    constexpr int64_t upper(int axis) const { return bounds[2 * axis + 1]; }
    // No index along the axis (an end at or below the begin).
    constexpr bool empty(int axis) const { return lower(axis) >= upper(axis); }
    constexpr bool empty() const { return empty(0) || empty(1) || empty(2); }
    // Every begin lies at or below its end (an axis may be empty).
    constexpr bool ordered() const { return lower(0) <= upper(0) && lower(1) <= upper(1) && lower(2) <= upper(2); }
    // The number of indices along the axis, 0 when it is empty.
    constexpr int64_t extent(int axis) const { return empty(axis) ? 0 : upper(axis) - lower(axis); }
    constexpr bool holds(int64_t x, int64_t y, int64_t z) const {
        return x >= lower(0) && x < upper(0) && y >= lower(1) && y < upper(1) && z >= lower(2) && z < upper(2);
    }

    // Grows the box to hold `other` as well.
    constexpr void include(const IndexBox& other) {
        for (int a = 0; a < 3; ++a) {
            bounds[2 * a] = std::min(bounds[2 * a], other.lower(a));
            bounds[2 * a + 1] = std::max(bounds[2 * a + 1], other.upper(a));
        }
    }

    constexpr bool operator==(const IndexBox&) const = default;
};

// The indices both boxes hold (an axis may come out empty).
constexpr IndexBox intersection(const IndexBox& a, const IndexBox& b) {
    IndexBox common;
    for (int axis = 0; axis < 3; ++axis) {
        common[2 * axis] = std::max(a.lower(axis), b.lower(axis));
        common[2 * axis + 1] = std::min(a.upper(axis), b.upper(axis));
    }
    return common;
}

// The sizes of a list laid out row-major over three axes: element (x, y, z), counted from 0 on
// each axis, sits at (x * n[1] + y) * n[2] + z. The structure map, the per-cell and per-node
// lists of the conformal phases and the cells of a coefficient slab all index this way. Callers
// size their lists with checked_product() first, so no index computed for an element of the list
// overflows.
struct Extents {
    std::array<int64_t, 3> n{};

    constexpr int64_t operator[](int axis) const { return n[static_cast<std::size_t>(axis)]; }
    constexpr std::size_t index(int64_t x, int64_t y, int64_t z) const {
        return static_cast<std::size_t>((x * n[1] + y) * n[2] + z);
    }
    // The number of elements (unchecked).
    constexpr int64_t count() const { return n[0] * n[1] * n[2]; }

    constexpr bool operator==(const Extents&) const = default;
};

// The cell counts of a box along x, y and z.
constexpr Extents extents_of(const IndexBox& box) { return {{box.extent(0), box.extent(1), box.extent(2)}}; }
