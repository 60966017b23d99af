#pragma once

#include "core/index_box.h"
#include "grid/grid.h"

// The cells the conformal phases cover beyond a subdomain's span: the faces of the layer just
// below the span hold the span's lower edges, and the edge detection looks at the nodes on the
// span's upper side from the layer just above.

// The span with each non-empty axis extended by one cell below its begin value, where the grid
// has such a cell.
IndexBox widened_below(const IndexBox& span);

// The span with each non-empty axis extended by one cell above its end value, where the grid
// has such a cell.
IndexBox widened_above(const IndexBox& span, const Grid& grid);
