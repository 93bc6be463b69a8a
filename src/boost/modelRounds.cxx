// A model of two rounds: the second round's prefix and the first round's identity.
#include "boost/modelRounds.h"

#include "boost/modelFileFormats.h"
#include "boost/modelFolderListing.h"
#include "common/sha256.h"

namespace mend
{

// Answers questions about a model prefix from a fresh folder listing per call: which labels have
// either or both of their files, and the hashes that identify each complete label.
std::string
roundTwoPrefix(const std::string & modelPrefix)
{
  return modelPrefix + "-round2";
}

std::vector<int>
labelsWithAnyModelFile(const std::string & modelPrefix)
{
  std::vector<int> labels;
  // Nothing is sorted here, so the ascending order promised to callers rests on the order in which
  // the listing holds its labels.
  for (const auto & entry : listModelFolder(modelPrefix).labels)
  {
    if (entry.second.param || entry.second.anyLearners())
    {
      labels.push_back(entry.first);
    }
  }
  return labels;
}

std::vector<int>
labelsWithBothModelFiles(const std::string & modelPrefix)
{
  std::vector<int> labels;
  for (const auto & entry : listModelFolder(modelPrefix).labels)
  {
    if (entry.second.param && entry.second.anyLearners())
    {
      labels.push_back(entry.first);
    }
  }
  return labels;
}

std::vector<roundOneModel>
roundOneModelsOf(const std::string & modelPrefix)
{
  std::vector<roundOneModel> models;
  for (const auto & entry : listModelFolder(modelPrefix).labels)
  {
    if (entry.second.param && entry.second.anyLearners())
    {
      const int label = entry.first;
      // Trees win when a label has both kinds of learner file, so exactly one learner file is
      // hashed per label.
      const learnerKind kind = entry.second.trees ? learnerKind::trees : learnerKind::stumps;
      // Both files are read after the listing was taken, so one that has become unreadable since
      // then ends the whole call with an error rather than a shorter list.
      models.push_back({ label,
                         fileSha256Hex(paramFileName(modelPrefix, label)),
                         fileSha256Hex(learnerFileName(modelPrefix, label, kind)) });
    }
  }
  return models;
}

} // namespace mend
