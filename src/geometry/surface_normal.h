#pragma once

#include "core/tolerance.h"
#include "core/vec3.h"

class Geometry;

// A world-space unit normal and the stretch L of the local normal under the shape's
// local-to-world mapping.
struct WorldNormal {
    Vec3 normal;
    double scale = 0.0;
};

// Outward unit normal, in world coordinates, of the surface of `geometry` nearest to the world
// point. With in_plane set, a planar sheet whose axial extent holds the point answers with its
// in-plane normal instead. `distance` is in/out: the shape overwrites the caller's start value
// with its signed local distance, rescaled here to world units. `unique` is set to true and
// cleared when the normal is ambiguous. Reentrant and allocation-free.
WorldNormal surface_normal_world(const Geometry& geometry, const Vec3& point, double tol, bool in_plane,
                                 double& distance, bool& unique);

// surface_normal_world before its last step: the local unit normal mapped to world coordinates,
// of length `stretch`. A search that compares many shapes by distance divides only the winner's.
struct MappedNormal {
    Vec3 direction;
    double stretch = 0.0;
};
MappedNormal surface_normal_mapped(const Geometry& geometry, const Vec3& point, double tol, bool in_plane,
                                   double& distance, bool& unique);
// The last step: the mapped normal divided by its stretch (at least 2^-23).
inline WorldNormal unit_world_normal(const MappedNormal& m) {
    return {m.direction / (m.stretch > ZERO_LENGTH ? m.stretch : ZERO_LENGTH), m.stretch};
}
