// A label's sample matrix by the plain rule.
#include "reference/labelSamples.h"

#include "common/nullStream.h"
#include "correct/featureVector.h"
#include "reference/regionOfInterest.h"
#include "train/sampling.h"

namespace mend
{

void
labelSamplesReference(const trainingManifest & manifest,
                      int label,
                      const trainingSampling & settings,
                      std::vector<double> & matrix,
                      std::vector<std::int32_t> & classes)
{
  matrix.clear();
  classes.clear();
  const std::int64_t featureCount = sampleFeatureCount(settings, manifest.featureColumns.size());
  std::vector<double> row(static_cast<std::size_t>(featureCount));
  for (std::size_t s = 0; s < manifest.subjects.size(); ++s)
  {
    subjectImages images = loadSubjectImages(manifest.subjects[s]);
    loadSubjectLabelImages(images, manifest.subjects[s], label, true);
    const Volume & host = *images.host;
    labelImages prepared;
    prepared.featureVolumes = images.features;
    prepared.maskImage = images.mask;
    VolumePointer labelRoi = createVolumeLike(host);
    VolumePointer dilatedForeground = createVolumeLike(host);
    const labelPreparation preparation =
      prepareLabelRegion(label, settings.sample, host, prepared, labelRoi, dilatedForeground, nullStream());
    if (preparation.roiVoxelCount == 0)
    {
      continue;
    }
    // The feature images are centred in place: the builder reads them as they are.
    const featureVectorBuilder builder(host, prepared.featureVolumes, settings.sample, preparation.centerLocation);
    const float * manual = images.manual->GetBufferPointer();
    voxelSampler sampler(settings.seed, label, s, settings.sampleRate);
    for (const std::int64_t offset : regionOfInterestOffsets(*labelRoi, *dilatedForeground, settings.sample))
    {
      if (!sampler.take())
      {
        continue;
      }
      builder.fill(offset, row.data());
      matrix.insert(matrix.end(), row.begin(), row.end());
      classes.push_back(manual[offset] == static_cast<float>(label) ? 1 : -1);
    }
  }
}

} // namespace mend
