// The correction run by the plain rule: every label reads its own images,
// builds its regions over the whole volume and keeps a full-size posterior
// map to the end of the run; ICM reads the table of full maps.
#include "reference/correctionRun.h"

#include "boost/modelFiles.h"
#include "common/guardedRun.h"
#include "common/mendError.h"
#include "common/quotedText.h"
#include "common/volume.h"
#include "common/voxelChecks.h"
#include "correct/featureVector.h"
#include "correct/labelCorrection.h"
#include "correct/labelPattern.h"
#include "correct/regionOfInterest.h"
#include "correct/voxelDecisions.h"
#include "driver/commandLine.h"
#include "driver/correctionRun.h"
#include "driver/exclusion.h"
#include "driver/runOptions.h"
#include "reference/regionOfInterest.h"
#include "reference/voxelDecisions.h"
#include "spatial/icm.h"

#include <ctime>
#include <new>
#include <string>
#include <vector>

namespace mend
{

bool
correctLabel(int label,
             const labelModel & model,
             const labelFilePatterns & patterns,
             const Volume & hostSegmentation,
             VolumeReader * maskReader,
             VolumeWriter * imageWriter,
             workingVolumes & volumes,
             posteriorMapTable & posteriorMaps,
             std::time_t & labelStartTime,
             std::ostream & out)
{
  labelImages images = loadLabelImages(
    patterns.featurePatterns, patterns.maskFlag, patterns.maskPattern, label, maskReader, hostSegmentation, out);
  VolumePointer posteriorMap = createPosteriorMap(label, hostSegmentation, posteriorMaps);
  const labelPreparation preparation =
    prepareLabelRegion(label, model, hostSegmentation, images, volumes.labelRoi, volumes.dilatedForeground, out);
  if (preparation.roiVoxelCount == 0)
  {
    // Given up quietly: the map stays all zero in the table, no file, no
    // timing line, and the time spent goes to the next completed label.
    return false;
  }
  labelDecisionInputs inputs;
  inputs.label = label;
  inputs.model = &model;
  inputs.preparation = &preparation;
  inputs.hostSegmentation = &hostSegmentation;
  inputs.featureVolumes = &images.featureVolumes;
  decideVoxels(inputs, volumes, posteriorMap, out);
  savePosteriorMap(label, patterns.posteriorPattern, posteriorMap, imageWriter, out);
  printLabelTiming(label, labelStartTime, out);
  return true;
}

namespace
{

int
runAfterArgumentCheck(int argc, const char * const argv[], std::ostream & out, std::ostream & err)
{
  auto imageWriter = VolumeWriter::New();
  auto segmentationReader = VolumeReader::New();
  auto exclusionReader = VolumeReader::New();
  auto maskReader = VolumeReader::New();
  RunOptions options;

  out << argv[1] << std::endl;
  segmentationReader->SetFileName(argv[1]);
  segmentationReader->Update();
  VolumePointer hostSegmentation = segmentationReader->GetOutput();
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

  workingVolumes volumes;
  volumes.correctedLabels = createVolumeLike(*hostSegmentation);
  volumes.bestPosterior = createVolumeLike(*hostSegmentation);
  volumes.exclusionVolume = createVolumeLike(*hostSegmentation);
  volumes.dilatedForeground = createVolumeLike(*hostSegmentation);
  volumes.labelRoi = createVolumeLike(*hostSegmentation);

  // Without a label-0 model every voxel starts as label 0 at 0.5, so another
  // label must beat an even chance to take it.
  const bool labelZeroHasModel = probeLabelZeroModel(options.modelPrefix);
  volumes.bestPosterior->FillBuffer(labelZeroHasModel ? 0.0f : 0.5f);
  volumes.correctedLabels->FillBuffer(0.0f);

  out << "label #: " << maxLabel << std::endl;

  posteriorMapTable posteriorMaps;
  std::vector<int> modelledLabels;
  std::time_t labelStartTime = std::time(nullptr);

  const labelFilePatterns patterns{
    options.featurePatterns, options.maskFlag, options.maskPattern, options.posteriorPattern
  };
  // Ascending order matters: ties go to the earlier label.
  for (int label = 0; label <= maxLabel; ++label)
  {
    // The exclusion image is read before the model is looked for, so a bad
    // file stops the run even at a label without a model.
    loadExclusionVolume(label, options.exclusionFiles, exclusionReader, volumes.exclusionVolume, out);
    out << "Tlabel  " << label << std::endl;
    labelModel model;
    if (!loadLabelModel(options.modelPrefix, label, static_cast<int>(options.featurePatterns.size()), model, out))
    {
      // The skip stays (label 0's param file alone is meaningful), but a
      // label that lost one of its files must not vanish without a word.
      const std::string warning = halfModelWarning(options.modelPrefix, label);
      if (!warning.empty())
      {
        err << warning << std::endl;
      }
      continue;
    }
    requireSizableFeatureVector(options, label, model);
    modelledLabels.push_back(label);
    correctLabel(
      label, model, patterns, *hostSegmentation, maskReader, imageWriter, volumes, posteriorMaps, labelStartTime, out);
  }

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
    posteriorMapTable icmMaps = posteriorMaps;
    std::vector<int> icmCandidates = modelledLabels;
    if (!labelZeroHasModel && (modelledLabels.empty() || modelledLabels.front() != 0))
    {
      icmMaps[0.0f] = createFilledVolumeLike(*hostSegmentation, 0.5f);
      icmCandidates.insert(icmCandidates.begin(), 0);
    }
    MRF_ICM(volumes.correctedLabels,
            icmMaps,
            maxLabel,
            icmCandidates,
            static_cast<double>(options.icmBeta),
            options.icmIterations,
            out);
  }

  out << "saving corrected segmentation to " << options.outputFile << std::endl;
  writeVolumeCompletely(imageWriter, volumes.correctedLabels, options.outputFile);
  out << "finished.." << std::endl;
  return 0;
}

} // namespace

int
runCorrectionReference(int argc, const char * const argv[], std::ostream & out, std::ostream & err)
{
  return runCorrectionWith(runAfterArgumentCheck, argc, argv, out, err);
}

} // namespace mend
