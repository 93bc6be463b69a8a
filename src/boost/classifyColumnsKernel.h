// The stump votes over gathered columns, written once for every vector width:
// each translation unit that includes it compiles it for its own instruction
// set. Everything here has internal linkage, so no copy built for a wider set
// can stand in for another. Include it after the standard headers and the
// target pragma, and nothing after it.
#pragma once

#include <cstddef>

namespace
{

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

} // namespace
