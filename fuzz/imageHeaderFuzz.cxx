// Fuzz target: the image-header probe of trainMend's input check
// (readImageHeader), through ITK's NIfTI reader. The input is written to a
// file named .nii, or .nii.gz when it starts with the gzip magic bytes, and
// its header is read. Any refusal is allowed; it must be one line. A header
// that is accepted and describes a small grid (at most 2^16 voxels) is then
// read whole with readVolume, the read every tool uses; larger grids are left
// out because the reader allocates what the header claims.
//
// ITK and its NIfTI and zlib code are Debian's uninstrumented libraries: the
// fuzzer sees no coverage inside them and AddressSanitizer checks them only
// where they call the C library, so this target mostly replays mutations of
// its seeds through them.
//
// A check of a whole image file (its size against the header, the gzip
// stream) belongs in a target of its own beside this one, on the same inputs:
// the corpus of this target serves it as seeds.
#include "common/mendError.h"
#include "common/volume.h"
#include "fuzzSupport.h"
#include "train/inputCheck.h"

#include "itkObject.h"

#include "nifti1_io.h"
#include <cmath>

// ITK's warnings and the NIfTI library's messages about each damaged header
// would fill the log; what counts is how the call ends.
extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
  itk::Object::GlobalWarningDisplayOff();
  nifti_set_debug_level(0);
  return 0;
}

namespace
{

// KNOWN FAULT, to be removed when the read helper refuses such files: a NIfTI
// header whose orientation matrix (qform or sform, as the NIfTI library
// computes it) is not finite makes ITK's reader abort the process inside
// vnl_svd (NiftiImageIO::SetImageIOOrientationFromNIfTI), in every tool. Such
// inputs are passed over here so that the stage finds the faults it does not
// know yet; fuzz/known/nonFiniteOrientation.nii is one of them.
bool
hasNonFiniteOrientation(const std::string & path)
{
  nifti_image * image = nifti_image_read(path.c_str(), 0);
  if (image == nullptr)
  {
    return false;
  }
  bool nonFinite = false;
  for (int row = 0; row < 4; ++row)
  {
    for (int column = 0; column < 4; ++column)
    {
      nonFinite =
        nonFinite || !std::isfinite(image->qto_xyz.m[row][column]) || !std::isfinite(image->sto_xyz.m[row][column]);
    }
  }
  nifti_image_free(image);
  return nonFinite;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  const bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
  const std::string path = mendFuzz::writeScratchFile(gzip ? "image.nii.gz" : "image.nii", data, size);
  if (hasNonFiniteOrientation(path))
  {
    return 0;
  }
  mend::imageHeader header;
  try
  {
    header = mend::readImageHeader(path, "image");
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
      const mend::VolumePointer volume = mend::readVolume(path);
      const auto size = volume->GetLargestPossibleRegion().GetSize();
      if (size[0] != header.size[0] || size[1] != header.size[1] || size[2] != header.size[2])
      {
        mendFuzz::broken("the volume read is " + mend::sizeText(*volume) + " but its header says " +
                         mend::sizeText(header));
      }
    }
    catch (const itk::ExceptionObject &)
    {
      // ITK's refusal; the tools turn it into their one-line message.
    }
  }
  return 0;
}
