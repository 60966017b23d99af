/*
 * Integrates a subpixel measurement over a neighbourhood by splitting its points into tetrahedra,
 * triangles or segments. Each element is measured through the scheme, and WeightedSum combines the
 * answers weighted by element size. check_input validates span lengths and indices before any
 * element is built. measure copies the chosen points into a local array, so the scheme receives
 * them in element order next to their point indices.
 */
#include "measure/integration_drivers.h"

#include <cfloat>
#include <cmath>

#include "core/internal_error.h"
#include "spec/domain_bounds.h"

namespace {

// True for every finite double. NaN fails the comparison, and infinity exceeds DBL_MAX.
bool finite(double x) { return std::fabs(x) <= DBL_MAX; }

double clamp_unit(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

void check_input(const SchemeInput& input, std::size_t n) {
    // Every per-point span must hold exactly n entries, so the fixed indices used below stay in
    // range.
    require(input.points.size() == n && input.point_media.size() == n && input.candidate_structures.size() == n &&
            input.candidate_media.size() == n);
    require(input.measured_point >= 0 && static_cast<std::size_t>(input.measured_point) < n);
    require(input.component >= 0 && input.component <= 2);
}

// Size-weighted sums of element answers.
class WeightedSum {
public:
    void add(const Measurement& element, double weight) {
        require(finite(element.fraction));
        // Only the fraction is clamped. The normal is added unclamped, scaled by the same weight.
        fraction_ += clamp_unit(element.fraction) * weight;
        weight_ += weight;
        normal_ += element.normal * weight;
    }
    Measurement result() const {
        // When every weight is zero, this is 0/0, which gives NaN, and the next check rejects it.
        const double fraction = fraction_ / weight_;
        require(finite(fraction));
        Vec3 normal = normal_;
        normalize_vec3(normal);
        return {clamp_unit(fraction), normal};
    }

private:
    double fraction_ = 0.0;
    double weight_ = 0.0;
    Vec3 normal_;
};

template <std::size_t N>
Measurement measure(const SubpixelScheme& scheme, const SchemeInput& input, const int (&positions)[N]) {
    InterfacePoint corners[N];
    // The corner order follows positions, so the scheme receives points and indices aligned.
    for (std::size_t i = 0; i < N; ++i) corners[i] = input.points[positions[i]];
    return scheme.measure_element(std::span<const InterfacePoint>(corners, N), std::span<const int>(positions, N),
                                  input);
}

double triangle_area(const SchemeInput& input, const int (&t)[3]) {
    const Vec3& p0 = input.points[t[0]].point;
    return length(cross(input.points[t[1]].point - p0, input.points[t[2]].point - p0)) / 2.0;
}

}  // namespace

Measurement integrate_tetrahedra(const SubpixelScheme& scheme, const SchemeInput& input) {
    check_input(input, 11);
    WeightedSum sum;
    for (int k = 7; k <= 10; ++k) {
        for (int pole = 1; pole <= 2; ++pole) {
            // For k = 7 the ring points are 4 and 3, the neighbours of P7. For k = 10 they are 3
            // and 6.
            const int rings[2] = {((k - 6) % 4) + 3, k - 4};
            for (int r = 0; r < 2; ++r) {
                const int tet[4] = {0, k, rings[r], pole};
                const Vec3& p0 = input.points[0].point;
                const double det = dot(input.points[k].point - p0, cross(input.points[rings[r]].point - p0,
                                                                         input.points[pole].point - p0));
                // The triple product flips sign for pole P1 and for the second ring point. Both
                // flips together cancel, so a correctly ordered neighbourhood yields non-negative
                // volumes.
                const double sign = (pole == 1 ? -1.0 : 1.0) * (r == 1 ? -1.0 : 1.0);
                const double volume = sign * det / 6.0;
                require(volume >= 0.0);
                sum.add(measure(scheme, input, tet), volume);
            }
        }
    }
    return sum.result();
}

Measurement integrate_triangles(const SubpixelScheme& scheme, const SchemeInput& input) {
    check_input(input, 5);
    WeightedSum sum;
    for (int i = 1; i <= 4; ++i) {
        // (i % 4) + 1 wraps i = 4 back to corner 1, closing the fan around P0.
        const int tri[3] = {0, i, (i % 4) + 1};
        sum.add(measure(scheme, input, tri), triangle_area(input, tri));
    }
    return sum.result();
}

Measurement integrate_segments(const SubpixelScheme& scheme, const SchemeInput& input) {
    check_input(input, 3);
    WeightedSum sum;
    for (int end = 1; end <= 2; ++end) {
        const int segment[2] = {0, end};
        // Each half-edge is weighted by its length from the edge centre.
        sum.add(measure(scheme, input, segment), length(input.points[end].point - input.points[0].point));
    }
    Measurement result = sum.result();
    // Segments carry no normal, so the weighted sum of element normals is discarded.
    result.normal = {};
    return result;
}

Measurement integrate_fine_triangles(const SubpixelScheme& scheme, const SchemeInput& input) {
    check_input(input, 9);
    WeightedSum sum;
    for (int i = 0; i < 4; ++i) {
        // Both triangles share the midpoint P5+i. For i = 3, the second triangle uses corner P1.
        const int first[3] = {0, 5 + i, i + 1};
        const int second[3] = {0, 5 + i, ((i + 1) % 4) + 1};
        sum.add(measure(scheme, input, first), triangle_area(input, first));
        sum.add(measure(scheme, input, second), triangle_area(input, second));
    }
    Measurement result = sum.result();
    // The fine face split reports only the fraction, so the normal is cleared.
    result.normal = {};
    return result;
}
