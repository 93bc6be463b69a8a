// The voxel decisions of one label: classification of the eligible voxels,
// the competition with earlier labels, and the label's posterior map.
#pragma once

#include "boost/modelFiles.h"
#include "common/imageFiles.h"
#include "common/reorient.h"
#include "correct/decisionStore.h"
#include "correct/regionOfInterest.h"
#include "spatial/icm.h"

#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

namespace mend
{

/// Puts a new posterior map for `label`, all 0.0 with the host geometry, into
/// `posteriorMaps` (replacing an entry under the same key) and returns it.
VolumePointer
createPosteriorMap(int label, const Volume & hostSegmentation, posteriorMapTable & posteriorMaps);

/// Refuses (MendError naming the label, the index and NFeature) a model with a
/// featureID outside 0 .. NFeature-1, or whose learner arrays differ in length:
/// its classifier would read outside the feature vector.
void
checkModelFitsFeatureVector(int label, const labelModel & model, std::int32_t NFeature);

/// Everything one label's decisions read besides the volumes they decide in.
struct labelDecisionInputs
{
  int label = 0;
  const labelModel * model = nullptr;
  const labelPreparation * preparation = nullptr;
  const Volume * hostSegmentation = nullptr;
  /// Centered feature volumes, in the order of the patterns.
  const std::vector<VolumePointer> * featureVolumes = nullptr;
};

/// The decision walk over full volumes of the host's region: checks the model
/// against the feature vector, prints "making corrections...", and for every
/// eligible voxel (patch margin, exclusionVolume == 0, dilatedForeground > 0,
/// labelRoi > 0, bestPosterior < 1) classifies its feature vector (the
/// feature volumes taken as centered); the label takes the voxel in
/// correctedLabels and bestPosterior when its posterior is strictly greater
/// than the stored one, and the posterior goes into `posteriorMap` in every
/// case. A missing volume, or one of another region than the segmentation's,
/// is refused (MendError) before anything is written. The walk is the one a
/// run makes over its store, in parallel; the result does not depend on the
/// thread count and equals the plain sequential rule's bit for bit.
void
decideVoxels(const labelDecisionInputs & inputs,
             const Volume * labelRoi,
             const Volume * dilatedForeground,
             const Volume * exclusionVolume,
             Volume * bestPosterior,
             Volume * correctedLabels,
             Volume * posteriorMap,
             std::ostream & out);

/// The decision walk of a run: the same decisions as decideVoxels over the
/// voxels of `preparation.regionOffsets`, the feature images read as they
/// were read and centered by `preparation.featureMeans`, the best posteriors
/// and labels in `volumes.decisions` (whose box must hold the region's box;
/// MendError otherwise), the posteriors kept in a map of the region's
/// bounding box (0 elsewhere, as in decideVoxels' map). `inputs.preparation`
/// must be `preparation`. A null exclusion volume excludes nothing.
boxPosteriorMap
decideVoxelsInBox(const labelDecisionInputs & inputs,
                  runVolumes & volumes,
                  const boxPreparation & preparation,
                  std::ostream & out);

/// A full map with the host geometry holding `map`'s values.
VolumePointer
expandPosteriorMap(const boxPosteriorMap & map, const Volume & hostSegmentation);

/// savePosteriorMap for a box map: the same line and file, the full map made
/// for the write only; with `held`, written back in the host's stored order
/// and geometry.
void
saveBoxPosteriorMap(int label,
                    const std::string & posteriorPattern,
                    const boxPosteriorMap & posteriorMap,
                    const Volume & hostSegmentation,
                    VolumeWriter * imageWriter,
                    std::ostream & out,
                    const heldOrder * held = nullptr);

/// The one decision rule: a later label needs a strictly greater posterior, so
/// ties stay with the lower label and a NaN posterior never wins. The posterior
/// is stored in the label's map in every case.
/// The label is a float in the full label volume, an integer in a run's store.
template<typename Label>
inline void
decideVoxel(double p, Label label, float & bestPosterior, Label & correctedLabel, float & posterior)
{
  if (p > static_cast<double>(bestPosterior))
  {
    bestPosterior = static_cast<float>(p);
    correctedLabel = label;
  }
  posterior = static_cast<float>(p);
}

/// With a non-empty `posteriorPattern`: prints "saving posterior map for label
/// L .... " and writes the map, complete or not at all, with `imageWriter`.
/// ITK exceptions of the write pass through.
void
savePosteriorMap(int label,
                 const std::string & posteriorPattern,
                 const Volume * posteriorMap,
                 VolumeWriter * imageWriter,
                 std::ostream & out);

/// Prints "Label L is processed in S seconds." (S counted from
/// `labelStartTime`) and resets `labelStartTime` to now.
void
printLabelTiming(int label, std::time_t & labelStartTime, std::ostream & out);

} // namespace mend
