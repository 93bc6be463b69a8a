// The voxel decisions of one label by the plain rule.
#pragma once

#include "correct/voxelDecisions.h"

#include <ostream>

namespace mend
{

/// The run's working volumes by the plain rule, all with the host geometry:
/// every label's decisions read and write them by buffer offset.
struct workingVolumes
{
  VolumePointer correctedLabels;
  VolumePointer bestPosterior;
  VolumePointer exclusionVolume;
  VolumePointer dilatedForeground;
  VolumePointer labelRoi;
};

/// Refuses (MendError) a missing working volume or posterior map, or one whose
/// region differs from the segmentation's: the walk reads them all by one offset.
void
requireWorkingGeometry(const labelDecisionInputs & inputs, const workingVolumes & volumes, const Volume * posteriorMap);

/// decideVoxels over the working volumes.
void
decideVoxels(const labelDecisionInputs & inputs, workingVolumes & volumes, Volume * posteriorMap, std::ostream & out);

/// One sequential walk in buffer order over every voxel, each test made in
/// turn, feature vectors read through neighbourhood iterators and classified
/// one at a time: what decideVoxels must equal bit for bit.
void
decideVoxelsReference(const labelDecisionInputs & inputs,
                      workingVolumes & volumes,
                      Volume * posteriorMap,
                      std::ostream & out);

} // namespace mend
