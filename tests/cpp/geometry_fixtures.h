#pragma once

// Shapes shared by the geometry tests.

#include <vector>

#include "geometry/triangle_mesh.h"

namespace geometry_test {

// An octahedron of radius r around c with faces facing outwards; every vertex shared exactly.
inline std::vector<TriangleRecord> octahedron(Vec3 c, double r) {
    const Vec3 axes[6] = {{r, 0, 0}, {0, r, 0}, {-r, 0, 0}, {0, -r, 0}, {0, 0, r}, {0, 0, -r}};
    std::vector<TriangleRecord> out;
    for (int k = 0; k < 4; ++k) {
        out.emplace_back(c + axes[k], c + axes[(k + 1) % 4], c + axes[4]);
        out.emplace_back(c + axes[(k + 1) % 4], c + axes[k], c + axes[5]);
    }
    return out;
}

}  // namespace geometry_test
