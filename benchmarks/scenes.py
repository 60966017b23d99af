"""The benchmark scenes: each writes a specification, a grid of a 2 um box (one subdomain) and a
one-frequency list into a folder, so that the timing script and the equality checks build exactly
the same inputs.

    python benchmarks/scenes.py FOLDER SCENE CELLS     # writes spec.json, grid.h5 and freqs.h5
"""

import json
import math
import sys
from pathlib import Path

import h5py
import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "scripts"))
from demo import SPEC  # noqa: E402  (the demo's specification; its media and structures are replaced)

DIELECTRIC = {"type": "Medium", "permittivity": 4.0, "conductivity": 0.0, "poles": [[], [], []]}
GLASS = {"type": "Medium", "permittivity": 2.25, "conductivity": 0.0, "poles": [[], [], []]}
SPHERE = {"type": "Sphere", "name": "sphere", "str_index": 0, "mat_index": 0,
          "x_cent": 0.013, "y_cent": -0.021, "z_cent": 0.007, "radius": 0.6}


def sphere_group(count=400, radius=0.08, seed=1):
    """`count` small spheres at random centres in one group."""
    centres = np.random.default_rng(seed).uniform(-0.9, 0.9, (count, 3))
    return {"type": "GeometryGroup", "name": "spheres", "str_index": 0, "mat_index": 0,
            "geometries": [{"type": "Sphere", "x_cent": float(x), "y_cent": float(y), "z_cent": float(z),
                            "radius": radius} for x, y, z in centres]}


def mesh_sphere(radius=0.6, bands=120, meridians=240):
    """A latitude-longitude sphere of 2 * meridians * (bands - 1) triangles, normals outwards."""
    def point(i, j):
        theta, phi = math.pi * i / bands, 2 * math.pi * j / meridians
        return [SPHERE["x_cent"] + radius * math.sin(theta) * math.cos(phi),
                SPHERE["y_cent"] + radius * math.sin(theta) * math.sin(phi),
                SPHERE["z_cent"] + radius * math.cos(theta)]

    triangles = []
    for i in range(bands):
        for j in range(meridians):
            a, b, c, d = point(i, j), point(i + 1, j), point(i + 1, j + 1), point(i, j + 1)
            if i > 0:
                triangles.append([a, b, d])
            if i < bands - 1:
                triangles.append([b, c, d])
    return {"type": "TriangleMesh", "name": "mesh", "str_index": 0, "mat_index": 0, "vectors": triangles}


def arc_circle(radius, sides=8):
    """A regular polygon whose edges bulge out to the circle through its vertices."""
    vertices = [[radius * math.cos(2 * math.pi * k / sides), radius * math.sin(2 * math.pi * k / sides)]
                for k in range(sides)]
    bulge = math.tan(math.pi / sides / 2)  # tan(subtended angle / 4) of an arc on the circle
    return vertices, [bulge] * sides


def ring():
    """A ring: a disc of arcs with a disc of vacuum painted over its middle."""
    outer, outer_bulges = arc_circle(0.75)
    inner, inner_bulges = arc_circle(0.4, sides=6)
    slab = {"type": "PolySlab", "axis": "z", "z_cent": 0.01, "z_size": 0.5}
    return [DIELECTRIC, {"type": "Medium", "permittivity": 1.0, "conductivity": 0.0, "poles": [[], [], []]}], [
        {**slab, "name": "disc", "str_index": 0, "mat_index": 0, "vertices": outer, "bulges": outer_bulges},
        {**slab, "name": "hole", "str_index": 1, "mat_index": 1, "vertices": inner, "bulges": inner_bulges},
    ]


# Scene name -> (media, structures).
SCENES = {
    "empty": ([], []),  # no structure: the cost of the frame and the output alone
    "sphere": ([DIELECTRIC], [SPHERE]),
    "pec_sphere": ([{"type": "PEC"}], [SPHERE]),
    "group": ([DIELECTRIC], [sphere_group()]),
    "mesh": ([GLASS], [mesh_sphere()]),
    "ring": ring(),
}


def write_inputs(folder, scene, cells, frequencies=(2e14,)):
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    spec = json.loads(json.dumps(SPEC))
    spec["medium_list"], spec["struct_list"] = json.loads(json.dumps(SCENES[scene]))
    (folder / "spec.json").write_text(json.dumps(spec))
    with h5py.File(folder / "grid.h5", "w") as f:
        for axis in "xyz":
            f.create_dataset(f"grid/{axis}", data=np.linspace(-1.0, 1.0, cells + 1, dtype=np.float32))
        f.create_dataset("subdomains/all/span_inds", data=np.array([0, cells] * 3, np.int32))
    with h5py.File(folder / "freqs.h5", "w") as f:
        f.create_dataset("frequency/freqs", data=np.array(frequencies, np.float32))
    return folder


if __name__ == "__main__":
    write_inputs(Path(sys.argv[1]), sys.argv[2], int(sys.argv[3]))
