// The decision store of a run: best posteriors and labels for a box.
#include "correct/decisionStore.h"

#include "common/mendError.h"
#include "common/parallel.h"

#include <algorithm>
#include <memory>

namespace mend
{

namespace
{

// Copies the rows of `from` (values of box `old`) into `to` (values of box
// `grown`, which holds `old`), slice by slice in parallel.
template<typename T>
void
copyIntoGrownBox(const T * from, const voxelBox & old, T * to, const voxelBox & grown)
{
  // Work is shared out by slice of the old box. Each k is a different z of `grown`, so no two
  // threads write the same values.
  parallelChunks(static_cast<std::size_t>(old.size[2]),
                 [&](std::size_t first, std::size_t last)
                 {
                   for (std::size_t k = first; k < last; ++k)
                   {
                     const std::int64_t z = old.start[2] + static_cast<std::int64_t>(k);
                     for (std::int64_t y = old.start[1]; y < old.start[1] + old.size[1]; ++y)
                     {
                       // Both offsets take grid coordinates, but the strides differ once `grown`
                       // is wider or taller than `old`. Only a row along x is contiguous in both
                       // buffers, so the copy goes row by row.
                       const T * row = from + old.offsetOf(old.start[0], y, z);
                       std::copy(row, row + old.size[0], to + grown.offsetOf(old.start[0], y, z));
                     }
                   }
                 });
}

// `values` (of box `old`, empty when the box is) made into the values of
// `grown`, voxels new to the box set to `start`.
template<typename T>
void
growValues(std::unique_ptr<T[]> & values, const voxelBox & old, const voxelBox & grown, T start, bool used)
{
  // False for the two label widths the store does not use: their arrays stay null.
  if (!used)
  {
    return;
  }
  // The new values are set in parallel blocks: a box of half the grid takes
  // a single thread tens of milliseconds to fill.
  const std::size_t count = static_cast<std::size_t>(grown.voxelCount());
  // Plain `new T[count]` leaves the values unset, so the parallel fill below is the first to write
  // them; std::make_unique would first zero them all on this thread.
  std::unique_ptr<T[]> bigger(new T[count]);
  constexpr std::size_t block = std::size_t(1) << 16;
  // The block count is rounded up and the last block cut at `count`: 100000 values make 2 blocks,
  // the second filling 65536 to 99999.
  parallelChunks((count + block - 1) / block,
                 [&](std::size_t first, std::size_t last)
                 { std::fill(bigger.get() + first * block, bigger.get() + std::min(count, last * block), start); });
  // Runs after the fill, which would otherwise wipe the kept values. On the first cover() there is
  // no old buffer to read.
  if (!old.empty())
  {
    copyIntoGrownBox(values.get(), old, bigger.get(), grown);
  }
  // The old buffer is freed here, so pointers taken earlier from bestPosterior() or labels() no
  // longer hold.
  values = std::move(bigger);
}

// The label volume's slices from the labels of `box`: 0 outside it.
template<typename T>
void
fillLabels(const std::unique_ptr<T[]> & labels, const voxelBox & box, Volume & labelVolume)
{
  const auto size = labelVolume.GetBufferedRegion().GetSize();
  const std::int64_t nx = static_cast<std::int64_t>(size[0]);
  const std::int64_t ny = static_cast<std::int64_t>(size[1]);
  float * voxels = labelVolume.GetBufferPointer();
  parallelChunks(static_cast<std::size_t>(size[2]),
                 [&](std::size_t first, std::size_t last)
                 {
                   for (std::int64_t z = static_cast<std::int64_t>(first); z < static_cast<std::int64_t>(last); ++z)
                   {
                     float * slice = voxels + nx * ny * z;
                     std::fill(slice, slice + nx * ny, 0.0f);
                     // Testing for an empty box first matters before any cover(): `labels` is null
                     // then and the volume is simply all 0.
                     if (box.empty() || z < box.start[2] || z >= box.start[2] + box.size[2])
                     {
                       continue;
                     }
                     for (std::int64_t y = box.start[1]; y < box.start[1] + box.size[1]; ++y)
                     {
                       const T * from = labels.get() + box.offsetOf(box.start[0], y, z);
                       // Box coordinates count from the first voxel of the buffer, so the region's
                       // own start index is not added.
                       float * to = slice + nx * y + box.start[0];
                       for (std::int64_t x = 0; x < box.size[0]; ++x)
                       {
                         // Labels are at most 2^24: the float holds each exactly.
                         to[x] = static_cast<float>(from[x]);
                       }
                     }
                   }
                 });
}

} // namespace

// The label width follows from the largest label: 255 still takes 1 byte, 256 takes 2, 65535 takes
// 2 and 65536 takes 4.
decisionStore::decisionStore(const Volume::SizeType & hostSize, int maxLabel, float startPosterior)
  : m_HostSize{ { static_cast<std::int64_t>(hostSize[0]),
                  static_cast<std::int64_t>(hostSize[1]),
                  static_cast<std::int64_t>(hostSize[2]) } }
  , m_LabelBytes(maxLabel <= 0xff     ? 1
                 : maxLabel <= 0xffff ? 2
                                      : 4)
  , m_StartPosterior(startPosterior)
{
  if (maxLabel < 0)
  {
    throw MendError("the largest label must not be negative");
  }
}

void
decisionStore::cover(const voxelBox & wanted)
{
  if (wanted.empty())
  {
    return;
  }
  for (unsigned axis = 0; axis < 3; ++axis)
  {
    // Subtracting the start from the host size, instead of adding start and size, cannot overflow
    // once the start is known not to be negative. On an axis of 100 voxels, start 90 allows size
    // 10 and refuses 11.
    if (wanted.start[axis] < 0 || wanted.size[axis] > m_HostSize[axis] - wanted.start[axis])
    {
      throw MendError("decision box does not fit the segmentation");
    }
  }
  voxelBox grown = wanted;
  if (!m_Box.empty())
  {
    for (unsigned axis = 0; axis < 3; ++axis)
    {
      // The union on one axis: a box at 10 of size 10 and a wanted one at 15 of size 10 give low
      // 10, high 25 and size 15.
      const std::int64_t low = std::min(m_Box.start[axis], wanted.start[axis]);
      const std::int64_t high = std::max(m_Box.start[axis] + m_Box.size[axis], wanted.start[axis] + wanted.size[axis]);
      grown.start[axis] = low;
      grown.size[axis] = high - low;
    }
    // The box already holds `wanted`: nothing is reallocated, and pointers into the buffers stay
    // good.
    if (grown.start == m_Box.start && grown.size == m_Box.size)
    {
      return;
    }
  }
  growValues(m_BestPosterior, m_Box, grown, m_StartPosterior, true);
  growValues(m_Labels8, m_Box, grown, std::uint8_t(0), m_LabelBytes == 1);
  growValues(m_Labels16, m_Box, grown, std::uint16_t(0), m_LabelBytes == 2);
  growValues(m_Labels32, m_Box, grown, std::uint32_t(0), m_LabelBytes == 4);
  // Set last, because each growValues() call above reads the old layout from m_Box.
  m_Box = grown;
}

void
decisionStore::fillLabelVolume(Volume & labelVolume) const
{
  const auto size = labelVolume.GetBufferedRegion().GetSize();
  for (unsigned axis = 0; axis < 3; ++axis)
  {
    // fillLabels() writes at box coordinates without a bounds test of its own, so a volume of
    // another size has to be refused here.
    if (static_cast<std::int64_t>(size[axis]) != m_HostSize[axis])
    {
      throw MendError("label volume is " + sizeText(labelVolume) + " but the decisions are for another size");
    }
  }
  switch (m_LabelBytes)
  {
    case 1:
      fillLabels(m_Labels8, m_Box, labelVolume);
      break;
    case 2:
      fillLabels(m_Labels16, m_Box, labelVolume);
      break;
    default:
      fillLabels(m_Labels32, m_Box, labelVolume);
      break;
  }
}

} // namespace mend
