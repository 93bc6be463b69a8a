// The trainer's choice of each iteration's stump over the sorted streams, and
// the samples that stump puts above its threshold. Internal to src/boost.
#pragma once

#include "boost/sortedStreams.h"
#include "boost/stumpScan.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mend
{

/// The stump an iteration chose: its feature, where its threshold lies in the
/// feature's sorted order, and its sign, threshold and weighted accuracy.
struct chosenStump
{
  std::int32_t featureID = -1;
  /// The sorted position of the threshold's value; unused below every value.
  std::size_t position = 0;
  bool belowAll = false;
  std::int32_t sign = 0;
  double threshold = 0.0;
  double accuracy = -1.0;
};

/// The stump of highest accuracy, the lowest feature index among equals: the
/// groups are scanned in parallel (a chunk taking groups of at least
/// `samplesPerChunk` samples), the features then offered in index order.
void
selectStump(const sortedStreams & streams,
            std::size_t nFeatures,
            const double * signedWeights,
            const double * positiveWeights,
            stumpScan::scanFunction scan,
            std::size_t gatherAhead,
            std::size_t samplesPerChunk,
            std::vector<stumpScan::groupResult> & results,
            chosenStump & chosen);

/// Which samples lie above the chosen threshold: those from the split position
/// of the feature's sorted order on, one contiguous range; in chunks of at
/// least `samplesPerChunk` samples.
void
markAbove(const sortedStreams & streams,
          const chosenStump & chosen,
          std::size_t samplesPerChunk,
          std::vector<std::uint8_t> & above);

} // namespace mend
