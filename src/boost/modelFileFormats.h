// The two model files of a label: their names and layouts, the label-0 probe,
// the reader into the in-memory model and the param-file writer.
#pragma once

#include "boost/sampleSettings.h"
#include "boost/treeFile.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace mend
{

struct treeEnsemble;

/// The classifier a label's param file is paired with: discrete AdaBoost over
/// decision stumps in the weak-learner file, or gradient-boosted trees in the
/// tree file. The param file is the same for both.
enum class learnerKind
{
  stumps,
  trees
};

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
  /// Set for a label of the tree kind (the learner arrays are then empty);
  /// null for stumps.
  std::shared_ptr<const treeEnsemble> trees;
};

/// "<prefix>-AdaBoostResults-param-Tlabel<label>"
std::string
paramFileName(const std::string & modelPrefix, int label);

/// "<prefix>-AdaBoostResults-Tlabel<label>"
std::string
weakLearnerFileName(const std::string & modelPrefix, int label);

/// The name of the label's learner file of `kind`: weakLearnerFileName or
/// treeFileName (boost/treeFile.h).
std::string
learnerFileName(const std::string & modelPrefix, int label, learnerKind kind);

/// The one-line refusal of a label with learner files of both kinds under
/// the prefix, which no run can choose between.
std::string
twoLearnerFilesMessage(const std::string & modelPrefix, int label);

/// True when label 0's param file can be opened for reading; nothing is read.
bool
probeLabelZeroModel(const std::string & modelPrefix);

/// Reads both model files of `label` into `model`, printing the file names, the
/// mismatch warning (when `featurePatternCount` differs from the trained count)
/// and "#weak learners: T", or for a label of the tree kind (a tree file
/// instead of the weak-learner file) "#trees: N". Returns false when the param
/// file or both learner files cannot be opened; learner files of both kinds
/// throw MendError (twoLearnerFilesMessage).
/// A damaged file (fewer than five param integers, negative patch radii, a cut
/// or non-finite learner record) throws MendError naming the file and line.
bool
loadLabelModel(const std::string & modelPrefix,
               int label,
               int featurePatternCount,
               labelModel & model,
               std::ostream & out);

/// The text of a param file: the five integers separated by single blanks and
/// a line feed.
std::string
paramFileText(const labelModel & params);

/// "" when every patch radius of `params` is 0 or more, which is what a param
/// file must hold; otherwise the first negative one, as "<field> is <value>, a
/// patch radius must be 0 or more". The dilation radius may be negative.
std::string
patchRadiusFault(const sampleSettings & params);

/// Writes a param file (paramFileText), completely or not at all. Throws
/// MendError when it cannot, or when the reader would refuse the file.
void
writeParamFile(const std::string & fileName, const labelModel & params);

} // namespace mend
