// The parsed command line of a training run, and the defaults users start from.
#pragma once

#include "boost/modelFileFormats.h"
#include "boost/modelRecord.h"
#include "boost/sampleSettings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mend
{

/// The defaults of trainMend's options, kept together so that the usage text
/// follows them. Chosen by cross-validation on real hippocampus data
/// (docs/defaults.md): a radius of 1 reached nearly every manual voxel and beat
/// wider regions, patch 2 gained little for 4.5 times the work, and neither
/// more samples nor more iterations paid for their time.
namespace trainDefaults
{
constexpr int dilateR = 1;
constexpr int patchRadius = 1;
constexpr int iterations = 800;
/// --learner trees: a study on the hippocampus (62 training subjects, 62
/// held out) found depth 4, rate 0.1 and 400 rounds worth +0.01 Dice over
/// the stumps; the leaf bounds are those of the cross-validation in
/// docs/defaults.md.
constexpr int treeIterations = 400;
constexpr int treeDepth = 4;
constexpr int largestTreeDepth = 12;
constexpr double treeLearningRate = 0.1;
constexpr double treeMinHessian = 10.0;
constexpr double treeL2 = 5.0;
constexpr double sampleRate = 0.25;
constexpr std::uint64_t seed = 1;
/// --round-folds: the out-of-fold corrections of a second round, as the
/// workflow's cross-validation folds its subjects.
constexpr int roundFolds = 5;
} // namespace trainDefaults

/// Filled once by parseTrainCommandLine, read-only afterwards.
struct trainOptions
{
  std::string manifestFile;
  std::string outputPrefix;
  /// Ascending, without repeats; empty means "1 up to the largest host label".
  std::vector<int> labels;
  /// --dilate and --patch.
  sampleSettings sample{ trainDefaults::dilateR,
                         trainDefaults::patchRadius,
                         trainDefaults::patchRadius,
                         trainDefaults::patchRadius };
  /// --iterations; the command line gives trees their own default.
  int iterations = trainDefaults::iterations;
  /// --learner, and the settings of the trees (--depth, --learning-rate,
  /// --min-hessian, --l2), which the stumps refuse.
  learnerKind learner = learnerKind::stumps;
  int treeDepth = trainDefaults::treeDepth;
  double treeLearningRate = trainDefaults::treeLearningRate;
  double treeMinHessian = trainDefaults::treeMinHessian;
  double treeL2 = trainDefaults::treeL2;
  double sampleRate = trainDefaults::sampleRate;
  std::uint64_t seed = trainDefaults::seed;
  /// 0 keeps the default thread count: the CPUs the process may use.
  unsigned int threads = 0;
  /// --reorient: every subject's images held in canonicalOrientation, so
  /// that subjects stored in different orientations can be mixed.
  bool reorient = false;
  /// --verbose: the trainer's lines on standard output too, instead of one progress line per label.
  bool verbose = false;
  /// --rounds: 2 trains a second round on out-of-fold corrections of the first.
  int rounds = 1;
  /// --round-folds; 0 when not given (trainDefaults::roundFolds then).
  int roundFolds = 0;
  /// Set for the runs of trainMend --rounds 2 and empty otherwise: the log's
  /// first line (which round or fold the run is), and for a second round the
  /// first round's prefix and models, which its subject record names.
  std::string stage;
  std::string roundOnePrefix;
  std::vector<roundOneModel> roundOneModels;
  /// Every word of the command line, the program name included, for the provenance file.
  std::vector<std::string> commandLine;
};

} // namespace mend
