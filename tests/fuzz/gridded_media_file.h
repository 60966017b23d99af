#pragma once

// The path of a temporary HDF5 file of gridded media, written on the first call: structure 0
// has a medium of one point (permittivity 2, 3, 4); structure 1 a box of 2 x 2 x 2 points from
// cell (1, 1, 1), clamped on every side, whose x component has one pole. The file is removed
// when the process exits normally.
const char* gridded_media_path();
