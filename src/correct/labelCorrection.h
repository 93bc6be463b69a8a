// The correction of one label: preparation, voxel decisions, posterior map.
#pragma once

#include "boost/modelFiles.h"
#include "common/imageFiles.h"
#include "correct/workingVolumes.h"
#include "driver/runOptions.h"
#include "spatial/icm.h"

#include <ctime>
#include <ostream>

namespace mend
{

/// Corrects one modelled label: reads its feature and mask images, creates its
/// posterior map in `posteriorMaps`, builds its region of interest, decides the
/// eligible voxels, saves the posterior map (with -p) and prints the timing line,
/// which resets `labelStartTime`. Returns false when the label was given up
/// (empty region of interest). ITK exceptions of the guarded reads and the
/// posterior-map write pass through; refusals throw MendError.
bool
correctLabel(int label,
             const labelModel & model,
             const RunOptions & options,
             const Volume & hostSegmentation,
             VolumeReader * maskReader,
             VolumeWriter * imageWriter,
             workingVolumes & volumes,
             posteriorMapTable & posteriorMaps,
             std::time_t & labelStartTime,
             std::ostream & out);

} // namespace mend
