// Input checks of a training run, by image headers only.
#include "train/inputCheck.h"

#include "common/guardedRun.h"
#include "common/mendError.h"

#include "itkImageIOFactory.h"

#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace mend
{

namespace
{

std::string
manifestPlace(const trainingManifest & manifest, const trainingSubject & subject)
{
  return "manifest '" + manifest.fileName + "' line " + std::to_string(subject.line) + ": ";
}

} // namespace

std::string
sizeText(const imageHeader & header)
{
  return std::to_string(header.size[0]) + "x" + std::to_string(header.size[1]) + "x" + std::to_string(header.size[2]);
}

imageHeader
readImageHeader(const std::string & fileName, const std::string & what)
{
  const std::string named = what + " '" + fileName + "'";
  struct stat status;
  if (stat(fileName.c_str(), &status) != 0)
  {
    throw MendError(named + " does not exist");
  }
  if (!S_ISREG(status.st_mode))
  {
    throw MendError(named + " is not a file");
  }
  itk::ImageIOBase::Pointer io = itk::ImageIOFactory::CreateImageIO(fileName.c_str(), itk::ImageIOFactory::ReadMode);
  if (io.IsNull())
  {
    throw MendError(named + " is not an image file that can be read");
  }
  try
  {
    io->SetFileName(fileName);
    io->ReadImageInformation();
  }
  catch (const itk::ExceptionObject & error)
  {
    throw MendError(named + " cannot be read: " + oneLine(error.GetDescription()));
  }
  const unsigned int dimensions = io->GetNumberOfDimensions();
  std::string fullSize;
  bool extraAxes = false;
  for (unsigned int axis = 0; axis < dimensions; ++axis)
  {
    fullSize += (axis ? "x" : "") + std::to_string(io->GetDimensions(axis));
    extraAxes = extraAxes || (axis >= 3 && io->GetDimensions(axis) != 1);
  }
  if (dimensions < 3 || extraAxes)
  {
    throw MendError(named + " is not a 3-D image (its size is " + fullSize + ")");
  }
  if (io->GetNumberOfComponents() != 1)
  {
    throw MendError(named + " has " + std::to_string(io->GetNumberOfComponents()) +
                    " values per voxel; a scalar image is needed");
  }
  imageHeader header;
  for (unsigned int axis = 0; axis < 3; ++axis)
  {
    header.size[axis] = io->GetDimensions(axis);
  }
  return header;
}

void
checkSubjectFiles(const trainingManifest & manifest, const std::vector<int> & labels)
{
  for (const auto & subject : manifest.subjects)
  {
    const std::string place = manifestPlace(manifest, subject);
    imageHeader host;
    try
    {
      host = readImageHeader(subject.host, "host");
    }
    catch (const MendError & error)
    {
      throw MendError(place + error.what());
    }
    auto checkLike = [&](const std::string & fileName, const std::string & what)
    {
      imageHeader header;
      try
      {
        header = readImageHeader(fileName, what);
      }
      catch (const MendError & error)
      {
        throw MendError(place + error.what());
      }
      if (header.size != host.size)
      {
        throw MendError(place + what + " '" + fileName + "' is " + sizeText(header) + " but host '" + subject.host +
                        "' is " + sizeText(host));
      }
    };
    checkLike(subject.manual, "manual");
    // A pattern without a conversion names one file for every label: check it once.
    std::set<std::string> checked;
    for (int label : labels)
    {
      if (manifest.hasMask)
      {
        const std::string name = maskFileName(subject, label);
        if (checked.insert(name).second)
        {
          checkLike(name, "mask");
        }
      }
      for (std::size_t k = 0; k < subject.featurePatterns.size(); ++k)
      {
        const std::string name = featureFileName(subject, k, label);
        if (checked.insert(name).second)
        {
          checkLike(name, manifest.featureColumns[k]);
        }
      }
    }
  }
}

void
checkOutputPrefix(const std::string & outputPrefix)
{
  const std::size_t slash = outputPrefix.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : outputPrefix.substr(0, slash + 1);
  struct stat status;
  if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
  {
    throw MendError("output folder '" + folder + "' of prefix '" + outputPrefix + "' does not exist");
  }
  if (access(folder.c_str(), W_OK | X_OK) != 0)
  {
    throw MendError("output folder '" + folder + "' of prefix '" + outputPrefix + "' is not writable");
  }
}

} // namespace mend
