// The check of an image file before it is read: the file itself, its bytes
// against its header, then what ITK's image IO makes of the header.
#include "common/imageChecks.h"

#include "common/guardedRun.h"
#include "common/mendError.h"
#include "common/orientationCheck.h"
#include "common/streamCheck.h"

#include "itkImageIOFactory.h"
#include "nifti1_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mend
{

void
quietNiftiLibrary()
{
  // The initialiser of a function-local static runs once, at the first call, even when several
  // threads arrive together; later calls do nothing.
  static const bool quiet = []
  {
    nifti_set_debug_level(0);
    return true;
  }();
  (void)quiet;
}

bool
endsWith(const std::string & text, const std::string & ending)
{
  // The size test comes first because the subtraction is unsigned and would wrap for a text
  // shorter than its ending.
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

std::string
withoutEnding(const std::string & text, const std::string & ending)
{
  // Does not check that `text` has this ending, so callers test with endsWith first: "a.nii.gz"
  // without ".nii.gz" gives "a".
  return text.substr(0, text.size() - ending.size());
}

std::string
openFault(const std::string & fileName)
{
  struct stat status;
  if (stat(fileName.c_str(), &status) != 0)
  {
    return errno == ENOENT ? std::string("does not exist") : "cannot be opened: " + std::string(std::strerror(errno));
  }
  // Tested before the open, since opening a named pipe for reading would wait for a writer.
  if (!S_ISREG(status.st_mode))
  {
    return "is not a file";
  }
  const int fd = open(fileName.c_str(), O_RDONLY);
  if (fd < 0)
  {
    return "cannot be opened: " + std::string(std::strerror(errno));
  }
  close(fd);
  return std::string();
}

// Returns the first fault found, phrased to follow the file's name in a sentence. `header` may be
// null and is filled only once every check here has passed.
std::string
fileFault(const std::string & fileName, imageHeader * header, bool memoryCheck, streamCheck * deferred)
{
  std::string fault = openFault(fileName);
  if (!fault.empty())
  {
    return fault;
  }
  // The bytes first: ITK's NIfTI IO does not recognise a damaged file at all.
  fault = contentFault(fileName, memoryCheck, deferred);
  if (!fault.empty())
  {
    return fault;
  }
  itk::ImageIOBase::Pointer io = itk::ImageIOFactory::CreateImageIO(fileName.c_str(), itk::ImageIOFactory::ReadMode);
  if (io.IsNull())
  {
    return "is not an image file that can be read";
  }
  // Must come before ReadImageInformation: unusable orientation values can abort the process
  // there, which the catch below could not stop.
  if (std::string(io->GetNameOfClass()) == "NiftiImageIO")
  {
    fault = orientationFault(fileName);
    if (!fault.empty())
    {
      return fault;
    }
  }
  try
  {
    io->SetFileName(fileName);
    io->ReadImageInformation();
  }
  catch (const itk::ExceptionObject & error)
  {
    return "cannot be read: " + oneLine(error.GetDescription());
  }
  const unsigned int dimensions = io->GetNumberOfDimensions();
  std::string fullSize;
  bool extraAxes = false;
  // Axes beyond the third may only have length 1: 64x64x30x1 passes as 3-D, while 64x64x30x5 is
  // refused with that size in the message.
  for (unsigned int axis = 0; axis < dimensions; ++axis)
  {
    fullSize += (axis ? "x" : "") + std::to_string(io->GetDimensions(axis));
    extraAxes = extraAxes || (axis >= 3 && io->GetDimensions(axis) != 1);
  }
  if (dimensions < 3 || extraAxes)
  {
    return "is not a 3-D image (its size is " + fullSize + ")";
  }
  if (io->GetNumberOfComponents() != 1)
  {
    return "has " + std::to_string(io->GetNumberOfComponents()) + " values per voxel; a scalar image is needed";
  }
  if (header != nullptr)
  {
    for (unsigned int axis = 0; axis < 3; ++axis)
    {
      header->size[axis] = io->GetDimensions(axis);
      // ITK gives the direction of one image axis at a time, which becomes a column of the matrix,
      // hence [row][axis]; components beyond the third are dropped.
      const std::vector<double> column = io->GetDirection(axis);
      for (unsigned int row = 0; row < 3 && row < column.size(); ++row)
      {
        header->direction[row][axis] = column[row];
      }
    }
  }
  return std::string();
}

std::string
imageFileFault(const std::string & fileName, imageHeader * header)
{
  quietNiftiLibrary();
  // Without a `deferred` argument the whole stream is checked before this returns.
  return fileFault(fileName, header, true);
}

imageHeader
probeImageFile(const std::string & fileName, const std::string & what)
{
  imageHeader header;
  const std::string fault = imageFileFault(fileName, &header);
  if (!fault.empty())
  {
    throw MendError(what + " '" + fileName + "' " + fault);
  }
  return header;
}

} // namespace mend
