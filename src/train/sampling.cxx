// Deterministic sampling of region-of-interest voxels.
#include "train/sampling.h"

namespace mend
{

voxelSampler::voxelSampler(std::uint64_t seed, int label, std::size_t subjectIndex, double rate)
  : generator_(
      splitMix64Mix(splitMix64Mix(splitMix64Mix(seed) ^ static_cast<std::uint64_t>(static_cast<std::uint32_t>(label))) ^
                    static_cast<std::uint64_t>(subjectIndex)))
  , rate_(rate)
{
}

bool
voxelSampler::take()
{
  // u < 1 always, so a rate of 1 takes every voxel.
  return generator_.uniform() < rate_;
}

} // namespace mend
