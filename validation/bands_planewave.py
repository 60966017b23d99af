"""Plane-wave expansion of the two-dimensional scenes with anisotropic smoothing: a second route to
the reference bands, independent of the Yee grid.

The H field is expanded in the N x N plane waves q = k + 2 pi m (lattice constant 1, m the FFT
frequencies); the inverse permittivity multiplies the field in real space on the N x N pixel
grid. Each pixel carries the smoothed inverse tensor of the pixel box around its centre,

    eps_eff^-1 = <1/eps> n n^T + <eps>^-1 (1 - n n^T),

with the exact fill fraction (`tensor_average.disk_rectangle_area`) and the exact radial normal
at the pixel centre; pixels in one medium carry 1/eps. That smoothing converges at second order.
- TM (E_z): H = a z x q/|q|, D_z = i |q| a, E_z = D_z / <eps> (z is tangential to every interface):
  the operator is |q| F[<eps>^-1 F^-1[|q| a]].
- TE (H_z): D = i (q_y, -q_x) h, E = eps_eff^-1 D in the plane: the operator is
  V^H F[eps_eff^-1 F^-1[V h]] with V = (q_y, -q_x).
Both are Hermitian and positive; their lowest eigenvalues (omega^2, c = 1) come from LOBPCG
preconditioned by the inverse of the homogeneous operator.
"""

import warnings

import numpy as np
import scipy.fft
import scipy.sparse.linalg as spla

import tensor_average


def smoothed_inverse(scene, resolution, offset):
    """(<eps>^-1 for TM, the in-plane inverse tensor (2, 2, N, N) for TE) on the pixel grid, pixel
    centres at (i + 1/2, j + 1/2) / N."""
    h = 1.0 / resolution
    inside, outside = (scene.permittivity, 1.0) if scene.structure == "rod" else (1.0, scene.permittivity)
    centre = (0.5 + offset[0], 0.5 + offset[1])
    i, j = np.meshgrid(np.arange(resolution), np.arange(resolution), indexing="ij")
    px, py = (i + 0.5) * h - centre[0], (j + 0.5) * h - centre[1]
    phi = tensor_average.disk_rectangle_area(scene.radius, px - h / 2, px + h / 2, py - h / 2, py + h / 2) / h ** 2
    mean = phi * inside + (1 - phi) * outside
    harmonic_inverse = phi / inside + (1 - phi) / outside
    length = np.maximum(np.hypot(px, py), 1e-300)
    n = (px / length, py / length)
    tensor = np.empty((2, 2) + phi.shape)
    for a in range(2):
        for b in range(2):
            tensor[a, b] = harmonic_inverse * n[a] * n[b] + ((a == b) - n[a] * n[b]) / mean
    return 1 / mean, tensor


def wave_vectors(resolution, k):
    m = np.fft.fftfreq(resolution, 1.0 / resolution)
    qx, qy = np.meshgrid(k[0] + 2 * np.pi * m, k[1] + 2 * np.pi * m, indexing="ij")
    return qx, qy


def bands(scene, resolution, offset, k, count, polarisation, tol=1e-6):
    """The lowest `count` band frequencies (omega a / 2 pi c) of one polarisation at k = (kx, ky)."""
    tm_inverse, te_inverse = smoothed_inverse(scene, resolution, offset)
    qx, qy = wave_vectors(resolution, k)
    shape = qx.shape
    size = qx.size
    if polarisation == "TM":
        q = np.hypot(qx, qy)

        def apply(x):
            x = x.reshape(shape + (-1,))
            field = scipy.fft.ifftn(q[..., None] * x, axes=(0, 1))
            return (q[..., None] * scipy.fft.fftn(tm_inverse[..., None] * field, axes=(0, 1))).reshape(size, -1)
        scale = np.mean(tm_inverse) * q ** 2
    else:
        v = (qy, -qx)

        def apply(x):
            x = x.reshape(shape + (-1,))
            d = [scipy.fft.ifftn(v[a][..., None] * x, axes=(0, 1)) for a in range(2)]
            e = [te_inverse[a, 0][..., None] * d[0] + te_inverse[a, 1][..., None] * d[1] for a in range(2)]
            return sum(np.conj(v[a])[..., None] * scipy.fft.fftn(e[a], axes=(0, 1)) for a in range(2)).reshape(size, -1)
        scale = 0.5 * (np.mean(te_inverse[0, 0]) + np.mean(te_inverse[1, 1])) * (qx ** 2 + qy ** 2)
    operator = spla.LinearOperator((size, size), matvec=apply, matmat=apply, dtype=complex)
    inverse = 1.0 / scale.reshape(-1)
    preconditioner = spla.LinearOperator((size, size), matvec=lambda x: inverse * x.ravel(),
                                         matmat=lambda x: inverse[:, None] * x, dtype=complex)
    block = count + 4
    rng = np.random.default_rng(0)
    # Start from the lowest homogeneous plane waves, perturbed.
    start = np.zeros((size, block), complex)
    lowest = np.argsort(scale.reshape(-1))[:block]
    start[lowest, np.arange(block)] = 1.0
    start += 1e-3 * rng.standard_normal((size, block))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # a residual short of `tol` after maxiter is reported
        values, _ = spla.lobpcg(operator, start, M=preconditioner, largest=False, tol=tol, maxiter=300)
    return np.sqrt(np.sort(values.real)[:count]) / (2 * np.pi)
