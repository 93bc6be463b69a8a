// qcMend's tables: evalMend's measures of the host and the corrected
// segmentations read back, paired by subject and label, and summed up.
#pragma once

#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mend
{

/// One row of an evalMend table.
struct evalRow
{
  std::string subject;
  int label = 0;
  double dice = 0.0;
  double hd95Mm = 0.0; ///< infinite for "inf"
  int lineNumber = 0;
  double refVolumeMm3 = std::numeric_limits<double>::quiet_NaN();  ///< read with evalColumns::withVolumes
  double testVolumeMm3 = std::numeric_limits<double>::quiet_NaN(); ///< read with evalColumns::withVolumes
};

/// The columns an evalMend table is read for: the overlap (subject, label,
/// dice, hd95Mm) or also the volumes (refVolumeMm3, testVolumeMm3).
enum class evalColumns
{
  overlap,
  withVolumes
};

/// The rows of an evalMend table (its own output, single pair or --list): the
/// header names the columns (subject, label, dice and hd95Mm are needed, any
/// order, others ignored); blank lines, lines starting with '#' (the
/// summary) and repeats of the header (tables joined by cat) are skipped. Throws MendError naming the file and line; a
/// subject and label given twice is refused. With evalColumns::withVolumes
/// refVolumeMm3 and testVolumeMm3 are needed too.
std::vector<evalRow>
readEvalTable(const std::string & fileName, evalColumns columns = evalColumns::overlap);

/// The same from text; `fileName` names it in messages.
std::vector<evalRow>
parseEvalTable(const std::string & text, const std::string & fileName, evalColumns columns = evalColumns::overlap);

/// The host's and the corrected segmentation's measures of one fold.
struct foldTables
{
  std::string name;
  std::string hostFile;
  std::string correctedFile;
  std::vector<evalRow> host;
  std::vector<evalRow> corrected;
};

/// One subject's label measured in both tables.
struct pairedRow
{
  std::string subject;
  double diceHost = 0.0;
  double diceCorrected = 0.0;
  double hd95Host = 0.0;
  double hd95Corrected = 0.0;
  double manualVolumeHost = 0.0;      ///< refVolumeMm3 of the host table (NaN when not read)
  double manualVolumeCorrected = 0.0; ///< refVolumeMm3 of the corrected table
  double volumeHost = 0.0;            ///< testVolumeMm3 of the host table
  double volumeCorrected = 0.0;       ///< testVolumeMm3 of the corrected table
  int hostLine = 0;                   ///< the rows' lines in their tables
  int correctedLine = 0;
};

/// The pairs of one fold and label, in the host table's order, and how many
/// rows of that label had no partner in the other table.
struct labelPairs
{
  std::vector<pairedRow> pairs;
  int unpaired = 0;
};

/// Pairs the rows of a fold by subject and label, per label (ascending).
std::map<int, labelPairs>
pairRows(const std::vector<evalRow> & host, const std::vector<evalRow> & corrected);

/// Mean, sample sd and 95% t interval of paired differences (corrected - host).
struct pairedSummary
{
  int n = 0;
  double meanHost = 0.0;
  double meanCorrected = 0.0;
  double meanChange = 0.0;
  double sdChange = 0.0;
  double low = 0.0;
  double high = 0.0;
};

/// The summary of (host, corrected) value pairs, summed in the given order:
/// NaN where undefined (the means for n = 0, sd and interval for n < 2).
pairedSummary
summarisePairs(const std::vector<std::pair<double, double>> & values);

/// The 0.975 quantile of Student's t distribution with `degrees` degrees of freedom.
double
studentT975(int degrees);

/// The figures of one row of the report: the Dice and the finite HD95 pairs
/// summed up, how many subjects improved or got worse, the pairs without an
/// HD95 and the rows without a partner.
struct labelGain
{
  pairedSummary dice;
  int diceImproved = 0;
  int diceWorse = 0;
  pairedSummary hd95;
  int hd95Improved = 0;
  int hd95Inf = 0;
  int unpaired = 0;
};

/// The figures of one fold's (or the pooled) pairs of one label.
labelGain
gainOf(const labelPairs & pairs);

/// The pairs of one row of the report: `fold` is null for the pooled rows.
struct foldLabelPairs
{
  const foldTables * fold = nullptr;
  int label = 0;
  labelPairs pairs;
};

/// The report's rows, before they are summed up: per fold (in order) and label
/// (ascending), then per label the pairs of every fold, fold after fold. Throws
/// MendError when a fold pairs no row. The rows point into `folds`.
std::vector<foldLabelPairs>
reportPairs(const std::vector<foldTables> & folds);

/// The report table (header and rows) of `folds`: per fold and label, then
/// "all" per label over every fold. Throws MendError when a fold pairs no row.
std::string
reportTable(const std::vector<foldTables> & folds);

/// "%.4f" in the C locale, "nan" and "inf" as such.
std::string
fixed4(double value);

} // namespace mend
