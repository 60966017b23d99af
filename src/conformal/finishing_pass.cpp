/*
 * Post-processes the collected conformal face records in two serial steps. First, each record's
 * open area is raised to a stability limit derived from its edge fractions, or the face is dropped
 * when that limit dwarfs its area. Then, walking the edge-phase loop, every set of recorded faces
 * meeting at one edge is given a single common fraction for that edge. The limit step runs first,
 * so it reads the edge fractions before they are reconciled.
 */
#include "conformal/finishing_pass.h"

#include <algorithm>

#include "core/medium_index.h"
#include "core/tolerance.h"

namespace {

void clear_edges(FaceRecord& record) { record.edge_fraction = {0.0f, 0.0f, 0.0f, 0.0f}; }

// A face counts as metal-backed only when it has a positive surface length, its medium index lies
// below the special indices and inside the media list, and that medium passes the all_kinds check
// for lossy metal.
bool is_metal_backed(const FaceRecord& record, const SimulationSpec& spec) {
    const uint16_t m = record.medium_index;
    return record.surface_length > 0.0f && m < MEDIUM_INDEX_VACUUM && m < spec.media.size() &&
           spec.media[m]->all_kinds(ComponentKind::LossyMetal);
}

// A fraction as the edge reconciliation compares it: negative and NaN values count as 0.
float usable(float fraction) { return fraction > 0.0f ? fraction : 0.0f; }

}  // namespace

void limit_face_record(FaceRecord& record, const SimulationSpec& spec) {
    const float s = std::max(1.0f, 1.0f / spec.courant_scaling);
    float f = record.area_fraction;
    const bool metal_backed = is_metal_backed(record, spec);

    // With a negligible area, a plain face is closed outright, edges included. A metal-backed face
    // goes on with area 0, so its surface term can still decide the outcome.
    if (f < NEGLIGIBLE_SHARE) {
        record.area_fraction = 0.0f;
        if (!metal_backed) {
            clear_edges(record);
            return;
        }
        f = 0.0f;
    }

    float largest_ratio = 0.0f;
    for (int k = 0; k < 4; ++k) {
        float reference = record.edge_reference[k];
        // Edges fuller than FULLY_OPEN_SHARE are measured against a reference of at most 1.
        if (record.edge_fraction[k] > FULLY_OPEN_SHARE) reference = std::min(reference, 1.0f);
        float ratio = record.edge_fraction[k] / reference;
        // The first ratio seeds the maximum, with a negative or NaN ratio read as 0. A later NaN
        // ratio leaves the maximum unchanged, because the comparison inside std::max fails.
        if (k == 0) {
            if (!(ratio > 0.0f)) ratio = 0.0f;
            largest_ratio = ratio;
        } else {
            largest_ratio = std::max(largest_ratio, ratio);
        }
    }
    const float inverse_square = static_cast<float>((1.0 / double(s)) / double(s));
    // Example: a courant_scaling of 1 gives s = 1, and a largest ratio of 0.95 gives limit =
    // min(1, 0.95 / 1.9) = 0.5.
    float limit = std::min(1.0f, inverse_square * largest_ratio / 1.9f);

    if (metal_backed) {
        const float t = spec.media[record.medium_index]->lossy_metal_constant * record.surface_length;
        // The face is dropped when 1% of the limit exceeds its area plus the metal term; otherwise
        // that term is subtracted from the limit.
        if (limit * 0.01f > f + t) {
            record.area_fraction = 0.0f;
            record.surface_length = 0.0f;
            clear_edges(record);
            return;
        }
        limit -= t;
    } else if (limit * 0.01f > f) {
        record.area_fraction = 0.0f;
        clear_edges(record);
        return;
    }
    // The area is only ever raised. After the metal subtraction the limit may fall below f,
    // leaving the area unchanged.
    if (limit > f) record.area_fraction = limit;
}

void finish_face_records(ConformalData& data, const SimulationSpec& spec, const LoopDescription& edge_loop,
                         const IndexBox& span) {
    // Every record is limited first, even when any_record is false.
    for (FaceRecord& record : data.face_records) limit_face_record(record, spec);
    if (!data.any_record) return;

    // These are the span's lower bounds along x, y and z, used to turn global loop indices into
    // local cell indices.
    const std::array<int64_t, 3> begin = {span[0], span[2], span[4]};
    // Per-cell lists cover the subdomain's cells only; faces of cells beyond them carry no data.
    auto inside = [&](const std::array<int64_t, 3>& local) {
        for (int a = 0; a < 3; ++a)
            if (local[a] < 0 || local[a] >= data.extents[a]) return false;
        return true;
    };

    for (int64_t x = edge_loop.lower(0); x < edge_loop.upper(0); ++x)
        for (int64_t y = edge_loop.lower(1); y < edge_loop.upper(1); ++y)
            for (int64_t z = edge_loop.lower(2); z < edge_loop.upper(2); ++z) {
                const std::array<int64_t, 3> c = {x - begin[0], y - begin[1], z - begin[2]};
                if (!inside(c)) continue;
                const auto& flags = data.edge_face_flags[data.cell_index(c[0], c[1], c[2])];
                for (int j = 0; j < 3; ++j) {
                    // u and v are the two other axes in cyclic order; for j = 0 they are z and y.
                    const int u = (j + 2) % 3;
                    const int v = (j + 1) % 3;
                    // The four faces around the edge along j: (cell, face normal) for flags 0..3.
                    std::array<int64_t, 3> c_minus_u = c, c_minus_v = c;
                    c_minus_u[u] -= 1;
                    c_minus_v[v] -= 1;
                    const std::array<std::pair<std::array<int64_t, 3>, int>, 4> faces = {
                        {{c, u}, {c_minus_u, v}, {c_minus_v, u}, {c, v}}};

                    std::array<float*, 4> entries{};
                    int count = 0;
                    bool negligible = false;
                    float largest = 0.0f;
                    for (int q = 0; q < 4; ++q) {
                        // A face takes part only when it is flagged, lies inside the lists and has
                        // a record whose masked index is in range.
                        if (flags[4 * j + q] == 0 || !inside(faces[q].first)) continue;
                        const auto& cell = faces[q].first;
                        const uint32_t id = data.face_record_ids[data.cell_index(cell[0], cell[1], cell[2])][faces[q].second];
                        if (!(id & FACE_HAS_RECORD_BIT)) continue;
                        const uint32_t record = id & FACE_RECORD_INDEX_MASK;
                        if (record >= data.face_records.size()) continue;
                        // Each face keeps edge q's fraction in slot q of its own record.
                        float* entry = &data.face_records[record].edge_fraction[q];
                        entries[count++] = entry;
                        const float value = usable(*entry);
                        negligible = negligible || value < NEGLIGIBLE_SHARE;
                        largest = std::max(largest, value);
                    }
                    // Example: fractions 0.3 and 0.7 both become 0.7, while 0.3 and 0.0001 both
                    // become 0. A lone negative or NaN fraction also becomes 0.
                    for (int k = 0; k < count; ++k) *entries[k] = negligible ? 0.0f : largest;
                }
            }
}
