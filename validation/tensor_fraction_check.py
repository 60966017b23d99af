"""Does the generator's fill fraction converge like the exact one? (the TM order)

For E_z of the 2D scenes (tangential to every interface) every averaging method writes the
arithmetic mean, eps_zz = phi eps_in + (1 - phi) eps_out, so eps_zz gives back the fraction phi the
generator measured. This prints, per resolution and subpixel scheme, over the cells whose box the
interface crosses: the mean and RMS of phi_generator - phi_exact (`tensor_average`), and the TM
band error at X and M of the generator's coefficients and of the oracle with the exact fraction
against the stored reference (offset means).

Usage: python validation/tensor_fraction_check.py [rods|holes]   (needs validation/results)
"""

import sys
import tempfile
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bands_reference  # noqa: E402
import scenes  # noqa: E402
import tensor_average  # noqa: E402
import yee_fdfd  # noqa: E402


def tm_error(scene, resolution, eps, mu, reference):
    h = 1.0 / resolution
    errors = [abs(yee_fdfd.slab_bands(eps, mu, (h, h, h), k, 4)["TM"] - reference[f"TM {p}"]) / reference[f"TM {p}"]
              for p, k in bands_reference.K_POINTS_2D.items()]
    return float(np.mean(errors))


def main():
    scene = scenes.SCENES[sys.argv[1] if len(sys.argv) > 1 else "rods"]
    stored = bands_reference.load()[scene.name]
    reference = {label: np.array(r["bands"]) for label, r in stored.items()}
    inside, outside = (scene.permittivity, 1.0) if scene.structure == "rod" else (1.0, scene.permittivity)
    rng = np.random.default_rng(4)
    print(f"{scene.name}: phi_generator - phi_exact over crossed E_z boxes; TM band error (mean over bands, X and M)")
    for resolution in (16, 32, 64):
        offsets = bands_reference.offsets(rng, scene, resolution, 4)
        jobs = [scenes.Job(scene, resolution, "PolarizedAveraging", s, o) for s in (0, 1) for o in offsets]
        with tempfile.TemporaryDirectory() as folder:
            coefficients = [scenes.read_coefficients(f) for f in scenes.generate(jobs, folder)]
        for scheme in (0, 1):
            deviations, generator_errors, exact_errors = [], [], []
            for job, (eps, mu) in zip(jobs, coefficients):
                if job.scheme != scheme:
                    continue
                phi, _ = tensor_average.fraction_and_normal(scene, resolution, job.offset, 2)
                crossed = (phi > 0) & (phi < 1)
                measured = (eps[..., 8].real.astype(float) - outside) / (inside - outside)
                deviations.append((measured - phi)[crossed])
                generator_errors.append(tm_error(scene, resolution, eps, mu, reference))
                exact_errors.append(tm_error(scene, resolution, tensor_average.tensor_average(scene, resolution, job.offset),
                                             mu, reference))
            d = np.concatenate(deviations)
            print(f"{resolution:3d} s{scheme}: mean {d.mean():+.2e} RMS {np.sqrt(np.mean(d ** 2)):.2e} "
                  f"(cells {d.size // len(deviations)}) | TM error generator {np.mean(generator_errors):.2e}, "
                  f"exact fraction {np.mean(exact_errors):.2e}", flush=True)


if __name__ == "__main__":
    main()
