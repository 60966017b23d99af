#include "geometry/geometry_group.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "geometry/composite.h"
#include "geometry/surface_normal.h"

// ---------------------------------------------------------------------------------------------
// GroupTree

namespace {

// Relative rounding allowance of a distance computed from coordinates of a given magnitude: far
// above the few units in the last place that the members' arithmetic loses.
constexpr double ROUNDING_SLACK = 0x1p-30;

double largest_magnitude(const Vec3& v) { return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}); }

// The search's rounding allowance for a point, added to each member's own.
double query_slack(const Vec3& p) { return ROUNDING_SLACK * largest_magnitude(p); }

}  // namespace

GroupTree::GroupTree(std::vector<std::shared_ptr<Geometry>> members) : members_(std::move(members)) {
    member_boxes_.reserve(members_.size());
    for (const auto& m : members_) {
        MemberBox entry;
        entry.box = m->cached_bounds();
        entry.slack =
            ROUNDING_SLACK * (1.0 + std::max(largest_magnitude(entry.box.min), largest_magnitude(entry.box.max)));
        entry.bounds_answers = answers_within_box(*m);
        member_boxes_.push_back(entry);
    }
    Node root;
    for (const auto& m : members_) root.box.include(m->cached_bounds());
    const Vec3 extent = root.box.max - root.box.min;
    root.half_size = 0.5 * 1.01 * std::max({extent.x, extent.y, extent.z});
    root.centre = root.box.centre();
    root.members.resize(members_.size());
    for (size_t i = 0; i < members_.size(); ++i) root.members[i] = static_cast<int32_t>(i);
    nodes_.push_back(std::move(root));
    build(0);
    std::vector<int32_t> samples;
    mark_sampled_above(0, samples);

    parent_.assign(nodes_.size(), -1);
    leaf_of_.assign(members_.size(), 0);
    for (size_t n = 0; n < nodes_.size(); ++n) {
        const Node& node = nodes_[n];
        for (int32_t c = 0; c < node.child_count; ++c) parent_[node.children[c]] = static_cast<int32_t>(n);
        if (node.child_count == 0)
            for (int32_t m : node.members) leaf_of_[m] = static_cast<int32_t>(n);
    }
    bool all_bounded = true;
    std::vector<Aabb> boxes;
    for (const MemberBox& entry : member_boxes_) {
        all_bounded = all_bounded && entry.bounds_answers;
        largest_slack_ = std::max(largest_slack_, entry.slack);
        boxes.push_back(entry.box);
    }
    if (all_bounded) {
        hierarchy_ = std::make_unique<const BoxHierarchy>(boxes);
        const Aabb& all = nodes_[0].box;
        const double magnitude = std::max(largest_magnitude(all.min), largest_magnitude(all.max));
        // Far above the tolerances of points near the members (float spacing, about 2^-22 of
        // their size), far below the members' sizes in any sensible scene.
        grid_ = std::make_unique<const BoxGrid>(boxes, 0x1p-16 * (1.0 + magnitude));
    }
}

int GroupTree::path_to(int32_t m, std::array<int32_t, MAX_DEPTH + 3>& path) const {
    int count = 0;
    for (int32_t n = leaf_of_[m]; n >= 0; n = parent_[n]) path[count++] = n;
    std::reverse(path.begin(), path.begin() + count);
    return count;
}

bool GroupTree::comes_first(int32_t a, int32_t b, const Vec3& p) const {
    std::array<int32_t, MAX_DEPTH + 3> path_a;
    std::array<int32_t, MAX_DEPTH + 3> path_b;
    const int length_a = path_to(a, path_a);
    const int length_b = path_to(b, path_b);
    for (int level = 0; level < length_a && level < length_b; ++level) {
        // Both paths pass through this node: a node asks its own members before its children.
        const std::vector<int32_t>& own = nodes_[path_a[level]].members;
        const auto at_a = std::find(own.begin(), own.end(), a);
        const auto at_b = std::find(own.begin(), own.end(), b);
        if (at_a != own.end() || at_b != own.end()) return at_a < at_b;
        if (level + 1 >= length_a || level + 1 >= length_b) break;
        const int32_t child_a = path_a[level + 1];
        const int32_t child_b = path_b[level + 1];
        if (child_a == child_b) continue;
        // Children are visited by (distance to their box, index).
        const double bound_a = signed_distance(nodes_[child_a].box, p);
        const double bound_b = signed_distance(nodes_[child_b].box, p);
        if (bound_a != bound_b) return bound_a < bound_b;
        return child_a < child_b;
    }
    return a < b;  // not reached: every member is in its leaf's list
}

void GroupTree::build(int32_t index) {
    {
        Node& node = nodes_[index];
        node.box = Aabb{};
        for (int32_t m : node.members) node.box.include(members_[m]->cached_bounds());
        if (node.members.size() <= LEAF_SIZE || node.depth > MAX_DEPTH) return;
    }

    std::array<std::vector<int32_t>, 8> octants;
    {
        const Node& node = nodes_[index];
        for (int32_t m : node.members) {
            const Vec3 c = members_[m]->cached_bounds().centre();
            const int octant = 4 * (c.x > node.centre.x) + 2 * (c.y > node.centre.y) + (c.z > node.centre.z);
            octants[octant].push_back(m);
        }
        size_t fullest = 0;
        for (const auto& o : octants) fullest = std::max(fullest, o.size());
        if (fullest == node.members.size()) return;
    }

    Node& node = nodes_[index];
    const size_t count = node.members.size();
    const size_t step = count <= 3 ? 1 : count / 2;
    std::vector<int32_t> samples;
    for (size_t i = 0; i < count; i += step) samples.push_back(node.members[i]);
    node.members = std::move(samples);

    const double child_half = node.half_size / 2.0;
    const Vec3 centre = node.centre;
    const int32_t depth = node.depth + 1;
    const int32_t first_child = static_cast<int32_t>(nodes_.size());
    int32_t child_count = 0;
    std::array<int32_t, 8> children{};
    for (int octant = 0; octant < 8; ++octant) {
        if (octants[octant].empty()) continue;
        Node child;
        child.half_size = child_half;
        child.centre = {centre.x + ((octant & 4) ? child_half : -child_half),
                        centre.y + ((octant & 2) ? child_half : -child_half),
                        centre.z + ((octant & 1) ? child_half : -child_half)};
        child.depth = depth;
        child.members = std::move(octants[octant]);
        children[child_count] = first_child + child_count;
        ++child_count;
        nodes_.push_back(std::move(child));
    }
    nodes_[index].children = children;
    nodes_[index].child_count = child_count;
    for (int32_t c = 0; c < child_count; ++c) build(children[c]);
}

// `samples` holds the sample members of the node's ancestors.
void GroupTree::mark_sampled_above(int32_t index, std::vector<int32_t>& samples) {
    Node& node = nodes_[index];
    if (node.child_count == 0) {
        node.sampled_above.resize(node.members.size());
        for (size_t i = 0; i < node.members.size(); ++i)
            node.sampled_above[i] = std::find(samples.begin(), samples.end(), node.members[i]) != samples.end();
        return;
    }
    const size_t depth_mark = samples.size();
    samples.insert(samples.end(), node.members.begin(), node.members.end());
    for (int32_t c = 0; c < node.child_count; ++c) mark_sampled_above(nodes_[index].children[c], samples);
    samples.resize(depth_mark);
}

bool GroupTree::contains(const Vec3& p, bool exact, double tol) const {
    const double slack = query_slack(p);
    if (!hierarchy_) return contains(0, p, exact, tol, slack);
    auto holds = [&](int32_t m) {
        const MemberBox& entry = member_boxes_[m];
        return entry.box.contains(p, tol + slack + entry.slack) && nodes_[leaf_of_[m]].box.contains(p, tol) &&
               member_contains(*members_[m], p, exact, tol);
    };
    if (tol + slack + largest_slack_ <= grid_->reach()) {
        for (int32_t m : grid_->near(p))
            if (holds(m)) return true;
        return false;
    }
    return hierarchy_->any_near(p, tol + slack + largest_slack_, holds);
}

bool GroupTree::contains(int32_t index, const Vec3& p, bool exact, double tol, double slack) const {
    const Node& node = nodes_[index];
    if (!node.box.contains(p, tol)) return false;
    if (node.child_count == 0) {
        for (int32_t m : node.members) {
            const MemberBox& entry = member_boxes_[m];
            if (entry.bounds_answers && !entry.box.contains(p, tol + slack + entry.slack)) continue;
            if (member_contains(*members_[m], p, exact, tol)) return true;
        }
        return false;
    }
    for (int32_t c = 0; c < node.child_count; ++c)
        if (contains(node.children[c], p, exact, tol, slack)) return true;
    return false;
}

namespace {

// A member's answer with its normal still mapped: the search divides only the winner's.
struct MappedMemberNormal {
    MappedNormal normal;
    double dist = 1.0;
    bool unique = true;
};

MappedMemberNormal mapped_member_normal(const Geometry& member, const Vec3& p, bool in_plane, double tol) {
    MappedMemberNormal r;
    r.normal = surface_normal_mapped(member, p, tol, in_plane, r.dist, r.unique);
    return r;
}

}  // namespace

// The state of one nearest-surface search: the query and the best member so far (`found` false
// while the caller's start values stand).
struct GroupTree::NearestSearch {
    Vec3 p;
    bool in_plane = false;
    double tol = 0.0;
    double slack = 0.0;
    MappedNormal normal;
    double dist = 0.0;
    bool unique = true;
    bool found = false;

    // Asks the member unless its box shows that its distance is not below the best.
    void offer(const Geometry& member, const MemberBox& entry) {
        if (entry.bounds_answers && !(signed_distance(entry.box, p) - (slack + entry.slack) < dist)) return;
        const MappedMemberNormal r = mapped_member_normal(member, p, in_plane, tol);
        if (r.dist < dist) {
            normal = r.normal;
            dist = r.dist;
            unique = r.unique;
            found = true;
        }
    }
};

void GroupTree::nearest(const Vec3& p, bool in_plane, double tol, Vec3& normal, double& dist, bool& unique) const {
    NearestSearch search{p, in_plane, tol, query_slack(p), {}, dist, unique};
    auto answer = [&]() {
        if (search.found) normal = unit_world_normal(search.normal).normal;
        dist = search.dist;
        unique = search.unique;
    };
    if (hierarchy_) {
        // Members at exactly the best distance are asked too, and the first in octree order wins.
        int32_t chosen = -1;
        auto offer = [&](int32_t m) {
            const MemberBox& entry = member_boxes_[m];
            if (BoxHierarchy::box_distance(entry.box, p) - (search.slack + entry.slack) > search.dist) return;
            const MappedMemberNormal r = mapped_member_normal(*members_[m], p, in_plane, tol);
            if (r.dist < search.dist || (r.dist == search.dist && chosen >= 0 && comes_first(m, chosen, p))) {
                chosen = m;
                search.normal = r.normal;
                search.dist = r.dist;
                search.unique = r.unique;
                search.found = true;
            }
        };
        // Inside a member: only members whose box holds p can be as near, and the grid lists all
        // of them (a member it does not list is farther than the reach from p, well above 0).
        if (search.slack + largest_slack_ <= grid_->reach()) {
            for (int32_t m : grid_->near(p)) offer(m);
            if (chosen >= 0 && search.dist < 0.0) {
                answer();
                return;
            }
            search.found = false;
            search.dist = dist;
            search.unique = unique;
            chosen = -1;
        }
        hierarchy_->search_nearest(p, search.slack + largest_slack_, search.dist, offer);
        answer();
        return;
    }
    nearest(0, search);
    answer();
}

void GroupTree::nearest(int32_t index, NearestSearch& search) const {
    const Node& node = nodes_[index];
    const bool leaf = node.child_count == 0;
    for (size_t i = 0; i < node.members.size(); ++i) {
        // A sample asked on the way down answers again what it answered then.
        if (leaf && node.sampled_above[i]) continue;
        const int32_t m = node.members[i];
        search.offer(*members_[m], member_boxes_[m]);
    }
    struct Bound {
        double bound;
        int32_t child;
    };
    std::array<Bound, 8> order;
    int n = 0;
    for (int32_t c = 0; c < node.child_count; ++c) {
        const int32_t child = node.children[c];
        const double bound = signed_distance(nodes_[child].box, search.p);
        if (bound < search.dist) order[n++] = {bound, child};
    }
    // Insertion sort by (bound, child index): at most eight entries.
    for (int i = 1; i < n; ++i) {
        const Bound key = order[i];
        int j = i - 1;
        for (; j >= 0 && (key.bound < order[j].bound || (key.bound == order[j].bound && key.child < order[j].child)); --j)
            order[j + 1] = order[j];
        order[j + 1] = key;
    }
    for (int i = 0; i < n; ++i) {
        if (!(order[i].bound < search.dist)) continue;
        nearest(order[i].child, search);
    }
}

// ---------------------------------------------------------------------------------------------
// GeometryGroup

namespace {

bool any_has_edges(const std::vector<std::shared_ptr<Geometry>>& members) {
    for (const auto& m : members)
        if (m->has_edges) return true;
    return false;
}

std::shared_ptr<const GroupTree> tree_for(const std::vector<std::shared_ptr<Geometry>>& members) {
    if (members.size() <= GroupTree::LEAF_SIZE) return nullptr;
    return std::make_shared<const GroupTree>(members);
}

}  // namespace

GeometryGroup::GeometryGroup(std::vector<std::shared_ptr<Geometry>> members_in)
    : Geometry(Transform::identity(), any_has_edges(members_in)),
      members(std::move(members_in)),
      group_tree(tree_for(members)) {
    bool axis_known = false;
    for (const auto& m : members) {
        m->cached_bounds();
        if (!m->uses_slices()) continue;
        if (!axis_known) {
            uses_slices_ = true;
            axis_known = true;
            axis_index = m->axis_index;
            slice_axis_ = m->slice_axis();
        } else if (m->slice_axis() != slice_axis_) {
            slice_conflict = true;
            uses_slices_ = false;
            break;
        }
    }
}

Aabb GeometryGroup::bounds() const {
    Aabb box;
    for (const auto& m : members) box.include(m->cached_bounds());
    return box;
}

bool GeometryGroup::contains(const Vec3& p, bool exact, double tol) const {
    const bool e = exact || slice_conflict;
    if (group_tree) return group_tree->contains(p, e, tol);
    for (const auto& m : members)
        if (member_contains(*m, p, e, tol)) return true;
    return false;
}

bool GeometryGroup::edge_at(const Vec3& p, double tol, double& wedge_angle, int32_t& edge_axis) const {
    if (!on_surface(*this, p, tol)) return false;
    CompositeEdgeSearch search(p, tol);
    auto visit = [&](const Geometry& m) { return search.visit(m, wedge_angle, edge_axis); };
    if (group_tree) return group_tree->any_member_near(p, tol, visit);
    for (const auto& m : members)
        if (visit(*m)) return true;
    return false;
}

void GeometryGroup::prepare_slice(const Vec3& p) {
    for (const auto& m : members)
        if (m->uses_slices()) m->prepare_slice(m->to_local_point(p));
}

bool GeometryGroup::within_axial_extent(const Vec3& p, double tol) const {
    return !members.empty() && members.front()->within_axial_extent(p, tol);
}

Vec2 GeometryGroup::planar_normal(const Vec3& p, double& dist, bool& unique, double tol) const {
    Vec2 best;
    for (size_t i = 0; i < members.size(); ++i) {
        double d = 0.0;
        bool u = true;
        const Vec2 n = members[i]->planar_normal(p, d, u, tol);
        if (i == 0 || d < dist) {
            best = n;
            dist = d;
            unique = u;
        }
    }
    if (members.empty()) dist = DBL_MAX;
    return best;
}

Vec3 GeometryGroup::surface_normal(const Vec3& p, double& dist, bool& unique, bool in_plane, double tol) const {
    Vec3 normal;
    unique = true;
    if (group_tree) {
        dist = 1e20;
        group_tree->nearest(p, in_plane, tol, normal, dist, unique);
        return normal;
    }
    dist = DBL_MAX;
    for (const auto& m : members) {
        const MemberNormal r = member_normal(*m, p, in_plane, tol);
        if (r.dist < dist) {
            normal = r.normal;
            dist = r.dist;
            unique = r.unique;
        }
    }
    return normal;
}

bool GeometryGroup::uses_slices() const { return uses_slices_; }

int32_t GeometryGroup::slice_axis() const { return uses_slices_ ? slice_axis_ : axis_index; }

// ---------------------------------------------------------------------------------------------
// Neighbourhoods of one answer

const MemberReachTree& GeometryGroup::reach_tree() const {
    std::call_once(reach_tree_once_, [this] { reach_tree_ = std::make_shared<const MemberReachTree>(members); });
    return *reach_tree_;
}

bool GeometryGroup::contains_fixed_within(const Vec3& p, double radius, double tol) const {
    return reach_tree().fixed_within(p, radius, tol);
}

double GeometryGroup::contains_reach() const { return reach_tree().reach(); }
