// The provenance file of a training run: what was trained from what, and how well.
#pragma once

#include "common/provenanceFacts.h"
#include "train/manifest.h"
#include "train/trainOptions.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mend
{

/// What became of one label.
struct labelOutcome
{
  int label = 0;
  std::int64_t samples = 0;
  std::int64_t positive = 0;
  std::int64_t negative = 0;
  std::int64_t NFeature = 0;
  bool trained = false;
  std::string weakLearnerFile;
  /// Set instead of weakLearnerFile for a label trained with --learner trees.
  std::string treeFile;
  std::string paramFile;
  /// errorRatio of the last record as the weak-learner file holds it; "" when not trained.
  std::string trainingError;
  /// The trees' training log-loss after the last tree (%g); "" for stumps.
  std::string trainingLogLoss;
  /// Why the label got no model; "" when trained.
  std::string reason;
};

/// The context of a run over `manifest` and `labels` that starts now, with
/// the checksums of the manifest and of every subject's host, manual, mask
/// and feature files of the labels trained (MendError naming a file that
/// cannot be read).
runContext
startRunContext(const trainingManifest & manifest, const std::vector<int> & labels);

/// The provenance document, JSON with two-space indentation. `complete` is
/// false while labels are still to come. File names are cited absolute. Strings (file names, the command
/// line) are taken as UTF-8; a byte that is not part of a well-formed UTF-8
/// sequence becomes U+FFFD, so the file stays valid JSON whatever the names hold.
std::string
provenanceJson(const trainOptions & options,
               const trainingManifest & manifest,
               const std::vector<int> & labels,
               unsigned int threads,
               const std::vector<labelOutcome> & outcomes,
               bool complete,
               const runContext & context);

/// "<prefix>-trainMend.json"
std::string
provenanceFileName(const std::string & outputPrefix);

} // namespace mend
