"""Closed-form discrete dispersion relation of a homogeneous medium on the periodic Yee grid.

A homogeneous medium with a constant permittivity tensor eps (real, symmetric, positive definite)
and a constant diagonal permeability mu has the Bloch plane waves of the grid as eigenfields. For a
wave vector q = k + 2 pi m / L (m integer, one per grid sample along each axis) write every
component at its own staggered position: E_a(r) = e_a exp(i q . r_a), r_a the E_a position.
- A forward difference along a maps such a field to a field at the position half a step further
  along a, multiplied by (exp(i q_a h_a) - 1) / h_a = exp(i q_a h_a / 2) * i kappa_a with
  kappa_a = 2 sin(q_a h_a / 2) / h_a. The half-step phase is exactly the move to the H (or E)
  position, so in staggered amplitudes the discrete curl is i kappa x and the curl-curl operator
  of E is [kappa]x^T mu^-1 [kappa]x, [kappa]x the cross-product matrix.
- The four-point average from the E_b to the E_a positions sums exp(i q . d) over the four
  offsets d = (+-h_a/2) e_a + (+-h_b/2) e_b, which factorises into cos(q_a h_a / 2) cos(q_b h_b / 2):
  the symbol of the averaging is the product of the cosines of the half-steps, c_a c_b.
So each plane wave gives the 3x3 generalised problem [kappa]x^T mu^-1 [kappa]x e = omega^2 B e with
B_aa = eps_aa and B_ab = eps_ab c_a c_b (a != b): two transverse eigenvalues and one zero (the
gradient e = kappa). With k_z = 0 on a grid one cell thick along z (q_z = 0, kappa_z = 0, c_z = 1)
and eps_xz = eps_yz = 0 it splits into TM (E_z): omega^2 = (kappa_x^2 / mu_y + kappa_y^2 / mu_x) /
eps_zz, and TE (H_z): omega^2 = v^T B_2^-1 v / mu_z with v = (-kappa_y, kappa_x) and B_2 the in-plane
block of B.
"""

import numpy as np


def symbols(shape, spacing, k):
    """kappa and c, each (3, nx, ny, nz), for every Bloch plane wave the grid holds."""
    q = np.meshgrid(*[k[a] + 2 * np.pi * np.fft.fftfreq(n, spacing[a]) for a, n in enumerate(shape)],
                    indexing="ij")
    half = [q[a] * spacing[a] / 2 for a in range(3)]
    return (np.stack([2 * np.sin(half[a]) / spacing[a] for a in range(3)]),
            np.stack([np.cos(half[a]) for a in range(3)]))


def mass(eps, c):
    """B per plane wave, (..., 3, 3)."""
    eps = np.asarray(eps, float)
    cc = np.moveaxis(c[:, None] * c[None, :], (0, 1), (-2, -1))
    b = eps * cc
    for a in range(3):
        b[..., a, a] = eps[a, a]
    return b


def vector_eigenvalues(shape, spacing, k, eps, mu):
    """The transverse omega^2 of every plane wave, ascending (two per plane wave)."""
    kappa, c = symbols(shape, spacing, k)
    kx, ky, kz = kappa
    zero = np.zeros_like(kx)
    cross = np.stack([np.stack([zero, -kz, ky], -1), np.stack([kz, zero, -kx], -1),
                      np.stack([-ky, kx, zero], -1)], -2)
    curl_curl = np.swapaxes(cross, -1, -2) @ (cross / np.asarray(mu, float)[:, None])
    lower = np.linalg.cholesky(mass(eps, c))
    inverse = np.linalg.inv(lower)
    values = np.linalg.eigvalsh(inverse @ curl_curl @ np.swapaxes(inverse, -1, -2))
    return np.sort(values[..., 1:].ravel())  # the lowest of each plane wave is the gradient's 0


def slab_eigenvalues(shape, spacing, k, eps, mu):
    """{'TM': omega^2 ascending, 'TE': omega^2 ascending} of a slab one cell thick (k_z = 0)."""
    eps = np.asarray(eps, float)
    if shape[2] != 1 or k[2] != 0 or np.any(eps[[0, 1, 2, 2], [2, 2, 0, 1]] != 0):
        raise ValueError("a slab is one cell thick, k_z = 0 and eps_xz = eps_yz = 0")
    kappa, c = symbols(shape, spacing, k)
    kx, ky = kappa[0], kappa[1]
    tm = (kx ** 2 / mu[1] + ky ** 2 / mu[0]) / eps[2, 2]
    b = mass(eps, c)[..., :2, :2]
    v = np.stack([-ky, kx], -1)[..., None]
    te = (np.swapaxes(v, -1, -2) @ np.linalg.solve(b, v))[..., 0, 0] / mu[2]
    return {"TM": np.sort(tm.ravel()), "TE": np.sort(te.ravel())}
