// The training samples of one subject and label.
#include "train/sampleBuilder.h"

#include "common/imageFiles.h"
#include "common/mendError.h"
#include "common/nullStream.h"
#include "correct/featureVector.h"
#include "correct/labelPattern.h"
#include "correct/regionOfInterest.h"
#include "train/sampling.h"

#include <ostream>

namespace mend
{

namespace
{

// The preparation below prints labelMend's per-label lines; for hundreds of
// subjects they would bury trainMend's own, so they go to nullStream().

} // namespace

std::int64_t
sampleFeatureCount(const trainingSampling & settings, std::size_t featureImages)
{
  return computeFeatureCount(settings.sample, static_cast<int>(featureImages));
}

subjectImages
loadSubjectImages(const trainingSubject & subject)
{
  subjectImages images;
  images.host = readVolume(subject.host);
  images.manual = readVolume(subject.manual);
  requireSameSize(*images.manual, "manual segmentation", subject.manual, *images.host);
  return images;
}

void
loadSubjectLabelImages(subjectImages & images, const trainingSubject & subject, int label, bool withFeatures)
{
  if (!subject.maskPattern.empty())
  {
    const std::string maskPattern = subjectPattern(subject, subject.maskPattern);
    const std::string maskFile = expandLabelPattern(maskPattern, label);
    if (images.mask.IsNull() || images.maskFile != maskFile)
    {
      auto maskReader = VolumeReader::New();
      images.mask = loadMaskImage(maskPattern, label, maskReader, *images.host, nullStream());
      images.maskFile = maskFile;
    }
  }
  images.features.clear();
  if (withFeatures)
  {
    std::vector<std::string> patterns;
    for (const auto & pattern : subject.featurePatterns)
    {
      patterns.push_back(subjectPattern(subject, pattern));
    }
    images.features = loadFeatureVolumes(patterns, label, *images.host, nullStream());
  }
}

sampleCount
countSamples(const subjectImages & images, int label, const trainingSampling & settings, std::size_t subjectIndex)
{
  const Volume & host = *images.host;
  VolumePointer labelRoi = createVolumeLike(host);
  VolumePointer dilatedForeground = createVolumeLike(host);
  buildLabelRegions(
    label, settings.sample.dilateR, host, images.mask.GetPointer(), labelRoi, dilatedForeground, nullStream());
  const std::vector<std::int64_t> offsets = regionOfInterestOffsets(*labelRoi, *dilatedForeground, settings.sample);
  sampleCount count;
  count.roiVoxels = static_cast<std::int64_t>(offsets.size());
  const float * manual = images.manual->GetBufferPointer();
  const float labelValue = static_cast<float>(label);
  voxelSampler sampler(settings.seed, label, subjectIndex, settings.sampleRate);
  for (const std::int64_t offset : offsets)
  {
    if (sampler.take())
    {
      ++count.samples;
      count.positive += manual[offset] == labelValue ? 1 : 0;
    }
  }
  return count;
}

std::int64_t
buildSamples(subjectImages & images,
             int label,
             const trainingSampling & settings,
             std::size_t subjectIndex,
             double * rows,
             std::int32_t * classes,
             std::int64_t capacity)
{
  const Volume & host = *images.host;
  VolumePointer labelRoi = createVolumeLike(host);
  VolumePointer dilatedForeground = createVolumeLike(host);
  labelImages prepared;
  prepared.featureVolumes = images.features;
  prepared.maskImage = images.mask;
  const labelPreparation preparation =
    prepareLabelRegion(label, settings.sample, host, prepared, labelRoi, dilatedForeground, nullStream());
  if (preparation.roiVoxelCount == 0)
  {
    return 0;
  }
  const std::vector<std::int64_t> offsets = regionOfInterestOffsets(*labelRoi, *dilatedForeground, settings.sample);
  const featureVectorBuilder builder(host, prepared.featureVolumes, settings.sample, preparation.centerLocation);
  const std::int64_t featureCount = builder.featureCount();
  const float * manual = images.manual->GetBufferPointer();
  const float labelValue = static_cast<float>(label);
  voxelSampler sampler(settings.seed, label, subjectIndex, settings.sampleRate);
  std::int64_t built = 0;
  for (const std::int64_t offset : offsets)
  {
    if (!sampler.take())
    {
      continue;
    }
    if (built >= capacity)
    {
      throw MendError("label " + std::to_string(label) + " gives more samples than were counted");
    }
    builder.fill(offset, rows + built * featureCount);
    classes[built] = manual[offset] == labelValue ? 1 : -1;
    ++built;
  }
  return built;
}

} // namespace mend
