"""Conductor cavities in a Yee-grid eigen solver (validation/cavity_validation.py): the solver is
exact where the discrete resonances are known in closed form, and the quick plan's errors and
largest eigenvalues stay where the conductor treatments put them today; the exact face and edge
shares and the mended measurement model are checked against independent computations."""

import math
import sys
from pathlib import Path

import numpy as np
import pytest
from scipy import integrate

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "validation"))
import cavity_exact  # noqa: E402
import cavity_measurement_faults  # noqa: E402
import cavity_measurement_model  # noqa: E402
import cavity_scenes  # noqa: E402
import cavity_shares  # noqa: E402
import cavity_validation  # noqa: E402
import cavity_yee  # noqa: E402

PLAN = cavity_validation.QUICK
CORNER_MEASUREMENT = ("a conductor corner inside a face is measured from one inside point's tangent plane, which "
                      "near a box corner belongs to the wrong face, while points of the other class carry no "
                      "surface data (issue 25)")


@pytest.fixture(scope="module")
def quick(tmp_path_factory):
    """(records, summary) of the quick plan."""
    return cavity_validation.run(PLAN, tmp_path_factory.mktemp("cavities"), log=lambda text: None)


def row(quick, cavity, label):
    return quick[1]["convergence"][cavity][label]


def marked_cavity(cells, low, high, slab):
    """Coefficients of vacuum inside the grid-aligned box [low, high) of cell indices, the marker
    on every E component not strictly inside it (on its walls or beyond)."""
    eps = np.zeros(tuple(cells) + (9,), np.complex64)
    mu = np.zeros(tuple(cells) + (9,), np.complex64)
    index = np.indices(cells)
    for c in range(3):
        eps[..., 4 * c] = 1
        mu[..., 4 * c] = 1
        inside = np.ones(cells, bool)
        for a in range(2 if slab else 3):
            span = (index[a] >= low[a]) & (index[a] < high[a]) if a == c else (index[a] > low[a]) & (index[a] < high[a])
            inside &= span
        eps[..., 4 * c][~inside] = cavity_yee.MARK
    return eps, mu


@pytest.mark.parametrize("cells, low, high, h", [
    ((24, 20, 1), (3, 3, 0), (19, 14, 1), 1 / 16),
    ((9, 8, 1), (2, 1, 0), (7, 6, 1), 0.3),
])
def test_slab_solver_reproduces_the_discrete_rectangle(cells, low, high, h):
    eps, mu = marked_cavity(cells, low, high, slab=True)
    omegas, _ = cavity_yee.slab_resonances(eps, mu, (h, h, h), {"TM": 8, "TE": 8})
    lengths = [(high[a] - low[a]) * h for a in range(2)]
    for polarisation in ("TM", "TE"):
        np.testing.assert_allclose(omegas[polarisation], cavity_exact.rectangle_slab(lengths, (h, h), polarisation, 8),
                                   rtol=1e-12)


def test_volume_solver_reproduces_the_discrete_box():
    h = 1 / 16
    eps, mu = marked_cavity((12, 11, 10), (2, 2, 2), (10, 9, 7), slab=False)
    exact = cavity_exact.rectangle_volume((8 * h, 7 * h, 5 * h), (h, h, h), 10)
    omegas, largest = cavity_yee.volume_resonances(eps, mu, (h, h, h), 10, 0.5 * (exact[0] ** 2 + exact[-1] ** 2))
    np.testing.assert_allclose(omegas, exact, rtol=1e-12)
    # The closed box's largest mode stays below the unbounded grid's 12 / h^2.
    assert 0.9 < largest / cavity_yee.empty_largest(3, (h, h, h)) < 1


def test_generator_cavities_on_grid_lines_are_exact(quick):
    """Staircasing and PECConformal write walls on grid lines exactly: the solver then finds the
    closed-form discrete resonances (slab TM and TE, three-dimensional box)."""
    aligned = quick[1]["aligned"]
    assert len(aligned) == 6
    assert max(aligned.values()) < 1e-12


def test_shares_of_a_disk_against_quadrature():
    rng = np.random.default_rng(4)
    for _ in range(40):
        cx, cy = rng.uniform(-1, 1, 2)
        r = rng.uniform(0.2, 1.5)
        x0, y0 = rng.uniform(-1.5, 1.5, 2)
        x1, y1 = x0 + rng.uniform(0.01, 1), y0 + rng.uniform(0.01, 1)

        def chord(y):
            if abs(y - cy) >= r:
                return 0.0
            w = math.sqrt(r * r - (y - cy) ** 2)
            return max(0.0, min(x1, cx + w) - max(x0, cx - w))

        kinks = [cy - r, cy + r] + [cy + s * math.sqrt(r * r - (x - cx) ** 2) for x in (x0, x1) for s in (-1, 1)
                                    if abs(x - cx) < r]
        edges = [y0] + sorted(k for k in kinks if y0 < k < y1) + [y1]
        expected = sum(integrate.quad(chord, a, b, epsabs=1e-13)[0] for a, b in zip(edges, edges[1:]))
        assert cavity_shares.disk_rectangle_area(cx, cy, r, x0, x1, y0, y1) == pytest.approx(expected, abs=1e-9)


def test_shares_of_the_circle_and_the_sphere_add_up():
    circle = cavity_scenes.Cavity("circle", 8, (0.03, -0.02, 0.0))
    data = cavity_shares.circle(circle.grid(), circle.offset)
    assert data.area[2].sum() * circle.spacing ** 2 == pytest.approx(math.pi, rel=1e-12)
    # A face normal to x is the y edge swept along z.
    np.testing.assert_array_equal(data.area[0], data.share[1])
    sphere = cavity_scenes.Cavity("sphere", 6, (0.03, -0.02, 0.05))
    data = cavity_shares.sphere(sphere.grid(), sphere.offset)
    # Face areas summed over the planes of one orientation are a midpoint rule for the volume.
    for j in range(3):
        assert data.area[j].sum() * sphere.spacing ** 3 == pytest.approx(4 * math.pi / 3, rel=5e-3)


@pytest.mark.parametrize("cavity, label, cells, low, high", [
    ("circle TM", "Staircasing", 32, 5e-4, 5e-3),
    ("circle TE", "Staircasing", 32, 3e-3, 1.2e-2),
    ("circle TM", "Conformal s1", 32, 2e-3, 5e-3),
    ("circle TE", "Conformal s1", 32, 3e-3, 1.2e-2),
    ("circle TM", "unlimited (exact)", 32, 3e-4, 1e-3),
    ("circle TE", "unlimited (exact)", 32, 2e-4, 8e-4),
    ("sphere 3D", "Staircasing", 6, 1e-2, 5e-2),
    ("sphere 3D", "Conformal s1", 6, 1e-2, 5e-2),
])
def test_errors_stay_where_they_are(quick, cavity, label, cells, low, high):
    values = row(quick, cavity, label)
    assert low < values["rms"][values["cells"].index(cells)] < high


@pytest.mark.parametrize("cavity", ["circle TM", "circle TE", "sphere 3D"])
def test_generator_conformal_follows_its_area_floor(quick, cavity):
    """The generator's PECConformal errors agree with the area floor applied in Python to the
    exact shares: the floor, not the measurement, sets its error. Every error is negative: raising
    small faces moves the wall outwards."""
    generator, model = row(quick, cavity, "Conformal s1"), row(quick, cavity, "AreaFloor (exact)")
    np.testing.assert_allclose(generator["rms"], model["rms"], rtol=0.05)
    assert all(m < 0 for m in generator["mean"])


@pytest.mark.parametrize("cavity", ["circle TM", "circle TE"])
def test_without_a_limit_conformal_converges_at_second_order(quick, cavity):
    values = row(quick, cavity, "unlimited (exact)")
    assert 1.8 < values["order"] < 2.2
    # A smaller time step buys the same: the floor shrinks with courant_scaling squared.
    np.testing.assert_allclose(row(quick, cavity, "Conformal s1 cs0.25")["rms"], values["rms"], rtol=0.1)


def test_largest_eigenvalue_report(quick):
    """The generator's limit keeps every face as light as the uniform grid allows at its
    courant_scaling (the time step scales with it, the eigenvalue bound with its inverse square);
    without any limit the stiffest small face dwarfs the uniform grid."""
    for cavity in ("circle TM", "circle TE", "sphere 3D"):
        assert max(row(quick, cavity, "Staircasing")["largest_ratio"]) <= 1.0
        assert max(row(quick, cavity, "Conformal s1")["largest_ratio"]) <= 1.0
        assert 1.0 < max(row(quick, cavity, "Conformal s1 cs0.25")["largest_ratio"]) <= 16.0
        assert max(row(quick, cavity, "unlimited (exact)")["largest_ratio"]) > 10.0


@pytest.mark.parametrize("source", ["exact", "generator"])
def test_proposed_wall_preserving_limit_meets_the_targets(quick, source):
    """The proposed wall-preserving limit, applied in Python to exact shares and to the
    generator's: no face stiffer than the uniform grid, and at 32 cells per radius at least 3x
    below staircasing in TM and TE; the sphere no worse than staircasing."""
    label = f"BorrowAnyThenLoad ({source})"
    for cavity in ("circle TM", "circle TE"):
        values, staircased = row(quick, cavity, label), row(quick, cavity, "Staircasing")
        assert max(values["largest_ratio"]) <= 1.0
        assert values["rms"][-1] * 3 < staircased["rms"][-1]
    sphere = row(quick, "sphere 3D", label)
    assert max(sphere["largest_ratio"]) <= 1.0
    assert sphere["rms"][0] < row(quick, "sphere 3D", "Staircasing")["rms"][0]


def off_grid(quick, label):
    return quick[1]["off_grid"][label]


def test_off_grid_walls_staircased_and_exact_shares(quick):
    """Walls 1e-4 of a cell off the grid lines: staircasing sees the same grid, and the exact
    shares move the resonances by less than 1e-4."""
    assert max(v for k, v in off_grid(quick, "Staircasing").items() if not k.startswith("largest")) < 1e-12
    for label in ("unlimited (exact)", "BorrowAnyThenLoad (exact)"):
        assert max(v for k, v in off_grid(quick, label).items() if not k.startswith("largest")) < 1e-4


@pytest.mark.xfail(strict=True, raises=AssertionError, reason=CORNER_MEASUREMENT)
def test_off_grid_walls_conformal(quick):
    assert off_grid(quick, "Conformal s1")["TE 0.0001"] < 1e-4


@pytest.fixture(scope="module")
def corner(tmp_path_factory):
    """A rectangle whose lower left corner lies 1e-4 of a cell inside a face: its exact shares,
    the generator's (scheme 1, no limit) and the face index."""
    cavity = cavity_scenes.Cavity("rectangle", 16, (1e-4 / 16, 1e-4 / 16, 0.0))
    generated = cavity_measurement_faults.generator_shares(cavity, 1, tmp_path_factory.mktemp("corner"))
    return cavity, cavity_measurement_faults.exact_of(cavity), generated, (2, cavity.margin, cavity.margin, 0)


def test_corner_face_exact_share(corner):
    _, exact, _, face = corner
    assert exact.area[face] == pytest.approx((1 - 1e-4) ** 2, abs=1e-9)


@pytest.mark.xfail(strict=True, raises=AssertionError, reason=CORNER_MEASUREMENT)
def test_generator_measures_the_corner_face(corner):
    _, exact, generated, face = corner
    assert generated.area[face] == pytest.approx(exact.area[face], abs=1e-3)


@pytest.mark.parametrize("dx, dy", [(1e-4, 1e-4), (0.25, 0.25), (0.3, 0.1), (0.5, 0.01)])
def test_mended_measurement_on_box_corners(dx, dy):
    """The mended measurement against the exact shares of every cut face and edge around a box
    moved by (dx, dy) cells: edges exact, faces off only in the triangle that holds the corner."""
    cavity = cavity_scenes.Cavity("rectangle", 16, (dx / 16, dy / 16, 0.0))
    exact = cavity_measurement_faults.exact_of(cavity)
    mended = cavity_measurement_faults.model_shares(cavity, exact, "mended")
    np.testing.assert_allclose(mended.share, exact.share, atol=1e-6)
    # A straight cut through a triangle is exact; the triangle holding the corner is the only one
    # with a bent cut, and it is an eighth of its face.
    assert np.max(np.abs(mended.area - exact.area)) < max(dx, dy) / 4 + 1e-6


TANGENT_EDGES = [(0.35, 0.6), (0.4, 0.45), (0.25, 0.7)]  # (chord half length, chord centre) in cells


def tangent_edge(half_chord, centre):
    """The circle of radius 1 placed so that the grid line y = 1 cuts a chord of the given half
    length centred at the given abscissa inside the edge [0, h] (8 cells per radius): (cavity,
    exact shares, the edge's index, its exact share 2 half_chord)."""
    h = 1 / 8
    w = half_chord * h
    cavity = cavity_scenes.Cavity("circle", 8, (centre * h, 1 - math.sqrt(1 - w * w), 0.0))
    reach = cavity.cells + cavity.margin
    return cavity, cavity_measurement_faults.exact_of(cavity), (0, reach, reach + 8, 0), 2 * half_chord


@pytest.mark.parametrize("half_chord, centre", TANGENT_EDGES)
def test_mended_measurement_of_an_edge_nearly_tangent_to_the_wall(half_chord, centre):
    cavity, exact, edge, share = tangent_edge(half_chord, centre)
    assert exact.share[edge] == pytest.approx(share, abs=1e-9)
    mended = cavity_measurement_faults.model_shares(cavity, exact, "mended")
    assert mended.share[edge] == pytest.approx(share, abs=0.1)


TANGENT_MEASUREMENT = ("an edge's open interval inside the edge: the centre's tangent plane puts one crossing behind "
                       "the centre, which counts that half closed (issue 25)")


@pytest.mark.xfail(strict=True, raises=AssertionError, reason=TANGENT_MEASUREMENT)
@pytest.mark.parametrize("half_chord, centre", TANGENT_EDGES)
def test_generator_measures_an_edge_nearly_tangent_to_the_wall(tmp_path, half_chord, centre):
    cavity, _, edge, share = tangent_edge(half_chord, centre)
    generated = cavity_measurement_faults.generator_shares(cavity, 1, tmp_path)
    assert generated.share[edge] == pytest.approx(share, abs=0.1)


def test_measurement_model_separating_crossing():
    """Crossings of the mended rule on a unit segment from I = 0 to O = 1 along x."""
    i, o = np.zeros(3), np.array([1.0, 0.0, 0.0])
    x, y = np.array([1.0, 0, 0]), np.array([0, 1.0, 0])
    crossing = cavity_measurement_model.separating_crossing
    # I's plane x = 0.3 separates: 0.3.
    assert crossing(i, o, -0.3, 0.7, x, x) == pytest.approx(0.3)
    # I's plane parallel to the segment (the generator falls back to depth / length): O's plane
    # x = 0.6 decides.
    assert crossing(i, o, -0.2, 0.4, y, x) == pytest.approx(0.6)
    # Neither plane separates: the signed distances are interpolated.
    assert crossing(i, o, -0.2, 0.6, y, y) == pytest.approx(0.25)
