// The volume type every part works on, and the few operations on volumes
// that more than one subsystem needs (creation with a geometry, size checks).
// Reading and writing files is in common/imageFiles.h.
#pragma once

#include "itkImage.h"

#include <array>
#include <cstdint>
#include <string>

namespace mend
{

using Volume = itk::Image<float, 3>;
using VolumePointer = Volume::Pointer;
using VolumeIndex = Volume::IndexType;

/// A new volume with the region, spacing, origin and direction of `geometry`,
/// allocated but not initialised.
VolumePointer
createVolumeLike(const Volume & geometry);

/// A new volume like `createVolumeLike`, every voxel set to `value`.
VolumePointer
createFilledVolumeLike(const Volume & geometry, float value);

/// "64x64x40": the one way sizes are written in messages, for the three
/// counts of a volume, a file's header or a label image alike.
template<typename Count>
std::string
sizeText(const std::array<Count, 3> & size)
{
  return std::to_string(size[0]) + "x" + std::to_string(size[1]) + "x" + std::to_string(size[2]);
}

/// "64x64x40", followed by " starting at (1,2,3)" when the region does not
/// start at index (0, 0, 0).
std::string
regionText(const Volume::RegionType & region);

/// "64x64x40": the size of the volume's largest possible region, its start
/// left out.
std::string
sizeText(const Volume & volume);

/// Throws MendError when `image` (read from `fileName`) and `host` differ in size:
/// "<what> '<fileName>' is 64x64x40 but the segmentation is 64x64x41".
void
requireSameSize(const Volume & image, const std::string & what, const std::string & fileName, const Volume & host);

/// The mean of `image` over the voxels where `host` is above 0, summed in
/// buffer order in double: normMend's scale, and what a model records of its
/// feature images. NaN without such a voxel; `count`, when given, receives
/// their number. The two must be of one size.
double
foregroundMeanOver(const Volume & image, const Volume & host, std::int64_t * count = nullptr);

} // namespace mend
