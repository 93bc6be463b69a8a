// Reading a volume: the file check, then ITK's read, with the whole-stream
// check on a thread of its own beside it or, for plain floats, filling the image.
#include "common/guardedRun.h"
#include "common/imageChecks.h"
#include "common/imageFiles.h"
#include "common/mendError.h"
#include "common/parallel.h"
#include "common/streamCheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>

namespace mend
{

namespace
{

// A file of unscaled floats (streamCheck::plainFloats) in one pass: the
// geometry from the image library's reading of the header, the voxels from
// the check's own decompression of the stream, straight into the image, so
// that neither a second decompression nor the library's second copy of the
// voxels is needed. Whatever the library makes of the header (an exception,
// another voxel count) leaves the read to the two-pass path (false).
bool
readFloatsInOnePass(VolumeReader * reader,
                    const std::string & fileName,
                    const streamCheck & check,
                    const std::function<void(const std::string &)> & refuse)
{
  Volume * output = reader->GetOutput();
  try
  {
    reader->SetFileName(fileName);
    reader->Modified();
    reader->UpdateOutputInformation();
  }
  catch (const itk::ExceptionObject &)
  {
    return false;
  }
  const Volume::RegionType region = output->GetLargestPossibleRegion();
  if (region.GetNumberOfPixels() != check.voxels || reader->GetImageIO() == nullptr ||
      reader->GetImageIO()->GetComponentType() != itk::ImageIOBase::IOComponentEnum::FLOAT ||
      reader->GetImageIO()->GetNumberOfComponents() != 1)
  {
    return false;
  }
  // The stream goes into the image's own buffer header first, as a whole
  // inflate needs its output in one piece; the voxels are then moved to its
  // start. The buffer is the header's bytes larger than the image, not a copy.
  const std::size_t count = static_cast<std::size_t>(check.voxels);
  const std::size_t streamBytes = static_cast<std::size_t>(check.offset) + count * sizeof(float);
  std::unique_ptr<float[]> buffer(new float[(streamBytes + sizeof(float) - 1) / sizeof(float)]);
  unsigned char * stream = reinterpret_cast<unsigned char *>(buffer.get());
  const std::string fault = streamFault(check, stream);
  if (!fault.empty())
  {
    refuse(fault);
  }
  std::memmove(stream, stream + check.offset, count * sizeof(float));
  Volume::PixelContainerPointer container = Volume::PixelContainer::New();
  container->SetImportPointer(buffer.release(), count, true);
  output->SetBufferedRegion(region);
  output->SetRequestedRegion(region);
  output->SetPixelContainer(container);
  // The NIfTI library sets every float voxel that is not a finite number
  // (NaN, infinity) to 0 as it reads; so does this read.
  float * voxels = output->GetBufferPointer();
  constexpr std::size_t block = std::size_t(1) << 16;
  parallelChunks((count + block - 1) / block,
                 [&](std::size_t firstBlock, std::size_t lastBlock)
                 {
                   float * const last = voxels + std::min(count, lastBlock * block);
                   for (float * voxel = voxels + firstBlock * block; voxel != last; ++voxel)
                   {
                     if (!std::isfinite(*voxel))
                     {
                       *voxel = 0.0f;
                     }
                   }
                 });
  // The image is whole: the pipeline need not read it again.
  output->DataHasBeenGenerated();
  return true;
}

// Reads the whole of `fileName` with `reader` after the file check:
// the header and sizes first, then the decompression of the whole stream on
// a thread of its own while the image library reads the file. Its fault (a
// damaged or short stream), when there is one, is the one reported, as when
// it was found before the read, and the image read from such a file is
// dropped. A fault goes to `refuse`, which throws; the image library's
// exceptions pass through.
void
checkedRead(VolumeReader * reader,
            const std::string & fileName,
            const std::function<void(const std::string &)> & refuse)
{
  quietNiftiLibrary();
  streamCheck deferred;
  const std::string fault = fileFault(fileName, nullptr, true, &deferred);
  if (!fault.empty() && !deferred.active)
  {
    refuse(fault);
  }
  if (fault.empty() && deferred.plainFloats && readFloatsInOnePass(reader, fileName, deferred, refuse))
  {
    return;
  }
  std::string laterFault;
  std::exception_ptr checkError;
  std::thread checker(
    [&]
    {
      try
      {
        laterFault = streamFault(deferred);
      }
      catch (...)
      {
        checkError = std::current_exception();
      }
    });
  std::exception_ptr readError;
  if (fault.empty())
  {
    try
    {
      reader->SetFileName(fileName);
      // Read again and whole: a reused reader would otherwise keep the requested
      // region of an earlier, differently sized image, or skip an unchanged name.
      reader->Modified();
      reader->UpdateLargestPossibleRegion();
    }
    catch (...)
    {
      readError = std::current_exception();
    }
  }
  checker.join();
  if (checkError)
  {
    std::rethrow_exception(checkError);
  }
  if (!laterFault.empty())
  {
    refuse(laterFault);
  }
  if (!fault.empty())
  {
    refuse(fault);
  }
  if (readError)
  {
    std::rethrow_exception(readError);
  }
}

} // namespace

VolumePointer
readVolume(const std::string & fileName, const std::string & what)
{
  auto reader = VolumeReader::New();
  try
  {
    checkedRead(
      reader, fileName, [&](const std::string & fault) { throw MendError(what + " '" + fileName + "' " + fault); });
  }
  catch (const itk::ExceptionObject & error)
  {
    throw MendError(what + " '" + fileName + "' cannot be read: " + oneLine(error.GetDescription()));
  }
  VolumePointer volume = reader->GetOutput();
  // The reader, and the second copy of the voxels it keeps, go now.
  volume->DisconnectPipeline();
  return volume;
}

void
readVolumeWith(VolumeReader * reader, const std::string & fileName)
{
  checkedRead(reader,
              fileName,
              [&](const std::string & fault)
              {
                throw itk::ImageFileReaderException(
                  __FILE__, __LINE__, ("image '" + fileName + "' " + fault).c_str(), ITK_LOCATION);
              });
}

} // namespace mend
