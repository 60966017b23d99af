"""Open shares of the faces and edges of a Yee grid around a conductor, and the coefficients they
make under the conformal treatment.

The conformal treatment of a perfect conductor works with the open (non-conductor) share of every
primal face, which becomes the diagonal mu of the H component normal to it, and the open share e
of every primal edge, which becomes the diagonal eps = eps_open / e of the E component along it
(the marker -1e8 when the edge is closed). `FaceEdgeData` holds both shares for every face and
edge of a grid, plus which faces carry a record (the conductor crosses them); the stabilisation
designs (cavity_stabilisation.py) rewrite the shares, and `to_coefficients` writes the file's
diagonals.

Layout: area[j] is the share of the face normal to axis j at each cell's lower corner, share[a]
the share of the edge along axis a starting at each cell's lower corner; both (3, nx, ny, nz).
Neighbouring cells wrap around periodically; the cavities keep conductor along the grid's edge, so
only the one-cell axis of a slab, which is periodic, ever uses the wrap.
"""

from dataclasses import dataclass, replace

import numpy as np

MARK = np.float32(-1e8)
NEGLIGIBLE = 0.00048828125  # 2^-11: a share below it counts as closed
ZERO = 1.1920928955078125e-07  # 2^-23
FULL = float(np.float32(0.99999988))  # a share above it counts as fully open


@dataclass(frozen=True)
class FaceEdgeData:
    area: np.ndarray  # (3, nx, ny, nz)
    share: np.ndarray  # (3, nx, ny, nz)
    record: np.ndarray  # (3, nx, ny, nz) bool: the face carries a record

    def with_shares(self, area=None, share=None):
        return replace(self, area=self.area if area is None else area,
                       share=self.share if share is None else share)


def unit(axis):
    step = [0, 0, 0]
    step[axis] = 1
    return tuple(step)


def face_edges(j):
    """The four edges of the face normal to j, in record order, as (edge axis, cell step): the
    u-edge of the cell, the v-edge of the cell one step up u, the u-edge one step up v, the
    v-edge of the cell (u = j + 1, v = j + 2, cyclically)."""
    u, v = (j + 1) % 3, (j + 2) % 3
    return [(u, (0, 0, 0)), (v, unit(u)), (u, unit(v)), (v, (0, 0, 0))]


def shifted(values, step):
    """values[c + step] at every cell c (periodic)."""
    return np.roll(values, tuple(-s for s in step), axis=(0, 1, 2))


def scattered(values, step):
    """The inverse of `shifted`: the value a face at c hands to the edge at c + step."""
    return np.roll(values, step, axis=(0, 1, 2))


def edge_shares_of_faces(share, j):
    """(4, nx, ny, nz): the shares of the four edges of every face normal to j."""
    return np.stack([shifted(share[a], step) for a, step in face_edges(j)])


def faces_touching(data):
    """Faces the conductor crosses: not fully open with fully open edges, not fully closed with
    closed edges."""
    record = np.zeros(data.area.shape, bool)
    for j in range(3):
        edges = edge_shares_of_faces(data.share, j)
        all_open = (data.area[j] >= 1.0) & np.all(edges >= 1.0, axis=0)
        all_closed = (data.area[j] <= 0.0) & np.all(edges <= 0.0, axis=0)
        record[j] = ~(all_open | all_closed)
    return record


def from_coefficients(eps, mu):
    """The shares a coefficient file of a vacuum cavity holds: e = 1 / eps, area = mu, 0 for the
    marker."""
    eps_d = np.moveaxis(np.asarray(eps)[..., [0, 4, 8]].real.astype(float), -1, 0)
    mu_d = np.moveaxis(np.asarray(mu)[..., [0, 4, 8]].real.astype(float), -1, 0)
    share = np.where(eps_d == MARK, 0.0, 1.0 / np.where(eps_d == MARK, 1.0, eps_d))
    area = np.where(mu_d == MARK, 0.0, mu_d)
    data = FaceEdgeData(area=area, share=share, record=np.zeros(area.shape, bool))
    return replace(data, record=faces_touching(data))


def to_coefficients(data):
    """eps and mu (nx, ny, nz, 9) of vacuum with the conformal conductor: an edge below the
    negligible share is the marker, a face with a record below 2^-23 (or a closed face) too."""
    shape = data.area.shape[1:]
    eps = np.zeros(shape + (9,), np.complex64)
    mu = np.zeros(shape + (9,), np.complex64)
    for c in range(3):
        e = data.share[c]
        inverse = np.float32(1.0) / np.maximum(e, NEGLIGIBLE).astype(np.float32)
        eps[..., 4 * c] = np.where(e < NEGLIGIBLE, MARK, np.where(e > FULL, np.float32(1.0), inverse))
        a = data.area[c]
        closed = np.where(data.record[c], a < ZERO, a <= 0.0)
        mu[..., 4 * c] = np.where(closed, MARK, np.where(data.record[c], a, 1.0).astype(np.float32))
    return eps, mu
