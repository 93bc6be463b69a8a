// A box of voxels, counted from the first voxel of a volume's buffer.
#pragma once

#include <array>
#include <cstdint>

namespace mend
{

/// Voxels start[a] <= i < start[a] + size[a] along each axis a (x, y, z), in
/// buffer positions (0 is the first voxel of the buffer along each axis,
/// whatever the region's start index).
struct voxelBox
{
  std::array<std::int64_t, 3> start{ { 0, 0, 0 } };
  std::array<std::int64_t, 3> size{ { 0, 0, 0 } };

  bool empty() const { return size[0] <= 0 || size[1] <= 0 || size[2] <= 0; }

  std::int64_t voxelCount() const { return empty() ? 0 : size[0] * size[1] * size[2]; }

  bool contains(std::int64_t x, std::int64_t y, std::int64_t z) const
  {
    return x >= start[0] && x < start[0] + size[0] && y >= start[1] && y < start[1] + size[1] && z >= start[2] &&
           z < start[2] + size[2];
  }

  /// Position of voxel (x, y, z), which must lie inside, in the box's own
  /// buffer order (x fastest).
  std::int64_t offsetOf(std::int64_t x, std::int64_t y, std::int64_t z) const
  {
    return (x - start[0]) + size[0] * ((y - start[1]) + size[1] * (z - start[2]));
  }
};

} // namespace mend
