// ICM regularisation of the corrected labels.
#pragma once

#include "common/volume.h"
#include "spatial/voxelBox.h"

#include <map>
#include <ostream>
#include <vector>

namespace mend
{

using posteriorMapTable = std::map<float, VolumePointer>;

/// Smooths `labels` in place by iterated conditional modes over the interior
/// voxels, with the candidates' posterior maps, neighbour weight `beta` and at
/// most `sweepLimit` sweeps. Progress lines go to `out`.
/// Throws MendError, before any voxel changes, when a candidate has no posterior
/// map, a map differs from `labels` in region, or a candidate lies outside
/// 0..maxLabel.
void
MRF_ICM(Volume * labels,
        posteriorMapTable posteriorMaps,
        int maxLabel,
        std::vector<int> candidates,
        double beta,
        int sweepLimit,
        std::ostream & out);

/// A posterior map held for a box of the label volume only: `values` holds
/// the box's voxels in buffer order (x fastest), and every voxel outside the
/// box reads `outside` (0.0 for a label's map: it was never evaluated there).
struct boxPosteriorMap
{
  voxelBox box;
  std::vector<float> values;
  float outside = 0.0f;

  /// The value at buffer position (x, y, z) of the label volume.
  float at(std::int64_t x, std::int64_t y, std::int64_t z) const
  {
    return box.contains(x, y, z) ? values[static_cast<std::size_t>(box.offsetOf(x, y, z))] : outside;
  }
};

using boxPosteriorTable = std::map<float, boxPosteriorMap>;

/// MRF_ICM over box maps: the same sweeps, lines and result as MRF_ICM over
/// the full maps the boxes stand for. Throws MendError, before any voxel
/// changes, like MRF_ICM, and for a box outside the label volume or whose
/// values do not fill it.
void
MRF_ICMBoxes(Volume * labels,
             const boxPosteriorTable & posteriorMaps,
             int maxLabel,
             std::vector<int> candidates,
             double beta,
             int sweepLimit,
             std::ostream & out);

} // namespace mend
