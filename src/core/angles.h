#pragma once

#include <numbers>

// The angles the engine names, in radians. Angles compare equal within ANGLE_TOLERANCE
// (core/tolerance.h).

// The wedge angle of a right-angle conductor edge, and the angle between a face and its
// neighbour across a box's edge.
inline constexpr double RIGHT_ANGLE = std::numbers::pi / 2.0;
// A full turn; angular frequencies are 2 pi f.
inline constexpr double TWO_PI = 2.0 * std::numbers::pi;
