#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "geometry/box_hierarchy.h"
#include "geometry/geometry.h"
#include "geometry/member_index.h"

// The union of any number of shapes. Its own frame is the world frame. A group of at most
// ASKS_EVERY_MEMBER members asks its members in list order: contains holds when one does, the
// nearest surface is the first strictly nearer than those before it, and the edge search stops at
// the first member that answers. Larger groups reach the same answers through a MemberIndex.
class GeometryGroup final : public Geometry {
public:
    static constexpr std::size_t ASKS_EVERY_MEMBER = 20;

    explicit GeometryGroup(std::vector<std::shared_ptr<Geometry>> members);

    Aabb bounds() const override;
    bool contains(const Vec3& p, const ShapeSlice* slice, double tol) const override;
    bool edge_at(const Vec3& p, double tol, double& wedge_angle, int32_t& edge_axis) const override;
    std::unique_ptr<const ShapeSlice> slice_at(const Vec3& p) const override;
    bool within_axial_extent(const Vec3& p, double tol) const override;
    Vec2 planar_normal(const Vec3& p, double& dist, bool& unique, double tol) const override;
    Vec3 surface_normal(const Vec3& p, double& dist, bool& unique, bool in_plane, double tol) const override;
    bool uses_slices() const override;
    int32_t slice_axis() const override;

    const std::vector<std::shared_ptr<Geometry>> members;
    // Members use slices along different axes: contains() is always exact.
    bool slice_conflict = false;
    // Null unless the group has more than ASKS_EVERY_MEMBER members.
    const std::shared_ptr<const MemberIndex> member_index;

private:
    bool uses_slices_ = false;
    // The slice axis of the first member that uses slices.
    int32_t slice_axis_ = 2;

public:
    // The union's answers change only where a member's do.
    bool contains_fixed_within(const Vec3& p, double radius, double tol) const override;
    double contains_reach() const override;

private:
    // The members' world boxes in a hierarchy whose nodes carry the members' contains_reach(): a
    // member whose contains() is false farther than reach·tol from its box need not be asked about
    // points far from it (members of unknown reach have an infinite one). Built on first use.
    struct MemberReach {
        BoxHierarchy hierarchy;
        std::vector<Aabb> boxes;    // the members' cached world boxes
        std::vector<double> reach;  // the members' contains_reach()
        double largest = 0.0;
    };
    const MemberReach& member_reach() const;
    mutable std::once_flag member_reach_once_;
    mutable std::unique_ptr<const MemberReach> member_reach_;
};
