#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "geometry/geometry.h"

// One triangle of a mesh with the quantities the queries reuse.
struct TriangleRecord {
    TriangleRecord(const Vec3& a, const Vec3& b, const Vec3& c);

    Vec3 a, b, c;
    // b - a, c - b, a - c.
    std::array<Vec3, 3> edges;
    // (b - a) × (c - a), and its unit vector (zero for a degenerate triangle).
    Vec3 normal;
    Vec3 unit_normal;
    // Vertex box, each side moved out by float_tolerance of its coordinate.
    Vec3 box_min;
    Vec3 box_max;
    // The normal has zero length.
    bool degenerate = false;
};

// A surface given by triangles, expected closed and facing outwards (counter-clockwise seen from
// outside). Inside tests cast random rays through an octree of the triangles and count oriented
// crossings; the nearest-surface query searches the same octree.
class TriangleMesh final : public Geometry {
public:
    // Octree nodes holding more triangles than this are split.
    static constexpr std::size_t LEAF_ITEMS = 20;
    // Octree nodes at this depth are never split.
    static constexpr int MAX_DEPTH = 32;
    // Meshes with fewer triangles judge inside/outside from the nearest face's orientation.
    static constexpr std::size_t NEAREST_FACE_SIGN_LIMIT = 50000;
    // Node bounds the ray walk tests.
    enum VolumeKind : int32_t { BOXES = 1, SPHERES = 2 };

    struct Node {
        Vec3 centre;
        double half_size = 0.0;
        // Largest distance from the centre to a vertex of the node's triangles.
        double radius = 0.0;
        // Vertex box of the node's triangles, widened by float_tolerance per coordinate.
        Vec3 box_min;
        Vec3 box_max;
        // Triangle indices: all of a leaf's, a sample of two or three for a split node.
        std::vector<uint32_t> items;
        std::array<uint32_t, 8> children{};
        int child_count = 0;
        int depth = 0;
    };

    TriangleMesh(const Transform& transform, std::vector<TriangleRecord> triangles);

    Aabb bounds() const override;
    bool contains(const Vec3& p, const ShapeSlice* slice, double tol) const override;
    Vec3 surface_normal(const Vec3& p, double& dist, bool& unique, bool in_plane, double tol) const override;

    // The surface check and random-ray crossing count of contains().
    bool inside(const Vec3& p, double tol) const;
    // The nearest triangle to p (-1 for an empty mesh), its distance and nearest point.
    int64_t nearest_triangle(const Vec3& p, double& distance, Vec3& nearest) const;

    const std::vector<TriangleRecord>& triangles() const { return triangles_; }
    const std::vector<Node>& nodes() const { return nodes_; }
    VolumeKind volume_kind() const { return volume_kind_; }
    // Ray directions the inside test may try before it decides from the last one.
    static constexpr int max_attempts = 50;

private:
    // What the ray walk reads of a node, packed: its bounds, and its children (consecutive in
    // the node array) or its leaf's triangles (consecutive in ray_triangles_).
    struct RayNode {
        Vec3 box_min;
        Vec3 box_max;
        Vec3 centre;
        double radius = 0.0;
        uint32_t first_child = 0;
        uint32_t child_count = 0;
        uint32_t first_triangle = 0;
        uint32_t triangle_count = 0;
    };
    // What the ray walk reads of a triangle of a leaf, packed in leaf order. The edges are the
    // record's b - a and c - a.
    struct RayTriangle {
        Vec3 a;
        Vec3 e1;
        Vec3 e2;
        Vec3 normal;
        Vec3 unit_normal;
        uint32_t record = 0;  // index into triangles_
        bool degenerate = false;
    };

    void build_octree();
    void pack_for_rays();
    void search(uint32_t node, const Vec3& p, double& best_sq, int64_t& best, Vec3& nearest) const;
    // Counts oriented crossings along d; false when a hit near an edge makes the attempt
    // ambiguous and `may_retry` is set. `hit_surface` is set when p is within tol of a triangle.
    // `stack` is the caller's scratch for the walk.
    bool count_crossings(const Vec3& p, const Vec3& d, double tol, bool may_retry, bool& hit_surface, int& sum,
                         std::vector<uint32_t>& stack) const;

    std::vector<TriangleRecord> triangles_;
    std::vector<Node> nodes_;
    std::vector<RayNode> ray_nodes_;
    std::vector<RayTriangle> ray_triangles_;
    VolumeKind volume_kind_ = BOXES;

public:
    // A closed mesh answers contains() alike around every point farther from its triangles than
    // the neighbourhood asked about; an open one cannot tell.
    bool contains_fixed_within(const Vec3& p, double radius, double tol) const override;
    double contains_reach() const override;

private:
    bool closed() const;
    // Some triangle lies within `limit` of p (its nearest point, as nearest_triangle() finds it).
    bool triangle_within(const Vec3& p, double limit) const;
    mutable std::once_flag closed_once_;
    mutable bool closed_ = false;
};
