// Exclusion regions: the per-label volume of voxels a label may not take.
#include "driver/exclusion.h"

#include "itkImageRegionConstIterator.h"
#include "itkImageRegionIterator.h"

namespace mend
{

void
loadExclusionVolume(int label,
                    const std::map<int, std::string> & exclusionFiles,
                    VolumeReader * exclusionReader,
                    Volume * exclusionVolume,
                    std::ostream & out,
                    const heldOrder * held)
{
  const auto entry = exclusionFiles.find(label);
  if (entry == exclusionFiles.end() || entry->second.empty())
  {
    exclusionVolume->FillBuffer(0.0f);
    return;
  }
  const std::string & fileName = entry->second;
  // The reader is reused for every label; a plain Update would keep the
  // requested region of an earlier, differently sized image.
  readVolumeWith(exclusionReader, fileName);
  const Volume * image = exclusionReader->GetOutput();
  // Voxels are paired by buffer position, so an image of another size would
  // pair wrong voxels or be read past its end.
  requireSameSize(*image, "exclusion image", fileName, held != nullptr ? *held->storedFrame : *exclusionVolume);
  VolumePointer heldImage;
  if (held != nullptr)
  {
    heldImage = held->held(*image);
    image = heldImage.GetPointer();
  }
  out << "using exclusion mask: " << fileName << std::endl;

  // Values are copied unchanged: any non-zero value, NaN included, excludes.
  itk::ImageRegionConstIterator<Volume> from(image, image->GetLargestPossibleRegion());
  itk::ImageRegionIterator<Volume> to(exclusionVolume, exclusionVolume->GetLargestPossibleRegion());
  for (; !to.IsAtEnd(); ++to, ++from)
  {
    to.Set(from.Get());
  }
}

} // namespace mend
