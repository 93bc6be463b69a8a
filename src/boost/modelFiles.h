// Model files of a label: their names, the param and weak-learner files, and
// the in-memory model they are read into.
#pragma once

#include "boost/sampleSettings.h"

#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace mend
{

/// The model of one label: five param-file integers (the sample settings it was
/// trained with, dilateR and the patch radii, then the feature-image count) and
/// four parallel learner arrays. A model is its sample settings plus the rest,
/// so it can be handed to whatever prepares a label.
struct labelModel : sampleSettings
{
  int trainedFeatureImages = 0;
  std::vector<int> featureID;
  std::vector<double> alpha;
  std::vector<int> sign;
  std::vector<double> threshold;
};

/// "<prefix>-AdaBoostResults-param-Tlabel<label>"
std::string
paramFileName(const std::string & modelPrefix, int label);

/// "<prefix>-AdaBoostResults-Tlabel<label>"
std::string
weakLearnerFileName(const std::string & modelPrefix, int label);

/// True when label 0's param file can be opened for reading; nothing is read.
bool
probeLabelZeroModel(const std::string & modelPrefix);

/// Reads both model files of `label` into `model`, printing the file names, the
/// mismatch warning (when `featurePatternCount` differs from the trained count)
/// and "#weak learners: T". Returns false when either file cannot be opened.
/// A damaged file (fewer than five param integers, negative patch radii, a cut
/// or non-finite learner record) throws MendError naming the file and line.
bool
loadLabelModel(const std::string & modelPrefix,
               int label,
               int featurePatternCount,
               labelModel & model,
               std::ostream & out);

/// Writes a param file: the five integers separated by single blanks and a line
/// feed, completely or not at all. Throws MendError when it cannot.
void
writeParamFile(const std::string & fileName, const labelModel & params);

/// For a label above 0 whose model is half there (one of its two files opens,
/// the other is missing, unreadable or a folder): one line naming the label and
/// the missing file, without line end. "" when both or neither open.
std::string
halfModelWarning(const std::string & modelPrefix, int label);

/// The labels that have a model file of either kind under a prefix, from one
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
/// distance) first, or saying that the folder holds none. No line end.
std::string
missingModelsWarning(const std::string & modelPrefix, int maxLabel);

class temporaryFile;

/// "<prefix>-trainMend-commit-Tlabel<label>": the marker trainMend keeps while
/// it moves a label's two model files into place.
std::string
commitMarkerFileName(const std::string & modelPrefix, int label);

/// The marker's text for the learners in `learnerFile` and these params: the
/// param file text and the size and FNV-1a hash of the learner file.
std::string
commitMarkerText(const std::string & learnerFile, const labelModel & params);

/// Moves a label's new model into place: the finished learners (`learners`)
/// and the param file written from `params`. A marker holding the new param
/// text and the identity of the new learners is written first and removed
/// last, and the old param file goes before the new learners arrive, so an
/// interrupted commit leaves a state that recoverModelCommits can tell apart:
/// the new learners are in place (the param file is then written from the
/// marker), or they are not (the old pair is kept, or the old learners that
/// lost their param file are removed). Learners and params of different runs
/// are never paired. Throws MendError when a step fails.
void
commitModelFiles(const std::string & modelPrefix, int label, temporaryFile & learners, const labelModel & params);

/// Finishes or undoes every commit under `modelPrefix` that an interrupted
/// trainMend left behind (a marker file), printing one warning line per label
/// to `err`. Throws MendError naming a marker it cannot read or act on.
void
recoverModelCommits(const std::string & modelPrefix, std::ostream & err);

} // namespace mend
