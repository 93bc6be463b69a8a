// NIfTI headers decoded by the NIfTI library's own layout, byte swap and
// datatype table; the checks are those the library does not make.
#include "common/niftiHeader.h"

#include "nifti1_io.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace mend
{

namespace
{

// The NIfTI library linked here reads NIfTI-1 and Analyze only, so the few
// NIfTI-2 fields the size check needs are read by hand.
template<typename T>
T
field(const std::string & head, std::size_t at, bool swap)
{
  T value;
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, head.data() + at, sizeof(T));
  if (swap)
  {
    std::reverse(bytes, bytes + sizeof(T));
  }
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

void
readNiftiTwo(const std::string & head, bool swap, niftiHeader & header)
{
  const int datatype = field<std::int16_t>(head, 12, swap);
  for (std::size_t i = 0; i < 8; ++i)
  {
    header.dim[i] = field<std::int64_t>(head, 16 + 8 * i, swap);
  }
  header.voxOffset = static_cast<double>(field<std::int64_t>(head, 168, swap));
  header.axes = static_cast<int>(header.dim[0]);
  int swapSize = 0;
  nifti_datatype_sizes(datatype, &header.bytesPerVoxel, &swapSize);
}

// The header's axes and voxel offset, the same for both versions.
std::string
gridFault(const niftiHeader & header)
{
  if (header.axes < 1 || header.axes > 7)
  {
    return "is damaged: its header gives dim[0] = " + std::to_string(header.dim[0]) + " (the number of axes, 1 to 7)";
  }
  for (int i = 1; i <= header.axes; ++i)
  {
    const std::int64_t size = header.dim[static_cast<std::size_t>(i)];
    if (size < 1)
    {
      return "is damaged: its header gives dim[" + std::to_string(i) + "] = " + std::to_string(size) +
             " (every axis needs at least 1 voxel)";
    }
  }
  if (!(header.voxOffset >= 0.0) || header.voxOffset > 9.0e18)
  {
    return "is damaged: its header gives the voxel offset " + std::to_string(header.voxOffset);
  }
  return std::string();
}

// ITK derives the direction matrix from the spacing and the orientation
// fields; a NaN or infinity there aborts its decomposition inside the reader
// (the whole program, with no message of ours). The NIfTI library takes any
// "n+" or "ni" magic for NIfTI and then uses the orientation fields, so they
// are checked whatever the version digit.
bool
orientationFieldsFinite(const nifti_1_header & nhdr, int axes)
{
  std::vector<float> fields(nhdr.pixdim + 1, nhdr.pixdim + 1 + std::min(axes, 3));
  const bool nifti = nhdr.magic[0] == 'n' && (nhdr.magic[1] == '+' || nhdr.magic[1] == 'i');
  if (nifti && nhdr.qform_code > 0)
  {
    fields.insert(fields.end(),
                  { nhdr.quatern_b, nhdr.quatern_c, nhdr.quatern_d, nhdr.qoffset_x, nhdr.qoffset_y, nhdr.qoffset_z });
  }
  if (nifti && nhdr.sform_code > 0)
  {
    for (const float * row : { nhdr.srow_x, nhdr.srow_y, nhdr.srow_z })
    {
      fields.insert(fields.end(), row, row + 4);
    }
  }
  return std::all_of(fields.begin(), fields.end(), [](float value) { return std::isfinite(value); });
}

} // namespace

std::string
niftiHeaderFault(const std::string & head, niftiHeader & header)
{
  if (head.size() < 4)
  {
    return "is damaged: the file ends inside its header";
  }
  std::int32_t size = 0;
  std::memcpy(&size, head.data(), sizeof size);
  std::int32_t swapped = size;
  nifti_swap_4bytes(1, &swapped);
  const bool two = size == 540 || swapped == 540;
  if (!(size == 348 || swapped == 348 || two))
  {
    return std::string();
  }
  // The header's size field gives its byte order; the NIfTI library would
  // guess it from dim[0], which is what a damaged header gets wrong.
  const bool swap = swapped == 348 || swapped == 540;
  header.headerBytes = two ? 540 : 348;
  if (head.size() < header.headerBytes)
  {
    return "is damaged: the file ends inside its header";
  }
  if (two)
  {
    readNiftiTwo(head, swap, header);
    const std::string fault = gridFault(header);
    header.known = fault.empty() && header.bytesPerVoxel > 0;
    return fault;
  }
  nifti_1_header nhdr;
  static_assert(sizeof nhdr == 348, "the NIfTI-1 header is 348 bytes");
  std::memcpy(&nhdr, head.data(), sizeof nhdr);
  if (swap)
  {
    // Every field at its NIfTI-1 place, whatever the magic says: an Analyze
    // header shares the places of the fields read here.
    swap_nifti_header(&nhdr, 1);
  }
  std::copy(nhdr.dim, nhdr.dim + 8, header.dim.begin());
  header.axes = nhdr.dim[0];
  header.voxOffset = nhdr.vox_offset;
  std::string fault = gridFault(header);
  if (!fault.empty())
  {
    return fault;
  }
  if (!orientationFieldsFinite(nhdr, header.axes))
  {
    return "is damaged: its header's voxel spacing or orientation is not a finite number";
  }
  int swapSize = 0;
  nifti_datatype_sizes(nhdr.datatype, &header.bytesPerVoxel, &swapSize);
  header.known = header.bytesPerVoxel > 0;
  // The library's code for a little-endian machine (its LSB_FIRST, which it keeps to itself).
  constexpr int leastSignificantFirst = 1;
  header.plainFloats = !swap && NIFTI_VERSION(nhdr) == 1 && NIFTI_ONEFILE(nhdr) && nhdr.datatype == DT_FLOAT32 &&
                       header.axes == 3 && nifti_short_order() == leastSignificantFirst &&
                       (nhdr.scl_slope == 0.0f || nhdr.scl_slope == 1.0f) && nhdr.scl_inter == 0.0f &&
                       header.voxOffset >= 352.0 && header.voxOffset == std::floor(header.voxOffset);
  return std::string();
}

std::uint64_t
voxelCount(const niftiHeader & header)
{
  std::uint64_t count = 1;
  for (int i = 1; i <= header.axes; ++i)
  {
    if (__builtin_mul_overflow(count, static_cast<std::uint64_t>(header.dim[static_cast<std::size_t>(i)]), &count))
    {
      return std::numeric_limits<std::uint64_t>::max();
    }
  }
  return count;
}

} // namespace mend
