// The correction run by the plain rule.
#pragma once

#include "correct/labelCorrection.h"
#include "reference/voxelDecisions.h"

#include <ctime>
#include <ostream>

namespace mend
{

/// runCorrection as the plain rule does it, through the run's own loop: each
/// label reads its feature and mask images afresh and centers them in place,
/// dilates and walks the whole volume, and keeps a full-size posterior map in
/// a table until the run ends; ICM (MRF_ICM) reads that table. What
/// runCorrection must equal in every written file and line.
int
runCorrectionReference(int argc, const char * const argv[], std::ostream & out, std::ostream & err);

/// The plain rule's turn of one label (full-size posterior map in the table).
/// Corrects one modelled label: reads its feature and mask images, creates its
/// posterior map in `posteriorMaps`, builds its region of interest, decides the
/// eligible voxels, saves the posterior map (with -p) and prints the timing line,
/// which resets `labelStartTime`. Returns false when the label was given up
/// (empty region of interest). ITK exceptions of the guarded reads and the
/// posterior-map write pass through; refusals throw MendError.
bool
correctLabel(int label,
             const labelModel & model,
             const labelFilePatterns & patterns,
             const Volume & hostSegmentation,
             VolumeReader * maskReader,
             VolumeWriter * imageWriter,
             workingVolumes & volumes,
             posteriorMapTable & posteriorMaps,
             std::time_t & labelStartTime,
             std::ostream & out);

} // namespace mend
