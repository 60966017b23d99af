/*
 * Fills a structure map by brute force, to serve as the expected result when tests check the map's
 * own painting. For each structure, and for each periodic image that can reach the grid, it finds
 * an index box by scanning the dual coordinates. It widens that box by one cell and records it in
 * map.reach, then clips it to map.span. It then asks the geometry about every boundary and dual
 * position in the box, slice layer by slice layer. A position found inside gets the structure's
 * index. Later structures overwrite earlier ones, so the last containing structure wins.
 */
#pragma once

// A reference painting of the structure map that asks every position, written from the painting
// rules alone, for the tests of the map's own painting.

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/tolerance.h"
#include "geometry/geometry.h"
#include "grid/grid.h"
#include "paint/structure_map.h"
#include "spec/domain_bounds.h"
#include "spec/simulation_spec.h"

// Paints the map as the painting rules say, asking the shape at every position of every image's
// index box (found by linear scans), slice by slice along the shape's slice axis so that sliced
// shapes can be prepared; the mode selects the structures as the map's painting does. Returns the
// number of positions asked.
inline int64_t paint_every_position(StructureMap& map, const Grid& grid, const SimulationSpec& spec,
                                     PaintMode mode = PaintMode::All) {
    // Coordinate lookup: d == 0 gives the cell boundary at index i, d == 1 gives the dual at index
    // i.
    auto at = [&](int axis, int64_t i, int d) {
        return d == 0 ? double(grid.boundaries[axis][i]) : double(grid.duals[axis][i]);
    };
    const double t = spec.bounds_tolerance;
    // When any axis is periodic, every asked position is wrapped, and positions that wrap the
    // wrong way for the image are skipped.
    const bool periodic = spec.periodic_boundary[0] || spec.periodic_boundary[1] || spec.periodic_boundary[2];
    std::array<double, 3> start{}, end{};
    // The painted extent on each axis runs from the first dual to the last boundary. Image
    // selection and extrusion clipping below both compare against these ends.
    for (int a = 0; a < 3; ++a) {
        start[a] = grid.duals[a].front();
        end[a] = grid.boundaries[a].back();
    }
    int64_t asked = 0;
    for (std::size_t k = 0; k < spec.structures.size(); ++k) {
        const Structure& s = *spec.structures[k];
        if (mode == PaintMode::WithoutModalFrames && s.modal_pec_frame) continue;
        if (mode == PaintMode::OnlyModalFrames && !s.modal_pec_frame) continue;
        Geometry& g = *s.geometry;
        // Structures of a gridded medium have no periodic images.
        const bool custom = s.medium_index >= 0 && s.medium_index < 65530 &&
                            spec.media[s.medium_index]->all_kinds(ComponentKind::Custom);
        Aabb b = g.bounds();
        // A structure whose bound lies within tolerance of an active extrusion clipping side is
        // stretched to the grid end on that side. This lets extruded shapes fill the grid out to
        // its edge.
        for (int a = 0; a < 3; ++a) {
            if (spec.apply_extrusion_bounds[a].first &&
                b.min[a] <= spec.extrusion_clipping_bounds[a].first + spec.extrusion_bound_tolerance[a].first)
                b.min[a] = start[a];
            if (spec.apply_extrusion_bounds[a].second &&
                b.max[a] >= spec.extrusion_clipping_bounds[a].second - spec.extrusion_bound_tolerance[a].second)
                b.max[a] = end[a];
        }
        // The 27 offsets o in {-1, 0, 1}^3 are the unshifted structure and its images moved by one
        // simulation size along any mix of axes.
        for (int ix = -1; ix <= 1; ++ix)
            for (int iy = -1; iy <= 1; ++iy)
                for (int iz = -1; iz <= 1; ++iz) {
                    const std::array<int, 3> o = {ix, iy, iz};
                    bool used = true;
                    // A nonzero offset needs its axis to be periodic and the medium not gridded.
                    // For +1 the grid must reach the upper simulation bound within t, and for -1
                    // it must reach the lower bound within t.
                    for (int a = 0; a < 3; ++a) {
                        if (o[a] == 0) continue;
                        if (custom || !spec.periodic_boundary[a]) used = false;
                        if (o[a] == 1 && end[a] < spec.simulation_bounds[a].second - t) used = false;
                        if (o[a] == -1 && start[a] > spec.simulation_bounds[a].first + t) used = false;
                    }
                    if (!used) continue;
                    std::array<int64_t, 3> lower{}, upper{};
                    bool meets = true;
                    for (int a = 0; a < 3; ++a) {
                        // The structure bound, padded by t and shifted by the image offset, gives
                        // the interval [lo, hi] to cover.
                        const double lo = b.min[a] - t + o[a] * spec.simulation_size[a];
                        const double hi = b.max[a] + t + o[a] * spec.simulation_size[a];
                        const int64_t n = grid.cell_count[a];
                        lower[a] = upper[a] = n + 1;
                        // The scan runs downward, so lower ends as the smallest i with dual >= lo
                        // and upper as the smallest i with dual > hi. n + 1 means no such index
                        // exists.
                        for (int64_t i = n; i >= 0; --i) {
                            if (at(a, i, 1) >= lo) lower[a] = i;
                            if (at(a, i, 1) > hi) upper[a] = i;
                        }
                        // The box steps down one index when the boundary just below lower already
                        // lies at or above lo.
                        if (lower[a] > 0 && at(a, lower[a] - 1, 0) >= lo) lower[a] -= 1;
                        // A nonempty box grows by one index on each side. The lower side is
                        // clamped at 0, and the upper side only grows while it is below n.
                        if (lower[a] < upper[a]) {
                            lower[a] = std::max<int64_t>(lower[a] - 1, 0);
                            if (upper[a] < n) upper[a] += 1;
                        }
                        // Images keep at most two indices on the side facing the grid. For
                        // example, lower 3 and upper 9 become 7..9 for o = +1 and 3..5 for o = -1.
                        if (o[a] == 1 && upper[a] - lower[a] > 2) lower[a] = upper[a] - 2;
                        if (o[a] == -1 && upper[a] - lower[a] > 2) upper[a] = lower[a] + 2;
                        meets = meets && lower[a] < upper[a];
                    }
                    if (!meets) continue;
                    for (int a = 0; a < 3; ++a) {
                        // reach takes the unclipped box of every image. The clip that follows uses
                        // the inclusive span, whose upper end becomes exclusive through the + 1.
                        map.reach[2 * a] = std::min<int64_t>(map.reach[2 * a], lower[a]);
                        map.reach[2 * a + 1] = std::max<int64_t>(map.reach[2 * a + 1], upper[a]);
                        lower[a] = std::max(lower[a], map.span[2 * a]);
                        upper[a] = std::min(upper[a], map.span[2 * a + 1] + 1);
                        meets = meets && lower[a] < upper[a];
                    }
                    if (!meets) continue;

                    // The slice axis s is the outer loop, and u, v are the two axes after it in
                    // cyclic order.
                    const int s = g.slice_axis();
                    const int u = (s + 1) % 3;
                    const int v = (s + 2) % 3;
                    for (int64_t i = lower[s]; i < upper[s]; ++i)
                        for (int d = 0; d < 2; ++d) {
                            std::unique_ptr<const ShapeSlice> slice;
                            // A slice is prepared once per (i, d) layer. It is taken at the lower
                            // corner of the u, v range, clamped and wrapped like the positions,
                            // and expressed in the shape's local frame. Shapes without slices pass
                            // a null slice to contains.
                            if (g.uses_slices()) {
                                Vec3 p;
                                p[s] = at(s, i, d);
                                p[u] = at(u, lower[u], 0);
                                p[v] = at(v, lower[v], 0);
                                clamp_to_clipping_bounds(spec, p);
                                wrap_periodic(spec, p);
                                slice = g.slice_at(g.to_local_point(p));
                            }
                            for (int64_t j = lower[u]; j < upper[u]; ++j)
                                for (int64_t l = lower[v]; l < upper[v]; ++l)
                                    for (int du = 0; du < 2; ++du)
                                        for (int dv = 0; dv < 2; ++dv) {
                                            Vec3 p;
                                            p[s] = at(s, i, d);
                                            p[u] = at(u, j, du);
                                            p[v] = at(v, l, dv);
                                            // The map stores boundaries and duals interleaved at
                                            // doubled indices relative to the span start. For
                                            // example, i two past the span start with d = 1 lands
                                            // at 5.
                                            std::array<int64_t, 3> doubled{};
                                            doubled[s] = 2 * (i - map.span[2 * s]) + d;
                                            doubled[u] = 2 * (j - map.span[2 * u]) + du;
                                            doubled[v] = 2 * (l - map.span[2 * v]) + dv;
                                            if (periodic) {
                                                // wrap_periodic moves p in place and returns the
                                                // shift it applied. An image at offset -1 rejects
                                                // positions shifted downward, and an image at +1
                                                // rejects positions shifted upward.
                                                const Vec3 shift = wrap_periodic(spec, p);
                                                bool wrong_side = false;
                                                for (int a = 0; a < 3; ++a)
                                                    wrong_side = wrong_side || (o[a] == -1 && shift[a] < 0) ||
                                                                 (o[a] == 1 && shift[a] > 0);
                                                if (wrong_side) continue;
                                            }
                                            clamp_to_clipping_bounds(spec, p);
                                            ++asked;
                                            // The containment tolerance scales with the distance
                                            // of p from the origin and with the shape's
                                            // local_scale.
                                            const double tol = float_tolerance(length(p)) * g.local_scale;
                                            if (g.contains(g.to_local_point(p), slice.get(), tol))
                                                map.indices[map.index(doubled[0], doubled[1], doubled[2])] = int32_t(k);
                                        }
                        }
                }
    }
    return asked;
}
