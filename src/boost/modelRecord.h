// The record a model keeps of the subjects it was trained on: how their
// voxels are stored and what their feature images were.
#pragma once

#include "common/reorient.h"
#include "common/volume.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace mend
{

/// The foreground-mean range of one feature column over the training subjects.
struct featureScale
{
  std::string column;
  /// False when no subject had a foreground to take the mean over.
  bool hasRange = false;
  double minMean = 0.0;
  double maxMean = 0.0;
  /// Every subject's mean within normalisedTolerance of 1: normMend images.
  bool normalised = false;
};

/// A first-round label's model files as a second round was trained after
/// them: the SHA-256 digests of its param file and of its learner file
/// (weak learners or trees).
struct roundOneModel
{
  int label = 0;
  std::string paramSha256;
  std::string learnerSha256;
  bool operator==(const roundOneModel & other) const
  {
    return label == other.label && paramSha256 == other.paramSha256 && learnerSha256 == other.learnerSha256;
  }
};

struct modelRecord
{
  std::string orientation;
  /// trainMend --reorient: the subjects were held as `orientation` whatever
  /// their files' orientations. The file names it only then.
  bool reoriented = false;
  int subjects = 0;
  std::vector<featureScale> features;
  /// 2 for the second round of trainMend --rounds 2, whose record then names
  /// the first round's prefix and the digests of its labels' model files as
  /// they were when it was trained (ascending labels); 1, and the file says
  /// nothing of rounds, otherwise.
  int round = 1;
  std::string roundOnePrefix;
  std::vector<roundOneModel> roundOneModels;
  /// trainMend --learner trees: "trees" and the trainer's settings by name,
  /// which the file names for the record; empty for the stumps, whose record
  /// names no learner. No check reads them.
  std::string learner;
  std::vector<std::pair<std::string, double>> learnerSettings;
};

/// How near 1 a foreground mean must be for a normMend image.
constexpr double normalisedTolerance = 0.01;

/// How far outside the training range a foreground mean must lie to be
/// warned about: beyond farFactor times the range's bounds, away from it.
constexpr double farFactor = 4.0;

/// The means within which a subject's feature image is taken as alike:
/// [min / farFactor, max * farFactor] for positive bounds, each bound moved
/// away from the range by the same factor otherwise (min * farFactor,
/// max / farFactor).
std::array<double, 2>
acceptedMeans(const featureScale & scale);

/// True when `mean` (finite) lies outside acceptedMeans of a scale with a range.
bool
farOutside(const featureScale & scale, double mean);

/// "<prefix>-trainMend-subjects.json"
std::string
modelRecordFileName(const std::string & modelPrefix);

/// The record as its file holds it: JSON with two-space indentation.
std::string
modelRecordJson(const modelRecord & record);

/// Reads the record under `modelPrefix` into `record`; false when there is
/// none (a model of an earlier version). A file that cannot be read or is not
/// a record throws MendError "model record '<file>' is damaged: <why>; ...".
bool
readModelRecord(const std::string & modelPrefix, modelRecord & record);

/// The same from a text, as if it were the content of `fileName`.
modelRecord
parseModelRecord(const std::string & text, const std::string & fileName);

} // namespace mend
