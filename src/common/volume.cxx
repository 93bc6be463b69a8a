// Volume creation, size checks and the foreground mean.
#include "common/volume.h"

#include "common/mendError.h"

#include "itkImageRegionConstIterator.h"

#include <limits>

namespace mend
{

// Builds volumes on another volume's grid, words sizes for messages, and averages an image over a
// mask. requireSameSize takes its wording from sizeText, which goes through regionText. Passing it
// is what foregroundMeanOver needs, since that pairs voxels by their order and not by their place
// in space.
VolumePointer
createVolumeLike(const Volume & geometry)
{
  VolumePointer volume = Volume::New();
  volume->SetRegions(geometry.GetLargestPossibleRegion());
  volume->SetSpacing(geometry.GetSpacing());
  volume->SetOrigin(geometry.GetOrigin());
  volume->SetDirection(geometry.GetDirection());
  // Must follow SetRegions, as the buffer is sized from the regions.
  volume->Allocate();
  return volume;
}

VolumePointer
createFilledVolumeLike(const Volume & geometry, float value)
{
  VolumePointer volume = createVolumeLike(geometry);
  volume->FillBuffer(value);
  return volume;
}

std::string
regionText(const Volume::RegionType & region)
{
  const auto & size = region.GetSize();
  const auto & start = region.GetIndex();
  const std::array<unsigned long, 3> sizes{ { size[0], size[1], size[2] } };
  std::string text = sizeText(sizes);
  if (start[0] != 0 || start[1] != 0 || start[2] != 0)
  {
    text += " starting at (" + std::to_string(start[0]) + "," + std::to_string(start[1]) + "," +
            std::to_string(start[2]) + ")";
  }
  return text;
}

std::string
sizeText(const Volume & volume)
{
  // A region of the size alone starts at (0, 0, 0), so no start is added.
  return regionText(Volume::RegionType(volume.GetLargestPossibleRegion().GetSize()));
}

void
requireSameSize(const Volume & image, const std::string & what, const std::string & fileName, const Volume & host)
{
  // Only the counts along the axes are compared; a different spacing, origin, direction or start
  // index passes.
  if (image.GetLargestPossibleRegion().GetSize() != host.GetLargestPossibleRegion().GetSize())
  {
    throw MendError(what + " '" + fileName + "' is " + sizeText(image) + " but the segmentation is " + sizeText(host));
  }
}

double
foregroundMeanOver(const Volume & image, const Volume & host, std::int64_t * count)
{
  itk::ImageRegionConstIterator<Volume> value(&image, image.GetLargestPossibleRegion());
  itk::ImageRegionConstIterator<Volume> label(&host, host.GetLargestPossibleRegion());
  double sum = 0.0;
  std::int64_t voxels = 0;
  // Both iterators advance together, so equal sizes keep the pairs aligned. A NaN label fails the
  // test above 0 and is left out.
  for (; !value.IsAtEnd() && !label.IsAtEnd(); ++value, ++label)
  {
    if (label.Get() > 0.0f)
    {
      sum += static_cast<double>(value.Get());
      ++voxels;
    }
  }
  if (count != nullptr)
  {
    *count = voxels;
  }
  // Values 2, 4 and 9 under labels 1, 0 and 3 give 11 / 2 = 5.5.
  return voxels == 0 ? std::numeric_limits<double>::quiet_NaN() : sum / static_cast<double>(voxels);
}

} // namespace mend
