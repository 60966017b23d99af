#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "geometry/box_grid.h"
#include "geometry/box_hierarchy.h"
#include "geometry/geometry.h"
#include "geometry/member_reach_tree.h"

// Octree over the members of a large group, built on the members' cached world boxes.
//
// The octree fixes the answers: contains asks the members of the leaves whose box grown by the
// tolerance holds the point; the nearest-surface search visits nodes and members in a fixed
// order (a node's samples, then its children by distance to their box) and a member counts only
// when it is strictly nearer than every one before it, so of equally near members the first in
// that order is reported.
//
// The searches reach the same answers with less work. A member whose answers stay within its
// own box (answers_within_box) is skipped without being asked whenever its box shows that it
// cannot count, and a leaf skips the members its ancestors already asked as samples. When every
// member's answers stay within its box, both searches run over a binary hierarchy of the member
// boxes (contains first looks the point up in a grid of the member boxes) instead: contains
// asks the members whose own box and octree leaf box (grown) hold the point; the nearest search finds the smallest distance and, among members at exactly that
// distance, reports the one that comes first in the octree's order.
class GroupTree {
public:
    struct Node {
        double half_size = 0.0;
        Vec3 centre;
        int32_t depth = 0;
        std::array<int32_t, 8> children{};
        int32_t child_count = 0;
        // All members of a leaf; a few sample members of an internal node (which are also in
        // its leaves), asked first to get a good bound for the nearest-surface search.
        std::vector<int32_t> members;
        // Of a leaf, the members that an ancestor holds as a sample (1), in the order of members.
        std::vector<uint8_t> sampled_above;
        Aabb box;  // union of the node's members' boxes
    };

    // What the searches know of a member without asking it.
    struct MemberBox {
        Aabb box;  // the member's cached world box
        // Rounding allowance of distances measured near the box, for a point at the origin.
        double slack = 0.0;
        // answers_within_box(member): the box bounds the member's answers.
        bool bounds_answers = false;
    };

    // A node with at most this many members is a leaf; deeper than this depth too.
    static constexpr size_t LEAF_SIZE = 20;
    static constexpr int32_t MAX_DEPTH = 29;

    explicit GroupTree(std::vector<std::shared_ptr<Geometry>> members);

    bool contains(const Vec3& p, bool exact, double tol) const;
    // Replaces (normal, dist, unique) by any member whose world distance is strictly smaller.
    void nearest(const Vec3& p, bool in_plane, double tol, Vec3& normal, double& dist, bool& unique) const;
    // Calls visit(member) for the members of the leaves whose box grown by tol holds p, until
    // one returns true; returns whether one did.
    template <typename Visit>
    bool any_member_near(const Vec3& p, double tol, Visit&& visit) const {
        return any_member_near(0, p, tol, visit);
    }

    const std::vector<std::shared_ptr<Geometry>>& members() const { return members_; }
    const std::vector<Node>& nodes() const { return nodes_; }
    const std::vector<MemberBox>& member_boxes() const { return member_boxes_; }
    // The searches run over the hierarchy of member boxes (every member's answers stay within its box).
    bool uses_hierarchy() const { return hierarchy_ != nullptr; }
    // Whether member a comes before member b in the nearest-surface search's octree order at p.
    bool comes_first(int32_t a, int32_t b, const Vec3& p) const;

private:
    struct NearestSearch;

    void build(int32_t node);
    void mark_sampled_above(int32_t node, std::vector<int32_t>& samples);
    // The octree nodes from the root to member m's leaf; returns their count.
    int path_to(int32_t m, std::array<int32_t, MAX_DEPTH + 3>& path) const;
    bool contains(int32_t node, const Vec3& p, bool exact, double tol, double slack) const;
    void nearest(int32_t node, NearestSearch& search) const;
    template <typename Visit>
    bool any_member_near(int32_t index, const Vec3& p, double tol, Visit& visit) const {
        const Node& node = nodes_[index];
        if (!node.box.contains(p, tol)) return false;
        if (node.child_count == 0) {
            for (int32_t m : node.members)
                if (visit(*members_[m])) return true;
            return false;
        }
        for (int32_t c = 0; c < node.child_count; ++c)
            if (any_member_near(node.children[c], p, tol, visit)) return true;
        return false;
    }

    std::vector<std::shared_ptr<Geometry>> members_;
    std::vector<MemberBox> member_boxes_;
    std::vector<Node> nodes_;
    // Per node, its parent (-1 for the root); per member, its leaf.
    std::vector<int32_t> parent_;
    std::vector<int32_t> leaf_of_;
    // Largest MemberBox::slack.
    double largest_slack_ = 0.0;
    // Null unless every member's answers stay within its box.
    std::unique_ptr<const BoxHierarchy> hierarchy_;
    // With the hierarchy: a grid of the member boxes that contains() reads for tolerances up to
    // its reach.
    std::unique_ptr<const BoxGrid> grid_;
};

// The union of any number of shapes. Its own frame is the world frame. Groups of more than
// GroupTree::LEAF_SIZE members search their members through an octree.
class GeometryGroup final : public Geometry {
public:
    explicit GeometryGroup(std::vector<std::shared_ptr<Geometry>> members);

    Aabb bounds() const override;
    bool contains(const Vec3& p, bool exact, double tol) const override;
    bool edge_at(const Vec3& p, double tol, double& wedge_angle, int32_t& edge_axis) const override;
    void prepare_slice(const Vec3& p) override;
    bool within_axial_extent(const Vec3& p, double tol) const override;
    Vec2 planar_normal(const Vec3& p, double& dist, bool& unique, double tol) const override;
    Vec3 surface_normal(const Vec3& p, double& dist, bool& unique, bool in_plane, double tol) const override;
    bool uses_slices() const override;
    int32_t slice_axis() const override;

    const std::vector<std::shared_ptr<Geometry>> members;
    // Members use slices along different axes: contains() is always exact.
    bool slice_conflict = false;
    // Null unless the group has more than GroupTree::LEAF_SIZE members.
    const std::shared_ptr<const GroupTree> group_tree;

private:
    bool uses_slices_ = false;
    // The slice axis of the first member that uses slices.
    int32_t slice_axis_ = 2;

public:
    // The union's answers change only where a member's do.
    bool contains_fixed_within(const Vec3& p, double radius, double tol) const override;
    double contains_reach() const override;

private:
    // Built on first use.
    const MemberReachTree& reach_tree() const;
    mutable std::once_flag reach_tree_once_;
    mutable std::shared_ptr<const MemberReachTree> reach_tree_;
};
