// The stump votes over gathered columns compiled for avx512; they run only
// where the processor has it.
#include "boost/classifyColumns.h"

#include <cstddef>

// clang (the fuzz build) takes the target as an attribute on every function
// that follows, g++ as a pragma; both only for this file.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC target("avx512f")
#endif

#include "boost/classifyColumnsKernel.h"

void
mend::addColumnVotesAvx512(const double * columns,
                           std::size_t count,
                           std::size_t columnStride,
                           int nLearners,
                           const int * slot,
                           const double * alpha,
                           const int * sign,
                           const double * threshold,
                           double * scores)
{
  addColumnVotes<8>(columns, count, columnStride, nLearners, slot, alpha, sign, threshold, scores);
}

void
mend::addFactoredVotesAvx512(const double * columns,
                             std::size_t count,
                             std::size_t columnStride,
                             int nStumps,
                             const factoredStump * stumps,
                             double * scores)
{
  addFactoredVotes<8>(columns, count, columnStride, nStumps, stumps, scores);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif
