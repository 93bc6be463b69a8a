// ITK's NIfTI IO takes the direction matrix apart (a singular value
// decomposition in single precision) from the orientation matrices the NIfTI
// library computes out of the header's spacing, quaternion and affine rows.
// Header fields that are finite can still give a matrix entry that is not a
// finite single-precision number, or one so large that the decomposition
// overflows, which aborts the process or makes it loop for ever; so beside the
// fields themselves (niftiHeader) the matrices are checked as the library
// computes them.
#include "common/orientationCheck.h"

#include "common/imageChecks.h"

#include "nifti1_io.h"

#include <cmath>
#include <cstdlib>
#include <memory>

namespace mend
{

namespace
{

// The library's conversion of a header prints a line of its own, whatever its
// debug level, on a header it refuses; these are the headers it refuses.
bool
libraryConverts(const nifti_1_header & nhdr)
{
  const bool axes = (nhdr.dim[0] >= 1 && nhdr.dim[0] <= 7) || (nhdr.dim[0] == 0 && nhdr.sizeof_hdr == 348);
  int bytesPerVoxel = 0;
  int swapSize = 0;
  nifti_datatype_sizes(nhdr.datatype, &bytesPerVoxel, &swapSize);
  return axes && nhdr.datatype != DT_BINARY && nhdr.datatype != DT_UNKNOWN && nhdr.dim[1] > 0 && bytesPerVoxel > 0;
}

} // namespace

std::string
orientationFault(const std::string & fileName)
{
  // The header as the library reads it for ITK (the file found and opened by
  // its name, byte order by its own rule), quietly: without its check, which
  // would print.
  quietNiftiLibrary();
  int swapped = 0;
  const std::unique_ptr<nifti_1_header, void (*)(void *)> nhdr(nifti_read_header(fileName.c_str(), &swapped, 0),
                                                               std::free);
  if (nhdr == nullptr || !libraryConverts(*nhdr))
  {
    return std::string(); // ITK's reader says what it thinks of the file
  }
  // No file name: the conversion then neither looks for the data file nor reads extensions.
  const std::unique_ptr<nifti_image, void (*)(nifti_image *)> image(nifti_convert_nhdr2nim(*nhdr, nullptr),
                                                                    nifti_image_free);
  if (image == nullptr)
  {
    return std::string();
  }
  // The decomposition squares and sums entries in single precision: beyond
  // 1e18 (millimetres; no scanner comes near) that overflows to infinity.
  constexpr float largestEntry = 1e18f;
  const auto usable = [&](const mat44 & matrix)
  {
    for (const auto & row : matrix.m)
    {
      for (const float value : row)
      {
        if (!(std::fabs(value) <= largestEntry))
        {
          return false;
        }
      }
    }
    return true;
  };
  const bool fine = usable(image->qto_xyz) && (image->sform_code <= 0 || usable(image->sto_xyz)) &&
                    std::fabs(image->dx) <= largestEntry && std::fabs(image->dy) <= largestEntry &&
                    std::fabs(image->dz) <= largestEntry;
  return fine ? std::string() : "is damaged: its header's voxel spacing or orientation is not a finite number";
}

} // namespace mend
