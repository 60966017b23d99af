"""Writes the seed corpora of the fuzz targets, one JSON file per specification:
- corpus/spec_loader: every specification the end-to-end tests hold, valid and malformed;
- corpus/compute: scenes that load and reach the averaging on the compute target's grid (4^3
  cells from -1 to 1, the gridded media of gridded_media_file.h): every shape kind, every
  averaging method of every material class, edge-singularity correction, modal PEC frames,
  gridded media, periodic axes and clipping planes. The compute target also reads corpus/spec_loader.

Run from the repository root with the project's interpreter:
    .venv/bin/python tests/fuzz/make_seed_corpus.py            # write both corpora
    .venv/bin/python tests/fuzz/make_seed_corpus.py --check    # also run every compute scene
The check computes each compute scene with `_gencoeffs` (installed package) on that grid and
fails unless the run succeeds and some cell differs from vacuum.
"""

import copy
import json
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "python"))

import conftest  # noqa: E402
import test_averaging_end_to_end as averaging  # noqa: E402
import test_hostile_inputs as hostile  # noqa: E402
import test_specification_loading as loading  # noqa: E402
from demo import SPEC as DEMO_SPEC  # noqa: E402

CORPUS = ROOT / "tests" / "fuzz" / "corpus"
OUT = CORPUS / "spec_loader"
COMPUTE_OUT = CORPUS / "compute"


def specifications():
    yield "demo", DEMO_SPEC
    yield "base", conftest.BASE_SPEC
    for name, spec in loading.REJECTED.items():
        yield "rejected " + name, spec
    for name, mutate in loading.INTERNAL.items():
        spec = copy.deepcopy(conftest.BASE_SPEC)
        mutate(spec)
        yield "internal error " + name, spec
    yield "sphere", averaging.spec_with([averaging.DIELECTRIC_4], [averaging.sphere(0.55)])
    yield "drude spheres", averaging.spec_with([averaging.DIELECTRIC_4, averaging.DRUDE],
                                               [averaging.sphere(0.6), averaging.sphere(0.3, mat_index=1)],
                                               metal="VolumetricAveraging")
    yield "gridded medium", hostile.CUSTOM_SPEC
    transformed = {"type": "Transformed", "name": "slab", "str_index": 0, "mat_index": 0,
                   "transform": [[1, 0, 0, 0], [0, 0.6, 0.8, 0], [0, -0.8, 0.6, 0], [0, 0, 0, 1]],
                   "geometry": {"type": "Box", "x_cent": -50, "y_cent": 0, "z_cent": 0,
                                "x_span": 100, "y_span": 100, "z_span": 100}}
    yield "transformed box", averaging.spec_with([averaging.DIELECTRIC_4], [transformed])
    # The shapes of the geometry reader's unit tests, each as the one structure of a scene.
    slab = {"type": "PolySlab", "z_cent": 0.0, "z_size": 2.0, "vertices": [[0, 0], [3, 0], [2, 2]]}
    c = 0.5 ** 0.5
    shapes = {
        "polyslab": slab,
        "polyslab arcs": {**slab, "bulges": [0.0, 0.4]},
        "polyslab dilated": {**slab, "dilation": 0.1},
        "polyslab sloped": {**slab, "sidewall_angle": 0.2},
        "polyslab tilted": {"type": "Transformed", "geometry": {**slab, "sidewall_angle": 0.2},
                            "transform": [[1, 0, 0, 0], [0, c, -c, 0], [0, c, c, 0], [0, 0, 0, 1]]},
        "triangle mesh": {"type": "TriangleMesh",
                          "vectors": [[[0, 0, 0], [1, 0, 0], [0, 1, 0]], [[0, 0, 0], [0, 0, 1], [1, 0, 0]]]},
        "clip operation": {"type": "ClipOperation", "operation": "difference",
                           "operand_a": averaging.sphere(0.5), "operand_b": averaging.sphere(0.2)},
        "geometry group": {"type": "GeometryGroup", "geometries": [averaging.sphere(0.3), slab]},
    }
    for name, shape in shapes.items():
        structure = {**shape, "name": name, "str_index": 0, "mat_index": 0}
        yield name, averaging.spec_with([averaging.DIELECTRIC_4], [structure])


def cube(centre, size, mat_index=0, name="box"):
    return {"type": "Box", "name": name, "str_index": 0, "mat_index": mat_index,
            "x_cent": centre[0], "y_cent": centre[1], "z_cent": centre[2],
            "x_span": size[0], "y_span": size[1], "z_span": size[2]}


def ball(radius, centre, mat_index=0):
    return {**averaging.sphere(radius, centre, mat_index), "name": "ball"}


def method(name, correction=False):
    """A subpixel method entry; "...NormalStaircased" is volumetric averaging with the normal
    component staircased."""
    if name == "VolumetricAveragingNormalStaircased":
        return {"type": "VolumetricAveraging", "staircase_normal_component": True}
    return {"type": name, "staircase_normal_component": False, "edge_singularity_correction": correction}


def scene(media, structures, **methods):
    """A scene on the compute target's grid; structures are numbered in list order."""
    spec = averaging.spec_with(media, [{**s, "str_index": i} for i, s in enumerate(structures)])
    spec["simulation_bounds"] = [[-1.0, -1.0, -1.0], [1.0, 1.0, 1.0]]
    for material_class, entry in methods.items():
        spec["subpixel_method"][material_class] = entry
    return spec


DIELECTRIC_2 = {"type": "Medium", "permittivity": 2.25, "conductivity": 0.01, "poles": [[[-1e14, 0, 2e14, 0]], [], []]}
PEC = {"type": "PEC"}
PMC = {"type": "PMC"}
LOSSY = {"type": "LossyMetal", "permittivity": 1.0, "conductivity": 5e7, "poles": [[[0.5, 0, 0, 0]], [], []]}
FULLY_ANISOTROPIC = {"type": "FullyAnisotropic", "permittivity": [3, 0.5, 0, 0.5, 2, 0.2, 0, 0.2, 4],
                     "conductivity": [0] * 9}
ANISOTROPIC = {"type": "Anisotropic", "comp_types": ["Medium", "Medium", "Medium"], "permittivity": [1.5, 2.5, 3.5],
               "conductivity": [0, 0, 0], "poles": [[], [], []]}
# Off the grid planes on every axis, so that every kind of cell is crossed.
OFF_GRID_BOX = cube((0.07, -0.11, 0.13), (0.9, 0.7, 1.1))
MODAL_FRAME = "__orbelle_modal_pec_frame_0"


def compute_scenes():
    s = 0.5 ** 0.5
    slab = {"type": "PolySlab", "name": "slab", "mat_index": 0, "z_cent": 0.05, "z_size": 0.9,
            "vertices": [[-0.6, -0.55], [0.7, -0.4], [0.1, 0.65]]}
    tetrahedron = [[0.6, -0.5, -0.45], [-0.55, -0.4, -0.5], [0.0, 0.65, -0.4], [0.05, 0.0, 0.6]]
    faces = [(0, 1, 2), (0, 3, 1), (1, 3, 2), (0, 2, 3)]  # outward
    shapes = {
        "box": OFF_GRID_BOX,
        "sphere": ball(0.62, (0.05, 0.02, -0.03)),
        "cylinder": {"type": "Cylinder", "name": "rod", "mat_index": 0, "axis": "y", "reference_plane": "middle",
                     "x_cent": 0.03, "y_cent": -0.02, "z_cent": 0.06, "radius": 0.45, "height": 1.3,
                     "sidewall_angle": 0.2},
        "polyslab": slab,
        "polyslab arcs": {**slab, "bulges": [0.3, -0.2, 0.0]},
        "polyslab dilated": {**slab, "dilation": 0.08},
        "polyslab sloped": {**slab, "sidewall_angle": 0.25},
        "polyslab tilted": {"type": "Transformed", "name": "tilted", "mat_index": 0,
                            "geometry": {**slab, "sidewall_angle": 0.2},
                            "transform": [[1, 0, 0, 0], [0, s, -s, 0], [0, s, s, 0], [0, 0, 0, 1]]},
        "triangle mesh": {"type": "TriangleMesh", "name": "mesh", "mat_index": 0,
                          "vectors": [[tetrahedron[i] for i in face] for face in faces]},
        "clip operation": {"type": "ClipOperation", "name": "shell", "mat_index": 0, "operation": "difference",
                           "operand_a": ball(0.7, (0.02, 0.03, 0.01)), "operand_b": ball(0.35, (0.1, 0.0, 0.05))},
        "geometry group": {"type": "GeometryGroup", "name": "group", "mat_index": 0,
                           "geometries": [ball(0.3, (-0.4, 0.1, 0.2)), {**slab, "z_cent": -0.3, "z_size": 0.4}]},
        "transformed box": {"type": "Transformed", "name": "turned", "mat_index": 0, "geometry": OFF_GRID_BOX,
                            "transform": [[1, 0, 0, 0], [0, 0.6, 0.8, 0], [0, -0.8, 0.6, 0], [0, 0, 0, 1]]},
    }
    for name, shape in shapes.items():
        yield "shape " + name, scene([averaging.DIELECTRIC_4], [shape])

    # Two dielectrics meeting a third medium: the sampling path of scheme 0 as well.
    overlap = [ball(0.6, (0.05, 0.02, -0.03)), {**OFF_GRID_BOX, "mat_index": 1, "x_cent": 0.45},
               {**shapes["cylinder"], "mat_index": 2}]
    for name in ("PolarizedAveraging", "Staircasing", "ContourPathAveraging"):
        yield "dielectric " + name, scene([averaging.DIELECTRIC_4, DIELECTRIC_2, ANISOTROPIC], overlap,
                                          dielectric=method(name))
    yield "fully anisotropic", scene([FULLY_ANISOTROPIC, averaging.DIELECTRIC_4], overlap[:2])
    for name in ("VolumetricAveraging", "Staircasing", "VolumetricAveragingNormalStaircased"):
        yield "metal " + name, scene([averaging.DRUDE, averaging.DIELECTRIC_4], overlap[:2], metal=method(name))

    # Conductors beside a dielectric rod, with the correction of edge singularities where the
    # method has one.
    rod = {**shapes["cylinder"], "mat_index": 0}
    for name, correction in (("PECConformal", False), ("PECConformal", True), ("Staircasing", False),
                             ("HeuristicPECStaircasing", False)):
        label = "pec " + name + (" corrected" if correction else "")
        yield label, scene([DIELECTRIC_2, PEC], [rod, {**OFF_GRID_BOX, "mat_index": 1}],
                           pec=method(name, correction))
    sheet = {**cube((0.1, 0.0, 0.05), (0.9, 3.0, 0.0), mat_index=1, name="sheet"), "2dmaterial": 1, "normal_axis": 2}
    yield "pec sheet corrected", scene([DIELECTRIC_2, PEC], [rod, sheet], pec=method("PECConformal", True))
    frame = cube((0.0, 0.0, 0.1), (1.2, 1.2, 0.6), mat_index=1, name=MODAL_FRAME)
    yield "modal pec frame", scene([DIELECTRIC_2, PEC], [frame, rod, {**OFF_GRID_BOX, "mat_index": 1, "z_span": 0.3}],
                                   pec=method("PECConformal", True))
    for name, correction in (("SurfaceImpedance", False), ("SurfaceImpedance", True),
                             ("VolumetricAveraging", False), ("Staircasing", False)):
        label = "lossy metal " + name + (" corrected" if correction else "")
        yield label, scene([LOSSY, DIELECTRIC_2, PEC], [{**rod, "mat_index": 1}, OFF_GRID_BOX,
                                                        ball(0.3, (-0.5, 0.45, -0.4), 2)],
                           lossy_metal=method(name, correction), pec=method("PECConformal", correction))
    for name in ("Staircasing", "HeuristicPECStaircasing"):
        yield "pmc " + name, scene([PMC, averaging.DIELECTRIC_4], [OFF_GRID_BOX, ball(0.4, (0.3, 0.3, -0.2), 1)],
                                   pmc=method(name))

    # Gridded media: structure 0 of one point, structure 1 of a clamped box of points.
    yield "gridded media", scene([{"type": "Custom"}], [OFF_GRID_BOX, ball(0.5, (-0.2, 0.1, 0.3))])

    periodic = scene([averaging.DIELECTRIC_4], [ball(0.5, (0.85, -0.9, 0.1)), cube((-0.95, 0.2, 0.0), (0.5, 0.6, 0.7))])
    periodic["periodic_boundary"] = [True, True, False]
    yield "periodic axes", periodic
    clipped = scene([averaging.DIELECTRIC_4], [{**slab, "z_size": 3.0}, {**shapes["cylinder"], "axis": "x"}])
    clipped["apply_extrusion_bounds"] = [[False, False, True], [True, False, True]]
    clipped["extrusion_clipping_bounds"] = [[-1.0, -1.0, -0.6], [0.55, 1.0, 0.4]]
    yield "clipping planes", clipped


def file_name(name):
    return re.sub(r"[^a-z0-9]+", "_", name.lower()).strip("_") + ".json"


def check_compute_scenes():
    """Runs every compute scene through the installed extension on the compute target's grid."""
    import subprocess
    import tempfile

    import h5py
    import numpy as np

    failures = []
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        conftest.write_grid_file(folder / "grid.h5", {a: np.linspace(-1.0, 1.0, 5) for a in "xyz"},
                                 {"all": [0, 4, 0, 4, 0, 4]})
        with h5py.File(folder / "grid.h5", "a") as f:
            # The gridded media of gridded_media_file.cpp.
            group = f.create_group("custom_medium")
            group.create_dataset("istr_ind", data=np.array([0, 1], np.int32))
            for index, (box, eps, dispersive) in enumerate(
                    (([0, 1] * 3, [2, 3, 4], [0, 0, 0]),
                     ([1, 3] * 3, [v for p in range(8) for v in (1.5 + p, 2, 3)], [1, 0, 0]))):
                medium = group.create_group(f"custom_{index:04d}")
                points = len(eps) // 3
                for name, data in (("inds_range", np.array(box, np.uint32)), ("eps_inf", np.array(eps, np.float32)),
                                   ("sigma", np.zeros(3 * points, np.float32)), ("subpixel", np.ones(3, np.uint8)),
                                   ("subpixel_identifier", np.array([0], np.uint32)),
                                   ("dispersive", np.array(dispersive, np.uint8)),
                                   ("clamp_sides", np.full(6, index, np.uint8))):
                    medium.create_dataset(name, data=data)
                if dispersive[0]:
                    for part, value in (("ar", -1e14), ("ai", 0), ("cr", 1e15), ("ci", 0)):
                        medium.create_dataset(f"pole_{part}_x", data=np.full(points, value, np.float32))
        conftest.write_frequency_file(folder / "freqs.h5", [1e14, 3e14])
        for scheme in range(3):
            for path in sorted(COMPUTE_OUT.glob("*.json")):
                out = folder / "out.h5"
                proc = subprocess.run([sys.executable, "-c", "import sys\n"
                                       "from orbelle_extras._isolated_extension import _gencoeffs\n"
                                       "_gencoeffs(*sys.argv[1:5], int(sys.argv[5]))",
                                       str(path), str(folder / "grid.h5"), str(folder / "freqs.h5"), str(out),
                                       str(scheme)], capture_output=True, text=True, cwd=folder)
                if proc.returncode != 0:
                    failures.append(f"{path.name} scheme {scheme}: status {proc.returncode} {proc.stderr.strip()}")
                    continue
                eps, mu = conftest.read_output(out)["all"]
                identity = np.eye(3, dtype=np.complex64).reshape(9)
                if np.all(eps == identity) and np.all(mu == identity):
                    failures.append(f"{path.name} scheme {scheme}: every cell is vacuum")
    return failures


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for name, spec in specifications():
        (OUT / file_name(name)).write_text(json.dumps(spec, indent=1) + "\n")
    # Texts that are no specification at all, as the failed-load tests hand them over.
    for name, text in (("not_json.json", "{not json"), ("trailing_text.json", '{"version": "1"} trailing'),
                       ("comment.json", "// comment\n{}")):
        (OUT / name).write_text(text)
    COMPUTE_OUT.mkdir(parents=True, exist_ok=True)
    for name, spec in compute_scenes():
        (COMPUTE_OUT / file_name(name)).write_text(json.dumps(spec, indent=1) + "\n")
    if "--check" in sys.argv[1:]:
        failures = check_compute_scenes()
        print("\n".join(failures) or "Every compute scene runs and reaches the averaging.")
        sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
