/*
 * Evaluates a front-end's sample points against the measured structure and runs a subpixel scheme
 * over them. Each public front-end passes its fixed-size arrays to run_front_end. That function
 * checks the arguments and lets evaluate_front_end_points fill the InterfacePoints and candidate
 * lists and choose between analytic measurement and sampling. It then calls the scheme's integrate
 * and, for volumes and faces, finish_normal. Points that are not evaluated stay bare, with a zero
 * normal and distance 1, so the schemes' inside test treats them as outside.
 */
#include "measure/measurement_front_ends.h"

#include "core/internal_error.h"
#include "core/medium_index.h"
#include "core/tolerance.h"
#include "geometry/geometry.h"
#include "geometry/surface_normal.h"
#include "spec/domain_bounds.h"
#include "spec/simulation_spec.h"

namespace {

// Largest front-end point count.
constexpr std::size_t MAX_POINTS = 11;
// Normals farther apart than this (Euclidean) do not describe one flat interface.
constexpr double FLATNESS_LIMIT = 0.1;

// The measured structure's surface at point k: the normal (without its components along axes
// where the scheme point lies beyond a clipping plane) and the signed distance.
InterfacePoint evaluate_point(const SimulationSpec& spec, const Geometry& geometry, bool in_plane,
                              const FrontEndPoints& input, std::size_t k, bool& unique) {
    // The geometry query uses the clamped, wrapped point, with a tolerance scaled by that point's
    // length. The clipping test and the returned point use the unwrapped scheme point. The
    // distance keeps 1.0 if the query leaves it unchanged.
    const Vec3& at = input.geometry_points[k];
    double distance = 1.0;
    Vec3 normal = surface_normal_world(geometry, at, float_tolerance(length(at)), in_plane, distance, unique).normal;
    const std::array<bool, 3> outside = outside_clipping_bounds(spec, input.scheme_points[k]);
    // The normal is clipped only when the scheme point lies beyond at least one of the three
    // clipping bounds; flag_a is 0 here.
    if (outside[0] || outside[1] || outside[2]) normal = clip_normal(spec, normal, input.scheme_points[k]);
    return {input.scheme_points[k], normal, distance, 0};
}

// A point without a surface query: zero normal and positive distance 1.0, so it reads as outside
// the measured medium.
InterfacePoint bare_point(const Vec3& point) { return {point, {}, 1.0, 0}; }

// Points in the measured point's medium are evaluated, the others stay bare.
void evaluate_single_structure(const SimulationSpec& spec, const Geometry& geometry, bool in_plane,
                               const FrontEndPoints& input, std::size_t first, std::span<InterfacePoint> points) {
    // Only points sharing the measured point's medium get a surface query, and their uniqueness
    // result is discarded. Points before `first` keep whatever the caller already wrote.
    const uint16_t medium = input.media[input.measured_point];
    for (std::size_t k = first; k < points.size(); ++k) {
        bool unique = true;
        points[k] = input.media[k] == medium ? evaluate_point(spec, geometry, in_plane, input, k, unique)
                                             : bare_point(input.scheme_points[k]);
    }
}

// Shared checks. evaluate_front_end_points passes component 0, so the real component is checked
// only through run_front_end.
void check_arguments(int32_t mode, const FrontEndPoints& input, std::size_t n, int32_t component) {
    require(mode >= 0 && mode <= 2);
    require(component >= 0 && component <= 2);
    require(input.structures.size() == n && input.media.size() == n && input.scheme_points.size() == n &&
            input.geometry_points.size() == n);
    // The measured point's range must be checked before the next line indexes media with it.
    require(input.measured_point >= 0 && static_cast<std::size_t>(input.measured_point) < n);
    require(input.media[input.measured_point] != MEDIUM_NONE);
}

template <std::size_t N>
Measurement run_front_end(const SubpixelScheme& scheme, const SimulationSpec& spec, int32_t mode,
                          const std::array<int32_t, N>& structures, int32_t measured_point,
                          const std::array<uint16_t, N>& media, int32_t component, const Geometry& geometry,
                          const std::array<Vec3, N>& scheme_points, const std::array<Vec3, N>& geometry_points,
                          std::array<InterfacePoint, N>& points, bool in_plane, std::size_t tested_count,
                          bool finish) {
    // The std::array arguments become spans of length N. The candidate arrays start uninitialised,
    // but every path of evaluate_front_end_points writes all N entries of both before the scheme
    // reads them.
    const FrontEndPoints input{structures, measured_point, media, scheme_points, geometry_points};
    check_arguments(mode, input, N, component);
    std::array<int32_t, N> candidate_structures;
    std::array<uint16_t, N> candidate_media;
    const bool sample = evaluate_front_end_points(spec, mode, geometry, in_plane, input, tested_count, points,
                                                  candidate_structures, candidate_media);
    const SchemeInput scheme_input{spec,           points,          media, candidate_structures, candidate_media,
                                   measured_point, component,       sample};
    Measurement result = scheme.integrate(scheme_input);
    // finish is true only for volume and face. Their finish_normal replaces the analytic normal
    // and keeps the sampled one.
    if (finish) scheme.finish_normal(scheme_input, result);
    return result;
}

}  // namespace

int build_candidate_lists(std::span<const int32_t> structures, std::span<const uint16_t> media,
                          std::span<int32_t> candidate_structures, std::span<uint16_t> candidate_media) {
    const std::size_t n = structures.size();
    require(n <= MAX_POINTS && media.size() == n && candidate_structures.size() == n && candidate_media.size() == n);
    int32_t pair_structures[MAX_POINTS];
    uint16_t pair_media[MAX_POINTS];
    std::size_t pairs = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (media[k] == MEDIUM_NONE) continue;
        // Insertion sort: a new pair goes after every pair that is not greater.
        std::size_t at = pairs;
        // Strict comparisons stop at an equal pair, so equal pairs stay in point order. Points
        // with medium none never enter, so there may be fewer pairs than points.
        while (at > 0 && (pair_structures[at - 1] > structures[k] ||
                          (pair_structures[at - 1] == structures[k] && pair_media[at - 1] > media[k]))) {
            pair_structures[at] = pair_structures[at - 1];
            pair_media[at] = pair_media[at - 1];
            --at;
        }
        pair_structures[at] = structures[k];
        pair_media[at] = media[k];
        ++pairs;
    }
    require(pairs > 0);
    // Counts changes between sorted neighbours, that is, distinct structure indices; -1 counts as
    // one of them.
    int distinct = 1;
    for (std::size_t k = 1; k < pairs; ++k)
        if (pair_structures[k] != pair_structures[k - 1]) ++distinct;
    // With exactly two distinct structures, every entry repeats the last pair, so find_candidate
    // tests only that structure. Example: structures {-1, 4, 4} with media {2, 7, 7} sort to
    // (-1,2),(4,7),(4,7), which gives distinct 2 and every entry (4,7). Structures {-1, 4, 6} give
    // distinct 3 and the sorted lists unchanged.
    const std::size_t kept = distinct == 2 ? 0 : pairs;
    for (std::size_t k = 0; k < n; ++k) {
        // When pairs < n, the entries past the sorted pairs copy the last pair. Example: media {7,
        // none, 7} give two pairs, and entry 2 repeats pair 1.
        const std::size_t from = k < kept ? k : pairs - 1;
        candidate_structures[k] = pair_structures[from];
        candidate_media[k] = pair_media[from];
    }
    return distinct;
}

bool evaluate_front_end_points(const SimulationSpec& spec, int32_t mode, const Geometry& geometry, bool in_plane,
                               const FrontEndPoints& input, std::size_t tested_count,
                               std::span<InterfacePoint> points, std::span<int32_t> candidate_structures,
                               std::span<uint16_t> candidate_media) {
    const std::size_t n = points.size();
    check_arguments(mode, input, n, 0);
    require(n <= MAX_POINTS && tested_count <= n && candidate_structures.size() == n && candidate_media.size() == n);

    // Analytic without any test: always in mode 1, and in mode 0 when the geometry's sign does not
    // come from its nearest face.
    if (mode == 1 || (mode == 0 && !geometry.sign_from_nearest_face)) {
        // The scheme reads the candidate lists only when sampling.
        for (std::size_t k = 0; k < n; ++k) {
            candidate_structures[k] = -1;
            candidate_media[k] = MEDIUM_NONE;
        }
        evaluate_single_structure(spec, geometry, in_plane, input, 0, points);
        return false;
    }

    const int distinct = build_candidate_lists(input.structures, input.media, candidate_structures, candidate_media);
    // Sampling is forced by mode 2 or by three or more distinct structures. No surface query is
    // made then, and every point is bare.
    if (mode == 2 || distinct >= 3) {
        for (std::size_t k = 0; k < n; ++k) points[k] = bare_point(input.scheme_points[k]);
        return true;
    }

    // Flatness test: the tested points must see one unambiguous surface with agreeing normals.
    for (std::size_t k = 0; k < tested_count; ++k) {
        bool unique = true;
        points[k] = evaluate_point(spec, geometry, in_plane, input, k, unique);
        // A point fails on a non-unique surface, on a normal shorter than ZERO_LENGTH, or on lying
        // more than 0.1 from any earlier tested normal. For unit normals, 0.1 is about 5.7
        // degrees.
        bool flat = unique && length(points[k].normal) >= ZERO_LENGTH;
        for (std::size_t j = 0; j < k && flat; ++j) flat = length(points[k].normal - points[j].normal) <= FLATNESS_LIMIT;
        if (!flat) {
            // Points up to k keep their evaluated values, the rest are reset to bare, and sampling
            // is chosen.
            for (std::size_t later = k + 1; later < n; ++later) points[later] = bare_point(input.scheme_points[later]);
            return true;
        }
    }
    // Every tested point passed. The untested rest are evaluated only in the measured medium, and
    // tested points in other media keep their evaluation.
    evaluate_single_structure(spec, geometry, in_plane, input, tested_count, points);
    return false;
}

Measurement measure_volume(const VolumeScheme& scheme, const SimulationSpec& spec, int32_t mode,
                           const std::array<int32_t, 11>& structures, int32_t measured_point,
                           const std::array<uint16_t, 11>& media, int32_t component, const Geometry& geometry,
                           const std::array<Vec3, 11>& scheme_points, const std::array<Vec3, 11>& geometry_points,
                           std::array<InterfacePoint, 11>& points) {
    // in_plane is set when the component differs from the geometry's axis. Only the first 7 of the
    // 11 points undergo the flatness test.
    return run_front_end(scheme, spec, mode, structures, measured_point, media, component, geometry, scheme_points,
                         geometry_points, points, component != geometry.axis_index, 7, true);
}

Measurement measure_face(const FaceScheme& scheme, const SimulationSpec& spec, int32_t mode,
                         const std::array<int32_t, 5>& structures, int32_t measured_point,
                         const std::array<uint16_t, 5>& media, int32_t component, const Geometry& geometry,
                         const std::array<Vec3, 5>& scheme_points, const std::array<Vec3, 5>& geometry_points,
                         std::array<InterfacePoint, 5>& points) {
    // All five points are tested for flatness.
    return run_front_end(scheme, spec, mode, structures, measured_point, media, component, geometry, scheme_points,
                         geometry_points, points, component != geometry.axis_index, 5, true);
}

double measure_edge(const EdgeScheme& scheme, const SimulationSpec& spec, int32_t mode,
                    const std::array<int32_t, 3>& structures, int32_t measured_point,
                    const std::array<uint16_t, 3>& media, int32_t component, const Geometry& geometry,
                    const std::array<Vec3, 3>& scheme_points, const std::array<Vec3, 3>& geometry_points,
                    std::array<InterfacePoint, 3>& points) {
    // All three points are tested; no normal is finished, and only the fraction is returned.
    return run_front_end(scheme, spec, mode, structures, measured_point, media, component, geometry, scheme_points,
                         geometry_points, points, component != geometry.axis_index, 3, false)
        .fraction;
}

double measure_face_fine(const FineFaceScheme& scheme, const SimulationSpec& spec, int32_t mode,
                         const std::array<int32_t, 9>& structures, int32_t measured_point,
                         const std::array<uint16_t, 9>& media, int32_t component, const Geometry& geometry,
                         const std::array<Vec3, 9>& scheme_points, const std::array<Vec3, 9>& geometry_points,
                         std::array<InterfacePoint, 9>& points) {
    // in_plane is reversed here: it is set when the face's normal axis is the geometry's axis. All
    // nine points are tested.
    return run_front_end(scheme, spec, mode, structures, measured_point, media, component, geometry, scheme_points,
                         geometry_points, points, component == geometry.axis_index, 9, false)
        .fraction;
}
