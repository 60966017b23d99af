"""Stability limits for the conformal conductor treatment, applied to face and edge shares.

A face of open area A whose edges have open shares e_k makes its H component stiff: its local
eigenvalue grows like sum_k e_k / (eps_k A) / h^2. Each function here takes `FaceEdgeData`
(cavity_face_edge.py) with the measured shares and returns the shares a solver should use:

- `unlimited`: only faces below 2^-11 of open area are closed (with their edges), as the
  generator does before any limit.
- `area_floor`: the generator's limit: with s = max(1, 1 / courant_scaling) and R the largest
  e_k / eps_k of the face, A is raised to R / (1.9 s^2) when below it; a face below 1 % of that
  floor is closed with its edges. Raising A adds open area next to the wall: the wall moves out.
- `edge_loading`: A stays exact; every edge of a face is held to e <= 1.9 s^2 A (its eps grows
  instead). An edge that runs along the wall, in a thin open strip, carries the tangential E,
  which vanishes at the wall: loading it changes the stored energy at higher order. An edge that
  crosses the wall (a small corner of open area) carries E normal to the wall, which does not
  vanish there: loading it costs an error of first order.
- `area_borrowing`: a face raised to its floor takes the added area from its in-plane neighbours
  of the same orientation that share an open edge with it, as far as they can give without
  falling below their own floors; the open area of each grid plane is kept, so the wall does not
  move on average. Whatever the neighbours cannot give is raised as in `area_floor`. Neighbours
  that give area become stiffer than their edges allow.
- `split`: half of the area floor's raise, the rest of the stiffness taken by edge loading (the
  correction shared between a small face's area and its edges).
- `borrowing_then_loading`: a face below its floor first borrows from neighbouring faces that
  carry records, each keeping its own floor and sum_k e_k / eps_k <= 4.25 s^2 A (the uniform
  grid's faces have 4); what is still missing is taken by edge loading. "BorrowAnyThenLoad" lets
  faces without records (fully open ones) give as well; a face that gives then needs a record.

All designs share the closing of negligible faces and leave every other face as measured. The
open medium is vacuum here (eps_k = 1 on every edge).
"""

import numpy as np

from cavity_face_edge import NEGLIGIBLE, edge_shares_of_faces, face_edges, scattered, shifted, unit

FLOOR_DIVISOR = 1.9


def scale_of(courant_scaling):
    return max(1.0, 1.0 / courant_scaling)


def largest_ratio(data, j):
    """R of every face normal to j: the largest open share among its four edges."""
    return np.max(edge_shares_of_faces(data.share, j), axis=0)


def close_faces(data, closing):
    """Sets the area of the faces in `closing` (3, ...) to 0 and closes their four edges."""
    area, share = data.area.copy(), data.share.copy()
    for j in range(3):
        area[j][closing[j]] = 0.0
        for a, step in face_edges(j):
            share[a][scattered(closing[j], step)] = 0.0
    return data.with_shares(area=area, share=share)


def unlimited(data, courant_scaling=1.0):
    """Closes the faces with records below the negligible area; nothing else."""
    return close_faces(data, data.record & (data.area < NEGLIGIBLE))


def floors(data, courant_scaling):
    """(3, ...) the area floor R / (1.9 s^2) of every face (capped at 1)."""
    s = scale_of(courant_scaling)
    return np.stack([np.minimum(1.0, largest_ratio(data, j) / (FLOOR_DIVISOR * s * s)) for j in range(3)])


def area_floor(data, courant_scaling=1.0):
    floor = floors(data, courant_scaling)
    closing = data.record & ((data.area < NEGLIGIBLE) | (0.01 * floor > data.area))
    area = np.where(data.record & ~closing, np.maximum(data.area, floor), data.area)
    return close_faces(data.with_shares(area=area), closing)


def cap_edges(data, caps):
    """Holds every edge to the smallest cap (3, ...) of the faces with records that contain it."""
    share = data.share.copy()
    for j in range(3):
        cap = np.where(data.record[j] & (data.area[j] > 0), caps[j], np.inf)
        for a, step in face_edges(j):
            share[a] = np.minimum(share[a], scattered(cap, step))
    return data.with_shares(share=share)


def edge_loading(data, courant_scaling=1.0, constant=FLOOR_DIVISOR):
    """Exact areas; edges held to e <= constant s^2 A."""
    data = unlimited(data)
    s = scale_of(courant_scaling)
    return cap_edges(data, constant * s * s * data.area)


def split(data, courant_scaling=1.0, constant=FLOOR_DIVISOR):
    """Half of the area floor's raise, then edges held to e <= constant s^2 A."""
    data = unlimited(data)
    floor = floors(data, courant_scaling)
    area = np.where(data.record & (data.area > 0), np.maximum(data.area, 0.5 * (data.area + floor)), data.area)
    data = data.with_shares(area=area)
    s = scale_of(courant_scaling)
    return cap_edges(data, constant * s * s * data.area)


def neighbour_steps(j):
    """The cell steps to the in-plane neighbours of a face normal to j across its edge entries
    0 to 3: down v, up u, up v, down u (u = j + 1, v = j + 2, cyclically)."""
    u, v = unit((j + 1) % 3), unit((j + 2) % 3)
    return [tuple(-x for x in v), u, v, tuple(-x for x in u)]


def borrow(data, asking, deficit, spare):
    """Moves area from donors to the faces in `asking` (3, ...): a face short of `deficit` asks
    each in-plane neighbour for a part in proportion to (shared edge share) x (the neighbour's
    `spare`); a neighbour asked for more than its spare gives each asker the same proportion of
    its request. Returns the new areas and what each asking face still lacks."""
    area = data.area.copy()
    lacking = deficit.copy()
    for j in range(3):
        steps = neighbour_steps(j)
        edges = edge_shares_of_faces(data.share, j)
        own_spare = np.where(asking[j], 0.0, spare[j])
        weights = [shifted(own_spare, step) * edges[entry] for entry, step in enumerate(steps)]
        total = sum(weights)
        safe = np.where(total > 0, total, 1.0)
        requests = [np.where(total > 0, deficit[j] * w / safe, 0.0) for w in weights]
        asked = sum(scattered(r, step) for r, step in zip(requests, steps))
        granted = np.where(asked > own_spare, own_spare / np.where(asked > 0, asked, 1.0), 1.0)
        for r, step in zip(requests, steps):
            given = r * shifted(granted, step)
            area[j] += given
            lacking[j] -= given
            area[j] -= scattered(given, step)
    return area, np.maximum(lacking, 0.0)


def donor_floors(data, courant_scaling, sum_limit):
    """(3, ...) the least area a face keeps when it gives area away: its own floor, and at
    least sum_k e_k / (sum_limit s^2), so that a face with several open edges stays as light as
    the uniform grid allows."""
    s = scale_of(courant_scaling)
    totals = np.stack([np.sum(edge_shares_of_faces(data.share, j), axis=0) for j in range(3)])
    return np.maximum(floors(data, courant_scaling), np.minimum(1.0, totals / (sum_limit * s * s)))


def area_borrowing(data, courant_scaling=1.0, donors="any", sum_limit=None):
    """Faces below their floor borrow the missing area from in-plane neighbours; what the
    neighbours cannot give is raised as in `area_floor`. donors: "any" face, or "records" only;
    a donor keeps its own floor (sum_limit None) or the stricter `donor_floors`."""
    data = unlimited(data)
    open_face = data.area > 0
    floor = np.where(open_face, floors(data, courant_scaling), 0.0)
    asking = data.record & open_face & (data.area < floor)
    keep = floor if sum_limit is None else donor_floors(data, courant_scaling, sum_limit)
    may_give = open_face & (data.record if donors == "records" else True)
    spare = np.where(may_give, np.maximum(data.area - keep, 0.0), 0.0)
    area, _ = borrow(data, asking, np.where(asking, floor - data.area, 0.0), spare)
    area = np.where(data.record & open_face, np.maximum(area, floor), area)
    return type(data)(area=area, share=data.share, record=data.record | (area != data.area))


def borrowing_then_loading(data, courant_scaling=1.0, sum_limit=4.25, donors="records"):
    """Faces below their floor first borrow from in-plane neighbours (`donors`: faces with
    records, or "any" open face, a face without a record counting as fully open with four fully
    open edges), each donor keeping `donor_floors`; then every face holds its edges to
    e <= 1.9 s^2 A for what it still lacks."""
    data = unlimited(data)
    s = scale_of(courant_scaling)
    open_face = data.record & (data.area > 0)
    floor = np.where(open_face, floors(data, courant_scaling), 0.0)
    asking = open_face & (data.area < floor)
    may_give = open_face if donors == "records" else data.area > 0
    spare = np.where(may_give, np.maximum(data.area - donor_floors(data, courant_scaling, sum_limit), 0.0), 0.0)
    area, _ = borrow(data, asking, np.where(asking, floor - data.area, 0.0), spare)
    data = type(data)(area=area, share=data.share, record=data.record | (area != data.area))
    return cap_edges(data, FLOOR_DIVISOR * s * s * data.area)


DESIGNS = {
    "unlimited": unlimited,
    "AreaFloor": area_floor,
    "EdgeLoading": edge_loading,
    "Split": split,
    "AreaBorrowing": area_borrowing,
    "BorrowThenLoad": borrowing_then_loading,
    "BorrowAnyThenLoad": lambda data, courant_scaling=1.0: borrowing_then_loading(data, courant_scaling, donors="any"),
}
