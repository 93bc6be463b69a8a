// The preparation of one label by the plain rule: full-size region volumes
// made by myDilate, feature images centered in place, the region walked over
// the whole volume.
#include "reference/regionOfInterest.h"

#include "common/mendError.h"
#include "common/voxelChecks.h"
#include "correct/featureVector.h"
#include "spatial/dilate.h"

#include "itkImageBufferRange.h"

#include <algorithm>

namespace mend
{

// The features are loaded and counted before the mask, which fixes the order of the printed lines.
// Without `maskFlag` the reader and pattern are not used and maskImage stays null, which
// buildLabelRegions takes as the sign to use the label's own voxels.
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

// The value -1 in place of a label makes myDilate take all positive voxels. With a mask the region
// thus comes from the mask alone, and `label` plays no part in it.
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
  // The foreground comes from the host segmentation even when a mask is given, so a mask voxel far
  // from any host label drops out of the region later.
  myDilate(&hostSegmentation, dilatedForeground, -1, dilateR);
}

// Two passes over each volume: the first finds the mean, the second subtracts it, so no centered
// value can enter the mean. The images themselves are changed, and a second call would center what
// is already centered.
void
centerFeatureVolumes(std::vector<VolumePointer> & featureVolumes, const Volume & dilatedForeground, std::ostream & out)
{
  for (auto & volume : featureVolumes)
  {
    // The walk pairs voxels by buffer order; it must not run past either end.
    if (volume->GetBufferedRegion().GetSize() != dilatedForeground.GetBufferedRegion().GetSize())
    {
      throw MendError("feature image is " + sizeText(*volume) + " but the segmentation is " +
                      sizeText(dilatedForeground));
    }
    // The range is a view that owns no voxels; writing through it in the transform below changes
    // the image itself.
    const itk::ImageBufferRange<Volume> values(*volume);
    const itk::ImageBufferRange<const Volume> foreground(dilatedForeground);
    // The sum runs in buffer order in double: the mean, and with it every
    // centered value, is part of what the model was trained on.
    double sum = 0.0;
    std::int64_t sampleCount = 0;
    auto inForeground = foreground.cbegin();
    for (const float value : values)
    {
      // The iterator advances in the test itself, for voxels outside the foreground too, which
      // keeps it level with `value`. A NaN in the foreground fails the comparison and is left out.
      if (*inForeground++ > 0.0f)
      {
        sum += static_cast<double>(value);
        ++sampleCount;
      }
    }
    // An empty foreground gives 0/0, so the line prints a NaN mean and every voxel becomes NaN.
    // The region of interest is then empty as well, because it requires the same foreground.
    const double meanIntensity = sum / static_cast<double>(sampleCount);
    out << "mean intensity : sample #" << meanIntensity << ":" << sampleCount << std::endl;
    // Subtracts in double and rounds to float once. Voxels outside the foreground are centered
    // too, since a patch around a region voxel can reach them.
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
  // Compares start index as well as size, because one index and one offset address both buffers.
  if (labelRoi.GetBufferedRegion() != dilatedForeground.GetBufferedRegion())
  {
    throw MendError("region volumes differ in size: " + sizeText(labelRoi) + " and " + sizeText(dilatedForeground));
  }
  const auto region = labelRoi.GetBufferedRegion();
  // The visited index includes the region's start, while the offset counts from 0 at the first
  // voxel of the buffer.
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
      // The offset advances for rejected voxels too. In a volume 8 wide and 6 high, voxel (1,2,0)
      // is reached at offset 1 + 8 * 2 = 17.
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
  // Without voxels the center is set to zero rather than divided by a zero count; callers must
  // look at the count to tell this from a real center at the origin.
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

// The steps depend on each other: centering needs the dilated foreground, and the center needs
// both regions. The feature volumes in `images` are left centered, so they must be loaded afresh
// before another label is prepared.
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
  // Both sizes are checked before the dilation writes into these volumes.
  requireSameSize(*labelRoi, "region volume", "labelRoi", hostSegmentation);
  requireSameSize(*dilatedForeground, "region volume", "dilatedForeground", hostSegmentation);
  buildLabelRegions(
    label, settings.dilateR, hostSegmentation, images.maskImage.GetPointer(), labelRoi, dilatedForeground, out);
  centerFeatureVolumes(images.featureVolumes, *dilatedForeground, out);
  computeCenterLocation(*labelRoi, *dilatedForeground, settings, preparation.roiVoxelCount, preparation.centerLocation);
  // Giving up leaves out the center line, but the regions and the feature volumes have already
  // been overwritten by now.
  if (preparation.roiVoxelCount == 0)
  {
    return preparation;
  }
  out << "center location: (" << preparation.centerLocation[0] << "," << preparation.centerLocation[1] << ","
      << preparation.centerLocation[2] << ") feature #:" << preparation.NFeature << std::endl;
  return preparation;
}

} // namespace mend
