/*
 * Declares the sphere shape: a radius fixed at construction, plus the Geometry overrides for
 * bounds, containment, normals, clearance and reach.
 */
#pragma once

#include "geometry/geometry.h"

// A ball centred at the local origin.
class Sphere final : public Geometry {
public:
    Sphere(const Transform& transform, double radius);

    Aabb bounds() const override;
    bool contains(const Vec3& p, const ShapeSlice* slice, double tol) const override;
    Vec3 surface_normal(const Vec3& p, double& dist, bool& unique, bool in_plane, double tol) const override;
    bool contains_fixed_within(const Vec3& p, double radius, double tol) const override;
    double contains_reach() const override;
    bool answers_within_local_box() const override;

    // Public but const, so it cannot change after construction.
    const double radius;
};
