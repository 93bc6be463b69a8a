// Deterministic sampling of region-of-interest voxels.
#include "train/sampling.h"

namespace mend
{

namespace
{

// The splitmix64 finaliser: spreads every input bit over the whole word.
std::uint64_t
mix(std::uint64_t z)
{
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

} // namespace

std::uint64_t
sampleGenerator::next()
{
  state_ += 0x9e3779b97f4a7c15ULL;
  return mix(state_);
}

voxelSampler::voxelSampler(std::uint64_t seed, int label, std::size_t subjectIndex, double rate)
  : generator_(mix(mix(mix(seed) ^ static_cast<std::uint64_t>(static_cast<std::uint32_t>(label))) ^
                   static_cast<std::uint64_t>(subjectIndex)))
  , rate_(rate)
{
}

bool
voxelSampler::take()
{
  // 53 bits fill a double's mantissa exactly, so u is exact and the test is
  // the same on every IEEE machine; u < 1 always, so a rate of 1 takes every voxel.
  const double u = static_cast<double>(generator_.next() >> 11) * 0x1.0p-53;
  return u < rate_;
}

std::int64_t
countTakenVoxels(std::uint64_t seed, int label, std::size_t subjectIndex, double rate, std::int64_t voxelCount)
{
  voxelSampler sampler(seed, label, subjectIndex, rate);
  std::int64_t taken = 0;
  for (std::int64_t i = 0; i < voxelCount; ++i)
  {
    taken += sampler.take() ? 1 : 0;
  }
  return taken;
}

} // namespace mend
