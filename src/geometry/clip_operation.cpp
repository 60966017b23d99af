/*
 * Implements ClipOperation by asking both operands and combining their answers per operation code.
 * Membership tests each operand's cached box before the operand itself, normals from both operands
 * are merged by combine(), and edges are searched member by member after the composite's own
 * surface test. The operands' reaches are combined once, on first use.
 */
#include "geometry/clip_operation.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "geometry/composite.h"
#include "geometry/contains_clearance.h"

namespace {

// A member answer: direction, signed distance, uniqueness.
template <typename V>
struct Candidate {
    V normal;
    double dist;
    bool unique;
};

// Combines the two operands' answers into the set operation's, as for surface normals.
template <typename V>
bool combine(int32_t operation, const Candidate<V>& a, const Candidate<V>& b, Candidate<V>& out) {
    switch (operation) {
        // Union keeps the smaller signed distance and intersection the larger; on equal distances
        // b is kept.
        case CLIP_UNION: out = b.dist > a.dist ? a : b; return true;
        case CLIP_INTERSECTION: out = b.dist < a.dist ? a : b; return true;
        case CLIP_DIFFERENCE:
            // The outside of b has distance -b.dist and normal -b.normal, so the difference keeps
            // the larger of a.dist and -b.dist, taking the flipped b on a tie.
            if (a.dist > -b.dist)
                out = a;
            else
                out = {-b.normal, -b.dist, b.unique};
            return true;
        case CLIP_SYMMETRIC_DIFFERENCE: {
            // Example: a.dist = -0.2 and b.dist = -0.5 give lo = b and hi = a; -0.5 is not above
            // 0.2, so the result is a flipped, with dist 0.2. On equal distances lo and hi are
            // both b.
            const Candidate<V>& lo = a.dist < b.dist ? a : b;
            const Candidate<V>& hi = a.dist > b.dist ? a : b;
            if (lo.dist > -hi.dist)
                out = lo;
            else
                out = {-hi.normal, -hi.dist, hi.unique};
            return true;
        }
        default: return false;
    }
}

}  // namespace

ClipOperation::ClipOperation(std::shared_ptr<Geometry> a, std::shared_ptr<Geometry> b, int32_t operation)
    : Geometry(Transform::identity(), a->has_edges || b->has_edges),
      operand_a(std::move(a)),
      operand_b(std::move(b)),
      box_a(operand_a->cached_bounds()),
      box_b(operand_b->cached_bounds()),
      operation(operation) {
    // The axial settings come from a unless only b uses slices; when both use slices on different
    // axes, neither's slices are used.
    axis_index = operand_a->axis_index;
    slice_axis_ = operand_a->slice_axis();
    uses_slices_ = operand_a->uses_slices();
    if (operand_b->uses_slices()) {
        if (uses_slices_) {
            if (slice_axis_ != operand_b->slice_axis()) {
                slice_conflict = true;
                uses_slices_ = false;
            }
        } else {
            axis_index = operand_b->axis_index;
            slice_axis_ = operand_b->slice_axis();
            uses_slices_ = true;
        }
    }
}

Aabb ClipOperation::bounds() const {
    switch (operation) {
        // Difference lies within a; union, symmetric difference and unknown codes take both boxes.
        case CLIP_INTERSECTION: return intersection(box_a, box_b);
        case CLIP_DIFFERENCE: return box_a;
        default: {
            Aabb box = box_a;
            box.include(box_b);
            return box;
        }
    }
}

bool ClipOperation::contains(const Vec3& p, const ShapeSlice* slice, double tol) const {
    // Only an operation whose operands slice along one axis makes slices (slice_at()).
    const auto* slices = uses_slices_ ? static_cast<const MemberSlices*>(slice) : nullptr;
    const ShapeSlice* slice_a = slices ? slices->member(0) : nullptr;
    const ShapeSlice* slice_b = slices ? slices->member(1) : nullptr;
    // The cached box grown by tol is tested first, so a distant point skips the operand's own
    // test; the switch calls in_b() only when the result still depends on it.
    auto in_a = [&] { return box_a.contains(p, tol) && member_contains(*operand_a, p, slice_a, tol); };
    auto in_b = [&] { return box_b.contains(p, tol) && member_contains(*operand_b, p, slice_b, tol); };
    switch (operation) {
        case CLIP_UNION: return in_a() || in_b();
        case CLIP_INTERSECTION: return in_a() && in_b();
        case CLIP_DIFFERENCE: return in_a() && !in_b();
        case CLIP_SYMMETRIC_DIFFERENCE: return in_a() != in_b();
        default: return false;
    }
}

bool ClipOperation::edge_at(const Vec3& p, double tol, double& wedge_angle, int32_t& edge_axis) const {
    // b is visited only when a gave no edge, and the search carries a's facing axis over to b.
    if (!on_surface(*this, p, tol)) return false;
    CompositeEdgeSearch search(p, tol);
    return search.visit(*operand_a, wedge_angle, edge_axis) || search.visit(*operand_b, wedge_angle, edge_axis);
}

std::unique_ptr<const ShapeSlice> ClipOperation::slice_at(const Vec3& p) const {
    if (!uses_slices_) return nullptr;
    return slice_members({operand_a.get(), operand_b.get()}, p);
}

bool ClipOperation::within_axial_extent(const Vec3& p, double tol) const {
    return operand_a->within_axial_extent(p, tol);
}

Vec2 ClipOperation::planar_normal(const Vec3& p, double& dist, bool& unique, double tol) const {
    Candidate<Vec2> a{};
    Candidate<Vec2> b{};
    a.unique = true;
    b.unique = true;
    a.normal = operand_a->planar_normal(p, a.dist, a.unique, tol);
    b.normal = operand_b->planar_normal(p, b.dist, b.unique, tol);
    Candidate<Vec2> out{};
    // An unknown code returns a zero normal and leaves dist and unique as the caller set them.
    if (!combine(operation, a, b, out)) return {};
    dist = out.dist;
    unique = out.unique;
    return out.normal;
}

Vec3 ClipOperation::surface_normal(const Vec3& p, double& dist, bool& unique, bool in_plane, double tol) const {
    // member_normal() maps p into each operand's frame and returns world distance and normal.
    const MemberNormal ma = member_normal(*operand_a, p, in_plane, tol);
    const MemberNormal mb = member_normal(*operand_b, p, in_plane, tol);
    Candidate<Vec3> out{};
    if (!combine(operation, Candidate<Vec3>{ma.normal, ma.dist, ma.unique}, Candidate<Vec3>{mb.normal, mb.dist, mb.unique},
                 out))
        return {};
    dist = out.dist;
    unique = out.unique;
    return out.normal;
}

bool ClipOperation::uses_slices() const { return uses_slices_; }

int32_t ClipOperation::slice_axis() const { return uses_slices_ ? slice_axis_ : axis_index; }

// ---------------------------------------------------------------------------------------------
// Neighbourhoods of one answer

const ClipOperation::Reach& ClipOperation::reach() const {
    // std::call_once fills the reaches once, even with concurrent callers; later calls only read
    // them.
    std::call_once(reach_once_, [this] {
        // NaN counts as unknown.
        reach_.a = std::isfinite(operand_a->contains_reach()) ? operand_a->contains_reach() : INFINITY;
        reach_.b = std::isfinite(operand_b->contains_reach()) ? operand_b->contains_reach() : INFINITY;
        switch (operation) {
            case CLIP_UNION:
            case CLIP_SYMMETRIC_DIFFERENCE: reach_.own = std::max(reach_.a, reach_.b); break;
            // A difference holds only points of a, so only a's reach bounds it.
            case CLIP_DIFFERENCE: reach_.own = reach_.a; break;
            case CLIP_INTERSECTION: {
                // A point near both boxes lies within the larger reach of their common part on every
                // axis, when they have one.
                const Aabb common = intersection(box_a, box_b);
                const bool overlap = common.min.x <= common.max.x && common.min.y <= common.max.y &&
                                     common.min.z <= common.max.z;
                reach_.own = overlap ? 2.0 * std::max(reach_.a, reach_.b) : INFINITY;
                break;
            }
            default: reach_.own = 0.0;  // contains nothing
        }
        if (std::isnan(reach_.own)) reach_.own = INFINITY;
    });
    return reach_;
}

bool ClipOperation::contains_fixed_within(const Vec3& p, double radius, double tol) const {
    // An unknown code contains nothing anywhere, so its answer never changes.
    if (operation < CLIP_UNION || operation > CLIP_SYMMETRIC_DIFFERENCE) return true;
    const Reach& r = reach();
    // Each operand must either lie beyond its reach around p or keep its own answer fixed within
    // radius; then the combined answer is fixed too.
    return (beyond_reach(box_a, r.a, p, radius, tol) || member_contains_fixed_within(*operand_a, p, radius, tol)) &&
           (beyond_reach(box_b, r.b, p, radius, tol) || member_contains_fixed_within(*operand_b, p, radius, tol));
}

double ClipOperation::contains_reach() const { return reach().own; }
