// The trainer's stump search over groups of features: each feature's sorted
// order as one stream of sample indices, scanned several features at a time
// with the vector width the processor offers. Internal to src/boost; the
// tests and benchmarks use its forcing switches.
#pragma once

#include "boost/scanWidth.h"

#include <cstddef>
#include <cstdint>

namespace mend
{
namespace stumpScan
{

/// Features are scanned in groups of this many, their streams interleaved:
/// entry i of lane l of a group sits at position i * groupLanes + l.
constexpr int groupLanes = 8;

/// An entry holds the sample index in its low 31 bits and, in the top bit,
/// whether the next sample of the sorted order has the same value.
constexpr std::uint32_t nextEqualFlag = 0x80000000u;
constexpr std::uint32_t sampleMask = 0x7fffffffu;

/// The outcome of one group's scan, per lane. `code` names the threshold and
/// sign: -2 and -1 are the threshold below every value with sign +1 and -1;
/// 2 p and 2 p + 1 the value at sorted position p with sign +1 and -1.
struct groupResult
{
  double accuracy[groupLanes];
  std::int64_t code[groupLanes];
};

/// The scan notes its running sum every blockSteps positions.
constexpr std::size_t blockSteps = 256;

inline std::size_t
blockCount(std::size_t n)
{
  return (n + blockSteps - 1) / blockSteps;
}

/// The doubles of work space one scan of n positions needs.
inline std::size_t
scratchSize(std::size_t n)
{
  return 2 * blockCount(n) * static_cast<std::size_t>(groupLanes);
}

/// One group's streams and the weights they index.
struct groupInput
{
  const std::uint32_t * stream; ///< n entries per lane
  std::size_t n;                ///< the number of samples
  const double * signedWeights; ///< per sample, negated for the positive class
  /// The positive samples' ranks, in the same order, p per lane; null walks
  /// `stream` instead, which needs no memory of its own but reads all n entries.
  const std::uint32_t * positiveStream;
  std::size_t p;                  ///< the number of positive samples
  const double * positiveWeights; ///< per rank, the weight of the positive sample
  /// How many positions ahead the weights are fetched into the cache, for
  /// weight arrays too large for the processor's own cache; 0 fetches none.
  std::size_t gatherAhead;
};

/// The scan of lane `lane` alone, one position after another: bit for bit
/// the accuracy and code the group's scan gives that lane, at any width. For
/// the few features a screen leaves: one gather per position instead of a
/// group's eight, so one thread takes it in a fraction of a group's time.
void
scanLane(const groupInput & input, std::size_t lane, double & accuracy, std::int64_t & code);

/// The gatherAhead for weight arrays of `count` doubles on this processor:
/// `requested` itself unless it is automaticGatherAhead.
std::size_t
gatherAheadFor(std::size_t count, std::size_t requested);

/// Scans one group; `scratch` holds scratchSize(n) doubles. Every lane gives,
/// bit for bit, the result of weakClassifier on its feature.
using scanFunction = void (*)(const groupInput & input, double * scratch, groupResult & result);

/// The scan of that width; automatic (or a width this processor lacks) picks
/// the widest supported one.
scanFunction
scanOf(scanWidth w);

/// The width that `automatic` means on this processor.
scanWidth
automaticWidth();

/// One group's streams for the screen: the same streams as groupInput's, the
/// weights rounded to float.
struct screenInput
{
  const std::uint32_t * stream;
  std::size_t n;
  const float * signedWeights;
  const std::uint32_t * positiveStream; ///< null: walk `stream` for the positive sum
  std::size_t p;
  const float * positiveWeights;
  std::size_t gatherAhead;
};

/// Screens one group: per lane, the largest accuracy the scan would find were
/// the weights the floats given (the start and every open position, S summed
/// in the scan's order, in doubles), without its threshold.
using screenFunction = void (*)(const screenInput & input, double best[groupLanes]);

/// The screen of that width, chosen as scanOf chooses.
screenFunction
screenOf(scanWidth w);

// The kernels, one per width (each compiled for its instruction set).
void
scanGroupScalar(const groupInput & input, double * scratch, groupResult & result);
void
scanGroupSse2(const groupInput & input, double * scratch, groupResult & result);
void
scanGroupAvx2(const groupInput & input, double * scratch, groupResult & result);
void
scanGroupAvx512(const groupInput & input, double * scratch, groupResult & result);
void
screenGroupScalar(const screenInput & input, double best[groupLanes]);
void
screenGroupSse2(const screenInput & input, double best[groupLanes]);
void
screenGroupAvx2(const screenInput & input, double best[groupLanes]);
void
screenGroupAvx512(const screenInput & input, double best[groupLanes]);

} // namespace stumpScan
} // namespace mend
