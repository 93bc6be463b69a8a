// The scan of one feature group, written once for every vector width: each
// translation unit that includes it compiles it for its own instruction set.
// Everything here has internal linkage, so no copy built for a wider set can
// stand in for another. Include it after the standard headers and the target
// pragma, and nothing after it.
#pragma once

#include "boost/stumpScan.h"

namespace
{

using mend::stumpScan::groupLanes;
using mend::stumpScan::groupResult;
using mend::stumpScan::sampleMask;

/// Lanes of W doubles (W = 1 is a plain scalar in vector form); the
/// arithmetic is element by element, so every lane rounds as a scalar would.
template<int W>
struct lanes
{
  typedef double real __attribute__((vector_size(8 * W)));
  typedef std::int64_t wide __attribute__((vector_size(8 * W)));
  typedef std::int32_t entry __attribute__((vector_size(4 * W)));
};

template<int W>
inline __attribute__((always_inline)) typename lanes<W>::real
gather(const double * values, const std::uint32_t * entries)
{
  typename lanes<W>::real result;
  for (int l = 0; l < W; ++l)
  {
    result[l] = values[entries[l] & sampleMask];
  }
  return result;
}

template<int W>
inline __attribute__((always_inline)) typename lanes<W>::entry
loadEntries(const std::uint32_t * entries)
{
  typename lanes<W>::entry result;
  __builtin_memcpy(&result, entries, sizeof(result));
  return result;
}

/// The scan of weakClassifier for groupLanes features at once, V vectors of
/// W lanes each: first the positive-weight sum in each feature's order, then
/// the running best with its strict comparisons and tie skips.
template<int W>
inline __attribute__((always_inline)) void
scanGroupWith(const std::uint32_t * stream, std::size_t n, const double * signedWeights, groupResult & result)
{
  typedef typename lanes<W>::real real;
  typedef typename lanes<W>::wide wide;
  typedef typename lanes<W>::entry entry;
  constexpr int V = groupLanes / W;
  const wide signBit = wide{} + static_cast<std::int64_t>(0x8000000000000000ull);
  const real one = real{} + 1.0;

  // S: the weights of the positive samples (stored negated) in sorted order,
  // from +0.0; a negative sample adds +0.0, which changes no bit.
  real s[V];
  for (int v = 0; v < V; ++v)
  {
    s[v] = real{};
  }
  for (std::size_t i = 0; i < n; ++i)
  {
    const std::uint32_t * row = stream + i * groupLanes;
    for (int v = 0; v < V; ++v)
    {
      const wide bits = reinterpret_cast<wide>(gather<W>(signedWeights, row + v * W));
      const wide kept = (bits ^ signBit) & (bits >> 63);
      s[v] = s[v] + reinterpret_cast<real>(kept);
    }
  }

  real best[V];
  wide code[V];
  for (int v = 0; v < V; ++v)
  {
    // Equal halves go to sign +1.
    const wide plus = s[v] >= one - s[v];
    best[v] = plus ? s[v] : one - s[v];
    code[v] = plus ? wide{} - 2 : wide{} - 1;
  }
  wide position = wide{};
  for (std::size_t i = 0; i < n; ++i)
  {
    const std::uint32_t * row = stream + i * groupLanes;
    for (int v = 0; v < V; ++v)
    {
      s[v] = s[v] + gather<W>(signedWeights, row + v * W);
      // The flag is the entry's top bit, so the widened entry is negative
      // exactly when the next value is equal: no threshold goes there.
      const entry entries = loadEntries<W>(row + v * W);
      const wide open = __builtin_convertvector(entries, wide) >= 0;
      const wide plus = (s[v] > best[v]) & open;
      best[v] = plus ? s[v] : best[v];
      code[v] = plus ? position : code[v];
      const real rest = one - s[v];
      const wide minus = (rest > best[v]) & open;
      best[v] = minus ? rest : best[v];
      code[v] = minus ? position + 1 : code[v];
    }
    position = position + 2;
  }
  for (int v = 0; v < V; ++v)
  {
    for (int l = 0; l < W; ++l)
    {
      result.accuracy[v * W + l] = best[v][l];
      result.code[v * W + l] = code[v][l];
    }
  }
}

} // namespace
