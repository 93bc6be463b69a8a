// MetaImage (.mha, .mhd) files whose voxels are uncompressed: their reader
// only prints a message when the voxels end early, and reads the rest as zeros.
#pragma once

#include <string>

namespace mend
{

/// What is wrong with the voxels of the MetaImage file `fileName` against its
/// header, as the end of a sentence that starts with the file's name, or "".
/// The bytes after the header (ElementDataFile = LOCAL) or the data file's
/// size are checked against DimSize, ElementType and the channels; compressed
/// voxels, lists of files and unknown types are left to ITK.
std::string
metaImageFault(const std::string & fileName);

} // namespace mend
