// The label boxes of a volume: one parallel pass, a run of equal voxels at a time.
#include "spatial/labelBoxes.h"

#include "common/parallel.h"
#include "common/voxelChecks.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace mend
{

namespace
{

// Inclusive corners while the boxes are being found.
struct corners
{
  // The extremes start reversed so that the first run replaces them all, and merging a set of
  // corners that holds no voxel through add changes nothing.
  std::int64_t low[3] = { INT64_MAX, INT64_MAX, INT64_MAX };
  std::int64_t high[3] = { -1, -1, -1 };
  std::uint64_t voxels = 0;

  // The voxels first .. last of row (y, z).
  void addRun(std::int64_t first, std::int64_t last, std::int64_t y, std::int64_t z)
  {
    // Both ends belong to the run, so first 4 and last 6 add three voxels.
    voxels += static_cast<std::uint64_t>(last - first + 1);
    low[0] = std::min(low[0], first);
    high[0] = std::max(high[0], last);
    low[1] = std::min(low[1], y);
    high[1] = std::max(high[1], y);
    low[2] = std::min(low[2], z);
    high[2] = std::max(high[2], z);
  }
  void add(const corners & other)
  {
    voxels += other.voxels;
    for (unsigned axis = 0; axis < 3; ++axis)
    {
      low[axis] = std::min(low[axis], other.low[axis]);
      high[axis] = std::max(high[axis], other.high[axis]);
    }
  }
  voxelsInBox result() const
  {
    voxelsInBox found;
    found.voxels = voxels;
    // Without a voxel the corners still hold their starting extremes, which would give a start of
    // INT64_MAX and a negative size. The default box, all zeros and empty, is returned instead.
    if (voxels > 0)
    {
      for (unsigned axis = 0; axis < 3; ++axis)
      {
        found.box.start[axis] = low[axis];
        // The corners are inclusive while a box's end is not, hence the + 1: low 3 and high 7 give
        // start 3 and size 5.
        found.box.size[axis] = high[axis] - low[axis] + 1;
      }
    }
    return found;
  }
};

// What one slice holds. Each slice fills its own entry, so the parallel pass needs no lock, and
// the entries are merged afterwards on the calling thread.
struct sliceBoxes
{
  std::unordered_map<int, corners> labels;
  corners foreground;
};

} // namespace

voxelBox
labelBoxes::seedsOf(int label) const
{
  if (label < 0)
  {
    return foreground.box;
  }
  // A look-up with find leaves the map as it is, and a label without an entry gets the default box
  // of size 0.
  const auto found = labels.find(label);
  return found == labels.end() ? voxelBox{} : found->second.box;
}

labelBoxes
findLabelBoxes(const Volume & volume)
{
  const auto size = volume.GetBufferedRegion().GetSize();
  const std::int64_t nx = static_cast<std::int64_t>(size[0]);
  const std::int64_t ny = static_cast<std::int64_t>(size[1]);
  const std::size_t nz = static_cast<std::size_t>(size[2]);
  const float * voxels = volume.GetBufferPointer();
  std::vector<sliceBoxes> slices(nz);
  parallelChunks(nz,
                 [&](std::size_t first, std::size_t last)
                 {
                   for (std::size_t k = first; k < last; ++k)
                   {
                     sliceBoxes & slice = slices[k];
                     const std::int64_t z = static_cast<std::int64_t>(k);
                     for (std::int64_t y = 0; y < ny; ++y)
                     {
                       const float * row = voxels + nx * (y + ny * z);
                       // Labels come in runs along a row: one look-up a run, not a voxel
                       // (NaN ends a run at once, as it equals nothing).
                       for (std::int64_t x = 0; x < nx;)
                       {
                         // A row 2 2 0 5 is handled as the runs 0..1, 2..2 and 3..3. Since end
                         // starts at x + 1, every run takes at least one voxel and the loop always
                         // moves on.
                         const float value = row[x];
                         std::int64_t end = x + 1;
                         while (end < nx && row[end] == value)
                         {
                           ++end;
                         }
                         // The foreground takes every positive value, fractions such as 0.5 too,
                         // so it can be larger than all the positive labels' boxes together.
                         if (value > 0.0f)
                         {
                           slice.foreground.addRun(x, end - 1, y, z);
                         }
                         // The range is tested before the cast below, because converting a float
                         // that an int cannot hold is undefined. NaN fails the comparisons; 2.5
                         // passes the range but differs from its truncation 2.
                         if (value >= 0.0f && value <= static_cast<float>(largestLabel) && value == std::trunc(value))
                         {
                           // The first run of a label in this slice creates its entry with the
                           // starting extremes.
                           slice.labels[static_cast<int>(value)].addRun(x, end - 1, y, z);
                         }
                         x = end;
                       }
                     }
                   }
                 });
  // An ordered map, so the loop that fills the result meets the labels in ascending order.
  std::map<int, corners> labels;
  corners foreground;
  for (const sliceBoxes & slice : slices)
  {
    foreground.add(slice.foreground);
    for (const auto & entry : slice.labels)
    {
      labels[entry.first].add(entry.second);
    }
  }
  labelBoxes boxes;
  boxes.foreground = foreground.result();
  for (const auto & entry : labels)
  {
    // Keys arrive ascending, so each belongs at the end and the hint spares a search.
    boxes.labels.emplace_hint(boxes.labels.end(), entry.first, entry.second.result());
  }
  return boxes;
}

} // namespace mend
