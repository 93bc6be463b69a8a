// The trainer's sorted streams: every feature sorted once into a stream of
// sample indices, the features interleaved in the groups the stump scan reads.
// Internal to src/boost.
#pragma once

#include "boost/stumpScan.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace mend
{

/// Where the sorting reads each feature's values: the caller's matrix in
/// feature-major order, kept, or columns owned by the caller and freed here
/// once sorted.
struct columnSource
{
  std::size_t nSamples = 0;
  std::size_t nFeatures = 0;
  const double * matrix = nullptr;
  std::vector<std::unique_ptr<double[]>> * owned = nullptr;

  const double * column(std::size_t feature) const
  {
    return owned != nullptr ? (*owned)[feature].get() : matrix + feature * nSamples;
  }
  bool releases() const { return owned != nullptr; }
  void release(std::size_t feature) const
  {
    if (owned != nullptr)
    {
      (*owned)[feature].reset();
    }
  }
};

/// Each feature's sorted order as a stream of entries (sample index and
/// "next value equal" flag), groupLanes features interleaved per group; the
/// lanes past the last feature repeat it and are never looked at.
struct sortedStreams
{
  std::size_t n = 0;
  std::size_t groups = 0;
  std::size_t p = 0; ///< positive samples
  std::vector<std::vector<std::uint32_t>> entries;
  /// Per group, the positive samples' ranks in the same orders; none when the
  /// scan walks the whole streams for the positive weights.
  std::vector<std::vector<std::uint32_t>> positiveEntries;
  /// The values, when the columns are gone: per feature the value of each run
  /// of equal values in sorted order, and the runs that end before each block
  /// of runBlock positions. Otherwise the kept matrix, feature-major.
  std::vector<std::vector<double>> runValues;
  std::vector<std::vector<std::uint32_t>> runsBefore;
  const double * matrix = nullptr;

  static constexpr std::size_t runBlock = 4096;

  const std::uint32_t * group(std::size_t g) const { return entries[g].data(); }
  const std::uint32_t * positiveGroup(std::size_t g) const
  {
    return positiveEntries.empty() ? nullptr : positiveEntries[g].data();
  }
  std::uint32_t entryAt(std::size_t feature, std::size_t position) const
  {
    constexpr std::size_t lanes = stumpScan::groupLanes;
    return group(feature / lanes)[position * lanes + feature % lanes];
  }
  std::uint32_t sampleAt(std::size_t feature, std::size_t position) const
  {
    return entryAt(feature, position) & stumpScan::sampleMask;
  }
  /// The value at a sorted position (for ±0.0, that of some sample of its run).
  double valueAt(std::size_t feature, std::size_t position) const
  {
    if (matrix != nullptr)
    {
      return matrix[feature * n + sampleAt(feature, position)];
    }
    const std::size_t block = position / runBlock;
    std::size_t run = runsBefore[feature][block];
    for (std::size_t i = block * runBlock; i < position; ++i)
    {
      run += (entryAt(feature, i) & stumpScan::nextEqualFlag) == 0 ? 1U : 0U;
    }
    return runValues[feature][run];
  }
};

/// Sorts every feature into its stream. The features are taken in order, so
/// only the few groups of the features under way hold streams beside columns
/// not yet sorted; columns that are released go as soon as they are sorted.
sortedStreams
buildSortedStreams(const columnSource & source, const std::int32_t * labels, bool positiveStreams);

} // namespace mend
