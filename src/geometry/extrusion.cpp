/*
 * Implements the two extrusion bases. Extrusion tests a point against its axial slab [min(0,
 * height), max(0, height)] and then against its fixed cross-section, while TaperedExtrusion uses
 * [z_min, z_max] and a section that depends on z. Both surface_normal() methods join the
 * subclass's planar_normal() answer with the signed distance to the nearer cap, and choose the
 * cap, the side wall or, outside both, the corner between them. Extrusion::contains_fixed_within()
 * builds a distance to the surface from the cap distance and section_distance().
 */
#include "geometry/extrusion.h"

#include <algorithm>
#include <cmath>

#include "geometry/contains_clearance.h"

Extrusion::Extrusion(const Transform& transform, bool has_edges, double height)
    : Geometry(transform, has_edges), height(height) {}

int32_t Extrusion::axis() const { return 2; }

// With height = -2 and tol = 0.1 the accepted range is [-2.1, 0.1]; with height = 4 it is [-0.1,
// 4.1].
bool Extrusion::within_axial_extent(const Vec3& p, double tol) const {
    if (height > 0.0) return -tol <= p.z && p.z <= height + tol;
    return height - tol <= p.z && p.z <= tol;
}

bool Extrusion::contains(const Vec3& p, const ShapeSlice*, double tol) const {
    return within_axial_extent(p, tol) && contains_section({p.x, p.y}, tol);
}

Vec3 Extrusion::surface_normal(const Vec3& p, double& dist, bool& unique, bool, double tol) const {
    const double h = height;
    // For positive h, dz is the signed distance to the nearer cap plane and t the fraction of the
    // height: h = 4, z = 5 gives dz = 1 and t = 1.25.
    const double dz = std::fabs(p.z - h / 2.0) - h / 2.0;
    const double s = sign_of(p.z - h / 2.0);
    dist = dz;
    const double t = h == 0.0 ? 0.0 : p.z / h;

    double d2 = 0.0;
    const Vec2 in_plane_normal = planar_normal({p.x, p.y, 0.0}, d2, unique, tol);
    // Cap and wall distances within tol of each other mean p sits near a rim, where either surface
    // could be the nearest.
    if (unique && tol >= std::fabs(std::fabs(dz) - std::fabs(d2))) unique = false;
    const Vec3 n = normalized({in_plane_normal.x, in_plane_normal.y, 0.0});

    // Inside the section, the cap wins when p is outside the slab or the cap is nearer. Otherwise
    // the wall normal is returned scaled by h, not unit length.
    if (d2 <= 0.0) {
        if (t >= 1.0 || t <= 0.0 || std::fabs(d2) >= std::fabs(dz)) return {0.0, 0.0, s};
        dist = d2;
        return {h * n.x, h * n.y, 0.0};
    }
    if (t >= 0.0 && t <= 1.0) {
        dist = d2;
        if (h > 0.0) return {h * n.x, h * n.y, 0.0};
        return {n.x, n.y, 0.0};
    }
    // Outside both section and slab, p faces the rim, and dist is the Euclidean distance to it.
    const double c = t > 1.0 ? 1.0 : -1.0;
    dist = std::sqrt(d2 * d2 + dz * dz);
    return {n.x, n.y, c * dz / d2};
}

bool Extrusion::contains_fixed_within(const Vec3& p, double radius, double tol) const {
    // Beyond a cap (dz > 0) the slab holds nothing whatever the section; between the caps -dz is
    // the distance to the nearer cap plane.
    const double dz = std::max(std::min(0.0, height) - p.z, p.z - std::max(0.0, height));
    int side = 0;
    const double ds = section_distance({p.x, p.y}, side);
    double distance = 0.0;
    // Beyond a cap, a section that cannot tell (NaN, side 0) still gives the cap distance as a
    // bound. With height 4, p.z = 5 and ds = 3 outside, the distance is sqrt(10). With p.z = 1
    // inside, it is min(1, ds).
    if (dz > 0.0)
        distance = side > 0 ? std::hypot(dz, ds) : dz;
    else if (!std::isnan(ds))
        distance = side > 0 ? ds : std::min(-dz, ds);
    else
        return false;
    return clear_of_surface(distance, radius, tol, length(p) + radius);
}

// With this default, a point between the caps is never cleared, so contains_fixed_within() answers
// false there.
double Extrusion::section_distance(const Vec2&, int& side) const {
    side = 0;
    return NAN;
}

TaperedExtrusion::TaperedExtrusion(const Transform& transform, double sidewall_angle, double z_min, double z_max)
    : Geometry(transform, false),
      sidewall_angle(sidewall_angle),
      sidewall_tan(std::tan(sidewall_angle)),
      z_min(z_min),
      z_max(z_max),
      z_mid((z_min + z_max) / 2.0),
      sidewall_cos_(std::cos(sidewall_angle)) {}

int32_t TaperedExtrusion::axis() const { return 2; }

bool TaperedExtrusion::within_axial_extent(const Vec3& p, double tol) const {
    return z_min - tol <= p.z && p.z <= z_max + tol;
}

bool TaperedExtrusion::contains(const Vec3& p, const ShapeSlice* slice, double tol) const {
    return within_axial_extent(p, tol) && contains_section(p, slice, tol);
}

Vec3 TaperedExtrusion::surface_normal(const Vec3& p, double& dist, bool& unique, bool, double tol) const {
    const double z = p.z;
    const double s = sign_of(z - z_mid);
    // The nearer cap, signed positive outside the slab: z_min = 0, z_max = 4 and z = 5 give 1.
    const double dz = std::fabs(z_min - z) >= std::fabs(z - z_max) ? z - z_max : z_min - z;
    dist = dz;

    double d2 = 0.0;
    const Vec2 in_plane_normal = planar_normal(p, d2, unique, tol);
    const Vec3 n = normalized({in_plane_normal.x, in_plane_normal.y, 0.0});
    // Between the caps the wall is tilted, so the in-plane distance times cos(angle) is the
    // distance perpendicular to it.
    if (z_min < z && z < z_max) d2 *= sidewall_cos_;
    if (unique && tol >= std::fabs(std::fabs(d2) - std::fabs(dz))) unique = false;

    if (d2 <= 0.0) {
        if (z >= z_max || z <= z_min || std::fabs(dz) <= std::fabs(d2)) return {0.0, 0.0, s};
        dist = d2;
        // The wall normal leans by sidewall_tan along z, matching a section that shrinks as z
        // grows.
        return {n.x, n.y, sidewall_tan};
    }
    if (z_min <= z && z <= z_max) {
        dist = d2;
        return {n.x, n.y, sidewall_tan};
    }
    dist = std::sqrt(d2 * d2 + dz * dz);
    return {n.x, n.y, s * dz / d2};
}
