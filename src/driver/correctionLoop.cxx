// The one loop of a correction run, from the host read to "finished..".
#include "driver/correctionLoop.h"

#include "common/voxelChecks.h"
#include "driver/commandLine.h"
#include "driver/correctionRun.h"
#include "driver/exclusion.h"
#include "driver/recordCheck.h"

#include <string>

namespace mend
{

namespace
{

// The host as read, with no reader left holding a second copy of its voxels.
VolumePointer
readHostSegmentation(const char * fileName)
{
  auto reader = VolumeReader::New();
  readVolumeWith(reader, fileName);
  VolumePointer host = reader->GetOutput();
  host->DisconnectPipeline();
  return host;
}

} // namespace

int
runCorrectionLoop(int argc,
                  const char * const argv[],
                  std::ostream & out,
                  std::ostream & err,
                  correctionVolumes & volumes)
{
  auto imageWriter = VolumeWriter::New();
  auto exclusionReader = VolumeReader::New();
  RunOptions options;

  out << argv[1] << std::endl;
  VolumePointer hostSegmentation = readHostSegmentation(argv[1]);
  const auto hostSize = hostSegmentation->GetLargestPossibleRegion().GetSize();
  out << static_cast<int>(hostSize[0]) << ":" << static_cast<int>(hostSize[1]) << ":" << static_cast<int>(hostSize[2])
      << std::endl;

  // Options are looked at only after the host is read: its two lines come
  // first even when the command line is then refused.
  if (parseCommandLine(argc, argv, options, out, err) != 0)
  {
    return -1;
  }
  checkPatterns(options);
  // Before any volume is made: a stray large value would start hours of
  // empty labels, and labels above 2^24 could not be told apart anyway.
  const int maxLabel = findLargestLabel(*hostSegmentation, "segmentation", options.segmentationFile);
  // Every label up to the largest prints its line, held by the host or not:
  // above the bound the lines alone would take minutes and hundreds of MB.
  requireWalkableLargestLabel(maxLabel,
                              "segmentation",
                              options.segmentationFile,
                              "relabel it with labels from 0 to " + std::to_string(largestWalkedLabel));
  checkSubjectAgainstRecord(options, *hostSegmentation, maxLabel, err);
  volumes.checkBeforeVolumes(options, *hostSegmentation, maxLabel);

  // Without a label-0 model every voxel starts as label 0 at 0.5, so another
  // label must beat an even chance to take it.
  const bool labelZeroHasModel = probeLabelZeroModel(options.modelPrefix);
  volumes.makeVolumes(options, *hostSegmentation, maxLabel, labelZeroHasModel ? 0.0f : 0.5f);

  out << "label #: " << maxLabel << std::endl;

  std::vector<int> modelledLabels;
  std::time_t labelStartTime = std::time(nullptr);

  const labelFilePatterns patterns{
    options.featurePatterns, options.maskFlag, options.maskPattern, options.posteriorPattern
  };
  const modelFileLabels modelFiles(options.modelPrefix);
  // An exclusion volume already cleared for a label without an image need not
  // be cleared again for the next such label.
  bool exclusionClear = false;
  // Ascending order matters: ties go to the earlier label.
  for (int label = 0; label <= maxLabel; ++label)
  {
    // The exclusion image is read before the model is looked for, so a bad
    // file stops the run even at a label without a model.
    if (Volume * exclusion = volumes.exclusionVolume())
    {
      const auto entry = options.exclusionFiles.find(label);
      const bool hasImage = entry != options.exclusionFiles.end() && !entry->second.empty();
      if (hasImage || !exclusionClear)
      {
        loadExclusionVolume(label, options.exclusionFiles, exclusionReader, exclusion, out);
      }
      exclusionClear = !hasImage;
    }
    out << "Tlabel  " << label << std::endl;
    labelModel model;
    // The folder's one listing shows no file of the label: both opens would
    // fail, and for thousands of labels they cost more than the lines.
    if (!modelFiles.mayHaveFiles(label))
    {
      continue;
    }
    if (!loadLabelModel(options.modelPrefix, label, static_cast<int>(options.featurePatterns.size()), model, out))
    {
      // The skip stays (label 0's param file alone is meaningful), but a
      // label that lost one of its files must not vanish without a word.
      const std::string warning = modelFiles.mayHaveFiles(label) ? halfModelWarning(options.modelPrefix, label) : "";
      if (!warning.empty())
      {
        err << warning << std::endl;
      }
      continue;
    }
    requireSizableFeatureVector(options, label, model);
    modelledLabels.push_back(label);
    volumes.correctLabel(label, model, patterns, *hostSegmentation, imageWriter, labelStartTime, out);
  }

  const VolumePointer correctedLabels = volumes.correctedLabels(hostSegmentation);

  if (modelledLabels.empty())
  {
    // A mistyped prefix: the documented all-0 output, but not in silence.
    err << missingModelsWarning(options.modelPrefix, maxLabel) << std::endl;
  }

  if (options.useIcm)
  {
    out << "start ICM MRF optimization..." << std::endl;
    // Without a label-0 model the decisions give label 0 every voxel that no
    // label raised above the starting 0.5, so label 0 holds a posterior of 0.5
    // everywhere. ICM has to see that candidate too: left out, it would hand
    // every background voxel of a label's region to the best label, however
    // unlikely, and even beta 0 would change the decisions.
    std::vector<int> icmCandidates = modelledLabels;
    const bool labelZeroAtHalf = !labelZeroHasModel && (modelledLabels.empty() || modelledLabels.front() != 0);
    if (labelZeroAtHalf)
    {
      icmCandidates.insert(icmCandidates.begin(), 0);
    }
    volumes.regularise(correctedLabels,
                       maxLabel,
                       icmCandidates,
                       labelZeroAtHalf,
                       static_cast<double>(options.icmBeta),
                       options.icmIterations,
                       out);
  }

  out << "saving corrected segmentation to " << options.outputFile << std::endl;
  writeVolumeCompletely(imageWriter, correctedLabels, options.outputFile);
  out << "finished.." << std::endl;
  return 0;
}

} // namespace mend
