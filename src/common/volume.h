// The volume type every part works on, and the few operations on volumes
// that more than one subsystem needs (creation with a geometry, size checks,
// complete-or-nothing writing).
#pragma once

#include "itkImage.h"
#include "itkImageFileReader.h"
#include "itkImageFileWriter.h"

#include <functional>
#include <string>

namespace mend
{

using Volume = itk::Image<float, 3>;
using VolumePointer = Volume::Pointer;
using VolumeIndex = Volume::IndexType;
using VolumeReader = itk::ImageFileReader<Volume>;
using VolumeWriter = itk::ImageFileWriter<Volume>;

/// A new volume with the region, spacing, origin and direction of `geometry`,
/// allocated but not initialised.
VolumePointer
createVolumeLike(const Volume & geometry);

/// A new volume like `createVolumeLike`, every voxel set to `value`.
VolumePointer
createFilledVolumeLike(const Volume & geometry, float value);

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

/// Writes `volume` to `fileName` with `writer` so that no reader ever sees half a
/// file: the data go to a temporary name in the same folder, which is renamed
/// when complete. ITK exceptions of the writer pass through unchanged (the
/// temporary file is removed first), and a writer that failed without throwing
/// is reported as an itk::ExceptionObject too; a failed rename throws MendError.
void
writeVolumeCompletely(VolumeWriter * writer, const Volume * volume, const std::string & fileName);

/// The complete-or-nothing write behind writeVolumeCompletely, for any ITK
/// writer: `write(name)` writes the image to `name` (a temporary name, or
/// `fileName` itself for two-file formats); the same guarantees and exceptions.
void
writeImageFileCompletely(const std::string & fileName, const std::function<void(const std::string & name)> & write);

/// Reads a volume with a fresh reader; ITK exceptions pass through.
VolumePointer
readVolume(const std::string & fileName);

} // namespace mend
