// The correction run: labelMend from argument check to "finished..".
#include "driver/correctionRun.h"

#include "boost/modelFiles.h"
#include "common/filePaths.h"
#include "common/guardedRun.h"
#include "common/imageFiles.h"
#include "common/memoryInfo.h"
#include "common/mendError.h"
#include "common/quotedText.h"
#include "common/volume.h"
#include "common/voxelChecks.h"
#include "correct/featureVector.h"
#include "correct/labelCorrection.h"
#include "correct/labelPattern.h"
#include "driver/commandLine.h"
#include "driver/exclusion.h"
#include "driver/runOptions.h"
#include "spatial/icm.h"

#include <algorithm>
#include <ctime>
#include <dirent.h>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace mend
{

namespace
{

// The whole memory a run holds at its peak, against what this process may
// use, before any working store is made, counted in bytes per host voxel and
// rounded up to whole float volumes. While the labels run: the host, the
// feature images and the mask, the exclusion volume and its reader's image
// (with -x), a full map while one is written (-p), with -mrf the map of every
// label that has a model under the prefix (counted full size, though only its
// region's box is kept), else the current label's map; the best posteriors
// and labels (4 bytes and the label width, for a box that may be the whole
// grid), the two region masks and the dilation's scratch (1 byte each), and
// the second copy a read by the image library briefly holds (not made for
// float NIfTI images, but counted for any file). At the write (and ICM): the
// maps, the labels and the written float image.
void
requireMemoryForRun(const RunOptions & options, const Volume & hostSegmentation, int maxLabel)
{
  const std::string paramStem = paramFileName(options.modelPrefix, 0);
  const std::string stem = paramStem.substr(0, paramStem.size() - 1);
  const std::string folder = folderToOpen(stem);
  const std::string lead = baseNameOf(stem);
  std::uint64_t maps = 0;
  if (!options.useIcm)
  {
    // Without ICM a label's map goes when the label is done.
  }
  else if (DIR * dir = opendir(folder.c_str()))
  {
    while (const dirent * entry = readdir(dir))
    {
      const std::string name = entry->d_name;
      if (name.size() > lead.size() && name.size() <= lead.size() + 10 && name.compare(0, lead.size(), lead) == 0 &&
          name.find_first_not_of("0123456789", lead.size()) == std::string::npos &&
          std::stod(name.substr(lead.size())) <= static_cast<double>(maxLabel))
      {
        ++maps;
      }
    }
    closedir(dir);
  }
  const std::uint64_t labelBytes = maxLabel <= 0xff ? 1 : maxLabel <= 0xffff ? 2 : 4;
  const std::uint64_t floatImages = 1 + (options.exclusionFiles.empty() ? 0 : 2) + options.featurePatterns.size() +
                                    (options.maskFlag ? 1 : 0) + (options.posteriorPattern.empty() ? 0 : 1) + maps +
                                    (options.useIcm ? 0 : 1);
  const std::uint64_t duringLabels = 4 * floatImages + 4 + labelBytes + 3 + 4;
  const std::uint64_t atWrite = 4 * (maps + 1) + labelBytes;
  const std::uint64_t volumes = (std::max(duringLabels, atWrite) + 3) / 4;
  const std::uint64_t volumeBytes = hostSegmentation.GetLargestPossibleRegion().GetNumberOfPixels() * sizeof(float);
  const std::uint64_t need = volumes * volumeBytes;
  const std::string shortfall = memoryShortfall(
    need, std::to_string(volumes) + " volumes of " + sizeText(hostSegmentation) + " voxels", usableMemoryBytes());
  if (!shortfall.empty())
  {
    throw MendError("segmentation '" + options.segmentationFile + "': this run " + shortfall);
  }
}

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

// A volume of the host's geometry with no voxels yet: the written image's
// frame, kept while the host itself goes.
VolumePointer
frameLike(const Volume & host)
{
  VolumePointer frame = Volume::New();
  frame->SetRegions(host.GetLargestPossibleRegion());
  frame->SetSpacing(host.GetSpacing());
  frame->SetOrigin(host.GetOrigin());
  frame->SetDirection(host.GetDirection());
  return frame;
}

int
runAfterArgumentCheck(int argc, const char * const argv[], std::ostream & out, std::ostream & err)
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
  if (parseCommandLine(argc, argv, options, out) != 0)
  {
    return -1;
  }
  checkPatterns(options);
  // Before any volume is made: a stray large value would start hours of
  // empty labels, and labels above 2^24 could not be told apart anyway.
  const int maxLabel = findLargestLabel(*hostSegmentation, "segmentation", options.segmentationFile);
  // The output name and folder, and the memory of the whole run, before any work.
  checkOutputImage(options.outputFile);
  if (!options.posteriorPattern.empty())
  {
    checkOutputImage(expandLabelPattern(options.posteriorPattern, 0));
  }
  requireMemoryForRun(options, *hostSegmentation, maxLabel);

  // Without a label-0 model every voxel starts as label 0 at 0.5, so another
  // label must beat an even chance to take it. The store of the decisions is
  // made at the first modelled label, after its images are read: reading an
  // image other than a float NIfTI one briefly needs a second copy of it.
  const bool labelZeroHasModel = probeLabelZeroModel(options.modelPrefix);
  runVolumes volumes(hostSize, maxLabel, labelZeroHasModel ? 0.0f : 0.5f);
  // Without -x no label has an exclusion region: the decisions then read no
  // exclusion volume at all.
  if (!options.exclusionFiles.empty())
  {
    volumes.exclusionVolume = createVolumeLike(*hostSegmentation);
  }

  out << "label #: " << maxLabel << std::endl;

  // Posterior maps are kept, each for its label's region box, only for ICM;
  // without -mrf a map lives until it is saved.
  boxPosteriorTable posteriorMaps;
  correctionCache cache;
  std::vector<int> modelledLabels;
  std::time_t labelStartTime = std::time(nullptr);

  const labelFilePatterns patterns{
    options.featurePatterns, options.maskFlag, options.maskPattern, options.posteriorPattern
  };
  const modelFileLabels modelFiles(options.modelPrefix);
  // Ascending order matters: ties go to the earlier label.
  for (int label = 0; label <= maxLabel; ++label)
  {
    // The exclusion image is read before the model is looked for, so a bad
    // file stops the run even at a label without a model.
    if (volumes.exclusionVolume)
    {
      loadExclusionVolume(label, options.exclusionFiles, exclusionReader, volumes.exclusionVolume, out);
    }
    out << "Tlabel  " << label << std::endl;
    labelModel model;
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
    boxPosteriorMap posteriorMap =
      correctLabelInBox(label, model, patterns, *hostSegmentation, imageWriter, volumes, cache, labelStartTime, out);
    if (options.useIcm)
    {
      posteriorMaps[static_cast<float>(label)] = std::move(posteriorMap);
    }
  }

  // What only the labels needed goes before ICM and the write: the feature
  // images, the masks, the posteriors and the host itself; the written
  // image is made from the labels only then.
  cache = correctionCache{};
  volumes.exclusionVolume = nullptr;
  volumes.labelRoi = boxMask{};
  volumes.dilatedForeground = boxMask{};
  volumes.decisions.releasePosteriors();
  VolumePointer correctedLabels = frameLike(*hostSegmentation);
  hostSegmentation = nullptr;
  correctedLabels->Allocate();
  volumes.decisions.fillLabelVolume(*correctedLabels);
  volumes.decisions = decisionStore(hostSize, 0, 0.0f);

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
    if (!labelZeroHasModel && (modelledLabels.empty() || modelledLabels.front() != 0))
    {
      boxPosteriorMap everywhereHalf;
      everywhereHalf.outside = 0.5f;
      posteriorMaps[0.0f] = std::move(everywhereHalf);
      icmCandidates.insert(icmCandidates.begin(), 0);
    }
    MRF_ICMBoxes(correctedLabels,
                 posteriorMaps,
                 maxLabel,
                 icmCandidates,
                 static_cast<double>(options.icmBeta),
                 options.icmIterations,
                 out);
  }

  out << "saving corrected segmentation to " << options.outputFile << std::endl;
  writeVolumeCompletely(imageWriter, correctedLabels, options.outputFile);
  out << "finished.." << std::endl;
  return 0;
}

} // namespace

// Every -f, -m and -p pattern is checked before the first label, so a bad one
// stops the run before any posterior map is written.
void
checkPatterns(const RunOptions & options)
{
  for (const std::string & pattern : options.featurePatterns)
  {
    checkLabelPattern(pattern);
  }
  if (options.maskFlag)
  {
    checkLabelPattern(options.maskPattern);
  }
  if (!options.posteriorPattern.empty())
  {
    checkLabelPattern(options.posteriorPattern);
  }
}

// Patch radii that give an absurd feature count are refused before the label's
// images are read, naming the label and its param file.
void
requireSizableFeatureVector(const RunOptions & options, int label, const labelModel & model)
{
  try
  {
    computeFeatureCount(model, static_cast<int>(options.featurePatterns.size()));
  }
  catch (const MendError & error)
  {
    throw MendError("label " + std::to_string(label) + ", model param file '" +
                    escapeControlBytes(paramFileName(options.modelPrefix, label)) + "': " + error.what());
  }
}

// labelMend's own form of the guarded entry: its messages among the progress
// lines on standard output, an ITK exception in ITK's full printout, -1 for
// every failure.
guardPolicy
labelMendPolicy()
{
  guardPolicy policy = toolPolicy("labelMend");
  policy.messages = guardPolicy::channel::out;
  policy.success = 0;
  policy.failure = -1;
  policy.usage = -1;
  policy.ownMessages = guardPolicy::wording::asThrown;
  policy.itk = guardPolicy::itkForm::printout;
  policy.outOfMemory = "not enough memory for the images of this run";
  return policy;
}

int
runCorrectionWith(correctionBody body, int argc, const char * const argv[], std::ostream & out, std::ostream & err)
{
  const guardPolicy policy = labelMendPolicy();
  return runGuarded(policy,
                    out,
                    err,
                    [&]()
                    {
                      if (argc <= 3)
                      {
                        // A program started without even its own name gets the plain name.
                        printUsage(argc > 0 && argv[0] != nullptr ? argv[0] : "labelMend", err);
                        return policy.usage;
                      }
                      return body(argc, argv, out, err);
                    });
}

int
runCorrection(int argc, const char * const argv[], std::ostream & out, std::ostream & err)
{
  return runCorrectionWith(runAfterArgumentCheck, argc, argv, out, err);
}

} // namespace mend
