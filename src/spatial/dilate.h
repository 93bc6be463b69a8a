// Binary dilation of a label mask by a cube.
#pragma once

#include "common/volume.h"
#include "spatial/voxelBox.h"

#include <cstdint>
#include <memory>

namespace mend
{

/// Writes into `destination` (same region as `source`) 1.0 where a foreground
/// voxel of `source` lies within Chebyshev distance `radius`, 0.0 elsewhere.
/// Foreground: value == label for label >= 0, value > 0 for label < 0.
/// Throws MendError when the two volumes differ in region or are the same volume.
/// The full-volume form of dilateToMask: the mask written out as floats.
void
myDilate(const Volume * source, Volume * destination, int label, int radius);

/// A binary mask held for a box only: one byte per voxel of `box` (x
/// fastest), 1 for marked, 0 for not; every voxel outside the box is unmarked.
struct boxMask
{
  voxelBox box;
  std::unique_ptr<std::uint8_t[]> values;

  /// The first voxel of row (y, z), which must cross the box.
  const std::uint8_t * row(std::int64_t y, std::int64_t z) const
  {
    return values.get() + box.offsetOf(box.start[0], y, z);
  }
};

/// The dilation of myDilate as a mask: `box` is the foreground's bounding box
/// grown by `radius` and clipped to the volume (empty, with no values, when
/// nothing is marked or the radius is negative), and the mask holds exactly
/// the voxels myDilate sets to 1.0. The passes run in parallel
/// (parallelChunks) inside that box, with a scratch box of one byte a voxel;
/// the result does not depend on the thread count.
boxMask
dilateToMask(const Volume * source, int label, int radius);

/// dilateToMask when the bounding box of the foreground voxels is known
/// already (findLabelBoxes): `seeds` must be exactly that box (empty when
/// there are none), which saves the pass over the whole volume that finds it.
/// A box outside the volume is refused (MendError).
boxMask
dilateToMask(const Volume * source, int label, int radius, const voxelBox & seeds);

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
