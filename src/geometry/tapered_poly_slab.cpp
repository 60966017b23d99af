/*
 * Builds and queries sloped polygon slabs. slab_sections cleans and dilates the polygon, and uses
 * collapse_shift to find where the section's area first reaches zero. It then cuts the ends at
 * that height. The constructor decides convexity and builds edge trees over the middle and end
 * sections. Inside the slab's height, a query either reads the section at that height from a
 * slice_at() result or evaluates the middle tree on vertices shifted by -z·tan. Points beyond the
 * ends use the stored end sections.
 */
#include "geometry/tapered_poly_slab.h"

#include "core/tolerance.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace {

double cross(const Vec2& a, const Vec2& b) { return a.x * b.y - a.y * b.x; }

// |disc| below this fraction of B² counts as a double zero of the area.
constexpr double DOUBLE_ZERO = 1e-10;

}  // namespace

double collapse_shift(const Polygon& middle, const std::vector<Vec2>& offsets) {
    const std::vector<Vec2>& v = middle.vertices;
    const std::size_t n = v.size();
    // An empty polygon, or offsets that do not match its vertices, reports no collapse.
    if (n < 3 || offsets.size() != n) return -INFINITY;
    // Area of middle + f·offsets = a + b·f + c·f², with vertices taken relative to the first.
    double a = 0.0, b = 0.0, c = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t j = (k + n - 1) % n;
        // Taking vertices relative to v[0] leaves the shoelace sum unchanged but reduces rounding
        // for polygons far from the origin.
        const Vec2 pj = v[j] - v[0];
        const Vec2 pk = v[k] - v[0];
        a += cross(pj, pk);
        // Expanding cross(pj + f·oj, pk + f·ok) gives the constant, linear and quadratic parts.
        b += cross(pj, offsets[k]) + cross(offsets[j], pk);
        c += cross(offsets[j], offsets[k]);
    }
    a *= 0.5;
    b *= 0.5;
    c *= 0.5;
    // Only a counter-clockwise polygon with positive area and finite coefficients is searched for
    // a collapse.
    if (!(a > 0.0) || !std::isfinite(b) || !std::isfinite(c)) return -INFINITY;
    const double disc = b * b - 4.0 * a * c;
    // Near a double root the discriminant is rounding noise, so the parabola's vertex is used
    // instead. For example, a = 1, b = 2, c = 1 gives disc 0 and vertex -1.
    if (c != 0.0 && std::fabs(disc) <= DOUBLE_ZERO * b * b) {
        const double vertex = -b / (2.0 * c);
        return vertex < 0.0 ? vertex : -INFINITY;
    }
    // A negative discriminant means the area never reaches zero.
    if (disc < 0.0) return -INFINITY;
    // The roots q/c and a/q, computed without cancellation; the largest negative one.
    double best = -INFINITY;
    if (c == 0.0) {
        // A linear area has a single zero; a = 2, b = 4 gives -0.5.
        if (b != 0.0) best = -a / b;
    } else {
        // Example: a = 1, b = 3, c = 2 gives disc 1 and q = -2. The roots are then -1 and -0.5,
        // and -0.5 is kept as the nearest below zero.
        const double q = -0.5 * (b + std::copysign(std::sqrt(disc), b));
        for (double root : {q / c, q != 0.0 ? a / q : -INFINITY})
            if (root < 0.0 && root > best) best = root;
    }
    return best < 0.0 ? best : -INFINITY;
}

SlabSections slab_sections(const std::vector<Vec2>& vertices, double height, double dilation, double sidewall_tan) {
    SlabSections s;
    s.middle.vertices = vertices;
    remove_duplicate_vertices(s.middle);
    // Offsets and the area sign in collapse_shift both rely on a counter-clockwise polygon without
    // repeated vertices.
    make_counter_clockwise(s.middle);
    // A polygon without area bounds nothing at any height: every section is empty.
    if (encloses_nothing(s.middle)) return SlabSections{};
    // Offsets come from the undilated polygon and are reused for every section, so each section
    // has one vertex per middle vertex.
    s.offsets = miter_offsets(s.middle);
    s.middle = offset_polygon(s.middle, s.offsets, dilation);
    s.z_bottom = -height / 2.0;
    s.z_top = height / 2.0;
    s.collapse_shift = collapse_shift(s.middle, s.offsets);
    // The shift at height z is -z·tan; an end beyond the collapse moves to the collapse height.
    const double collapse_height = -s.collapse_shift / sidewall_tan;
    // Example: tan = 1, height 10 and collapse_shift -3. The top's shift of -5 lies below -3, and
    // the collapse height 3 lies below 5, so the top moves down to z = 3.
    if (-s.z_top * sidewall_tan < s.collapse_shift && collapse_height < s.z_top) {
        s.z_top = collapse_height;
        s.top_collapsed = true;
    }
    if (-s.z_bottom * sidewall_tan < s.collapse_shift && collapse_height > s.z_bottom) {
        s.z_bottom = collapse_height;
        s.bottom_collapsed = true;
    }
    // A collapsed end uses collapse_shift itself; otherwise the shift is -z·tan at z = -height/2
    // or +height/2.
    s.bottom = offset_polygon(s.middle, s.offsets, s.bottom_collapsed ? s.collapse_shift : height * sidewall_tan / 2.0);
    s.top = offset_polygon(s.middle, s.offsets, s.top_collapsed ? s.collapse_shift : -height * sidewall_tan / 2.0);
    return s;
}

TaperedPolySlab::TaperedPolySlab(const Transform& transform, const std::vector<Vec2>& vertices, double height,
                                 double dilation, double sidewall_angle)
    : TaperedPolySlab(transform, slab_sections(vertices, height, dilation, std::tan(sidewall_angle)), height,
                      dilation, sidewall_angle) {}

TaperedPolySlab::TaperedPolySlab(const Transform& transform, SlabSections sections, double height, double dilation,
                                 double sidewall_angle)
    : TaperedExtrusion(transform, sidewall_angle, sections.middle.size() > 0 ? sections.z_bottom : -height / 2.0,
                       sections.middle.size() > 0 ? sections.z_top : height / 2.0),
      height(height),
      dilation(dilation),
      sections_(std::move(sections)) {
    // Only the end copies are deduplicated; middle must keep its one-to-one match with offsets.
    remove_duplicate_vertices(sections_.bottom);
    remove_duplicate_vertices(sections_.top);
    const Vec3 along = to_world_direction({0.0, 0.0, 1.0});
    // Picks the world axis with the largest component of the local z direction; ties keep the
    // current choice, which starts at 2.
    for (int a = 0; a < 3; ++a)
        if (std::fabs(along[a]) > std::fabs(along[slice_axis_])) slice_axis_ = a;

    const std::vector<Vec2>& v = sections_.middle.vertices;
    const std::size_t n = v.size();
    if (n == 0) return;  // slices needed, convex, no tree: contains nothing
    // A right turn at any vertex makes the counter-clockwise middle non-convex; the loop stops at
    // the first one found.
    for (std::size_t k = 0; k < n && convex_; ++k) {
        const Vec2& a = v[k];
        const Vec2& b = v[(k + 1) % n];
        const Vec2& c = v[(k + 2) % n];
        if ((c.y - b.y) * (b.x - a.x) - (c.x - b.x) * (b.y - a.y) < 0.0) convex_ = false;
    }
    has_tree_ = true;
    slices_needed_ = !convex_;
    // The middle tree carries the offsets, so one tree answers for every height; the end trees
    // cover fixed polygons.
    middle_tree_ = std::make_shared<const PolygonEdgeTree>(sections_.middle, sections_.offsets);
    bottom_tree_ = std::make_shared<const PolygonEdgeTree>(sections_.bottom);
    top_tree_ = std::make_shared<const PolygonEdgeTree>(sections_.top);
}

namespace {

// The section of a non-convex slab at one height, with the edge tree over it when the slab has
// trees at all.
class SlabSlice final : public ShapeSlice {
public:
    SlabSlice(Polygon section, bool with_tree) : section(std::move(section)) {
        // The tree is built over the member copy, since the argument has already been moved from.
        if (with_tree) tree = std::make_unique<const PolygonEdgeTree>(this->section);
    }
    const Polygon section;
    std::unique_ptr<const PolygonEdgeTree> tree;
};

}  // namespace

bool TaperedPolySlab::collapsed_at(double z) const {
    if (sections_.top_collapsed && z >= z_max) return true;
    if (sections_.bottom_collapsed && z <= z_min) return true;
    // The section exists only while the shift -z·tan stays above collapse_shift; a NaN comparison
    // counts as collapsed.
    return !(-z * sidewall_tan > sections_.collapse_shift);
}

double TaperedPolySlab::distance_to_collapsed(const Vec2& q) const {
    // The distance is measured to the zero-area outline, whose vertices are shifted by
    // collapse_shift, taken as a closed loop of segments.
    const ShiftedVertices end{sections_.middle.vertices, &sections_.offsets, sections_.collapse_shift};
    const std::size_t n = end.size();
    double best = INFINITY;
    for (std::size_t k = 0; k < n; ++k) best = std::min(best, segment_distance(q, end[k], end[(k + 1) % n]));
    return best;
}

Polygon TaperedPolySlab::section_at(double z) const {
    return offset_polygon(sections_.middle, sections_.offsets, -z * sidewall_tan);
}

std::unique_ptr<const ShapeSlice> TaperedPolySlab::slice_at(const Vec3& p) const {
    // Convex slabs never read a slice.
    if (!slices_needed_) return nullptr;
    // At a collapsed height the slice holds an empty section.
    return std::make_unique<const SlabSlice>(collapsed_at(p.z) ? Polygon{} : section_at(p.z), has_tree_);
}

bool TaperedPolySlab::contains_section(const Vec3& p, const ShapeSlice* slice, double tol) const {
    const Vec2 q{p.x, p.y};
    // At and beyond the collapse only the collapsed section's own line set remains.
    if (collapsed_at(p.z)) return distance_to_collapsed(q) <= tol;
    // Only this slab made the slice it is handed (slice_at() above).
    const SlabSlice* section = slices_needed_ ? static_cast<const SlabSlice*>(slice) : nullptr;
    double dist = 0.0;
    bool unique = false;  // not needed here
    // has_tree_ is false only for an empty middle, which the plain point-in-polygon test handles.
    if (!has_tree_) return point_in_polygon(section ? section->section : sections_.middle, q, tol);
    // A non-convex slab without a slice searches the shifted edges through the middle tree.
    if (slices_needed_ && !section) return middle_tree_->contains(q, tol, -p.z * sidewall_tan);
    // Otherwise the signed distance to the nearest edge, compared with tol, decides containment.
    if (section)
        nearest_edge_normal(*section->tree, ShiftedVertices{section->section.vertices}, q, dist, unique, 0.0);
    else
        nearest_edge_normal(*middle_tree_, shifted(p.z), q, dist, unique, 0.0);
    return dist <= tol;
}

Vec2 TaperedPolySlab::planar_normal(const Vec3& p, double& dist, bool& unique, double tol) const {
    const Vec2 q{p.x, p.y};
    // Beyond either end, the stored section of the nearer end answers.
    if (p.z <= z_min || p.z >= z_max) {
        const bool below = p.z <= z_min;
        const Polygon& end = below ? sections_.bottom : sections_.top;
        const Vec2 n = has_tree_ ? nearest_edge_normal(below ? *bottom_tree_ : *top_tree_, ShiftedVertices{end.vertices},
                                                       q, dist, unique, tol)
                                 : nearest_edge_normal(end, q, dist, unique, tol);
        // A collapsed end encloses nothing: every point lies outside it.
        if (below ? sections_.bottom_collapsed : sections_.top_collapsed) dist = std::fabs(dist);
        return n;
    }
    if (!has_tree_) return nearest_edge_normal(shifted(p.z), q, dist, unique, tol);
    // For a convex slab the middle tree is evaluated on the vertices shifted to p.z.
    if (convex_) return nearest_edge_normal(*middle_tree_, shifted(p.z), q, dist, unique, tol);
    return nearest_shifted_edge_normal(*middle_tree_, -p.z * sidewall_tan, q, dist, unique, tol);
}

Aabb TaperedPolySlab::bounds() const {
    Aabb box;
    // Each vertex moves linearly with z, so the corners of the two end sections bound every
    // section between them.
    for (const Vec2& v : sections_.bottom.vertices) box.include(transform_point(transform.to_world, {v.x, v.y, z_min}));
    for (const Vec2& v : sections_.top.vertices) box.include(transform_point(transform.to_world, {v.x, v.y, z_max}));
    return box;
}
