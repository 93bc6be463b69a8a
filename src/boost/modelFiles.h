// Model files of a label: their names, the param and weak-learner files, and
// the in-memory model they are read into.
#pragma once

#include "boost/sampleSettings.h"

#include <ostream>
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

} // namespace mend
