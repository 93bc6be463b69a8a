// Binary dilation of a label mask by a cube.
#pragma once

#include "common/volume.h"
#include "spatial/voxelBox.h"

namespace mend
{

/// Writes into `destination` (same region as `source`) 1.0 where a foreground
/// voxel of `source` lies within Chebyshev distance `radius`, 0.0 elsewhere.
/// Foreground: value == label for label >= 0, value > 0 for label < 0.
/// Throws MendError when the two volumes differ in region or are the same volume.
void
myDilate(const Volume * source, Volume * destination, int label, int radius);

/// The same dilation, returning the box (buffer positions) outside which
/// `destination` holds only 0.0: the foreground's bounding box grown by
/// `radius` and clipped to the volume, empty when nothing is marked. The
/// passes work inside that box only and run in parallel (parallelChunks);
/// the result does not depend on the thread count.
voxelBox
dilateWithinBox(const Volume * source, Volume * destination, int label, int radius);

/// Foreground of a dilation: value == label for label >= 0, value > 0 for
/// label < 0. NaN compares false both ways, so it is never foreground.
inline bool
isDilationForeground(float value, int label)
{
  return label >= 0 ? value == static_cast<float>(label) : value > 0.0f;
}

/// What myDilate refuses before it writes (MendError): a missing volume, a
/// destination that is the source (it would be cleared before it is read), or
/// one of another region (it would be written outside its buffer).
void
requireDilationVolumes(const Volume * source, const Volume * destination);

} // namespace mend
