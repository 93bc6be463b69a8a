// Evaluation of a boosted classifier (weighted vote of decision stumps).
#pragma once

#include <cstddef>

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

} // namespace mend
