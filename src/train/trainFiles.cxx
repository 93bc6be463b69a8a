// A training run's outputs against its inputs.
#include "train/trainFiles.h"

#include "boost/modelFiles.h"
#include "boost/modelFolderListing.h"
#include "boost/modelLock.h"
#include "boost/modelRecord.h"
#include "common/filePaths.h"
#include "common/sameFile.h"
#include "train/progress.h"
#include "train/provenance.h"

#include <set>
#include <string>

namespace mend
{

namespace
{

// The model files of `labels` that are there now. Every input must exist to
// be read, so a model file not yet written can be no input: only those on
// disk are compared, found by one listing of the folder instead of a look
// per label.
void
addExistingModelFiles(const std::string & prefix, const std::vector<int> & labels, std::vector<runFile> & outputs)
{
  const modelFolderListing listing = listModelFolder(prefix);
  const std::set<int> wanted(labels.begin(), labels.end());
  auto add = [&](int label)
  {
    const std::string of = " of label " + std::to_string(label);
    // A tree file goes too when the label is trained: a commit keeps only one kind.
    for (const runFile & file : { runFile{ "model param file" + of, paramFileName(prefix, label) },
                                  runFile{ "model weak-learner file" + of, weakLearnerFileName(prefix, label) },
                                  runFile{ "model tree file" + of, treeFileName(prefix, label) } })
    {
      if (pathExists(file.name))
      {
        outputs.push_back(file);
      }
    }
  };
  if (!listing.complete())
  {
    for (int label : labels)
    {
      add(label);
    }
    return;
  }
  for (const auto & entry : listing.labels)
  {
    if (wanted.count(entry.first) != 0)
    {
      add(entry.first);
    }
  }
}

} // namespace

void
checkTrainingOutputs(const trainOptions & options, const trainingManifest & manifest, const std::vector<int> & labels)
{
  std::vector<runFile> inputs{ { "manifest", manifest.fileName } };
  for (const trainingSubject & subject : manifest.subjects)
  {
    const std::string of = " of manifest line " + std::to_string(subject.line);
    inputs.push_back({ "host" + of, subject.host });
    inputs.push_back({ "manual segmentation" + of, subject.manual });
    // A pattern without a conversion names one file for every label: listed once.
    std::set<std::string> listed;
    for (int label : labels)
    {
      if (manifest.hasMask && listed.insert(maskFileName(subject, label)).second)
      {
        inputs.push_back({ "mask" + of, maskFileName(subject, label) });
      }
      for (std::size_t k = 0; k < subject.featurePatterns.size(); ++k)
      {
        const std::string name = featureFileName(subject, k, label);
        if (listed.insert(name).second)
        {
          inputs.push_back({ manifest.featureColumns[k] + of, name });
        }
      }
    }
  }
  std::vector<runFile> outputs{ { "log", trainLogFileName(options.outputPrefix) },
                                { "provenance file", provenanceFileName(options.outputPrefix) },
                                { "model record", modelRecordFileName(options.outputPrefix) },
                                { "run lock", runLockFileName(options.outputPrefix) },
                                { "commit lock", commitLockFileName(options.outputPrefix) } };
  addExistingModelFiles(options.outputPrefix, labels, outputs);
  requireSeparateOutputs(inputs, outputs);
}

} // namespace mend
