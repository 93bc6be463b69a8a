// Binary dilation by a cube as three separable one-dimensional passes, each
// confined to the bounding box of what it can mark.
#include "spatial/dilate.h"

#include "common/mendError.h"
#include "common/parallel.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mend
{

// Grows the foreground of a volume by a cube of side 2 * radius + 1, clipped at the volume's
// borders. myDilate checks its two volumes, lets dilateToMask build a byte mask over the
// foreground's grown bounding box, and then writes that mask out as floats over the whole
// destination. Inside dilateToMask the data goes from the source into the mask along x, on into a
// scratch box along y, and back into the mask along z, so the passes cannot be reordered or run at
// the same time. The parallel chunks within a pass write separate bytes and need no locks.
void
requireDilationVolumes(const Volume * source, const Volume * destination)
{
  if (source == nullptr || destination == nullptr)
  {
    throw MendError("dilation needs both a source and a destination volume");
  }
  if (source == destination)
  {
    throw MendError("dilation cannot write into its own source volume");
  }
  if (source->GetBufferedRegion() != destination->GetBufferedRegion())
  {
    throw MendError("dilation destination is " + regionText(destination->GetBufferedRegion()) + " but the source is " +
                    regionText(source->GetBufferedRegion()));
  }
}

namespace
{

using Region = Volume::RegionType;

// Sets `count` bytes to 0, in parallel blocks.
void
fillInParallel(std::uint8_t * first, std::size_t count)
{
  // The block count is rounded up and the last block cut to `count`: 300000 bytes make (300000 +
  // 262143) / 262144 = 2 blocks, the second covering 262144 to 299999.
  constexpr std::size_t block = std::size_t(1) << 18;
  parallelChunks((count + block - 1) / block,
                 [&](std::size_t firstBlock, std::size_t lastBlock)
                 {
                   const std::size_t from = firstBlock * block;
                   const std::size_t to = std::min(count, lastBlock * block);
                   std::fill(first + from, first + to, std::uint8_t(0));
                 });
}

// The bounding box of the foreground voxels, found slice by slice in
// parallel (integer minima and maxima: any split gives the same box).
voxelBox
foregroundBox(const float * source, std::int64_t nx, std::int64_t ny, std::int64_t nz, int label)
{
  // The starting values are neutral for min and max, so a slice without foreground leaves the
  // merged box unchanged.
  struct bounds
  {
    std::int64_t low[3] = { INT64_MAX, INT64_MAX, INT64_MAX };
    std::int64_t high[3] = { -1, -1, -1 };
  };
  // With one entry per slice, a chunk writes only the entries of its own slices; they are merged
  // after the parallel part.
  std::vector<bounds> perSlice(static_cast<std::size_t>(nz));
  parallelChunks(static_cast<std::size_t>(nz),
                 [&](std::size_t first, std::size_t last)
                 {
                   for (std::size_t z = first; z < last; ++z)
                   {
                     bounds & b = perSlice[z];
                     const float * slice = source + static_cast<std::int64_t>(z) * nx * ny;
                     for (std::int64_t y = 0; y < ny; ++y)
                     {
                       const float * row = slice + y * nx;
                       for (std::int64_t x = 0; x < nx; ++x)
                       {
                         if (isDilationForeground(row[x], label))
                         {
                           b.low[0] = std::min(b.low[0], x);
                           b.high[0] = std::max(b.high[0], x);
                           b.low[1] = std::min(b.low[1], y);
                           // Rows are visited with y ascending, so the latest hit is the highest.
                           b.high[1] = y;
                         }
                       }
                     }
                     // high[0] is still -1 when the slice had no foreground; its z must then stay
                     // out of the box.
                     if (b.high[0] >= 0)
                     {
                       b.low[2] = b.high[2] = static_cast<std::int64_t>(z);
                     }
                   }
                 });
  bounds all;
  for (const bounds & b : perSlice)
  {
    for (unsigned axis = 0; axis < 3; ++axis)
    {
      all.low[axis] = std::min(all.low[axis], b.low[axis]);
      all.high[axis] = std::max(all.high[axis], b.high[axis]);
    }
  }
  voxelBox box;
  if (all.high[0] < 0)
  {
    return box;
  }
  for (unsigned axis = 0; axis < 3; ++axis)
  {
    box.start[axis] = all.low[axis];
    // Both ends are inclusive, hence the + 1: low 3 and high 7 give size 5.
    box.size[axis] = all.high[axis] - all.low[axis] + 1;
  }
  return box;
}

// Marks positions k - radius .. k + radius (clipped to 0 .. length - 1) of
// one lane for each marked k, visited in ascending order: everything below
// upTo is already written, so each voxel is written at most once, whatever
// the radius. Position j is written at lane[(j - base) * stride].
template<typename Mark>
inline void
markSegment(std::int64_t k,
            std::int64_t radius,
            std::int64_t length,
            std::int64_t & upTo,
            Mark * lane,
            std::int64_t base,
            std::int64_t stride)
{
  // With length 10 and radius 2, k = 3 writes 1 to 5 and sets upTo to 6; a following k = 5 would
  // start at 3 but starts at 6 and writes only 6 and 7. Skipping this way is right only while k
  // ascends within a lane.
  const std::int64_t first = std::max(k - std::min(radius, k), upTo);
  // The radius is cut to the room left before it is added, so even a huge radius cannot overflow
  // the sum. With length 10, k = 9 has no room left and ends at 9.
  const std::int64_t last = k + std::min(radius, length - 1 - k);
  for (std::int64_t j = first; j <= last; ++j)
  {
    lane[(j - base) * stride] = Mark(1);
  }
  upTo = std::max(upTo, last + 1);
}

} // namespace

boxMask
dilateToMask(const Volume * source, int label, int radius)
{
  if (source == nullptr)
  {
    throw MendError("dilation needs a source volume");
  }
  const Region region = source->GetBufferedRegion();
  // Radius 0 is not caught here: it goes through the passes and yields the foreground itself.
  if (radius < 0 || region.GetNumberOfPixels() == 0)
  {
    return boxMask{};
  }
  // The box is in positions counted from the first buffered voxel, not in the region's own
  // indices, which may start elsewhere.
  const voxelBox seeds = foregroundBox(source->GetBufferPointer(),
                                       static_cast<std::int64_t>(region.GetSize(0)),
                                       static_cast<std::int64_t>(region.GetSize(1)),
                                       static_cast<std::int64_t>(region.GetSize(2)),
                                       label);
  return dilateToMask(source, label, radius, seeds);
}

boxMask
dilateToMask(const Volume * source, int label, int radius, const voxelBox & seeds)
{
  if (source == nullptr)
  {
    throw MendError("dilation needs a source volume");
  }
  boxMask mask;
  const Region region = source->GetBufferedRegion();
  if (radius < 0 || region.GetNumberOfPixels() == 0)
  {
    return mask;
  }
  const std::int64_t nx = static_cast<std::int64_t>(region.GetSize(0));
  const std::int64_t ny = static_cast<std::int64_t>(region.GetSize(1));
  const std::int64_t nz = static_cast<std::int64_t>(region.GetSize(2));
  const std::int64_t n[3] = { nx, ny, nz };
  const float * s = source->GetBufferPointer();
  // The passes index the source straight from this box, so it must be proved to fit before they
  // run. Comparing the size with n - start avoids the sum start + size, which could overflow.
  for (unsigned axis = 0; axis < 3 && !seeds.empty(); ++axis)
  {
    if (seeds.start[axis] < 0 || seeds.size[axis] > n[axis] - seeds.start[axis])
    {
      throw MendError("dilation seed box does not fit the volume");
    }
  }
  if (seeds.empty())
  {
    return mask;
  }
  const std::int64_t r = radius;
  voxelBox grown;
  for (unsigned axis = 0; axis < 3; ++axis)
  {
    // With n = 10, r = 2 and seeds at 1 to 4, low is 1 - min(2, 1) = 0 and high is 4 + min(2, 5) =
    // 6, so the grown box starts at 0 with size 7.
    const std::int64_t low = seeds.start[axis] - std::min(r, seeds.start[axis]);
    const std::int64_t lastSeed = seeds.start[axis] + seeds.size[axis] - 1;
    const std::int64_t high = lastSeed + std::min(r, n[axis] - 1 - lastSeed);
    grown.start[axis] = low;
    grown.size[axis] = high - low + 1;
  }
  const std::int64_t fy0 = seeds.start[1], fny = seeds.size[1];
  const std::int64_t fz0 = seeds.start[2], fnz = seeds.size[2];
  const std::int64_t gx0 = grown.start[0], gnx = grown.size[0];
  const std::int64_t gy0 = grown.start[1], gny = grown.size[1];
  const std::int64_t gz0 = grown.start[2];
  mask.box = grown;
  const std::size_t maskCount = static_cast<std::size_t>(grown.voxelCount());
  mask.values.reset(new std::uint8_t[maskCount]);
  // The array was allocated without initial values and the passes only ever write ones, so the
  // zeros must be in place before the first pass.
  fillInParallel(mask.values.get(), maskCount);
  std::uint8_t * d = mask.values.get();
  // Row (y, z) of the grown box.
  const auto maskRow = [&](std::int64_t y, std::int64_t z) { return d + gnx * ((y - gy0) + gny * (z - gz0)); };

  // Along x, source into the mask: the rows of the seeds' box.
  parallelChunks(static_cast<std::size_t>(fny * fnz),
                 [&](std::size_t first, std::size_t last)
                 {
                   for (std::size_t row = first; row < last; ++row)
                   {
                     // One running number covers the rows of the seeds' box: with fny = 4, row 9
                     // is the second y and the third z. Different numbers give different mask
                     // rows, so chunks do not write the same bytes.
                     const std::int64_t y = fy0 + static_cast<std::int64_t>(row) % fny;
                     const std::int64_t z = fz0 + static_cast<std::int64_t>(row) / fny;
                     const float * in = s + nx * (y + ny * z);
                     std::uint8_t * out = maskRow(y, z);
                     // upTo is a volume position, not an offset in the box, and starts afresh for
                     // each row. At 0 it holds nothing back, as positions are never negative.
                     std::int64_t upTo = 0;
                     for (std::int64_t x = seeds.start[0]; x < seeds.start[0] + seeds.size[0]; ++x)
                     {
                       if (isDilationForeground(in[x], label))
                       {
                         // The base gx0 turns volume x into an offset in the mask row. No mark
                         // falls before it, because the grown box begins where the first seed's
                         // clipped reach begins.
                         markSegment(x, r, nx, upTo, out, gx0, 1);
                       }
                     }
                   }
                 });

  // Along y, the mask into a scratch box (x and y of the grown box, z of the
  // seeds' box), slice by slice.
  const std::size_t scratchCount = static_cast<std::size_t>(gnx * gny * fnz);
  // The y pass needs a separate target: marks written into the mask itself would be read as seeds
  // at later rows and spread beyond the radius.
  std::unique_ptr<std::uint8_t[]> scratch(new std::uint8_t[scratchCount]);
  fillInParallel(scratch.get(), scratchCount);
  parallelChunks(static_cast<std::size_t>(fnz),
                 [&](std::size_t first, std::size_t last)
                 {
                   // Each x lane keeps its own upTo, so the rows can be read in memory order with
                   // x innermost instead of walking one column at a time.
                   std::vector<std::int64_t> upTo(static_cast<std::size_t>(gnx));
                   for (std::size_t k = first; k < last; ++k)
                   {
                     const std::int64_t z = fz0 + static_cast<std::int64_t>(k);
                     // A new slice starts new lanes; values left from the last slice would
                     // suppress marks that are still needed.
                     std::fill(upTo.begin(), upTo.end(), 0);
                     std::uint8_t * out = scratch.get() + static_cast<std::int64_t>(k) * gnx * gny;
                     // Only the seeds' rows are read, since the x pass wrote to no others.
                     for (std::int64_t y = fy0; y < fy0 + fny; ++y)
                     {
                       const std::uint8_t * in = maskRow(y, z);
                       for (std::int64_t lane = 0; lane < gnx; ++lane)
                       {
                         if (in[lane] != 0)
                         {
                           // The scratch box's rows start at the grown box's first y.
                           markSegment(y, r, ny, upTo[static_cast<std::size_t>(lane)], out + lane, gy0, gnx);
                         }
                       }
                     }
                   }
                 });

  // Along z, the scratch box into the mask, a few rows of lanes per chunk.
  // The marks of the x pass stay: each lies inside what this pass marks.
  parallelChunks(static_cast<std::size_t>(gny),
                 [&](std::size_t first, std::size_t last)
                 {
                   // The work is split by y, so a chunk owns its lanes through the whole z range.
                   // Splitting by z would let two chunks write the same voxels, since marks reach
                   // across slices.
                   std::vector<std::int64_t> upTo(static_cast<std::size_t>(gnx));
                   for (std::size_t row = first; row < last; ++row)
                   {
                     const std::int64_t y = gy0 + static_cast<std::int64_t>(row);
                     std::fill(upTo.begin(), upTo.end(), 0);
                     for (std::int64_t k = 0; k < fnz; ++k)
                     {
                       const std::uint8_t * in = scratch.get() + gnx * (static_cast<std::int64_t>(row) + gny * k);
                       const std::int64_t z = fz0 + k;
                       for (std::int64_t lane = 0; lane < gnx; ++lane)
                       {
                         if (in[lane] != 0)
                         {
                           // Writing back into the mask is possible because this pass reads only
                           // the scratch box. The lane starts in the grown box's first slice, and
                           // a stride of gnx * gny moves it one slice on.
                           markSegment(
                             z, r, nz, upTo[static_cast<std::size_t>(lane)], maskRow(y, gz0) + lane, gz0, gnx * gny);
                         }
                       }
                     }
                   }
                 });
  // A lone seed away from the borders with radius 1 has become 3 voxels after the x pass, 9 after
  // y and 27 after z, the full cube.
  return mask;
}

void
myDilate(const Volume * source, Volume * destination, int label, int radius)
{
  requireDilationVolumes(source, destination);
  // The mask is finished before the destination is touched. An empty one, as for a negative
  // radius, still leads to a destination cleared to 0.
  const boxMask mask = dilateToMask(source, label, radius);
  const Region region = destination->GetBufferedRegion();
  const std::int64_t nx = static_cast<std::int64_t>(region.GetSize(0));
  const std::int64_t ny = static_cast<std::int64_t>(region.GetSize(1));
  const std::int64_t nz = static_cast<std::int64_t>(region.GetSize(2));
  float * d = destination->GetBufferPointer();
  const voxelBox & box = mask.box;
  parallelChunks(static_cast<std::size_t>(nz),
                 [&](std::size_t first, std::size_t last)
                 {
                   for (std::int64_t z = static_cast<std::int64_t>(first); z < static_cast<std::int64_t>(last); ++z)
                   {
                     float * slice = d + nx * ny * z;
                     // The whole slice is cleared first, so that what lies outside the box ends at
                     // 0 whatever the destination held before.
                     std::fill(slice, slice + nx * ny, 0.0f);
                     // Past this test the box is not empty and slice z crosses it, which mask.row
                     // requires.
                     if (box.empty() || z < box.start[2] || z >= box.start[2] + box.size[2])
                     {
                       continue;
                     }
                     for (std::int64_t y = box.start[1]; y < box.start[1] + box.size[1]; ++y)
                     {
                       const std::uint8_t * in = mask.row(y, z);
                       // mask.row points at the box's first x, so the output pointer is moved on
                       // by box.start[0] to keep both on the same voxel.
                       float * out = slice + nx * y + box.start[0];
                       for (std::int64_t x = 0; x < box.size[0]; ++x)
                       {
                         out[x] = in[x] != 0 ? 1.0f : 0.0f;
                       }
                     }
                   }
                 });
}

} // namespace mend
