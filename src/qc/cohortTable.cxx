// The cohort table: evalMend's measures of one cohort, side by side per subject.
#include "qc/cohortTable.h"

#include "common/mendError.h"
#include "common/tsvTable.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace mend
{

namespace
{

bool
parseVolume(const std::string & text, double & value)
{
  if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos)
  {
    return false;
  }
  char * end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value) && value >= 0.0;
}

// evalMend prints its volumes with three decimals; so does the table.
std::string
volumeText(double value)
{
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

} // namespace

cohortEvalTable
parseCohortEvalTable(const std::string & text, const std::string & fileName)
{
  cohortEvalTable table;
  table.rows = parseEvalTable(text, fileName);
  // The rows are checked by now (cell counts, labels, repeats): only the
  // volume cells remain to be read, from the same lines in the same order.
  tsvRules rules;
  rules.headerRepeats = true;
  const tsvTable lines = parseTsvTable(text, rules);
  const std::vector<std::string> & header = lines.header.cells;
  std::array<std::size_t, 2> columns{ { header.size(), header.size() } };
  for (std::size_t c = 0; c < header.size(); ++c)
  {
    if (header[c] == "refVolumeMm3" || header[c] == "testVolumeMm3")
    {
      std::size_t & slot = columns[header[c] == "refVolumeMm3" ? 0 : 1];
      if (slot != header.size())
      {
        throw MendError("table '" + fileName + "' line " + std::to_string(lines.header.line) + ": the column '" +
                        header[c] + "' is named twice");
      }
      slot = c;
    }
  }
  if (columns[0] == header.size() || columns[1] == header.size())
  {
    return table;
  }
  for (std::size_t r = 0; r < lines.rows.size(); ++r)
  {
    std::array<double, 2> volumes{ { 0.0, 0.0 } };
    for (std::size_t k = 0; k < 2; ++k)
    {
      const std::string & cell = lines.rows[r].cells[columns[k]];
      if (!parseVolume(cell, volumes[k]))
      {
        throw MendError("table '" + fileName + "' line " + std::to_string(lines.rows[r].line) + ": " +
                        header[columns[k]] + " '" + cell + "' is not a volume (a number >= 0)");
      }
    }
    table.volumes[{ table.rows[r].subject, table.rows[r].label }] = volumes;
  }
  return table;
}

cohortEvalTable
readCohortEvalTable(const std::string & fileName)
{
  return parseCohortEvalTable(readTableText(fileName, "table"), fileName);
}

std::string
cohortTable(const cohortInputs & inputs)
{
  using key = std::pair<std::string, int>;
  std::vector<std::string> subjects;
  std::set<std::string> known;
  std::set<int> labels;
  std::map<key, const evalRow *> hostRows;
  std::map<key, const evalRow *> correctedRows;
  for (const cohortEvalTable * table : { &inputs.host, &inputs.corrected })
  {
    for (const evalRow & row : table->rows)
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
  const std::string folder = given.empty() || given.back() == '/' ? given : given + "/";
  const auto volume = [](const cohortEvalTable & from, const key & at, std::size_t which)
  {
    const auto v = from.volumes.find(at);
    return v == from.volumes.end() ? std::string() : volumeText(v->second[which]);
  };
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
      table += '\t' + (h == hostRows.end() ? std::string() : fixed4(h->second->dice));
      table += '\t' + (c == correctedRows.end() ? std::string() : fixed4(c->second->dice));
      table += '\t' + (both ? fixed4(c->second->dice - h->second->dice) : std::string());
      table += '\t' + (h == hostRows.end() ? std::string() : fixed4(h->second->hd95Mm));
      table += '\t' + (c == correctedRows.end() ? std::string() : fixed4(c->second->hd95Mm));
      const bool finite = both && std::isfinite(h->second->hd95Mm) && std::isfinite(c->second->hd95Mm);
      table += '\t' + (finite ? fixed4(c->second->hd95Mm - h->second->hd95Mm) : std::string());
      // The manual is the reference of both tables: the host's says it, or the corrected one's.
      std::string manual = volume(inputs.host, at, 0);
      if (manual.empty())
      {
        manual = volume(inputs.corrected, at, 0);
      }
      table += '\t' + manual + '\t' + volume(inputs.host, at, 1) + '\t' + volume(inputs.corrected, at, 1);
    }
    table += '\n';
  }
  return table;
}

} // namespace mend
