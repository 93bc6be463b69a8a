// The portable scans and the choice of width by processor.
#include "boost/stumpScan.h"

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
