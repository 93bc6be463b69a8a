// Reordering a volume's voxel axes, and back.
#include "common/reorient.h"

#include "common/mendError.h"
#include "common/parallel.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mend
{

namespace
{

// Permutes and reverses voxel axes so that a volume can be held in another orientation and put
// back later. Direction columns are reduced to their nearest physical axes, axisOrderTo combines
// these with a target code into an axisOrder, and forEveryVoxel walks the held and stored buffers
// together by that order. reorderedVolume and restoredVolume share this walk and differ in which
// side they write. A letter's position in these two strings is its physical axis number, so both
// must keep the same axis sequence.
const char * const positiveLetters = "LPS";
const char * const negativeLetters = "RAI";

// The physical axis voxel axis `axis` of `direction` runs nearest to, and
// whether it runs against that axis: orientationCode's rule.
std::array<unsigned int, 2>
nearestPhysicalAxis(const directionColumns & direction, std::size_t axis)
{
  std::size_t largest = 0;
  for (std::size_t row = 1; row < 3; ++row)
  {
    // Strictly larger: a tie stays with the first physical axis.
    if (std::fabs(direction[row][axis]) > std::fabs(direction[largest][axis]))
    {
      largest = row;
    }
  }
  // A column of (0.1, -0.9, 0.2) gives { 1, 1 }, which orientationCode writes as A.
  return { { static_cast<unsigned int>(largest), direction[largest][axis] < 0.0 ? 1u : 0u } };
}

directionColumns
columnsOf(const Volume::DirectionType & direction)
{
  directionColumns columns;
  for (unsigned int row = 0; row < 3; ++row)
  {
    for (unsigned int axis = 0; axis < 3; ++axis)
    {
      columns[row][axis] = direction[row][axis];
    }
  }
  return columns;
}

// The element offset of a step along each axis of a buffer of `size`.
std::array<std::int64_t, 3>
strides(const Volume::SizeType & size)
{
  return { { 1, static_cast<std::int64_t>(size[0]), static_cast<std::int64_t>(size[0] * size[1]) } };
}

// Calls copy(held, stored) for the buffer offsets of every voxel, `held` in
// the order of a volume of `heldSize` in `order`, `stored` in that of the
// stored volume of `storedSize`. Slices along the held z axis go in parallel:
// each writes its own voxels only.
template<typename Copy>
void
forEveryVoxel(const Volume::SizeType & heldSize,
              const Volume::SizeType & storedSize,
              const axisOrder & order,
              const Copy & copy)
{
  const std::array<std::int64_t, 3> storedStrides = strides(storedSize);
  std::array<std::int64_t, 3> step{};
  // The stored offset of held voxel (0, 0, 0). A reversed axis starts at its far end and steps
  // backwards: for a stored size of 4 x 5 x 6 with only x reversed, first is 3 and step[0] is -1,
  // so held x 0 to 3 meets stored 3, 2, 1, 0. An axis of size 0 would make this negative, but then
  // no voxel is visited.
  std::int64_t first = 0;
  for (unsigned int j = 0; j < 3; ++j)
  {
    const std::int64_t stride = storedStrides[order.storedAxis[j]];
    step[j] = order.reversed[j] ? -stride : stride;
    if (order.reversed[j])
    {
      first += (static_cast<std::int64_t>(heldSize[j]) - 1) * stride;
    }
  }
  const std::int64_t nx = static_cast<std::int64_t>(heldSize[0]);
  const std::int64_t ny = static_cast<std::int64_t>(heldSize[1]);
  parallelChunks(
    heldSize[2],
    [&](std::size_t firstSlice, std::size_t lastSlice)
    {
      for (std::int64_t z = static_cast<std::int64_t>(firstSlice); z < static_cast<std::int64_t>(lastSlice); ++z)
      {
        for (std::int64_t y = 0; y < ny; ++y)
        {
          // Worked out anew from y and z for each row, so a chunk can begin at any slice.
          std::int64_t stored = first + z * step[2] + y * step[1];
          std::int64_t held = nx * (y + ny * z);
          for (std::int64_t x = 0; x < nx; ++x, ++held, stored += step[0])
          {
            copy(held, stored);
          }
        }
      }
    });
}

} // namespace

std::string
orientationCode(const directionColumns & direction)
{
  std::string code;
  for (std::size_t axis = 0; axis < 3; ++axis)
  {
    const std::array<unsigned int, 2> nearest = nearestPhysicalAxis(direction, axis);
    code += nearest[1] != 0 ? negativeLetters[nearest[0]] : positiveLetters[nearest[0]];
  }
  return code;
}

std::string
orientationCode(const Volume::DirectionType & direction)
{
  return orientationCode(columnsOf(direction));
}

axisOrder
axisOrderTo(const directionColumns & columns, const std::string & targetCode, const std::string & what)
{
  // storedOf[p]: the stored voxel axis that runs along physical axis p, 3 for none.
  std::array<unsigned int, 3> storedOf{ { 3, 3, 3 } };
  std::array<bool, 3> storedNegative{};
  for (unsigned int axis = 0; axis < 3; ++axis)
  {
    const std::array<unsigned int, 2> nearest = nearestPhysicalAxis(columns, axis);
    if (storedOf[nearest[0]] != 3)
    {
      throw MendError(what + " is stored " + orientationCode(columns) +
                      ": two of its voxel axes run nearest one physical axis, so it cannot be reoriented");
    }
    storedOf[nearest[0]] = axis;
    storedNegative[nearest[0]] = nearest[1] != 0;
  }
  // Three axes without a clash have filled all three places of storedOf, so no 3 is left to be
  // used as an axis number.
  axisOrder order;
  for (unsigned int j = 0; j < 3; ++j)
  {
    // A code that is too short yields '?', which neither string holds, so it is refused below.
    const char letter = j < targetCode.size() ? targetCode[j] : '?';
    const char * positive = std::strchr(positiveLetters, letter);
    const char * negative = std::strchr(negativeLetters, letter);
    // strchr also finds the terminating zero, so a zero byte inside targetCode has to be refused
    // by itself; it would otherwise give physical axis 3.
    if (letter == '\0' || (positive == nullptr && negative == nullptr))
    {
      throw MendError("'" + targetCode + "' is not an orientation code");
    }
    const auto physical =
      static_cast<unsigned int>(positive != nullptr ? positive - positiveLetters : negative - negativeLetters);
    order.storedAxis[j] = storedOf[physical];
    // Reversed when the stored and the wanted sense differ: an axis stored toward R is reversed
    // for L and kept for R.
    order.reversed[j] = storedNegative[physical] != (negative != nullptr);
  }
  // Catches codes longer than three letters and those naming a physical axis twice: in "LRS" both
  // L and R pick the same stored axis.
  if (targetCode.size() != 3 || order.storedAxis[0] == order.storedAxis[1] ||
      order.storedAxis[0] == order.storedAxis[2] || order.storedAxis[1] == order.storedAxis[2])
  {
    throw MendError("'" + targetCode + "' is not an orientation code");
  }
  return order;
}

axisOrder
axisOrderTo(const Volume::DirectionType & direction, const std::string & targetCode, const std::string & what)
{
  return axisOrderTo(columnsOf(direction), targetCode, what);
}

VolumePointer
reorderedVolume(const Volume & volume, const axisOrder & order)
{
  const Volume::RegionType region = volume.GetLargestPossibleRegion();
  const Volume::SizeType storedSize = region.GetSize();
  const Volume::DirectionType storedDirection = volume.GetDirection();
  Volume::SizeType size;
  Volume::SpacingType spacing;
  Volume::DirectionType direction;
  // The stored index of the held volume's first voxel: its physical point is the held origin.
  Volume::IndexType corner = region.GetIndex();
  for (unsigned int j = 0; j < 3; ++j)
  {
    const unsigned int axis = order.storedAxis[j];
    size[j] = storedSize[axis];
    spacing[j] = volume.GetSpacing()[axis];
    for (unsigned int row = 0; row < 3; ++row)
    {
      // Turning the direction round goes with moving the corner to the far end; one without the
      // other would shift the voxels. Five voxels 2 apart from origin 0, reversed, get origin 8
      // and direction -1, so held index 1 lies at 6, where stored index 3 was.
      direction[row][j] = order.reversed[j] ? -storedDirection[row][axis] : storedDirection[row][axis];
    }
    if (order.reversed[j])
    {
      corner[axis] += static_cast<Volume::IndexValueType>(storedSize[axis]) - 1;
    }
  }
  Volume::PointType origin;
  // The stored volume's own transform takes in a region that starts at an index other than 0, so
  // the held region can start at 0.
  volume.TransformIndexToPhysicalPoint(corner, origin);
  VolumePointer held = Volume::New();
  held->SetRegions(size);
  held->SetSpacing(spacing);
  held->SetOrigin(origin);
  held->SetDirection(direction);
  held->Allocate();
  // Offsets are counted from the start of the buffer, so the buffer must cover the whole largest
  // region.
  const float * from = volume.GetBufferPointer();
  float * to = held->GetBufferPointer();
  forEveryVoxel(size, storedSize, order, [&](std::int64_t h, std::int64_t s) { to[h] = from[s]; });
  return held;
}

VolumePointer
restoredVolume(const Volume & volume, const axisOrder & order, const Volume & stored)
{
  const Volume::SizeType size = volume.GetLargestPossibleRegion().GetSize();
  const Volume::SizeType storedSize = stored.GetLargestPossibleRegion().GetSize();
  // Each held axis must be as long as the stored axis it came from, or the walk would leave a
  // buffer. Only lengths are compared, so the caller must pass the very order the volume was held
  // in.
  for (unsigned int j = 0; j < 3; ++j)
  {
    if (size[j] != storedSize[order.storedAxis[j]])
    {
      throw MendError("a volume of " + sizeText(volume) + " cannot be restored into " + sizeText(stored));
    }
  }
  VolumePointer restored = createVolumeLike(stored);
  const float * from = volume.GetBufferPointer();
  float * to = restored->GetBufferPointer();
  // The order is a permutation, so each stored offset is met once and slices running in parallel
  // never write the same voxel.
  forEveryVoxel(size, storedSize, order, [&](std::int64_t h, std::int64_t s) { to[s] = from[h]; });
  return restored;
}

VolumePointer
reorientedVolume(const Volume & volume, const std::string & targetCode)
{
  return reorderedVolume(volume, axisOrderTo(volume.GetDirection(), targetCode, "image"));
}

heldOrder
heldOrderOf(const Volume & host, const std::string & targetCode, const std::string & what)
{
  heldOrder held;
  held.order = axisOrderTo(host.GetDirection(), targetCode, what);
  // Allocate is not called, so the frame costs no voxel memory, yet its region carries the sizes
  // restoredVolume checks against.
  held.storedFrame = Volume::New();
  held.storedFrame->SetRegions(host.GetLargestPossibleRegion());
  held.storedFrame->SetSpacing(host.GetSpacing());
  held.storedFrame->SetOrigin(host.GetOrigin());
  held.storedFrame->SetDirection(host.GetDirection());
  return held;
}

} // namespace mend
