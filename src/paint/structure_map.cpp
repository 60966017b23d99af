#include "paint/structure_map.h"

#include <algorithm>

#include "core/checked_size.h"
#include "core/internal_error.h"
#include "core/medium_index.h"
#include "geometry/geometry.h"
#include "paint/paint_tiles.h"
#include "spec/domain_bounds.h"

Extents StructureMap::extents_for(const IndexBox& s) {
    Extents e{};
    for (int a = 0; a < 3; ++a) e.n[a] = checked_sum(checked_product({2, checked_extent(s.lower(a), s.upper(a))}), 4);
    return e;
}

int64_t StructureMap::entry_count(const IndexBox& s) {
    const Extents e = extents_for(s);
    return checked_product({e[0], e[1], e[2]});
}

StructureMap::StructureMap(const IndexBox& s) : extents(extents_for(s)), span(s) {
    indices.assign(static_cast<std::size_t>(entry_count(s)), -1);
}

namespace {

// Boxes with fewer grid index triples than this are painted on one thread.
constexpr double SINGLE_THREAD_TRIPLES = 1001.0;

// First index whose coordinate is not below x (the list size when there is none). The search
// only ever reads inside the list, whatever its order.
int64_t first_not_below(const std::vector<float>& c, double x) {
    std::size_t lo = 0;
    std::size_t hi = c.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (double(c[mid]) < x)
            lo = mid + 1;
        else
            hi = mid;
    }
    return static_cast<int64_t>(lo);
}

// First index whose coordinate is greater than x (the list size when there is none).
int64_t first_above(const std::vector<float>& c, double x) {
    std::size_t lo = 0;
    std::size_t hi = c.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (double(c[mid]) > x)
            hi = mid;
        else
            lo = mid + 1;
    }
    return static_cast<int64_t>(lo);
}

// Sets the range of `range` along one axis to the grid indices whose samples may lie in
// [min, max], one index wider on each side, then cut to the two indices nearest the grid end the
// image comes from.
void set_image_range(IndexBox& range, const Grid& grid, int axis, double min, double max, int offset) {
    const std::vector<float>& duals = grid.duals[axis];
    int64_t lower = first_not_below(duals, min);
    if (lower != 0 && grid.coordinate(axis, lower - 1, 0) >= min) --lower;
    int64_t upper = first_above(duals, max);
    if (lower < upper) {
        if (lower != 0) --lower;
        if (upper < grid.cell_count[axis]) ++upper;
    }
    if (offset == 1 && lower + 2 < upper) lower = upper - 2;
    if (offset == -1 && lower + 2 < upper) upper = lower + 2;
    range[2 * axis] = lower;
    range[2 * axis + 1] = upper;
}

bool selected(const Structure& s, PaintMode mode) {
    switch (mode) {
        case PaintMode::All:
            return true;
        case PaintMode::WithoutModalFrames:
            return !s.modal_pec_frame;
        case PaintMode::OnlyModalFrames:
            return s.modal_pec_frame;
    }
    internal_error();
}

// A structure of a gridded medium: it has no periodic images.
bool has_custom_medium(const Structure& s, const SimulationSpec& spec) {
    if (s.medium_index < 0 || s.medium_index >= MEDIUM_INDEX_VACUUM) return false;
    const std::size_t m = static_cast<std::size_t>(s.medium_index);
    require(m < spec.media.size() && spec.media[m] != nullptr);
    return spec.media[m]->all_kinds(ComponentKind::Custom);
}

// The structure's world bounds, stretched to the grid end on every side where it reaches an
// applied clipping plane, then grown by the bounds tolerance.
Aabb painting_box(const Geometry& g, const SimulationSpec& spec, const std::array<double, 3>& grid_start,
                  const std::array<double, 3>& grid_end) {
    Aabb box = g.cached_bounds();
    for (int a = 0; a < 3; ++a) {
        const auto& apply = spec.apply_extrusion_bounds[a];
        const auto& plane = spec.extrusion_clipping_bounds[a];
        const auto& tol = spec.extrusion_bound_tolerance[a];
        if (apply.first && box.min[a] <= plane.first + tol.first) box.min[a] = grid_start[a];
        if (apply.second && box.max[a] >= plane.second - tol.second) box.max[a] = grid_end[a];
    }
    const double t = spec.bounds_tolerance;
    for (int a = 0; a < 3; ++a) {
        box.min[a] -= t;
        box.max[a] += t;
    }
    return box;
}

// Everything one image of one structure needs while painting.
struct ImagePainting {
    const SimulationSpec& spec;
    const Grid& grid;
    StructureMap& map;
    const Geometry& geometry;
    int32_t structure_index;
    std::array<int, 3> offset;
    IndexBox range;  // clamped to the painting limits, no axis empty
    int threads;
};

void paint_image(const ImagePainting& job) {
    const SimulationSpec& spec = job.spec;
    const Grid& grid = job.grid;
    const Geometry& geometry = job.geometry;

    const int a = geometry.slice_axis();
    require(a >= 0 && a <= 2);
    const int next = (a + 1) % 3;
    const int after = (a + 2) % 3;
    const IndexBox& range = job.range;
    const int second = range.extent(next) > range.extent(after) ? next : after;
    const int third = 3 - a - second;

    const double triples = double(range.extent(a)) * double(range.extent(second)) * double(range.extent(third));
    const int threads = triples < SINGLE_THREAD_TRIPLES ? 1 : job.threads;
    const bool sliced = geometry.uses_slices();
    // What a shape works out on first use to answer for whole tiles (its reach, its members',
    // whether its outline is simple or its mesh closed) is settled here, before the threads ask.
    geometry.contains_reach();

    for (int64_t i = range.lower(a); i < range.upper(a); ++i) {
        for (int d = 0; d < 2; ++d) {
            const double c = grid.coordinate(a, i, d);
            // The shape's sections at the slice's height, made here and read by the threads.
            std::unique_ptr<const ShapeSlice> slice;
            if (sliced) {
                Vec3 p;
                p[a] = c;
                p[second] = grid.coordinate(second, range.lower(second), 0);
                p[third] = grid.coordinate(third, range.lower(third), 0);
                clamp_to_clipping_bounds(spec, p);
                wrap_periodic(spec, p);
                slice = geometry.slice_at(transform_point(geometry.transform.to_local, p));
            }
            paint_slice({spec, grid, geometry, slice.get(), job.map.indices.data(), job.map.extents, job.map.span, {a, second, third},
                         i, d, c, range, job.offset, job.structure_index, threads});
        }
    }
}

// The map and the grid agree: the span lies inside the grid and the map has the span's size.
void check_inputs(const StructureMap& map, const Grid& grid,
                  const std::vector<std::shared_ptr<Structure>>& structures) {
    require(structures.size() <= static_cast<std::size_t>(INT32_MAX));
    for (int a = 0; a < 3; ++a) {
        const int64_t n = grid.cell_count[a];
        require(n >= 1 && grid.boundaries[a].size() == static_cast<std::size_t>(n + 1) &&
                grid.duals[a].size() == static_cast<std::size_t>(n + 1));
        const int64_t begin = map.span[2 * a];
        const int64_t end = map.span[2 * a + 1];
        require(begin >= 0 && begin <= end && end <= n);
    }
    require(map.extents == StructureMap::extents_for(map.span));
    require(map.indices.size() == static_cast<std::size_t>(StructureMap::entry_count(map.span)));
}

}  // namespace

void build_structure_map(StructureMap& map, const Grid& grid, const std::vector<std::shared_ptr<Structure>>& structures,
                         int threads, const SimulationSpec& spec, PaintMode mode) {
    check_inputs(map, grid, structures);
    require(threads >= 1);
    std::array<double, 3> grid_start{};
    std::array<double, 3> grid_end{};
    // The map holds the span's indices and the one past each of its ends.
    IndexBox limits = map.span;
    for (int a = 0; a < 3; ++a) {
        grid_start[a] = grid.duals[a].front();
        grid_end[a] = grid.boundaries[a].back();
        limits[2 * a + 1] += 1;
    }
    const double t = spec.bounds_tolerance;

    for (std::size_t position = 0; position < structures.size(); ++position) {
        const Structure* s = structures[position].get();
        require(s != nullptr && s->geometry != nullptr);
        if (!selected(*s, mode)) continue;
        const Aabb box = painting_box(*s->geometry, spec, grid_start, grid_end);
        const bool custom = has_custom_medium(*s, spec);

        for (int ix = -1; ix <= 1; ++ix) {
            for (int iy = -1; iy <= 1; ++iy) {
                for (int iz = -1; iz <= 1; ++iz) {
                    const std::array<int, 3> offset = {ix, iy, iz};
                    bool used = true;
                    for (int a = 0; a < 3 && used; ++a) {
                        if (offset[a] == 0) continue;
                        used = !custom && spec.periodic_boundary[a] &&
                               (offset[a] == 1 ? grid_end[a] >= spec.simulation_bounds[a].second - t
                                               : grid_start[a] <= spec.simulation_bounds[a].first + t);
                    }
                    if (!used) continue;

                    IndexBox range{};
                    for (int a = 0; a < 3; ++a) {
                        const double shift = offset[a] * spec.simulation_size[a];
                        set_image_range(range, grid, a, box.min[a] + shift, box.max[a] + shift, offset[a]);
                    }
                    if (!range.empty()) map.reach.include(range);

                    range = intersection(range, limits);
                    if (range.empty()) continue;
                    paint_image({spec, grid, map, *s->geometry, static_cast<int32_t>(position), offset, range,
                                 threads});
                }
            }
        }
    }
}
