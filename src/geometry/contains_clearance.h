#pragma once

#include "core/tolerance.h"
#include "core/vec3.h"
#include "geometry/aabb.h"
#include "geometry/geometry.h"
#include "geometry/transform.h"

// Helpers of the shapes' contains_fixed_within() and contains_reach(): how far a point lies from
// everything that can change the answer of contains().

// A bound (never below the operator norm) of the length a unit displacement has after the
// upper-left 3x3 block of m; infinity when m is no affine map (last column other than
// (0, 0, 0, 1)) or holds a non-finite entry.
double linear_stretch(const Matrix4& m);

// A point farther than surface_margin() from the surface that decides contains() (at least
// `distance` from it) keeps its answer within `radius` for every tolerance up to tol: the
// tolerance widens that surface into a band at most 2·tol on each side, and rounding at the
// magnitude of the coordinates is allowed for. False when any input is NaN.
inline double surface_margin(double radius, double tol, double magnitude) {
    return radius + 3.0 * tol + 4.0 * float_tolerance(magnitude);
}
inline bool clear_of_surface(double distance, double radius, double tol, double magnitude) {
    return distance > surface_margin(radius, tol, magnitude);
}

// Euclidean distance from p to the box (0 inside it).
double box_distance(const Aabb& box, const Vec3& p);

// The reach of a solid shape: its contains() grows the solid by at most 2·tol in local units,
// which the inverse transform stretches back into world units; infinity for a projective map.
double solid_reach(const Geometry& shape);

// A member of reach `reach` answers false at every world point within `radius` of p: they all lie
// farther than reach·tol from its world bounds.
bool beyond_reach(const Aabb& bounds, double reach, const Vec3& p, double radius, double tol);

// The member's contains_fixed_within() for a world point, radius and tolerance, as composites ask
// it: the radius grows by the stretch of the member's world-to-local map.
bool member_contains_fixed_within(const Geometry& member, const Vec3& p, double radius, double tol);
