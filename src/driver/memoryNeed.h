// How much memory a correction run needs at its peak.
#pragma once

#include "common/volume.h"
#include "driver/runOptions.h"

#include <cstdint>
#include <string>

namespace mend
{

/// How many labels up to `maxLabel` have a param file under `modelPrefix`, by
/// the one listing of the prefix's folder: with -mrf the run keeps a map for each.
std::uint64_t
countModelFiles(const std::string & modelPrefix, int maxLabel);

/// The whole memory a run holds at its peak, counted in bytes per host voxel
/// and rounded up to whole float volumes of the host's size.
struct runMemoryNeed
{
  std::uint64_t volumes = 0; ///< float volumes of the host's size
  std::uint64_t bytes = 0;   ///< that many volumes' bytes
};

/// The need of a run with `options` on a host of `hostVoxels` voxels whose
/// labels go up to `maxLabel`, of which `modelMaps` have a model (counted only
/// with -mrf, when every modelled label's map is kept).
runMemoryNeed
correctionMemoryNeed(const RunOptions & options, std::uint64_t hostVoxels, int maxLabel, std::uint64_t modelMaps);

/// Refuses (MendError naming the segmentation) a run whose need exceeds what
/// this process may use, before any working store is made.
void
requireMemoryForRun(const RunOptions & options, const Volume & hostSegmentation, int maxLabel);

} // namespace mend
