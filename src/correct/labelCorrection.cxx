// The correction of one label, in the order of the run's output lines.
#include "correct/labelCorrection.h"

#include "correct/regionOfInterest.h"
#include "correct/voxelDecisions.h"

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

} // namespace mend
