// What a NIfTI-1 / Analyze (348-byte) or NIfTI-2 (540-byte) header says about
// the bytes its image needs, and the faults of a header that would make the
// image library misread the file or abort.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace mend
{

/// The fields of a header that fix how many bytes the image needs.
struct niftiHeader
{
  bool known = false; ///< false: not a header this check knows; the image library decides
  int axes = 0;
  std::array<std::int64_t, 8> dim{};
  int bytesPerVoxel = 0;
  double voxOffset = 0;
  unsigned headerBytes = 348;
  /// A one-file NIfTI-1 image of 32-bit floats in this machine's byte order
  /// whose voxels are stored unscaled: what the file holds from the voxel
  /// offset on are the image's floats, as the image library reads them.
  bool plainFloats = false;
};

/// Decodes the first bytes of a file's stream (at least 540 of them when
/// the stream has them). The fault, as the end of a sentence that starts with
/// the file's name ("is damaged: its header gives dim[0] = 9 ..."), or "":
/// then `header` is filled, and `header.known` is false for a file that is no
/// NIfTI or Analyze header or whose voxel type has no size.
std::string
niftiHeaderFault(const std::string & head, niftiHeader & header);

/// Voxels of the grid, saturated at the largest value on overflow.
std::uint64_t
voxelCount(const niftiHeader & header);

} // namespace mend
