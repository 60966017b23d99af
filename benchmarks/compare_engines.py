"""Runs the benchmark scenes and the demo scene through two builds of the extension and checks that
every dataset of the two output files is the same, bit for bit.

    python benchmarks/compare_engines.py REFERENCE_DIR [--cells N] [--scheme S ...] [--scenes ...]

REFERENCE_DIR holds an `orbelle_extras/_isolated_extension*.so` of another build (for example a
copy kept from an earlier commit); the other engine is the installed package.
"""

import argparse
import subprocess
import sys
import tempfile
from pathlib import Path

import h5py
import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "scripts"))
import demo  # noqa: E402
from scenes import SCENES, write_inputs  # noqa: E402


def run(folder, output, scheme, threads, engine_dir=None):
    args = [str(folder / n) for n in ("spec.json", "grid.h5", "freqs.h5")] + [str(output), scheme]
    code = ("import sys\n"
            + (f"sys.path.insert(0, {str(engine_dir)!r})\n" if engine_dir else "")
            + "from orbelle_extras._isolated_extension import _gencoeffs\n"
            f"_gencoeffs(*{args!r}, threads={threads})\n")
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=folder)
    if proc.returncode != 0:
        sys.exit(f"_gencoeffs failed ({proc.returncode}) on {folder}: {proc.stderr}")


def differences(first, second):
    """Names of the datasets whose bytes, shape or type differ, and of those only one file has."""
    found = []
    with h5py.File(first, "r") as a, h5py.File(second, "r") as b:
        names_a, names_b = set(), set()
        a.visit(names_a.add)
        b.visit(names_b.add)
        found += sorted(names_a ^ names_b)
        for name in sorted(names_a & names_b):
            if isinstance(a[name], h5py.Dataset):
                x, y = a[name][()], b[name][()]
                if x.dtype != y.dtype or x.shape != y.shape or x.tobytes() != y.tobytes():
                    found.append(f"{name} ({np.count_nonzero(x.view(np.uint8) != y.view(np.uint8))} bytes)"
                                 if x.shape == y.shape and x.dtype == y.dtype else name)
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("reference", type=Path)
    parser.add_argument("--cells", type=int, default=60)
    parser.add_argument("--schemes", type=int, nargs="+", default=[0, 1])
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--scenes", nargs="+", default=sorted(SCENES) + ["demo"])
    options = parser.parse_args()
    failed = False
    with tempfile.TemporaryDirectory() as tmp:
        for scene in options.scenes:
            folder = Path(tmp) / scene
            if scene == "demo":
                demo.write_inputs(folder)
            else:
                write_inputs(folder, scene, options.cells)
            for scheme in options.schemes:
                run(folder, folder / "reference.h5", scheme, 1, options.reference.resolve())
                run(folder, folder / "new.h5", scheme, options.threads)
                found = differences(folder / "reference.h5", folder / "new.h5")
                failed = failed or bool(found)
                print(f"{scene:>12} scheme {scheme}: {'identical' if not found else 'DIFFERENT: ' + ', '.join(found)}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
