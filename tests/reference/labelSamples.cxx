// A label's sample matrix by the plain rule.
#include "reference/labelSamples.h"

#include "common/nullStream.h"
#include "correct/featureVector.h"
#include "reference/regionOfInterest.h"
#include "train/sampling.h"

#include <vector>

namespace mend
{

// Collects the training samples of a label as rows of doubles, with a class of 1 or -1 for each
// row. buildSamples lets buildSampleColumns fill a column buffer and turns that into rows, while
// labelSamplesReference goes through the subjects itself: it loads the images, prepares the region
// and then samples the region's voxels. Row i of the matrix belongs to entry i of the classes, so
// both must grow together.
std::int64_t
buildSamples(const subjectImages & images,
             int label,
             const trainingSampling & settings,
             std::size_t subjectIndex,
             double * rows,
             std::int32_t * classes,
             std::int64_t capacity)
{
  const std::size_t NFeature = static_cast<std::size_t>(sampleFeatureCount(settings, images.features.size()));
  const std::size_t room = static_cast<std::size_t>(capacity);
  std::vector<double> values(NFeature * room);
  std::vector<double *> columns(NFeature);
  for (std::size_t f = 0; f < NFeature; ++f)
  {
    // Columns are spaced by the capacity, not by the number of samples built. With 3 features and
    // a capacity of 4, column 1 starts at values[4], and its sample 2, values[6], goes to rows[7].
    columns[f] = values.data() + f * room;
  }
  const std::int64_t built =
    buildSampleColumns(images, label, settings, subjectIndex, columns.data(), 0, classes, capacity);
  for (std::size_t i = 0; i < static_cast<std::size_t>(built); ++i)
  {
    for (std::size_t f = 0; f < NFeature; ++f)
    {
      rows[i * NFeature + f] = columns[f][i];
    }
  }
  return built;
}

void
labelSamplesReference(const trainingManifest & manifest,
                      int label,
                      const trainingSampling & settings,
                      std::vector<double> & matrix,
                      std::vector<std::int32_t> & classes)
{
  matrix.clear();
  classes.clear();
  const std::int64_t NFeature = sampleFeatureCount(settings, manifest.featureColumns.size());
  std::vector<double> row(static_cast<std::size_t>(NFeature));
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
    // A subject with an empty region adds no rows, but s still counts it, so the samplers of later
    // subjects keep their own manifest index.
    if (preparation.roiVoxelCount == 0)
    {
      continue;
    }
    // The feature images are centered in place: the builder reads them as they are.
    const featureVectorBuilder builder(host, prepared.featureVolumes, settings.sample, preparation.centerLocation);
    const float * manual = images.manual->GetBufferPointer();
    voxelSampler sampler(settings.seed, label, s, settings.sampleRate);
    for (const std::int64_t offset : regionOfInterestOffsets(*labelRoi, *dilatedForeground, settings.sample))
    {
      // One draw is made for every region voxel in list order; a voxel passed over gets neither a
      // row nor a class.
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
