// The boosting trainer's own routines: the stump search over nodes, the
// in-place transposition and AdaBoostTrain, which writes the weak-learner file
// that the model reader reads. AdaBoostTrain hands over to trainBoosted
// (trainBoosted.h) and transpose to the trainer's own transposition;
// weakClassifier is the plain per-feature rule that the trainer's grouped scan
// reproduces bit for bit.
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

bool
operator<(const node & a, const node & b);
bool
compare(const node & a, const node & b);

/// Best stump over nodes sorted by ascending value, weights summing to 1.
void
weakClassifier(const node * nodes, std::int32_t count, weakLearner & learner);

/// In-place transposition of the row-major matrix in [first, last) with
/// `columns` columns, one visited bit per element.
void
transpose(double * first, double * last, std::int64_t columns);

/// Trains nIterations stumps on the samples (sample-major; transposed in place
/// to feature-major) and writes one record per iteration to `fileName`.
/// Progress goes to std::cout. Returns 0 when training ran, -1 when the samples
/// are all of one class or the input is refused, or the file cannot be created
/// or written; every -1 prints its reason on the progress stream.
/// Refused before anything is touched: nSamples or nFeatures below 1. Refused
/// after the transposition, before any file is opened: a sample value that is
/// not a finite number, and samples all of one class. An uncreatable file is
/// refused before the first iteration. A plain file (or a new name) is written
/// completely or not at all: the records go to a temporary name that replaces
/// `fileName` when training ends, so a failed write leaves an earlier file as
/// it was. Other names (a device, a pipe, a link) are written directly.
/// Whenever nSamples and nFeatures are at least 1 the matrix is left in
/// feature-major order. nIterations of 0 or less writes an empty file.
/// Labels are meant to be +1 and -1: any other value counts as negative class
/// but enters the re-weighting with its own value.
std::int32_t
AdaBoostTrain(double * samples,
              const std::int32_t * labels,
              std::int32_t nSamples,
              std::int32_t nFeatures,
              std::int32_t nIterations,
              const char * fileName);

/// The same, with the progress lines on `out`.
std::int32_t
AdaBoostTrain(double * samples,
              const std::int32_t * labels,
              std::int32_t nSamples,
              std::int32_t nFeatures,
              std::int32_t nIterations,
              const char * fileName,
              std::ostream & out);

} // namespace mend
