"""Reference band frequencies of the validation scenes: converged values with a stated accuracy.

Every route averages the bands over random lattice offsets per resolution and extrapolates the
means to infinite resolution by least squares in powers of 1/N (Richardson). A route's own
accuracy per band is the largest change of its limit when the extrapolation model is swapped for
the alternative one or the finest or the coarsest resolution is left out. Routes:
- "planewave" (2D): plane-wave expansion with anisotropic smoothing (`bands_planewave`), second
  order: model 1, N^-2; alternative 1, N^-2, N^-3. This is the 2D reference.
- "yee_inverse" (2D TE): the Yee-grid solver with E = eps_eff^-1 D, the inverse of the same tensors,
  and the four-point average of D (`yee_fdfd.slab_te_inverse_bands`): model 1, N^-2, alternative
  1, N^-2, N^-3. A second Yee-grid cross-check of TE.
- "yee_tensor" (2D and 3D): the Yee-grid solver (`yee_fdfd`) with the full-tensor averaging of
  `tensor_average`. TM: model 1, N^-2, alternative 1, N^-2, N^-4 (the grid's dispersion error is
  even in h); TE: model 1, N^-1, N^-2, alternative 1, N^-2, N^-3 (where E crosses the interface a
  small first-order term stays, see the README); 3D: model 1, N^-2, alternative 1, N^-1, N^-2 (at
  12 to 32 cells the offset-to-offset scatter hides a first-order term of that size, and the
  alternative model states what one would move). In 2D it is the independent
  cross-check of the plane-wave TM reference (TE: see "yee_inverse"); in 3D, where a plane-wave run
  fine enough does not fit this machine's time, it is the reference.
The reference's stated accuracy per band is the larger of its route's own accuracy and the gaps to
the cross-check routes' limits (`CROSS_CHECKS`); the gaps to every other route are stored beside it. The file holds, per scene and label, the reference bands, their accuracy
and every route's limits, accuracies and offset means; the fits are redone from the stored means
whenever the script runs, and only the routes named by --again and the resolutions a route misses are measured.

Usage: python validation/bands_reference.py [SCENE ...] [--again ROUTE,...]   (no --again: refit only)
       (writes validation/results/reference_SCENE.json)
"""

import argparse
import json
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bands_planewave  # noqa: E402
import scenes  # noqa: E402
import tensor_average  # noqa: E402
import yee_fdfd  # noqa: E402

BANDS = 4
K_POINTS_2D = {"X": (np.pi, 0.0, 0.0), "M": (np.pi, np.pi, 0.0)}
K_POINTS_3D = {"X": (np.pi, 0.0, 0.0)}
FOLDER = Path(__file__).resolve().parent / "results"

# route -> (resolutions, offsets per resolution)
ROUTES_2D = {"planewave": ((48, 64, 96, 128), 2), "yee_tensor": ((48, 64, 96, 128, 192), 2),
             "yee_inverse": ((48, 64, 96, 128, 192), 2)}
ROUTES_3D = {"yee_tensor": ((12, 16, 20, 24, 32), 2)}
# (route, kind) -> (model powers, alternative powers); kind: the polarisation, or "3D"
MODELS = {("planewave", "TM"): ((2,), (2, 3)), ("planewave", "TE"): ((2,), (2, 3)),
          ("yee_tensor", "TM"): ((2,), (2, 4)), ("yee_tensor", "TE"): ((1, 2), (2, 3)),
          ("yee_tensor", "3D"): ((2,), (1, 2)), ("yee_inverse", "TE"): ((2,), (2, 3))}
# The routes whose gap to the reference enters the stated accuracy, per kind. In TE neither the
# plane waves nor the Yee grid converge cleanly at second order (holes: about order 1.5), and the
# routes approach the limit from different sides, so the largest gap bounds the reference's error.
CROSS_CHECKS = {"TM": ("yee_tensor",), "TE": ("yee_tensor", "yee_inverse"), "3D": ()}
REFERENCE_ROUTE = {2: "planewave", 3: "yee_tensor"}


def offsets(rng, scene, resolution, count):
    """Lattice offsets uniform within half a cell on every axis (0 along z in 2D)."""
    h = 1.0 / resolution
    values = rng.uniform(-h / 2, h / 2, size=(count, 3))
    if scene.dimensions == 2:
        values[:, 2] = 0.0
    return [tuple(float(v) for v in o) for o in values]


def yee_tensor_bands(scene, resolution, offset):
    """{label: bands} of the Yee solver with the full-tensor averaged coefficients."""
    eps = tensor_average.tensor_average(scene, resolution, offset)
    mu = np.zeros_like(eps)
    mu[..., [0, 4, 8]] = 1.0
    h = 1.0 / resolution
    if scene.dimensions == 2:
        result = {}
        for point, k in K_POINTS_2D.items():
            for polarisation, bands in yee_fdfd.slab_bands(eps, mu, (h, h, h), k, BANDS).items():
                result[f"{polarisation} {point}"] = bands
        return result
    return {point: yee_fdfd.vector_bands(eps, mu, (h, h, h), k, BANDS) for point, k in K_POINTS_3D.items()}


def yee_inverse_bands(scene, resolution, offset):
    """{label: TE bands} of the Yee grid with E = eps_eff^-1 D and the four-point average of D."""
    eps_inverse = tensor_average.tensor_average(scene, resolution, offset, inverse=True)
    mu = np.zeros_like(eps_inverse)
    mu[..., [0, 4, 8]] = 1.0
    h = 1.0 / resolution
    return {f"TE {point}": yee_fdfd.slab_te_inverse_bands(eps_inverse, mu, (h, h, h), k, BANDS)
            for point, k in K_POINTS_2D.items()}


def planewave_bands(scene, resolution, offset):
    return {f"{p} {point}": bands_planewave.bands(scene, resolution, offset[:2], k[:2], BANDS, p)
            for point, k in K_POINTS_2D.items() for p in ("TM", "TE")}


def extrapolate(resolutions, values, powers):
    """The limit of values(N) = limit + sum_p C_p N^-p (least squares), per band."""
    n = np.asarray(resolutions, float)
    basis = np.stack([np.ones_like(n)] + [n ** -p for p in powers], axis=1)
    return np.linalg.lstsq(basis, np.asarray(values, float), rcond=None)[0][0]


def route_limits(resolutions, means, powers, alternative):
    """(limit, accuracy) per band: the model on all resolutions, and the largest change under the
    alternative model, without the finest and without the coarsest resolution."""
    limit = extrapolate(resolutions, means, powers)
    variants = [extrapolate(resolutions, means, alternative),
                extrapolate(resolutions[:-1], means[:-1], powers),
                extrapolate(resolutions[1:], means[1:], powers)]
    return limit, np.max([abs(v - limit) for v in variants], axis=0)


def measure_route(scene, route, settings, rng, log, known=None, save=None):
    """{label: {"resolutions", "offset_means"}} of one route. Resolutions whose means `known` (a
    stored result of this function) holds are not solved again; their offsets are still drawn, so
    every resolution keeps the offsets it gets in a run from scratch. `save` gets the partial result
    after every resolution."""
    resolutions, count = settings
    solve = {"planewave": planewave_bands, "yee_tensor": yee_tensor_bands, "yee_inverse": yee_inverse_bands}[route]
    means, done = {}, []
    for resolution in resolutions:
        started = time.time()
        drawn = offsets(rng, scene, resolution, count)
        if known and resolution in next(iter(known.values()))["resolutions"]:
            for label, data in known.items():
                means.setdefault(label, []).append(data["offset_means"][data["resolutions"].index(resolution)])
        else:
            runs = [solve(scene, resolution, o) for o in drawn]
            for label in runs[0]:
                means.setdefault(label, []).append(np.mean([r[label] for r in runs], axis=0).tolist())
            log(f"  {scene.name} {route} {resolution}: {time.time() - started:.1f} s")
        done.append(resolution)
        if save is not None:
            save({label: {"resolutions": list(done), "offset_means": values} for label, values in means.items()})
    return {label: {"resolutions": list(resolutions), "offset_means": values} for label, values in means.items()}


def fit_route(route, label, data):
    """The route's data with its limit and own accuracy per band."""
    powers, alternative = MODELS[(route, label.split()[0] if " " in label else "3D")]
    limit, accuracy = route_limits(data["resolutions"], np.array(data["offset_means"]), powers, alternative)
    return {"resolutions": data["resolutions"], "offset_means": data["offset_means"], "limit": limit.tolist(),
            "accuracy": accuracy.tolist(), "powers": list(powers), "alternative_powers": list(alternative)}


def reference(scene, log=print, seed=7, stored=None, save=None):
    """{label: {"bands", "accuracy", "route", "routes"}} of one scene. Routes found in `stored` (a
    previous result of this function) are taken from it instead of being measured again; the fits
    are always redone. The stated accuracy is the larger of the reference route's own accuracy
    and, where a second route exists, the gap between the two routes' limits. `save` gets the
    stored form with every route measured so far after each resolution."""
    routes = ROUTES_2D if scene.dimensions == 2 else ROUTES_3D
    measured = {}
    for number, (route, settings) in enumerate(routes.items()):
        known = None
        if stored is not None and any(route in r["routes"] for r in stored.values()):
            known = {label: r["routes"][route] for label, r in stored.items() if route in r["routes"]}
        if known and all(set(settings[0]) <= set(d["resolutions"]) for d in known.values()):
            data = known
        else:
            def partial(data, route=route):
                if save is not None:
                    save(partial_store(measured, route, data))
            data = measure_route(scene, route, settings, np.random.default_rng(seed + number), log, known,
                                 partial)
        measured[route] = {label: fit_route(route, label, d) for label, d in data.items()}
    chosen = REFERENCE_ROUTE[scene.dimensions]
    result = {}
    for label in measured[chosen]:
        limit = np.array(measured[chosen][label]["limit"])
        accuracy = np.array(measured[chosen][label]["accuracy"])
        for route in CROSS_CHECKS[label.split()[0] if " " in label else "3D"]:
            accuracy = np.maximum(accuracy, abs(np.array(measured[route][label]["limit"]) - limit))
        gaps = {route: (np.array(m[label]["limit"]) - limit).tolist() for route, m in measured.items()
                if label in m and route != chosen}
        result[label] = {"bands": limit.tolist(), "accuracy": accuracy.tolist(), "route": chosen,
                         "gaps_to_other_routes": gaps,
                         "routes": {route: m[label] for route, m in measured.items() if label in m}}
    return result


def partial_store(measured, route, data):
    """The stored form ({label: {"routes": ...}}) of finished routes plus a partly measured one."""
    store = {}
    for name, labels in list(measured.items()) + [(route, data)]:
        for label, d in labels.items():
            store.setdefault(label, {"routes": {}})["routes"][name] = d
    return store


def load(folder=FOLDER):
    """{scene name: reference} of every stored scene."""
    return {path.stem[len("reference_"):]: json.loads(path.read_text())
            for path in sorted(Path(folder).glob("reference_*.json"))}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("scenes", nargs="*", default=list(scenes.SCENES))
    parser.add_argument("--again", default="", help="comma-separated routes to measure again; the "
                        "others are taken from the stored file when it exists")
    args = parser.parse_args()
    started = time.time()
    for name in args.scenes:
        path = FOLDER / f"reference_{name}.json"
        stored = None
        if path.exists():
            stored = json.loads(path.read_text())
            for label in stored:
                for route in args.again.split(","):
                    stored[label]["routes"].pop(route, None)
        partial_path = FOLDER / f"partial_{name}.json"
        if partial_path.exists():
            stored = json.loads(partial_path.read_text())

        def save(store, partial_path=partial_path):
            partial_path.write_text(json.dumps(store))

        result = reference(scenes.SCENES[name], log=lambda text: print(text, flush=True), stored=stored, save=save)
        partial_path.unlink(missing_ok=True)
        path.write_text(json.dumps(result, indent=1))
        for label, r in result.items():
            print(name, label, " ".join(f"{b:.7f}±{a:.1e}" for b, a in zip(r["bands"], r["accuracy"])), flush=True)
    print(f"done in {time.time() - started:.0f} s")


if __name__ == "__main__":
    main()
