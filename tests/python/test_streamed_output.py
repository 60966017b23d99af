"""A subdomain too large for one slab of coefficients is written slab by slab, each into its
place of the datasets: the cells of a many-frequency run equal, at each frequency, those of a run
of that frequency alone, and the datasets keep their layout."""

import copy

import h5py
import numpy as np

from conftest import BASE_SPEC, read_output, run_gencoeffs

# A dispersive sphere, so that every frequency gives other values, and a perfect conductor
# (conformal, so that the magnetic tensors are not all identity).
MEDIA = [{"type": "Medium", "permittivity": 2.0, "conductivity": 0.0,
          "poles": [[[2e15, 0.0, 3e13, 1e13]]] * 3},
         {"type": "PEC"}]
STRUCTURES = [
    {"type": "Sphere", "name": "s", "str_index": 0, "mat_index": 0, "x_cent": 0.0, "y_cent": 0.1,
     "z_cent": -0.05, "radius": 0.7},
    {"type": "Box", "name": "plate", "str_index": 1, "mat_index": 1, "x_cent": 0.0, "y_cent": -0.6,
     "z_cent": 0.0, "x_span": 4.0, "y_span": 0.13, "z_span": 0.9},
]


def test_many_frequencies_are_written_in_slabs_that_land_in_place(make_inputs):
    spec = {**copy.deepcopy(BASE_SPEC), "medium_list": MEDIA, "struct_list": STRUCTURES}
    # 4 x 64 x 64 cells at 60 frequencies hold more than one slab even for a single x layer, so
    # the layers are written in rows.
    coords = {"x": np.linspace(-0.1, 0.1, 5), "y": np.linspace(-1, 1, 65), "z": np.linspace(-1, 1, 65)}
    subdomains = {"a": [0, 4, 0, 64, 0, 64]}
    freqs = np.linspace(1e14, 4e14, 60).astype(np.float32)
    many = make_inputs(spec, coords, subdomains, freqs=freqs, name="many")
    proc = run_gencoeffs(many, scheme=1)
    assert proc.returncode == 0, proc.stderr
    eps, mu = read_output(many.file_out)["a"]
    assert eps.shape == mu.shape == (60, 4, 64, 64, 9)
    with h5py.File(many.file_out, "r") as f:
        for name in ("eps", "mu"):
            dataset = f["a"][name]
            assert dataset.chunks is None and dataset.compression is None
            stored = dataset.id.get_type()
            assert [stored.get_member_name(k) for k in range(stored.get_nmembers())] == [b"r", b"i"]
    # The permittivity differs between frequencies; the conductor's faces shape the permeability.
    assert not np.array_equal(eps[0], eps[-1])
    assert np.count_nonzero(mu[0, ..., 4] != 1) > 100

    for f in (0, 17, 59):
        alone = make_inputs(spec, coords, subdomains, freqs=[freqs[f]], name=f"alone{f}")
        proc = run_gencoeffs(alone, scheme=1)
        assert proc.returncode == 0, proc.stderr
        eps_alone, mu_alone = read_output(alone.file_out)["a"]
        assert eps_alone[0].tobytes() == eps[f].tobytes(), f
        assert mu_alone[0].tobytes() == mu[f].tobytes(), f
