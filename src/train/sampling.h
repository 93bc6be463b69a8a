// Deterministic sampling of region-of-interest voxels.
#pragma once

#include "common/splitMix64.h"

#include <cstddef>
#include <cstdint>

namespace mend
{

/// Decides, voxel after voxel of one subject's region of interest in buffer
/// order, which voxels become samples. Its stream depends on the seed, the
/// label and the subject's position in the manifest only, so labels and
/// subjects are independent of each other and of the order they are built in.
class voxelSampler
{
public:
  voxelSampler(std::uint64_t seed, int label, std::size_t subjectIndex, double rate);
  /// True when the next voxel is taken: uniform u in [0, 1) with 53 bits, taken when u < rate.
  bool take();

private:
  splitMix64 m_Generator;
  double m_Rate;
};

} // namespace mend
