// Fuzz target: the image-file check and read every tool uses
// (probeImageFile, readVolume), through ITK's NIfTI reader. The input is
// written to a file named .nii, or .nii.gz when it starts with the gzip magic
// bytes. Any refusal is allowed; it must be one line. A file that passes the
// check and describes a small grid (at most 2^16 voxels) is then read whole,
// and the volume must have the size the check found; larger grids are left
// out for speed.
//
// ITK and its NIfTI and zlib code are Debian's uninstrumented libraries: the
// fuzzer sees no coverage inside them and AddressSanitizer checks them only
// where they call the C library. The check itself (header fields, the gzip
// stream, sizes) is ours and instrumented.
#include "common/imageFiles.h"
#include "common/mendError.h"
#include "fuzzSupport.h"

#include "itkObject.h"

#include "nifti1_io.h"

// ITK's warnings and the NIfTI library's messages about each damaged header
// would fill the log; what counts is how the call ends.
extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
  itk::Object::GlobalWarningDisplayOff();
  nifti_set_debug_level(0);
  return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  const bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
  const std::string path = mendFuzz::writeScratchFile(gzip ? "image.nii.gz" : "image.nii", data, size);
  mend::imageHeader header;
  try
  {
    header = mend::probeImageFile(path, "image");
  }
  catch (const mend::MendError & error)
  {
    if (std::string(error.what()).find('\n') != std::string::npos)
    {
      mendFuzz::broken("a refusal of more than one line: " + std::string(error.what()));
    }
    return 0;
  }
  const unsigned long voxels = header.size[0] * header.size[1] * header.size[2];
  if (header.size[0] <= 64 && header.size[1] <= 64 && header.size[2] <= 64 && voxels <= 65536)
  {
    try
    {
      const mend::VolumePointer volume = mend::readVolume(path, "image");
      const auto read = volume->GetLargestPossibleRegion().GetSize();
      if (read[0] != header.size[0] || read[1] != header.size[1] || read[2] != header.size[2])
      {
        mendFuzz::broken("the volume read is " + mend::sizeText(*volume) + " but its header says " +
                         mend::sizeText(header.size));
      }
    }
    catch (const mend::MendError & error)
    {
      if (std::string(error.what()).find('\n') != std::string::npos)
      {
        mendFuzz::broken("a refusal of more than one line: " + std::string(error.what()));
      }
    }
  }
  return 0;
}
