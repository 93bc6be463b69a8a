// The correction of one label, in the order of the run's output lines.
#include "correct/labelCorrection.h"

#include "common/voxelChecks.h"
#include "correct/labelPattern.h"
#include "correct/regionOfInterest.h"
#include "correct/voxelDecisions.h"

namespace mend
{

namespace
{

// A name that every label expands the same way holds no label conversion.
bool
sameForEveryLabel(const std::string & pattern)
{
  return expandLabelPattern(pattern, 0) == expandLabelPattern(pattern, 1);
}

// The images of a label with the lines of a read of each (the feature images,
// their count, the mask); images without a label conversion are read at their
// first use only.
// A feature image of the label, held as the host is.
VolumePointer
loadFeatureVolume(const labelFilePatterns & patterns,
                  const std::string & pattern,
                  int label,
                  const Volume & hostSegmentation,
                  std::ostream & out)
{
  // Images are checked as stored, then held as the host is.
  const Volume & frame = patterns.held == nullptr ? hostSegmentation : *patterns.held->storedFrame;
  const std::string name = expandLabelPattern(pattern, label);
  VolumePointer volume;
  if (patterns.readAhead != nullptr && patterns.readAhead->has(name))
  {
    out << "loading " << name << std::endl;
    volume = patterns.readAhead->take(name);
    checkFeatureVolume(*volume, name, frame);
  }
  else
  {
    volume = loadFeatureVolumes({ pattern }, label, frame, out).front();
  }
  return patterns.held == nullptr ? volume : patterns.held->held(*volume);
}

labelImages
loadLabelImagesOnce(const labelFilePatterns & patterns,
                    int label,
                    const Volume & hostSegmentation,
                    correctionCache & cache,
                    std::vector<char> & shared,
                    bool & maskShared,
                    std::ostream & out)
{
  labelImages images;
  cache.sharedFeatures.resize(patterns.featurePatterns.size());
  shared.assign(patterns.featurePatterns.size(), 0);
  for (std::size_t k = 0; k < patterns.featurePatterns.size(); ++k)
  {
    const std::string & pattern = patterns.featurePatterns[k];
    if (!sameForEveryLabel(pattern))
    {
      images.featureVolumes.push_back(loadFeatureVolume(patterns, pattern, label, hostSegmentation, out));
      continue;
    }
    shared[k] = 1;
    if (cache.sharedFeatures[k].IsNull())
    {
      cache.sharedFeatures[k] = loadFeatureVolume(patterns, pattern, label, hostSegmentation, out);
    }
    else
    {
      out << "loading " << expandLabelPattern(pattern, label) << std::endl;
    }
    images.featureVolumes.push_back(cache.sharedFeatures[k]);
  }
  out << images.featureVolumes.size() << std::endl;
  maskShared = false;
  // A fresh reader per mask, let go of once read: a reader keeps its file's
  // voxels a second time until its next read.
  const auto readMask = [&]
  {
    auto reader = VolumeReader::New();
    if (patterns.held != nullptr)
    {
      return patterns.held->held(*loadMaskImage(patterns.maskPattern, label, reader, *patterns.held->storedFrame, out));
    }
    VolumePointer mask = loadMaskImage(patterns.maskPattern, label, reader, hostSegmentation, out);
    mask->DisconnectPipeline();
    return mask;
  };
  if (patterns.maskFlag)
  {
    if (!sameForEveryLabel(patterns.maskPattern))
    {
      images.maskImage = readMask();
    }
    else
    {
      maskShared = true;
      if (cache.sharedMask.IsNull())
      {
        cache.sharedMask = readMask();
      }
      else
      {
        out << expandLabelPattern(patterns.maskPattern, label) << std::endl;
      }
      images.maskImage = cache.sharedMask;
    }
  }
  return images;
}

} // namespace

boxPosteriorMap
correctLabelInBox(int label,
                  const labelModel & model,
                  const labelFilePatterns & patterns,
                  const Volume & hostSegmentation,
                  VolumeWriter * imageWriter,
                  runVolumes & volumes,
                  correctionCache & cache,
                  std::time_t & labelStartTime,
                  std::ostream & out)
{
  std::vector<char> shared;
  bool maskShared = false;
  labelImages images = loadLabelImagesOnce(patterns, label, hostSegmentation, cache, shared, maskShared, out);
  const boxPreparation preparation = prepareLabelInBox(label,
                                                       model,
                                                       hostSegmentation,
                                                       images,
                                                       shared,
                                                       maskShared,
                                                       volumes.labelRoi,
                                                       volumes.dilatedForeground,
                                                       cache.regions,
                                                       out);
  if (preparation.roiVoxelCount == 0)
  {
    return boxPosteriorMap{};
  }
  // The region lies inside its foreground's box: the store is made (at the
  // first label, after its images are read) or grown to hold that box.
  volumes.decisions.cover(volumes.dilatedForeground.box);
  labelDecisionInputs inputs;
  inputs.label = label;
  inputs.model = &model;
  inputs.preparation = &preparation;
  inputs.hostSegmentation = &hostSegmentation;
  inputs.featureVolumes = &images.featureVolumes;
  boxPosteriorMap posteriorMap = decideVoxelsInBox(inputs, volumes, preparation, out);
  saveBoxPosteriorMap(
    label, patterns.posteriorPattern, posteriorMap, hostSegmentation, imageWriter, out, patterns.held);
  printLabelTiming(label, labelStartTime, out);
  return posteriorMap;
}

} // namespace mend
