"""Exact open shares of the faces and edges of a grid around the validation cavities.

The open region is a disk (the circular cavity in a slab one cell thick), a ball or a box. An
edge's share is the length of its segment inside the open region over its length; a face's share
is the area of its rectangle inside the region over its area. For a disk or a ball every face is
a rectangle cut by a circle: its area comes in closed form from the antiderivative of the chord,
integrated piecewise between the abscissae where the circle meets the rectangle's sides.
"""

import math

import numpy as np

from cavity_face_edge import FaceEdgeData, faces_touching


def overlap(a0, a1, b0, b1):
    """Length of [a0, a1] inside [b0, b1] (elementwise)."""
    return np.maximum(0.0, np.minimum(a1, b1) - np.maximum(a0, b0))


def chord_share(start, stop, centre, half_chord):
    """Share of the segment [start, stop] inside [centre - half_chord, centre + half_chord]; 0 where
    the line misses the circle (half_chord NaN)."""
    inside = overlap(start, stop, centre - half_chord, centre + half_chord)
    return np.where(np.isnan(half_chord), 0.0, inside / (stop - start))


def half_chord(radius, distance):
    """Half the chord of a circle of `radius` along a line at `distance` from its centre, NaN when
    the line misses it."""
    with np.errstate(invalid="ignore"):
        return np.where(np.abs(distance) < radius, np.sqrt(radius ** 2 - distance ** 2), np.nan)


def _circle_primitive(t, r):
    """Antiderivative of sqrt(r^2 - t^2) on [-r, r]."""
    t = min(max(t, -r), r)
    return 0.5 * (t * math.sqrt(max(r * r - t * t, 0.0)) + r * r * math.asin(t / r))


def disk_rectangle_area(cx, cy, r, x0, x1, y0, y1):
    """Area of the disk of radius r about (cx, cy) inside [x0, x1] x [y0, y1]."""
    lo, hi = max(x0, cx - r), min(x1, cx + r)
    if lo >= hi:
        return 0.0
    breaks = {lo, hi}
    for y in (y0, y1):
        if abs(y - cy) < r:
            w = math.sqrt(r * r - (y - cy) ** 2)
            breaks.update(x for x in (cx - w, cx + w) if lo < x < hi)
    breaks = sorted(breaks)
    total = 0.0
    for a, b in zip(breaks, breaks[1:]):
        m = 0.5 * (a + b)
        s = math.sqrt(max(r * r - (m - cx) ** 2, 0.0))
        chord = _circle_primitive(b - cx, r) - _circle_primitive(a - cx, r)  # integral of s over [a, b]
        top_is_side = y1 <= cy + s
        bottom_is_side = y0 >= cy - s
        if min(y1, cy + s) <= max(y0, cy - s):
            continue
        top = y1 * (b - a) if top_is_side else cy * (b - a) + chord
        bottom = y0 * (b - a) if bottom_is_side else cy * (b - a) - chord
        total += top - bottom
    return total


def face_areas(u_bounds, v_bounds, cu, cv, radius):
    """(nu, nv): shares of the cells of a plane grid inside the disk of `radius` about (cu, cv)."""
    nu, nv = len(u_bounds) - 1, len(v_bounds) - 1
    area = np.zeros((nu, nv))
    if not radius > 0:
        return area
    for i in range(nu):
        u0, u1 = u_bounds[i], u_bounds[i + 1]
        du = max(u0 - cu, 0.0, cu - u1)
        far_u = max(abs(u0 - cu), abs(u1 - cu))
        for j in range(nv):
            v0, v1 = v_bounds[j], v_bounds[j + 1]
            dv = max(v0 - cv, 0.0, cv - v1)
            if du * du + dv * dv >= radius * radius:
                continue
            far_v = max(abs(v0 - cv), abs(v1 - cv))
            if far_u * far_u + far_v * far_v <= radius * radius:
                area[i, j] = 1.0
            else:
                area[i, j] = disk_rectangle_area(cu, cv, radius, u0, u1, v0, v1) / ((u1 - u0) * (v1 - v0))
    return area


def _finish(area, share):
    data = FaceEdgeData(area=area, share=share, record=np.zeros(area.shape, bool))
    return FaceEdgeData(area=area, share=share, record=faces_touching(data))


def circle(bounds, centre, radius=1.0):
    """Shares for the disk about centre (x, y) in a slab one cell thick (bounds: x, y, z)."""
    x, y = (np.asarray(bounds[a], float) for a in "xy")
    nx, ny = len(x) - 1, len(y) - 1
    cx, cy = centre[0], centre[1]
    xs, ys = np.meshgrid(x[:-1], y[:-1], indexing="ij")
    share = np.zeros((3, nx, ny, 1))
    share[0, ..., 0] = chord_share(xs, xs + np.diff(x)[:, None], cx, half_chord(radius, ys - cy))
    share[1, ..., 0] = chord_share(ys, ys + np.diff(y)[None, :], cy, half_chord(radius, xs - cx))
    share[2, ..., 0] = ((xs - cx) ** 2 + (ys - cy) ** 2 < radius ** 2).astype(float)
    area = np.zeros((3, nx, ny, 1))
    area[0] = share[1]  # a face normal to x is the y-edge swept along z
    area[1] = share[0]
    area[2, ..., 0] = face_areas(x, y, cx, cy, radius)
    return _finish(area, share)


def sphere(bounds, centre, radius=1.0):
    """Shares for the ball about `centre` (bounds: x, y, z)."""
    b = [np.asarray(bounds[a], float) for a in "xyz"]
    n = [len(v) - 1 for v in b]
    nodes = np.meshgrid(*(v[:-1] for v in b), indexing="ij")
    share = np.zeros((3,) + tuple(n))
    for a in range(3):
        others = [k for k in range(3) if k != a]
        distance = np.sqrt(sum((nodes[k] - centre[k]) ** 2 for k in others))
        start = nodes[a]
        stop = start + np.diff(b[a]).reshape([-1 if k == a else 1 for k in range(3)])
        share[a] = chord_share(start, stop, centre[a], half_chord(radius, distance))
    area = np.zeros((3,) + tuple(n))
    for j in range(3):
        u, v = (j + 1) % 3, (j + 2) % 3
        for q in range(n[j]):
            offset = b[j][q] - centre[j]
            plane = math.sqrt(radius ** 2 - offset ** 2) if abs(offset) < radius else 0.0
            cut = face_areas(b[u], b[v], centre[u], centre[v], plane)  # indexed (u, v)
            index = [slice(None)] * 3
            index[j] = q
            area[j][tuple(index)] = cut if u < v else cut.T
    return _finish(area, share)


def rectangle(bounds, low, high):
    """Shares for the open box [low, high] in a slab one cell thick (x and y limits; z is open)."""
    b = [np.asarray(bounds[a], float) for a in "xyz"]
    n = [len(v) - 1 for v in b]
    along = []  # per axis: share of each cell's interval inside the box, and whether its lower node is inside
    for a in range(3):
        lo, hi = (low[a], high[a]) if a < 2 else (-np.inf, np.inf)
        inside = overlap(b[a][:-1], b[a][1:], lo, hi) / np.diff(b[a])
        node = ((b[a][:-1] > lo) & (b[a][:-1] < hi)).astype(float)
        along.append((inside, node))

    def product(pick):
        values = [along[a][pick[a]] for a in range(3)]
        return np.einsum("i,j,k->ijk", *values)

    share = np.stack([product([0 if k == a else 1 for k in range(3)]) for a in range(3)])
    area = np.stack([product([1 if k == j else 0 for k in range(3)]) for j in range(3)])
    return _finish(area, share)
