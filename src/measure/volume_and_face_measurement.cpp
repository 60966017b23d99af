/*
 * Measures how much of a tetrahedron or triangle lies in the measured medium, in one of two ways.
 * The closed-form way uses the corners' signed distances and normals. It splits the corners into
 * inside and outside sets and reduces each split to corner-tetrahedron or wedge volumes built from
 * tetrahedron_volume. The sampled way forms each point from generator weights and clamps and wraps
 * it. It then asks in_measured_medium whether the point belongs and takes the deciding structure's
 * surface normal, which a probe past the surface may drop.
 */
#include "measure/volume_and_face_measurement.h"

#include <cmath>

#include "core/internal_error.h"
#include "core/medium_index.h"
#include "core/tolerance.h"
#include "geometry/geometry.h"
#include "geometry/surface_normal.h"
#include "spec/domain_bounds.h"
#include "spec/simulation_spec.h"

namespace {

// A corner lying exactly on its surface (distance 0) counts as inside.
bool inside(const InterfacePoint& p) { return p.distance <= 0.0; }

// +1 for an even permutation of (0, 1, 2, 3), -1 for an odd one.
double permutation_sign(const int (&order)[4]) {
    // Counts inverted pairs: {0, 2, 3, 1} has two, (2, 1) and (3, 1), so it is even and gives +1;
    // {0, 1, 3, 2} has one and gives -1.
    int inversions = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            if (order[i] > order[j]) ++inversions;
    return inversions % 2 == 0 ? 1.0 : -1.0;
}

// Where the plane of inside corner I crosses the edge towards outside corner O.
Vec3 crossing_point(const InterfacePoint& i, const InterfacePoint& o) {
    const Vec3 edge = o.point - i.point;
    return i.point + edge * crossing(o.point, i.point, -i.distance, dot(edge, i.normal));
}

void clamp_and_wrap(const SimulationSpec& spec, Vec3& p) {
    clamp_to_clipping_bounds(spec, p);
    wrap_periodic(spec, p);
}

bool any_periodic(const SimulationSpec& spec) {
    return spec.periodic_boundary[0] || spec.periodic_boundary[1] || spec.periodic_boundary[2];
}

bool any_outside(const SimulationSpec& spec, const Vec3& x) {
    const std::array<bool, 3> flags = outside_clipping_bounds(spec, x);
    return flags[0] || flags[1] || flags[2];
}

}  // namespace

double tetrahedron_volume(const Vec3& p, const Vec3& q, const Vec3& r, const Vec3& s) {
    // Scalar triple product over 6: with p at the origin and q, r, s on the unit axes this gives
    // 1/6, and swapping any two of q, r, s flips the sign.
    return dot(q - p, cross(r - p, s - p)) / 6.0;
}

double wedge_volume(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, const Vec3& e, const Vec3& f,
                    double orientation) {
    // The sign of this determinant picks the diagonal of side quad b-c-f-e; both splits share
    // tetrahedron (a, b, c, d).
    if (orientation * dot(e - c, cross(f - c, b - c)) > 0.0)
        return tetrahedron_volume(a, b, c, d) + tetrahedron_volume(b, c, d, f) + tetrahedron_volume(b, d, e, f);
    return tetrahedron_volume(a, b, c, d) + tetrahedron_volume(b, c, d, e) + tetrahedron_volume(c, d, e, f);
}

double tetrahedron_fraction(std::span<const InterfacePoint, 4> c) {
    int in[4];
    int out[4];
    int n_in = 0;
    int n_out = 0;
    // Indices keep their listed order within in and out, which the two-inside case relies on when
    // it builds its permutation.
    for (int k = 0; k < 4; ++k) {
        if (inside(c[k]))
            in[n_in++] = k;
        else
            out[n_out++] = k;
    }
    double fraction;
    if (n_in == 4) {
        fraction = 1.0;
    } else if (n_in == 0) {
        fraction = 0.0;
    } else if (n_in == 1) {
        const InterfacePoint& i = c[in[0]];
        fraction = 1.0;
        for (int k = 0; k < 3; ++k) {
            const InterfacePoint& o = c[out[k]];
            // A tetrahedron whose three edges from one corner are scaled by t1, t2, t3 keeps
            // t1*t2*t3 of its volume, so parameters 0.5, 0.5, 0.5 give 0.125.
            fraction *= crossing(o.point, i.point, -i.distance, dot(o.point - i.point, i.normal));
        }
    } else if (n_in == 3) {
        const InterfacePoint& o = c[out[0]];
        double outside_share = 1.0;
        for (int k = 0; k < 3; ++k) {
            const InterfacePoint& i = c[in[k]];
            // Each factor is the share of edge O-I beyond the plane of inside corner I, each
            // corner using its own plane; shares 0.5, 0.5, 0.5 cut off 0.125 at O, leaving 0.875.
            outside_share *= 1.0 - crossing(i.point, o.point, i.distance, dot(i.point - o.point, i.normal));
        }
        fraction = 1.0 - outside_share;
    } else {
        const InterfacePoint& i1 = c[in[0]];
        const InterfacePoint& i2 = c[in[1]];
        const InterfacePoint& o1 = c[out[0]];
        const InterfacePoint& o2 = c[out[1]];
        const double volume = tetrahedron_volume(c[0].point, c[1].point, c[2].point, c[3].point);
        // The wedge's tetrahedron (I1, O1, O2, I2) has the orientation of the corner order times
        // the sign of this permutation; measuring the wedge in that orientation keeps the
        // fraction positive and the result independent of how the corners are listed.
        const int order[4] = {in[0], out[0], out[1], in[1]};
        // With corners 0 and 1 inside the order is {0, 2, 3, 1}, even, sign +1; with 0 and 2
        // inside it is {0, 1, 3, 2}, odd, sign -1.
        const double sign = permutation_sign(order);
        const double orientation = sign * volume > 0.0 ? 1.0 : -1.0;
        // The end triangles are each inside corner with its cuts towards O1 and O2, so the side
        // edges run I1-I2 and between the two cuts on each outside corner's edges.
        const double wedge = wedge_volume(i1.point, crossing_point(i1, o1), crossing_point(i1, o2), i2.point,
                                          crossing_point(i2, o1), crossing_point(i2, o2), orientation);
        // Multiplying by sign undoes the orientation the wedge was measured in, so the ratio to
        // the signed full volume comes out positive.
        fraction = sign * wedge / volume;
    }
    if (fraction < 0.0) return 0.0;
    if (fraction > 1.0) return 1.0;
    return fraction;
}

MediumMembership in_measured_medium(const SimulationSpec& spec, std::span<const int32_t> candidate_structures,
                                    std::span<const uint16_t> candidate_media, const Vec3& x, double tol) {
    // back() is the measured medium, so an empty list leaves nothing to compare against.
    require(!candidate_media.empty());
    const CandidateHit hit = find_candidate(x, tol, spec, candidate_structures, candidate_media);
    // A MEDIUM_NONE hit never counts as inside; the deciding structure is returned whether or not
    // the point is inside.
    return {hit.medium != MEDIUM_NONE && hit.medium == candidate_media.back(), hit.structure};
}

SampleValue evaluate_sample(const SampleContext& context, const Vec3& x) {
    const SimulationSpec& spec = context.spec;
    Vec3 p = x;
    clamp_to_clipping_bounds(spec, p);
    // shift is what wrapping added; the corners get it later so they sit in the same periodic
    // image as p.
    const Vec3 shift = wrap_periodic(spec, p);
    // The membership test and the normal ask for the same point at the same tolerance.
    const double tol = float_tolerance(length(p));
    const MediumMembership member = in_measured_medium(spec, context.candidate_structures, context.candidate_media, p, tol);
    if (!member.inside) return {};

    Vec3 normal;
    if (member.structure >= 0) {
        // Only a point decided by a structure gets a surface normal; the background keeps the
        // default-constructed normal.
        const Geometry& geometry = *spec.structures[member.structure]->geometry;
        double distance = 1.0;
        bool unique = true;
        normal = surface_normal_world(geometry, p, tol, geometry.axis_index != context.component,
                                      distance, unique)
                     .normal;
        if (context.probe && length(normal) > ZERO_LENGTH) {
            // q0 is p moved along the normal by minus the reported distance, the reference point
            // on the surface for both probes.
            const Vec3 q0 = p - normal * distance;
            double step = 4.0 * float_tolerance(length(q0));
            // With any periodic axis the step grows to twice spec.bounds_tolerance when that is
            // larger; q1 then lies one step past the surface.
            if (any_periodic(spec) && 2.0 * spec.bounds_tolerance > step) step = 2.0 * spec.bounds_tolerance;
            Vec3 q1 = q0 + normal * step;
            clamp_and_wrap(spec, q1);
            if (in_measured_medium(spec, context.candidate_structures, context.candidate_media, q1,
                                   float_tolerance(length(q1)))
                    .inside) {
                double depth = 0.0;
                // depth is how far the farthest corner reaches past q0 along the normal, at least
                // 0: corners at -0.2, 0.3 and 0.1 give 0.3, so q2 lies 0.3 plus step away.
                for (const Vec3& corner : context.corners) {
                    const double along = dot(corner + shift - q0, normal);
                    if (along > depth) depth = along;
                }
                Vec3 q2 = q0 + normal * (depth + step);
                clamp_and_wrap(spec, q2);
                // If the medium still holds beyond every corner, the surface is buried in the same
                // medium: the sample keeps indicator 1 but loses its normal.
                if (in_measured_medium(spec, context.candidate_structures, context.candidate_media, q2,
                                   float_tolerance(length(q2)))
                        .inside)
                    normal = {};
            }
        }
    }
    // Tested on the unclamped x, since p has already been clamped back inside.
    if (any_outside(spec, x)) normal = clip_normal(spec, normal, x);
    return {1.0, normal};
}

Measurement sampled_element(const SamplePointGenerator& generator, std::span<const InterfacePoint> corners,
                            std::span<const int> positions, const SchemeInput& input) {
    const std::size_t k = corners.size();
    require(k >= 2 && k <= 4 && positions.size() == k && static_cast<int>(k) == generator.dimension());
    require(!input.candidate_structures.empty() && input.candidate_structures.size() == input.candidate_media.size());
    for (std::size_t i = 0; i < k; ++i)
        require(positions[i] >= 0 && static_cast<std::size_t>(positions[i]) < input.point_media.size());
    const std::size_t last = input.candidate_structures.size() - 1;
    bool probe = false;
    // Probing is on only when an earlier candidate is a different structure with the same medium
    // as the last one, so one surface may lie inside another of that medium.
    for (std::size_t e = 0; e < last; ++e) {
        probe = probe || (input.candidate_structures[e] != input.candidate_structures[last] &&
                          input.candidate_media[e] == input.candidate_media[last]);
    }
    Vec3 points[4];
    for (std::size_t i = 0; i < k; ++i) {
        points[i] = corners[i].point;
        // Clamping the corners when probing means the sample points and the depth test both use
        // the clamped element.
        if (probe) clamp_to_clipping_bounds(input.spec, points[i]);
    }
    const SampleContext context{input.spec,           input.candidate_structures, input.candidate_media,
                                input.component,      std::span<const Vec3>(points, k), probe};

    const uint16_t medium = input.point_media[positions[0]];
    bool same = true;
    for (std::size_t i = 1; i < k; ++i) same = same && input.point_media[positions[i]] == medium;
    const uint64_t count = generator.count();
    const uint64_t select = generator.select_count();
    // Early stopping needs uniform corner media and a select_count strictly between 0 and count;
    // with count 64 and select 8 the loop can end after 8 rows.
    const bool early_stop = same && select != 0 && select != count;
    // The shared corner medium predicts each sample's indicator: 1 when it is the measured medium,
    // else 0.
    const bool expected = medium == input.measured_medium();

    double indicators = 0.0;
    Vec3 normals;
    uint64_t evaluated = 0;
    bool disagreed = false;
    while (evaluated < count) {
        const double* b = generator.row(evaluated);
        Vec3 x;
        for (std::size_t i = 0; i < k; ++i) x += points[i] * b[i];
        const SampleValue value = evaluate_sample(context, x);
        indicators += value.indicator;
        normals += value.normal;
        ++evaluated;
        // After a disagreement the checks stop and all remaining rows run; otherwise reaching
        // select rows ends the loop.
        if (!early_stop || disagreed) continue;
        if ((value.indicator > 0.5) != expected)
            disagreed = true;
        else if (evaluated == select)
            break;
    }
    const double n = static_cast<double>(evaluated);
    // Means are taken over the rows actually evaluated, so an early stop after 8 of 64 rows
    // divides by 8.
    return {indicators / n, normals / n};
}

Measurement VolumeScheme::measure_element(std::span<const InterfacePoint> corners, std::span<const int> positions,
                                          const SchemeInput& input) const {
    require(corners.size() == 4 && positions.size() == 4);
    // Only the sampled path reads positions; the analytic fraction uses the corners alone and
    // returns no normal.
    if (input.sample) return sampled_element(generator(), corners, positions, input);
    return {tetrahedron_fraction(corners.first<4>()), {}};
}

Measurement FaceScheme::measure_element(std::span<const InterfacePoint> corners, std::span<const int> positions,
                                        const SchemeInput& input) const {
    require(corners.size() == 3 && positions.size() == 3);
    if (input.sample) return sampled_element(generator(), corners, positions, input);
    double area = 0.0;
    return {triangle_fraction(corners[0], corners[1], corners[2], area), {}};
}
