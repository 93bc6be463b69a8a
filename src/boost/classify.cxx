// Evaluation of a boosted classifier: weighted vote of decision stumps and the
// posterior of the score.
#include "boost/classify.h"

#include "boost/classifyColumns.h"
#include "boost/scanWidth.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "boost/classifyColumnsKernel.h"

namespace mend
{

namespace
{

// Zeroes the outputs of the column classifiers, whose scores then build up
// in `posteriors`; the sample count as a size.
std::size_t
clearedOutputs(int nSamples, double * decisions, double * posteriors)
{
  const std::size_t count = static_cast<std::size_t>(nSamples);
  for (std::size_t j = 0; j < count; ++j)
  {
    decisions[j] = 0.0;
    posteriors[j] = 0.0;
  }
  return count;
}

// The posterior and decision of each sample from the score in its place.
void
finishPosteriors(int nSamples, double * decisions, double * posteriors)
{
  for (int j = 0; j < nSamples; ++j)
  {
    const double e = std::exp(posteriors[j]);
    // Where exp(s) overflows, e/(1/e + e) would be inf/inf; its limit is 1.
    // For very negative s, e is 0 or 1/e is inf, and the form gives 0 as it should.
    const double p = std::isinf(e) ? 1.0 : e / (1.0 / e + e);
    posteriors[j] = p;
    decisions[j] = p > 0.5 ? 1.0 : -1.0;
  }
}

using voteFunction = void (*)(const double *,
                              std::size_t,
                              std::size_t,
                              int,
                              const int *,
                              const double *,
                              const int *,
                              const double *,
                              double *);

// The widest votes this processor runs; every width gives the same bits.
voteFunction
columnVotes()
{
  static const voteFunction chosen =
    widestKernel<voteFunction>(addColumnVotesAvx512, addColumnVotesAvx2, addColumnVotesSse2);
  return chosen;
}

using factoredVoteFunction = void (*)(const double *, std::size_t, std::size_t, int, const factoredStump *, double *);

factoredVoteFunction
factoredVotes()
{
  static const factoredVoteFunction chosen =
    widestKernel<factoredVoteFunction>(addFactoredVotesAvx512, addFactoredVotesAvx2, addFactoredVotesSse2);
  return chosen;
}

} // namespace

void
AdaBoostClassify(const double * features,
                 int nSamples,
                 int nFeatures,
                 int nLearners,
                 const int * featureID,
                 const double * alpha,
                 const int * sign,
                 const double * threshold,
                 double * decisions,
                 double * posteriors)
{
  if (nSamples <= 0)
  {
    return;
  }
  for (int j = 0; j < nSamples; ++j)
  {
    decisions[j] = 0.0;
    posteriors[j] = 0.0;
  }

  // Learners outer, samples inner: each learner's values are fetched once and
  // its feature is met at a fixed stride. The score of a sample is therefore
  // summed in learner order, the order the results are defined by.
  const long stride = nFeatures;
  for (int t = 0; t < nLearners; ++t)
  {
    const long feature = featureID[t];
    const double weight = alpha[t];
    const double cut = threshold[t];
    const bool above = sign[t] == 1;
    for (int j = 0; j < nSamples; ++j)
    {
      const double x = features[j * stride + feature];
      // Both comparisons are false for NaN, so a NaN votes -1 under either polarity.
      const bool vote = above ? x > cut : x <= cut;
      if (vote)
      {
        posteriors[j] += weight;
      }
      else
      {
        posteriors[j] -= weight;
      }
    }
  }

  finishPosteriors(nSamples, decisions, posteriors);
}

void
addColumnVotesSse2(const double * columns,
                   std::size_t count,
                   std::size_t columnStride,
                   int nLearners,
                   const int * slot,
                   const double * alpha,
                   const int * sign,
                   const double * threshold,
                   double * scores)
{
  addColumnVotes<2>(columns, count, columnStride, nLearners, slot, alpha, sign, threshold, scores);
}

void
addFactoredVotesSse2(const double * columns,
                     std::size_t count,
                     std::size_t columnStride,
                     int nStumps,
                     const factoredStump * stumps,
                     double * scores)
{
  addFactoredVotes<2>(columns, count, columnStride, nStumps, stumps, scores);
}

void
AdaBoostClassifyColumns(const double * columns,
                        int nSamples,
                        std::size_t columnStride,
                        int nLearners,
                        const int * slot,
                        const double * alpha,
                        const int * sign,
                        const double * threshold,
                        double * decisions,
                        double * posteriors)
{
  if (nSamples <= 0)
  {
    return;
  }
  const std::size_t count = clearedOutputs(nSamples, decisions, posteriors);
  voteFunction votes = columnVotes();
  votes(columns, count, columnStride, nLearners, slot, alpha, sign, threshold, posteriors);
  finishPosteriors(nSamples, decisions, posteriors);
}

void
AdaBoostClassifyFactoredColumns(const double * columns,
                                int nSamples,
                                std::size_t columnStride,
                                int nStumps,
                                const factoredStump * stumps,
                                double * decisions,
                                double * posteriors)
{
  if (nSamples <= 0)
  {
    return;
  }
  const std::size_t count = clearedOutputs(nSamples, decisions, posteriors);
  factoredVotes()(columns, count, columnStride, std::max(nStumps, 0), stumps, posteriors);
  finishPosteriors(nSamples, decisions, posteriors);
}

} // namespace mend
