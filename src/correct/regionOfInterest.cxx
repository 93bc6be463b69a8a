// Preparation of one label: images, region volumes, centring, region of interest.
#include "correct/regionOfInterest.h"

#include "common/mendError.h"
#include "common/parallel.h"
#include "common/voxelChecks.h"
#include "correct/featureVector.h"
#include "correct/labelPattern.h"
#include "spatial/dilate.h"

#include "itkImageBufferRange.h"

#include <algorithm>
#include <climits>

namespace mend
{

std::vector<VolumePointer>
loadFeatureVolumes(const std::vector<std::string> & featurePatterns,
                   int label,
                   const Volume & hostSegmentation,
                   std::ostream & out)
{
  std::vector<VolumePointer> featureVolumes;
  for (const auto & pattern : featurePatterns)
  {
    const std::string name = expandLabelPattern(pattern, label);
    out << "loading " << name << std::endl;
    // A fresh reader per image: every label centres its own copy, even of a
    // file that every label shares.
    auto reader = VolumeReader::New();
    readVolumeWith(reader, name);
    VolumePointer volume = reader->GetOutput();
    volume->DisconnectPipeline();
    requireSameSize(*volume, "feature image", name, hostSegmentation);
    // One NaN or infinite voxel would make the label's feature mean NaN.
    requireFiniteVoxels(*volume, "feature image", name);
    featureVolumes.push_back(volume);
  }
  return featureVolumes;
}

VolumePointer
loadMaskImage(const std::string & maskPattern,
              int label,
              VolumeReader * maskReader,
              const Volume & hostSegmentation,
              std::ostream & out)
{
  const std::string name = expandLabelPattern(maskPattern, label);
  out << name << std::endl;
  // Each label reads its mask again, even when the name did not change, and
  // the whole of it: a reused reader would otherwise keep the requested region
  // of an earlier image (trainMend reads subjects of different sizes).
  readVolumeWith(maskReader, name);
  VolumePointer mask = maskReader->GetOutput();
  requireSameSize(*mask, "mask image", name, hostSegmentation);
  return mask;
}

labelImages
loadLabelImages(const std::vector<std::string> & featurePatterns,
                bool maskFlag,
                const std::string & maskPattern,
                int label,
                VolumeReader * maskReader,
                const Volume & hostSegmentation,
                std::ostream & out)
{
  labelImages images;
  images.featureVolumes = loadFeatureVolumes(featurePatterns, label, hostSegmentation, out);
  out << images.featureVolumes.size() << std::endl;
  if (maskFlag)
  {
    images.maskImage = loadMaskImage(maskPattern, label, maskReader, hostSegmentation, out);
  }
  return images;
}

void
buildLabelRegions(int label,
                  int dilateR,
                  const Volume & hostSegmentation,
                  const Volume * maskImage,
                  Volume * labelRoi,
                  Volume * dilatedForeground,
                  std::ostream & out)
{
  if (maskImage == nullptr)
  {
    out << "dilateR: " << dilateR << std::endl;
    myDilate(&hostSegmentation, labelRoi, label, dilateR);
  }
  else
  {
    myDilate(maskImage, labelRoi, -1, dilateR);
  }
  myDilate(&hostSegmentation, dilatedForeground, -1, dilateR);
}

void
centreFeatureVolumes(std::vector<VolumePointer> & featureVolumes, const Volume & dilatedForeground, std::ostream & out)
{
  for (auto & volume : featureVolumes)
  {
    // The walk pairs voxels by buffer order; it must not run past either end.
    if (volume->GetBufferedRegion().GetSize() != dilatedForeground.GetBufferedRegion().GetSize())
    {
      throw MendError("feature image is " + sizeText(*volume) + " but the segmentation is " +
                      sizeText(dilatedForeground));
    }
    const itk::ImageBufferRange<Volume> values(*volume);
    const itk::ImageBufferRange<const Volume> foreground(dilatedForeground);
    // The sum runs in buffer order in double: the mean, and with it every
    // centred value, is part of what the model was trained on.
    double sum = 0.0;
    std::int64_t sampleCount = 0;
    auto inForeground = foreground.cbegin();
    for (const float value : values)
    {
      if (*inForeground++ > 0.0f)
      {
        sum += static_cast<double>(value);
        ++sampleCount;
      }
    }
    const double meanIntensity = sum / static_cast<double>(sampleCount);
    out << "mean intensity : sample #" << meanIntensity << ":" << sampleCount << std::endl;
    std::transform(values.begin(),
                   values.end(),
                   values.begin(),
                   [meanIntensity](float value)
                   { return static_cast<float>(static_cast<double>(value) - meanIntensity); });
  }
}

namespace
{

// Calls visit(index, offset) for every region-of-interest voxel in buffer order.
template<typename Visit>
void
forEachRegionVoxel(const Volume & labelRoi,
                   const Volume & dilatedForeground,
                   const sampleSettings & settings,
                   Visit visit)
{
  if (labelRoi.GetBufferedRegion() != dilatedForeground.GetBufferedRegion())
  {
    throw MendError("region volumes differ in size: " + sizeText(labelRoi) + " and " + sizeText(dilatedForeground));
  }
  const auto region = labelRoi.GetBufferedRegion();
  const VolumeIndex start = region.GetIndex();
  const Volume::SizeType size = region.GetSize();
  const std::int64_t sizeX = static_cast<std::int64_t>(region.GetSize()[0]);
  const std::int64_t sizeY = static_cast<std::int64_t>(region.GetSize()[1]);
  const std::int64_t sizeZ = static_cast<std::int64_t>(region.GetSize()[2]);
  const float * roi = labelRoi.GetBufferPointer();
  const float * foreground = dilatedForeground.GetBufferPointer();
  std::int64_t offset = 0;
  VolumeIndex v;
  for (std::int64_t z = 0; z < sizeZ; ++z)
  {
    v[2] = start[2] + z;
    for (std::int64_t y = 0; y < sizeY; ++y)
    {
      v[1] = start[1] + y;
      for (std::int64_t x = 0; x < sizeX; ++x, ++offset)
      {
        v[0] = start[0] + x;
        if (insidePatchMargin(v, settings, size) && foreground[offset] > 0.0f && roi[offset] > 0.0f)
        {
          visit(v, offset);
        }
      }
    }
  }
}

} // namespace

std::vector<std::int64_t>
regionOfInterestOffsets(const Volume & labelRoi, const Volume & dilatedForeground, const sampleSettings & settings)
{
  std::vector<std::int64_t> offsets;
  forEachRegionVoxel(labelRoi,
                     dilatedForeground,
                     settings,
                     [&](const VolumeIndex &, std::int64_t offset) { offsets.push_back(offset); });
  return offsets;
}

void
computeCenterLocation(const Volume & labelRoi,
                      const Volume & dilatedForeground,
                      const sampleSettings & settings,
                      std::int64_t & roiVoxelCount,
                      std::array<double, 3> & centerLocation)
{
  std::int64_t count = 0;
  double sums[3] = { 0.0, 0.0, 0.0 };
  forEachRegionVoxel(labelRoi,
                     dilatedForeground,
                     settings,
                     [&](const VolumeIndex & v, std::int64_t)
                     {
                       ++count;
                       sums[0] += static_cast<double>(v[0]);
                       sums[1] += static_cast<double>(v[1]);
                       sums[2] += static_cast<double>(v[2]);
                     });
  roiVoxelCount = count;
  if (count == 0)
  {
    centerLocation = { { 0.0, 0.0, 0.0 } };
    return;
  }
  for (unsigned axis = 0; axis < 3; ++axis)
  {
    centerLocation[axis] = sums[axis] / static_cast<double>(count);
  }
}

labelPreparation
prepareLabelRegion(int label,
                   const sampleSettings & settings,
                   const Volume & hostSegmentation,
                   labelImages & images,
                   Volume * labelRoi,
                   Volume * dilatedForeground,
                   std::ostream & out)
{
  labelPreparation preparation;
  preparation.NFeature = computeFeatureCount(settings, static_cast<int>(images.featureVolumes.size()));
  out << "NFeature: " << preparation.NFeature << std::endl;
  out << "preparing data..." << std::endl;
  requireSameSize(*labelRoi, "region volume", "labelRoi", hostSegmentation);
  requireSameSize(*dilatedForeground, "region volume", "dilatedForeground", hostSegmentation);
  buildLabelRegions(
    label, settings.dilateR, hostSegmentation, images.maskImage.GetPointer(), labelRoi, dilatedForeground, out);
  centreFeatureVolumes(images.featureVolumes, *dilatedForeground, out);
  computeCenterLocation(*labelRoi, *dilatedForeground, settings, preparation.roiVoxelCount, preparation.centerLocation);
  if (preparation.roiVoxelCount == 0)
  {
    return preparation;
  }
  out << "center location: (" << preparation.centerLocation[0] << "," << preparation.centerLocation[1] << ","
      << preparation.centerLocation[2] << ") feature #:" << preparation.NFeature << std::endl;
  return preparation;
}

} // namespace mend

namespace mend
{

namespace
{

// The mean of `volume` over the marked voxels of `foreground`: the voxels
// are added in buffer order, as the walk over the whole volume adds them
// (nothing outside the mask's box is marked), so the sum has the same bits.
std::pair<double, std::int64_t>
foregroundMean(const Volume & volume, const boxMask & foreground)
{
  const auto region = volume.GetBufferedRegion();
  const std::int64_t nx = static_cast<std::int64_t>(region.GetSize(0));
  const std::int64_t ny = static_cast<std::int64_t>(region.GetSize(1));
  const float * values = volume.GetBufferPointer();
  const voxelBox & box = foreground.box;
  double sum = 0.0;
  std::int64_t sampleCount = 0;
  for (std::int64_t z = box.start[2]; z < box.start[2] + box.size[2] && !box.empty(); ++z)
  {
    for (std::int64_t y = box.start[1]; y < box.start[1] + box.size[1]; ++y)
    {
      const float * row = values + nx * (y + ny * z) + box.start[0];
      const std::uint8_t * inside = foreground.row(y, z);
      for (std::int64_t x = 0; x < box.size[0]; ++x)
      {
        if (inside[x] != 0)
        {
          sum += static_cast<double>(row[x]);
          ++sampleCount;
        }
      }
    }
  }
  return { sum / static_cast<double>(sampleCount), sampleCount };
}

// The region-of-interest voxels inside `box` (within both masks' boxes),
// slice by slice in parallel: their offsets in the host's buffer order,
// their count and bounding box, and the centre. The index sums are exact
// integers (below 2^53 they are what a double sum in any order gives, so
// also what the walk in buffer order gives); only beyond that the sums are
// redone in buffer order.
void
walkRegionInBox(const Volume & hostSegmentation,
                const boxMask & labelRoi,
                const boxMask & dilatedForeground,
                const sampleSettings & settings,
                const voxelBox & box,
                boxPreparation & preparation)
{
  const auto region = hostSegmentation.GetBufferedRegion();
  const Volume::SizeType size = region.GetSize();
  const VolumeIndex start = region.GetIndex();
  const std::int64_t nx = static_cast<std::int64_t>(size[0]);
  const std::int64_t ny = static_cast<std::int64_t>(size[1]);
  struct sliceResult
  {
    std::vector<std::int64_t> offsets;
    std::int64_t sums[3] = { 0, 0, 0 };
    std::int64_t low[3] = { INT64_MAX, INT64_MAX, INT64_MAX };
    std::int64_t high[3] = { -1, -1, -1 };
  };
  std::vector<sliceResult> slices(static_cast<std::size_t>(box.empty() ? 0 : box.size[2]));
  parallelChunks(slices.size(),
                 [&](std::size_t first, std::size_t last)
                 {
                   VolumeIndex v;
                   for (std::size_t k = first; k < last; ++k)
                   {
                     sliceResult & result = slices[k];
                     const std::int64_t z = box.start[2] + static_cast<std::int64_t>(k);
                     v[2] = start[2] + z;
                     for (std::int64_t y = box.start[1]; y < box.start[1] + box.size[1]; ++y)
                     {
                       v[1] = start[1] + y;
                       const std::int64_t row = nx * (y + ny * z);
                       const std::uint8_t * roi = labelRoi.row(y, z) - labelRoi.box.start[0];
                       const std::uint8_t * foreground = dilatedForeground.row(y, z) - dilatedForeground.box.start[0];
                       for (std::int64_t x = box.start[0]; x < box.start[0] + box.size[0]; ++x)
                       {
                         v[0] = start[0] + x;
                         if (insidePatchMargin(v, settings, size) && foreground[x] != 0 && roi[x] != 0)
                         {
                           result.offsets.push_back(row + x);
                           const std::int64_t position[3] = { x, y, z };
                           for (unsigned axis = 0; axis < 3; ++axis)
                           {
                             result.sums[axis] += v[axis];
                             result.low[axis] = std::min(result.low[axis], position[axis]);
                             result.high[axis] = std::max(result.high[axis], position[axis]);
                           }
                         }
                       }
                     }
                   }
                 });
  std::size_t count = 0;
  for (const sliceResult & result : slices)
  {
    count += result.offsets.size();
  }
  preparation.regionOffsets.clear();
  preparation.regionOffsets.reserve(count);
  std::int64_t sums[3] = { 0, 0, 0 };
  std::int64_t low[3] = { INT64_MAX, INT64_MAX, INT64_MAX };
  std::int64_t high[3] = { -1, -1, -1 };
  for (sliceResult & result : slices)
  {
    preparation.regionOffsets.insert(preparation.regionOffsets.end(), result.offsets.begin(), result.offsets.end());
    std::vector<std::int64_t>().swap(result.offsets);
    for (unsigned axis = 0; axis < 3; ++axis)
    {
      sums[axis] += result.sums[axis];
      low[axis] = std::min(low[axis], result.low[axis]);
      high[axis] = std::max(high[axis], result.high[axis]);
    }
  }
  preparation.roiVoxelCount = static_cast<std::int64_t>(count);
  preparation.regionBox = voxelBox{};
  preparation.centerLocation = { { 0.0, 0.0, 0.0 } };
  if (count == 0)
  {
    return;
  }
  constexpr std::int64_t exactLimit = std::int64_t(1) << 53;
  bool exact = true;
  for (unsigned axis = 0; axis < 3; ++axis)
  {
    preparation.regionBox.start[axis] = low[axis];
    preparation.regionBox.size[axis] = high[axis] - low[axis] + 1;
    // The margin test keeps every index at or above 0, so the sums only grow.
    exact = exact && sums[axis] >= 0 && sums[axis] < exactLimit;
  }
  double total[3] = { static_cast<double>(sums[0]), static_cast<double>(sums[1]), static_cast<double>(sums[2]) };
  if (!exact)
  {
    total[0] = total[1] = total[2] = 0.0;
    featureVectorBuilder positions(hostSegmentation, {}, settings, preparation.centerLocation);
    for (const std::int64_t offset : preparation.regionOffsets)
    {
      const VolumeIndex v = positions.indexOf(offset);
      for (unsigned axis = 0; axis < 3; ++axis)
      {
        total[axis] += static_cast<double>(v[axis]);
      }
    }
  }
  for (unsigned axis = 0; axis < 3; ++axis)
  {
    preparation.centerLocation[axis] = total[axis] / static_cast<double>(count);
  }
}

voxelBox
intersection(const voxelBox & a, const voxelBox & b)
{
  voxelBox both;
  for (unsigned axis = 0; axis < 3; ++axis)
  {
    both.start[axis] = std::max(a.start[axis], b.start[axis]);
    const std::int64_t end = std::min(a.start[axis] + a.size[axis], b.start[axis] + b.size[axis]);
    both.size[axis] = std::max<std::int64_t>(0, end - both.start[axis]);
  }
  return both;
}

} // namespace

boxPreparation
prepareLabelInBox(int label,
                  const sampleSettings & settings,
                  const Volume & hostSegmentation,
                  const labelImages & images,
                  const std::vector<char> & sharedImages,
                  bool maskShared,
                  boxMask & labelRoi,
                  boxMask & dilatedForeground,
                  labelRegionCache & cache,
                  std::ostream & out)
{
  boxPreparation preparation;
  preparation.NFeature = computeFeatureCount(settings, static_cast<int>(images.featureVolumes.size()));
  out << "NFeature: " << preparation.NFeature << std::endl;
  out << "preparing data..." << std::endl;
  const int dilateR = settings.dilateR;
  const Volume * mask = images.maskImage.GetPointer();
  if (mask != nullptr)
  {
    requireSameSize(*mask, "mask image", "mask", hostSegmentation);
  }
  if (mask == nullptr)
  {
    out << "dilateR: " << dilateR << std::endl;
    // The old mask goes before the new one is made.
    labelRoi = boxMask{};
    labelRoi = dilateToMask(&hostSegmentation, label, dilateR);
    cache.roiMask = nullptr;
  }
  else if (!(maskShared && cache.roiMask == mask && cache.roiMaskRadius == dilateR))
  {
    labelRoi = boxMask{};
    labelRoi = dilateToMask(mask, -1, dilateR);
    cache.roiMask = maskShared ? mask : nullptr;
    cache.roiMaskRadius = dilateR;
  }
  if (!cache.hasForeground || cache.foregroundRadius != dilateR)
  {
    cache.featureMeans.clear();
    cache.hasForeground = false;
    dilatedForeground = boxMask{};
    dilatedForeground = dilateToMask(&hostSegmentation, -1, dilateR);
    cache.hasForeground = true;
    cache.foregroundRadius = dilateR;
  }
  for (std::size_t k = 0; k < images.featureVolumes.size(); ++k)
  {
    const Volume * volume = images.featureVolumes[k].GetPointer();
    if (volume->GetBufferedRegion().GetSize() != hostSegmentation.GetBufferedRegion().GetSize())
    {
      throw MendError("feature image is " + sizeText(*volume) + " but the segmentation is " +
                      sizeText(hostSegmentation));
    }
    const bool shared = k < sharedImages.size() && sharedImages[k];
    std::pair<double, std::int64_t> mean;
    const auto kept = cache.featureMeans.find(volume);
    if (shared && kept != cache.featureMeans.end())
    {
      mean = kept->second;
    }
    else
    {
      mean = foregroundMean(*volume, dilatedForeground);
      if (shared)
      {
        cache.featureMeans[volume] = mean;
      }
    }
    out << "mean intensity : sample #" << mean.first << ":" << mean.second << std::endl;
    preparation.featureMeans.push_back(mean.first);
  }
  walkRegionInBox(hostSegmentation,
                  labelRoi,
                  dilatedForeground,
                  settings,
                  intersection(labelRoi.box, dilatedForeground.box),
                  preparation);
  if (preparation.roiVoxelCount == 0)
  {
    return preparation;
  }
  out << "center location: (" << preparation.centerLocation[0] << "," << preparation.centerLocation[1] << ","
      << preparation.centerLocation[2] << ") feature #:" << preparation.NFeature << std::endl;
  return preparation;
}

} // namespace mend
