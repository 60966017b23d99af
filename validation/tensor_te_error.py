"""Where does the TE error of the full-tensor average come from: the normal or the solver's coupling?

For one 2D scene and k point, prints the offset-mean TE bands per resolution and their relative
errors against the stored reference for three variants of the Python full-tensor average
(`tensor_average`), all with the exact fill fraction:
- "radial": the oracle as measured in the convergence plan (normal radial through the Yee position),
  D = eps E with the four-point average of the other E components (`yee_fdfd`);
- "arc": the same with the normal replaced by the mean normal of the arc of the interface inside
  the averaging box;
- "inverse": E = eps^-1 D, the inverse tensor of each component's box with the four-point average
  of the other D components (the H_z operator C N C^H with N built like the coupled permittivity
  from the rows of the inverse tensors).
If only "inverse" converges at second order, the error sits in averaging the discontinuous normal E
across the interface, not in the normal or the fraction.

Usage: python validation/tensor_te_error.py [rods|holes] [X|M]   (needs validation/results)
"""

import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bands_reference  # noqa: E402
import scenes  # noqa: E402
import tensor_average  # noqa: E402
import yee_fdfd  # noqa: E402


def arc_normals(scene, resolution, offset, c, phi):
    """Mean outward normal of the circle's arcs inside the box of E_c, (3, n, n, 1); radial where
    the box does not meet the circle."""
    h = 1.0 / resolution
    position = tensor_average.yee_positions(scene, resolution, c)
    rx, ry = position[0][..., 0] - 0.5 - offset[0], position[1][..., 0] - 0.5 - offset[1]
    _, normal = tensor_average.fraction_and_normal(scene, resolution, offset, c)
    r = scene.radius
    for i, j in zip(*np.nonzero((phi[..., 0] > 0) & (phi[..., 0] < 1))):
        angles = []
        for value, along in ((rx[i, j] - h / 2, 0), (rx[i, j] + h / 2, 0), (ry[i, j] - h / 2, 1), (ry[i, j] + h / 2, 1)):
            if abs(value) < r:
                base = np.arccos(value / r) if along == 0 else np.arcsin(value / r)
                angles += [base, -base] if along == 0 else [base, np.pi - base]
        angles = np.sort(np.mod(angles, 2 * np.pi))
        total = np.zeros(2)
        for a, b in zip(angles, np.append(angles[1:], angles[0] + 2 * np.pi)):
            mid = 0.5 * (a + b)
            if abs(r * np.cos(mid) - rx[i, j]) <= h / 2 and abs(r * np.sin(mid) - ry[i, j]) <= h / 2:
                total += (np.sin(b) - np.sin(a), np.cos(a) - np.cos(b))
        if np.linalg.norm(total) > 0:
            normal[:2, i, j, 0] = total / np.linalg.norm(total)
    return normal


def averaged(scene, resolution, offset, variant):
    """Rows of eps (or of eps^-1 for "inverse") per component, (n, n, 1, 9)."""
    inside, outside = (scene.permittivity, 1.0) if scene.structure == "rod" else (1.0, scene.permittivity)
    result = np.zeros((resolution, resolution, 1, 9))
    for c in range(3):
        phi, n = tensor_average.fraction_and_normal(scene, resolution, offset, c)
        if variant == "arc":
            n = arc_normals(scene, resolution, offset, c, phi)
        mean = phi * inside + (1 - phi) * outside
        harmonic = 1 / (phi / inside + (1 - phi) / outside)
        for b in range(3):
            nn = n[c] * n[b]
            result[..., 3 * c + b] = (nn / harmonic + ((b == c) - nn) / mean if variant == "inverse"
                                      else harmonic * nn + mean * ((b == c) - nn))
    return result


def te_bands(scene, resolution, offset, k, variant, count):
    h = 1.0 / resolution
    tensor = averaged(scene, resolution, offset, variant)
    mu = np.zeros_like(tensor)
    mu[..., [0, 4, 8]] = 1.0
    if variant == "inverse":
        return yee_fdfd.slab_te_inverse_bands(tensor, mu, (h, h, h), k, count)
    return yee_fdfd.slab_bands(tensor, mu, (h, h, h), k, count)["TE"]


def main():
    name = sys.argv[1] if len(sys.argv) > 1 else "rods"
    point = sys.argv[2] if len(sys.argv) > 2 else "M"
    scene = scenes.SCENES[name]
    reference = np.array(bands_reference.load()[name][f"TE {point}"]["bands"])
    k = bands_reference.K_POINTS_2D[point]
    rng = np.random.default_rng(2)
    print(f"{name} TE {point}, reference", " ".join(f"{b:.7f}" for b in reference))
    for resolution in (32, 64, 128):
        offsets = bands_reference.offsets(rng, scene, resolution, 2)
        for variant in ("radial", "arc", "inverse"):
            bands = np.mean([te_bands(scene, resolution, o, k, variant, len(reference)) for o in offsets], axis=0)
            errors = (bands - reference) / reference
            print(f"{resolution:4d} {variant:8s}", " ".join(f"{b:.7f}" for b in bands), "| signed relative errors",
                  " ".join(f"{e:+.1e}" for e in errors), f"| mean |error| {np.mean(abs(errors)):.1e}", flush=True)


if __name__ == "__main__":
    main()
