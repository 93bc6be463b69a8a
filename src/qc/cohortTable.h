// qcMend's cohort table: one row per subject with its picture, its fold, and
// per label the Dice, HD95 and volumes of the host and corrected segmentations.
#pragma once

#include "qc/report.h"

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mend
{

/// An evalMend table as the cohort table reads it: its rows, and the volumes
/// (reference, test in mm3) of each subject and label when the table has the
/// columns refVolumeMm3 and testVolumeMm3 (evalMend's own tables do).
struct cohortEvalTable
{
  std::vector<evalRow> rows;
  std::map<std::pair<std::string, int>, std::array<double, 2>> volumes;
};

/// Reads `text` as readEvalTable does, and the two volume columns where the
/// header has them (a number >= 0 each). Throws MendError naming the file and line.
cohortEvalTable
parseCohortEvalTable(const std::string & text, const std::string & fileName);

/// The same from the file.
cohortEvalTable
readCohortEvalTable(const std::string & fileName);

/// What the table is made of.
struct cohortInputs
{
  cohortEvalTable host;                           ///< host against manual
  cohortEvalTable corrected;                      ///< corrected against manual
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
/// empty: no row in that table, no volume columns, no fold, and the HD95
/// change when either HD95 is inf. Throws MendError when `foldOf` names a
/// subject that has no row.
std::string
cohortTable(const cohortInputs & inputs);

} // namespace mend
