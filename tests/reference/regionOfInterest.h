// The preparation of one label by the plain rule.
#pragma once

#include "correct/regionOfInterest.h"

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace mend
{

/// The feature images, their count line and, when `maskFlag` is set, the mask
/// image of `label`, in the order and with the lines of a correction run.
labelImages
loadLabelImages(const std::vector<std::string> & featurePatterns,
                bool maskFlag,
                const std::string & maskPattern,
                int label,
                VolumeReader * maskReader,
                const Volume & hostSegmentation,
                std::ostream & out);

/// Fills `labelRoi` (the voxels of `label`, or the mask's positive voxels when
/// `maskImage` is given) and `dilatedForeground` (the positive host voxels),
/// both grown by a cube of half-width `dilateR`. Prints "dilateR: " only
/// without a mask.
void
buildLabelRegions(int label,
                  int dilateR,
                  const Volume & hostSegmentation,
                  const Volume * maskImage,
                  Volume * labelRoi,
                  Volume * dilatedForeground,
                  std::ostream & out);

/// Subtracts from every feature volume its mean over the positive voxels of
/// `dilatedForeground` (summed in buffer order in double), printing
/// "mean intensity : sample #<mean>:<count>" for each.
void
centerFeatureVolumes(std::vector<VolumePointer> & featureVolumes, const Volume & dilatedForeground, std::ostream & out);

/// The buffer offsets (x fastest, then y, then z) of the region-of-interest
/// voxels: inside the patch margin, labelRoi > 0 and dilatedForeground > 0.
std::vector<std::int64_t>
regionOfInterestOffsets(const Volume & labelRoi, const Volume & dilatedForeground, const sampleSettings & settings);

/// Counts the region-of-interest voxels and averages their indices, summed in
/// buffer order.
void
computeCenterLocation(const Volume & labelRoi,
                      const Volume & dilatedForeground,
                      const sampleSettings & settings,
                      std::int64_t & roiVoxelCount,
                      std::array<double, 3> & centerLocation);

/// prepareLabelInBox by the plain rule, with the same lines, region and center:
/// the regions are full-size volumes of the host's geometry (`labelRoi`,
/// `dilatedForeground`) built by myDilate, and `images.featureVolumes` are
/// centered in place, each value stored as the float the builder of
/// prepareLabelInBox's means reads. A result with roiVoxelCount 0 means the
/// label is given up. Bad patch radii or an absurd feature count are refused
/// (MendError).
labelPreparation
prepareLabelRegion(int label,
                   const sampleSettings & settings,
                   const Volume & hostSegmentation,
                   labelImages & images,
                   Volume * labelRoi,
                   Volume * dilatedForeground,
                   std::ostream & out);

} // namespace mend
