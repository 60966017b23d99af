/*
 * Gives Geometry its shared machinery and its defaults. The constructor derives local_scale and
 * the translation shortcut from to_local. Optional queries answer "unknown" or false, and those
 * only axial shapes support raise internal_error(). cached_bounds() fills bounds() once under
 * double-checked locking, and world_box() maps a local box into the world.
 */
#include "geometry/geometry.h"

#include <cmath>

#include "core/internal_error.h"
#include "core/tolerance.h"

namespace {

// Each row's norm bounds how fast that local coordinate changes per unit of world displacement: a
// to_local of diag(2, 3, 1) gives 3.
double largest_row_norm(const Matrix4& m) {
    double best = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double n = std::sqrt(m[i][0] * m[i][0] + m[i][1] * m[i][1] + m[i][2] * m[i][2]);
        if (n > best) best = n;
    }
    return best;
}

}  // namespace

Geometry::Geometry(const Transform& transform, bool has_edges)
    : transform(transform),
      local_scale(largest_row_norm(transform.to_local)),
      local_translation(is_plain_translation(transform.to_local)),
      has_edges(has_edges) {}

Geometry::~Geometry() = default;

int32_t Geometry::axis() const { return axis_index; }

bool Geometry::edge_at(const Vec3&, double, double&, int32_t&) const { return false; }

std::unique_ptr<const ShapeSlice> Geometry::slice_at(const Vec3&) const { return nullptr; }

bool Geometry::within_axial_extent(const Vec3&, double) const { internal_error(); }

Vec2 Geometry::planar_normal(const Vec3&, double&, bool&, double) const { internal_error(); }

bool Geometry::uses_slices() const { return false; }

int32_t Geometry::slice_axis() const { return axis_index; }

// Conservative defaults: false and infinity only disable the neighbourhood shortcuts, never change
// contains().
bool Geometry::contains_fixed_within(const Vec3&, double, double) const { return false; }

double Geometry::contains_reach() const { return INFINITY; }

bool Geometry::answers_within_local_box() const { return false; }

const Aabb& Geometry::cached_bounds() const {
    // The acquire load pairs with the release store, so a thread that sees true also sees the
    // filled bounds_cache_. The relaxed recheck is ordered by the mutex.
    if (!bounds_cached_.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(bounds_mutex_);
        if (!bounds_cached_.load(std::memory_order_relaxed)) {
            bounds_cache_ = bounds();
            bounds_cached_.store(true, std::memory_order_release);
        }
    }
    return bounds_cache_;
}

Aabb Geometry::world_box(const Vec3& lo, const Vec3& hi) const {
    Aabb box;
    // All eight corners are needed because a rotation can carry any of them to an extreme. Bits 4,
    // 2 and 1 pick hi for x, y and z.
    for (int corner = 0; corner < 8; ++corner) {
        const Vec3 p{(corner & 4) ? hi.x : lo.x, (corner & 2) ? hi.y : lo.y, (corner & 1) ? hi.z : lo.z};
        box.include(transform_point(transform.to_world, p));
    }
    return box;
}
