"""Benchmark suite: times _gencoeffs on the scenes of benchmarks/scenes.py (a 2 um box, one
subdomain, one frequency) at two grid sizes and for subpixel schemes 0 and 1, each run in a
child process, and measures in the same run the time h5py needs to write arrays of the same size
(the floor that writing the output sets).

For every run it reports the best time of --repeat, cells per second, the ratio to the h5py floor
of that size, and the peak resident memory of the child (with the interpreter's own footprint,
measured alone, shown once) next to the structure map's size.

    python benchmarks/bench_gencoeffs.py                        # every scene, 100^3 and 200^3
    python benchmarks/bench_gencoeffs.py --sizes 60 --scenes sphere group --schemes 0
    python benchmarks/bench_gencoeffs.py --threads 2 --json figures.json
    python benchmarks/bench_gencoeffs.py --reference OLD_BUILD   # also time another build, same run
"""

import argparse
import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import h5py
import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
from scenes import SCENES, write_inputs  # noqa: E402

# The peak is read from the child's own memory map (VmHWM): the usage counters of a process keep
# the peak of the parent it was forked from.
CHILD = """
import sys, time
if {engine!r}:
    sys.path.insert(0, {engine!r})
from orbelle_extras._isolated_extension import _gencoeffs
args = {args!r}
start = time.perf_counter()
if args:
    _gencoeffs(*args, threads={threads})
elapsed = time.perf_counter() - start
with open("/proc/self/status") as status:
    peak = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
print(elapsed, peak * 1024)
"""


def run_child(folder, scheme, threads, run=True, engine=""):
    """(seconds, peak resident bytes) of one child; with run False the child only imports. With
    engine set, the child imports the extension built under that folder instead of the installed one."""
    args = ([str(folder / n) for n in ("spec.json", "grid.h5", "freqs.h5", "out.h5")] + [scheme]) if run else []
    proc = subprocess.run([sys.executable, "-c", CHILD.format(args=args, threads=threads, engine=engine)], capture_output=True,
                          text=True, cwd=folder)
    if proc.returncode != 0:
        sys.exit(f"_gencoeffs failed ({proc.returncode}): {proc.stderr}")
    seconds, peak = proc.stdout.split()[-2:]
    return float(seconds), int(peak)


FLOOR = """
import time
import h5py, numpy as np
data = np.ones((1, {cells}, {cells}, {cells}, 9), np.complex64)
start = time.perf_counter()
with h5py.File("out.h5", "w") as f:
    group = f.create_group("all")
    group.create_dataset("eps", data=data)
    group.create_dataset("mu", data=data)
print(time.perf_counter() - start)
"""


def h5py_floor(folder, cells):
    """Seconds h5py needs to write arrays of the output's size, in a child and over the output
    file, as a run of _gencoeffs does."""
    proc = subprocess.run([sys.executable, "-c", FLOOR.format(cells=cells)], capture_output=True, text=True,
                          cwd=folder, check=True)
    return float(proc.stdout.split()[-1])


def map_bytes(cells):
    return 4 * (2 * cells + 4) ** 3


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[100, 200], help="cells per axis")
    parser.add_argument("--schemes", type=int, nargs="+", default=[0, 1])
    parser.add_argument("--scenes", nargs="+", choices=list(SCENES), default=list(SCENES))
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--json", type=Path, help="also write the figures to this file")
    parser.add_argument("--reference", type=Path,
                        help="a folder holding orbelle_extras/_isolated_extension*.so of another build: each run is "
                             "also timed with it, in the same run, and the ratio shown")
    options = parser.parse_args()

    figures = {"threads": options.threads, "repeat": options.repeat, "runs": []}
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        _, figures["interpreter_bytes"] = run_child(folder, 0, 1, run=False)
        print(f"{options.threads} thread(s), best of {options.repeat}, 1 frequency; the interpreter alone holds "
              f"{figures['interpreter_bytes'] / 2**20:.0f} MB")
        print(f"{'scene':>11} {'cells':>6} {'scheme':>6} {'seconds':>9} {'cells/s':>12} {'x floor':>8} "
              f"{'peak MB':>8} {'map MB':>7}" + (f" {'reference':>9} {'ratio':>6}" if options.reference else ""))
        for cells in options.sizes:
            floor = min(h5py_floor(folder, cells) for _ in range(options.repeat))
            figures.setdefault("floor_seconds", {})[cells] = floor
            print(f"{'h5py floor':>11} {cells:>5}^3 {'':>6} {floor:>9.3f}")
            for scene in options.scenes:
                write_inputs(folder, scene, cells)
                for scheme in options.schemes:
                    runs = [run_child(folder, scheme, options.threads) for _ in range(options.repeat)]
                    seconds = min(r[0] for r in runs)
                    peak = max(r[1] for r in runs)
                    row = {"scene": scene, "cells": cells, "scheme": scheme, "seconds": seconds,
                           "cells_per_second": cells ** 3 / seconds, "floor_ratio": seconds / floor,
                           "peak_bytes": peak, "map_bytes": map_bytes(cells)}
                    reference = ""
                    if options.reference:
                        row["reference_seconds"] = min(
                            run_child(folder, scheme, options.threads, engine=str(options.reference.resolve()))[0]
                            for _ in range(options.repeat))
                        reference = f" {row['reference_seconds']:>9.3f} {seconds / row['reference_seconds']:>6.2f}"
                    figures["runs"].append(row)
                    print(f"{scene:>11} {cells:>5}^3 {scheme:>6} {seconds:>9.3f} {row['cells_per_second']:>12,.0f} "
                          f"{row['floor_ratio']:>8.2f} {peak / 2**20:>8.0f} {row['map_bytes'] / 2**20:>7.0f}"
                          + reference, flush=True)
    if options.json:
        options.json.write_text(json.dumps(figures, indent=2))


if __name__ == "__main__":
    main()
