#pragma once

#include <vector>

#include "geometry/triangle_mesh.h"

// The triangles with a normal (the ones a ray can cross) form a closed oriented surface: every
// edge between two vertices (compared bit for bit) is run as often from the first to the second
// as back, and every vertex is finite. The number of oriented crossings along a ray from a point
// off such a surface is then the same for every direction.
bool mesh_is_closed(const std::vector<TriangleRecord>& triangles);
