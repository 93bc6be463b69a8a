// The files of a correction run: posterior-map names and outputs kept apart from inputs.
#include "driver/runFiles.h"

#include "boost/modelFiles.h"
#include "boost/modelFolderListing.h"
#include "boost/modelRecord.h"
#include "common/filePaths.h"
#include "common/imageFiles.h"
#include "common/mendError.h"
#include "common/quotedText.h"
#include "common/sameFile.h"
#include "common/voxelChecks.h"
#include "correct/labelPattern.h"

#include <map>
#include <string>

namespace mend
{

std::vector<int>
labelsWithModelFiles(const std::string & modelPrefix, int maxLabel)
{
  // A param file and a learner file of one kind; of both kinds, which no
  // run could choose between, the run is refused before any work.
  auto hasBoth = [&](int label)
  {
    if (!isRegularFile(paramFileName(modelPrefix, label)))
    {
      return false;
    }
    const bool stumps = isRegularFile(weakLearnerFileName(modelPrefix, label));
    const bool trees = isRegularFile(treeFileName(modelPrefix, label));
    if (stumps && trees)
    {
      throw MendError(twoLearnerFilesMessage(modelPrefix, label));
    }
    return stumps || trees;
  };
  std::vector<int> labels;
  const modelFolderListing listing = listModelFolder(modelPrefix);
  if (!listing.complete())
  {
    // Without a listing every label is looked for by its own names.
    for (int label = 0; label <= maxLabel; ++label)
    {
      if (hasBoth(label))
      {
        labels.push_back(label);
      }
    }
    return labels;
  }
  // The listing reads "Tlabel07" as label 7 too: the label's own names decide.
  for (const auto & [label, files] : listing.labels)
  {
    if (label >= 0 && label <= maxLabel && files.param && files.anyLearners() && hasBoth(label))
    {
      labels.push_back(label);
    }
  }
  return labels;
}

void
checkRunFiles(const RunOptions & options, const std::vector<int> & modelled)
{
  std::vector<runFile> inputs{ { "segmentation", options.segmentationFile },
                               { "model record", modelRecordFileName(options.modelPrefix) } };
  for (const auto & [label, fileName] : options.exclusionFiles)
  {
    inputs.push_back({ "exclusion image of label " + std::to_string(label), fileName });
  }
  std::vector<runFile> outputs{ { "output image", options.outputFile } };
  std::map<std::string, int> mapLabels;
  std::string repeatedMap;
  for (int label : modelled)
  {
    const std::string of = " of label " + std::to_string(label);
    inputs.push_back({ "model param file" + of, paramFileName(options.modelPrefix, label) });
    const std::string treeName = treeFileName(options.modelPrefix, label);
    if (isRegularFile(treeName))
    {
      inputs.push_back({ "model tree file" + of, treeName });
    }
    else
    {
      inputs.push_back({ "model weak-learner file" + of, weakLearnerFileName(options.modelPrefix, label) });
    }
    for (const std::string & pattern : options.featurePatterns)
    {
      inputs.push_back({ "feature image" + of, expandLabelPattern(pattern, label) });
    }
    if (options.maskFlag)
    {
      inputs.push_back({ "mask image" + of, expandLabelPattern(options.maskPattern, label) });
    }
    if (!options.posteriorPattern.empty())
    {
      const std::string map = expandLabelPattern(options.posteriorPattern, label);
      const auto [first, isNew] = mapLabels.emplace(map, label);
      if (!isNew)
      {
        repeatedMap = repeatedMap.empty()
                        ? "the -p pattern '" + escapeControlBytes(options.posteriorPattern) + "' names the one file '" +
                            escapeControlBytes(map) + "' for label " + std::to_string(first->second) + " and label " +
                            std::to_string(label) + ": give it a conversion such as %d for the label number"
                        : repeatedMap;
        continue;
      }
      // Each name that will be written, not label 0's: post%d/ may have a folder per modelled label only.
      checkOutputImage(map);
      outputs.push_back({ "posterior map" + of, map });
    }
  }
  // An input destroyed first: it is the graver fault.
  requireSeparateOutputs(inputs, outputs);
  if (!repeatedMap.empty())
  {
    // The maps would overwrite each other, the last one winning.
    throw MendError(repeatedMap);
  }
}

void
warnNotWholeLabels(const Volume & hostSegmentation, const std::string & fileName, std::ostream & err)
{
  const std::string notWhole = findNotWholeLabels(hostSegmentation, "segmentation", escapeControlBytes(fileName));
  if (!notWhole.empty())
  {
    err << "labelMend: warning: " << notWhole
        << "; such voxels belong to no label, so they become 0 unless a label's classifier takes them" << std::endl;
  }
}

} // namespace mend
