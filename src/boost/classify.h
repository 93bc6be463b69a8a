// Evaluation of a boosted classifier (weighted vote of decision stumps).
#pragma once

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

} // namespace mend
