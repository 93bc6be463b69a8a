// The stump votes over gathered columns at the processor's vector widths; the
// evaluation (classify.h) picks the widest this processor runs.
#pragma once

#include "boost/classify.h"

#include <cstddef>

namespace mend
{

/// Adds each learner's vote to the scores of `count` samples, learners in
/// order; all widths give the same bits. For AdaBoostClassifyColumns; the
/// AVX2 and AVX-512 forms only where scanWidthSupported says so.
void
addColumnVotesSse2(const double * columns,
                   std::size_t count,
                   std::size_t columnStride,
                   int nLearners,
                   const int * slot,
                   const double * alpha,
                   const int * sign,
                   const double * threshold,
                   double * scores);

void
addColumnVotesAvx2(const double * columns,
                   std::size_t count,
                   std::size_t columnStride,
                   int nLearners,
                   const int * slot,
                   const double * alpha,
                   const int * sign,
                   const double * threshold,
                   double * scores);

void
addColumnVotesAvx512(const double * columns,
                     std::size_t count,
                     std::size_t columnStride,
                     int nLearners,
                     const int * slot,
                     const double * alpha,
                     const int * sign,
                     const double * threshold,
                     double * scores);

/// Adds each factored stump's vote to the scores of `count` samples, stumps
/// in order; all widths give the same bits. For
/// AdaBoostClassifyFactoredColumns, the wider forms as above.
void
addFactoredVotesSse2(const double * columns,
                     std::size_t count,
                     std::size_t columnStride,
                     int nStumps,
                     const factoredStump * stumps,
                     double * scores);

void
addFactoredVotesAvx2(const double * columns,
                     std::size_t count,
                     std::size_t columnStride,
                     int nStumps,
                     const factoredStump * stumps,
                     double * scores);

void
addFactoredVotesAvx512(const double * columns,
                       std::size_t count,
                       std::size_t columnStride,
                       int nStumps,
                       const factoredStump * stumps,
                       double * scores);

} // namespace mend
