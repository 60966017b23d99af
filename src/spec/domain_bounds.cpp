/*
 * Brings points into the simulation domain. Along each periodic axis a point is wrapped by one
 * period. Along the other axes, coordinates beyond the extrusion clipping planes are clamped or
 * flagged; each plane is active per side and widened by its own tolerance. below_min and above_max
 * are the shared tests behind every clipping function here.
 */
#include "spec/domain_bounds.h"

#include <algorithm>

#include "core/tolerance.h"

Vec3 wrap_periodic(const SimulationSpec& spec, Vec3& point) {
    Vec3 shift;
    const double t = spec.bounds_tolerance;
    for (int a = 0; a < 3; ++a) {
        if (!spec.periodic_boundary[a]) continue;
        const double size = spec.simulation_size[a];
        // At most one period is added or subtracted: with bounds [0, 10] and tolerance 0.001,
        // 9.9995 becomes -0.0005 with shift -10, and -0.002 becomes 9.998 with shift +10.
        if (point[a] >= spec.simulation_bounds[a].second - t) {
            point[a] -= size;
            shift[a] = -size;
        } else if (point[a] < spec.simulation_bounds[a].first - t) {
            point[a] += size;
            shift[a] = size;
        }
    }
    return shift;
}

namespace {

bool below_min(const SimulationSpec& spec, int a, double x) {
    return spec.apply_extrusion_bounds[a].first &&
           spec.extrusion_clipping_bounds[a].first - spec.extrusion_bound_tolerance[a].first > x;
}

bool above_max(const SimulationSpec& spec, int a, double x) {
    return spec.apply_extrusion_bounds[a].second &&
           x > spec.extrusion_clipping_bounds[a].second + spec.extrusion_bound_tolerance[a].second;
}

}  // namespace

void clamp_to_clipping_bounds(const SimulationSpec& spec, Vec3& point) {
    for (int a = 0; a < 3; ++a) {
        if (below_min(spec, a, point[a])) point[a] = spec.extrusion_clipping_bounds[a].first;
        if (above_max(spec, a, point[a])) point[a] = spec.extrusion_clipping_bounds[a].second;
    }
}

bool clamp_box_to_clipping_bounds(const SimulationSpec& spec, Vec3& lo, Vec3& hi) {
    // Both tests are monotone in the coordinate: when the box's ends agree, so do all its points.
    for (int a = 0; a < 3; ++a) {
        const bool low = below_min(spec, a, lo[a]);
        // With plane 0 and tolerance 0.1, lo -1 and hi -0.5 both collapse to 0, while lo -1 and hi
        // 0.5 straddle the plane and fail.
        if (low != below_min(spec, a, hi[a])) return false;
        if (low) lo[a] = hi[a] = spec.extrusion_clipping_bounds[a].first;
        const bool high = above_max(spec, a, lo[a]);
        if (high != above_max(spec, a, hi[a])) return false;
        if (high) lo[a] = hi[a] = spec.extrusion_clipping_bounds[a].second;
    }
    return true;
}

std::array<bool, 3> outside_clipping_bounds(const SimulationSpec& spec, const Vec3& point) {
    std::array<bool, 3> flags{};
    for (int a = 0; a < 3; ++a) flags[a] = below_min(spec, a, point[a]) || above_max(spec, a, point[a]);
    return flags;
}

Vec3 clip_normal(const SimulationSpec& spec, const Vec3& normal, const Vec3& point) {
    Vec3 clipped = normal;
    const std::array<bool, 3> flags = outside_clipping_bounds(spec, point);
    for (int a = 0; a < 3; ++a)
        if (flags[a]) clipped[a] = 0.0;
    // Normal (0.6, 0.8, 0) at a point clipped along x becomes (0, 0.8, 0), then (0, 1, 0).
    normalize_vec3(clipped);
    return clipped;
}

double normalize_vec3(Vec3& v) {
    const double len = length(v);
    // Dividing by at least ZERO_LENGTH leaves a zero vector at zero instead of dividing by zero.
    v = v / std::max(len, ZERO_LENGTH);
    return len;
}
