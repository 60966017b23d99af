"""Full-tensor subpixel averaging computed in Python from the exact geometry: an independent oracle.

For every electric component c of every cell the averaging region is the cell-sized box centred on
the component's Yee position (E_c of cell (i, j, k) at (i, j, k) h + h/2 e_c): along c it spans the
cell, [i h, (i + 1) h], along the two other axes from the centre of the cell below to the centre of
the cell, [(j - 1/2) h, (j + 1/2) h]: the bounding box of the generator's eleven sample points of the
component (the generator integrates over the tetrahedra between those points, a bipyramid inside
this box). In that box:
- phi, the fill fraction of the inclusion (rod, hole or sphere), is exact: the area of a disk
  meeting a rectangle in closed form (`disk_rectangle_area`), the volume of a ball meeting a box as
  a Gauss-Legendre integral of that area over slices, split where the slice's shape changes
  (`ball_box_volume`, exact to rounding);
- n is the exact surface normal at the point of the interface nearest to the Yee position: the
  radial unit vector from the rod's axis (in the plane) or the sphere's centre through the Yee
  position.
Where the box meets the interface, with eps_in of the inclusion and eps_out around it,

    eps_eff = [phi / eps_in + (1 - phi) / eps_out]^-1 n n^T + [phi eps_in + (1 - phi) eps_out] (1 - n n^T),

and row c of eps_eff, off-diagonal entries included, is row c of the cell's eps. Boxes in one
medium get that medium's permittivity. With `diagonal_only` the off-diagonal entries are dropped,
which leaves the polarized average with the same fraction and normal.
"""

import numpy as np

GAUSS_POINTS = 12


def circle_primitive(x, r):
    """The integral of sqrt(r^2 - t^2) dt from 0 to x, for |x| <= r."""
    x = np.clip(x, -r, r)
    return 0.5 * (x * np.sqrt(np.maximum(r * r - x * x, 0.0)) + r * r * np.arcsin(np.divide(
        x, r, out=np.zeros_like(x * r), where=r > 0)))


def disk_rectangle_area(r, x0, x1, y0, y1):
    """Area of the disk of radius r about the origin within [x0, x1] x [y0, y1] (broadcast arrays).

    The area is the integral over x of the chord length min(y1, s) - max(y0, -s), s = sqrt(r^2 - x^2).
    Between the x where s passes |y0| or |y1| each bound is one expression (a constant or +-s), so
    each piece integrates in closed form with `circle_primitive`."""
    r, x0, x1, y0, y1 = np.broadcast_arrays(*[np.asarray(v, float) for v in (r, x0, x1, y0, y1)])
    a, b = np.maximum(x0, -r), np.minimum(x1, r)
    points = [a, b]
    for y in (y0, y1):
        root = np.sqrt(np.maximum(r * r - y * y, 0.0))
        points += [np.clip(-root, a, b), np.clip(root, a, b)]
    points = np.sort(np.stack(points, -1), axis=-1)
    total = np.zeros(r.shape)
    for p in range(points.shape[-1] - 1):
        lo, hi = points[..., p], points[..., p + 1]
        valid = (hi > lo) & (b > a)
        mid = 0.5 * (lo + hi)
        s = np.sqrt(np.maximum(r * r - mid * mid, 0.0))
        arc = circle_primitive(hi, r) - circle_primitive(lo, r)
        upper = np.where(y1 < s, y1 * (hi - lo), arc)
        lower = np.where(y0 > -s, y0 * (hi - lo), -arc)
        open_ = np.minimum(y1, s) > np.maximum(y0, -s)
        total += np.where(valid & open_, upper - lower, 0.0)
    return total


def ball_box_volume(r, x0, x1, y0, y1, z0, z1):
    """Volume of the ball of radius r about the origin within the box (arrays of boxes, scalar r):
    the integral over x of `disk_rectangle_area` of the slice radius sqrt(r^2 - x^2), split at the x
    where the slice circle passes an edge line or a corner of the (y, z) rectangle, where the
    integrand is not analytic; Gauss-Legendre on every piece."""
    x0, x1, y0, y1, z0, z1 = np.broadcast_arrays(*[np.asarray(v, float) for v in (x0, x1, y0, y1, z0, z1)])
    a, b = np.maximum(x0, -r), np.minimum(x1, r)
    distances = [y0 ** 2, y1 ** 2, z0 ** 2, z1 ** 2] + [yy ** 2 + zz ** 2 for yy in (y0, y1) for zz in (z0, z1)]
    points = [a, b]
    for d2 in distances:
        root = np.sqrt(np.maximum(r * r - d2, 0.0))
        points += [np.clip(-root, a, b), np.clip(root, a, b)]
    points = np.sort(np.stack(points, -1), axis=-1)
    nodes, weights = np.polynomial.legendre.leggauss(GAUSS_POINTS)
    total = np.zeros(x0.shape)
    for p in range(points.shape[-1] - 1):
        lo, hi = points[..., p], points[..., p + 1]
        half = np.where(hi > lo, 0.5 * (hi - lo), 0.0)
        x = 0.5 * (lo + hi)[..., None] + half[..., None] * nodes
        radius = np.sqrt(np.maximum(r * r - x * x, 0.0))
        area = disk_rectangle_area(radius, y0[..., None], y1[..., None], z0[..., None], z1[..., None])
        total += half * (area @ weights)
    return total


def yee_positions(scene, resolution, c):
    """(x, y, z) of E_c of every cell, each (n, n, nz), lattice constant 1."""
    h = 1.0 / resolution
    nz = resolution if scene.dimensions == 3 else 1
    hz = scene.thickness(resolution) / nz
    index = np.meshgrid(np.arange(resolution), np.arange(resolution), np.arange(nz), indexing="ij")
    return [(index[a] + 0.5 * (a == c)) * (h if a < 2 else hz) for a in range(3)]


def fraction_and_normal(scene, resolution, offset, c):
    """phi (n, n, nz) of the inclusion in the averaging box of E_c, and the unit normal (3, n, n, nz)."""
    h = 1.0 / resolution
    centre = np.array([0.5 + offset[0], 0.5 + offset[1], 0.5 + offset[2]])
    position = yee_positions(scene, resolution, c)
    axes = 3 if scene.dimensions == 3 else 2
    rel = [position[a] - centre[a] for a in range(axes)]
    lo, hi = [p - h / 2 for p in rel], [p + h / 2 for p in rel]
    nearest = np.sqrt(sum(np.maximum(np.maximum(l, -u), 0.0) ** 2 for l, u in zip(lo, hi)))
    farthest = np.sqrt(sum(np.maximum(abs(l), abs(u)) ** 2 for l, u in zip(lo, hi)))
    r = scene.radius
    phi = (farthest <= r).astype(float)
    crossed = (nearest < r) & (farthest > r)
    if axes == 2:
        phi[crossed] = disk_rectangle_area(r, lo[0][crossed], hi[0][crossed], lo[1][crossed],
                                           hi[1][crossed]) / h ** 2
    else:
        phi[crossed] = ball_box_volume(r, *[v[crossed] for pair in zip(lo, hi) for v in pair]) / h ** 3
    phi = np.clip(phi, 0.0, 1.0)  # rounding may carry a nearly full box a little above 1
    radial = np.stack(rel + [np.zeros_like(rel[0])] * (3 - axes))
    normal = radial / np.maximum(np.linalg.norm(radial, axis=0), 1e-300)
    return phi, normal


def tensor_average(scene, resolution, offset, diagonal_only=False, inverse=False):
    """The eps array (n, n, nz, 9) of the scene; mu is the identity. With `inverse`, row c holds
    row c of eps_eff^-1 = <1/eps> n n^T + <eps>^-1 (1 - n n^T) instead."""
    inside, outside = (scene.permittivity, 1.0) if scene.structure in ("rod", "sphere") else (1.0, scene.permittivity)
    nz = resolution if scene.dimensions == 3 else 1
    eps = np.zeros((resolution, resolution, nz, 9))
    for c in range(3):
        phi, n = fraction_and_normal(scene, resolution, offset, c)
        mean = phi * inside + (1 - phi) * outside
        harmonic = 1 / (phi / inside + (1 - phi) / outside)
        for b in range(3):
            if diagonal_only and b != c:
                continue
            nn = n[c] * n[b]
            eps[..., 3 * c + b] = (nn / harmonic + ((b == c) - nn) / mean) if inverse else \
                harmonic * nn + mean * ((b == c) - nn)
    return eps
