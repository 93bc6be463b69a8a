// Volume creation, size checks and complete-or-nothing writing.
#include "common/volume.h"

#include "common/completeFile.h"
#include "common/mendError.h"

#include <sys/stat.h>

namespace mend
{

VolumePointer
createVolumeLike(const Volume & geometry)
{
  VolumePointer volume = Volume::New();
  volume->SetRegions(geometry.GetLargestPossibleRegion());
  volume->SetSpacing(geometry.GetSpacing());
  volume->SetOrigin(geometry.GetOrigin());
  volume->SetDirection(geometry.GetDirection());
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
  std::string text = std::to_string(size[0]) + "x" + std::to_string(size[1]) + "x" + std::to_string(size[2]);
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
  if (image.GetLargestPossibleRegion().GetSize() != host.GetLargestPossibleRegion().GetSize())
  {
    throw MendError(what + " '" + fileName + "' is " + sizeText(image) + " but the segmentation is " + sizeText(host));
  }
}

namespace
{

// Formats that keep their voxels in a second file name that file in their
// header, so a renamed header would point at the temporary data file; those are
// written in place.
bool
isSingleFileFormat(const std::string & fileName)
{
  auto endsWith = [&](const char * suffix)
  {
    const std::string s(suffix);
    return fileName.size() >= s.size() && fileName.compare(fileName.size() - s.size(), s.size(), s) == 0;
  };
  return !(endsWith(".mhd") || endsWith(".hdr") || endsWith(".nhdr") || endsWith(".img") || endsWith(".img.gz"));
}

// Some ITK writers (NIfTI among them) only print a message when they cannot
// open their output file, so the file itself is the proof of a write.
void
requireWrittenFile(const std::string & writtenName, const std::string & fileName)
{
  struct stat status;
  if (stat(writtenName.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
  {
    throw itk::ExceptionObject(__FILE__, __LINE__, "cannot write image file '" + fileName + "'", ITK_LOCATION);
  }
}

} // namespace

void
writeImageFileCompletely(const std::string & fileName, const std::function<void(const std::string & name)> & write)
{
  if (!isSingleFileFormat(fileName))
  {
    write(fileName);
    requireWrittenFile(fileName, fileName);
    return;
  }
  // An exception of the writer removes the temporary file on its way out.
  temporaryFile part(fileName);
  write(part.name());
  requireWrittenFile(part.name(), fileName);
  part.commit();
}

void
writeVolumeCompletely(VolumeWriter * writer, const Volume * volume, const std::string & fileName)
{
  // A fresh image IO, chosen by the factory from the file name, for every
  // file: ITK 5.2's NIfTI IO, when reused, loses the file names of its last
  // write without freeing them, and a run writes all its images with one writer.
  writer->SetImageIO(nullptr);
  writeImageFileCompletely(fileName,
                           [&](const std::string & name)
                           {
                             writer->SetFileName(name.c_str());
                             writer->SetInput(volume);
                             writer->Update();
                           });
}

VolumePointer
readVolume(const std::string & fileName)
{
  auto reader = VolumeReader::New();
  reader->SetFileName(fileName);
  reader->Update();
  return reader->GetOutput();
}

} // namespace mend
