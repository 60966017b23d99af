#include "geometry/contains_clearance.h"

#include <cmath>

double linear_stretch(const Matrix4& m) {
    if (!(m[0][3] == 0.0 && m[1][3] == 0.0 && m[2][3] == 0.0 && m[3][3] == 1.0)) return INFINITY;
    double sum = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) sum += m[i][j] * m[i][j];
    for (int j = 0; j < 3; ++j) sum += m[3][j] * 0.0;  // a non-finite translation makes NaN
    const double stretch = std::sqrt(sum);
    return std::isfinite(stretch) ? stretch : INFINITY;
}

double box_distance(const Aabb& box, const Vec3& p) {
    const double d = signed_distance(box, p);
    return d > 0.0 ? d : 0.0;
}

double solid_reach(const Geometry& shape) {
    const double reach = 2.0 * shape.local_scale * linear_stretch(shape.transform.to_world);
    return std::isfinite(reach) && std::isfinite(linear_stretch(shape.transform.to_local)) ? reach : INFINITY;
}

bool beyond_reach(const Aabb& bounds, double reach, const Vec3& p, double radius, double tol) {
    return box_distance(bounds, p) > radius + (reach + 1.0) * tol + 4.0 * float_tolerance(length(p) + radius);
}

bool member_contains_fixed_within(const Geometry& member, const Vec3& p, double radius, double tol) {
    const double stretch = linear_stretch(member.transform.to_local);
    if (!(stretch < INFINITY)) return false;
    return member.contains_fixed_within(member.to_local_point(p), radius * stretch, tol * member.local_scale);
}
