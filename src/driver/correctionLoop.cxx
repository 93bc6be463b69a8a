// The one loop of a correction run, from the host read to "finished..".
#include "driver/correctionLoop.h"

#include "common/labelOutputType.h"
#include "common/mendError.h"
#include "common/nullStream.h"
#include "common/parallel.h"
#include "common/quotedText.h"
#include "common/reorient.h"
#include "common/voxelChecks.h"
#include "correct/labelPattern.h"
#include "driver/commandLine.h"
#include "driver/correctionRun.h"
#include "driver/exclusion.h"
#include "driver/outputType.h"
#include "driver/recordCheck.h"
#include "driver/runFiles.h"
#include "driver/sidecar.h"

#include <optional>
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

// The files of the -f patterns that name one file for every label, as the
// command line will give them; none when it will be refused, or when its
// output cannot be written (that run holds the host alone when it stops).
std::vector<std::string>
sharedFeatureFiles(int argc, const char * const argv[])
{
  RunOptions options;
  std::vector<std::string> files;
  if (parseCommandLine(argc, argv, options, nullStream(), nullStream()) != 0 ||
      !outputImageFault(options.outputFile).empty())
  {
    return files;
  }
  for (const std::string & pattern : options.featurePatterns)
  {
    try
    {
      checkLabelPattern(pattern);
      const std::string file = expandLabelPattern(pattern, 0);
      if (file == expandLabelPattern(pattern, 1))
      {
        files.push_back(file);
      }
    }
    catch (const MendError &)
    {
      // checkPatterns refuses it in its turn.
    }
  }
  return files;
}

} // namespace

int
runCorrectionLoop(int argc,
                  const char * const argv[],
                  std::ostream & out,
                  std::ostream & err,
                  correctionVolumes & volumes,
                  const roundOneRun * roundOne)
{
  // The sidecar's start is the run's, before the host is read.
  const std::time_t started = std::time(nullptr);
  auto imageWriter = VolumeWriter::New();
  auto exclusionReader = VolumeReader::New();
  RunOptions options;

  out << argv[1] << std::endl;
  // The shared feature images are read while the host is read and checked;
  // a label takes them, and their failures, in its turn.
  if (featureReadAhead * ahead = volumes.readAhead())
  {
    ahead->start(sharedFeatureFiles(argc, argv));
  }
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
  // The voxel is named in the file's own order, before any reorientation.
  warnNotWholeLabels(*hostSegmentation, options.segmentationFile, err);
  const std::string modelOrientation = checkSubjectAgainstRecord(options, *hostSegmentation, maxLabel, err);
  // From here on the subject is held in the model's order; only the written
  // images go back to the host's own.
  std::optional<heldOrder> held;
  if (options.reorient)
  {
    held = heldOrderOf(*hostSegmentation,
                       modelOrientation.empty() ? canonicalOrientation : modelOrientation,
                       "segmentation '" + escapeControlBytes(options.segmentationFile) + "'");
    hostSegmentation = held->held(*hostSegmentation);
  }
  volumes.checkBeforeVolumes(options, *hostSegmentation, maxLabel);
  requireOutputTypeHoldsLabels(options, maxLabel);
  if (options.sidecar)
  {
    checkSidecarName(options, maxLabel);
  }

  // Model files are read under the prefix's read lock, one label at a time:
  // a trainMend commit then never moves a label's pair while it is read, and
  // never waits for more than one label's reading.
  modelReadLock modelReading(options.modelPrefix);
  // Without a label-0 model every voxel starts as label 0 at 0.5, so another
  // label must beat an even chance to take it.
  modelReading.acquire();
  const bool labelZeroHasModel = probeLabelZeroModel(options.modelPrefix);
  modelReading.release();
  volumes.makeVolumes(options, *hostSegmentation, maxLabel, labelZeroHasModel ? 0.0f : 0.5f);

  out << "label #: " << maxLabel << std::endl;

  std::vector<int> modelledLabels;
  correctionAccount account;
  std::time_t labelStartTime = std::time(nullptr);

  const labelFilePatterns patterns{ options.featurePatterns,  options.maskFlag,        options.maskPattern,
                                    options.posteriorPattern, held ? &*held : nullptr, volumes.readAhead() };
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
        loadExclusionVolume(label, options.exclusionFiles, exclusionReader, exclusion, out, held ? &*held : nullptr);
      }
      exclusionClear = !hasImage;
    }
    out << "Tlabel  " << label << std::endl;
    labelModel model;
    // The folder's one listing shows no file of the label (nor a commit
    // marker): both opens would fail, and for thousands of labels they cost
    // more than the lines.
    if (!modelFiles.mayHaveFiles(label))
    {
      continue;
    }
    modelReading.acquire();
    const bool loaded =
      loadLabelModel(options.modelPrefix, label, static_cast<int>(options.featurePatterns.size()), model, out);
    // The skip stays (label 0's param file alone is meaningful), but a label
    // that lost one of its files, or whose files an interrupted trainMend was
    // moving, must not vanish without a word.
    std::string warning = !loaded ? halfModelWarning(options.modelPrefix, label) : "";
    if (warning.empty())
    {
      warning = interruptedCommitWarning(options.modelPrefix, label, loaded);
    }
    modelReading.release();
    if (!warning.empty())
    {
      err << warning << std::endl;
    }
    if (!loaded)
    {
      continue;
    }
    requireSizableFeatureVector(options, label, model);
    modelledLabels.push_back(label);
    account.dilate.push_back(model.dilateR);
    if (model.trees)
    {
      account.treeLabels.insert(label);
    }
    if (volumes.correctLabel(label, model, patterns, *hostSegmentation, imageWriter, labelStartTime, out) &&
        !options.posteriorPattern.empty())
    {
      account.posteriorMapLabels.push_back(label);
    }
  }

  const VolumePointer correctedLabels = volumes.correctedLabels(hostSegmentation);

  if (modelledLabels.empty())
  {
    // A mistyped prefix: the documented all-0 output, but not in silence.
    err << missingModelsWarning(options.modelPrefix, maxLabel, options.segmentationFile) << std::endl;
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
  // Back in the host's own order when the subject was held in the model's.
  const VolumePointer written =
    held ? restoredVolume(*correctedLabels, held->order, *held->storedFrame) : correctedLabels;
  if (options.outputType == labelOutputType::float32)
  {
    writeVolumeCompletely(imageWriter, written, options.outputFile);
  }
  else
  {
    writeLabelVolumeCompletely(*written, options.outputFile, options.outputType);
  }
  // After the image is in place, so that a sidecar never describes an image
  // that is not there; a sidecar that fails leaves the image as written.
  if (options.sidecar)
  {
    out << "saving sidecar to " << sidecarFileName(options.outputFile) << std::endl;
    account.commandLine.assign(argv, argv + argc);
    account.context = runContextAt(started);
    account.maxLabel = maxLabel;
    account.labels = modelledLabels;
    account.threads = parallelThreadCount();
    if (roundOne != nullptr)
    {
      account.roundOneSegmentation = roundOne->segmentationFile;
      account.roundOnePrefix = roundOne->modelPrefix;
      account.roundOneLabels = roundOne->labels;
    }
    writeSidecar(options, account);
  }
  out << "finished.." << std::endl;
  return 0;
}

} // namespace mend
