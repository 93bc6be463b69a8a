// The training samples of one subject and label.
#include "train/sampleBuilder.h"

#include "boost/modelFiles.h"
#include "common/imageFiles.h"
#include "common/mendError.h"
#include "correct/featureVector.h"
#include "correct/labelPattern.h"
#include "correct/regionOfInterest.h"
#include "train/sampling.h"

#include <ostream>

namespace mend
{

namespace
{

// The preparation prints labelMend's per-label lines; for hundreds of
// subjects they would bury trainMend's own, so they go nowhere.
class nullBuffer : public std::streambuf
{
protected:
  int overflow(int c) override { return c; }
};

std::ostream &
quietStream()
{
  static thread_local nullBuffer buffer;
  static thread_local std::ostream stream(&buffer);
  return stream;
}

labelModel
modelOf(const sampleSettings & settings, std::size_t featureImages)
{
  labelModel model;
  model.dilateR = settings.dilateR;
  model.patchRadiusX = settings.patchRadiusX;
  model.patchRadiusY = settings.patchRadiusY;
  model.patchRadiusZ = settings.patchRadiusZ;
  model.trainedFeatureImages = static_cast<int>(featureImages);
  return model;
}

} // namespace

std::int64_t
sampleFeatureCount(const sampleSettings & settings, std::size_t featureImages)
{
  return computeFeatureCount(
    settings.patchRadiusX, settings.patchRadiusY, settings.patchRadiusZ, static_cast<int>(featureImages));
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
loadLabelImages(subjectImages & images, const trainingSubject & subject, int label, bool withFeatures)
{
  if (!subject.maskPattern.empty())
  {
    const std::string maskPattern = subjectPattern(subject, subject.maskPattern);
    const std::string maskFile = expandLabelPattern(maskPattern, label);
    if (images.mask.IsNull() || images.maskFile != maskFile)
    {
      auto maskReader = VolumeReader::New();
      images.mask = loadMaskImage(maskPattern, label, maskReader, *images.host, quietStream());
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
    images.features = loadFeatureVolumes(patterns, label, *images.host, quietStream());
  }
}

sampleCount
countSamples(const subjectImages & images, int label, const sampleSettings & settings, std::size_t subjectIndex)
{
  const Volume & host = *images.host;
  VolumePointer labelRoi = createVolumeLike(host);
  VolumePointer dilatedForeground = createVolumeLike(host);
  buildLabelRegions(
    label, settings.dilateR, host, images.mask.GetPointer(), labelRoi, dilatedForeground, quietStream());
  const std::vector<std::int64_t> offsets = regionOfInterestOffsets(
    *labelRoi, *dilatedForeground, settings.patchRadiusX, settings.patchRadiusY, settings.patchRadiusZ);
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
             const sampleSettings & settings,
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
  const labelModel model = modelOf(settings, images.features.size());
  const labelPreparation preparation =
    prepareLabelRegion(label, model, host, prepared, labelRoi, dilatedForeground, quietStream());
  if (preparation.roiVoxelCount == 0)
  {
    return 0;
  }
  const std::vector<std::int64_t> offsets = regionOfInterestOffsets(
    *labelRoi, *dilatedForeground, settings.patchRadiusX, settings.patchRadiusY, settings.patchRadiusZ);
  const featureVectorBuilder builder(host,
                                     prepared.featureVolumes,
                                     settings.patchRadiusX,
                                     settings.patchRadiusY,
                                     settings.patchRadiusZ,
                                     preparation.centerLocation);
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
