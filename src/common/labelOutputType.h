// The voxel types a label image can be written as, and the write itself.
#pragma once

#include "common/volume.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mend
{

/// A voxel type of a written label image; float is what the programs write
/// unless told otherwise.
enum class labelOutputType
{
  uchar,
  ushort,
  int16,
  int32,
  float32
};

/// Every type, narrowest first.
const std::vector<labelOutputType> &
labelOutputTypes();

/// "uchar", "ushort", "short", "int", "float".
const char *
labelOutputTypeName(labelOutputType type);

/// The type of a name labelOutputTypeName gives; false for any other word.
bool
labelOutputTypeNamed(const std::string & name, labelOutputType & type);

/// The largest label the type holds exactly (labels are whole numbers from 0;
/// float holds every one up to 2^24, the largest a label volume tells apart).
std::int64_t
largestLabelOf(labelOutputType type);

/// Writes `labels` (whole numbers from 0 to largestLabelOf(type)) as voxels of
/// `type` with the same geometry, as writeVolumeCompletely writes it; each
/// value is converted exactly.
void
writeLabelVolumeCompletely(const Volume & labels, const std::string & fileName, labelOutputType type);

} // namespace mend
