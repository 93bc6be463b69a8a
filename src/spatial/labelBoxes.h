// The bounding boxes of a label volume's labels, found in one pass.
#pragma once

#include "common/volume.h"
#include "spatial/voxelBox.h"

#include <cstdint>
#include <map>

namespace mend
{

/// Some voxels of a volume: their bounding box (empty when there are none)
/// and how many they are.
struct voxelsInBox
{
  voxelBox box;
  std::uint64_t voxels = 0;
};

/// Where each label of a volume lies: every whole-number value from 0 to
/// largestLabel (-0 counts as 0; NaN and fractions as none), and the positive
/// voxels (the foreground of a dilation with label -1).
struct labelBoxes
{
  std::map<int, voxelsInBox> labels;
  voxelsInBox foreground;

  /// The exact bounding box of the voxels isDilationForeground takes for
  /// `label` (at most largestLabel): the label's box, the foreground's for a
  /// negative label, empty for a label the volume does not hold.
  voxelBox seedsOf(int label) const;
};

/// The boxes of `volume`'s labels and foreground, slice by slice in parallel
/// (minima, maxima and counts: any split gives the same boxes).
labelBoxes
findLabelBoxes(const Volume & volume);

} // namespace mend
