#pragma once

#include <vector>

#include "geometry/triangle_mesh.h"

// The triangles with a normal (the ones a ray can cross) form a closed oriented surface: every
// vertex is finite and, with vertices that agree to within 2^-40 of the mesh's largest coordinate
// taken as one (the rounding of a seam computed twice), every edge between two vertices is run
// as often from the first to the second as back. The number of oriented crossings along a ray
// from a point off such a surface is then the same for every direction.
bool mesh_is_closed(const std::vector<TriangleRecord>& triangles);
