// The checks of an image file's bytes against its header: the size a plain
// file must have, the memory its voxels need as floats, and the whole data
// stream, decompressed, against what the header needs.
#pragma once

#include <cstdint>
#include <string>

namespace mend
{

/// The last check of a file's bytes: the whole data stream, decompressed,
/// against what its header needs. Inactive when nothing is left to check.
struct streamCheck
{
  bool active = false;
  bool pair = false;
  /// The voxels are the file's floats from `offset` on (niftiHeader::plainFloats).
  bool plainFloats = false;
  std::uint64_t voxels = 0;
  std::string dataFile;
  std::string where;
  std::uint64_t needed = 0;
  std::uint64_t offset = 0;
};

/// The fault of the stream `check` describes, "" when it is whole and long
/// enough. With `voxels` (a check of plainFloats), the stream's bytes up to
/// the image's end (`offset` + 4 × `voxels`: the header's too) are copied
/// there on the way.
std::string
streamFault(const streamCheck & check, unsigned char * voxels = nullptr);

/// The checks of the file's bytes against its header (NIfTI and Analyze:
/// .nii, .nii.gz, .hdr/.img[.gz]; MetaImage .mha/.mhd); other formats pass
/// here and are left to ITK. With `deferred`, the whole-stream check is not
/// made but described there, to be made by streamFault (a compressed stream
/// is the slow part).
std::string
contentFault(const std::string & fileName, bool memoryCheck, streamCheck * deferred = nullptr);

} // namespace mend
