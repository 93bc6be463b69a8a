// qcMend's cohort table: one row per subject with its picture, its fold, and
// per label the Dice, HD95 and volumes of the host and corrected segmentations.
#pragma once

#include "qc/report.h"

#include <array>
#include <string>
#include <vector>

namespace mend
{

/// The rows of an evalMend table for the cohort table: read as
/// readEvalTable reads them, with the volumes (evalColumns::withVolumes) when
/// the header names both refVolumeMm3 and testVolumeMm3 (evalMend's own
/// tables do), without them (NaN) otherwise. Throws MendError naming the file
/// and line.
std::vector<evalRow>
parseCohortEvalTable(const std::string & text, const std::string & fileName);

/// The same from the file.
std::vector<evalRow>
readCohortEvalTable(const std::string & fileName);

/// What the table is made of.
struct cohortInputs
{
  std::vector<evalRow> host;                      ///< host against manual
  std::vector<evalRow> corrected;                 ///< corrected against manual
  std::string pictureFolder;                      ///< relative to the page; empty: the page's own folder
  std::vector<std::string> unmeasured;            ///< subjects in neither table (no manual labels)
  std::vector<std::array<std::string, 2>> foldOf; ///< subject, fold
};

/// The table for the page: subject, picture (`pictureFolder`/subject.png),
/// fold, then per label L (ascending, every label of either table)
/// dice_host_L, dice_corrected_L, dice_change_L, hd95_host_L,
/// hd95_corrected_L, hd95_change_L, volume_manual_L, volume_host_L,
/// volume_corrected_L. Rows: the host table's subjects in order, then the
/// corrected table's others, then `unmeasured` ones that neither holds; a
/// subject has one row however often it is named. Cells without a value are
/// empty: no row in that table, no volume (NaN), no fold, and the HD95
/// change when either HD95 is inf. Throws MendError when `foldOf` names a
/// subject that has no row.
std::string
cohortTable(const cohortInputs & inputs);

} // namespace mend
