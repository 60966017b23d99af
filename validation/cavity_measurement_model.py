"""A model of how the generator measures the open share of a conductor-cut face and edge, and a
mended measurement, for the diagnosis of cavity_measurement_faults.py.

The generator measures a face on nine points (centre, four corners, four edge centres) and an
edge on three (centre, two ends). A point is "open" when the structure map puts the cavity's
structure there and "conductor" otherwise. The measured structure is the one with the highest
index among the points, here the cavity's open structure whenever a point is open.

`rule="planes"` is the generator's analytic measurement (subpixel scheme 1): only the points in
the measured structure's class are evaluated (signed distance and outward normal of that
structure); the others count as outside with no surface data. A face is cut into eight triangles
(centre, edge centre, corner); a triangle with one inside corner I keeps the product over its two
other corners O of crossing(O, I, -d_I, (p_O - p_I) . n_I), a triangle with two inside corners
loses the product over them of (1 - crossing(I, O, d_I, (p_I - p_O) . n_I)); crossing(P, Q, depth,
slope) is depth / slope (depth / |P - Q| for a slope of exactly 0) held to [0, 1], a negative
quotient giving 0. An edge is cut into its two halves from the centre, each measured with the
plane of its inside end.

`rule="interpolated"` is the mend proposed here: every point gets the measured structure's
signed distance (an outside point as well), and each triangle or half edge takes the share where
the linear interpolation of its corners' distances is not positive.

Shapes are the untransformed ones of the cavities, with the distance and normal the generator's
shapes report: a box measures inside points from its nearest face (the later axis on ties) and
outside points from its nearest point; a cylinder along z, for the in-plane measurements used
here, from its axis; a ball from its centre.
"""

import math
from dataclasses import dataclass

import numpy as np

FACE_POINTS = [  # (h, d) for the face's normal axis j, then axis j + 1, then axis j + 2
    ((0, 0), (1, 1), (1, 1)),
    ((0, 0), (0, 0), (0, 0)), ((0, 0), (0, 1), (0, 0)), ((0, 0), (0, 1), (0, 1)), ((0, 0), (0, 0), (0, 1)),
    ((0, 0), (1, 1), (0, 0)), ((0, 0), (0, 1), (1, 1)), ((0, 0), (1, 1), (0, 1)), ((0, 0), (0, 0), (1, 1)),
]
EDGE_SAMPLES = [(5, 1, 2), (6, 2, 3), (7, 3, 4), (8, 4, 1)]  # centre, then the two ends


def duals_of(boundaries):
    """Cell centres as the generator forms them in float32, after a virtual centre before the first cell."""
    b = np.asarray(boundaries, dtype=np.float32)
    first = np.float32(np.float64(b[0]) - (0.5 * np.float64(b[-1]) - 0.5 * np.float64(b[-2])))
    centres = (0.5 * b[1:].astype(np.float64) + 0.5 * b[:-1].astype(np.float64)).astype(np.float32)
    return np.concatenate([[first], centres]).astype(np.float64)


def float_tolerance(x):
    """Twice the float32 spacing at |x|, at least 2^-23."""
    x = np.float32(abs(x))
    return max(2.0 * float(np.spacing(x)), 2.0 ** -23)


@dataclass(frozen=True)
class Box:
    centre: tuple
    half: tuple

    def surface(self, p):
        q = np.asarray(p, float) - self.centre
        d = np.abs(q) - self.half
        if np.all(d <= 0):
            nearest = 0
            for i in (1, 2):
                if abs(d[i]) <= abs(d[nearest]):
                    nearest = i
            n = np.zeros(3)
            n[nearest] = math.copysign(1.0, q[nearest])
            return d[nearest], n
        n = np.where(d > 0, np.sign(q) * d, 0.0)
        return float(np.linalg.norm(n)), n / max(np.linalg.norm(n), 2.0 ** -23)


@dataclass(frozen=True)
class Disk:
    """A cylinder along z, measured in its cross-section."""
    centre: tuple
    radius: float

    def surface(self, p):
        q = np.asarray(p, float)[:2] - self.centre[:2]
        rho = float(np.hypot(*q))
        return rho - self.radius, np.array([q[0], q[1], 0.0]) / max(rho, 2.0 ** -23)


@dataclass(frozen=True)
class Ball:
    centre: tuple
    radius: float

    def surface(self, p):
        q = np.asarray(p, float) - self.centre
        r = float(np.linalg.norm(q))
        return r - self.radius, q / max(r, 2.0 ** -23)


def is_open(shape, p):
    """The structure map's answer: inside the open structure, within the coordinate tolerance."""
    return shape.surface(p)[0] <= float_tolerance(np.linalg.norm(p))


def crossing(p, q, depth, slope):
    if slope != 0.0:
        t = depth / slope
    else:
        length = float(np.linalg.norm(np.asarray(p) - np.asarray(q)))
        if not length > 0:
            return 1.0 if depth >= 0 else 0.0
        t = depth / length
    return 0.0 if t < 0 else min(1.0, t)


def separating_crossing(pi, po, di, do, ni, no):
    """The mended crossing from inside point I towards outside point O.

    Each point's tangent plane (its normal and signed distance) gives a crossing when it puts the
    crossing between the two points. When both do, the surface bends between them: where the
    normals turn outwards along I -> O (a convex inside, which both planes enclose) the nearer
    crossing is kept, otherwise the farther one. When neither does, the signed distances are
    interpolated."""
    candidates = []
    slope = float(np.dot(po - pi, ni))
    if slope > 0 and -di / slope <= 1.0:
        candidates.append(-di / slope)
    slope = float(np.dot(po - pi, no))
    if slope > 0 and 0.0 <= 1.0 - do / slope:
        candidates.append(1.0 - do / slope)
    if not candidates:
        return di / (di - do)
    convex = float(np.dot(no - ni, po - pi)) >= 0.0
    return min(candidates) if convex else max(candidates)


def mended_triangle(points, distances, normals):
    """A triangle's share with every edge crossing from `separating_crossing`."""
    inside = [k for k in range(3) if distances[k] <= 0]
    outside = [k for k in range(3) if distances[k] > 0]
    if len(inside) == 3:
        return 1.0
    if not inside:
        return 0.0
    t = {(i, o): separating_crossing(points[i], points[o], distances[i], distances[o], normals[i], normals[o])
         for i in inside for o in outside}
    if len(inside) == 1:
        return t[(inside[0], outside[0])] * t[(inside[0], outside[1])]
    return 1.0 - (1.0 - t[(inside[0], outside[0])]) * (1.0 - t[(inside[1], outside[0])])


def plane_triangle(points, distances, normals):
    """The generator's triangle share from the planes of its inside corners."""
    inside = [k for k in range(3) if distances[k] <= 0]
    outside = [k for k in range(3) if distances[k] > 0]
    if len(inside) == 3:
        return 1.0
    if not inside:
        return 0.0
    if len(inside) == 1:
        i = inside[0]
        share = 1.0
        for o in outside:
            share *= crossing(points[o], points[i], -distances[i], float(np.dot(points[o] - points[i], normals[i])))
        return share
    o = outside[0]
    lost = 1.0
    for i in inside:
        lost *= 1.0 - crossing(points[i], points[o], distances[i], float(np.dot(points[i] - points[o], normals[i])))
    return 1.0 - lost


def interpolated_triangle(distances):
    """Share of a triangle where the linear interpolation of its corner distances is <= 0."""
    d = np.asarray(distances, float)
    inside = d <= 0
    if inside.all():
        return 1.0
    if not inside.any():
        return 0.0
    lone = int(np.flatnonzero(inside if inside.sum() == 1 else ~inside)[0])
    others = [k for k in range(3) if k != lone]
    corner = 1.0
    for k in others:
        corner *= d[lone] / (d[lone] - d[k])  # share of the edge from the lone corner to the crossing
    return corner if inside[lone] else 1.0 - corner


def plane_segment(a, b, da, db, na, nb):
    """The generator's share of segment a-b inside, from the plane of its inside end."""
    if da <= 0 and db <= 0:
        return 1.0
    if da <= 0:
        return crossing(a, b, -da, float(np.dot(b - a, na)))
    if db <= 0:
        return crossing(a, b, -db, -float(np.dot(b - a, nb)))
    return 0.0


def mended_segment(a, b, da, db, na, nb):
    """Share of segment a-b inside, with the crossing from `separating_crossing`."""
    if da <= 0 and db <= 0:
        return 1.0
    if da > 0 and db > 0:
        return 0.0
    if da <= 0:
        return separating_crossing(a, b, da, db, na, nb)
    return separating_crossing(b, a, db, da, nb, na)


def interpolated_segment(da, db):
    """Share of a segment where the linear interpolation of its end distances is <= 0."""
    if da <= 0 and db <= 0:
        return 1.0
    if da > 0 and db > 0:
        return 0.0
    return -da / (db - da) if da <= 0 else -db / (da - db)


def face_samples(bounds, cell, j):
    """The nine sample points of the face normal to j of `cell`."""
    b = [np.asarray(bounds[a], np.float32).astype(np.float64) for a in "xyz"]
    d = [duals_of(bounds[a]) for a in "xyz"]
    points = []
    for entry in FACE_POINTS:
        p = np.zeros(3)
        for r in range(3):
            axis = (j + r) % 3
            h, off = entry[r]
            n = cell[axis] + off
            p[axis] = d[axis][n] if h else b[axis][n]
        points.append(p)
    return points


def evaluate(shape, points, rule):
    """(open flags, distances, normals) of the points; under the generator's rule only the open
    points (the measured structure's class) get surface data, the others read as outside."""
    flags = [is_open(shape, p) for p in points]
    distances, normals = [], []
    for p, flag in zip(points, flags):
        if flag or rule != "planes":
            dist, n = shape.surface(p)
        else:
            dist, n = 1.0, np.zeros(3)
        distances.append(dist)
        normals.append(n)
    return flags, distances, normals


def face_share(shape, bounds, cell, j, rule="planes"):
    """Open share of a face, measured from its nine points (None when no point is open: the
    generator closes such a face without measuring)."""
    points = face_samples(bounds, cell, j)
    flags, distances, normals = evaluate(shape, points, rule)
    if not any(flags):
        return None
    total = weight = 0.0
    for i in range(4):
        for corner in (i + 1, ((i + 1) % 4) + 1):
            tri = (0, 5 + i, corner)
            area = 0.5 * np.linalg.norm(np.cross(points[tri[1]] - points[0], points[tri[2]] - points[0]))
            corners = ([points[k] for k in tri], [distances[k] for k in tri], [normals[k] for k in tri])
            if rule == "planes":
                share = plane_triangle(*corners)
            elif rule == "mended":
                share = mended_triangle(*corners)
            else:
                share = interpolated_triangle(corners[1])
            total += min(max(share, 0.0), 1.0) * area
            weight += area
    return total / weight


def edge_share(shape, bounds, cell, j, entry, rule="planes"):
    """Open share of edge `entry` of the face normal to j of `cell`, from its three points."""
    points = face_samples(bounds, cell, j)
    centre, first, second = (points[k] for k in EDGE_SAMPLES[entry])
    flags, distances, normals = evaluate(shape, [centre, first, second], rule)
    if not any(flags):
        return 0.0
    if all(flags):
        return 1.0
    total = weight = 0.0
    for end in (1, 2):
        ends = [centre, first, second]
        length = float(np.linalg.norm(ends[end] - centre))
        if rule == "planes":
            share = plane_segment(centre, ends[end], distances[0], distances[end], normals[0], normals[end])
        elif rule == "mended":
            share = mended_segment(centre, ends[end], distances[0], distances[end], normals[0], normals[end])
        else:
            share = interpolated_segment(distances[0], distances[end])
        total += min(max(share, 0.0), 1.0) * length
        weight += length
    return total / weight
