"""The conductor cavities as coefficient-generator inputs, and the generator run in a worker process.

Every cavity is a "Medium" of permittivity 1 painted over a perfectly conducting box that fills
the grid: a cylinder along z (the circular cavity, in a slab one cell thick, periodic along z),
a sphere, or a box (the rectangular cavity). Lengths are micrometres; the circle and the sphere
have radius 1, so omega R / c is omega in the solver's units.

A conductor treatment is a `Treatment`: the "pec" method, the subpixel scheme, the
`courant_scaling` and any further keys of the "pec" settings (for instance a
"stability_limit"), so that options the generator learns later enter the plans as data.
"""

import copy
import json
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import h5py
import numpy as np

FREQUENCY = 1e14  # hertz; the cavity holds vacuum, so the value changes nothing

BASE_SPEC = {
    "version": "2.8.0", "run_time": 1e-12, "shutoff": 1e-5, "courant": 0.99, "courant_scaling": 1.0,
    "symmetry": [0, 0, 0], "time_step": 1e-17, "total_time_steps": 100,
    "fixed_angle_axis": 2, "fixed_angle_dir": [0, 0, 1], "fixed_angle_center": [0, 0, 0],
    "sources": [], "source_time_list": [], "monitor_list": [], "internal_absorbers": [],
}
CAVITY_MEDIUM = {"type": "Medium", "permittivity": 1.0, "conductivity": 0.0, "poles": [[], [], []]}
CONDUCTOR = {"type": "PEC"}
HUGE = 1000.0


@dataclass(frozen=True)
class Treatment:
    """How the generator treats the conductor: one column of the tables."""
    pec: str  # "Staircasing", "HeuristicPECStaircasing" or "PECConformal"
    scheme: int = 1
    courant_scaling: float = 1.0
    options: tuple = ()  # further (key, value) pairs of the "pec" settings

    @property
    def label(self):
        name = {"Staircasing": "Staircasing", "HeuristicPECStaircasing": "Heuristic",
                "PECConformal": "Conformal"}[self.pec]
        if self.pec == "PECConformal":
            name += f" s{self.scheme}"
            if self.courant_scaling != 1.0:
                name += f" cs{self.courant_scaling:g}"
        for key, value in self.options:
            name += f" {value}"
        return name

    def pec_settings(self):
        settings = {"type": self.pec}
        if self.pec == "PECConformal":
            settings["edge_singularity_correction"] = False
        settings.update(dict(self.options))
        return settings


@dataclass(frozen=True)
class Cavity:
    """One cavity placed on one grid.

    kind: "circle" (slab), "sphere", "rectangle" (slab) or "box" (three-dimensional). `cells` is
    the number of cells per radius (circle, sphere) or per micrometre (rectangle, box); `offset`
    moves the cavity against the grid; `size` is the rectangle's or box's extent in micrometres
    (x, y, and z for the box)."""
    kind: str
    cells: int
    offset: tuple = (0.0, 0.0, 0.0)
    size: tuple = (1.0, 0.6875, 0.5)
    margin: int = 3  # conductor cells between the cavity's reach and the grid's edge

    @property
    def spacing(self):
        return 1.0 / self.cells

    @property
    def slab(self):
        return self.kind in ("circle", "rectangle")

    def grid(self):
        """Cell boundaries per axis (float32-exact when the spacing is a power of two)."""
        h = self.spacing
        if self.kind in ("rectangle", "box"):
            axes = [h * np.arange(-self.margin, int(round(length / h)) + self.margin + 1)
                    for length in self.size[:3 if self.kind == "box" else 2]]
        else:
            reach = self.cells + self.margin
            axes = [h * np.arange(-reach, reach + 1)] * (2 if self.slab else 3)
        if self.slab:
            axes.append(np.array([0.0, h]))
        return {axis: values.astype(np.float32) for axis, values in zip("xyz", axes)}

    def structure(self):
        """The cavity's open structure (index 1), painted over the conductor (index 0)."""
        ox, oy, oz = self.offset
        if self.kind == "circle":
            return {"type": "Cylinder", "axis": "z", "reference_plane": "middle", "radius": 1.0, "height": HUGE,
                    "x_cent": ox, "y_cent": oy, "z_cent": 0.0}
        if self.kind == "sphere":
            return {"type": "Sphere", "radius": 1.0, "x_cent": ox, "y_cent": oy, "z_cent": oz}
        z_centre, z_span = (oz + self.size[2] / 2, self.size[2]) if self.kind == "box" else (0.0, HUGE)
        return {"type": "Box", "x_cent": ox + self.size[0] / 2, "y_cent": oy + self.size[1] / 2, "z_cent": z_centre,
                "x_span": self.size[0], "y_span": self.size[1], "z_span": z_span}

    def spec(self, treatment):
        coords = self.grid()
        spec = copy.deepcopy(BASE_SPEC)
        spec["courant_scaling"] = treatment.courant_scaling
        spec["subpixel_method"] = {
            "dielectric": {"type": "PolarizedAveraging"},
            "metal": {"type": "Staircasing"},
            "pec": treatment.pec_settings(),
            "pmc": {"type": "Staircasing"},
            "lossy_metal": {"type": "SurfaceImpedance", "edge_singularity_correction": False},
        }
        spec["periodic_boundary"] = [False, False, self.slab]
        spec["simulation_bounds"] = [[float(coords[a][0]) for a in "xyz"], [float(coords[a][-1]) for a in "xyz"]]
        spec["medium_list"] = [CONDUCTOR, CAVITY_MEDIUM]
        conductor = {"type": "Box", "x_cent": 0.0, "y_cent": 0.0, "z_cent": 0.0,
                     "x_span": HUGE, "y_span": HUGE, "z_span": HUGE}
        spec["struct_list"] = [{**conductor, "name": "conductor", "str_index": 0, "mat_index": 0},
                               {**self.structure(), "name": "cavity", "str_index": 1, "mat_index": 1}]
        return spec


@dataclass(frozen=True)
class Job:
    cavity: Cavity
    treatment: Treatment

    def write_inputs(self, folder):
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "spec.json").write_text(json.dumps(self.cavity.spec(self.treatment)))
        coords = self.cavity.grid()
        with h5py.File(folder / "grid.h5", "w") as f:
            for axis in "xyz":
                f.create_dataset(f"grid/{axis}", data=coords[axis])
            span = [0, len(coords["x"]) - 1, 0, len(coords["y"]) - 1, 0, len(coords["z"]) - 1]
            f.create_dataset("subdomains/cavity/span_inds", data=np.array(span, np.int32))
        with h5py.File(folder / "freqs.h5", "w") as f:
            f.create_dataset("frequency/freqs", data=np.array([FREQUENCY], np.float32))
        return [str(folder / name) for name in ("spec.json", "grid.h5", "freqs.h5", "coefficients.h5")]


def generate(jobs, folder):
    """Runs the generator for every job in one worker process (the extension ends its process on
    an internal error) and returns each job's coefficient file."""
    folder = Path(folder)
    calls = [job.write_inputs(folder / f"job{number}") + [job.treatment.scheme] for number, job in enumerate(jobs)]
    code = ("from orbelle_extras._isolated_extension import _gencoeffs\n"
            f"for args in {calls!r}:\n    _gencoeffs(*args)\n")
    proc = subprocess.run([sys.executable, "-c", code], cwd=folder, capture_output=True, text=True)
    if proc.returncode != 0 or proc.stderr:
        raise RuntimeError(f"coefficient generation failed (exit {proc.returncode}):\n{proc.stderr}")
    return [Path(call[3]) for call in calls]


def read_coefficients(path):
    """eps and mu of the cavity at the single frequency, each (nx, ny, nz, 9) complex."""
    with h5py.File(path, "r") as f:
        return f["cavity/eps"][()].view(np.complex64)[0], f["cavity/mu"][()].view(np.complex64)[0]
