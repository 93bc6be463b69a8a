// Checks of voxel values that every tool applies the same way: the largest
// label of a segmentation, and feature voxels that must be finite numbers.
#pragma once

#include "common/volume.h"

#include <string>
#include <vector>

namespace mend
{

/// The largest label any tool accepts. Labels live in float voxels, and above
/// 2^24 neighbouring whole numbers share one float, so larger labels could not
/// be told apart in a written label image.
constexpr int largestLabel = 16777216;

/// The largest label whose host a run walks label by label. A correction run
/// prints at least one line for every label from 0 up to the host's largest
/// (and trainMend a line for every label it counts), present in the host or
/// not: for a largest label of 2^24 that is 16.7 million lines, over 200 MB
/// of output, minutes before any work. 2^20 keeps that to about 14 MB and
/// a few seconds, with room for labels above those of 16-bit label images.
constexpr int largestWalkedLabel = 1048576;

/// Throws MendError when `maxLabel` is above largestWalkedLabel:
/// "<what> '<fileName>': its largest label N is above 1048576, the largest a
/// run walks (...); " followed by `advice`.
void
requireWalkableLargestLabel(int maxLabel,
                            const std::string & what,
                            const std::string & fileName,
                            const std::string & advice);

/// The labels a segmentation holds: every voxel value from 0 to largestLabel
/// that is a whole number (the voxels a label's float equality test finds),
/// ascending, each once.
std::vector<int>
labelsPresent(const Volume & segmentation);

/// "(3,0,12)"
std::string
voxelIndexText(const VolumeIndex & index);

/// The largest label of a segmentation: its largest voxel value truncated
/// toward zero, at least 0; NaN never counts. A voxel above largestLabel
/// (infinity included) throws MendError before anything else is done:
/// "<what> '<fileName>' holds the value V at voxel (x,y,z), above the largest label 16777216 ..."
int
findLargestLabel(const Volume & segmentation, const std::string & what, const std::string & fileName);

/// "<what> '<fileName>' holds values that are not whole numbers (V at voxel
/// (x,y,z))", V with nine significant digits: the start of every tool's
/// warning about fractional labels, each ending it with what it does with them.
std::string
notWholeLabelsText(const std::string & what, const std::string & fileName, float value, const VolumeIndex & index);

/// notWholeLabelsText for the first voxel (in buffer order) of `segmentation`
/// that is a finite number but not a whole one, "" when there is none.
std::string
findNotWholeLabels(const Volume & segmentation, const std::string & what, const std::string & fileName);

/// Throws MendError for the first voxel (in buffer order) that is NaN or
/// infinite: "<what> '<fileName>' holds nan at voxel (x,y,z) ...". One such voxel
/// would make a label's feature mean, and so every centered feature, NaN.
void
requireFiniteVoxels(const Volume & volume, const std::string & what, const std::string & fileName);

} // namespace mend
