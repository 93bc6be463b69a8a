// The scan of one feature group, written once for every vector width: each
// translation unit that includes it compiles it for its own instruction set.
// Everything here has internal linkage, so no copy built for a wider set can
// stand in for another. Include it after the standard headers and the target
// pragma, and nothing after it.
#pragma once

#include "boost/stumpScan.h"

#include <emmintrin.h>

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

/// The weights of a row's W lanes in double lanes: the scan's doubles, or the
/// screen's floats, each widening exact, so the sums round as the scan's
/// would on those values.
template<int W, class Weight>
inline __attribute__((always_inline)) typename lanes<W>::real
gather(const Weight * values, const std::uint32_t * entries)
{
  typename lanes<W>::real result;
  for (int l = 0; l < W; ++l)
  {
    result[l] = static_cast<double>(values[entries[l] & sampleMask]);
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

/// Fetches into the core's second-level cache the weights that a row of
/// entries (groupLanes of them) will read.
template<class Weight>
inline __attribute__((always_inline)) void
fetchAhead(const std::uint32_t * entries, const Weight * weights)
{
  for (int l = 0; l < groupLanes; ++l)
  {
    __builtin_prefetch(weights + (entries[l] & sampleMask), 0, 2);
  }
}

/// The larger of two lanes' values; used only where they are equal only when
/// identical (no NaN, and never +0.0 against -0.0), so every form agrees. The
/// translation units built for AVX2 and AVX-512 define MEND_SCAN_AVX2 and
/// MEND_SCAN_AVX512, which make it one instruction of their width.
template<int W>
inline __attribute__((always_inline)) typename lanes<W>::real
larger(typename lanes<W>::real a, typename lanes<W>::real b)
{
  return a > b ? a : b;
}
#if defined(__SSE2__)
template<>
inline __attribute__((always_inline)) lanes<2>::real
larger<2>(lanes<2>::real a, lanes<2>::real b)
{
  return reinterpret_cast<lanes<2>::real>(_mm_max_pd(reinterpret_cast<__m128d>(a), reinterpret_cast<__m128d>(b)));
}
#endif
#if defined(MEND_SCAN_AVX2)
template<>
inline __attribute__((always_inline)) lanes<4>::real
larger<4>(lanes<4>::real a, lanes<4>::real b)
{
  return reinterpret_cast<lanes<4>::real>(_mm256_max_pd(reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b)));
}
#endif
#if defined(MEND_SCAN_AVX512)
template<>
inline __attribute__((always_inline)) lanes<8>::real
larger<8>(lanes<8>::real a, lanes<8>::real b)
{
  return reinterpret_cast<lanes<8>::real>(
    _mm512_maskz_max_pd(0xff, reinterpret_cast<__m512d>(a), reinterpret_cast<__m512d>(b)));
}
#endif

/// One position of the walk for a row of entries: S plus each lane's signed
/// weight, and the larger of S and 1 - S kept where the position is open (a
/// threshold can go there), 0.0 standing in elsewhere. For the scan's doubles
/// and the screen's floats alike.
template<int W, class Weight>
inline __attribute__((always_inline)) void
walkRow(const std::uint32_t * row,
        const Weight * signedWeights,
        typename lanes<W>::real * s,
        typename lanes<W>::real * largest)
{
  typedef typename lanes<W>::real real;
  typedef typename lanes<W>::wide wide;
  constexpr int V = groupLanes / W;
  const real one = real{} + 1.0;
  for (int v = 0; v < V; ++v)
  {
    s[v] = s[v] + gather<W>(signedWeights, row + v * W);
    // The flag is the entry's top bit, so the widened entry is negative
    // exactly when the next value is equal: no threshold goes there.
    const wide open = __builtin_convertvector(loadEntries<W>(row + v * W), wide) >= 0;
    const real accuracy = reinterpret_cast<real>(reinterpret_cast<wide>(larger<W>(s[v], one - s[v])) & open);
    largest[v] = larger<W>(largest[v], accuracy);
  }
}

/// S before the walk, per lane: the positive samples' weights in sorted
/// order, from +0.0, over the positive samples' own streams where there are.
/// Without them the whole stream is walked and a negative sample adds +0.0,
/// which changes no bit of a sum that is never -0.0: a positive one is the
/// one whose signed weight has its sign bit set (-0.0 for a weight of zero;
/// rounding to float keeps it), and adds exactly its weight. For the scan's
/// input (double weights) and the screen's (floats) alike.
template<int W, class Input>
inline __attribute__((always_inline)) void
positiveSums(const Input & input, typename lanes<W>::real * s)
{
  typedef typename lanes<W>::real real;
  typedef typename lanes<W>::wide wide;
  constexpr int V = groupLanes / W;
  const std::size_t ahead = input.gatherAhead;
  for (int v = 0; v < V; ++v)
  {
    s[v] = real{};
  }
  if (input.positiveStream != nullptr)
  {
    for (std::size_t i = 0; i < input.p; ++i)
    {
      const std::uint32_t * row = input.positiveStream + i * groupLanes;
      __builtin_prefetch(row + 64 * groupLanes, 0, 0);
      if (ahead > 0 && i + ahead < input.p)
      {
        fetchAhead(row + ahead * groupLanes, input.positiveWeights);
      }
      for (int v = 0; v < V; ++v)
      {
        s[v] = s[v] + gather<W>(input.positiveWeights, row + v * W);
      }
    }
    return;
  }
  for (std::size_t i = 0; i < input.n; ++i)
  {
    const std::uint32_t * row = input.stream + i * groupLanes;
    __builtin_prefetch(row + 64 * groupLanes, 0, 0);
    if (ahead > 0 && i + ahead < input.n)
    {
      fetchAhead(row + ahead * groupLanes, input.signedWeights);
    }
    for (int v = 0; v < V; ++v)
    {
      const real signedWeight = gather<W>(input.signedWeights, row + v * W);
      const wide positive = reinterpret_cast<wide>(signedWeight) < 0;
      s[v] = s[v] + reinterpret_cast<real>(reinterpret_cast<wide>(-signedWeight) & positive);
    }
  }
}

/// The scan of weakClassifier for groupLanes features at once, V vectors of
/// W lanes each.
///
/// weakClassifier keeps a candidate only when strictly better, so it ends with
/// the first candidate, in its order (the start, then at each open position
/// the stump of sign +1 before that of sign -1), whose accuracy is the largest.
/// The scan therefore finds that largest accuracy first, with the running sum
/// S formed exactly as there, and notes S and the largest accuracy of every
/// block of positions; then it walks again only the first block that reaches
/// the largest accuracy, from its noted S, to find the position and sign.
/// Every accuracy is at least 0.5 at the start, so a position without a
/// threshold (the next value equal) can stand in as 0.0.
template<int W>
inline __attribute__((always_inline)) void
scanGroupWith(const mend::stumpScan::groupInput & input, double * scratch, groupResult & result)
{
  typedef typename lanes<W>::real real;
  constexpr int V = groupLanes / W;
  constexpr std::size_t B = mend::stumpScan::blockSteps;
  const std::uint32_t * const stream = input.stream;
  const std::size_t n = input.n;
  const double * const signedWeights = input.signedWeights;
  const std::size_t ahead = input.gatherAhead;
  const real one = real{} + 1.0;

  // S: the weights of the positive samples in sorted order, from +0.0.
  real s[static_cast<std::size_t>(V)];
  positiveSums<W>(input, s);

  real start[static_cast<std::size_t>(V)];
  for (int v = 0; v < V; ++v)
  {
    // Equal halves go to sign +1.
    const real rest = one - s[v];
    start[v] = s[v] >= rest ? s[v] : rest;
    for (int l = 0; l < W; ++l)
    {
      result.code[v * W + l] = s[v][l] >= rest[l] ? -2 : -1;
    }
  }

  double * blockStart = scratch;
  double * blockBest = scratch + mend::stumpScan::blockCount(n) * groupLanes;
  real best[static_cast<std::size_t>(V)];
  for (int v = 0; v < V; ++v)
  {
    best[v] = real{};
  }
  for (std::size_t first = 0, block = 0; first < n; first += B, ++block)
  {
    const std::size_t last = first + B < n ? first + B : n;
    real blockMax[static_cast<std::size_t>(V)];
    for (int v = 0; v < V; ++v)
    {
      __builtin_memcpy(blockStart + block * groupLanes + v * W, &s[v], sizeof(real));
      blockMax[v] = real{};
    }
    for (std::size_t i = first; i < last; ++i)
    {
      const std::uint32_t * row = stream + i * groupLanes;
      __builtin_prefetch(row + 64 * groupLanes, 0, 0);
      if (ahead > 0 && i + ahead < n)
      {
        fetchAhead(row + ahead * groupLanes, signedWeights);
      }
      walkRow<W>(row, signedWeights, s, blockMax);
    }
    for (int v = 0; v < V; ++v)
    {
      __builtin_memcpy(blockBest + block * groupLanes + v * W, &blockMax[v], sizeof(real));
      best[v] = larger<W>(best[v], blockMax[v]);
    }
  }

  for (int lane = 0; lane < groupLanes; ++lane)
  {
    const double top = best[lane / W][lane % W];
    const double initial = start[lane / W][lane % W];
    if (!(top > initial))
    {
      result.accuracy[lane] = initial;
      continue;
    }
    result.accuracy[lane] = top;
    std::size_t block = 0;
    while (blockBest[block * groupLanes + static_cast<std::size_t>(lane)] != top)
    {
      ++block;
    }
    double sum = blockStart[block * groupLanes + static_cast<std::size_t>(lane)];
    const std::size_t last = (block + 1) * B < n ? (block + 1) * B : n;
    for (std::size_t i = block * B; i < last; ++i)
    {
      const std::uint32_t e = stream[i * groupLanes + static_cast<std::size_t>(lane)];
      sum = sum + signedWeights[e & sampleMask];
      if ((e & mend::stumpScan::nextEqualFlag) != 0)
      {
        continue;
      }
      if (sum == top)
      {
        result.code[lane] = static_cast<std::int64_t>(2 * i);
        break;
      }
      if (1.0 - sum == top)
      {
        result.code[lane] = static_cast<std::int64_t>(2 * i + 1);
        break;
      }
    }
  }
}

/// The screen of groupLanes features: the scan's first pass on float weights,
/// S formed in the same order (the positive sum, then the walk), keeping per
/// lane only the largest accuracy, of the start and of every open position.
/// Half the bytes per weight gathered is what makes it cheaper than the scan.
template<int W>
inline __attribute__((always_inline)) void
screenGroupWith(const mend::stumpScan::screenInput & input, double best[groupLanes])
{
  typedef typename lanes<W>::real real;
  constexpr int V = groupLanes / W;
  const std::uint32_t * const stream = input.stream;
  const std::size_t n = input.n;
  const float * const signedWeights = input.signedWeights;
  const std::size_t ahead = input.gatherAhead;
  const real one = real{} + 1.0;

  real s[static_cast<std::size_t>(V)];
  positiveSums<W>(input, s);

  real top[static_cast<std::size_t>(V)];
  for (int v = 0; v < V; ++v)
  {
    top[v] = larger<W>(s[v], one - s[v]);
  }
  for (std::size_t i = 0; i < n; ++i)
  {
    const std::uint32_t * row = stream + i * groupLanes;
    __builtin_prefetch(row + 64 * groupLanes, 0, 0);
    if (ahead > 0 && i + ahead < n)
    {
      fetchAhead(row + ahead * groupLanes, signedWeights);
    }
    walkRow<W>(row, signedWeights, s, top);
  }
  for (int lane = 0; lane < groupLanes; ++lane)
  {
    best[lane] = top[lane / W][lane % W];
  }
}

} // namespace
