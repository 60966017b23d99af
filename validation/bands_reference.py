"""Reference band frequencies of the validation scenes: converged values with a stated accuracy.

Every route averages the bands over random lattice offsets per resolution and extrapolates the
means to infinite resolution by least squares in powers of 1/N (Richardson). A route's stated
accuracy per band is the largest change of its limit when the extrapolation model is swapped or
the finest or the coarsest resolution is left out. Routes:
- "planewave" (2D): plane-wave expansion with anisotropic smoothing (`bands_planewave`), model
  1, N^-2, N^-3; the alternative model 1, N^-2, N^-4. This is the 2D reference.
- "yee_tensor" (2D and 3D): the Yee-grid solver (`yee_fdfd`) with the full-tensor averaging of
  `tensor_average`, model 1, N^-1, N^-2 (its TE bands keep a small first-order term, see the
  README); the alternative model 1, N^-2, N^-3. In 2D it is the independent cross-check of the
  plane-wave reference; in 3D, where a plane-wave run fine enough does not fit this machine's
  time, it is the reference.
The file holds, per scene and label, the reference bands, their accuracy and every route's limits.

Usage: python validation/bands_reference.py [SCENE ...]   (writes validation/results/reference_SCENE.json)
"""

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

# route -> (resolutions, offsets per resolution, model powers, alternative model powers)
ROUTES_2D = {"planewave": ((48, 64, 96, 128), 1, (2, 3), (2, 4)),
             "yee_tensor": ((48, 64, 96, 128, 192), 2, (1, 2), (2, 3))}
ROUTES_3D = {"yee_tensor": ((12, 16, 20, 24), 2, (2, 3), (2,))}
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


def measure_route(scene, route, settings, rng, log):
    resolutions, count, powers, alternative = settings
    solve = planewave_bands if route == "planewave" else yee_tensor_bands
    means = {}
    for resolution in resolutions:
        started = time.time()
        runs = [solve(scene, resolution, o) for o in offsets(rng, scene, resolution, count)]
        for label in runs[0]:
            means.setdefault(label, []).append(np.mean([r[label] for r in runs], axis=0))
        log(f"  {scene.name} {route} {resolution}: {time.time() - started:.1f} s")
    result = {}
    for label, values in means.items():
        limit, accuracy = route_limits(resolutions, np.array(values), powers, alternative)
        result[label] = {"limit": limit.tolist(), "accuracy": accuracy.tolist(),
                         "resolutions": list(resolutions), "offset_means": np.array(values).tolist(),
                         "powers": list(powers), "alternative_powers": list(alternative)}
    return result


def reference(scene, log=print, seed=7):
    """{label: {"bands", "accuracy", "routes"}} of one scene."""
    rng = np.random.default_rng(seed)
    routes = ROUTES_2D if scene.dimensions == 2 else ROUTES_3D
    measured = {route: measure_route(scene, route, settings, rng, log) for route, settings in routes.items()}
    chosen = REFERENCE_ROUTE[scene.dimensions]
    return {label: {"bands": measured[chosen][label]["limit"], "accuracy": measured[chosen][label]["accuracy"],
                    "route": chosen, "routes": {route: m[label] for route, m in measured.items()}}
            for label in measured[chosen]}


def load(folder=FOLDER):
    """{scene name: reference} of every stored scene."""
    return {path.stem[len("reference_"):]: json.loads(path.read_text())
            for path in sorted(Path(folder).glob("reference_*.json"))}


def main():
    names = sys.argv[1:] or list(scenes.SCENES)
    started = time.time()
    for name in names:
        result = reference(scenes.SCENES[name], log=lambda text: print(text, flush=True))
        (FOLDER / f"reference_{name}.json").write_text(json.dumps(result, indent=1))
        for label, r in result.items():
            print(name, label, " ".join(f"{b:.7f}±{a:.1e}" for b, a in zip(r["bands"], r["accuracy"])), flush=True)
    print(f"done in {time.time() - started:.0f} s")


if __name__ == "__main__":
    main()
