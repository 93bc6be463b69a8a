// Deterministic sampling of region-of-interest voxels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mend
{

/// The sampling's generator, splitmix64: a small integer generator whose output is fixed by its seed
/// alone, on every machine and with every compiler.
class sampleGenerator
{
public:
  explicit sampleGenerator(std::uint64_t seed)
    : state_(seed)
  {
  }
  std::uint64_t next();

private:
  std::uint64_t state_;
};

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
  sampleGenerator generator_;
  double rate_;
};

/// How many of `voxelCount` voxels the sampler of (seed, label, subject) takes.
std::int64_t
countTakenVoxels(std::uint64_t seed, int label, std::size_t subjectIndex, double rate, std::int64_t voxelCount);

} // namespace mend
