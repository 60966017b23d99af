#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

// Smallest length treated as non-zero: the divisor floor of every normalisation and the
// threshold of "zero" angles, bulges and dilations.
inline constexpr double ZERO_LENGTH = 1.1920928955078125e-07;  // 2^-23
// Angles closer than this compare equal.
inline constexpr double ANGLE_TOLERANCE = 9.5367431640625e-07;  // 2^-20
// A share above this counts as fully open (the float32 0x3F7FFFFE).
inline constexpr float FULLY_OPEN_SHARE = 0.99999988f;
// An open share below this (2^-11) is negligible: a conductor face or edge that open counts as
// closed.
inline constexpr float NEGLIGIBLE_SHARE = 0.00048828125f;

// Tolerance of a coordinate test at magnitude |x|: twice the float32 spacing at |x|, at least
// 2^-23.
// NaN for an x that is infinite or beyond the float range.
inline double float_tolerance(double x) {
    // The spacing is taken at the magnitude, so that x and -x get the same tolerance (towards
    // +infinity the spacing of a negative power of two is half that of its absolute value).
    const double magnitude = std::fabs(x);
    // Beyond the float range there is no spacing, as for an infinite x.
    if (magnitude > static_cast<double>(std::numeric_limits<float>::max()))
        return std::numeric_limits<double>::quiet_NaN();
    const float f = static_cast<float>(magnitude);
    // The next float towards +infinity: f is not negative, so its successor is the next bit
    // pattern (0 goes to the smallest subnormal, the largest finite float to infinity, and a NaN
    // stays NaN, which the test below turns into the floor).
    const float next = std::bit_cast<float>(std::bit_cast<std::uint32_t>(f) + 1u);
    const double spacing = 2.0 * (static_cast<double>(next) - static_cast<double>(f));
    return spacing > ZERO_LENGTH ? spacing : ZERO_LENGTH;
}
