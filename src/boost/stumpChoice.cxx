// The choice of each iteration's stump: every feature group scanned in
// parallel, the best stump then taken in feature order.
#include "boost/stumpChoice.h"

#include "common/parallel.h"

#include <algorithm>
#include <cmath>

namespace mend
{

screenWeights::screenWeights(std::size_t n, std::size_t p)
  : m_Signed((n + 1) / 2)
  , m_Positive((p + 1) / 2)
{
}

double
screenTolerance(std::size_t n, double weightBound)
{
  // Let w be the weights, f their floats, W the bound on the sum of |w| (and
  // of |f|: the caller's margin covers f's rounding up), u = 2^-53.
  // - Rounding to float moves each weight by at most 2^-24 |w|, or 2^-149
  //   where f is subnormal. S at a position is a sum of the positive weights
  //   and of the signed weights walked so far, each sample in it at most
  //   twice, so its exact value on the floats lies within
  //   2 (2^-24 W + n 2^-149) of its exact value on the doubles.
  // - Every exact partial sum of either lies in [0, W]: the positive weights
  //   not yet walked off plus the negative weights walked on. Each of the at
  //   most p + n <= 2 n additions rounds by at most u of a result that close
  //   to such a partial sum, so the scan's S lies within 2 n u W (1 + 2 n u)
  //   of its exact value, and the screen's S as well.
  // - The accuracy max(S, 1 - S) moves no more than S does, but for the
  //   rounding of 1 - S on either side: u (1 + W) each.
  // A lane's best is the largest of these accuracies over the same positions
  // (the start and the open ones, which the flags fix for both), so it lies
  // as close. The bound is four times the sum, which covers the (1 + 2 n u)
  // and the rounding of this arithmetic and of the cut taken from it.
  const double u = 0x1p-53;
  const double samples = static_cast<double>(n);
  const double floatRounding = 2.0 * (0x1p-24 * weightBound + samples * 0x1p-149);
  const double sumRounding = 2.0 * (2.0 * samples * u * weightBound);
  const double complementRounding = 2.0 * u * (1.0 + weightBound);
  return 4.0 * (floatRounding + sumRounding + complementRounding);
}

namespace
{

/// Scans the groups listed (all when `list` is null) in parallel, at least
/// `groupsPerChunk` to a chunk.
void
scanGroups(const sortedStreams & streams,
           const std::vector<std::size_t> * list,
           std::size_t count,
           const double * signedWeights,
           const double * positiveWeights,
           stumpScan::scanFunction scan,
           std::size_t ahead,
           std::size_t groupsPerChunk,
           std::vector<stumpScan::groupResult> & results)
{
  const std::size_t n = streams.n;
  parallelChunks(count,
                 groupsPerChunk,
                 [&](std::size_t first, std::size_t last)
                 {
                   std::vector<double> scratch(stumpScan::scratchSize(n));
                   for (std::size_t k = first; k < last; ++k)
                   {
                     const std::size_t g = list != nullptr ? (*list)[k] : k;
                     const stumpScan::groupInput input{
                       streams.group(g), n, signedWeights, streams.positiveGroup(g), streams.p, positiveWeights, ahead
                     };
                     scan(input, scratch.data(), results[g]);
                   }
                 });
}

/// The float copies of the weights, and the bound on the sum of their
/// magnitudes: false when the weights are too large for floats to hold (no
/// screen then). The sum goes by fixed blocks, so the bound is the same
/// whatever the thread count.
bool
fillScreenWeights(const sortedStreams & streams,
                  const double * signedWeights,
                  const double * positiveWeights,
                  std::size_t samplesPerChunk,
                  screenWeights & floats,
                  double & weightBound)
{
  const std::size_t n = streams.n;
  constexpr std::size_t block = std::size_t(1) << 15;
  const std::size_t blocks = (n + block - 1) / block;
  std::vector<double> partial(blocks);
  float * const signedFloats = floats.signedFloats();
  const std::size_t blocksPerChunk = std::max<std::size_t>(1, samplesPerChunk / block);
  parallelChunks(blocks,
                 blocksPerChunk,
                 [&](std::size_t first, std::size_t last)
                 {
                   for (std::size_t b = first; b < last; ++b)
                   {
                     double sum = 0.0;
                     const std::size_t end = std::min(n, (b + 1) * block);
                     for (std::size_t i = b * block; i < end; ++i)
                     {
                       signedFloats[i] = static_cast<float>(signedWeights[i]);
                       sum += std::fabs(signedWeights[i]);
                     }
                     partial[b] = sum;
                   }
                 });
  if (!streams.positiveEntries.empty())
  {
    float * const positiveFloats = floats.positiveFloats();
    const std::size_t p = streams.p;
    parallelChunks((p + block - 1) / block,
                   blocksPerChunk,
                   [&](std::size_t first, std::size_t last)
                   {
                     for (std::size_t r = first * block; r < std::min(p, last * block); ++r)
                     {
                       positiveFloats[r] = static_cast<float>(positiveWeights[r]);
                     }
                   });
  }
  double sum = 0.0;
  for (double s : partial)
  {
    sum += s;
  }
  // The weights sum to about 1; far below the largest float, none of them
  // rounds to infinity. The margin covers this sum's own rounding (below
  // n 2^-53 of it) and the floats' rounding up (2^-24 of it, and 2^-149 per
  // subnormal float).
  if (!(sum <= 0x1p100))
  {
    return false;
  }
  weightBound = sum * (1.0 + 1e-6) + static_cast<double>(n) * 0x1p-149;
  return true;
}

} // namespace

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
            searchCounts & counts)
{
  constexpr std::size_t lanes = stumpScan::groupLanes;
  const std::size_t n = streams.n;
  // The array read at random places: the positive weights for the positive
  // streams, else the signed weights (the larger).
  const std::size_t gathered = streams.positiveEntries.empty() ? n : streams.p;
  const std::size_t ahead = stumpScan::gatherAheadFor(gathered, gatherAhead);
  const std::size_t groupsPerChunk = (samplesPerChunk + n - 1) / std::max<std::size_t>(n, 1);
  double weightBound = 0.0;
  const bool screening =
    screen != nullptr && floats != nullptr &&
    fillScreenWeights(streams, signedWeights, positiveWeights, samplesPerChunk, *floats, weightBound);
  // Per feature, whether it may still be the stump.
  std::vector<std::uint8_t> candidate;
  if (!screening)
  {
    scanGroups(streams, nullptr, streams.groups, signedWeights, positiveWeights, scan, ahead, groupsPerChunk, results);
    counts.candidates = nFeatures;
    counts.exactGroups = streams.groups;
    counts.exactLanes = 0;
  }
  else
  {
    // Floats take half the room in the cache, so they are fetched ahead by
    // their own size.
    const std::size_t floatAhead = stumpScan::gatherAheadFor((gathered + 1) / 2, gatherAhead);
    std::vector<double> screened(streams.groups * lanes);
    parallelChunks(
      streams.groups,
      groupsPerChunk,
      [&](std::size_t first, std::size_t last)
      {
        for (std::size_t g = first; g < last; ++g)
        {
          const stumpScan::screenInput input{
            streams.group(g),         n,         floats->signedFloats(), streams.positiveGroup(g), streams.p,
            floats->positiveFloats(), floatAhead
          };
          screen(input, screened.data() + g * lanes);
        }
      });
    // Each screened best lies within delta of its feature's exact best, so a
    // feature screened below the largest screened best less 2 delta is
    // exactly below the exact best of the feature screened largest, hence
    // strictly below the stump chosen from the candidates: the choice among
    // the candidates alone, in feature order, is the choice among all.
    // Features that tie exactly (the same order) screen alike and stay
    // together.
    const double delta = screenTolerance(n, weightBound);
    double top = screened[0];
    for (std::size_t f = 1; f < nFeatures; ++f)
    {
      top = std::max(top, screened[f]);
    }
    const double cut = top - 2.0 * delta;
    candidate.assign(nFeatures, 0);
    std::vector<std::size_t> exactGroups;
    counts.candidates = 0;
    counts.exactLanes = 0;
    for (std::size_t f = 0; f < nFeatures; ++f)
    {
      if (screened[f] >= cut)
      {
        candidate[f] = 1;
        ++counts.candidates;
        if (exactGroups.empty() || exactGroups.back() != f / lanes)
        {
          exactGroups.push_back(f / lanes);
        }
      }
    }
    counts.exactGroups = exactGroups.size();
    // A group of few candidates has them scanned lane by lane (an eighth of
    // the group's gathers each), the others whole; each such task is one
    // thread's, so the one group a screen usually leaves no longer keeps a
    // thread at a whole group's scan while the others wait.
    constexpr std::size_t laneLimit = 2;
    struct exactTask
    {
      std::size_t group;
      std::size_t lane; // lanes for the whole group
    };
    std::vector<exactTask> tasks;
    for (const std::size_t g : exactGroups)
    {
      const std::size_t fLast = std::min(nFeatures, (g + 1) * lanes);
      std::size_t inGroup = 0;
      for (std::size_t f = g * lanes; f < fLast; ++f)
      {
        inGroup += candidate[f];
      }
      if (inGroup > laneLimit)
      {
        tasks.push_back({ g, lanes });
        continue;
      }
      for (std::size_t f = g * lanes; f < fLast; ++f)
      {
        if (candidate[f] != 0)
        {
          tasks.push_back({ g, f % lanes });
          ++counts.exactLanes;
        }
      }
    }
    parallelChunks(tasks.size(),
                   [&](std::size_t first, std::size_t last)
                   {
                     std::vector<double> scratch;
                     for (std::size_t k = first; k < last; ++k)
                     {
                       const std::size_t g = tasks[k].group;
                       const stumpScan::groupInput input{
                         streams.group(g), n, signedWeights, streams.positiveGroup(g), streams.p, positiveWeights, ahead
                       };
                       if (tasks[k].lane == lanes)
                       {
                         scratch.resize(stumpScan::scratchSize(n));
                         scan(input, scratch.data(), results[g]);
                       }
                       else
                       {
                         stumpScan::scanLane(
                           input, tasks[k].lane, results[g].accuracy[tasks[k].lane], results[g].code[tasks[k].lane]);
                       }
                     }
                   });
  }
  chosen.accuracy = -1.0;
  for (std::size_t f = 0; f < nFeatures; ++f)
  {
    if (screening && candidate[f] == 0)
    {
      continue;
    }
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
