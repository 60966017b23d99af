#include "geometry/cylinder.h"

#include <algorithm>
#include <cmath>

#include "core/internal_error.h"
#include "geometry/contains_clearance.h"
#include "geometry/polygon.h"

Cylinder::Cylinder(const Transform& transform, double radius, double height)
    : Extrusion(transform, false, height), radius(radius) {}

Aabb Cylinder::bounds() const {
    return world_box({-radius, -radius, std::min(0.0, height)}, {radius, radius, std::max(0.0, height)});
}

bool Cylinder::contains_section(const Vec2& q, double tol) const {
    const double r = radius + tol;
    return r * r >= q.x * q.x + q.y * q.y;
}

Vec2 Cylinder::planar_normal(const Vec3& p, double& dist, bool& unique, double tol) const {
    const double rho = std::sqrt(p.x * p.x + p.y * p.y);
    dist = rho - radius;
    if (tol >= rho) unique = false;
    return {p.x, p.y};
}

ZRange tapered_z_range(ReferencePlane plane, double height) {
    switch (plane) {
        case ReferencePlane::Middle: return {-height / 2.0, height / 2.0};
        case ReferencePlane::Bottom: return {0.0, height};
        case ReferencePlane::Top: return {-height, 0.0};
    }
    internal_error();
}

TaperedCylinder::TaperedCylinder(const Transform& transform, double reference_radius, double height,
                                 double sidewall_angle, ReferencePlane reference_plane)
    : TaperedExtrusion(transform, sidewall_angle, tapered_z_range(reference_plane, height).min,
                       tapered_z_range(reference_plane, height).max),
      height(height),
      reference_plane(reference_plane),
      reference_radius(reference_radius) {}

Aabb TaperedCylinder::bounds() const {
    double b = reference_radius;
    switch (reference_plane) {
        case ReferencePlane::Middle: b = reference_radius + std::fabs(sidewall_tan) * height / 2.0; break;
        case ReferencePlane::Bottom:
            if (sidewall_tan < 0.0) b = reference_radius - sidewall_tan * height;
            break;
        case ReferencePlane::Top:
            if (sidewall_tan > 0.0) b = reference_radius + sidewall_tan * height;
            break;
        default: internal_error();
    }
    return world_box({-b, -b, std::min(z_min, z_max)}, {b, b, std::max(z_min, z_max)});
}

bool TaperedCylinder::contains_section(const Vec3& p, const ShapeSlice*, double tol) const {
    const double r = tol + reference_radius - p.z * sidewall_tan;
    if (!(r >= 0.0)) return false;
    return p.x * p.x + p.y * p.y <= r * r;
}

Vec2 TaperedCylinder::planar_normal(const Vec3& p, double& dist, bool& unique, double tol) const {
    const double rho = std::sqrt(p.x * p.x + p.y * p.y);
    dist = rho - radius_at(p.z);
    if (tol >= rho) unique = false;
    return {p.x, p.y};
}

double Cylinder::section_distance(const Vec2& q, int& side) const {
    side = 0;
    // A negative radius makes (radius + tol)² a disc whose size depends on tol.
    if (!(radius >= 0.0)) return NAN;
    const double d = std::sqrt(q.x * q.x + q.y * q.y) - radius;
    side = d > 0.0 ? 1 : -1;
    return std::fabs(d);
}

double Cylinder::contains_reach() const { return radius >= 0.0 ? solid_reach(*this) : INFINITY; }

bool TaperedCylinder::contains_fixed_within(const Vec3& p, double r, double tol) const {
    if (!(z_min <= z_max)) return false;
    // In the half-plane through the axis and p, with coordinates (distance from the axis, z), the
    // solid's boundary lies on the two caps (from the axis out to their radius) and on the side
    // line, which is taken tol beyond both caps: a tolerance of tol lets contains_section() grow
    // the radius there, by as much as tol·|tan| when the side is steep. Where the side line runs
    // through the axis (a cone's tip), its part beyond the axis only brings the bound closer.
    const Vec2 q{std::sqrt(p.x * p.x + p.y * p.y), p.z};
    const double below = z_min - tol;
    const double above = z_max + tol;
    const double side = segment_distance(q, {radius_at(below), below}, {radius_at(above), above});
    const double bottom = segment_distance(q, {0.0, z_min}, {std::max(radius_at(z_min), 0.0), z_min});
    const double top = segment_distance(q, {0.0, z_max}, {std::max(radius_at(z_max), 0.0), z_max});
    const double distance = std::min({side, bottom, top});
    if (std::isnan(side) || std::isnan(bottom) || std::isnan(top)) return false;
    return clear_of_surface(distance, r, tol, length(p) + r);
}

double TaperedCylinder::contains_reach() const {
    // Within tol beyond a cap the section still grows by tol·|tan| per unit of height.
    const double reach = solid_reach(*this) * (1.0 + std::fabs(sidewall_tan));
    return std::isfinite(reach) ? reach : INFINITY;
}
