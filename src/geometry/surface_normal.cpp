/*
 * Finds a shape's surface normal at a world point. It moves the point and tolerance into local
 * coordinates and asks the shape, or its planar in-plane variant. It then maps the unit local
 * normal back to world space and rescales the distance by the length of that mapped vector.
 */
#include "geometry/surface_normal.h"

#include <cmath>

#include "core/tolerance.h"
#include "geometry/geometry.h"

MappedNormal surface_normal_mapped(const Geometry& geometry, const Vec3& point, double tol, bool in_plane,
                                   double& distance, bool& unique) {
    const Vec3 local = geometry.to_local_point(point);
    // local_scale converts world tolerances into local units.
    const double local_tol = tol * geometry.local_scale;
    unique = true;
    Vec3 normal;
    if (in_plane && geometry.planar && geometry.within_axial_extent(local, local_tol)) {
        const Vec2 uv = geometry.planar_normal(local, distance, unique, local_tol);
        const int k = geometry.axis();
        // u and v are the two local axes other than k, in increasing order; k = 1 gives u = 0 and
        // v = 2.
        const int u = k == 0 ? 1 : 0;
        const int v = k == 2 ? 1 : 2;
        normal[u] = uv.x;
        normal[v] = uv.y;
    } else {
        normal = geometry.surface_normal(local, distance, unique, in_plane, local_tol);
    }
    const Vec3 w = geometry.to_world_direction(normalized(normal));
    const double stretch = length(w);
    // A near-zero stretch leaves the local distance unscaled.
    if (stretch > ZERO_LENGTH) distance *= stretch;
    return {w, stretch};
}

WorldNormal surface_normal_world(const Geometry& geometry, const Vec3& point, double tol, bool in_plane,
                                 double& distance, bool& unique) {
    return unit_world_normal(surface_normal_mapped(geometry, point, tol, in_plane, distance, unique));
}
