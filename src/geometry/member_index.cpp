#include "geometry/member_index.h"

#include <algorithm>
#include <cmath>

#include "geometry/composite.h"
#include "geometry/surface_normal.h"

namespace {

// Relative rounding allowance of a distance computed from coordinates of a given magnitude: far
// above the few units in the last place that the members' arithmetic loses.
constexpr double ROUNDING_SLACK = 0x1p-30;

double largest_magnitude(const Vec3& v) { return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}); }

// The search's rounding allowance for a point, added to each member's own.
double query_slack(const Vec3& p) { return ROUNDING_SLACK * largest_magnitude(p); }

std::vector<Aabb> cached_boxes(const std::vector<std::shared_ptr<Geometry>>& members) {
    std::vector<Aabb> boxes;
    boxes.reserve(members.size());
    for (const auto& m : members) boxes.push_back(m->cached_bounds());
    return boxes;
}

// The best answer of a nearest-surface search so far, its normal still mapped: the search divides
// only the winner's. `member` is -1 while the caller's start values stand.
struct NearestAnswer {
    MappedNormal normal;
    double dist = 0.0;
    bool unique = true;
    int32_t member = -1;
};

}  // namespace

MemberIndex::MemberIndex(const std::vector<std::shared_ptr<Geometry>>& members)
    : members_(members), hierarchy_(cached_boxes(members)) {
    boxes_.reserve(members_.size());
    bool all_bounded = true;
    Aabb all;
    std::vector<Aabb> boxes;
    for (const auto& m : members_) {
        MemberBox entry;
        entry.box = m->cached_bounds();
        entry.slack =
            ROUNDING_SLACK * (1.0 + std::max(largest_magnitude(entry.box.min), largest_magnitude(entry.box.max)));
        entry.bounds_answers = answers_within_box(*m);
        all_bounded = all_bounded && entry.bounds_answers;
        largest_slack_ = std::max(largest_slack_, entry.slack);
        all.include(entry.box);
        boxes.push_back(entry.box);
        boxes_.push_back(entry);
    }
    if (all_bounded && !members_.empty()) {
        const double magnitude = std::max(largest_magnitude(all.min), largest_magnitude(all.max));
        // Far above the tolerances of points near the members (float spacing, about 2^-22 of
        // their size), far below the members' sizes in any sensible scene.
        grid_ = std::make_unique<const BoxGrid>(boxes, 0x1p-16 * (1.0 + magnitude));
    }
}

bool MemberIndex::contains(const Vec3& p, const MemberSlices* slices, double tol) const {
    const double slack = query_slack(p);
    auto holds = [&](int32_t m) {
        const MemberBox& entry = boxes_[static_cast<std::size_t>(m)];
        if (entry.bounds_answers && !entry.box.contains(p, tol + slack + entry.slack)) return false;
        const auto i = static_cast<std::size_t>(m);
        return member_contains(*members_[i], p, slices ? slices->member(i) : nullptr, tol);
    };
    const double grow = tol + slack + largest_slack_;
    if (grid_ && grow <= grid_->reach()) {
        for (const int32_t m : grid_->near(p))
            if (holds(m)) return true;
        return false;
    }
    return hierarchy_.any_near(p, grow, holds);
}

void MemberIndex::nearest(const Vec3& p, bool in_plane, double tol, Vec3& normal, double& dist, bool& unique) const {
    const double slack = query_slack(p);
    NearestAnswer best{{}, dist, unique, -1};
    // Members at exactly the best distance are asked too: the first in the list wins.
    auto offer = [&](int32_t m) {
        const MemberBox& entry = boxes_[static_cast<std::size_t>(m)];
        if (entry.bounds_answers && BoxHierarchy::box_distance(entry.box, p) - (slack + entry.slack) > best.dist)
            return;
        NearestAnswer r{{}, 1.0, true, m};
        r.normal = surface_normal_mapped(*members_[static_cast<std::size_t>(m)], p, tol, in_plane, r.dist, r.unique);
        if (r.dist < best.dist || (r.dist == best.dist && best.member >= 0 && m < best.member)) best = r;
    };
    auto answer = [&]() {
        if (best.member >= 0) {
            normal = unit_world_normal(best.normal).normal;
            dist = best.dist;
            unique = best.unique;
        }
    };
    // Inside a member: only members whose box holds p can be as near, and the grid lists all of
    // them (a member it does not list is farther than the grid's reach from p, well above 0).
    if (grid_ && slack + largest_slack_ <= grid_->reach()) {
        for (const int32_t m : grid_->near(p)) offer(m);
        if (best.member >= 0 && best.dist < 0.0) {
            answer();
            return;
        }
        best = {{}, dist, unique, -1};
    }
    hierarchy_.search_nearest(p, slack + largest_slack_, best.dist, offer);
    answer();
}
