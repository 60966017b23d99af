"""Digests of the coefficient datasets of the demo scene and the benchmark scenes, as written by a
build of the generator, so that changes that must not move a single bit (streamed output,
painting and query shortcuts) can be checked against the values an earlier build wrote.

    python tests/python/reference_digests.py --write [--engine DIR]

writes tests/python/data/reference_digests.json from the installed package, or from the
`orbelle_extras/_isolated_extension*.so` under DIR (an earlier build kept for the purpose).
"""

import argparse
import hashlib
import importlib.util
import json
import subprocess
import sys
import tempfile
from pathlib import Path

import h5py

ROOT = Path(__file__).resolve().parents[2]
DIGEST_FILE = Path(__file__).resolve().parent / "data" / "reference_digests.json"
sys.path.insert(0, str(ROOT / "scripts"))
import demo  # noqa: E402

# The benchmark scenes, loaded from their file: the validation has a module of the same name.
_spec = importlib.util.spec_from_file_location("benchmark_scenes", ROOT / "benchmarks" / "scenes.py")
_scenes = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_scenes)
write_inputs = _scenes.write_inputs

# (scene, cells, scheme); the demo has its own 64^3 grid of two subdomains and two frequencies.
RUNS = ([("demo", None, s) for s in (0, 1, 2)]
        + [(scene, 30, s) for scene in ("sphere", "pec_sphere", "group", "mesh", "ring") for s in (0, 1)])


def run_key(scene, cells, scheme):
    return f"{scene}/{cells}^3/scheme {scheme}" if cells else f"{scene}/scheme {scheme}"


def dataset_digests(path):
    """{'group/eps': 'shape dtype sha256', ...} of every dataset of a coefficient file."""
    found = {}
    with h5py.File(path, "r") as f:
        def visit(name, item):
            if isinstance(item, h5py.Dataset):
                data = item[()]
                found[name] = f"{data.shape} {data.dtype.str} {hashlib.sha256(data.tobytes()).hexdigest()}"
        f.visititems(visit)
    return found


def compute(scene, cells, scheme, folder, engine_dir=None, threads=1):
    """Writes the scene's inputs into folder, runs the generator in a child and returns the digests."""
    folder = Path(folder)
    if scene == "demo":
        demo.write_inputs(folder)
    else:
        write_inputs(folder, scene, cells)
    args = [str(folder / n) for n in ("spec.json", "grid.h5", "freqs.h5", "out.h5")] + [scheme]
    code = ("import sys\n" + (f"sys.path.insert(0, {str(engine_dir)!r})\n" if engine_dir else "")
            + "from orbelle_extras._isolated_extension import _gencoeffs\n"
            + f"_gencoeffs(*{args!r}" + (f", threads={threads})\n" if threads != 1 else ")\n"))
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=folder)
    if proc.returncode != 0:
        raise RuntimeError(f"_gencoeffs failed ({proc.returncode}) on {scene}: {proc.stderr}")
    return dataset_digests(folder / "out.h5")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--write", action="store_true", required=True)
    parser.add_argument("--engine", type=Path)
    options = parser.parse_args()
    digests = {}
    with tempfile.TemporaryDirectory() as tmp:
        for scene, cells, scheme in RUNS:
            key = run_key(scene, cells, scheme)
            digests[key] = compute(scene, cells, scheme, Path(tmp) / key.replace("/", "_").replace(" ", ""),
                                   options.engine and options.engine.resolve())
            print(key, "done")
    DIGEST_FILE.parent.mkdir(exist_ok=True)
    DIGEST_FILE.write_text(json.dumps(digests, indent=1, sort_keys=True) + "\n")


if __name__ == "__main__":
    main()
