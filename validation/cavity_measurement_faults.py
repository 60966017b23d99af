"""Where the generator's open shares of conductor-cut faces and edges go wrong, and why.

Three measurements on the cavities of cavity_scenes.py, with the generator run without a
stability limit (courant_scaling 1e-4, so its shares arrive in the coefficient file unchanged:
mu = open area of a face, eps = 1 / open share of an edge):

1. A conductor corner inside a face: the rectangular cavity moved by (dx, dy) cells, so that its
   lower left corner lies inside a face. The face's open area from the generator (schemes 0, 1),
   from the model of its analytic measurement (cavity_measurement_model.py, rule "planes"), from
   the mended measurement, and the exact value; over every cut face and edge of the scene, the
   largest difference between model and generator and between each measurement and the exact one.
2. Cut edges of the circular cavity: the share of edges whose open share differs from the exact
   one by more than 1e-2, and the worst edge, for the generator, the model and the mended
   measurement. Edges the generator closes on purpose (those of a face below 2^-11 of open area)
   are counted apart.
3. The effect on resonances: the rectangular cavity moved by 1e-4 cells, against the same cavity
   on the grid lines, with the face and edge shares of each measurement and no limit.

Usage: python validation/cavity_measurement_faults.py [--out FOLDER]
"""

import argparse
import sys
import tempfile
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import cavity_face_edge as fe  # noqa: E402
import cavity_measurement_model as model  # noqa: E402
import cavity_scenes as scenes  # noqa: E402
import cavity_shares as shares  # noqa: E402
import cavity_stabilisation as stabilisation  # noqa: E402
import cavity_yee as yee  # noqa: E402

RAW = 1e-4  # courant_scaling at which the generator's floor raises nothing
CORNERS = ((1e-4, 1e-4), (0.3, 0.1), (0.25, 0.25))
CELLS = 16


def generator_shares(cavity, scheme, folder):
    with tempfile.TemporaryDirectory(dir=folder) as work:
        path, = scenes.generate([scenes.Job(cavity, scenes.Treatment("PECConformal", scheme, RAW))], work)
        return fe.from_coefficients(*scenes.read_coefficients(path))


def shape_of(cavity):
    s = cavity.structure()
    if cavity.kind == "circle":
        return model.Disk((s["x_cent"], s["y_cent"], 0.0), s["radius"])
    return model.Box((s["x_cent"], s["y_cent"], s["z_cent"]), (s["x_span"] / 2, s["y_span"] / 2, s["z_span"] / 2))


def exact_of(cavity):
    if cavity.kind == "circle":
        return shares.circle(cavity.grid(), cavity.offset)
    low = cavity.offset[:2]
    return shares.rectangle(cavity.grid(), low, (low[0] + cavity.size[0], low[1] + cavity.size[1]))


def cut_edges(exact):
    """Every edge of a cut face once: (face axis, cell, entry, edge axis, edge cell)."""
    seen, result = set(), []
    shape = exact.area.shape[1:]
    for j in range(3):
        for cell in map(tuple, np.argwhere(exact.record[j])):
            for entry, (axis, step) in enumerate(fe.face_edges(j)):
                at = tuple(int(x) for x in np.mod(np.add(cell, step), shape))
                if (axis,) + at not in seen:
                    seen.add((axis,) + at)
                    result.append((j, cell, entry, axis, at))
    return result


def model_shares(cavity, exact, rule):
    """The shares of every cut face and edge as the model measures them (exact elsewhere)."""
    shape, grid = shape_of(cavity), cavity.grid()
    area, share = exact.area.copy(), exact.share.copy()
    for j in range(3):
        for cell in map(tuple, np.argwhere(exact.record[j])):
            area[(j,) + cell] = model.face_share(shape, grid, cell, j, rule) or 0.0
    for j, cell, entry, axis, at in cut_edges(exact):
        share[(axis,) + at] = model.edge_share(shape, grid, cell, j, entry, rule)
    return exact.with_shares(area=area, share=share)


def corner_study(folder):
    rows = []
    for dx, dy in CORNERS:
        cavity = scenes.Cavity("rectangle", CELLS, (dx / CELLS, dy / CELLS, 0.0))
        exact = exact_of(cavity)
        generated = {s: generator_shares(cavity, s, folder) for s in (0, 1)}
        planes, mended = model_shares(cavity, exact, "planes"), model_shares(cavity, exact, "mended")
        corner = (2, cavity.margin, cavity.margin, 0)
        kept = generated[1].area > 0  # faces the generator did not close
        edges = [(axis,) + at for _, _, _, axis, at in cut_edges(exact)]
        kept_edges = [e for e in edges if generated[1].share[e] > 0]
        rows.append({
            "corner": (dx, dy), "exact": exact.area[corner], "s0": generated[0].area[corner],
            "s1": generated[1].area[corner], "planes": planes.area[corner], "mended": mended.area[corner],
            "s0 in 240ths": generated[0].area[corner] * 240,
            "model vs s1 faces": float(np.max(np.abs(planes.area - generated[1].area)[exact.record & kept])),
            "model vs s1 edges": max(abs(planes.share[e] - generated[1].share[e]) for e in kept_edges),
            "planes vs exact faces": float(np.max(np.abs(planes.area - exact.area)[exact.record])),
            "mended vs exact faces": float(np.max(np.abs(mended.area - exact.area)[exact.record])),
            "planes vs exact edges": max(abs(planes.share[e] - exact.share[e]) for e in edges),
            "mended vs exact edges": max(abs(mended.share[e] - exact.share[e]) for e in edges),
        })
    return rows


def edge_study(folder, resolutions=(8, 16, 32, 64), count=4, seed=7):
    rng = np.random.default_rng(seed)
    totals = {name: [] for name in ("s0", "s1", "planes", "mended")}
    worst = {name: (0.0, None) for name in totals}
    closed = 0
    for cells in resolutions:
        for _ in range(count):
            offset = tuple(rng.uniform(-0.5, 0.5, 2) / cells) + (0.0,)
            cavity = scenes.Cavity("circle", cells, offset)
            exact = exact_of(cavity)
            generated = {s: generator_shares(cavity, s, folder) for s in (0, 1)}
            measured = {rule: model_shares(cavity, exact, rule) for rule in ("planes", "mended")}
            for _, _, _, axis, at in cut_edges(exact):
                key = (axis,) + at
                truth = exact.share[key]
                if truth in (0.0, 1.0):
                    continue
                if generated[1].share[key] == 0.0 and truth > 0.0:
                    closed += 1  # closed with a negligible face: not a measurement
                    continue
                values = {"s0": generated[0].share[key], "s1": generated[1].share[key],
                          "planes": measured["planes"].share[key], "mended": measured["mended"].share[key]}
                for name, value in values.items():
                    deviation = abs(value - truth)
                    totals[name].append(deviation)
                    if deviation > worst[name][0]:
                        worst[name] = (deviation, (cells, value, truth))
    return {name: {"edges": len(values), "off": float(np.mean(np.array(values) > 1e-2)),
                   "worst": worst[name]} for name, values in totals.items()} | {"closed on purpose": closed}


def resonance_study(folder, shift=1e-4):
    """Largest relative deviation of the 8 TM and 8 TE resonances from the cavity on the grid
    lines, for each measurement's shares with only negligible faces closed."""
    result = {}
    h = 1.0 / CELLS
    aligned = scenes.Cavity("rectangle", CELLS)
    moved = scenes.Cavity("rectangle", CELLS, (shift * h, shift * h, 0.0))
    counts = {"TM": 8, "TE": 8}
    aligned_coefficients = fe.to_coefficients(stabilisation.unlimited(exact_of(aligned)))
    reference, _ = yee.slab_resonances(*aligned_coefficients, (h, h, h), counts)
    exact = exact_of(moved)
    for name, data in (("generator s1", generator_shares(moved, 1, folder)),
                       ("model planes", model_shares(moved, exact, "planes")),
                       ("mended", model_shares(moved, exact, "mended")), ("exact", exact)):
        omegas, _ = yee.slab_resonances(*fe.to_coefficients(stabilisation.unlimited(data)), (h, h, h), counts)
        result[name] = {p: float(np.max(np.abs(omegas[p] / reference[p] - 1))) for p in counts}
    return result


def markdown(corners, edges, resonances):
    lines = ["#### A conductor corner inside a face (rectangle moved by (dx, dy) cells, 16 cells per µm)\n",
             "| corner (dx, dy) | exact | scheme 0 | scheme 1 | model of scheme 1 | mended | "
             "model vs scheme 1, faces / edges | scheme 1 rule vs exact, faces / edges | "
             "mended vs exact, faces / edges |",
             "|---|---|---|---|---|---|---|---|---|"]
    for r in corners:
        lines.append(f"| {r['corner']} | {r['exact']:.4f} | {r['s0']:.4f} ({r['s0 in 240ths']:.1f}/240) | "
                     f"{r['s1']:.4f} | {r['planes']:.4f} | {r['mended']:.4f} | "
                     f"{r['model vs s1 faces']:.1e} / {r['model vs s1 edges']:.1e} | "
                     f"{r['planes vs exact faces']:.3f} / {r['planes vs exact edges']:.3f} | "
                     f"{r['mended vs exact faces']:.3f} / {r['mended vs exact edges']:.3f} |")
    lines += ["", "#### Cut edges of the circular cavity (8 to 64 cells per radius, 4 offsets each)\n",
              "| measurement | edges | off by more than 1e-2 | worst (cells: measured vs exact) |", "|---|---|---|---|"]
    for name in ("s0", "s1", "planes", "mended"):
        row = edges[name]
        deviation, (cells, value, truth) = row["worst"]
        label = {"s0": "scheme 0", "s1": "scheme 1", "planes": "model of scheme 1", "mended": "mended"}[name]
        lines.append(f"| {label} | {row['edges']} | {100 * row['off']:.1f} % | "
                     f"{deviation:.3f} ({cells}: {value:.3f} vs {truth:.3f}) |")
    lines.append(f"\nEdges closed with a face below 2^-11 of open area, left out above: "
                 f"{edges['closed on purpose']}.\n")
    lines += ["#### Rectangle moved by 1e-4 cells, no stability limit: largest deviation from the cavity on the "
              "grid lines\n",
              "| shares | TM | TE |", "|---|---|---|"]
    for name, row in resonances.items():
        lines.append(f"| {name} | {row['TM']:.1e} | {row['TE']:.1e} |")
    return "\n".join(lines) + "\n"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", default=str(Path(__file__).resolve().parent / "results" / "cavities"))
    args = parser.parse_args(argv)
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    text = markdown(corner_study(out), edge_study(out), resonance_study(out))
    (out / "measurement_faults.md").write_text(text)
    print(text)


if __name__ == "__main__":
    main()
