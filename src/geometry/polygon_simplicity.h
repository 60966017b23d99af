#pragma once

#include <vector>

#include "geometry/vec2.h"

// The closed polygon of straight edges through `vertices` (edge i from vertex i to i + 1) is
// simple with room to spare: at least three vertices, all finite, no edge shorter than a small
// fraction of the polygon's size, no two edges that are not neighbours closer than that
// fraction, and no two neighbours folding back onto each other. False as well when proving it
// would take more than a few dozen edge-pair tests per edge (many long edges crossing one region).
//
// For such a polygon the side of the nearest edge, which the slab's inside test reads, is the
// true inside away from the edges.
bool polygon_clearly_simple(const std::vector<Vec2>& vertices);
