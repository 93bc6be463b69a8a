// Binary dilation of a label mask by a cube.
#pragma once

#include "common/volume.h"

namespace mend
{

/// Writes into `destination` (same region as `source`) 1.0 where a foreground
/// voxel of `source` lies within Chebyshev distance `radius`, 0.0 elsewhere.
/// Foreground: value == label for label >= 0, value > 0 for label < 0.
void myDilate(const Volume * source, Volume * destination, int label, int radius);

} // namespace mend
