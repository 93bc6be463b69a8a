// The feature vector of one voxel: position relative to the center of the
// region of interest, host labels and centered feature values in a patch, and
// the products of the three position values with the entries after them.
//
// The learners of a model address entries by position, so this layout is the
// contract between trainMend and labelMend.
#pragma once

#include "boost/sampleSettings.h"
#include "common/volume.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mend
{

class featureColumns;
class featureSubset;

/// The largest feature count accepted: one vector of it is 128 MiB of doubles,
/// per worker thread, and no model could be trained on vectors that long.
constexpr std::int64_t maxFeatureCount = std::int64_t(1) << 24;

/// NFeature = 4 * P * (K + 1) + 9 with P = (2rx+1)(2ry+1)(2rz+1) from the
/// settings' patch radii and K feature images. Refuses (MendError) negative
/// radii or counts, and counts above maxFeatureCount.
std::int32_t
computeFeatureCount(const sampleSettings & settings, int featureImageCount);

/// Entries B onwards of a vector whose first B = `baseCount` entries are
/// filled: each of the three position values times itself and every entry
/// after it, in that order, written from entry B on.
void
appendPositionProducts(double * featureVector, std::int64_t baseCount);

/// The feature vectors, read straight from the buffers by precomputed offsets;
/// where a patch leaves the volume, a position reads the nearest voxel inside
/// it (zero-flux Neumann, as ITK's neighbourhood iterators read). Holds no
/// per-voxel state: one builder may fill vectors for several threads at once,
/// each into its own buffer.
class featureVectorBuilder
{
public:
  /// The feature volumes must have the host's buffered region (MendError
  /// otherwise); the volumes must stay alive and unchanged while in use.
  featureVectorBuilder(const Volume & hostSegmentation,
                       const std::vector<VolumePointer> & featureVolumes,
                       const sampleSettings & settings,
                       const std::array<double, 3> & centerLocation);

  /// The same over feature volumes as read, each centered as it is read:
  /// entry value v of feature volume k gives (double)(float)((double)v -
  /// featureMeans[k]), the value that centering the volume in place stores.
  /// One mean per feature volume (MendError otherwise).
  featureVectorBuilder(const Volume & hostSegmentation,
                       const std::vector<VolumePointer> & featureVolumes,
                       const std::vector<double> & featureMeans,
                       const sampleSettings & settings,
                       const std::array<double, 3> & centerLocation);

  /// Length of every vector.
  std::int32_t NFeature() const { return m_NFeature; }

  /// The voxel at buffer offset `offset` (x fastest, then y, then z) as an index.
  VolumeIndex indexOf(std::int64_t offset) const;

  /// Writes the vector of the voxel at buffer offset `offset` into
  /// `featureVector` (NFeature() doubles).
  void fill(std::int64_t offset, double * featureVector) const;

  /// Writes the rows of `subset` for the `count` voxels at `offsets` into
  /// `columns`: slot s of voxel j gets the bits fill() writes at entry
  /// subset.entries()[s]. `count` may not exceed the columns' capacity, and
  /// the subset must be of this layout's NFeature (MendError otherwise).
  void fillColumns(const featureSubset & subset,
                   const std::int64_t * offsets,
                   std::size_t count,
                   featureColumns & columns) const;

private:
  void fillClamped(const VolumeIndex & v, double * featureVector) const;

  // `inside`: per voxel, whether its patch lies in the volume; `runStarts`
  // (where every patch lies inside): the starts of the runs of voxels that
  // follow each other, and the count at the end.
  void fillPatchRow(std::int32_t entry,
                    const std::int64_t * offsets,
                    std::size_t count,
                    const unsigned char * inside,
                    const std::vector<std::size_t> * runStarts,
                    double * row) const;

  double channelValue(std::size_t channel, std::int64_t at) const
  {
    const float value = m_Channels[channel][at];
    return m_Centered[channel] ? static_cast<double>(static_cast<float>(static_cast<double>(value) - m_Means[channel]))
                               : static_cast<double>(value);
  }

  std::vector<const float *> m_Channels;    // host first, then the feature volumes
  std::vector<double> m_Means;              // per channel, subtracted where m_Centered
  std::vector<char> m_Centered;             // per channel: centered while read
  std::vector<std::int64_t> m_PatchOffsets; // buffer offsets of the patch, in vector order
  std::array<std::int64_t, 3> m_Size{};
  VolumeIndex m_Start{};
  int m_Radius[3];
  std::array<double, 3> m_CenterLocation;
  std::int32_t m_NFeature = 0;
};

} // namespace mend
