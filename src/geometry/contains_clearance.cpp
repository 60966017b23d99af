#include "geometry/contains_clearance.h"

#include <algorithm>
#include <cmath>

double linear_stretch(const Matrix4& m) {
    if (!(m[0][3] == 0.0 && m[1][3] == 0.0 && m[2][3] == 0.0 && m[3][3] == 1.0)) return INFINITY;
    for (int j = 0; j < 3; ++j)
        if (!std::isfinite(m[3][j])) return INFINITY;
    // The squared operator norm is the largest eigenvalue of A·Aᵀ (and of Aᵀ·A), which no row
    // sum of absolute values of either exceeds, nor the squared Frobenius norm: exact for
    // rotations and axis scalings.
    double frobenius = 0.0;
    double rows = 0.0;
    double columns = 0.0;
    for (int i = 0; i < 3; ++i) {
        double row = 0.0;
        double column = 0.0;
        for (int k = 0; k < 3; ++k) {
            double aat = 0.0;
            double ata = 0.0;
            for (int j = 0; j < 3; ++j) {
                aat += m[i][j] * m[k][j];
                ata += m[j][i] * m[j][k];
            }
            row += std::fabs(aat);
            column += std::fabs(ata);
            frobenius += m[i][k] * m[i][k];
        }
        rows = std::max(rows, row);
        columns = std::max(columns, column);
    }
    // Rounding of the sums is far below the margin added.
    const double stretch = std::sqrt(std::min({frobenius, rows, columns})) * (1.0 + 1e-12);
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
