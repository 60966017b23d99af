"""Convergence of photonic band frequencies with resolution, for coefficients from the generator.

For every scene, resolution, lattice offset, dielectric averaging method and subpixel scheme the
generator writes a coefficient file and the Yee-grid eigen solver finds the lowest bands at the
zone-boundary points. Next to the generator's methods run the Python oracles: the full-tensor
average of `tensor_average` ("PythonTensor") and the same without its off-diagonal entries
("PythonDiagonal"), which need no scheme. Each band's error is taken against the stored reference
of `bands_reference` (converged bands with a stated accuracy); the errors, the fitted orders and a
log-log plot are written to the output folder.

Usage: python validation/convergence.py [--quick] [--methods M1,M2,...] [--out FOLDER]
       (default methods: the generator's dielectric methods of scenes.METHODS; default folder:
       validation/results)
"""

import argparse
import hashlib
import json
import sys
import tempfile
import time
from dataclasses import dataclass, replace
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bands_reference  # noqa: E402
import scenes  # noqa: E402
import tensor_average  # noqa: E402
import yee_dispersion  # noqa: E402
import yee_fdfd  # noqa: E402

BANDS = bands_reference.BANDS
K_POINTS_2D = bands_reference.K_POINTS_2D
K_POINTS_3D = bands_reference.K_POINTS_3D
ORACLES = {"PythonTensor": False, "PythonDiagonal": True}  # name -> drops the off-diagonal entries


@dataclass(frozen=True)
class Plan:
    resolutions: dict  # scene name -> resolutions measured for every method and scheme
    offsets: dict  # scene name -> lattice offsets per resolution
    fit_from: dict  # scene name -> coarsest resolution in the fitted order
    schemes: tuple = (0, 1)
    methods: tuple = scenes.METHODS  # dielectric methods of the generator, each with every scheme
    oracles: tuple = tuple(ORACLES)


FULL = Plan(resolutions={"rods": (8, 12, 16, 24, 32, 48, 64), "holes": (8, 12, 16, 24, 32, 48, 64),
                         "spheres": (8, 12, 16, 20, 24)},
            offsets={"rods": 4, "holes": 4, "spheres": 2},
            fit_from={"rods": 16, "holes": 16, "spheres": 12})
# The tests' plan: two-dimensional scenes only (the three-dimensional solver is checked on
# homogeneous media), at resolutions where the solver's own dispersion error no longer hides the
# averaging error.
QUICK = Plan(resolutions={"rods": (16, 24, 32), "holes": (16, 24, 32)},
             offsets={"rods": 4, "holes": 4}, fit_from={"rods": 16, "holes": 16})


def lattice_offsets(rng, scene, resolution, count):
    """Offsets of the lattice against the grid, uniform within half a cell on every axis."""
    h = 1.0 / resolution
    offsets = rng.uniform(-h / 2, h / 2, size=(count, 3))
    if scene.dimensions == 2:
        offsets[:, 2] = 0.0
    return [tuple(float(v) for v in o) for o in offsets]


def solve_bands(scene, resolution, eps, mu):
    """{label: lowest band frequencies}: labels "TM X", "TE X", "TM M", "TE M" in 2D, "X" in 3D."""
    h = 1.0 / resolution
    spacing = (h, h, scene.thickness(resolution) / eps.shape[2])
    if scene.dimensions == 2:
        result = {}
        for point, k in K_POINTS_2D.items():
            for polarisation, bands in yee_fdfd.slab_bands(eps, mu, spacing, k, BANDS).items():
                result[f"{polarisation} {point}"] = bands
        return result
    return {point: yee_fdfd.vector_bands(eps, mu, spacing, k, BANDS) for point, k in K_POINTS_3D.items()}


def measure(scene, plan, rng, workdir, log):
    """Band frequencies: {(method, scheme, resolution): {label: array (offsets, bands)}}; the
    oracles have scheme None."""
    runs = {}
    for resolution in plan.resolutions[scene.name]:
        offsets = lattice_offsets(rng, scene, resolution, plan.offsets[scene.name])
        cases = [(m, s) for m in plan.methods for s in plan.schemes]
        jobs = [scenes.Job(scene, resolution, m, s, o) for m, s in cases for o in offsets]
        started = time.time()
        files = scenes.generate(jobs, Path(workdir) / f"{scene.name}{resolution}")
        solved = {}  # identical coefficients (staircasing ignores the scheme) are solved once

        def bands(eps, mu):
            key = hashlib.sha256(eps.tobytes() + mu.tobytes()).hexdigest()
            if key not in solved:
                solved[key] = solve_bands(scene, resolution, eps, mu)
            return solved[key]

        for case in cases:
            per_offset = [bands(*scenes.read_coefficients(f)) for job, f in zip(jobs, files)
                          if (job.method, job.scheme) == case]
            runs[case + (resolution,)] = {label: np.array([b[label] for b in per_offset]) for label in per_offset[0]}
        for f in files:
            f.unlink()
        for oracle in plan.oracles:
            mu = np.zeros((resolution, resolution, resolution if scene.dimensions == 3 else 1, 9))
            mu[..., [0, 4, 8]] = 1.0
            per_offset = [bands(tensor_average.tensor_average(scene, resolution, o, ORACLES[oracle]), mu)
                          for o in offsets]
            runs[(oracle, None, resolution)] = {label: np.array([b[label] for b in per_offset])
                                                for label in per_offset[0]}
        log(f"  {scene.name} at {resolution}: {len(jobs)} generator runs, {len(solved)} solves, "
            f"{time.time() - started:.1f} s")
    return runs


def stored_reference(name, references):
    """{label: (bands, accuracy)} of a scene from the stored references."""
    return {label: (np.array(r["bands"]), np.array(r["accuracy"])) for label, r in references[name].items()}


def relative_errors(runs, reference):
    """{key: {label: array (offsets, bands)}} of |v - v_ref| / v_ref."""
    return {key: {label: abs(v - reference[label][0]) / reference[label][0] for label, v in values.items()}
            for key, values in runs.items()}


def rms_over_offsets(errors):
    return np.sqrt(np.mean(errors ** 2, axis=0))


def fitted_order(resolutions, errors):
    """Minus the least-squares slope of log(error) against log(resolution)."""
    return -np.polyfit(np.log(resolutions), np.log(errors), 1)[0]


def groups(scene):
    """The curves of a scene: 2D scenes split by polarisation (both k points), 3D gives one."""
    if scene.dimensions == 2:
        return {f"{scene.name} {p}": [f"{p} {point}" for point in K_POINTS_2D] for p in ("TM", "TE")}
    return {scene.name: list(K_POINTS_3D)}


def cases(plan):
    """(method, scheme) of every curve: the generator's methods with each scheme, the oracles with None."""
    return [(m, s) for m in plan.methods for s in plan.schemes] + [(o, None) for o in plan.oracles]


def summarise(scene, plan, errors):
    """Per group, method and scheme: the band-mean RMS error per resolution, its fitted order, and
    the band-mean error of every single offset (for the scatter)."""
    summary = {}
    resolutions = plan.resolutions[scene.name]
    fitted = [i for i, r in enumerate(resolutions) if r >= plan.fit_from[scene.name]]
    for group, labels in groups(scene).items():
        for method, scheme in cases(plan):
            curve, spread = [], []
            for r in resolutions:
                e = errors[(method, scheme, r)]
                curve.append(float(np.mean([rms_over_offsets(e[label]) for label in labels])))
                spread.append(np.mean([e[label].mean(axis=1) for label in labels], axis=0).tolist())
            order = fitted_order([resolutions[i] for i in fitted], [curve[i] for i in fitted])
            summary[(group, method, scheme)] = {"resolutions": list(resolutions), "error": curve,
                                                "order": float(order), "offsets": spread,
                                                "smallest_fitted_error": min(curve[i] for i in fitted)}
    return summary


def reference_accuracy(scene, reference):
    """Per group: the largest stated relative accuracy of the reference over the group's bands."""
    return {group: max(float(np.max(reference[label][1] / reference[label][0])) for label in labels)
            for group, labels in groups(scene).items()}


COLOURS = {"Staircasing": "tab:red", "VolumetricAveraging": "tab:orange", "PolarizedAveraging": "tab:blue",
           "ContourPathAveraging": "tab:green", "TensorAveraging": "tab:purple", "PythonTensor": "black",
           "PythonDiagonal": "tab:gray"}


def column(method, scheme):
    return method.replace("Averaging", "") + ("" if scheme is None else f" s{scheme}")


def plot(summary, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import NullFormatter, ScalarFormatter

    names = list(dict.fromkeys(key[0] for key in summary))
    curves = list(dict.fromkeys(key[1:] for key in summary))
    fig, axes = plt.subplots(1, len(names), figsize=(3.2 * len(names), 3.8), sharey=True, squeeze=False)
    for ax, group in zip(axes[0], names):
        for method, scheme in curves:
            s = summary[(group, method, scheme)]
            n = np.array(s["resolutions"])
            colour = COLOURS.get(method, "tab:brown")
            label = column(method, scheme) if group == names[0] else None
            ax.loglog(n, s["error"], "--" if scheme == 0 else "-", color=colour, lw=1.2, label=label)
            if scheme != 0:
                for r, values in zip(n, s["offsets"]):
                    ax.loglog([r] * len(values), values, ".", color=colour, ms=3, alpha=0.6)
        n = np.array(summary[(group,) + curves[0]]["resolutions"], float)
        top = max(summary[(group,) + c]["error"][0] for c in curves)
        ax.loglog(n, top * (n / n[0]) ** -1, ":", color="grey", lw=1)
        ax.loglog(n, top * (n / n[0]) ** -2, ":", color="black", lw=1)
        ax.set_title(group, fontsize=9)
        ax.set_xlabel("cells per period", fontsize=8)
        ax.set_xticks(n)
        ax.xaxis.set_major_formatter(ScalarFormatter())
        ax.xaxis.set_minor_formatter(NullFormatter())
        ax.tick_params(labelsize=7)
    axes[0][0].set_ylabel("relative band error", fontsize=8)
    fig.legend(loc="lower center", bbox_to_anchor=(0.5, 0.04), ncol=5, fontsize=7, frameon=False)
    fig.text(0.99, 0.01, "lines: RMS over offsets, mean over bands; dots: single offsets (scheme 1 and the "
             "Python oracles); dotted: slopes 1 (grey) and 2 (black)", fontsize=6, ha="right")
    fig.tight_layout(rect=(0, 0.16, 1, 1))
    fig.savefig(path, dpi=80)
    plt.close(fig)


def table(summary, cell):
    """Markdown table: one row per group, one column per method and scheme, `cell(curve)` in each;
    rows where `cell` gives None are left out."""
    names = list(dict.fromkeys(key[0] for key in summary))
    curves = list(dict.fromkeys(key[1:] for key in summary))
    lines = ["| scene | " + " | ".join(column(m, s) for m, s in curves) + " |", "|---|" + "---|" * len(curves)]
    for group in names:
        cells = [cell(summary[(group, m, s)]) for m, s in curves]
        if None not in cells:
            lines.append(f"| {group} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def error_at(resolution):
    def cell(curve):
        if resolution not in curve["resolutions"]:
            return None
        return f"{curve['error'][curve['resolutions'].index(resolution)]:.1e}"
    return cell


HOMOGENEOUS_CASES = (  # dimensions, permittivity, resolution, Bloch vector
    (2, [2.0, 3.0, 4.0], 10, (0.9, -2.3, 0.0)),
    (3, 2.25, 6, (0.7, 1.9, -1.3)),
    (2, [3.0, 0.6, 0.0, 0.6, 2.5, 0.0, 0.0, 0.0, 4.0], 10, (0.9, -2.3, 0.0)),
    (3, [3.0, 0.6, -0.4, 0.6, 2.5, 0.3, -0.4, 0.3, 4.0], 6, (0.7, 1.9, -1.3)),
)


def as_tensor(permittivity):
    """3x3 of a scalar, three diagonal or nine row-major permittivities."""
    values = np.atleast_1d(np.asarray(permittivity, float))
    return np.diag(np.broadcast_to(values, 3)) if values.size in (1, 3) else values.reshape(3, 3)


def homogeneous_check(workdir):
    """Largest relative deviation of solver bands from the closed-form discrete dispersion relation
    (`yee_dispersion`), for homogeneous media written by the generator at general Bloch vectors: a
    diagonally anisotropic slab (TM and TE), an isotropic cube, and "FullyAnisotropic" media with
    off-diagonal terms (a slab with eps_xy, a cube with all of them)."""
    worst = 0.0
    for number, (dimensions, permittivity, resolution, k) in enumerate(HOMOGENEOUS_CASES):
        scene = scenes.Scene("homogeneous", dimensions, "none", 0.0, permittivity)
        eps, mu = scenes.read_coefficients(
            scenes.generate([scenes.Job(scene, resolution, "PolarizedAveraging", 1, (0.0, 0.0, 0.0))],
                            Path(workdir) / f"homogeneous{number}")[0])
        h = 1.0 / resolution
        spacing = (h, h, scene.thickness(resolution) / eps.shape[2])
        # The file holds float32 values: the relation is evaluated for the tensor it holds, which
        # must be the given one in every cell.
        tensor = eps[0, 0, 0].real.astype(float).reshape(3, 3)
        if np.any(eps != eps[0, 0, 0]) or np.any(tensor != as_tensor(permittivity).astype(np.float32)):
            return float("inf")
        if dimensions == 2:
            bands = yee_fdfd.slab_bands(eps, mu, spacing, k, 6)
            expected = yee_dispersion.slab_eigenvalues(eps.shape[:3], spacing, k, tensor, [1.0] * 3)
            pairs = [(bands[p], expected[p][:6]) for p in ("TM", "TE")]
        else:
            bands = yee_fdfd.vector_bands(eps, mu, spacing, k, 6)
            pairs = [(bands, yee_dispersion.vector_eigenvalues(eps.shape[:3], spacing, k, tensor, [1.0] * 3)[:6])]
        for got, eigenvalues in pairs:
            worst = max(worst, float(np.max(abs(got - yee_fdfd.to_frequency(eigenvalues)) / got)))
    return worst


def encode_runs(runs):
    """{scene: runs} as JSON-ready lists."""
    return {name: [{"method": m, "scheme": s, "resolution": r, "bands": {label: v.tolist() for label, v in values.items()}}
                   for (m, s, r), values in scene_runs.items()] for name, scene_runs in runs.items()}


def decode_runs(stored):
    return {name: {(e["method"], e["scheme"], e["resolution"]): {label: np.array(v) for label, v in e["bands"].items()}
                   for e in entries} for name, entries in stored.items()}


def measure_plan(plan, out, log=print, seed=16):
    """Band frequencies of every scene of the plan, {scene: runs}; also written to
    convergence_runs.json in `out` after each scene, so that the evaluation can be redone against
    other references without solving again (--evaluate-only)."""
    rng = np.random.default_rng(seed)
    runs = {}
    with tempfile.TemporaryDirectory() as workdir:
        homogeneous = homogeneous_check(workdir)
        log(f"homogeneous media: largest relative deviation from the dispersion relation {homogeneous:.2e}")
        for name in plan.resolutions:
            runs[name] = measure(scenes.SCENES[name], plan, rng, workdir, log)
            (Path(out) / "convergence_runs.json").write_text(json.dumps(
                {"homogeneous_deviation": homogeneous, "runs": encode_runs(runs)}))
    return homogeneous, runs


def evaluate(plan, runs, references):
    """(summary, errors per scene, reference accuracy per group) of measured runs."""
    summary, all_errors, accuracy = {}, {}, {}
    for name in plan.resolutions:
        scene = scenes.SCENES[name]
        reference = stored_reference(name, references)
        errors = relative_errors(runs[name], reference)
        all_errors[name] = errors
        summary.update(summarise(scene, plan, errors))
        accuracy.update(reference_accuracy(scene, reference))
    return summary, all_errors, accuracy


def order_sensitivity(plan, runs, references, summary):
    """Adds to every curve of `summary` "order_spread": the largest change of its fitted order when
    every reference band moves by its stated accuracy, all up or all down."""
    for sign in (1, -1):
        shifted = {name: {label: {"bands": (np.array(r["bands"]) + sign * np.array(r["accuracy"])).tolist(),
                                  "accuracy": r["accuracy"]} for label, r in labels.items()}
                   for name, labels in references.items()}
        moved = evaluate(plan, runs, shifted)[0]
        for key, curve in summary.items():
            curve["order_spread"] = max(curve.get("order_spread", 0.0), abs(moved[key]["order"] - curve["order"]))


def report(out, homogeneous, summary, accuracy, log=print):
    """Writes convergence.png, convergence.md and convergence.json."""
    plot(summary, out / "convergence.png")
    ratios = {g: accuracy[g] / min(v["smallest_fitted_error"] for key, v in summary.items() if key[0] == g)
              for g in accuracy}
    text = ["Fitted orders:", "", table(summary, lambda c: f"{c['order']:.2f}"), "",
            "Change of the fitted order when the reference moves by its stated accuracy:", "",
            table(summary, lambda c: f"{c['order_spread']:.2f}"), "",
            "Band-mean RMS relative error at 32 cells:", "", table(summary, error_at(32)), "",
            "Reference accuracy (largest relative, over the bands of a curve) over the smallest fitted error: "
            + ", ".join(f"{g} {r:.2f}" for g, r in ratios.items())]
    (out / "convergence.md").write_text("\n".join(text) + "\n")
    (out / "convergence.json").write_text(json.dumps({
        "homogeneous_deviation": homogeneous,
        "reference_accuracy": accuracy,
        "reference_accuracy_over_smallest_fitted_error": ratios,
        "curves": [{"group": g, "method": m, "scheme": s, **v} for (g, m, s), v in summary.items()]}, indent=1))
    log("\n".join(text))


def run(plan, out, log=print, seed=16, references=None, stored_runs=None):
    """Measures the plan (or takes `stored_runs`, the contents of a convergence_runs.json) and
    evaluates it against the stored references (`bands_reference.load()` unless given); writes the
    results into `out` and returns (homogeneous deviation, summary, errors per scene, reference
    accuracy per group)."""
    out = Path(out)
    out.mkdir(parents=True, exist_ok=True)
    references = bands_reference.load() if references is None else references
    if stored_runs is None:
        homogeneous, runs = measure_plan(plan, out, log, seed)
    else:
        homogeneous, runs = stored_runs["homogeneous_deviation"], decode_runs(stored_runs["runs"])
    summary, errors, accuracy = evaluate(plan, runs, references)
    order_sensitivity(plan, runs, references, summary)
    report(out, homogeneous, summary, accuracy, log)
    return homogeneous, summary, errors, accuracy


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="small resolutions, for the tests")
    parser.add_argument("--methods", help="comma-separated dielectric methods of the generator "
                        "(default: " + ",".join(scenes.METHODS) + ")")
    parser.add_argument("--out", default=str(Path(__file__).resolve().parent / "results"))
    parser.add_argument("--plot-only", action="store_true", help="redraw the plot from convergence.json")
    parser.add_argument("--evaluate-only", action="store_true",
                        help="evaluate the bands stored in convergence_runs.json against the references again")
    args = parser.parse_args()
    if args.plot_only:
        curves = json.loads((Path(args.out) / "convergence.json").read_text())["curves"]
        plot({(c["group"], c["method"], c["scheme"]): c for c in curves}, Path(args.out) / "convergence.png")
        return
    plan = QUICK if args.quick else FULL
    if args.methods:
        plan = replace(plan, methods=tuple(args.methods.split(",")))
    started = time.time()
    stored = json.loads((Path(args.out) / "convergence_runs.json").read_text()) if args.evaluate_only else None
    run(plan, args.out, log=lambda text: print(text, flush=True), stored_runs=stored)
    print(f"done in {time.time() - started:.0f} s")


if __name__ == "__main__":
    main()
