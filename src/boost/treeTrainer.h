// The gradient-boosted tree trainer: logistic loss, Newton leaf values,
// shrinkage, splits chosen over per-feature quantile bins.
#pragma once

#include "boost/trainBoosted.h"
#include "boost/treeModel.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <vector>

namespace mend
{

/// What trainTrees is asked.
struct treeSettings
{
  std::int32_t depth = 4;        ///< 0 to maxTreeDepth; 0 gives trees of one leaf
  double learningRate = 0.1;     ///< the factor of every leaf value, above 0
  std::int32_t iterations = 400; ///< trees, 0 or more
  /// A split is taken only when both children's hessian sums reach this
  /// (a node below it is not split). The defaults of this and lambda are
  /// those of the cross-validation in docs/defaults.md.
  double minChildHessian = 10.0;
  /// The L2 penalty of the leaf values, in the leaf values and the gains.
  double lambda = 5.0;
  /// The most bins a feature is cut into, 2 to maxTreeBins.
  std::int32_t bins = 256;
  /// Worker threads at most (0: as many as the thread pool has). The model
  /// is the same for every count.
  unsigned int threads = 0;
  /// The samples times feature groups a level's step gives each thread at
  /// least: a step of less work runs on fewer threads (one, on small inputs),
  /// since waking them would cost more than it saves. The model is the same
  /// for every value; tests lower it to 1 to divide even small steps.
  std::size_t samplesPerStepWorker = 65536;
  /// Called after each tree with its number (1 to iterations) and the mean
  /// training log-loss then; it changes nothing of the training. What it
  /// throws ends the training.
  std::function<void(std::int32_t iteration, double logLoss)> onIteration;
};

/// What a training run ends with besides the model.
struct treeTrace
{
  std::vector<double> logLosses; ///< per tree, the mean training log-loss after it
  std::vector<double> scores;    ///< per sample, the final score (treeScore of its vector)
};

/// Trains on a sample-major matrix (nSamples rows of nFeatures), which is
/// left as it is. Labels are +1 (the positive class, y = 1) or anything else
/// (y = 0). The base score is log(p / (1 - p)) of the positive share p.
/// Refused with MendError: counts below 1, settings out of range, a value that
/// is not finite; oneClassError for samples of one class. Progress lines go
/// to `out`.
treeEnsemble
trainTrees(const double * samples,
           const std::int32_t * labels,
           std::int32_t nSamples,
           std::int32_t nFeatures,
           const treeSettings & settings,
           std::ostream & out,
           treeTrace * trace = nullptr);

/// The same training on a matrix of columns, which it frees as each column
/// is binned; a refusal before that leaves them whole. The model equals that
/// of the contiguous form bit for bit.
treeEnsemble
trainTrees(sampleColumns & matrix,
           const std::int32_t * labels,
           const treeSettings & settings,
           std::ostream & out,
           treeTrace * trace = nullptr);

/// The bins of a feature: the upper values of at most `bins` ranges of the
/// sorted values, ascending. Every distinct value has its own bin when there
/// are no more than `bins`; otherwise a bin is closed at the end of a run of
/// equal values once it holds ceil(n / bins) samples. A value x falls into
/// the first bin whose upper value is x or more, so x goes left of the split
/// after bin b exactly when x <= upper[b].
constexpr std::size_t maxTreeBins = 256;
std::vector<double>
treeBinUppers(const double * column, std::size_t n, std::size_t bins = maxTreeBins);

} // namespace mend
