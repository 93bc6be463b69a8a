// The boosting trainer as the programs call it: discrete AdaBoost over
// decision stumps on a matrix held whole or as columns, refusals thrown, the
// progress lines on a stream of the caller's and what the training ends with
// handed back.
#pragma once

#include "boost/scanWidth.h"
#include "common/mendError.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace mend
{

/// What a training run ends with.
struct trainingTrace
{
  std::vector<double> errorRatios; ///< per iteration, the errorRatio of its record
  std::vector<double> weights;     ///< normalised sample weights after the last iteration
  std::vector<double> scores;      ///< accumulated alpha * prediction per sample
  /// Per iteration, the features the stump search left as possible winners,
  /// the feature groups holding them (all of them unscreened), and of those
  /// candidates the ones scanned alone, lane by lane (a group of few).
  std::vector<std::size_t> candidates;
  std::vector<std::size_t> exactGroups;
  std::vector<std::size_t> exactLanes;
};

/// Whether the stump search first screens every feature on the weights
/// rounded to float, then scans exactly only the features that could win:
/// automatic does, but for runs of iterations after one where the screen
/// left most groups to the exact scan. The model is the same either way.
enum class stumpScreening
{
  automatic,
  on,
  off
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

struct trainerSettings
{
  /// The name the messages give for the file (the caller may write to a
  /// temporary name); empty means the file's own name.
  std::string shownName;
  scanWidth width = scanWidth::automatic;
  /// How many positions ahead the stump scan fetches weights into the cache
  /// (0: none); automaticGatherAhead chooses by the weights' size. The model
  /// is the same whatever is chosen.
  std::size_t gatherAhead = automaticGatherAhead;
  /// The fewest samples a chunk of an iteration's per-sample loops takes (and
  /// the samples of the feature groups a chunk of the stump search scans at
  /// least): each sample costs a few operations, and waking a thread for less
  /// work costs more than it saves, so on small sets the loops run in the
  /// calling thread. The model is the same for every value; tests lower it to
  /// 1 to divide even small loops.
  std::size_t samplesPerChunk = 32768;
  /// Whether the stump search screens on float weights first; tests and
  /// benchmarks force it on or off.
  stumpScreening screening = stumpScreening::automatic;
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

/// Refuses (MendError) a matrix of columns that no trainer takes: fewer than
/// one sample or feature, or more than a 32-bit count of either; and, with
/// the message `missing`, labels or a column not given.
void
refuseUnusableColumns(const sampleColumns & matrix, const std::int32_t * labels, const std::string & missing);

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

} // namespace mend
