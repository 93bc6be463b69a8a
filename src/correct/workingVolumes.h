// The run's working volumes, shared by the per-label steps.
#pragma once

#include "common/volume.h"

namespace mend
{

/// The run's working volumes, all with the host geometry.
struct workingVolumes
{
  VolumePointer correctedLabels;
  VolumePointer bestPosterior;
  VolumePointer exclusionVolume;
  VolumePointer dilatedForeground;
  VolumePointer labelRoi;
};

} // namespace mend
