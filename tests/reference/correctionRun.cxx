// The correction run by the plain rule: the run's loop over volumes where
// every label reads its own images, builds its regions over the whole volume
// and keeps a full-size posterior map to the end of the run; ICM reads the
// table of full maps.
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
#include "driver/correctionLoop.h"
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

// The plain rule's volumes: the working volumes at full size, a fresh read of
// every label's images, and a full-size posterior map for every modelled
// label, kept in the table ICM reads.
class fullVolumes : public correctionVolumes
{
public:
  void checkBeforeVolumes(const RunOptions &, const Volume &, int) override {}

  void makeVolumes(const RunOptions &, const Volume & hostSegmentation, int, float startPosterior) override
  {
    m_Volumes.correctedLabels = createVolumeLike(hostSegmentation);
    m_Volumes.bestPosterior = createVolumeLike(hostSegmentation);
    m_Volumes.exclusionVolume = createVolumeLike(hostSegmentation);
    m_Volumes.dilatedForeground = createVolumeLike(hostSegmentation);
    m_Volumes.labelRoi = createVolumeLike(hostSegmentation);
    m_Volumes.bestPosterior->FillBuffer(startPosterior);
    m_Volumes.correctedLabels->FillBuffer(0.0f);
  }

  Volume * exclusionVolume() override { return m_Volumes.exclusionVolume; }

  bool correctLabel(int label,
                    const labelModel & model,
                    const labelFilePatterns & patterns,
                    const Volume & hostSegmentation,
                    VolumeWriter * imageWriter,
                    std::time_t & labelStartTime,
                    std::ostream & out) override
  {
    return mend::correctLabel(label,
                              model,
                              patterns,
                              hostSegmentation,
                              m_MaskReader,
                              imageWriter,
                              m_Volumes,
                              m_PosteriorMaps,
                              labelStartTime,
                              out);
  }

  VolumePointer correctedLabels(VolumePointer &) override { return m_Volumes.correctedLabels; }

  void regularise(Volume * labels,
                  int maxLabel,
                  const std::vector<int> & candidates,
                  bool labelZeroAtHalf,
                  double beta,
                  int sweepLimit,
                  std::ostream & out) override
  {
    posteriorMapTable icmMaps = m_PosteriorMaps;
    if (labelZeroAtHalf)
    {
      icmMaps[0.0f] = createFilledVolumeLike(*labels, 0.5f);
    }
    MRF_ICM(labels, icmMaps, maxLabel, candidates, beta, sweepLimit, out);
  }

private:
  VolumeReader::Pointer m_MaskReader = VolumeReader::New();
  workingVolumes m_Volumes;
  posteriorMapTable m_PosteriorMaps;
};

int
runAfterArgumentCheck(int argc, const char * const argv[], std::ostream & out, std::ostream & err)
{
  fullVolumes volumes;
  return runCorrectionLoop(argc, argv, out, err, volumes);
}

} // namespace

int
runCorrectionReference(int argc, const char * const argv[], std::ostream & out, std::ostream & err)
{
  return runCorrectionWith(runAfterArgumentCheck, argc, argv, out, err);
}

} // namespace mend
