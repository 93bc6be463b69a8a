// The cohort table: evalMend's measures of one cohort, side by side per subject.
#include "qc/cohortTable.h"

#include "common/mendError.h"
#include "common/tsvTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

namespace mend
{

namespace
{

// Joins the rows of two evalMend tables, host and corrected, into one tab-separated text with a
// row per subject and nine columns per label. Parsing looks at the header first, to decide whether
// volumes are read. cohortTable then works in passes: it gathers subjects, labels and rows, checks
// the folds against the subjects, and writes the header and the body. Header and body walk the
// same sorted label set, which keeps cells under their headings. A missing volume travels as NaN
// and ends as an empty cell.
const double notANumber = std::numeric_limits<double>::quiet_NaN();

// evalMend prints its volumes with three decimals; so does the table.
std::string
volumeText(double value)
{
  if (std::isnan(value))
  {
    return "";
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

} // namespace

std::vector<evalRow>
parseCohortEvalTable(const std::string & text, const std::string & fileName)
{
  // A table of the overlap columns only still makes a table, without
  // volumes: the volume columns are read where the header has both.
  tsvRules rules;
  rules.headerRepeats = true;
  const tsvTable lines = parseTsvTable(text, rules);
  const std::vector<std::string> & header = lines.header.cells;
  // Both columns are needed: a header with just one of them is read as an overlap table. The text
  // is parsed a second time below, with the columns chosen here.
  const bool volumes = std::find(header.begin(), header.end(), "refVolumeMm3") != header.end() &&
                       std::find(header.begin(), header.end(), "testVolumeMm3") != header.end();
  return parseEvalTable(text, fileName, volumes ? evalColumns::withVolumes : evalColumns::overlap);
}

std::vector<evalRow>
readCohortEvalTable(const std::string & fileName)
{
  return parseCohortEvalTable(readTableText(fileName, "table"), fileName);
}

std::string
cohortTable(const cohortInputs & inputs)
{
  using key = std::pair<std::string, int>;
  // `subjects` keeps the order of first appearance, which is the row order; `known` only answers
  // whether a name has been seen.
  std::vector<std::string> subjects;
  std::set<std::string> known;
  std::set<int> labels;
  // The maps point into the vectors of `inputs` and copy no row. A later row with the same subject
  // and label replaces the earlier one.
  std::map<key, const evalRow *> hostRows;
  std::map<key, const evalRow *> correctedRows;
  // The host table comes first, so its subjects lead and the corrected table adds only those it
  // lacks.
  for (const std::vector<evalRow> * table : { &inputs.host, &inputs.corrected })
  {
    for (const evalRow & row : *table)
    {
      if (known.insert(row.subject).second)
      {
        subjects.push_back(row.subject);
      }
      labels.insert(row.label);
      (table == &inputs.host ? hostRows : correctedRows)[{ row.subject, row.label }] = &row;
    }
  }
  for (const std::string & subject : inputs.unmeasured)
  {
    if (known.insert(subject).second)
    {
      subjects.push_back(subject);
    }
  }
  std::map<std::string, std::string> folds;
  // Needs `known` complete, unmeasured subjects included, or a valid fold would be refused. If a
  // subject is listed twice, its last fold stands.
  for (const auto & [subject, fold] : inputs.foldOf)
  {
    if (known.count(subject) == 0)
    {
      throw MendError("--fold-of names subject '" + subject +
                      "', which neither evalMend table holds and no --subject names");
    }
    folds[subject] = fold;
  }

  std::string table = "subject\tpicture\tfold";
  // The order of names here must match the order of cells in the row loop below. Labels 1 and 2
  // give 3 + 2 * 9 = 21 columns.
  for (int label : labels)
  {
    const std::string l = std::to_string(label);
    for (const char * measure : { "dice", "hd95" })
    {
      for (const char * kind : { "host", "corrected", "change" })
      {
        table += std::string("\t") + measure + "_" + kind + "_" + l;
      }
    }
    table += "\tvolume_manual_" + l + "\tvolume_host_" + l + "\tvolume_corrected_" + l;
  }
  table += '\n';
  const std::string & given = inputs.pictureFolder;
  // "qc" and "qc/" both give "qc/". An empty folder stays empty, as a lone "/" would turn the
  // relative path into one from the root.
  const std::string folder = given.empty() || given.back() == '/' ? given : given + "/";
  for (const std::string & subject : subjects)
  {
    const auto fold = folds.find(subject);
    table += subject + '\t' + folder + subject + ".png\t" + (fold == folds.end() ? std::string() : fold->second);
    for (int label : labels)
    {
      const key at{ subject, label };
      const auto h = hostRows.find(at);
      const auto c = correctedRows.find(at);
      const bool both = h != hostRows.end() && c != correctedRows.end();
      // Every cell brings its own tab, even when empty, so a subject without rows still fills all
      // columns.
      table += '\t' + (h == hostRows.end() ? std::string() : fixed4(h->second->dice));
      table += '\t' + (c == correctedRows.end() ? std::string() : fixed4(c->second->dice));
      // Corrected minus host, so a gain in Dice is positive: 0.80 to 0.85 gives 0.05. The
      // difference is taken before formatting and may differ in the last digit from that of the
      // two printed cells.
      table += '\t' + (both ? fixed4(c->second->dice - h->second->dice) : std::string());
      table += '\t' + (h == hostRows.end() ? std::string() : fixed4(h->second->hd95Mm));
      table += '\t' + (c == correctedRows.end() ? std::string() : fixed4(c->second->hd95Mm));
      // With an infinite HD95 the difference would be infinite, or NaN for inf - inf, so the
      // change is left empty. A drop from 3.0 to 2.5 mm gives -0.5, an improvement.
      const bool finite = both && std::isfinite(h->second->hd95Mm) && std::isfinite(c->second->hd95Mm);
      table += '\t' + (finite ? fixed4(c->second->hd95Mm - h->second->hd95Mm) : std::string());
      // The manual is the reference of both tables: the host's says it, or the corrected one's.
      const double manual = h != hostRows.end() && !std::isnan(h->second->refVolumeMm3) ? h->second->refVolumeMm3
                            : c != correctedRows.end()                                  ? c->second->refVolumeMm3
                                                                                        : notANumber;
      // Empty when neither table has a row here, or when the rows carry no reference volume.
      table += '\t' + volumeText(manual);
      table += '\t' + (h == hostRows.end() ? std::string() : volumeText(h->second->testVolumeMm3));
      table += '\t' + (c == correctedRows.end() ? std::string() : volumeText(c->second->testVolumeMm3));
    }
    table += '\n';
  }
  return table;
}

} // namespace mend
