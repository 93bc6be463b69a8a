// Deterministic sampling of region-of-interest voxels.
#include "train/sampling.h"

namespace mend
{

voxelSampler::voxelSampler(std::uint64_t seed, int label, std::size_t subjectIndex, double rate)
  : m_Generator(
      splitMix64Mix(splitMix64Mix(splitMix64Mix(seed) ^ static_cast<std::uint64_t>(static_cast<std::uint32_t>(label))) ^
                    static_cast<std::uint64_t>(subjectIndex)))
  , m_Rate(rate)
{
}

bool
voxelSampler::take()
{
  // u < 1 always, so a rate of 1 takes every voxel.
  return m_Generator.uniform() < m_Rate;
}

} // namespace mend
