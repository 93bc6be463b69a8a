// The stump votes over gathered columns, written once for every vector width:
// each translation unit that includes it compiles it for its own instruction
// set. Everything here has internal linkage, so no copy built for a wider set
// can stand in for another. Include it after the standard headers and the
// target pragma, and nothing after it.
#pragma once

#include "boost/classify.h"

#include <cstddef>

namespace
{

// Vectors of samples kept in registers through all stumps: enough
// independent sums to cover the latency of one vote.
constexpr int factoredVectors = 4;

/// W doubles side by side; the arithmetic is element by element, so every
/// lane rounds as a scalar would.
template<int W>
struct columnLanes
{
  typedef double real __attribute__((vector_size(8 * W)));
};

/// Adds every learner's signed weight to the scores of `count` samples, the
/// learners in order. Both the sum and the difference are formed and one is
/// kept, element by element, so a score gets exactly the operations of the
/// plain loop (NaN values and signed zeros included), W samples at a time.
template<int W>
void
addColumnVotes(const double * columns,
               std::size_t count,
               std::size_t columnStride,
               int nLearners,
               const int * slot,
               const double * alpha,
               const int * sign,
               const double * threshold,
               double * scores)
{
  using real = typename columnLanes<W>::real;
  const std::size_t whole = count - count % W;
  for (int t = 0; t < nLearners; ++t)
  {
    const double * x = columns + static_cast<std::size_t>(slot[t]) * columnStride;
    const double weight = alpha[t];
    const double cut = threshold[t];
    real w, c;
    for (int l = 0; l < W; ++l)
    {
      w[l] = weight;
      c[l] = cut;
    }
    const bool above = sign[t] == 1;
    if (above)
    {
      for (std::size_t j = 0; j < whole; j += W)
      {
        real v, s;
        __builtin_memcpy(&v, x + j, sizeof(v));
        __builtin_memcpy(&s, scores + j, sizeof(s));
        const real up = s + w;
        const real down = s - w;
        s = v > c ? up : down;
        __builtin_memcpy(scores + j, &s, sizeof(s));
      }
    }
    else
    {
      for (std::size_t j = 0; j < whole; j += W)
      {
        real v, s;
        __builtin_memcpy(&v, x + j, sizeof(v));
        __builtin_memcpy(&s, scores + j, sizeof(s));
        const real up = s + w;
        const real down = s - w;
        s = v <= c ? up : down;
        __builtin_memcpy(scores + j, &s, sizeof(s));
      }
    }
    for (std::size_t j = whole; j < count; ++j)
    {
      // Both comparisons are false for NaN, so a NaN votes -1 under either polarity.
      const bool vote = above ? x[j] > cut : x[j] <= cut;
      if (vote)
      {
        scores[j] += weight;
      }
      else
      {
        scores[j] -= weight;
      }
    }
  }
}

/// The votes of every factored stump for the U vectors of W samples from
/// `first`: their scores stay in registers from the first stump to the last,
/// so no score goes to memory between votes. The factors of the block are
/// formed once, the negated ones by flipping the sign, which is what negating
/// the product would give.
template<int W, int U>
inline void
addFactoredBlock(const double * columns,
                 std::size_t columnStride,
                 std::size_t first,
                 int nStumps,
                 const mend::factoredStump * stumps,
                 double * scores)
{
  using real = typename columnLanes<W>::real;
  real factors[8][static_cast<std::size_t>(U)];
  for (int u = 0; u < U; ++u)
  {
    for (int k = 0; k < 3; ++k)
    {
      __builtin_memcpy(&factors[k][u],
                       columns + static_cast<std::size_t>(k) * columnStride + first + static_cast<std::size_t>(u * W),
                       sizeof(real));
      factors[4 + k][u] = -factors[k][u];
    }
    for (int l = 0; l < W; ++l)
    {
      factors[3][u][l] = 1.0;
      factors[7][u][l] = -1.0;
    }
  }
  real s[static_cast<std::size_t>(U)];
  for (int u = 0; u < U; ++u)
  {
    __builtin_memcpy(&s[u], scores + first + static_cast<std::size_t>(u * W), sizeof(real));
  }
  for (int t = 0; t < nStumps; ++t)
  {
    const mend::factoredStump & stump = stumps[t];
    const double * x = columns + static_cast<std::size_t>(stump.row) * columnStride + first;
    const real * factor = factors[stump.factor];
    // The scalars stand for vectors of W copies of themselves, which the
    // compiler broadcasts once per stump.
    const double w = stump.alpha;
    const double c = stump.cut;
    for (int u = 0; u < U; ++u)
    {
      real v;
      __builtin_memcpy(&v, x + u * W, sizeof(v));
      v = v * factor[u];
      const real up = s[u] + w;
      const real down = s[u] - w;
      s[u] = v > c ? up : down;
    }
  }
  for (int u = 0; u < U; ++u)
  {
    __builtin_memcpy(scores + first + static_cast<std::size_t>(u * W), &s[u], sizeof(real));
  }
}

/// Every factored stump's vote added to the scores of `count` samples: whole
/// blocks, then single vectors, then one sample at a time, each sample by
/// the same operations in stump order.
template<int W>
void
addFactoredVotes(const double * columns,
                 std::size_t count,
                 std::size_t columnStride,
                 int nStumps,
                 const mend::factoredStump * stumps,
                 double * scores)
{
  std::size_t j = 0;
  for (; j + W * factoredVectors <= count; j += W * factoredVectors)
  {
    addFactoredBlock<W, factoredVectors>(columns, columnStride, j, nStumps, stumps, scores);
  }
  for (; j + W <= count; j += W)
  {
    addFactoredBlock<W, 1>(columns, columnStride, j, nStumps, stumps, scores);
  }
  for (; j < count; ++j)
  {
    addFactoredBlock<1, 1>(columns, columnStride, j, nStumps, stumps, scores);
  }
}

} // namespace
