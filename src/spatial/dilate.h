// Binary dilation of a label mask by a cube.
#pragma once

#include "common/volume.h"

namespace mend
{

/// Writes into `destination` (same region as `source`) 1.0 where a foreground
/// voxel of `source` lies within Chebyshev distance `radius`, 0.0 elsewhere.
/// Foreground: value == label for label >= 0, value > 0 for label < 0.
/// Throws MendError when the two volumes differ in region or are the same volume.
void
myDilate(const Volume * source, Volume * destination, int label, int radius);

/// The same result by the plain rule (index iterators, one write per offset);
/// the reference that myDilate is tested against.
void
myDilateReference(const Volume * source, Volume * destination, int label, int radius);

} // namespace mend
