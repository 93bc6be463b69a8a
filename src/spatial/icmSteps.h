// The steps every ICM sweep shares: the input check, the interior, how a voxel
// value counts and truncates, and the line that ends a sweep.
#pragma once

#include "spatial/icm.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

namespace mend::icmSteps
{

/// Larger than any energy a candidate can have, so the first candidate with a
/// positive posterior always wins over "none yet".
constexpr double noEnergyYet = 1e100;

/// Checked before the first sweep, so a refusal never leaves a half-smoothed
/// volume: every candidate needs a count entry and a posterior map that can be
/// read at the label volume's indices (MendError otherwise).
void
requireIcmInputs(const Volume * labels,
                 const posteriorMapTable & posteriorMaps,
                 int maxLabel,
                 const std::vector<int> & candidates);

/// The volume without its outermost layer on each face. An axis of fewer than
/// three voxels leaves nothing inside (and size - 2 would wrap around): false,
/// the interior is then empty.
bool
interiorOf(const Volume::RegionType & buffered, Volume::RegionType & interior);

/// A label value counts for the entry it truncates to, when that entry exists.
/// The counting assumes integral labels 0..countSize-1; NaN (which fails both
/// comparisons) and values outside are left out rather than index outside the
/// array.
inline bool
countIndex(float value, std::int64_t countSize, std::size_t & index)
{
  const double v = value;
  if (!(v > -1.0 && v < static_cast<double>(countSize)))
  {
    return false;
  }
  const auto truncated = static_cast<std::int64_t>(v);
  if (truncated >= countSize)
  {
    return false;
  }
  index = static_cast<std::size_t>(truncated);
  return true;
}

/// The voxel's own label truncated, where an int can hold it. A value no int
/// holds (NaN among them) has no truncation: the voxel then keeps its value
/// unless a candidate wins it.
inline bool
truncatedLabel(float value, int & label)
{
  const double v = value;
  if (!(v > -2147483649.0 && v < 2147483648.0))
  {
    return false;
  }
  label = static_cast<int>(v);
  return true;
}

/// "<changes> voxels modified.", and the early-convergence line after a sweep
/// without changes.
void
printSweepEnd(std::ostream & out, int sweep, std::uint64_t changes);

} // namespace mend::icmSteps
