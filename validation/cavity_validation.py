"""Resonances of perfectly conducting cavities for every conductor treatment of the generator.

For every cavity, resolution and centre offset the generator writes a coefficient file under each
conductor treatment (the "pec" method, subpixel scheme, courant_scaling and any further "pec"
settings), and the Yee-grid eigen solver (cavity_yee.py) finds the lowest resonances:

- the circular cavity of radius 1 in a slab (TM: 6 modes against the zeros of J_m; TE: 7 modes
  against the zeros of J_m'), the relative error of omega R / c, RMS over the modes and offsets;
- the spherical cavity of radius 1 (11 modes: TM_1, TM_2, TE_1);
- a rectangular cavity in a slab whose walls lie a fraction of a cell off the grid lines, against
  the same treatment with the walls on the grid lines (8 TM and 8 TE modes, the largest deviation);
- the solver check: rectangular cavities with walls on grid lines, in a slab and in three
  dimensions, against the closed-form discrete Yee resonances.

For every run it also reports the largest eigenvalue of the discrete operator over the empty
grid's (sum over the axes of 4 / h^2): a ratio above 1 is a time step below the uniform grid's.

Besides the generator's treatments a plan holds prototypes: stability limits applied in Python
(cavity_stabilisation.py) to the exact face and edge shares of the cavity (cavity_shares.py) or
to the generator's own shares without any limit (its output at courant_scaling 1e-4).

Usage:
  python validation/cavity_validation.py [--quick] [--out FOLDER] [--treatment SPEC ...]
SPEC is method:scheme:courant_scaling[:key=value...], for example
  PECConformal:1:1:stability_limit=WallPreserving
and adds a generator treatment to every cavity of the plan. It writes cavities.md (the tables),
cavities.png (the plot), cavities.json (every summarised figure) and cavities.log (progress, time
and load) into the output folder (default: validation/results/cavities).
"""

import argparse
import json
import os
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import cavity_exact  # noqa: E402
import cavity_face_edge  # noqa: E402
import cavity_scenes  # noqa: E402
import cavity_shares  # noqa: E402
import cavity_stabilisation  # noqa: E402
import cavity_yee  # noqa: E402
from cavity_scenes import Cavity, Job, Treatment  # noqa: E402

MODES = {"TM": 6, "TE": 7}
SPHERE_MODES = 11
RECTANGLE_MODES = {"TM": 8, "TE": 8}
UNLIMITED_SCALING = 1e-4  # s = 10^4: the generator's floor R / (1.9 s^2) no longer raises any face


@dataclass(frozen=True)
class Prototype:
    """A stability limit of cavity_stabilisation.py applied in Python to exact shares ("exact")
    or to the generator's shares without a limit ("generator")."""
    design: str
    source: str = "exact"
    courant_scaling: float = 1.0

    @property
    def label(self):
        text = f"{self.design} ({self.source})"
        return text if self.courant_scaling == 1.0 else f"{text} cs{self.courant_scaling:g}"


GENERATOR = (Treatment("Staircasing"), Treatment("HeuristicPECStaircasing"),
             Treatment("PECConformal", 0), Treatment("PECConformal", 0, 0.5), Treatment("PECConformal", 0, 0.25),
             Treatment("PECConformal", 1), Treatment("PECConformal", 1, 0.5), Treatment("PECConformal", 1, 0.25))
PROTOTYPES = (Prototype("unlimited"), Prototype("AreaFloor"), Prototype("EdgeLoading"), Prototype("Split"),
              Prototype("AreaBorrowing"), Prototype("BorrowThenLoad"), Prototype("BorrowAnyThenLoad"),
              Prototype("unlimited", "generator"), Prototype("AreaFloor", "generator"),
              Prototype("BorrowAnyThenLoad", "generator"), Prototype("BorrowAnyThenLoad", "exact", 0.5))


@dataclass(frozen=True)
class Plan:
    circle: tuple  # cells per radius
    circle_offsets: int
    sphere: tuple
    sphere_offsets: int
    rectangle_cells: int
    rectangle_shifts: tuple  # wall offsets from the grid lines, in cells
    treatments: tuple = GENERATOR
    prototypes: tuple = PROTOTYPES
    sphere_treatments: tuple = None  # default: the same as the circle's
    sphere_prototypes: tuple = None
    fit_from: int = 16  # coarsest circle resolution in the fitted order
    seed: int = 2025

    def with_treatments(self, extra):
        return Plan(**{**self.__dict__, "treatments": self.treatments + tuple(extra),
                       "sphere_treatments": None if self.sphere_treatments is None
                       else self.sphere_treatments + tuple(extra)})


FULL = Plan(circle=(8, 12, 16, 24, 32, 48, 64), circle_offsets=4, sphere=(6, 8, 10, 12, 14), sphere_offsets=2,
            rectangle_cells=16, rectangle_shifts=(1e-4, 1e-2, 0.25),
            sphere_treatments=(Treatment("Staircasing"), Treatment("HeuristicPECStaircasing"),
                               Treatment("PECConformal", 0), Treatment("PECConformal", 1),
                               Treatment("PECConformal", 1, 0.5), Treatment("PECConformal", 1, 0.25)),
            sphere_prototypes=(Prototype("unlimited"), Prototype("AreaFloor"), Prototype("EdgeLoading"),
                               Prototype("BorrowThenLoad"), Prototype("BorrowAnyThenLoad"),
                               Prototype("BorrowAnyThenLoad", "generator")))
# The tests' plan: two circle resolutions, one coarse sphere, the off-grid rectangle.
QUICK = Plan(circle=(16, 32), circle_offsets=2, sphere=(6,), sphere_offsets=1, rectangle_cells=16,
             rectangle_shifts=(1e-4,), fit_from=16,
             treatments=(Treatment("Staircasing"), Treatment("PECConformal", 1), Treatment("PECConformal", 1, 0.25)),
             prototypes=(Prototype("unlimited"), Prototype("AreaFloor"), Prototype("BorrowAnyThenLoad"),
                         Prototype("BorrowAnyThenLoad", "generator")))


def parse_treatment(text):
    """method:scheme:courant_scaling[:key=value...] -> Treatment."""
    method, scheme, scaling, *options = text.split(":")
    pairs = tuple(tuple(option.split("=", 1)) for option in options)
    return Treatment(method, int(scheme), float(scaling), pairs)


def offsets(rng, cells, count, dimensions):
    """Centre offsets uniform within half a cell on every axis (the first one 0 along unused axes)."""
    h = 1.0 / cells
    values = rng.uniform(-h / 2, h / 2, size=(count, 3))
    values[:, dimensions:] = 0.0
    return [tuple(float(x) for x in row) for row in values]


def coefficient_sets(cavity, treatments, prototypes, folder):
    """{label: (eps, mu)} for every generator treatment and prototype on one cavity."""
    needs_raw = any(p.source == "generator" for p in prototypes)
    raw = Treatment("PECConformal", 1, UNLIMITED_SCALING)
    jobs = [Job(cavity, t) for t in treatments] + ([Job(cavity, raw)] if needs_raw else [])
    with tempfile.TemporaryDirectory(dir=folder) as work:
        files = cavity_scenes.generate(jobs, work)
        coefficients = [cavity_scenes.read_coefficients(f) for f in files]
    sets = {t.label: c for t, c in zip(treatments, coefficients)}
    sources = {}
    if needs_raw:
        sources["generator"] = cavity_face_edge.from_coefficients(*coefficients[-1])
    if any(p.source == "exact" for p in prototypes):
        sources["exact"] = exact_shares(cavity)
    for p in prototypes:
        design = cavity_stabilisation.DESIGNS[p.design]
        sets[p.label] = cavity_face_edge.to_coefficients(design(sources[p.source], p.courant_scaling))
    return sets


def exact_shares(cavity):
    grid = cavity.grid()
    if cavity.kind == "circle":
        return cavity_shares.circle(grid, cavity.offset)
    if cavity.kind == "sphere":
        return cavity_shares.sphere(grid, cavity.offset)
    low = cavity.offset[:2]
    return cavity_shares.rectangle(grid, low, (low[0] + cavity.size[0], low[1] + cavity.size[1]))


def solve(cavity, eps, mu):
    """({polarisation: omega array}, {polarisation: largest eigenvalue / empty grid's})."""
    h = cavity.spacing
    spacing = (h, h, h)
    if cavity.slab:
        counts = MODES if cavity.kind == "circle" else RECTANGLE_MODES
        omegas, largest = cavity_yee.slab_resonances(eps, mu, spacing, counts)
        empty = cavity_yee.empty_largest(2, spacing)
        return omegas, {p: v / empty for p, v in largest.items()}
    exact = reference(cavity)["3D"]
    shift = 0.5 * (exact[0] ** 2 + exact[-1] ** 2)
    omegas, largest = cavity_yee.volume_resonances(eps, mu, spacing, len(exact), shift)
    return {"3D": omegas}, {"3D": largest / cavity_yee.empty_largest(3, spacing)}


def reference(cavity):
    """The closed-form resonances each polarisation is compared with."""
    h = cavity.spacing
    if cavity.kind == "circle":
        return {p: cavity_exact.circle(p, n) for p, n in MODES.items()}
    if cavity.kind == "sphere":
        return {"3D": cavity_exact.sphere(SPHERE_MODES)}
    if cavity.kind == "rectangle":
        return {p: cavity_exact.rectangle_slab(cavity.size[:2], (h, h), p, n) for p, n in RECTANGLE_MODES.items()}
    return {"3D": cavity_exact.rectangle_volume(cavity.size, (h, h, h), 10)}


def run_cavity(cavity, treatments, prototypes, folder, records, extra=None):
    """Solves every treatment and prototype on one cavity and appends one record per label and
    polarisation: relative errors against the closed form, and the eigenvalue ratio."""
    exact = reference(cavity)
    for label, (eps, mu) in coefficient_sets(cavity, treatments, prototypes, folder).items():
        omegas, largest = solve(cavity, eps, mu)
        for polarisation, values in omegas.items():
            records.append({"kind": cavity.kind, "cells": cavity.cells, "offset": list(cavity.offset),
                            "label": label, "polarisation": polarisation, **(extra or {}),
                            "omega": values.tolist(),
                            "errors": (values / exact[polarisation] - 1).tolist(),
                            "largest_ratio": largest[polarisation]})


def run(plan, folder, log=print):
    """Runs a plan; returns (records, summary)."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    rng = np.random.default_rng(plan.seed)
    records = []
    started = time.time()

    # Solver check: cavities with walls on grid lines, against the closed form.
    for cavity in (Cavity("rectangle", plan.rectangle_cells), Cavity("box", 8, size=(1.0, 0.75, 0.5))):
        run_cavity(cavity, (Treatment("Staircasing"), Treatment("PECConformal", 1)), (), folder, records,
                   {"study": "aligned"})
    log(f"aligned cavities done ({time.time() - started:.0f} s)")

    for cells in plan.circle:
        for offset in offsets(rng, cells, plan.circle_offsets, 2):
            run_cavity(Cavity("circle", cells, offset), plan.treatments, plan.prototypes, folder, records)
        log(f"circle {cells} done ({time.time() - started:.0f} s)")
    sphere_treatments = plan.sphere_treatments or plan.treatments
    sphere_prototypes = plan.prototypes if plan.sphere_prototypes is None else plan.sphere_prototypes
    for cells in plan.sphere:
        for offset in offsets(rng, cells, plan.sphere_offsets, 3):
            run_cavity(Cavity("sphere", cells, offset), sphere_treatments, sphere_prototypes, folder, records)
        log(f"sphere {cells} done ({time.time() - started:.0f} s)")
    for shift in (0.0,) + tuple(plan.rectangle_shifts):
        offset = (shift / plan.rectangle_cells, shift / plan.rectangle_cells, 0.0)
        run_cavity(Cavity("rectangle", plan.rectangle_cells, offset), plan.treatments,
                   tuple(p for p in plan.prototypes if p.source == "exact"), folder, records,
                   {"study": "off-grid", "shift": shift})
    log(f"rectangles done ({time.time() - started:.0f} s)")
    return records, summarise(records, plan)


def rms(values):
    return float(np.sqrt(np.mean(np.square(values))))


def fitted_order(cells, errors):
    """Least-squares slope of -log(error) against log(cells)."""
    return float(-np.polyfit(np.log(cells), np.log(errors), 1)[0])


def summarise(records, plan):
    """Per cavity and polarisation: per label the RMS error at each resolution, the mean signed
    error, the fitted order and the largest eigenvalue ratio; the off-grid deviations; the
    solver check."""
    summary = {"convergence": {}, "off_grid": {}, "aligned": {}}
    for record in records:
        if record.get("study") == "aligned":
            key = f"{record['kind']} {record['polarisation']} {record['label']}"
            summary["aligned"][key] = float(np.max(np.abs(record["errors"])))
    for kind in ("circle", "sphere"):
        chosen = [r for r in records if r["kind"] == kind and "study" not in r]
        for polarisation in sorted({r["polarisation"] for r in chosen}):
            table = {}
            for label in dict.fromkeys(r["label"] for r in chosen):
                rows = [r for r in chosen if r["label"] == label and r["polarisation"] == polarisation]
                cells = sorted({r["cells"] for r in rows})
                errors = [rms([e for r in rows if r["cells"] == n for e in r["errors"]]) for n in cells]
                signed = [float(np.mean([e for r in rows if r["cells"] == n for e in r["errors"]])) for n in cells]
                largest = [max(r["largest_ratio"] for r in rows if r["cells"] == n) for n in cells]
                fit = [i for i, n in enumerate(cells) if kind == "sphere" or n >= plan.fit_from]
                order = fitted_order([cells[i] for i in fit], [errors[i] for i in fit]) if len(fit) > 1 else None
                overall = fitted_order(cells, errors) if len(cells) > 1 else None
                table[label] = {"cells": cells, "rms": errors, "mean": signed, "largest_ratio": largest,
                                "order": order, "order_all": overall}
            summary["convergence"][f"{kind} {polarisation}"] = table
    aligned = {(r["label"], r["polarisation"]): np.array(r["omega"]) for r in records
               if r.get("study") == "off-grid" and r["shift"] == 0.0}
    for record in records:
        if record.get("study") == "off-grid" and record["shift"] > 0:
            on_lines = aligned[(record["label"], record["polarisation"])]
            deviation = float(np.max(np.abs(np.array(record["omega"]) / on_lines - 1)))
            key = f"{record['label']}"
            summary["off_grid"].setdefault(key, {})[f"{record['polarisation']} {record['shift']:g}"] = deviation
            summary["off_grid"][key][f"largest {record['polarisation']} {record['shift']:g}"] = record["largest_ratio"]
    return summary


def markdown(summary, plan):
    """The tables of the README section."""
    lines = []
    for name, table in summary["convergence"].items():
        cells = next(iter(table.values()))["cells"]
        lines.append(f"#### {name}: RMS relative error of omega R / c, fitted order, "
                     "largest eigenvalue / empty grid's\n")
        fit = f"{cells[0] if name.startswith('sphere') else plan.fit_from}+"
        lines.append("| treatment | " + " | ".join(str(n) for n in cells) +
                     f" | order ({fit}) | order (all) | mean sign | largest eigenvalue |")
        lines.append("|---|" + "---|" * (len(cells) + 4))
        for label, row in table.items():
            order, overall = ("—" if x is None else f"{x:.2f}" for x in (row["order"], row["order_all"]))
            sign = "−" if all(m < 0 for m in row["mean"]) else ("+" if all(m > 0 for m in row["mean"]) else "±")
            lines.append(f"| {label} | " + " | ".join(f"{e:.2e}" for e in row["rms"]) +
                         f" | {order} | {overall} | {sign} | {max(row['largest_ratio']):.4g} |")
        lines.append("")
    if summary["off_grid"]:
        shifts = list(plan.rectangle_shifts)
        lines.append(f"#### Rectangle with walls a fraction of a cell off the grid lines "
                     f"({plan.rectangle_cells} cells per µm): "
                     "largest relative deviation from the same treatment with the walls on the grid lines\n")
        lines.append("| treatment | " + " | ".join(f"TM {s:g}" for s in shifts) + " | " +
                     " | ".join(f"TE {s:g}" for s in shifts) + " | largest eigenvalue |")
        lines.append("|---|" + "---|" * (2 * len(shifts) + 1))
        for label, row in summary["off_grid"].items():
            largest = max(v for k, v in row.items() if k.startswith("largest"))
            lines.append(f"| {label} | " + " | ".join(f"{row[f'TM {s:g}']:.1e}" for s in shifts) + " | " +
                         " | ".join(f"{row[f'TE {s:g}']:.1e}" for s in shifts) + f" | {largest:.4g} |")
        lines.append("")
    if summary["aligned"]:
        worst = max(summary["aligned"].values())
        lines.append(f"Solver check: cavities with walls on grid lines (slab TM and TE, 3D box; Staircasing and "
                     f"PECConformal) match the closed-form discrete Yee resonances to {worst:.1e}.\n")
    return "\n".join(lines)


PLOTTED = ("Staircasing", "Heuristic", "Conformal s1", "Conformal s1 cs0.5", "Conformal s1 cs0.25", "unlimited (exact)",
           "EdgeLoading (exact)", "BorrowAnyThenLoad (exact)", "BorrowAnyThenLoad (generator)")


def plot(summary, path, labels=PLOTTED):
    """Error against resolution for the generator's treatments and the main prototypes (the
    tables hold the rest); prototypes dashed."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    panels = list(summary["convergence"].items())
    figure, axes = plt.subplots(1, len(panels), figsize=(4.6 * len(panels) + 2.6, 4.2), squeeze=False)
    colours = plt.get_cmap("tab10")
    for axis, (name, table) in zip(axes[0], panels):
        for number, label in enumerate(labels):
            if label in table:
                row = table[label]
                axis.loglog(row["cells"], row["rms"], "--" if "(" in label else "-", marker="o", markersize=3,
                            color=colours(number % 10), label=label)
        axis.set_title(name)
        axis.set_xlabel("cells per radius")
        axis.grid(True, which="both", alpha=0.3)
    axes[0][0].set_ylabel("RMS relative error of omega R / c")
    handles, names = axes[0][0].get_legend_handles_labels()
    figure.legend(handles, names, loc="center right", fontsize=8)
    figure.tight_layout(rect=(0, 0, 1 - 2.4 / (4.6 * len(panels) + 2.6), 1))
    figure.savefig(path, dpi=110)
    plt.close(figure)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="the tests' plan")
    parser.add_argument("--out", default=str(Path(__file__).resolve().parent / "results" / "cavities"))
    parser.add_argument("--treatment", action="append", default=[], help="an extra generator treatment")
    args = parser.parse_args(argv)
    plan = (QUICK if args.quick else FULL).with_treatments(parse_treatment(t) for t in args.treatment)
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    lines = []

    def log(text):
        print(text, flush=True)
        lines.append(text)

    log(f"load average at the start: {os.getloadavg()[0]:.1f} (2 cores)")
    started = time.time()
    _, summary = run(plan, out, log=log)
    summary["seconds"] = time.time() - started
    log(f"took {summary['seconds']:.0f} s; load average at the end: {os.getloadavg()[0]:.1f}")
    (out / "cavities.json").write_text(json.dumps(summary, indent=1))
    (out / "cavities.md").write_text(markdown(summary, plan))
    (out / "cavities.log").write_text("\n".join(lines) + "\n")
    plot(summary, out / "cavities.png")
    print(markdown(summary, plan))


if __name__ == "__main__":
    main()
