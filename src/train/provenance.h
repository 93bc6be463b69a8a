// The provenance file of a training run: what was trained from what, and how well.
#pragma once

#include "train/manifest.h"
#include "train/trainOptions.h"

#include <cstdint>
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
  std::int64_t featureCount = 0;
  bool trained = false;
  std::string weakLearnerFile;
  std::string paramFile;
  /// errorRatio of the last record as the weak-learner file holds it; "" when not trained.
  std::string trainingError;
  /// Why the label got no model; "" when trained.
  std::string reason;
};

/// A JSON string literal for `text`: quotes, backslashes and control
/// characters escaped; bytes that are not UTF-8 become U+FFFD.
std::string
jsonString(const std::string & text);

/// The provenance document. `complete` is false while labels are still to come.
std::string
provenanceJson(const trainOptions & options,
               const trainingManifest & manifest,
               const std::vector<int> & labels,
               unsigned int threads,
               const std::vector<labelOutcome> & outcomes,
               bool complete);

/// "<prefix>-trainMend.json"
std::string
provenanceFileName(const std::string & outputPrefix);

} // namespace mend
