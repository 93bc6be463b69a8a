// The boosting trainer: discrete AdaBoost over decision stumps, writing the
// weak-learner file that the model reader reads.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace mend
{

/// One sample as the stump search sees it for one feature.
struct node
{
  double value;
  std::int32_t label;
  double weight;
};

/// The result of one stump search.
struct weakLearner
{
  double accuracy;
  std::int32_t sign;
  double threshold;
};

bool operator<(const node & a, const node & b);
bool compare(const node & a, const node & b);

/// Best stump over nodes sorted by ascending value, weights summing to 1.
void weakClassifier(const node * nodes, std::int32_t count, weakLearner & learner);

/// In-place transposition of the row-major matrix in [first, last) with
/// `columns` columns, one visited bit per element.
void transpose(double * first, double * last, std::int64_t columns);

/// Trains nIterations stumps on the samples (sample-major; transposed in place
/// to feature-major) and writes one record per iteration to `fileName`.
/// Progress goes to std::cout. Returns 0 when training ran, -1 when the samples
/// are all of one class or the input is refused (message printed), or the file
/// cannot be created.
std::int32_t AdaBoostTrain(double * samples, const std::int32_t * labels, std::int32_t nSamples,
                           std::int32_t nFeatures, std::int32_t nIterations, const char * fileName);

/// The same, with the progress lines on `out`.
std::int32_t AdaBoostTrain(double * samples, const std::int32_t * labels, std::int32_t nSamples,
                           std::int32_t nFeatures, std::int32_t nIterations, const char * fileName, std::ostream & out);

} // namespace mend
