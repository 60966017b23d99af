#pragma once

#include <array>
#include <numbers>
#include <cstdint>
#include <vector>

#include "core/angles.h"
#include "core/index_box.h"

// The wedge angles a conductor edge is corrected for are those of a right-angle edge
// (RIGHT_ANGLE) and of a sheet's rim (0). A face without a wedge carries NO_WEDGE_ANGLE, pi in
// float32.
inline constexpr float NO_WEDGE_ANGLE = std::numbers::pi_v<float>;

// Conductor measurements of one primal cell face.
struct FaceRecord {
    float area_fraction = 0.0f;              // share of the face area outside the conductor
    uint16_t medium_index = 0;               // the conductor's medium
    std::array<float, 4> edge_fraction{};    // open length share of each edge, once around the face
    std::array<float, 4> edge_reference{};   // permittivity of each edge's open medium, at least 1
    std::array<uint16_t, 4> edge_medium{};   // medium filling each edge's open part
    int32_t axis = 0;                        // axis of a conductor wedge along the face
    float wedge_angle = NO_WEDGE_ANGLE;      // 0 or RIGHT_ANGLE for a wedge
    float wedge_param_e = 0.0f;
    float wedge_param_h = 0.0f;
    float surface_length = 0.0f;             // conductor surface length per unit face area
};

// Bits of a face_record_ids word.
inline constexpr uint32_t FACE_RECORD_INDEX_MASK = 0x3FFFFFFFu;
inline constexpr uint32_t FACE_CLOSED_BIT = 1u << 30;
inline constexpr uint32_t FACE_HAS_RECORD_BIT = 1u << 31;

// Per-subdomain data of the conformal conductor phases. The per-cell lists hold an entry per cell
// of `extents`, the node list one per node of node_extents(), both row-major (Extents::index).
struct ConformalData {
    Extents extents{};
    bool any_record = false;
    std::vector<FaceRecord> face_records;
    std::vector<std::array<uint32_t, 3>> face_record_ids;   // per cell, faces normal to x, y, z
    std::vector<std::array<uint8_t, 12>> edge_face_flags;   // per cell, four bytes per edge axis
    std::vector<uint32_t> node_values;

    std::size_t cell_index(int64_t ix, int64_t iy, int64_t iz) const { return extents.index(ix, iy, iz); }
    // One node more than cells along every axis.
    Extents node_extents() const { return {{extents[0] + 1, extents[1] + 1, extents[2] + 1}}; }

    // The per-cell lists hold an entry for every cell of `span` (whose structure map, and so its
    // cell count, could be sized).
    bool cell_lists_fit(const IndexBox& span) const {
        const auto cells = static_cast<std::size_t>(extents_of(span).count());
        return extents == extents_of(span) && face_record_ids.size() == cells && edge_face_flags.size() == cells;
    }
    // The node list holds an entry for every node of `span`.
    bool node_list_fits(const IndexBox& span) const {
        return extents == extents_of(span) && node_values.size() == static_cast<std::size_t>(node_extents().count());
    }
};
