// The trainer's choice of each iteration's stump over the sorted streams, and
// the samples that stump puts above its threshold. Internal to src/boost.
#pragma once

#include "boost/sortedStreams.h"
#include "boost/stumpScan.h"
#include "common/hugePages.h"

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

/// The float copies of an iteration's weights that the screen gathers: the
/// signed weights of all n samples and, with the positive samples' own
/// streams, the p positive weights. Made once, filled every iteration.
class screenWeights
{
public:
  screenWeights(std::size_t n, std::size_t p);

  float * signedFloats() { return reinterpret_cast<float *>(m_Signed.data()); }
  float * positiveFloats() { return reinterpret_cast<float *>(m_Positive.data()); }

private:
  // Doubles' room for the floats, two to a double, on huge pages as the
  // weights themselves are.
  hugePageArray m_Signed;
  hugePageArray m_Positive;
};

/// How the search of one iteration went: the features the screen left as
/// possible winners and the groups scanned exactly for them (every feature
/// and group when it did not screen).
struct searchCounts
{
  std::size_t candidates = 0;
  std::size_t exactGroups = 0; ///< the groups holding a candidate
  std::size_t exactLanes = 0;  ///< of those, the candidates scanned lane by lane
};

/// The bound on how far a screened accuracy can lie from the exact one, at
/// any position of any feature, for n samples whose weights' magnitudes sum
/// to at most `weightBound`.
double
screenTolerance(std::size_t n, double weightBound);

/// The stump of highest accuracy, the lowest feature index among equals: the
/// groups are scanned in parallel (a chunk taking groups of at least
/// `samplesPerChunk` samples), the features then offered in index order.
/// With `screen` (and its `floats`), every group is screened first and only
/// the groups holding a feature that could still win are scanned exactly;
/// the stump is the same bit for bit.
void
selectStump(const sortedStreams & streams,
            std::size_t nFeatures,
            const double * signedWeights,
            const double * positiveWeights,
            stumpScan::scanFunction scan,
            stumpScan::screenFunction screen,
            screenWeights * floats,
            std::size_t gatherAhead,
            std::size_t samplesPerChunk,
            std::vector<stumpScan::groupResult> & results,
            chosenStump & chosen,
            searchCounts & counts);

/// Which samples lie above the chosen threshold: those from the split position
/// of the feature's sorted order on, one contiguous range; in chunks of at
/// least `samplesPerChunk` samples.
void
markAbove(const sortedStreams & streams,
          const chosenStump & chosen,
          std::size_t samplesPerChunk,
          std::vector<std::uint8_t> & above);

} // namespace mend
