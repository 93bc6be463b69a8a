// The portable scans and the choice of width by processor.
#include "boost/stumpScan.h"

#include <cmath>
#include <unistd.h>

#include "boost/stumpScanKernel.h"

namespace mend
{
namespace stumpScan
{

void
scanGroupScalar(const groupInput & input, double * scratch, groupResult & result)
{
  scanGroupWith<1>(input, scratch, result);
}

void
scanGroupSse2(const groupInput & input, double * scratch, groupResult & result)
{
  scanGroupWith<2>(input, scratch, result);
}

void
screenGroupScalar(const screenInput & input, double best[groupLanes])
{
  screenGroupWith<1>(input, best);
}

void
screenGroupSse2(const screenInput & input, double best[groupLanes])
{
  screenGroupWith<2>(input, best);
}

void
scanLane(const groupInput & input, std::size_t lane, double & accuracy, std::int64_t & code)
{
  // The group's scan, one lane of it: every lane of its vectors rounds as
  // this scalar does (the same additions in the same order), and of the
  // positions reaching the largest accuracy it takes the first, the sign +1
  // before -1, which the strict comparison below keeps too.
  const std::uint32_t * const stream = input.stream;
  const std::size_t n = input.n;
  const double * const weights = input.signedWeights;
  // One lane has an eighth of a group's loads in flight: fetch as many
  // positions ahead as the group fetches weights.
  const std::size_t ahead = input.gatherAhead * groupLanes;
  double s = 0.0;
  if (input.positiveStream != nullptr)
  {
    const std::uint32_t * const positives = input.positiveStream;
    for (std::size_t i = 0; i < input.p; ++i)
    {
      if (ahead > 0 && i + ahead < input.p)
      {
        __builtin_prefetch(input.positiveWeights + (positives[(i + ahead) * groupLanes + lane] & sampleMask), 0, 2);
      }
      s = s + input.positiveWeights[positives[i * groupLanes + lane] & sampleMask];
    }
  }
  else
  {
    // A negative sample would add +0.0, which changes no bit of a sum that
    // is never -0.0; a positive one (sign bit set, -0.0 for a weight of zero)
    // adds its weight.
    for (std::size_t i = 0; i < n; ++i)
    {
      if (ahead > 0 && i + ahead < n)
      {
        __builtin_prefetch(weights + (stream[(i + ahead) * groupLanes + lane] & sampleMask), 0, 2);
      }
      const double signedWeight = weights[stream[i * groupLanes + lane] & sampleMask];
      if (std::signbit(signedWeight))
      {
        s = s + -signedWeight;
      }
    }
  }
  const double rest = 1.0 - s;
  double best = s >= rest ? s : rest;
  std::int64_t bestCode = s >= rest ? -2 : -1;
  for (std::size_t i = 0; i < n; ++i)
  {
    if (ahead > 0 && i + ahead < n)
    {
      __builtin_prefetch(weights + (stream[(i + ahead) * groupLanes + lane] & sampleMask), 0, 2);
    }
    const std::uint32_t e = stream[i * groupLanes + lane];
    s = s + weights[e & sampleMask];
    if ((e & nextEqualFlag) != 0)
    {
      continue;
    }
    const double complement = 1.0 - s;
    const double larger = s > complement ? s : complement;
    if (larger > best)
    {
      best = larger;
      bestCode = static_cast<std::int64_t>(s == larger ? 2 * i : 2 * i + 1);
    }
  }
  accuracy = best;
  code = bestCode;
}

std::size_t
gatherAheadFor(std::size_t count, std::size_t requested)
{
  // Below the per-core cache the weights stay close and the fetches ahead
  // only cost; above it, a dozen positions ahead (96 weights of a group,
  // fetched into the core's second-level cache) hide most of the wait on
  // memory.
  static const std::size_t cacheBytes = []
  {
    const long bytes = sysconf(_SC_LEVEL2_CACHE_SIZE);
    return bytes > 0 ? static_cast<std::size_t>(bytes) : std::size_t(1) << 20;
  }();
  if (requested != automaticGatherAhead)
  {
    return requested;
  }
  return count * sizeof(double) > cacheBytes ? 12 : 0;
}

scanWidth
automaticWidth()
{
  if (scanWidthSupported(scanWidth::avx512))
  {
    return scanWidth::avx512;
  }
  if (scanWidthSupported(scanWidth::avx2))
  {
    return scanWidth::avx2;
  }
  return scanWidth::sse2;
}

scanFunction
scanOf(scanWidth w)
{
  if (w == scanWidth::automatic || !scanWidthSupported(w))
  {
    w = automaticWidth();
  }
  switch (w)
  {
    case scanWidth::scalar:
      return scanGroupScalar;
    case scanWidth::avx2:
      return scanGroupAvx2;
    case scanWidth::avx512:
      return scanGroupAvx512;
    default:
      return scanGroupSse2;
  }
}

screenFunction
screenOf(scanWidth w)
{
  if (w == scanWidth::automatic || !scanWidthSupported(w))
  {
    w = automaticWidth();
  }
  switch (w)
  {
    case scanWidth::scalar:
      return screenGroupScalar;
    case scanWidth::avx2:
      return screenGroupAvx2;
    case scanWidth::avx512:
      return screenGroupAvx512;
    default:
      return screenGroupSse2;
  }
}

} // namespace stumpScan

bool
scanWidthSupported(scanWidth width)
{
  switch (width)
  {
    case scanWidth::automatic:
    case scanWidth::scalar:
    case scanWidth::sse2:
      return true;
    case scanWidth::avx2:
      return __builtin_cpu_supports("avx2");
    case scanWidth::avx512:
      return __builtin_cpu_supports("avx512f");
  }
  return false;
}

} // namespace mend
