// The boosting trainer: discrete AdaBoost over decision stumps, writing the
// weak-learner file that the model reader reads.
#pragma once

#include "common/mendError.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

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

/// The training itself, for the programs that call it and for the tests.
namespace trainerDetail
{

/// What a training run ends with.
struct trainingTrace
{
  std::vector<double> errorRatios; ///< per iteration, the errorRatio of its record
  std::vector<double> weights;     ///< normalised sample weights after the last iteration
  std::vector<double> scores;      ///< accumulated alpha * prediction per sample
};

/// The refusal of samples that are all of one class.
class oneClassError : public MendError
{
public:
  oneClassError()
    : MendError("all training samples are of one class")
  {
  }
};

/// Vector widths of the stump scan (doubles per vector); all give the same bits.
enum class scanWidth
{
  automatic = 0, ///< the widest this processor has
  scalar = 1,
  sse2 = 2,
  avx2 = 4,
  avx512 = 8
};

/// Whether this processor runs the width.
bool
scanWidthSupported(scanWidth width);

struct trainerSettings
{
  /// The name the messages give for the file (the caller may write to a
  /// temporary name); empty means the file's own name.
  std::string shownName;
  scanWidth width = scanWidth::automatic;
  /// Called once each iteration's progress lines and record are written, with
  /// the iteration (1 to nIterations) and its errorRatio, for a caller that
  /// shows progress its own way; it changes nothing of the training. Empty:
  /// not called. What it throws ends the training as a failure would.
  std::function<void(std::int32_t iteration, double errorRatio)> onIteration;
};

/// Trains as AdaBoostTrain does (the matrix left transposed), writing the
/// records to exactly `fileName` and the progress lines to `out`. A refusal or
/// failure throws MendError (oneClassError for samples of one class) with a
/// one-line reason; what was written of the file by then stays for the caller
/// to remove.
trainingTrace
trainBoosted(double * samples,
             const std::int32_t * labels,
             std::int32_t nSamples,
             std::int32_t nFeatures,
             std::int32_t nIterations,
             const std::string & fileName,
             std::ostream & out,
             const trainerSettings & settings = {});

/// A sample matrix held as one column per feature: the value of feature f for
/// sample s is columns[f][s].
struct sampleColumns
{
  std::int64_t nSamples = 0;
  std::vector<std::unique_ptr<double[]>> columns;
};

/// The same training on a matrix of columns, which it frees: each column goes
/// once it is sorted, so the matrix and the trainer's own arrays are never
/// held in full at once. The files, lines and trace equal those of the
/// contiguous form bit for bit. The columns are left empty once training has
/// begun; a refusal before it (a value that is not finite, samples of one
/// class, a file that cannot be created) leaves them whole.
trainingTrace
trainBoosted(sampleColumns & matrix,
             const std::int32_t * labels,
             std::int32_t nIterations,
             const std::string & fileName,
             std::ostream & out,
             const trainerSettings & settings = {});

/// The bound on the accuracy that alpha is computed from: alpha uses
/// min(accuracy, 1 - accuracyMargin), so a perfect stump gets a large finite weight.
constexpr double accuracyMargin = 1e-10;

} // namespace trainerDetail

} // namespace mend
