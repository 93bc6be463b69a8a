// What labelMend tells about the model files it did not find: a label whose
// model is half there, and a run in which no label had a model.
#pragma once

#include <set>
#include <string>

namespace mend
{

/// For a label above 0 whose model is half there (one of its two files opens:
/// the param file, or its learner file, the weak-learner or the tree file,
/// the other is missing, unreadable or a folder): one line naming the label and
/// the missing file, without line end. "" when both or neither open.
std::string
halfModelWarning(const std::string & modelPrefix, int label);

/// For a label whose commit marker is there (a trainMend run was interrupted
/// while it moved the label's files): one line saying so, and whether the
/// label is corrected all the same (`corrected`: both files opened, which are
/// then one run's pair) or not; no line end. "" when there is no marker.
std::string
interruptedCommitWarning(const std::string & modelPrefix, int label, bool corrected);

/// The labels that have a model file of either kind, or a commit marker, under a prefix, from one
/// listing of its folder, so that a run over many labels without models need
/// not look for two more files per label.
class modelFileLabels
{
public:
  explicit modelFileLabels(const std::string & modelPrefix);
  /// False only when the listing showed no file of `label` under the prefix;
  /// true when it did or when the folder could not be listed.
  bool mayHaveFiles(int label) const;

private:
  std::set<int> m_Labels;
  bool m_Listed = false;
};

/// For a run in which no label from 0 to `maxLabel` had a model: one line
/// naming the prefix and the model prefixes in its folder, nearest (by edit
/// distance) first, or saying that the folder holds none; when the prefix's
/// own models are all of labels above `maxLabel`, saying so and naming
/// `segmentationFile` instead. No line end.
std::string
missingModelsWarning(const std::string & modelPrefix, int maxLabel, const std::string & segmentationFile);

} // namespace mend
