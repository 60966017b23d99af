#include "pipeline/compute_driver.h"

#include <algorithm>

#include "assembly/cell_assembler.h"
#include "averaging/average_cells.h"
#include "conformal/conformal_data.h"
#include "conformal/conformal_faces.h"
#include "conformal/edge_singularities.h"
#include "conformal/finishing_pass.h"
#include "core/checked_size.h"
#include "core/memory_check.h"
#include "grid/cell_loop.h"
#include "grid/widened_span.h"
#include "paint/structure_map.h"

namespace {

bool edge_correction_requested(const SimulationSpec& spec) {
    return spec.subpixel.pec_edge_singularity_correction || spec.subpixel.lossy_metal_edge_singularity_correction;
}

// The list sizes of one subdomain, each checked to be one that can be held.
struct SubdomainSizes {
    int64_t nx = 0, ny = 0, nz = 0;
    int64_t cells = 0;
    int64_t map_entries = 0;
    int64_t nodes = 0;
};

SubdomainSizes subdomain_sizes(const IndexBox& span) {
    SubdomainSizes s;
    s.nx = checked_extent(span[0], span[1]);
    s.ny = checked_extent(span[2], span[3]);
    s.nz = checked_extent(span[4], span[5]);
    s.cells = checked_product({s.nx, s.ny, s.nz});
    s.map_entries = StructureMap::entry_count(span);
    s.nodes = checked_product({checked_sum(s.nx, 1), checked_sum(s.ny, 1), checked_sum(s.nz, 1)});
    return s;
}

void allocate_conformal_lists(ConformalData& conformal, const SubdomainSizes& sizes) {
    conformal.extents = {{sizes.nx, sizes.ny, sizes.nz}};
    const double cells = double(sizes.cells);
    check_memory(cells * 12);
    conformal.face_record_ids.assign(static_cast<std::size_t>(sizes.cells), {0, 0, 0});
    check_memory(cells * 12);
    conformal.edge_face_flags.assign(static_cast<std::size_t>(sizes.cells), {});
    check_memory(double(sizes.nodes) * 4);
    conformal.node_values.assign(static_cast<std::size_t>(sizes.nodes), 0u);
}

}  // namespace

bool paints_frames_separately(const SimulationSpec& spec) {
    if (!spec.has_conformal_metal || !edge_correction_requested(spec)) return false;
    for (const auto& structure : spec.structures)
        if (structure->modal_pec_frame) return true;
    return false;
}

SlabShape slab_shape(const IndexBox& span, int64_t frequencies, int64_t slab_bytes) {
    const SubdomainSizes sizes = subdomain_sizes(span);
    // Sized for one frequency when there is none, so that the cells are still visited.
    const int64_t cell_bytes = checked_product({std::max<int64_t>(frequencies, 1), 2 * 9 * 8});
    const int64_t budget = std::max<int64_t>(slab_bytes / cell_bytes, 1);
    const int64_t layer = std::max<int64_t>(checked_product({sizes.ny, sizes.nz}), 1);
    if (layer <= budget) return {std::clamp<int64_t>(budget / layer, 1, std::max<int64_t>(sizes.nx, 1)), sizes.ny};
    return {1, std::clamp<int64_t>(budget / std::max<int64_t>(sizes.nz, 1), 1, std::max<int64_t>(sizes.ny, 1))};
}

PreparedSubdomain prepare_subdomain(const SchemeSet& schemes, int threads, const Grid& grid,
                                    const SimulationSpec& spec, const IndexBox& span, const std::vector<float>& freqs) {
    subdomain_sizes(span);

    // With conformal metals the map and the face data also cover the layer of cells just below
    // the span: an electric edge on the span's lower side lies in faces of those cells, and the
    // edge's fraction is reconciled over all faces that hold it, whatever the partition.
    // The edge detection also looks half a cell beyond every node, so with it the data cover the
    // layer just above the span as well: the nodes on the span's upper side then see the media
    // around them, as they do in the subdomain that holds those media.
    IndexBox data_span = span;
    if (spec.has_conformal_metal) {
        data_span = widened_below(span);
        if (edge_correction_requested(spec)) data_span = widened_above(data_span, grid);
    }
    const SubdomainSizes data_sizes = subdomain_sizes(data_span);

    const bool separate_frames = paints_frames_separately(spec);
    require(threads >= 1);
    check_memory(double(data_sizes.map_entries) * 4);
    PreparedSubdomain prepared{span, StructureMap(data_span), {}};
    StructureMap& map = prepared.map;
    build_structure_map(map, grid, spec.structures, threads, spec,
                        separate_frames ? PaintMode::WithoutModalFrames : PaintMode::All);

    if (spec.has_conformal_metal) {
        ConformalData& conformal = prepared.conformal;
        allocate_conformal_lists(conformal, data_sizes);

        if (edge_correction_requested(spec) && !freqs.empty()) {
            const float centre_frequency = (freqs.front() + freqs.back()) * 0.5f;
            const IndexBox extended = {data_span[0], data_span[1] + 1, data_span[2],
                                   data_span[3] + 1, data_span[4], data_span[5] + 1};
            const LoopDescription edge_loop = make_loop_description(data_span, map.reach, true);
            correct_edge_singularities(spec, map, grid, conformal, edge_loop, threads, centre_frequency, extended);
        }
        if (separate_frames)
            build_structure_map(map, grid, spec.structures, threads, spec, PaintMode::OnlyModalFrames);

        const LoopDescription face_loop = make_loop_description(data_span, map.reach, false);
        collect_conformal_faces(spec, map, grid, conformal, face_loop, threads, schemes, data_span);
        finish_face_records(conformal, spec, make_loop_description(data_span, map.reach, true), data_span);
    }
    return prepared;
}

void compute_slabs(const PreparedSubdomain& prepared, const SchemeSet& schemes, int threads,
                   const Grid& grid, const SimulationSpec& spec, const std::vector<float>& freqs, int64_t slab_bytes,
                   const SlabConsumer& consume) {
    const IndexBox& span = prepared.span;
    const StructureMap& map = prepared.map;
    const SubdomainSizes sizes = subdomain_sizes(span);
    const auto frequencies = static_cast<int64_t>(freqs.size());
    if (sizes.cells == 0) return;

    // The cells are averaged and handed on one slab at a time. A slab that no structure reaches
    // is identity throughout and is handed on without any averaging.
    const SlabShape shape = slab_shape(span, frequencies, slab_bytes);
    check_memory(double(checked_product({shape.x, shape.y, sizes.nz, std::max<int64_t>(frequencies, 1), 144})));
    CoefficientSlab slab;
    CellAssembler assembler(spec, freqs, slab);
    for (int64_t x = span[0]; x < span[1]; x += shape.x) {
        for (int64_t y = span[2]; y < span[3]; y += shape.y) {
            const IndexBox box = {{x, std::min(x + shape.x, span[1]), y, std::min(y + shape.y, span[3]), span[4], span[5]}};
            // The averaging writes every cell of its loop: the cells of the box that structures
            // reach.
            const LoopDescription loop = make_loop_description(box, map.reach, false);
            if (!loop.box.empty()) {
                reset_slab_around(slab, box, frequencies, loop.box);
                average_cells(spec, map, grid, prepared.conformal, loop, threads, schemes, assembler);
            } else {
                reset_slab(slab, box, frequencies);
            }
            consume(slab);
        }
    }
}

void compute_subdomain_slabs(const SchemeSet& schemes, int threads, const Grid& grid,
                             const SimulationSpec& spec, const IndexBox& span, const std::vector<float>& freqs,
                             int64_t slab_bytes, const SlabConsumer& consume) {
    const PreparedSubdomain prepared = prepare_subdomain(schemes, threads, grid, spec, span, freqs);
    compute_slabs(prepared, schemes, threads, grid, spec, freqs, slab_bytes, consume);
}

void compute_subdomain(const SchemeSet& schemes, int threads, const Grid& grid,
                       const SimulationSpec& spec, const IndexBox& span, const std::vector<float>& freqs,
                       CoefficientSet& coefficients) {
    const SubdomainSizes sizes = subdomain_sizes(span);
    coefficients.resize(freqs.size());
    for (FrequencyBlock& block : coefficients) {
        block.extents = {{sizes.nx, sizes.ny, sizes.nz}};
        check_memory(double(sizes.cells) * 144);
        block.cells.assign(static_cast<std::size_t>(sizes.cells), CellCoefficients::identity());
    }
    compute_subdomain_slabs(
        schemes, threads, grid, spec, span, freqs, DEFAULT_SLAB_BYTES, [&](const CoefficientSlab& slab) {
            for (int64_t f = 0; f < slab.frequencies; ++f) {
                FrequencyBlock& block = coefficients[static_cast<std::size_t>(f)];
                for (int64_t ix = slab.box[0]; ix < slab.box[1]; ++ix)
                    for (int64_t iy = slab.box[2]; iy < slab.box[3]; ++iy)
                        for (int64_t iz = slab.box[4]; iz < slab.box[5]; ++iz) {
                            auto& values = block.cells[block.index(ix - span[0], iy - span[2], iz - span[4])].values;
                            const std::size_t at = slab.offset(f, ix, iy, iz);
                            std::copy_n(slab.eps.begin() + static_cast<std::ptrdiff_t>(at), 9, values.begin());
                            std::copy_n(slab.mu.begin() + static_cast<std::ptrdiff_t>(at), 9, values.begin() + 9);
                        }
            }
        });
}
