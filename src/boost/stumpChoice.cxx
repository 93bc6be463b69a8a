// The choice of each iteration's stump: every feature group scanned in
// parallel, the best stump then taken in feature order.
#include "boost/stumpChoice.h"

#include "common/parallel.h"

#include <algorithm>

namespace mend
{

void
selectStump(const sortedStreams & streams,
            std::size_t nFeatures,
            const double * signedWeights,
            const double * positiveWeights,
            stumpScan::scanFunction scan,
            std::size_t gatherAhead,
            std::size_t samplesPerChunk,
            std::vector<stumpScan::groupResult> & results,
            chosenStump & chosen)
{
  constexpr std::size_t lanes = stumpScan::groupLanes;
  const std::size_t n = streams.n;
  // The array read at random places: the positive weights for the positive
  // streams, else the signed weights (the larger).
  const std::size_t ahead = stumpScan::gatherAheadFor(streams.positiveEntries.empty() ? n : streams.p, gatherAhead);
  parallelChunks(streams.groups,
                 (samplesPerChunk + n - 1) / std::max<std::size_t>(n, 1),
                 [&](std::size_t first, std::size_t last)
                 {
                   std::vector<double> scratch(stumpScan::scratchSize(n));
                   for (std::size_t g = first; g < last; ++g)
                   {
                     const stumpScan::groupInput input{
                       streams.group(g), n, signedWeights, streams.positiveGroup(g), streams.p, positiveWeights, ahead
                     };
                     scan(input, scratch.data(), results[g]);
                   }
                 });
  chosen.accuracy = -1.0;
  for (std::size_t f = 0; f < nFeatures; ++f)
  {
    const stumpScan::groupResult & result = results[f / lanes];
    const double accuracy = result.accuracy[f % lanes];
    if (!(accuracy > chosen.accuracy))
    {
      continue;
    }
    const std::int64_t code = result.code[f % lanes];
    chosen.featureID = static_cast<std::int32_t>(f);
    chosen.accuracy = accuracy;
    chosen.belowAll = code < 0;
    if (code < 0)
    {
      chosen.sign = code == -2 ? 1 : -1;
      chosen.threshold = streams.valueAt(f, 0) - 0.001;
    }
    else
    {
      chosen.sign = (code & 1) != 0 ? -1 : 1;
      chosen.position = static_cast<std::size_t>(code >> 1);
      chosen.threshold = streams.valueAt(f, chosen.position);
    }
  }
}

void
markAbove(const sortedStreams & streams,
          const chosenStump & chosen,
          std::size_t samplesPerChunk,
          std::vector<std::uint8_t> & above)
{
  const std::size_t f = static_cast<std::size_t>(chosen.featureID);
  const std::size_t n = streams.n;
  std::size_t split = chosen.position + 1;
  if (chosen.belowAll)
  {
    // The threshold lies 0.001 below the smallest value, unless that
    // difference is lost to rounding and it is the smallest value itself.
    split = 0;
    if (!(chosen.threshold < streams.valueAt(f, 0)))
    {
      while (split < n && (streams.entryAt(f, split) & stumpScan::nextEqualFlag) != 0)
      {
        ++split;
      }
      ++split;
    }
  }
  // Each sample is one byte of its own, so the chunks write apart.
  std::uint8_t * marks = above.data();
  parallelChunks(n,
                 samplesPerChunk,
                 [&](std::size_t first, std::size_t last) { std::fill(marks + first, marks + last, std::uint8_t(0)); });
  parallelChunks(n - split,
                 samplesPerChunk,
                 [&](std::size_t first, std::size_t last)
                 {
                   for (std::size_t i = split + first; i < split + last; ++i)
                   {
                     marks[streams.sampleAt(f, i)] = 1;
                   }
                 });
}

} // namespace mend
