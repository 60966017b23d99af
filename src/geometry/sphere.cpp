/*
 * Implements a ball of the given radius at the local origin. The direction to the surface is the
 * point itself. The clearance test and the reach are meaningful only for a non-negative radius.
 */
#include "geometry/sphere.h"

#include <cmath>

#include "geometry/contains_clearance.h"

Sphere::Sphere(const Transform& transform, double radius) : Geometry(transform, false), radius(radius) {}

Aabb Sphere::bounds() const { return world_box({-radius, -radius, -radius}, {radius, radius, radius}); }

bool Sphere::contains(const Vec3& p, const ShapeSlice*, double tol) const {
    const double r = radius + tol;
    // Comparing squares avoids a square root; radius 1 with tol 0.1 accepts dot(p, p) up to 1.21.
    return r * r >= dot(p, p);
}

Vec3 Sphere::surface_normal(const Vec3& p, double& dist, bool& unique, bool, double tol) const {
    const double len = length(p);
    dist = len - radius;
    // Within tol of the centre every direction is about equally near, so the normal is marked
    // ambiguous.
    if (tol >= len) unique = false;
    return p;
}

bool Sphere::contains_fixed_within(const Vec3& p, double r, double tol) const {
    // A negative radius makes (radius + tol)² a ball whose size depends on tol.
    if (!(radius >= 0.0)) return false;
    const double len = length(p);
    return clear_of_surface(std::fabs(len - radius), r, tol, len + r);
}

double Sphere::contains_reach() const { return radius >= 0.0 ? solid_reach(*this) : INFINITY; }

bool Sphere::answers_within_local_box() const { return radius >= 0.0; }
