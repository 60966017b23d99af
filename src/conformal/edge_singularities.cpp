#include "conformal/edge_singularities.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "conformal/node_word.h"
#include "conformal/wedge_parameter.h"
#include "core/internal_error.h"
#include "core/medium_index.h"
#include "core/tolerance.h"
#include "geometry/geometry.h"
#include "geometry/surface_normal.h"
#include "material/medium_response.h"
#include "paint/stencil_reader.h"
#include "spec/checked_structure.h"
#include "spec/domain_bounds.h"

namespace {

constexpr int POINTS = 7;
constexpr int QUADRANTS = 4;
constexpr uint16_t VACUUM = static_cast<uint16_t>(MEDIUM_INDEX_VACUUM);
constexpr uint16_t PEC = static_cast<uint16_t>(MEDIUM_INDEX_PEC);
// An open medium of lower permittivity than this is not a dielectric the correction knows.
constexpr float LOWEST_OPEN_PERMITTIVITY = FULLY_OPEN_SHARE;

// Along one axis: the node itself, and the centres of the grid edges below and above it.
constexpr StencilOffset AT{0, 0};
constexpr StencilOffset BELOW{1, 0};
constexpr StencilOffset ABOVE{1, 1};

// The node and the centres of the six grid edges that end at it; the two points along axis b are
// 2b + 1 (below) and 2b + 2 (above).
constexpr StencilPoint STENCIL[POINTS] = {
    {AT, AT, AT},    {BELOW, AT, AT}, {ABOVE, AT, AT}, {AT, BELOW, AT},
    {AT, ABOVE, AT}, {AT, AT, BELOW}, {AT, AT, ABOVE},
};

// The centres of the four cell cross-sections around the node in the plane normal to an edge, in
// cyclic order: (p, q) below/above with p < q the two other axes.
constexpr StencilOffset QUADRANT_P[QUADRANTS] = {BELOW, BELOW, ABOVE, ABOVE};
constexpr StencilOffset QUADRANT_Q[QUADRANTS] = {BELOW, ABOVE, ABOVE, BELOW};

// How the phase sees a structure's medium.
struct StructureInfo {
    const Geometry* geometry = nullptr;
    uint16_t medium = VACUUM;     // PEC for every perfect conductor
    bool conductor = false;       // a perfect conductor or an all-lossy-metal medium
    bool open_sheet = false;      // a planar sheet of anything but a perfect conductor
};

struct Phase {
    const SimulationSpec& spec;
    const StencilReader& stencil;
    ConformalData& conformal;
    float centre_frequency;
    std::vector<StructureInfo> structures;
};

std::vector<StructureInfo> describe_structures(const SimulationSpec& spec) {
    return describe_structures<StructureInfo>(spec, [&](const Structure& structure) {
        const int32_t m = structure.medium_index;
        StructureInfo info;
        info.geometry = structure.geometry.get();
        info.medium = static_cast<uint16_t>(m);
        bool pec = m == MEDIUM_INDEX_PEC;
        if (is_real_medium_index(m)) {
            const Medium& medium = medium_at(spec.media, static_cast<uint32_t>(m));
            pec = medium.kinds[0] == ComponentKind::PEC;
            info.conductor = pec || medium.all_kinds(ComponentKind::LossyMetal);
        }
        if (pec) {
            info.medium = PEC;
            info.conductor = true;
        }
        info.open_sheet = !pec && info.geometry->planar;
        return info;
    });
}

// The world axis of a local edge direction of a shape, or -1 when the edge does not run along a
// grid axis.
int world_edge_axis(const Geometry& g, int32_t local_axis) {
    if (local_axis < 0 || local_axis > 2) return -1;
    Vec3 unit;
    unit[local_axis] = 1.0;
    return aligned_axis(normalized(g.to_world_direction(unit)));
}

// An edge of the shape through the world point, along a grid axis. A planar shape's edges are
// sheet rims of angle 0.
struct EdgeHit {
    bool found = false;
    int axis = -1;
    double angle = 0.0;
};

EdgeHit edge_through(const SimulationSpec& spec, const Geometry& g, Vec3 point) {
    wrap_periodic(spec, point);
    const double tol = float_tolerance(length(point));
    double angle = 0.0;
    int32_t local_axis = -1;
    EdgeHit hit;
    if (!g.edge_at(g.to_local_point(point), tol * g.local_scale, angle, local_axis)) return hit;
    hit.axis = world_edge_axis(g, local_axis);
    if (hit.axis < 0) return hit;
    hit.found = true;
    hit.angle = g.planar ? 0.0 : angle;
    return hit;
}

// Signed distance (negative inside) from a world point to the shape's surface.
double signed_distance(const Geometry& g, const Vec3& point, double tol) {
    double distance = 0.0;
    bool unique = true;
    surface_normal_world(g, point, tol, false, distance, unique);
    return distance;
}

// The work on one node; lives on the stack of the thread that owns the node.
class NodeWork {
public:
    NodeWork(const Phase& phase, const int64_t (&node)[3])
        : p_(phase), spec_(phase.spec), node_(phase.stencil.cell(node)) {
        for (int a = 0; a < 3; ++a) at_last_boundary_[a] = node[a] >= phase.stencil.grid().cell_count[a];
    }

    // The node's word, 0 when no correctable conductor edge passes it.
    uint32_t word() const {
        Stencil stencil;
        if (!read_stencil(stencil)) return 0;
        const std::array<uint16_t, POINTS> painted = stencil.medium;
        if (!snap_onto_conductor(stencil)) return 0;
        const Geometry& conductor = *p_.structures[stencil.conductor].geometry;
        const EdgeHit edge = edge_along_stencil(conductor, stencil.points);
        if (!edge.found) return 0;
        const int A = edge.axis;
        if (wrapped_across_periodic_boundary(A, painted, stencil.conductor_medium)) return 0;
        const double theta = wedge_angle(edge, stencil);
        QuadrantMedia quadrants;
        if (!read_quadrants(A, theta, quadrants)) return 0;
        NodeWedge node;
        if (!describe_wedge(A, theta, quadrants, node)) return 0;
        return encode_node_word(node);
    }

    std::size_t node_index() const {
        return p_.conformal.node_extents().index(node_.local[0], node_.local[1], node_.local[2]);
    }

private:
    // The node's stencil: the structure and medium at each point as painted (later snapped onto
    // the conductor), the points' world coordinates, and the one conductor structure among them.
    struct Stencil {
        std::array<int32_t, POINTS> structure;
        std::array<uint16_t, POINTS> medium;
        std::array<Vec3, POINTS> points;
        int32_t conductor = -1;
        uint16_t conductor_medium = VACUUM;
    };

    // The open media of the four cell cross-sections around an edge: the first one seen, a second
    // one (MEDIUM_NONE when there is none), how many quadrants are open and how many of them hold
    // the first medium.
    struct QuadrantMedia {
        uint16_t first = MEDIUM_NONE;
        uint16_t second = MEDIUM_NONE;
        int open = 0;
        int first_count = 0;
    };

    // Reads the stencil. False when it shows no correctable conductor: an open sheet, two
    // conductor structures, no conductor, one medium throughout, or a conductor whose class does
    // not ask for the correction.
    bool read_stencil(Stencil& stencil) const {
        bool uniform = true;
        for (int k = 0; k < POINTS; ++k) {
            const int32_t s = map_read(STENCIL[k]);
            stencil.structure[k] = s;
            stencil.medium[k] = medium_of(s);
            uniform = uniform && stencil.medium[k] == stencil.medium[0];
            if (s < 0) continue;
            const StructureInfo& info = p_.structures[s];
            if (info.open_sheet) return false;
            if (!info.conductor) continue;
            if (stencil.conductor < 0) {
                stencil.conductor = s;
                stencil.conductor_medium = info.medium;
            } else if (s != stencil.conductor) {
                return false;
            }
        }
        if (uniform || stencil.conductor < 0) return false;
        const SubpixelMethodSettings& settings = spec_.subpixel;
        return stencil.conductor_medium == PEC ? settings.pec_edge_singularity_correction
                                               : settings.lossy_metal_edge_singularity_correction;
    }

    // Points on or near the conductor's surface count as conductor, unless they lie inside a
    // structure that takes precedence over it. False when the stencil then holds one medium.
    bool snap_onto_conductor(Stencil& stencil) const {
        const Geometry& g = *p_.structures[stencil.conductor].geometry;
        for (int k = 0; k < POINTS; ++k) {
            stencil.points[k] = point(STENCIL[k]);
            clamp_to_clipping_bounds(spec_, stencil.points[k]);
        }
        bool uniform = true;
        for (int k = 0; k < POINTS; ++k) {
            uint16_t& m = stencil.medium[k];
            if (m != stencil.conductor_medium) {
                const Vec3& x = stencil.points[k];
                const double tol = float_tolerance(length(x));
                if (signed_distance(g, x, tol) <= tol) {
                    const int32_t s = stencil.structure[k];
                    const double above =
                        s > stencil.conductor ? signed_distance(*p_.structures[s].geometry, x, tol) : 0.0;
                    if (above >= -tol) m = stencil.conductor_medium;
                }
            }
            uniform = uniform && m == stencil.medium[0];
        }
        return !uniform;
    }

    // An edge of the conductor along a grid axis through the node and through the two stencil
    // points along that axis, and through none of the others; not found otherwise.
    EdgeHit edge_along_stencil(const Geometry& g, const std::array<Vec3, POINTS>& points) const {
        if (!g.has_edges) return {};
        const EdgeHit at_node = edge_through(spec_, g, points[0]);
        if (!at_node.found) return {};
        for (int k = 1; k < POINTS; ++k) {
            const EdgeHit hit = edge_through(spec_, g, points[k]);
            const bool along = k == 2 * at_node.axis + 1 || k == 2 * at_node.axis + 2;
            const bool same_edge =
                hit.found && hit.axis == at_node.axis && std::fabs(hit.angle - at_node.angle) <= ANGLE_TOLERANCE;
            if (along ? !same_edge : hit.found) return {};
        }
        return at_node;
    }

    // Conductor painted on both sides across a periodic boundary: the edge is an artefact of the
    // wrap.
    bool wrapped_across_periodic_boundary(int A, const std::array<uint16_t, POINTS>& painted,
                                          uint16_t conductor_medium) const {
        for (const int b : {(A + 1) % 3, (A + 2) % 3})
            if (spec_.periodic_boundary[b] && painted[2 * b + 1] == conductor_medium &&
                painted[2 * b + 2] == conductor_medium)
                return true;
        return false;
    }

    // The edge's wedge angle, where a right-angle edge with no conductor on either side across one
    // axis is a sheet's rim (angle 0).
    static double wedge_angle(const EdgeHit& edge, const Stencil& stencil) {
        if (!(std::fabs(edge.angle) > ANGLE_TOLERANCE)) return edge.angle;
        for (const int b : {(edge.axis + 1) % 3, (edge.axis + 2) % 3})
            if (stencil.medium[2 * b + 1] != stencil.conductor_medium &&
                stencil.medium[2 * b + 2] != stencil.conductor_medium)
                return 0.0;
        return edge.angle;
    }

    // The media of the four quadrants around the edge along A. False when more than two open media
    // meet there, or a conductor fills a quadrant of anything but a single right-angle edge.
    bool read_quadrants(int A, double theta, QuadrantMedia& quadrants) const {
        const int p = std::min((A + 1) % 3, (A + 2) % 3);
        const int q = std::max((A + 1) % 3, (A + 2) % 3);
        bool conductor_quadrant = false;
        for (int r = 0; r < QUADRANTS; ++r) {
            StencilPoint centre;
            centre[A] = AT;
            centre[p] = QUADRANT_P[r];
            centre[q] = QUADRANT_Q[r];
            const int32_t s = map_read(centre);
            if (s >= 0 && p_.structures[s].conductor) {
                if (conductor_quadrant || std::fabs(theta - RIGHT_ANGLE) >= ANGLE_TOLERANCE) return false;
                conductor_quadrant = true;
                continue;
            }
            const uint16_t m = medium_of(s);
            ++quadrants.open;
            if (quadrants.open == 1)
                quadrants.first = m;
            else if (m != quadrants.first) {
                if (quadrants.second == MEDIUM_NONE)
                    quadrants.second = m;
                else if (m != quadrants.second)
                    return false;
            }
            if (m == quadrants.first) ++quadrants.first_count;
        }
        return true;
    }

    // The wedge's node data: its kind and the electric and magnetic parameters from the open
    // media's permittivities along the edge. False for an open medium the correction does not
    // know, or an angle that is neither a rim nor a right angle.
    bool describe_wedge(int A, double theta, const QuadrantMedia& quadrants, NodeWedge& node) const {
        const float eps_first = permittivity(quadrants.first, A);
        if (!(eps_first >= LOWEST_OPEN_PERMITTIVITY)) return false;
        WedgeDescriptor wedge;
        wedge.axis = A;
        wedge.angle = static_cast<float>(theta);
        wedge.eps_minority = eps_first;
        wedge.eps_majority = 1.0f;
        if (quadrants.second != MEDIUM_NONE) {
            const float eps_second = permittivity(quadrants.second, A);
            if (!(eps_second >= 1.0f)) return false;
            wedge.eps_majority = eps_second;
            if (std::fabs(double(eps_first) - double(eps_second)) > ZERO_LENGTH) {
                const int second_count = quadrants.open - quadrants.first_count;
                if (quadrants.first_count > second_count) {
                    wedge.eps_minority = eps_second;
                    wedge.eps_majority = eps_first;
                }
                const bool rim = std::fabs(theta) < ANGLE_TOLERANCE;
                wedge.interface_angle = static_cast<float>(
                    rim && std::min(quadrants.first_count, second_count) == 2 ? std::numbers::pi : RIGHT_ANGLE);
            }
        }

        if (std::fabs(theta) < ANGLE_TOLERANCE)
            node.right_angle = false;
        else if (std::fabs(theta - RIGHT_ANGLE) < ANGLE_TOLERANCE)
            node.right_angle = true;
        else
            return false;
        node.present = true;
        node.axis = A;
        node.count_e = node_parameter_count(wedge_parameter(wedge, false));
        node.count_h = node_parameter_count(wedge_parameter(wedge, true));
        return true;
    }

    // A half-way point beyond the last boundary falls back onto the node itself.
    StencilPoint effective(const StencilPoint& point) const {
        StencilPoint on_grid = point;
        for (int a = 0; a < 3; ++a)
            if (at_last_boundary_[a] && point[a].kind == 1 && point[a].step == 1) on_grid[a] = AT;
        return on_grid;
    }

    int32_t map_read(const StencilPoint& point) const { return p_.stencil.structure(node_, effective(point)); }

    Vec3 point(const StencilPoint& point) const { return p_.stencil.point(node_, effective(point)); }

    uint16_t medium_of(int32_t s) const { return s < 0 ? VACUUM : p_.structures[s].medium; }

    // Real relative permittivity of an open medium along the edge, at the centre frequency and the
    // cell at the node (the last cell for a node on the last boundary); 1 for a special index.
    float permittivity(uint16_t medium, int axis) const {
        if (!is_real_medium_index(medium)) return 1.0f;
        int32_t cell[3];
        for (int a = 0; a < 3; ++a)
            cell[a] = static_cast<int32_t>(std::min(node_.global[a], p_.stencil.grid().cell_count[a] - 1));
        return eps_component(medium_at(spec_.media, medium), p_.centre_frequency, axis, cell[0], cell[1], cell[2])
            .real();
    }

    const Phase& p_;
    const SimulationSpec& spec_;
    const StencilCell node_;
    bool at_last_boundary_[3];
};

}  // namespace

void correct_edge_singularities(const SimulationSpec& spec, const StructureMap& map, const Grid& grid,
                                ConformalData& conformal, const LoopDescription& loop, int threads,
                                float centre_frequency, const IndexBox& extended_span) {
    const StencilReader stencil(map, grid, spec.structures.size());
    IndexBox nodes = map.span;
    for (int a = 0; a < 3; ++a) nodes[2 * a + 1] += 1;
    require(extended_span == nodes);
    // Nodes of the loop lie in the span or one past its upper ends, on the grid up to its last
    // boundary, where effective() keeps the stencil on the node.
    stencil.check_loop(loop, nodes);
    require(conformal.node_list_fits(map.span));
    Phase phase{spec, stencil, conformal, centre_frequency, describe_structures(spec)};

    // The loop's indices are node indices here: the span's ends are taken one further.
    for_each_cell(loop, threads, [&](const int64_t (&node)[3]) {
        const NodeWork work(phase, node);
        const uint32_t w = work.word();
        if (w != 0) phase.conformal.node_values[work.node_index()] = w;
    });
}
