// Fuzz target: the image-header probe of trainMend's input check
// (readImageHeader), through ITK's NIfTI reader. The input is written to a
// file named .nii, or .nii.gz when it starts with the gzip magic bytes, and
// its header is read. Any refusal is allowed; it must be one line.
//
// A check of a whole image file (its size against the header, the gzip
// stream) belongs in a target of its own beside this one, on the same inputs:
// the corpus of this target serves it as seeds.
#include "common/mendError.h"
#include "fuzzSupport.h"
#include "train/inputCheck.h"

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  const bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
  const std::string path = mendFuzz::writeScratchFile(gzip ? "image.nii.gz" : "image.nii", data, size);
  try
  {
    mend::readImageHeader(path, "image");
  }
  catch (const mend::MendError & error)
  {
    if (std::string(error.what()).find('\n') != std::string::npos)
    {
      mendFuzz::broken("a refusal of more than one line: " + std::string(error.what()));
    }
  }
  return 0;
}
