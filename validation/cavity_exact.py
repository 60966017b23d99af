"""Resonances of the validation cavities in closed form.

- A rectangular cavity whose perfectly conducting walls lie on grid lines has the discrete Yee
  resonances omega^2 = sum over the axes of (2 / h sin(k h / 2))^2 with k = m pi / L: the sine
  modes of E tangential to the walls vanish on the walls, the cosine modes of H normal to them
  satisfy the discrete Neumann condition.
- A circular cavity of radius R (TM: E along the axis; TE: H along the axis) resonates at
  omega R / c = the zeros of J_m (TM) and of J_m' (TE), m >= 1 twice (cos and sin).
- A spherical cavity resonates at the zeros of j_l (TE_l) and of (r j_l(r))' (TM_l), each
  2 l + 1 times.
"""

import itertools

import numpy as np
from scipy import optimize, special


def rectangle_slab(lengths, spacing, polarisation, count):
    """The `count` lowest omega (c = 1) of a grid-aligned rectangular cavity in a slab (two axes),
    from the discrete Yee dispersion relation. TM: m, n >= 1; TE: m, n >= 0, not both 0."""
    lowest = 1 if polarisation == "TM" else 0
    cells = [int(round(lengths[a] / spacing[a])) for a in range(2)]
    values = []
    for m, n in itertools.product(range(lowest, cells[0] + 1), range(lowest, cells[1] + 1)):
        if m == 0 and n == 0:
            continue
        values.append(sum((2 / spacing[a] * np.sin(q * np.pi * spacing[a] / (2 * lengths[a]))) ** 2
                          for a, q in enumerate((m, n))))
    return np.sqrt(np.sort(values)[:count])


def rectangle_volume(lengths, spacing, count):
    """The `count` lowest omega of a grid-aligned box cavity (both polarisations): a triple
    (m, n, p) holds two modes when all three are positive and one when exactly one is zero."""
    cells = [int(round(lengths[a] / spacing[a])) for a in range(3)]
    values = []
    for q in itertools.product(*(range(0, c + 1) for c in cells)):
        zeros = sum(1 for x in q if x == 0)
        if zeros > 1:
            continue
        value = sum((2 / spacing[a] * np.sin(q[a] * np.pi * spacing[a] / (2 * lengths[a]))) ** 2 for a in range(3))
        values.extend([value] * (2 if zeros == 0 else 1))
    return np.sqrt(np.sort(values)[:count])


def _zeros(function, count, start=0.5, step=0.05):
    """The first `count` positive zeros of a smooth function, by bracketing on a fine scan."""
    found, x = [], start
    while len(found) < count:
        if np.sign(function(x)) != np.sign(function(x + step)):
            found.append(optimize.brentq(function, x, x + step, xtol=1e-15))
        x += step
    return found


def circle(polarisation, count, radius=1.0):
    """The `count` lowest omega (c = 1) of a circular cavity, with degeneracy."""
    values = []
    for m in range(0, 12):
        if polarisation == "TM":
            zeros = special.jn_zeros(m, 6)
        else:
            zeros = special.jnp_zeros(m, 6) if m > 0 else special.jnp_zeros(0, 6)
        values.extend(list(zeros) * (1 if m == 0 else 2))
    return np.sort(values)[:count] / radius


def sphere(count, radius=1.0):
    """The `count` lowest omega (c = 1) of a spherical cavity, TE and TM together, with degeneracy."""
    values = []
    for l in range(1, 8):
        te = _zeros(lambda x: special.spherical_jn(l, x), 4)
        tm = _zeros(lambda x: special.spherical_jn(l, x) + x * special.spherical_jn(l, x, derivative=True), 4)
        values.extend((te + tm) * (2 * l + 1))
    return np.sort(values)[:count] / radius
