#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/tolerance.h"
#include "core/vec3.h"
#include "geometry/aabb.h"
#include "geometry/transform.h"
#include "geometry/vec2.h"

// A shape with its own local frame. Every query except bounds() works in local coordinates:
// callers map a world point with to_local_point(), multiply a world tolerance by local_scale
// and map returned directions back with to_world_direction().
//
// Queries are const and lock-free, so many threads may ask one shape at once; nothing mutates a
// shape once it is built, except the lazily computed answers (bounds, reach) that fill themselves
// once, safely, on first use.

// The cross-sections of a shape that uses slices, at one height along its slice axis, made by
// the shape's slice_at() and passed back to its contains(): a sloped slab's answers there come
// faster from the section at that height than from its exact test. Only the shape that made a
// slice (or a copy of its inputs) reads it; a slice is read-only once made, so the threads of a
// painting share it.
class ShapeSlice {
public:
    virtual ~ShapeSlice() = default;
};

class Geometry {
public:
    Geometry(const Transform& transform, bool has_edges);
    virtual ~Geometry();
    Geometry(const Geometry&) = delete;
    Geometry& operator=(const Geometry&) = delete;

    // World bounds. Callers use cached_bounds().
    virtual Aabb bounds() const = 0;
    // The axis of the shape in its frame of reference; axis_index unless overridden.
    virtual int32_t axis() const;
    // p lies inside the shape grown by tol. `slice` is null or a slice this shape made at the
    // height of p: a shape that uses slices then answers from it, others ignore it.
    virtual bool contains(const Vec3& p, const ShapeSlice* slice, double tol) const = 0;
    // p lies on a sharp edge within tol; wedge_angle is the interior dihedral angle (radians)
    // and edge_axis the local axis along which the edge runs. Default: no edge.
    virtual bool edge_at(const Vec3& p, double tol, double& wedge_angle, int32_t& edge_axis) const;
    // The shape's cross-sections at the height of p, for contains() at points of that height;
    // null for a shape that does not use slices (the default).
    virtual std::unique_ptr<const ShapeSlice> slice_at(const Vec3& p) const;
    // p lies within the shape's extent along its axis grown by tol. Default: internal error.
    virtual bool within_axial_extent(const Vec3& p, double tol) const;
    // Outward in-plane normal at the nearest boundary of the cross-section normal to the axis
    // (components along the two other axes in ascending order, not necessarily unit length);
    // dist is the signed in-plane distance (negative inside); unique is cleared when another
    // part of the boundary is about as near. Default: internal error.
    virtual Vec2 planar_normal(const Vec3& p, double& dist, bool& unique, double tol) const;
    // Outward direction normal to the nearest surface (not necessarily unit length); dist is
    // the signed distance to it (negative inside); unique is cleared when another surface is
    // about as near. in_plane is passed through to the members of composites.
    virtual Vec3 surface_normal(const Vec3& p, double& dist, bool& unique, bool in_plane, double tol) const = 0;
    // contains() answers faster from a slice. Default: false.
    virtual bool uses_slices() const;
    // The world axis along which the sections of slice_at() change: a sliced shape
    // is painted one position of this axis at a time. It belongs to the shape's own sections, so
    // a wrapper's "axis" (which replaces axis_index) does not change it. Default: axis_index.
    virtual int32_t slice_axis() const;

    // contains(·, slice, t) gives one answer at every local point within `radius` of the local
    // point p and for every tolerance t ≤ tol; false when the shape cannot tell (the default).
    // Lets a caller answer a whole neighbourhood with one contains() call.
    virtual bool contains_fixed_within(const Vec3& p, double radius, double tol) const;
    // A factor f such that contains(q, ·, t·local_scale) is false at every world point q
    // farther than f·t from cached_bounds(): the shape is a solid inside its bounds, up to a band
    // around its surface that the tolerance widens. Infinity when unknown (the default).
    virtual double contains_reach() const;
    // In the shape's own frame, its signed distance at any point is at least that of its local
    // box, and contains() holds no point outside that box grown by the tolerance: true for balls
    // and boxes, false when unknown (the default).
    virtual bool answers_within_local_box() const;

    // bounds(), computed once. Filled by the reader before any parallel use; the first fill is
    // nevertheless safe from several threads.
    const Aabb& cached_bounds() const;

    Vec3 to_local_point(const Vec3& world) const {
        return local_translation ? translate_point(transform.to_local, world) : transform_point(transform.to_local, world);
    }
    Vec3 to_world_direction(const Vec3& local) const { return transform_direction(transform.to_world, local); }

    // Local-to-world mapping, including every enclosing transform and the shape's placement.
    const Transform transform;
    // Largest norm of the rows of the upper-left 3x3 block of to_local: the factor that turns a
    // world tolerance into a local one.
    const double local_scale;
    // to_local is a plain translation (is_plain_translation): points map by one addition.
    const bool local_translation;
    // The shape's axis (0 x, 1 y, 2 z), or the normal axis of a planar sheet.
    int32_t axis_index = 2;
    // A 2D material sheet.
    bool planar = false;
    // edge_at() reports sharp edges.
    const bool has_edges;
    // Inside/outside may be judged from the orientation of the nearest surface element.
    bool sign_from_nearest_face = true;

protected:
    // The local box [lo, hi] mapped to world coordinates (its eight corners, min and max).
    Aabb world_box(const Vec3& lo, const Vec3& hi) const;

private:
    mutable std::atomic<bool> bounds_cached_{false};
    mutable std::mutex bounds_mutex_;
    mutable Aabb bounds_cache_;
};

// -1, 0 or +1 (0 for NaN).
inline double sign_of(double x) { return static_cast<double>((x > 0.0) - (x < 0.0)); }

// v divided by max(|v|, 2^-23): a zero vector stays zero.
inline Vec3 normalized(const Vec3& v) {
    const double len = length(v);
    return v / (len > ZERO_LENGTH ? len : ZERO_LENGTH);
}
