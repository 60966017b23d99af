"""The coefficients in a Yee-grid eigen solver: homogeneous media reproduce the discrete dispersion
relation, the references are converged and keep the symmetry degeneracies, the Python full-tensor
oracle is exact where it can be checked, and the band errors of the quick convergence plan
(validation/convergence.py)."""

import sys
from pathlib import Path

import numpy as np
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "validation"))
import bands_planewave  # noqa: E402
import bands_reference  # noqa: E402
import convergence  # noqa: E402
import scenes  # noqa: E402
import tensor_average  # noqa: E402
import yee_dispersion  # noqa: E402
import yee_fdfd  # noqa: E402

PLAN = convergence.QUICK
REFERENCES = bands_reference.load()
FIRST_ORDER_TE = ("polarized averaging keeps only the diagonal of the tensor; where E is normal to a "
                  "curved interface (TE) the dropped n_x n_y terms leave a first-order error of one sign")


@pytest.fixture(scope="module")
def quick(tmp_path_factory):
    """(homogeneous deviation, summary, errors, reference accuracy) of the quick plan."""
    return convergence.run(PLAN, tmp_path_factory.mktemp("convergence"), log=lambda text: None)


def tensor_field(shape, value):
    """(nx, ny, nz, 9) complex array holding the 3x3 `value` in every cell."""
    tensor = np.zeros(tuple(shape) + (9,), complex)
    tensor[...] = np.asarray(value, float).reshape(9)
    return tensor


def plane_wave_k2(shape, spacing, k):
    """|K_a|^2 = 4 sin^2(q_a h_a / 2) / h_a^2 of every Bloch plane wave on the grid."""
    return np.meshgrid(*[4 * np.sin((k[a] + 2 * np.pi * np.arange(n) / (n * spacing[a])) * spacing[a] / 2) ** 2
                         / spacing[a] ** 2 for a, n in enumerate(shape)], indexing="ij")


def test_homogeneous_media_from_the_generator_are_exact(quick):
    """Includes "FullyAnisotropic" media with off-diagonal terms, in a slab and a cube."""
    assert quick[0] < 1e-10


@pytest.mark.parametrize("shape, spacing, k, eps, mu", [
    ((7, 5, 1), (1 / 7, 0.2, 0.3), (0.8, -1.7, 0.0), np.diag([2.0, 3.0, 5.0]), (1.5, 1.25, 0.8)),
    ((4, 5, 3), (0.25, 0.2, 1 / 3), (0.4, 0.9, -0.5), 2.5 * np.eye(3), (1.5,) * 3),
])
def test_homogeneous_diagonal_media_with_permeability(shape, spacing, k, eps, mu):
    kx, ky, kz = plane_wave_k2(shape, spacing, k)
    args = (tensor_field(shape, eps), tensor_field(shape, np.diag(mu)), spacing, k, 6)
    if shape[2] == 1:
        bands = yee_fdfd.slab_bands(*args)
        # TM: E_z with H_x, H_y; TE: H_z with E_x, E_y.
        expected = {"TM": (kx / mu[1] + ky / mu[0]) / eps[2, 2], "TE": (kx / eps[1, 1] + ky / eps[0, 0]) / mu[2]}
        pairs = [(bands[p], expected[p]) for p in ("TM", "TE")]
    else:
        pairs = [(yee_fdfd.vector_bands(*args), np.repeat((kx + ky + kz) / (eps[0, 0] * mu[0]), 2))]
    for got, eigenvalues in pairs:
        want = yee_fdfd.to_frequency(np.sort(eigenvalues.ravel())[:6])
        np.testing.assert_allclose(got, want, rtol=1e-10)


@pytest.mark.parametrize("shape, spacing, k, eps, mu", [
    ((7, 5, 1), (1 / 7, 0.2, 0.3), (0.8, -1.7, 0.0), [[3, 0.6, 0], [0.6, 2.5, 0], [0, 0, 4]], (1.5, 1.25, 0.8)),
    ((6, 4, 1), (1 / 6, 0.25, 0.1), (np.pi, np.pi, 0.0), [[5, -1.2, 0], [-1.2, 2, 0], [0, 0, 3]], (1, 1, 1)),
    ((4, 5, 3), (0.25, 0.2, 1 / 3), (0.4, 0.9, -0.5), [[3, 0.6, -0.4], [0.6, 2.5, 0.3], [-0.4, 0.3, 4]], (1, 1, 1)),
])
def test_homogeneous_media_with_off_diagonal_permittivity(shape, spacing, k, eps, mu):
    """Against the closed form of the four-point coupling (products of half-step cosines)."""
    args = (tensor_field(shape, eps), tensor_field(shape, np.diag(mu)), spacing, k, 6)
    if shape[2] == 1:
        bands = yee_fdfd.slab_bands(*args)
        expected = yee_dispersion.slab_eigenvalues(shape, spacing, k, eps, mu)
        pairs = [(bands[p], expected[p][:6]) for p in ("TM", "TE")]
    else:
        pairs = [(yee_fdfd.vector_bands(*args), yee_dispersion.vector_eigenvalues(shape, spacing, k, eps, mu)[:6])]
    for got, eigenvalues in pairs:
        np.testing.assert_allclose(got, yee_fdfd.to_frequency(eigenvalues), rtol=1e-10)


def test_coupled_permittivity_is_hermitian_where_the_tensor_varies():
    """The one-sided four-point couplings differ where eps_xy(at E_x) != eps_yx(at E_y); their mean
    must still give a Hermitian positive definite mass."""
    rng = np.random.default_rng(5)
    shape = (4, 3, 5)
    eps = np.zeros(shape + (9,))
    for c in range(3):
        eps[..., 4 * c] = rng.uniform(2, 4, shape)
    for c, b in ((0, 1), (0, 2), (1, 2), (1, 0), (2, 0), (2, 1)):
        eps[..., 3 * c + b] = rng.uniform(-0.4, 0.4, shape)
    m = yee_fdfd.coupled_permittivity(eps, shape, (0.25, 1 / 3, 0.2), (0.3, -1.1, 2.0)).toarray()
    np.testing.assert_allclose(m, m.conj().T, atol=1e-14)
    assert np.linalg.eigvalsh(m).min() > 0


def test_diagonal_slab_gives_the_same_bands_through_the_coupled_path():
    """The saddle-point TE solve of the coupled path against the diagonal path, on the diagonal-only
    averaged rods (the coupled path is taken only when off-diagonal entries exist)."""
    scene = scenes.SCENES["rods"]
    eps = tensor_average.tensor_average(scene, 12, (0.01, -0.02, 0.0), diagonal_only=True)
    mu = tensor_field(eps.shape[:3], np.eye(3))
    h = 1 / 12
    k = (np.pi, 0.4, 0.0)
    direct = yee_fdfd.slab_bands(eps, mu, (h, h, h), k, 4)
    coupled = yee_fdfd.coupled_slab_bands(eps, yee_fdfd.diagonals(eps), yee_fdfd.diagonals(mu),
                                          np.zeros((3, 3) + eps.shape[:3]), (h, h, h), k, 4)
    for p in ("TM", "TE"):
        np.testing.assert_allclose(coupled[p], direct[p], rtol=1e-11)


@pytest.mark.parametrize("args, expected", [
    ((0.3, -1, 1, -1, 1), np.pi * 0.09),
    ((0.3, 0, 1, 0, 1), np.pi * 0.09 / 4),
    ((0.3, -1, 1, 0.1, 1), 0.09 * np.arccos(0.1 / 0.3) - 0.1 * np.sqrt(0.08)),  # circular segment
    ((0.3, -0.1, 0.1, -0.1, 0.1), 0.04),  # a square inside
    ((0.3, 0.3, 1, -1, 1), 0.0),
])
def test_disk_rectangle_area(args, expected):
    assert tensor_average.disk_rectangle_area(*args) == pytest.approx(expected, rel=1e-13, abs=1e-15)


@pytest.mark.parametrize("box, expected", [
    ((-1, 1, -1, 1, -1, 1), 4 / 3 * np.pi * 0.027),
    ((0, 1, 0, 1, 0, 1), 4 / 3 * np.pi * 0.027 / 8),
    ((0.1, 1, -1, 1, -1, 1), np.pi * 0.2 ** 2 * 0.7 / 3),  # cap of height 0.2: pi h^2 (3r - h) / 3
    ((0.1, 1, 0, 1, -1, 1), np.pi * 0.2 ** 2 * 0.7 / 6),
])
def test_ball_box_volume(box, expected):
    assert tensor_average.ball_box_volume(0.3, *box) == pytest.approx(expected, rel=1e-12)


def test_tensor_average_rows_are_the_interface_tensor():
    """Every row c of a cell is row c of a symmetric tensor with eigenvalue <1/eps>^-1 along the
    radial normal at E_c and <eps> across it, between the two permittivities; cells away from the
    rod hold eps_in or eps_out."""
    scene = scenes.SCENES["rods"]
    offset = (0.013, -0.007, 0.0)
    eps = tensor_average.tensor_average(scene, 16, offset)
    inside, outside = scene.permittivity, 1.0
    for c in range(3):
        phi, n = tensor_average.fraction_and_normal(scene, 16, offset, c)
        rows = eps[..., 3 * c:3 * c + 3]
        harmonic = 1 / (phi / inside + (1 - phi) / outside)
        mean = phi * inside + (1 - phi) * outside
        along = np.einsum("...b,b...->...", rows, n)
        np.testing.assert_allclose(along, harmonic * n[c], atol=1e-12)
        np.testing.assert_allclose(rows[..., c][phi == 0], outside, rtol=1e-14)
        np.testing.assert_allclose(rows[..., c][phi == 1], inside, rtol=1e-14)
        crossed = (phi > 0) & (phi < 1)
        assert np.all(rows[..., c][crossed] <= mean[crossed] + 1e-12)
        assert np.all(rows[..., c][crossed] >= harmonic[crossed] - 1e-12)
    assert np.any(eps[..., 1] != 0)


def test_planewave_bands_of_vacuum_are_the_free_waves():
    vacuum = scenes.Scene("vacuum", 2, "rod", 0.2, 1.0)
    k = (np.pi, 0.7)
    q = np.sort(np.hypot(*bands_planewave.wave_vectors(8, k)).ravel())[:4]
    for polarisation in ("TM", "TE"):
        np.testing.assert_allclose(bands_planewave.bands(vacuum, 8, (0, 0), k, 4, polarisation),
                                   q / (2 * np.pi), rtol=1e-9)


# Bands degenerate by symmetry: at M the square lattice's C4v has two-dimensional representations,
# at X the simple cubic lattice's C4v too (2D X has only one-dimensional ones). Band indices found
# in the references (0-based pairs).
DEGENERATE = [("rods", "TM M", (1, 2)), ("rods", "TE M", (1, 2)), ("holes", "TM M", (1, 2)),
              ("holes", "TE M", (2, 3)), ("spheres", "X", (0, 1))]


@pytest.mark.parametrize("name, label, pair", DEGENERATE)
def test_reference_keeps_the_symmetry_degeneracies(name, label, pair):
    reference = REFERENCES[name][label]
    bands, accuracy = np.array(reference["bands"]), np.array(reference["accuracy"])
    assert abs(bands[pair[0]] - bands[pair[1]]) <= accuracy[pair[0]] + accuracy[pair[1]]


@pytest.mark.parametrize("name, label", [(n, f"TM {k}") for n in ("rods", "holes") for k in ("X", "M")])
def test_two_dimensional_tm_reference_routes_agree(name, label):
    """Plane waves and the Yee grid with the full-tensor oracle extrapolate to the same TM bands
    within their own accuracies (in TE their gap is folded into the stated accuracy instead)."""
    routes = REFERENCES[name][label]["routes"]
    planewave, yee = routes["planewave"], routes["yee_tensor"]
    gap = abs(np.array(planewave["limit"]) - np.array(yee["limit"]))
    assert np.all(gap <= np.array(planewave["accuracy"]) + np.array(yee["accuracy"]))


def test_reference_accuracy_against_the_smallest_fitted_error(quick):
    """TM references are accurate to a tenth of the smallest error the quick plan fits; TE ones,
    whose stated accuracy is the spread of three routes, at least to below it."""
    summary, accuracy = quick[1], quick[3]
    for group, value in accuracy.items():
        smallest = min(v["smallest_fitted_error"] for key, v in summary.items() if key[0] == group)
        assert value < (0.1 if group.endswith("TM") else 1.0) * smallest, group


def group_curve(quick, group, method, scheme):
    return np.array(quick[1][(group, method, scheme)]["error"])


GROUPS = [(g, s) for g in ("rods TM", "rods TE", "holes TM", "holes TE") for s in PLAN.schemes]


@pytest.mark.parametrize("group, scheme", GROUPS)
def test_polarized_error_falls_with_resolution(quick, group, scheme):
    assert np.all(np.diff(group_curve(quick, group, "PolarizedAveraging", scheme)) < 0)


@pytest.mark.parametrize("group, scheme", [
    pytest.param(g, s, marks=pytest.mark.xfail(strict=True, reason=FIRST_ORDER_TE)) if g == "holes TE" else (g, s)
    for g, s in GROUPS])
def test_polarized_error_below_staircased_at_finest_resolution(quick, group, scheme):
    """Band-mean errors of a scene and polarisation."""
    polarized = group_curve(quick, group, "PolarizedAveraging", scheme)
    staircased = group_curve(quick, group, "Staircasing", scheme)
    assert polarized[-1] < staircased[-1]


@pytest.mark.parametrize("group", ["rods TE", "holes TE"])
def test_off_diagonal_terms_remove_the_first_order_te_error(quick, group):
    """The Python full-tensor oracle against the generator's polarized averaging and against itself
    without the off-diagonal entries, at the finest resolution of the plan."""
    tensor = group_curve(quick, group, "PythonTensor", None)
    assert tensor[-1] * 3 < min(group_curve(quick, group, "PolarizedAveraging", s)[-1] for s in PLAN.schemes)
    assert tensor[-1] * 3 < group_curve(quick, group, "PythonDiagonal", None)[-1]


def test_volumetric_scenes_average_volumetrically(quick):
    """E_z is tangential to the rods and holes, where volumetric and polarized averaging agree; E_x
    and E_y meet the interface at every angle, where they differ."""
    errors = quick[2]
    for name, resolutions in PLAN.resolutions.items():
        for key in [(s, r) for s in PLAN.schemes for r in resolutions]:
            volumetric = errors[name][("VolumetricAveraging",) + key]
            polarized = errors[name][("PolarizedAveraging",) + key]
            for label in volumetric:
                difference = abs(volumetric[label] - polarized[label]).max()
                if label.startswith("TM"):
                    assert difference < 1e-5, (name, key, label)
                else:
                    assert difference > 1e-4, (name, key, label)
