/*
 * Tests how read_medium turns one JSON medium entry into a Medium. The cases cover scalar or
 * three-element permittivity and conductivity, per-component pole lists, the lossy-metal surface
 * model, conductor and custom types, anisotropic component types, nine-value tensors and the
 * nonlinear iteration count. Each test parses a literal through the local read helper and checks
 * the fields of the returned medium. One test expects every malformed entry to throw, and the
 * constructor test expects a component count that does not fit the kind to end the process with
 * exit code 1.
 */
#include <gtest/gtest.h>

#include <complex>
#include <string>

#include "spec/medium_reader.h"

using nlohmann::json;

namespace {

using C = std::complex<float>;

// The parse runs first, so a broken literal throws from json::parse before read_medium sees
// anything.
std::shared_ptr<Medium> read(const char* text) {
    json entry = json::parse(text);
    return read_medium(entry);
}

// A scalar permittivity is copied to all three components, so 2.25 becomes {2.25, 2.25, 2.25}. A
// fresh medium also has subpixel on for every axis and identifier 0.
TEST(MediumReader, ScalarAndArrayForms) {
    auto scalar = read(R"({"type": "Medium", "permittivity": 2.25, "conductivity": 0, "poles": [[], [], []]})");
    EXPECT_EQ(scalar->eps_inf, (std::vector<float>{2.25f, 2.25f, 2.25f}));
    EXPECT_EQ(scalar->sigma, (std::vector<float>{0, 0, 0}));
    EXPECT_TRUE(scalar->all_kinds(ComponentKind::Medium));
    for (const auto& poles : scalar->poles) EXPECT_TRUE(poles.empty());
    EXPECT_EQ(scalar->subpixel, (std::array<bool, 3>{true, true, true}));
    EXPECT_EQ(scalar->subpixel_identifier, 0u);
    // A uniform medium answers index 0 for any cell, even a negative coordinate.
    EXPECT_EQ(scalar->spatial_index(5, -3, 100), 0);

    // Array forms keep their order per component. A null in place of component 0's pole list is
    // accepted, so this read does not throw.
    auto array = read(R"({"type": "Medium", "permittivity": [1, 2, 3], "conductivity": [0, 0.1, 0], "poles": [null, [], []]})");
    EXPECT_EQ(array->eps_inf, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(array->sigma, (std::vector<float>{0, 0.1f, 0}));
}

// Each pole is read from four numbers as a = first + i·second and c = third + i·fourth, so [-1, 2,
// 3, 4] gives a = -1+2i and c = 3+4i. Booleans count as numbers, so [true, false, 0.5, -0.5] gives
// a = 1+0i.
TEST(MediumReader, PolesPerComponent) {
    auto medium = read(R"({"type": "Medium", "permittivity": 1, "conductivity": 0,
                          "poles": [[[-1, 2, 3, 4]], [], [[1, 0, 0, 1], [true, false, 0.5, -0.5]]]})");
    ASSERT_EQ(medium->poles[0].size(), 1u);
    EXPECT_EQ(medium->poles[0][0].a, (std::vector<C>{C(-1, 2)}));
    EXPECT_EQ(medium->poles[0][0].c, (std::vector<C>{C(3, 4)}));
    EXPECT_TRUE(medium->poles[1].empty());
    ASSERT_EQ(medium->poles[2].size(), 2u);
    EXPECT_EQ(medium->poles[2][1].a, (std::vector<C>{C(1, 0)}));
    EXPECT_EQ(medium->poles[2][1].c, (std::vector<C>{C(0.5f, -0.5f)}));
    // A plain Medium leaves the surface-model fields empty and zero.
    EXPECT_TRUE(medium->lossy_metal_poles.empty());
    EXPECT_EQ(medium->lossy_metal_constant, 0.0f);
}

// For LossyMetal only component 0's pole list is used. Every element but the last becomes a
// surface pole, and the first number of the last element becomes lossy_metal_constant. Here that
// gives two poles and constant 5.0. Component 1's [[9, 9, 9, 9]] is dropped.
TEST(MediumReader, LossyMetalSurfaceModel) {
    const char* entry = R"({"type": "LossyMetal", "permittivity": 1, "conductivity": 58,
        "poles": [[[1, 2, 3, 4], [5, 6, 7, 8], [5.0, 0, 0, 0]], [[9, 9, 9, 9]], []]%s})";
    // The same entry is read twice, once with "penetrable": true spliced in through %s. Penetrable
    // changes the kind to Medium but keeps the surface model and the conductivity.
    for (const bool penetrable : {false, true}) {
        SCOPED_TRACE(penetrable);
        char text[512];
        // The 512-byte buffer holds the literal plus the longer suffix. Without penetrable the %s
        // becomes an empty string, so the object just closes.
        std::snprintf(text, sizeof text, entry, penetrable ? R"(, "penetrable": true)" : "");
        auto metal = read(text);
        EXPECT_TRUE(metal->all_kinds(penetrable ? ComponentKind::Medium : ComponentKind::LossyMetal));
        EXPECT_EQ(metal->lossy_metal_constant, 5.0f);
        ASSERT_EQ(metal->lossy_metal_poles.size(), 2u);
        EXPECT_EQ(metal->lossy_metal_poles[1].a, (std::vector<C>{C(5, 6)}));
        EXPECT_EQ(metal->lossy_metal_poles[1].c, (std::vector<C>{C(7, 8)}));
        // The surface model never becomes the component dispersion, even for component 1.
        for (const auto& poles : metal->poles) EXPECT_TRUE(poles.empty());
        // The scalar conductivity 58 still spreads to all three components.
        EXPECT_EQ(metal->sigma, (std::vector<float>{58, 58, 58}));
    }
    // A lone one-number element gives only the constant, 2.5, and no surface poles.
    auto constant_only = read(R"({"type": "LossyMetal", "permittivity": 1, "conductivity": 1, "poles": [[[2.5]], [], []]})");
    EXPECT_EQ(constant_only->lossy_metal_constant, 2.5f);
    EXPECT_TRUE(constant_only->lossy_metal_poles.empty());
}

// PEC, PMC and Custom need no other keys. An unrecognised type such as Drude reads as a vacuum
// Medium, and its permittivity of 9 is ignored.
TEST(MediumReader, ConductorsCustomAndUnknownTypes) {
    EXPECT_TRUE(read(R"({"type": "PEC"})")->all_kinds(ComponentKind::PEC));
    EXPECT_TRUE(read(R"({"type": "PMC"})")->all_kinds(ComponentKind::PMC));
    EXPECT_TRUE(read(R"({"type": "Custom"})")->all_kinds(ComponentKind::Custom));
    auto unknown = read(R"({"type": "Drude", "permittivity": 9})");
    EXPECT_TRUE(unknown->all_kinds(ComponentKind::Medium));
    EXPECT_EQ(unknown->eps_inf, (std::vector<float>{1, 1, 1}));
}

// Anisotropic reads each component by its own comp_types entry. An unknown entry such as "Other"
// does not change the overall kind from Medium.
TEST(MediumReader, AnisotropicComponents) {
    auto mixed = read(R"({"type": "Anisotropic", "comp_types": ["Medium", "Other", "Medium"],
                         "permittivity": [2, 3, 4], "conductivity": [0.1, 0.2, 0.3],
                         "poles": [[[1, 1, 1, 1]], [[2, 2, 2, 2]], []]})");
    EXPECT_TRUE(mixed->all_kinds(ComponentKind::Medium));
    // An unknown component type leaves that component vacuum.
    EXPECT_EQ(mixed->eps_inf, (std::vector<float>{2, 1, 4}));
    EXPECT_EQ(mixed->sigma, (std::vector<float>{0.1f, 0, 0.3f}));
    // The unknown component 1 also loses its pole, while component 0 keeps its pole.
    EXPECT_EQ(mixed->poles[0].size(), 1u);
    EXPECT_TRUE(mixed->poles[1].empty());

    // A conductor component makes the whole medium that conductor and stops the reading:
    // component 0 has been read, component 2 has not.
    auto pec = read(R"({"type": "Anisotropic", "comp_types": ["Medium", "PEC", "Medium"],
                       "permittivity": [2, 3, 4], "conductivity": [0, 0, 0], "poles": [[], [], []]})");
    EXPECT_TRUE(pec->all_kinds(ComponentKind::PEC));
    EXPECT_EQ(pec->eps_inf, (std::vector<float>{2, 1, 1}));
    // The first conductor met decides the kind. PMC at component 0 stops the reading before PEC is
    // seen, and no permittivity, conductivity or pole keys are needed.
    auto pmc = read(R"({"type": "Anisotropic", "comp_types": ["PMC", "PEC", "Medium"]})");
    EXPECT_TRUE(pmc->all_kinds(ComponentKind::PMC));
}

// All nine permittivity and conductivity values are kept in the order given, and any poles are
// discarded for this kind.
TEST(MediumReader, FullyAnisotropicNineValues) {
    auto medium = read(R"({"type": "FullyAnisotropic", "permittivity": [1, 2, 3, 4, 5, 6, 7, 8, 9],
                          "conductivity": [9, 8, 7, 6, 5, 4, 3, 2, 1], "poles": [[[1, 1, 1, 1]], [], []]})");
    EXPECT_TRUE(medium->all_kinds(ComponentKind::FullyAnisotropic));
    EXPECT_EQ(medium->eps_inf, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(medium->sigma, (std::vector<float>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
    for (const auto& poles : medium->poles) EXPECT_TRUE(poles.empty());
}

// Only the iteration count of a nonlinear model is kept (a medium with one is never plain vacuum);
// every other key must still be a number (see MalformedEntriesRaise).
TEST(MediumReader, NonlinearIterations) {
    auto medium = read(R"({"type": "PEC", "nonlinear_spec": {"numiters": 5, "freq0_set": true, "freq0": 2e14,
        "n0_set": false, "n0": 1.5, "chi3": 0.1, "n2": 0.2, "beta": 0.3, "tau": 0.4, "sigma": 0.5,
        "e_e": 0.6, "e_h": 0.7, "c_e": 0.8, "c_h": 0.9}})");
    // numiters is stored as a float, so 5 becomes 5.0f. The other nonlinear keys are only
    // type-checked.
    EXPECT_EQ(medium->nonlinear_iterations, 5.0f);
    // A null nonlinear_spec counts as no model and gives 0 iterations.
    EXPECT_EQ(read(R"({"type": "PEC", "nonlinear_spec": null})")->nonlinear_iterations, 0.0f);
}

// Every entry must throw. The cases cover missing keys, strings where numbers belong, permittivity
// arrays of one or two values, a three-value permittivity paired with a scalar conductivity, pole
// elements that are not arrays or have three values, a non-boolean penetrable, eight or nested
// tensor values, a partial or mistyped nonlinear spec, and an entry that is not an object.
TEST(MediumReader, MalformedEntriesRaise) {
    const char* cases[] = {
        R"({"type": "Medium", "conductivity": 0, "poles": [[], [], []]})",                      // no permittivity
        R"({"type": "Medium", "permittivity": "2", "conductivity": 0, "poles": [[], [], []]})",  // string
        R"({"type": "Medium", "permittivity": [2], "conductivity": [0], "poles": [[], [], []]})",  // one element
        R"({"type": "Medium", "permittivity": [2, 3], "conductivity": [0, 0], "poles": [[], [], []]})",  // no z
        R"({"type": "Medium", "permittivity": [2, 3, 4], "conductivity": 0, "poles": [[], [], []]})",
        R"({"type": "Medium", "permittivity": 2, "poles": [[], [], []]})",  // no conductivity
        R"({"type": "Medium", "permittivity": 2, "conductivity": 0})",      // no poles
        R"({"type": "Medium", "permittivity": 2, "conductivity": 0, "poles": [[5], [], []]})",
        R"({"type": "Medium", "permittivity": 2, "conductivity": 0, "poles": [[[1, 2, 3]], [], []]})",
        R"({"type": "Medium", "permittivity": 2, "conductivity": 0, "poles": [[[1, 2, 3, "4"]], [], []]})",
        R"({"type": "Medium", "permittivity": 2, "conductivity": 0, "poles": [3, [], []]})",
        R"({"type": "LossyMetal", "permittivity": 1, "conductivity": 1, "poles": [[[1, 2, 3, 4], 5.0], [], []]})",
        R"({"type": "PEC", "penetrable": 1})",
        R"({"type": "FullyAnisotropic", "permittivity": [1, 2, 3, 4, 5, 6, 7, 8], "conductivity": [0, 0, 0, 0, 0, 0, 0, 0, 0]})",
        R"({"type": "FullyAnisotropic", "permittivity": [[1, 0, 0], [0, 1, 0], [0, 0, 1]], "conductivity": [0, 0, 0, 0, 0, 0, 0, 0, 0]})",
        R"({"type": "PEC", "nonlinear_spec": {"numiters": 1}})",
        R"({"type": "PEC", "nonlinear_spec": {"numiters": 1, "freq0_set": 0, "freq0": 0, "n0_set": 0, "n0": 0,
            "chi3": 0, "n2": 0, "beta": 0, "tau": 0, "sigma": 0, "e_e": 0, "e_h": 0, "c_e": 0, "c_h": "0"}})",
        R"({"type": "PEC", "nonlinear_spec": 3})",
        R"("PEC")",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        json entry = json::parse(text);
        // The text is parsed outside the assertion, so only an exception from read_medium
        // satisfies it.
        EXPECT_ANY_THROW(read_medium(entry));
    }
}

// The constructor sizes eps_inf and sigma to the given count and zero-fills sigma. A count of 3
// for FullyAnisotropic, or the Invalid kind, exits with code 1 and the internal-error message,
// which is checked in a death-test child process.
TEST(MediumConstructor, RejectsInconsistentKinds) {
    Medium tensor(9, ComponentKind::FullyAnisotropic);
    EXPECT_EQ(tensor.eps_inf.size(), 9u);
    EXPECT_EQ(tensor.sigma, std::vector<float>(9, 0.0f));
    EXPECT_EXIT(Medium(3, ComponentKind::Invalid), ::testing::ExitedWithCode(1), "An internal error has occured");
    EXPECT_EXIT(Medium(3, ComponentKind::FullyAnisotropic), ::testing::ExitedWithCode(1), "An internal error has occured");
}

}  // namespace
