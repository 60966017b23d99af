"""Resonances of conductor cavities in a Yee-grid eigen solver.

Fields sit where the coefficient file puts their material values: E_c of cell (i, j, k) at the
cell's lower corner shifted by half a cell along c (eps[..., c, c] belongs to it), H_c at the
corner shifted by half a cell along the two other axes (mu[..., c, c]). The curl of E takes
forward differences; the curl of H is its transpose, so the operator is symmetric.

A perfect conductor reaches the solver as the marker -1e8: an E component holding it is removed
(its field is zero), an H component holding it is removed too (a closed face carries no flux). An
H component none of whose edges is open, or an E component none of whose faces is open, is
decoupled from the cavity and left out as well; it would only add zero frequencies. The grid is
closed periodically, which changes nothing as long as every E component on the outer layer of
cells is removed (checked), except along the one-cell axis of a two-dimensional slab, which is
periodic with k_z = 0.

Units: lengths in micrometres and c = 1, so an eigenvalue is omega^2 in 1/um^2; for a cavity of
radius 1 um, sqrt(eigenvalue) is omega R / c.
"""

import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg as spla

MARK = -1e8


def diagonals(tensor):
    """The xx, yy and zz parts of an (nx, ny, nz, 9) tensor array, as a real (3, nx, ny, nz) array.
    The cavities hold lossless media only: an imaginary part is an error."""
    values = np.asarray(tensor)[..., [0, 4, 8]].astype(np.complex128)
    if np.any(values.imag != 0):
        raise ValueError("the cavity solver needs real coefficients")
    return np.moveaxis(values.real, -1, 0)


def removed(values):
    """Where a component carries the conductor marker."""
    return values == np.float32(MARK)


def forward_difference(n, spacing):
    """(f[i+1] - f[i]) / spacing on n periodic samples."""
    rows = np.arange(n)
    shift = sp.csr_matrix((np.ones(n), (rows, (rows + 1) % n)), shape=(n, n))
    return (shift - sp.identity(n, format="csr")) / spacing


def differences(shape, spacing):
    """Forward differences along x, y, z on the grid flattened in (x, y, z) order, z fastest."""
    eyes = [sp.identity(n, format="csr") for n in shape]
    result = []
    for axis in range(3):
        factors = list(eyes)
        factors[axis] = forward_difference(shape[axis], spacing[axis])
        result.append(sp.kron(sp.kron(factors[0], factors[1]), factors[2], format="csr"))
    return result


def curl_of_e(shape, spacing):
    """The curl from the E components (stacked x, y, z) to the H components (stacked x, y, z)."""
    dx, dy, dz = differences(shape, spacing)
    return sp.bmat([[None, -dz, dy], [dz, None, -dx], [-dy, dx, None]], format="csr")


def check_closed(eps_d, slab):
    """Every E component on the outer cell layer must be removed: the cavity then does not feel
    the periodic closure of the grid."""
    shape = eps_d.shape[1:]
    axes = (0, 1) if slab else (0, 1, 2)
    for axis in axes:
        for end in (0, shape[axis] - 1):
            layer = np.take(eps_d, end, axis=axis + 1)
            if not np.all(removed(layer)):
                raise ValueError("the cavity reaches the edge of the grid")


def reduce_operator(curl, eps_d, mu_d):
    """The curl restricted to the open E columns and the open H rows, with both diagonals.

    Returns (curl, eps, mu, e_index) over the components that stay: E open and coupled to at
    least one open H component, H open and coupled to at least one open E component; e_index
    lists the kept E components' positions in the stacked E vector."""
    e_open = ~removed(eps_d.reshape(-1))
    h_open = ~removed(mu_d.reshape(-1))
    c = curl[h_open][:, e_open].tocsc()
    c.eliminate_zeros()
    e_used = np.diff(c.indptr) > 0
    c = c[:, e_used].tocsr()
    h_used = np.diff(c.indptr) > 0
    c = c[h_used]
    eps = eps_d.reshape(-1)[e_open][e_used]
    mu = mu_d.reshape(-1)[h_open][h_used]
    if np.any(eps <= 0) or np.any(mu <= 0):
        raise ValueError("an open component carries a non-positive coefficient")
    return c, eps, mu, np.flatnonzero(e_open)[e_used]


def lowest_modes(a, mass, count, shift, skip_below):
    """The `count` lowest eigenvalues above `skip_below` of a x = lambda diag(mass) x, by
    shift-invert about `shift`."""
    a = a.tocsc()
    m = sp.diags(mass, format="csc")
    # A few more than wanted: Lanczos may return only one copy of a degenerate pair at the end.
    want = count + 3
    for _ in range(4):
        k = min(want, a.shape[0] - 2)
        values = spla.eigsh(a, k=k, M=m, sigma=shift, which="LM", return_eigenvectors=False, tol=1e-12)
        values = np.sort(values)
        kept = values[values > skip_below]
        if len(kept) >= count:
            return kept[:count]
        want += count - len(kept) + 2
    raise RuntimeError("the solver did not find the requested modes")


def largest_eigenvalue(a, mass):
    """The largest eigenvalue of a x = lambda diag(mass) x."""
    scale = sp.diags(1.0 / np.sqrt(mass))
    b = (scale @ a @ scale).tocsr()
    return float(spla.eigsh(b, k=1, which="LA", return_eigenvectors=False, tol=1e-6)[0])


def slab_operators(eps, mu, spacing):
    """TM and TE operators of a grid one cell thick along z (periodic there, k_z = 0).

    Without variation along z the Yee operator splits exactly: E_z couples only to H_x, H_y (TM),
    H_z only to E_x, E_y (TE). TM is posed for E_z (stiffness C^T mu^-1 C, mass eps), TE for H_z
    (stiffness C eps^-1 C^T, mass mu). Returns {"TM": (stiffness, mass), "TE": ...}."""
    eps_d, mu_d = diagonals(eps), diagonals(mu)
    shape = eps_d.shape[1:]
    if shape[2] != 1:
        raise ValueError("a slab is one cell thick along z")
    check_closed(eps_d, slab=True)
    curl = curl_of_e(shape, spacing)
    n = int(np.prod(shape))
    z, xy = slice(2 * n, 3 * n), slice(0, 2 * n)
    assert abs(curl[z][:, z]).max() == 0 and abs(curl[xy][:, xy]).max() == 0  # no coupling

    tm_curl, tm_eps, tm_mu, _ = reduce_operator(curl[xy][:, z], eps_d[2:], mu_d[:2])
    te_curl, te_eps, te_mu, _ = reduce_operator(curl[z][:, xy], eps_d[:2], mu_d[2:])
    return {"TM": (tm_curl.T @ sp.diags(1.0 / tm_mu) @ tm_curl, tm_eps),
            "TE": (te_curl @ sp.diags(1.0 / te_eps) @ te_curl.T, te_mu)}


def slab_resonances(eps, mu, spacing, counts):
    """omega (1/um) of the lowest modes of a slab cavity: {"TM": array, "TE": array}, and the
    largest eigenvalue of each operator: {"TM": value, "TE": value}.

    TE holds one static mode per connected region (a constant H_z); those are skipped."""
    operators = slab_operators(eps, mu, spacing)
    scale = min(spacing[:2]) ** -2
    omegas, largest = {}, {}
    for name, (a, mass) in operators.items():
        values = lowest_modes(a, mass, counts[name], shift=-1.0, skip_below=1e-9 * scale)
        omegas[name] = np.sqrt(values)
        largest[name] = largest_eigenvalue(a, mass)
    return omegas, largest


def volume_operator(eps, mu, spacing):
    """Stiffness C^T mu^-1 C and mass eps of the E formulation of a closed three-dimensional grid,
    and the positions of its unknowns in half cells (an (n, 3) integer array)."""
    eps_d, mu_d = diagonals(eps), diagonals(mu)
    check_closed(eps_d, slab=False)
    shape = eps_d.shape[1:]
    curl, e_eps, e_mu, e_index = reduce_operator(curl_of_e(shape, spacing), eps_d, mu_d)
    component, cell = np.divmod(e_index, int(np.prod(shape)))
    positions = 2 * np.array(np.unravel_index(cell, shape)).T
    positions[np.arange(len(e_index)), component] += 1
    return curl.T @ sp.diags(1.0 / e_mu) @ curl, e_eps, positions


def dissection_order(positions, leaf=64):
    """A nested-dissection order of the E unknowns for the sparse factorisation.

    The curl-curl operator couples E_a only to unknowns less than one cell away, and E_a at a
    half-integer coordinate along a only to E_b at the integer coordinates half a cell on either
    side: the unknowns at one integer coordinate along an axis (E of the two other directions in
    that grid plane) separate the two sides. Each part is split at such a plane across its longest
    extent, and each separator is numbered after both of its sides."""
    order = []
    pending = [(np.arange(len(positions)), False)]
    while pending:
        index, separator = pending.pop()
        if separator or len(index) <= leaf:
            order.append(index)
            continue
        p = positions[index]
        axis = int(np.argmax(p.max(axis=0) - p.min(axis=0)))
        plane = int(np.median(p[:, axis]))
        plane -= plane % 2
        left, right = p[:, axis] < plane, p[:, axis] > plane
        if not left.any() or not right.any():
            order.append(index)
            continue
        # Last in, first out: the left side's whole subtree, then the right side's, then the
        # separator.
        pending.append((index[p[:, axis] == plane], True))
        pending.append((index[right], False))
        pending.append((index[left], False))
    return np.concatenate(order)


def shift_invert(a, mass, shift, positions):
    """The inverse of (a - shift mass) as a LinearOperator, by a sparse LU in dissection order."""
    order = dissection_order(positions)
    shifted = (a - shift * sp.diags(mass)).tocsr()[order][:, order].tocsc()
    lu = spla.splu(shifted, permc_spec="NATURAL", diag_pivot_thresh=0.1, options={"SymmetricMode": True})

    def solve(x):
        y = np.empty_like(x)
        y[order] = lu.solve(x[order])
        return y

    return spla.LinearOperator(a.shape, matvec=solve, dtype=float)


def volume_resonances(eps, mu, spacing, count, shift):
    """omega (1/um) of the `count` lowest non-static modes, found among the eigenvalues nearest
    `shift` (in omega^2), and the largest eigenvalue of the operator.

    The E formulation holds every discrete gradient as a static mode; shift-invert about a shift
    in the middle of the wanted band finds the physical modes before the static ones as long as
    the wanted band lies closer to the shift than zero does. A few more eigenvalues than wanted
    are asked for (Lanczos may return one copy of a degenerate multiplet at the end), statics
    among them dropped."""
    a, mass, positions = volume_operator(eps, mu, spacing)
    inverse = shift_invert(a, mass, shift, positions)
    values = np.sort(spla.eigsh(a.tocsc(), k=count + 4, M=sp.diags(mass, format="csc"), sigma=shift, which="LM",
                                OPinv=inverse, return_eigenvectors=False, tol=1e-10))
    values = values[values > 1e-6 * shift]
    if len(values) < count:
        raise RuntimeError("static modes among the wanted ones: shift or count do not suit the cavity")
    return np.sqrt(values[:count]), largest_eigenvalue(a, mass)


def empty_largest(dimensions, spacing):
    """The largest eigenvalue of the unbounded uniform vacuum grid: sum over the axes of 4 / h^2."""
    return sum(4.0 / spacing[a] ** 2 for a in range(dimensions))
