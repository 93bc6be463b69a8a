// The voxel decisions of one label by the plain rule.
#include "reference/voxelDecisions.h"

#include "boost/classify.h"
#include "common/mendError.h"
#include "correct/regionOfInterest.h"
#include "reference/featureVector.h"

#include "itkImageRegionConstIterator.h"
#include "itkImageRegionConstIteratorWithIndex.h"
#include "itkImageRegionIterator.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace mend
{

// The posterior map is checked along with the five volumes, so a caller must supply one. The null
// test comes first because the region is read through the pointer.
void
requireWorkingGeometry(const labelDecisionInputs & inputs, const workingVolumes & volumes, const Volume * posteriorMap)
{
  const auto region = inputs.hostSegmentation->GetBufferedRegion();
  const Volume * all[] = { volumes.correctedLabels.GetPointer(), volumes.bestPosterior.GetPointer(),
                           volumes.exclusionVolume.GetPointer(), volumes.dilatedForeground.GetPointer(),
                           volumes.labelRoi.GetPointer(),        posteriorMap };
  for (const Volume * volume : all)
  {
    if (volume == nullptr || volume->GetBufferedRegion() != region)
    {
      throw MendError("working volumes must have the segmentation's size " + sizeText(*inputs.hostSegmentation));
    }
  }
}

// Unpacks the volumes for the overload that takes them one by one.
void
decideVoxels(const labelDecisionInputs & inputs, workingVolumes & volumes, Volume * posteriorMap, std::ostream & out)
{
  decideVoxels(inputs,
               volumes.labelRoi,
               volumes.dilatedForeground,
               volumes.exclusionVolume,
               volumes.bestPosterior,
               volumes.correctedLabels,
               posteriorMap,
               out);
}

// The model and the geometry are checked before the first line is printed or a voxel written, so a
// refusal leaves the volumes as they were.
void
decideVoxelsReference(const labelDecisionInputs & inputs,
                      workingVolumes & volumes,
                      Volume * posteriorMap,
                      std::ostream & out)
{
  const labelModel & model = *inputs.model;
  const labelPreparation & preparation = *inputs.preparation;
  checkModelFitsFeatureVector(inputs.label, model, preparation.NFeature);
  requireWorkingGeometry(inputs, volumes, posteriorMap);
  const int rx = model.patchRadiusX;
  const int ry = model.patchRadiusY;
  const int rz = model.patchRadiusZ;
  // One cube radius covers all three axes: patch radii 1, 2 and 0 give 2. The model goes to
  // fillFeatureVector along with the iterators, as it holds the radius of each axis.
  const int neighbourhoodRadius = std::max(rx, std::max(ry, rz));
  // The neighbourhoods are built once and reused for every voxel, as is the feature vector below,
  // which is refilled before each classification.
  featureNeighbourhood hostNeighbourhood = makeFeatureNeighbourhood(*inputs.hostSegmentation, neighbourhoodRadius);
  std::vector<featureNeighbourhood> featureNeighbourhoods;
  for (const auto & volume : *inputs.featureVolumes)
  {
    featureNeighbourhoods.push_back(makeFeatureNeighbourhood(*volume, neighbourhoodRadius));
  }
  out << "making corrections..." << std::endl;
  std::vector<double> featureVector(static_cast<std::size_t>(preparation.NFeature));
  const auto region = volumes.labelRoi->GetBufferedRegion();
  const auto size = region.GetSize();
  const float label = static_cast<float>(inputs.label);
  // Six iterators over the same region move in step, so at each turn they stand on the same voxel;
  // only the first one tracks its index.
  itk::ImageRegionConstIteratorWithIndex<Volume> roi(volumes.labelRoi, region);
  itk::ImageRegionConstIterator<Volume> exclusion(volumes.exclusionVolume, region);
  itk::ImageRegionConstIterator<Volume> foreground(volumes.dilatedForeground, region);
  itk::ImageRegionIterator<Volume> best(volumes.bestPosterior, region);
  itk::ImageRegionIterator<Volume> corrected(volumes.correctedLabels, region);
  itk::ImageRegionIterator<Volume> posterior(posteriorMap, region);
  for (; !roi.IsAtEnd(); ++roi, ++exclusion, ++foreground, ++best, ++corrected, ++posterior)
  {
    const VolumeIndex v = roi.GetIndex();
    // The negated comparisons also skip a NaN in any of these volumes. A voxel whose best
    // posterior has already reached 1 is passed over. The `continue` still advances all six
    // iterators, as that happens in the loop header.
    if (!insidePatchMargin(v, model, size) || !(exclusion.Get() == 0.0f) || !(foreground.Get() > 0.0f) ||
        !(roi.Get() > 0.0f) || !(best.Get() < 1.0f))
    {
      continue;
    }
    fillFeatureVector(
      v, preparation.centerLocation, hostNeighbourhood, featureNeighbourhoods, model, featureVector.data());
    double decision = 0.0;
    double p = 0.0;
    // Classifies a single sample; the number of weak classifiers is the length of alpha, so the
    // other model arrays must be at least as long.
    AdaBoostClassify(featureVector.data(),
                     1,
                     preparation.NFeature,
                     static_cast<int>(model.alpha.size()),
                     model.featureID.data(),
                     model.alpha.data(),
                     model.sign.data(),
                     model.threshold.data(),
                     &decision,
                     &p);
    // Value() gives access to the voxel itself, so the decision is stored in place. What this
    // label leaves in bestPosterior is what the test above reads for the next label.
    decideVoxel(p, label, best.Value(), corrected.Value(), posterior.Value());
  }
}

} // namespace mend
