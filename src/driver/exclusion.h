// Exclusion regions: which voxels a label may not take.
#pragma once

#include "common/imageFiles.h"
#include "common/reorient.h"

#include <map>
#include <ostream>
#include <string>

namespace mend
{

/// Fills `exclusionVolume` for `label`: 0.0 everywhere when the label has no
/// (or an empty) file name in `exclusionFiles`; otherwise reads the file with
/// `exclusionReader`, prints "using exclusion mask: <name>" and copies it in
/// buffer order. ITK exceptions of the read pass through; an image whose size
/// differs from `exclusionVolume` throws MendError. With `held`, the image is
/// checked against the host as stored and copied in the order it is held in.
void
loadExclusionVolume(int label,
                    const std::map<int, std::string> & exclusionFiles,
                    VolumeReader * exclusionReader,
                    Volume * exclusionVolume,
                    std::ostream & out,
                    const heldOrder * held = nullptr);

} // namespace mend
