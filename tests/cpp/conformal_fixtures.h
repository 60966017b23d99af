#pragma once

// Hand-built scenes of the conformal tests: a shape whose inside test and surface answer
// separately, a dielectric, and a scene of structures on a small grid.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "geometry/geometry.h"
#include "grid/grid.h"
#include "grid/subdomain.h"
#include "spec/geometry_reader.h"
#include "spec/medium.h"
#include "spec/simulation_spec.h"

namespace conformal_test {

// A shape whose inside test and surface answer separately: `inside` paints the structure map,
// the distance and the fixed normal feed the measurements. A consistent pair is a half-space;
// a disagreeing pair sets up fractions that a flat surface through the sample points cannot give.
class TestShape final : public Geometry {
public:
    TestShape(std::function<bool(const Vec3&, double)> inside, std::function<double(const Vec3&)> distance, Vec3 normal)
        : Geometry(Transform::identity(), false), inside_(std::move(inside)), distance_(std::move(distance)),
          normal_(normal) {}
    Aabb bounds() const override {
        Aabb box;
        box.include(Vec3{-100, -100, -100});
        box.include(Vec3{100, 100, 100});
        return box;
    }
    bool contains(const Vec3& p, const ShapeSlice*, double tol) const override { return inside_(p, tol); }
    Vec3 surface_normal(const Vec3& p, double& dist, bool& unique, bool, double) const override {
        dist = distance_(p);
        unique = true;
        return normal_;
    }

private:
    std::function<bool(const Vec3&, double)> inside_;
    std::function<double(const Vec3&)> distance_;
    Vec3 normal_;
};

// The half-space n . p <= c.
inline std::shared_ptr<Geometry> half_space(Vec3 n, double c) {
    return std::make_shared<TestShape>([n, c](const Vec3& p, double tol) { return dot(n, p) - c <= tol; },
                                       [n, c](const Vec3& p) { return dot(n, p) - c; }, n);
}

inline std::shared_ptr<Medium> dielectric(float eps) {
    auto m = std::make_shared<Medium>(3, ComponentKind::Medium);
    m->eps_inf = {eps, eps, eps};
    return m;
}

struct Scene {
    SimulationSpec spec;
    Grid grid;
    IndexBox span;

    void add(std::shared_ptr<Geometry> geometry, int32_t medium_index) {
        auto s = std::make_shared<Structure>();
        s->geometry = std::move(geometry);
        s->medium_index = medium_index;
        spec.structures.push_back(s);
    }
};

inline Scene scene(const std::vector<float>& b) {
    Scene s;
    s.spec.courant_scaling = 1.0f;
    s.spec.has_conformal_metal = true;
    s.grid = make_grid({b, b, b});
    const int64_t n = static_cast<int64_t>(b.size()) - 1;
    s.span = {0, n, 0, n, 0, n};
    return s;
}

// A shape read from its JSON description.
inline std::shared_ptr<Geometry> shape(nlohmann::json description) { return read_structure_geometry(description); }

// A PEC sphere, a lossy-metal box and a dielectric sphere meeting on a small grid.
inline Scene metals_scene() {
    std::vector<float> b;
    for (int i = 0; i <= 10; ++i) b.push_back(-1.0f + 0.2f * float(i) + (i % 3 == 1 ? 0.031f : 0.0f));
    Scene s = scene(b);
    auto metal = std::make_shared<Medium>(3, ComponentKind::LossyMetal);
    metal->lossy_metal_constant = 0.3f;
    s.spec.media = {dielectric(2.25f), metal};
    s.add(shape({{"type", "Sphere"}, {"x_cent", 0.1}, {"y_cent", 0}, {"z_cent", 0}, {"radius", 0.8}}), 0);
    s.add(shape({{"type", "Sphere"}, {"x_cent", -0.2}, {"y_cent", 0.1}, {"z_cent", 0}, {"radius", 0.5}}),
          MEDIUM_INDEX_PEC);
    s.add(shape(
              {{"type", "Box"}, {"x_cent", 0.5}, {"y_cent", -0.3}, {"z_cent", 0.2}, {"x_span", 0.7}, {"y_span", 0.9}, {"z_span", 0.65}}),
          1);
    return s;
}

}  // namespace conformal_test
