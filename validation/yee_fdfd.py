"""Frequency-domain eigen solver on a periodic Yee grid.

Fields live where the coefficient file puts their material values: E_c of cell (i, j, k) at the
cell's lower corner shifted by half a cell along c (row c of eps belongs to it), H_c at the
corner shifted by half a cell along the two other axes (mu[..., c, c]). The curl of E is taken
with forward differences, the curl of H with backward differences, which is the Hermitian adjoint
of the former, so the discrete Maxwell operator is Hermitian. Bloch periodicity closes every
difference across the cell with the phase exp(i k L).

Off-diagonal permittivity: D_a at an E_a position takes E_b (b != a) as the mean of the four
E_b values around it (`coupled_permittivity`), the usual treatment of anisotropic media on a Yee
grid. Coefficient files with a diagonal eps take the diagonal code paths, unchanged.

Units: lengths in lattice constants, c = 1; an eigenvalue is omega^2 and the returned
frequencies are omega a / (2 pi c).
"""

import numpy as np
import scipy.fft
import scipy.sparse as sp
import scipy.sparse.linalg as spla


def bloch_difference(n, spacing, phase):
    """Forward difference (f[i+1] - f[i]) / spacing on n periodic samples, f[n] = phase f[0]."""
    rows = np.arange(n)
    values = np.ones(n, dtype=complex)
    values[-1] = phase
    shift = sp.csr_matrix((values, (rows, (rows + 1) % n)), shape=(n, n))
    return (shift - sp.identity(n, format="csr")) / spacing


def bloch_shift(n, phase):
    """f[i] -> f[i + 1] on n periodic samples, f[n] = phase f[0]."""
    rows = np.arange(n)
    values = np.ones(n, dtype=complex)
    values[-1] = phase
    return sp.csr_matrix((values, (rows, (rows + 1) % n)), shape=(n, n))


def shifts(shape, spacing, k):
    """One-sample shifts towards +x, +y and +z on the grid flattened in (x, y, z) order."""
    eyes = [sp.identity(n, format="csr") for n in shape]
    result = []
    for axis in range(3):
        factors = list(eyes)
        factors[axis] = bloch_shift(shape[axis], np.exp(1j * k[axis] * shape[axis] * spacing[axis]))
        result.append(sp.kron(sp.kron(factors[0], factors[1]), factors[2], format="csr"))
    return result


def differences(shape, spacing, k):
    """Forward differences along x, y and z on the grid flattened in (x, y, z) order, z fastest."""
    eyes = [sp.identity(n, format="csr") for n in shape]
    result = []
    for axis in range(3):
        phase = np.exp(1j * k[axis] * shape[axis] * spacing[axis])
        factors = list(eyes)
        factors[axis] = bloch_difference(shape[axis], spacing[axis], phase)
        result.append(sp.kron(sp.kron(factors[0], factors[1]), factors[2], format="csr"))
    return result


def curl_of_e(d):
    """Curl from the E positions (edges) to the H positions (faces); its adjoint is the curl of H."""
    dx, dy, dz = d
    return sp.bmat([[None, -dz, dy], [dz, None, -dx], [-dy, dx, None]], format="csr")


def largest(matrix):
    """The largest magnitude of a sparse matrix's entries, 0 when it has none."""
    return abs(matrix).max() if matrix.nnz else 0.0


def canonical(matrix):
    """A private CSR copy with sorted, summed indices. Products and slices of sparse matrices may come
    with unsorted indices; `.imag` of such a matrix shares the index arrays, and sorting them for
    one corrupts the other."""
    matrix = matrix.tocsr(copy=True)
    matrix.sum_duplicates()
    return matrix


def real_if_possible(matrix):
    """At k = 0 and at the zone-boundary points every phase is +-1: the operator is then real."""
    if matrix.dtype.kind == "c" and largest(matrix.imag) <= 1e-12 * largest(matrix):
        return matrix.real.tocsr()
    return matrix


def diagonals(tensor):
    """The xx, yy and zz parts of an (nx, ny, nz, 9) tensor array, stacked (3, nx, ny, nz), as real
    numbers; the solver treats lossless media only."""
    values = np.asarray(tensor)[..., [0, 4, 8]].astype(np.complex128)
    if np.any(values.imag != 0) or np.any(values.real <= 0):
        raise ValueError("the solver needs real, positive diagonal coefficients")
    return np.moveaxis(values.real, -1, 0)


def off_diagonals(tensor):
    """The off-diagonal parts of an (nx, ny, nz, 9) tensor array as a real (3, 3, nx, ny, nz) array
    (zeros on the diagonal), or None when every one of them is zero."""
    values = np.asarray(tensor).astype(np.complex128)
    if np.any(values.imag[..., [1, 2, 3, 5, 6, 7]] != 0):
        raise ValueError("the solver needs real coefficients")
    off = np.moveaxis(values.real, -1, 0).reshape((3, 3) + values.shape[:-1]).copy()
    for c in range(3):
        off[c, c] = 0.0
    return off if np.any(off != 0) else None


def four_point_average(t, a, b):
    """From the E_b positions to the E_a positions (a != b): the mean of the four E_b values around
    each E_a position. E_a of cell i sits half a cell above the cell's corner along a, E_b half a
    cell along b, so the four lie at cells i, i + e_a, i - e_b and i + e_a - e_b: (1 + T_a)(1 + T_b^H)
    / 4 with T the one-sample shifts. The average from E_a to E_b is its adjoint."""
    one = sp.identity(t[a].shape[0], format="csr")
    return 0.25 * (one + t[a]) @ (one + t[b].conj().T)


def coupled_permittivity(eps, shape, spacing, k, axes=(0, 1, 2)):
    """The permittivity as a Hermitian sparse matrix on the E components of `axes`: eps_aa on the
    diagonal, and between E_a and E_b the mean of the two one-sided four-point couplings,
    (eps_ab(at E_a) S_ab + S_ab eps_ba(at E_b)) / 2 with S_ab = `four_point_average`. Each one-sided
    form alone is not symmetric where the tensor varies; their mean is, and for a homogeneous medium
    both equal eps_ab S_ab."""
    diagonal = diagonals(eps)
    off = off_diagonals(eps)
    t = shifts(shape, spacing, k)
    blocks = [[None] * len(axes) for _ in axes]
    for p, a in enumerate(axes):
        blocks[p][p] = sp.diags(diagonal[a].reshape(-1))
        for q, b in enumerate(axes[p + 1:], start=p + 1):
            if off is None:
                continue
            average = four_point_average(t, a, b)
            block = 0.5 * (sp.diags(off[a, b].reshape(-1)) @ average + average @ sp.diags(off[b, a].reshape(-1)))
            blocks[p][q], blocks[q][p] = block, block.conj().T
    return sp.bmat(blocks, format="csr")


def lowest(a, b, count):
    """The `count` lowest eigenvalues of a x = lambda b x (a Hermitian positive definite, b a
    positive diagonal) by shift-invert about zero, with their eigenvectors, ascending."""
    # Products and slices of sparse matrices may come with unsorted indices; `.imag` of such a
    # matrix shares the index arrays, and sorting them for one corrupts the other. A private copy
    # in canonical form first.
    a = a.tocsc(copy=True)
    a.sum_duplicates()
    a = real_if_possible(a)
    values, vectors = spla.eigsh(a, k=count, M=b, sigma=0.0, which="LM")
    order = np.argsort(values.real)
    return values.real[order], vectors[:, order]


def to_frequency(eigenvalues):
    return np.sqrt(np.asarray(eigenvalues)) / (2 * np.pi)


def slab_bands(eps, mu, spacing, k, count):
    """Bands of a grid one cell thick along z (periodic, k_z = 0): {'TM': ..., 'TE': ...}.

    With no variation along z the z differences vanish and the Yee operator splits exactly: E_z
    couples only to H_x, H_y (TM), H_z only to E_x, E_y (TE). TM is solved for E_z with the curl-curl
    operator of E, TE for H_z with the curl-curl operator of H. Neither block holds the gradient
    null space of the full operator (the in-plane gradients live in E_x, E_y and H_x, H_y), so
    both blocks are positive definite for k != 0 and shift-invert about zero finds the lowest bands.
    """
    eps_d, mu_d = diagonals(eps), diagonals(mu)
    shape = eps_d.shape[1:]
    if shape[2] != 1 or k[2] != 0:
        raise ValueError("a slab is one cell thick with k_z = 0")
    if off_diagonals(mu) is not None:
        raise ValueError("the solver needs a diagonal permeability")
    off = off_diagonals(eps)
    if off is not None:
        return coupled_slab_bands(eps, eps_d, mu_d, off, spacing, k, count)
    n = int(np.prod(shape))
    curl = curl_of_e(differences(shape, spacing, k))
    e_operator = curl.conj().T @ sp.diags(1.0 / mu_d.reshape(-1)) @ curl
    h_operator = curl @ sp.diags(1.0 / eps_d.reshape(-1)) @ curl.conj().T
    z, xy = slice(2 * n, 3 * n), slice(0, 2 * n)
    for operator in (e_operator, h_operator):
        assert largest(operator[z, xy]) == 0.0  # the polarisations do not couple
    tm, _ = lowest(e_operator[z, z], sp.diags(eps_d[2].reshape(-1)), count)
    te, _ = lowest(h_operator[z, z], sp.diags(mu_d[2].reshape(-1)), count)
    return {"TM": to_frequency(tm), "TE": to_frequency(te)}


def coupled_slab_bands(eps, eps_d, mu_d, off, spacing, k, count):
    """`slab_bands` for a permittivity with in-plane off-diagonal terms eps_xy, eps_yx.

    E_z couples to E_x, E_y only through eps_xz, eps_yz, eps_zx, eps_zy, which must vanish for the
    polarisations to split. TM is then as in the diagonal case. TE is the H_z operator
    C M^-1 C^H with C = (-d_y, d_x) the curl from (E_x, E_y) to H_z and M the coupled in-plane
    permittivity (`coupled_permittivity`): M is no longer diagonal, so neither the operator nor its
    inverse is formed. Shift-invert needs x = (C M^-1 C^H)^-1 b, which is the second half of the
    solution of the sparse saddle-point system [[M, -C^H], [C, 0]] (y, x) = (0, b) (M y = C^H x,
    C y = b), factorised once; the operator itself is applied through a factorisation of M."""
    if np.any(off[[0, 1, 2, 2], [2, 2, 0, 1]] != 0):
        raise ValueError("a slab needs eps_xz = eps_yz = eps_zx = eps_zy = 0 for TM and TE to split")
    shape = eps_d.shape[1:]
    n = int(np.prod(shape))
    d = differences(shape, spacing, k)
    curl = curl_of_e(d)
    e_operator = curl.conj().T @ sp.diags(1.0 / mu_d.reshape(-1)) @ curl
    tm, _ = lowest(e_operator[2 * n:, 2 * n:], sp.diags(eps_d[2].reshape(-1)), count)
    curl_z = canonical(sp.hstack([-d[1], d[0]], format="csr"))
    m = canonical(coupled_permittivity(eps, shape, spacing, k, axes=(0, 1)))
    real = real_if_possible(canonical(sp.vstack([curl_z, m]))).dtype.kind == "f"
    if real:
        m, curl_z = m.real.tocsc(), curl_z.real.tocsc()
    saddle = spla.splu(sp.bmat([[m, -curl_z.conj().T], [curl_z, None]], format="csc"))
    m_factor = spla.splu(m.tocsc())
    dtype = float if real else complex
    operator = spla.LinearOperator((n, n), dtype=dtype,
                                   matvec=lambda x: curl_z @ m_factor.solve(np.asarray(curl_z.conj().T @ x)))
    inverse = spla.LinearOperator((n, n), dtype=dtype, matvec=lambda b: saddle.solve(
        np.concatenate([np.zeros(2 * n, dtype), np.ravel(b).astype(dtype)]))[2 * n:])
    values, _ = spla.eigsh(operator, k=count, M=sp.diags(mu_d[2].reshape(-1)), sigma=0.0, which="LM",
                           OPinv=inverse)
    return {"TM": to_frequency(tm), "TE": to_frequency(np.sort(values.real))}


def slab_te_inverse_bands(eps_inverse, mu, spacing, k, count):
    """TE bands of a slab whose material is given as the inverse permittivity, E = eps^-1 D, with the
    other in-plane D component entering each E position through the same symmetric four-point
    average (`coupled_permittivity` built from the rows of eps^-1). The H_z operator
    C N C^H (C = (-d_y, d_x), N that matrix) is then sparse and solved directly. Used to compare
    against the E-side coupling of `slab_bands`: D is continuous across an interface along the
    normal, E is not."""
    mu_d = diagonals(mu)
    shape = mu_d.shape[1:]
    d = differences(shape, spacing, k)
    curl_z = canonical(sp.hstack([-d[1], d[0]], format="csr"))
    inverse = coupled_permittivity(eps_inverse, shape, spacing, k, axes=(0, 1))
    values, _ = lowest(curl_z @ inverse @ curl_z.conj().T, sp.diags(mu_d[2].reshape(-1)), count)
    return to_frequency(values)


def homogeneous_inverse(shape, spacing, k, eps_mean, penalty):
    """Applies the inverse of the H operator below for a homogeneous eps_mean and mu = 1, by FFT.

    A forward difference along a acts on the Bloch plane wave exp(i q_a h_a j_a) as multiplication
    by K_a = (exp(i q_a h_a) - 1) / h_a, whatever the component's half-cell stagger. In that basis
    curl_e curl_e^H = |K|^2 (1 - P) and G G^H = |K|^2 P with P = conj(K) K^T / |K|^2, so the
    operator is |K|^2 ((1 - P) / eps_mean + penalty P) and its inverse is known per plane wave.
    """
    r = np.meshgrid(*[np.arange(n) * h for n, h in zip(shape, spacing)], indexing="ij")
    bloch = np.exp(1j * sum(k[a] * r[a] for a in range(3)))
    q = np.meshgrid(*[2 * np.pi * np.fft.fftfreq(n, h) for n, h in zip(shape, spacing)], indexing="ij")
    big_k = np.stack([(np.exp(1j * (k[a] + q[a]) * spacing[a]) - 1) / spacing[a] for a in range(3)])
    norm2 = np.sum(abs(big_k) ** 2, axis=0)
    unit = np.conj(big_k) / np.sqrt(norm2)  # P = unit unit^H
    # (1/|K|^2) (eps_mean (1 - P) + P / penalty) = a + unit (b unit^H)
    a = eps_mean / norm2
    b = unit * (1 / penalty - eps_mean) / norm2
    projection = np.conj(unit)

    def apply(x):
        u = scipy.fft.fftn(x.reshape((3,) + tuple(shape)) / bloch, axes=(1, 2, 3))
        along = np.einsum("c...,c...->...", projection, u)
        return (scipy.fft.ifftn(a * u + b * along, axes=(1, 2, 3)) * bloch).reshape(-1)

    return apply


def vector_bands(eps, mu, spacing, k, count, penalty=4.0):
    """The lowest `count` bands of the full three-dimensional grid (see `penalised_bands`); the
    penalty is doubled until no gradient field is left among them."""
    for _ in range(6):
        bands = penalised_bands(eps, mu, spacing, k, count, penalty)
        if bands is not None:
            return bands
        penalty *= 2
    raise RuntimeError("gradient fields stay among the lowest bands")


def penalised_bands(eps, mu, spacing, k, count, penalty):
    """The lowest `count` bands of the full three-dimensional grid, from the H-field operator
    curl_e B^-1 curl_e^H (B = eps at the E positions) with mass mu at the H positions.

    That operator vanishes on every discrete gradient of a cell-centred scalar (a null space as large
    as the grid). Rather than searching past it, the operator gets the term penalty * M G G^H M, with
    G the gradient from the cell centres to the H positions and M = mu: a field with div(mu H) = 0
    (every true mode) is unchanged by it, so the true bands stay exact eigenpairs, while each
    gradient field moves to penalty * (eigenvalue of G^H M G) >= penalty * mu_min * |k|^2 (about),
    far above the lowest bands. Every returned vector is checked to be divergence free; None when
    one is not.

    Shift-invert about zero needs solves with the operator; a sparse factorisation of a 24^3 grid
    takes minutes, so they are conjugate-gradient solves preconditioned by the exact inverse of
    the homogeneous operator (FFT), which converge in tens of iterations.
    """
    eps_d, mu_d = diagonals(eps), diagonals(mu)
    if off_diagonals(mu) is not None:
        raise ValueError("the solver needs a diagonal permeability")
    shape = eps_d.shape[1:]
    d = differences(shape, spacing, k)
    curl = curl_of_e(d)
    gradient = -sp.vstack([dd.conj().T for dd in d], format="csr")  # backward differences
    m = sp.diags(mu_d.reshape(-1))
    if off_diagonals(eps) is None:
        operator = curl @ sp.diags(1.0 / eps_d.reshape(-1)) @ curl.conj().T \
            + penalty * (m @ gradient @ gradient.conj().T @ m)
        operator = operator.tocsr()
        operator.sum_duplicates()
        operator = real_if_possible(operator)
        real = operator.dtype.kind == "f"
    else:
        operator, real = coupled_h_operator(eps, curl, penalty * (m @ gradient @ gradient.conj().T @ m), shape,
                                            spacing, k)
    mean = 1.0 / np.mean(1.0 / eps_d)
    precondition = homogeneous_inverse(shape, spacing, k, mean, penalty * np.mean(mu_d) ** 2)
    preconditioner = spla.LinearOperator(operator.shape, dtype=operator.dtype,
                                         matvec=lambda x: precondition(x).real if real else precondition(x))

    def solve(x):
        solution, info = spla.cg(operator, x, rtol=1e-10, atol=0.0, M=preconditioner, maxiter=2000)
        if info != 0:
            raise RuntimeError("the preconditioned solve did not converge")
        return solution

    inverse = spla.LinearOperator(operator.shape, dtype=operator.dtype, matvec=solve)
    values, vectors = spla.eigsh(operator, k=count, M=m, sigma=0.0, which="LM", OPinv=inverse,
                                 ncv=max(4 * count, 20), tol=1e-10)
    order = np.argsort(values)
    values, vectors = values[order], vectors[:, order]
    divergence = np.linalg.norm(gradient.conj().T @ (m @ vectors), axis=0)
    scale = spla.norm(gradient) / np.sqrt(gradient.shape[1]) * np.linalg.norm(m @ vectors, axis=0)
    if np.any(divergence > 1e-6 * scale):
        return None
    return to_frequency(values)


def coupled_h_operator(eps, curl, penalty_term, shape, spacing, k):
    """curl_e M^-1 curl_e^H + penalty_term as a linear operator, M the coupled permittivity
    (`coupled_permittivity`), and whether it is real. M^-1 is applied through a sparse LU
    factorisation of M: its off-diagonal entries sit only where the tensor has off-diagonal terms,
    near the interfaces, so the factorisation stays nearly as sparse as M."""
    m = real_if_possible(canonical(coupled_permittivity(eps, shape, spacing, k)))
    curl = real_if_possible(canonical(curl))
    penalty_term = real_if_possible(canonical(penalty_term))
    real = m.dtype.kind == "f" and curl.dtype.kind == "f" and penalty_term.dtype.kind == "f"
    factor = spla.splu(m.tocsc())
    curl_h = curl.conj().T.tocsr()

    def apply(x):
        return curl @ factor.solve(np.asarray(curl_h @ x)) + penalty_term @ x

    size = curl.shape[0]
    return spla.LinearOperator((size, size), dtype=float if real else complex, matvec=apply), real
