// Checks of voxel values that every tool applies the same way: the largest
// label of a segmentation, and feature voxels that must be finite numbers.
#pragma once

#include "common/volume.h"

#include <string>

namespace mend
{

/// The largest label any tool accepts. Labels live in float voxels, and above
/// 2^24 neighbouring whole numbers share one float, so larger labels could not
/// be told apart in a written label image.
constexpr int largestLabel = 16777216;

/// "(3,0,12)"
std::string
voxelIndexText(const VolumeIndex & index);

/// The largest label of a segmentation: its largest voxel value truncated
/// toward zero, at least 0; NaN never counts. A voxel above largestLabel
/// (infinity included) throws MendError before anything else is done:
/// "<what> '<fileName>' holds the value V at voxel (x,y,z), above the largest label 16777216 ..."
int
findLargestLabel(const Volume & segmentation, const std::string & what, const std::string & fileName);

/// Throws MendError for the first voxel (in buffer order) that is NaN or
/// infinite: "<what> '<fileName>' holds nan at voxel (x,y,z) ...". One such voxel
/// would make a label's feature mean, and so every centered feature, NaN.
void
requireFiniteVoxels(const Volume & volume, const std::string & what, const std::string & fileName);

} // namespace mend
