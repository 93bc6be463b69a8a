// Evaluation of a boosted classifier (weighted vote of decision stumps).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mend
{

/// Evaluates the learners on nSamples feature vectors (sample-major, stride
/// nFeatures): decisions get 1.0 or -1.0, posteriors e^s/(e^s+e^-s) of the
/// score s. Learners form the outer loop, samples the inner one. Every
/// featureID must lie in 0 .. nFeatures-1 (not tested here).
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
                 double * posteriors);

/// The same evaluation over gathered columns: feature `slot[t]` of sample j
/// is columns[slot[t] * columnStride + j], so a learner's values lie side by
/// side. Every sample's score is summed in learner order as above, so the
/// decisions and posteriors are those AdaBoostClassify gives on the full
/// vectors the columns were gathered from. Every slot must lie inside the
/// columns (not tested here).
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
                        double * posteriors);

/// A stump over gathered columns whose value is a column times a factor, in
/// the form the votes run every stump by: the value of sample j is
/// columns[row * columnStride + j] times factor f (f 0 to 2: the sample's
/// value in column f; 3: one; 4 to 7: those negated), and the stump adds
/// `alpha` to the score where the value is greater than `cut` and subtracts
/// it otherwise (a NaN value included).
struct factoredStump
{
  std::int32_t row = 0;
  std::int32_t factor = 3;
  double alpha = 0.0;
  double cut = 0.0;
};

/// AdaBoostClassifyColumns over factored stumps: each sample's score summed in
/// stump order from 0, then the same posterior and decision. Every row must
/// lie inside the columns, and the columns must have at least three rows (not
/// tested here).
void
AdaBoostClassifyFactoredColumns(const double * columns,
                                int nSamples,
                                std::size_t columnStride,
                                int nStumps,
                                const factoredStump * stumps,
                                double * decisions,
                                double * posteriors);

} // namespace mend
