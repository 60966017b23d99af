/*
 * Answers a box's queries in its local frame, where it spans -half_size to half_size: membership,
 * edges, nearest-side normals in 3D and in the plane across axis_index, and how far membership
 * stays fixed around a point. Each test compares |p| per axis with half_size.
 */
#include "geometry/box.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/angles.h"
#include "geometry/contains_clearance.h"

Box::Box(const Transform& transform, const Vec3& half_size) : Geometry(transform, true), half_size(half_size) {}

Aabb Box::bounds() const { return world_box(-half_size, half_size); }

bool Box::contains(const Vec3& p, const ShapeSlice*, double tol) const {
    for (int i = 0; i < 3; ++i) {
        // NaN coordinates fail the negated test. Example: half size 1, tol 0.01, x = 1.005 passes.
        if (!(p[i] >= -tol - half_size[i] && p[i] <= half_size[i] + tol)) return false;
    }
    return true;
}

// An edge needs exactly two coordinates within tol of a face, and the third axis is its direction.
// Example: half sizes 1, p = (1, -1, 0.3) gives edge_axis 2; a corner (three near axes) or a face
// (one) is rejected.
bool Box::edge_at(const Vec3& p, double tol, double& wedge_angle, int32_t& edge_axis) const {
    if (!contains(p, nullptr, tol)) return false;
    int near_count = 0;
    int far_axis = 0;
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(p[i] - half_size[i]) <= tol || std::fabs(p[i] + half_size[i]) <= tol)
            ++near_count;
        else
            far_axis = i;
    }
    if (near_count != 2) return false;
    edge_axis = far_axis;
    wedge_angle = RIGHT_ANGLE;
    return true;
}

bool Box::within_axial_extent(const Vec3& p, double tol) const {
    const int a = axis_index;
    return p[a] >= -tol - half_size[a] && p[a] <= half_size[a] + tol;
}

Vec2 Box::planar_normal(const Vec3& p, double& dist, bool& unique, double tol) const {
    const int a = axis_index;
    const int u = a == 0 ? 1 : 0;
    const int v = a == 2 ? 1 : 2;
    const double du = std::fabs(p[u]) - half_size[u];
    const double dv = std::fabs(p[v]) - half_size[v];
    if (du <= 0.0 && dv <= 0.0) {
        // unique is only ever cleared, here when both depths together are at most tol; when the
        // two depths are equal, v wins.
        if (tol >= std::fabs(du) - dv) unique = false;
        if (std::fabs(dv) <= std::fabs(du)) {
            dist = dv;
            return {0.0, sign_of(p[v])};
        }
        dist = du;
        return {sign_of(p[u]), 0.0};
    }
    // Outside, the normal is the unnormalised offset from the rectangle and dist is its length: du
    // = 1, dv = -0.5 gives a normal along u only and dist 1.
    Vec2 n;
    double sq = 0.0;
    if (du > 0.0) {
        n.x = sign_of(p[u]) * du;
        sq += du * du;
    }
    if (dv > 0.0) {
        n.y = sign_of(p[v]) * dv;
        sq += dv * dv;
    }
    dist = std::sqrt(sq);
    return n;
}

Vec3 Box::surface_normal(const Vec3& p, double& dist, bool& unique, bool, double tol) const {
    const Vec3 d{std::fabs(p.x) - half_size.x, std::fabs(p.y) - half_size.y, std::fabs(p.z) - half_size.z};
    if (d.x <= 0.0 && d.y <= 0.0 && d.z <= 0.0) {
        int nearest = 0;
        for (int i = 1; i < 3; ++i) {
            // The smallest depth wins, the later axis on ties; unique is cleared when another
            // depth lies within tol of it.
            if (std::fabs(d[i]) <= std::fabs(d[nearest])) nearest = i;
        }
        for (int j = 0; j < 3; ++j) {
            if (j != nearest && tol >= std::fabs(std::fabs(d[nearest]) - std::fabs(d[j]))) unique = false;
        }
        dist = d[nearest];
        Vec3 n;
        n[nearest] = sign_of(p[nearest]);
        return n;
    }
    Vec3 n;
    for (int i = 0; i < 3; ++i) {
        if (d[i] > 0.0) n[i] = sign_of(p[i]) * d[i];
    }
    dist = length(n);
    return n;
}

bool Box::contains_fixed_within(const Vec3& p, double radius, double tol) const {
    // A box of negative span holds only what the tolerance adds: no solid to measure from.
    if (!(half_size.x >= 0.0 && half_size.y >= 0.0 && half_size.z >= 0.0)) return false;
    const Vec3 d{std::fabs(p.x) - half_size.x, std::fabs(p.y) - half_size.y, std::fabs(p.z) - half_size.z};
    double distance = 0.0;
    // Inside this is the smallest depth, outside the Euclidean gap, so it is never negative.
    if (d.x <= 0.0 && d.y <= 0.0 && d.z <= 0.0) {
        distance = std::min({-d.x, -d.y, -d.z});
    } else {
        const Vec3 out{std::max(d.x, 0.0), std::max(d.y, 0.0), std::max(d.z, 0.0)};
        distance = length(out);
    }
    // The fourth argument is the farthest any point within radius of p lies from the local origin.
    return clear_of_surface(distance, radius, tol, length(p) + radius);
}

double Box::contains_reach() const {
    return answers_within_local_box() ? solid_reach(*this) : INFINITY;
}

bool Box::answers_within_local_box() const {
    return half_size.x >= 0.0 && half_size.y >= 0.0 && half_size.z >= 0.0;
}
