/*
 * Declares the box shape: a Geometry whose overrides all work from one half_size vector, fixed at
 * construction, with each query answered in the box's local frame.
 */
#pragma once

#include "geometry/geometry.h"

// A rectangular box centred at the local origin.
class Box final : public Geometry {
public:
    Box(const Transform& transform, const Vec3& half_size);

    Aabb bounds() const override;
    bool contains(const Vec3& p, const ShapeSlice* slice, double tol) const override;
    bool edge_at(const Vec3& p, double tol, double& wedge_angle, int32_t& edge_axis) const override;
    bool within_axial_extent(const Vec3& p, double tol) const override;
    Vec2 planar_normal(const Vec3& p, double& dist, bool& unique, double tol) const override;
    Vec3 surface_normal(const Vec3& p, double& dist, bool& unique, bool in_plane, double tol) const override;
    bool contains_fixed_within(const Vec3& p, double radius, double tol) const override;
    double contains_reach() const override;
    bool answers_within_local_box() const override;

    // Negative components leave contains() true only where tol covers them, and make
    // contains_reach() infinite.
    const Vec3 half_size;
};
