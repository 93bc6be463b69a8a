// The decisions of a run held for a box, and the volumes a run works on across labels.
#pragma once

#include "common/volume.h"
#include "spatial/dilate.h"
#include "spatial/voxelBox.h"

#include <array>
#include <cstdint>
#include <memory>

namespace mend
{

/// The best posterior and the corrected label of every voxel, held for a box
/// of the host grid only: a label's decisions touch only its region of
/// interest, which lies inside the box of its grown foreground, so the store
/// covers the union of those boxes (made at the first label, grown only when
/// a later label's dilation radius reaches further). Outside the box every
/// voxel keeps its start: label 0 at the start posterior. The labels are kept
/// in the narrowest unsigned integer that holds the host's largest label.
class decisionStore
{
public:
  /// A store for a host of `hostSize` voxels whose labels go up to `maxLabel`
  /// (0 .. 2^24), every voxel starting at label 0 with `startPosterior`.
  /// Nothing is allocated before the first cover().
  decisionStore(const Volume::SizeType & hostSize, int maxLabel, float startPosterior);

  /// Grows the box to the smallest one holding both it and `wanted` (which
  /// must lie inside the host grid; MendError otherwise); voxels new to the
  /// box hold the start values.
  void cover(const voxelBox & wanted);

  const voxelBox & box() const { return m_Box; }

  /// Bytes per voxel of the labels: 1, 2 or 4.
  int labelBytes() const { return m_LabelBytes; }

  /// The best posteriors of the box, in its buffer order.
  float * bestPosterior() { return m_BestPosterior.get(); }

  /// The labels of the box, in its buffer order; T must be the type of
  /// labelBytes() (std::uint8_t, std::uint16_t or std::uint32_t).
  template<typename T>
  T * labels();

  /// The posteriors go (the labels are all that is left to write).
  void releasePosteriors() { m_BestPosterior.reset(); }

  /// Writes the labels into `labelVolume` (the host's buffered region) as the
  /// written image holds them: label L as the float L, 0 outside the box.
  void fillLabelVolume(Volume & labelVolume) const;

private:
  std::array<std::int64_t, 3> m_HostSize;
  int m_LabelBytes = 1;
  float m_StartPosterior = 0.0f;
  voxelBox m_Box;
  std::unique_ptr<float[]> m_BestPosterior;
  std::unique_ptr<std::uint8_t[]> m_Labels8;
  std::unique_ptr<std::uint16_t[]> m_Labels16;
  std::unique_ptr<std::uint32_t[]> m_Labels32;
};

template<>
inline std::uint8_t *
decisionStore::labels<std::uint8_t>()
{
  return m_Labels8.get();
}

template<>
inline std::uint16_t *
decisionStore::labels<std::uint16_t>()
{
  return m_Labels16.get();
}

template<>
inline std::uint32_t *
decisionStore::labels<std::uint32_t>()
{
  return m_Labels32.get();
}

/// What a correction run works on across labels: the decisions in a compact
/// store, the exclusion volume (null without -x: nothing is excluded) and the
/// current label's region masks (each for its own box).
struct runVolumes
{
  runVolumes(const Volume::SizeType & hostSize, int maxLabel, float startPosterior)
    : decisions(hostSize, maxLabel, startPosterior)
  {
  }

  decisionStore decisions;
  VolumePointer exclusionVolume;
  boxMask labelRoi;
  boxMask dilatedForeground;
};

} // namespace mend
