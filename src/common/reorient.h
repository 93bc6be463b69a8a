// Volumes held in another storage orientation than their files': the voxel
// axes permuted and reversed (an exact copy, no interpolation), the physical
// place of every voxel unchanged.
#pragma once

#include "common/volume.h"

#include <array>
#include <string>

namespace mend
{

/// Column a is the physical direction, in ITK's LPS space, that voxel axis a runs along.
using directionColumns = std::array<std::array<double, 3>, 3>;

/// The storage orientation: one letter per voxel axis x, y, z naming the
/// anatomical direction the axis runs toward (its index growing), after the
/// largest component of its direction column: L or R, P or A, S or I. ITK's
/// identity direction is "LPS"; a NIfTI file stored with an identity qform
/// (RAS+ world) reads as "RAS". A tie between components goes to the first
/// physical axis.
std::string
orientationCode(const directionColumns & direction);

std::string
orientationCode(const Volume::DirectionType & direction);

/// The order trainMend --reorient holds every subject in, and labelMend
/// --reorient a subject for a model without a subject record: ITK's identity
/// direction, so that voxel axis a runs along physical axis a.
inline const std::string canonicalOrientation = "LPS";

/// How a volume's voxel axes are taken into another order: axis j of the
/// reordered volume is axis storedAxis[j] of the stored one, run from its far
/// end when reversed[j].
struct axisOrder
{
  std::array<unsigned int, 3> storedAxis{ { 0, 1, 2 } };
  std::array<bool, 3> reversed{ { false, false, false } };
};

/// The order that holds a volume stored with `direction` as `targetCode`
/// (a code of orientationCode's letters naming each physical axis once).
/// Throws MendError "<what> is stored <code>: two of its voxel axes run
/// nearest one physical axis, so it cannot be reoriented" for a direction so
/// oblique that its code names a physical axis twice.
axisOrder
axisOrderTo(const directionColumns & direction, const std::string & targetCode, const std::string & what);

axisOrder
axisOrderTo(const Volume::DirectionType & direction, const std::string & targetCode, const std::string & what);

/// `volume`'s voxels in `order`, with the spacing, direction and origin that
/// keep every voxel at its physical point; the region starts at index 0.
VolumePointer
reorderedVolume(const Volume & volume, const axisOrder & order);

/// The inverse of reorderedVolume: `volume`, held in `order`, back in the
/// stored volume's voxel order, with the region, spacing, origin and direction
/// of `stored` (copied, not computed again, so the stored header comes back
/// bit for bit). `stored` may have no voxels.
VolumePointer
restoredVolume(const Volume & volume, const axisOrder & order, const Volume & stored);

/// `volume` held as `targetCode`: reorderedVolume with axisOrderTo of its direction.
VolumePointer
reorientedVolume(const Volume & volume, const std::string & targetCode);

/// A subject held in memory in another order than its host's file stores it.
/// Every image of the subject goes through the host's order: its voxels are
/// paired with the host's by index, as they are when nothing is reoriented.
struct heldOrder
{
  axisOrder order;
  /// The host as stored: its region, spacing, origin and direction, no voxels.
  VolumePointer storedFrame;

  /// `image`, stored as the host is, in the order the subject is held in.
  VolumePointer held(const Volume & image) const { return reorderedVolume(image, order); }
};

/// How the subject of `host` (as stored) is held as `targetCode`; `what`
/// names the host in axisOrderTo's refusal.
heldOrder
heldOrderOf(const Volume & host, const std::string & targetCode, const std::string & what);

} // namespace mend
