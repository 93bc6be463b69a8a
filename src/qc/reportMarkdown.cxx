// The Markdown report: tables built from the same figures as report.tsv and
// the volume table, so the three never disagree.
#include "qc/reportMarkdown.h"

#include "qc/page.h"
#include "qc/volumeAgreement.h"

#include <sstream>

namespace mend
{

// Adds a plus sign to a gain: 0.0312 becomes "+0.0312". The rounded text is tested as well, so
// 0.00003 gives "0.0000" without a sign. NaN fails the comparison and stays "nan".
std::string
signed4(double value)
{
  const std::string text = fixed4(value);
  return value > 0.0 && text != "0.0000" && text != "inf" ? "+" + text : text;
}

namespace
{

// A fold name in a table cell: a '|' would end the cell.
std::string
cellText(const std::string & text)
{
  std::string cell;
  for (char c : text)
  {
    cell += c == '|' ? std::string("\\|") : std::string(1, c);
  }
  return cell;
}

// A path as an image's alternative text: brackets would end it.
std::string
altText(const std::string & text)
{
  std::string alt;
  for (char c : text)
  {
    // The backslash is escaped too; otherwise one already in the path would combine with the
    // escape added after it and leave the bracket active.
    alt += c == '[' || c == ']' || c == '\\' ? std::string("\\") + c : std::string(1, c);
  }
  return alt;
}

// With fewer than two pairs both ends are NaN and the cell reads "nan to nan".
std::string
interval(const pairedSummary & summary)
{
  return signed4(summary.low) + " to " + signed4(summary.high);
}

// Shared by the pooled and the per-fold table. It starts with '|' so that the caller can put its
// own leading columns in front, "| label " or "| fold | label ". The columns, the rule below and
// the cells of gainCells must agree in number and order.
const char * const gainColumns = "| n | Dice host | Dice corrected | Dice change | 95 % interval | improved | worse "
                                 "| HD95 host | HD95 corrected | HD95 change | 95 % interval | HD95 improved |";
const char * const gainRule = "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|";

// Starts with '|' like the header, so the caller writes the leading cells without a closing bar.
std::string
gainCells(const labelGain & gain)
{
  const pairedSummary & d = gain.dice;
  const pairedSummary & h = gain.hd95;
  std::ostringstream text;
  text << "| " << d.n << " | " << fixed4(d.meanHost) << " | " << fixed4(d.meanCorrected) << " | "
       << signed4(d.meanChange) << " | " << interval(d) << " | " << gain.diceImproved << " | " << gain.diceWorse
       << " | " << fixed4(h.meanHost) << " | " << fixed4(h.meanCorrected) << " | " << signed4(h.meanChange) << " | "
       << interval(h) << " | " << gain.hd95Improved << " |";
  return text.str();
}

// What a row's figures leave out, one line per label that leaves anything out.
std::string
gainNotes(const std::vector<foldLabelPairs> & rows)
{
  std::ostringstream text;
  for (const foldLabelPairs & row : rows)
  {
    // Only the pooled rows are described; they already include the counts of each fold.
    if (row.fold != nullptr)
    {
      continue;
    }
    const labelGain gain = gainOf(row.pairs);
    if (gain.hd95Inf > 0)
    {
      // gain.dice.n counts all pairs of the label. With 20 pairs, 2 of them infinite, the line
      // reads "HD95 over 18 of the 20 subjects; 2 lack".
      text << "- label " << row.label << ": HD95 over " << gain.hd95.n << " of the " << gain.dice.n << " subjects; "
           << gain.hd95Inf << (gain.hd95Inf == 1 ? " lacks" : " lack")
           << " the label in a segmentation or the manual one (HD95 inf)\n";
    }
    if (gain.unpaired > 0)
    {
      text << "- label " << row.label << ": " << gain.unpaired << (gain.unpaired == 1 ? " row has" : " rows have")
           << " no partner in the other table and " << (gain.unpaired == 1 ? "is" : "are") << " left out\n";
    }
  }
  return text.str();
}

} // namespace

// Takes the rows as reportPairs returns them and goes over them once per section, picking pooled
// or per-fold rows by whether `fold` is null. The pooled results therefore come first in the text
// although their rows are last in `rows`. The `fold` pointers are read here, so the fold tables
// must still exist.
std::string
reportMarkdown(const std::vector<foldLabelPairs> & rows, const std::vector<std::string> & plots)
{
  std::vector<std::string> folds;
  for (const foldLabelPairs & row : rows)
  {
    // Comparing with the last name alone is enough to list a fold once, because the rows of one
    // fold stand next to each other.
    if (row.fold != nullptr && (folds.empty() || folds.back() != row.fold->name))
    {
      folds.push_back(row.fold->name);
    }
  }
  std::ostringstream text;
  text << "# Cross-validated gain of the correction\n\n"
       << "Each subject's corrected segmentation comes from a model trained without it (" << folds.size()
       << (folds.size() == 1 ? " fold: " : " folds: ");
  for (std::size_t f = 0; f < folds.size(); ++f)
  {
    text << (f == 0 ? "" : ", ") << cellText(folds[f]);
  }
  text << "). The host and the corrected segmentation are both compared with the manual one; a change is "
          "corrected − host per subject, averaged over the subjects, with the 95 % t interval of its mean. "
          "Dice: higher is better; HD95 in mm: lower is better. Improved and worse count the subjects.\n\n"
       << "## Over all folds\n\n"
       << "| label " << gainColumns << "\n|---:" << gainRule << '\n';
  for (const foldLabelPairs & row : rows)
  {
    if (row.fold == nullptr)
    {
      text << "| " << row.label << ' ' << gainCells(gainOf(row.pairs)) << '\n';
    }
  }
  const std::string notes = gainNotes(rows);
  // The blank line ends the table; without it the notes could be read as further table rows.
  if (!notes.empty())
  {
    text << '\n' << notes;
  }

  text << "\n## Volume agreement with the manual segmentation\n\n"
       << "| label | n | manual mm³ | host mm³ | corrected mm³ | r host | r corrected | relative error host "
          "| relative error corrected | absolute relative error host | absolute relative error corrected |\n"
       << "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  // Notes are collected while the rows are written and added after the table, since a line of text
  // between two rows would break it.
  std::ostringstream volumeNotes;
  for (const foldLabelPairs & row : rows)
  {
    if (row.fold != nullptr)
    {
      continue;
    }
    // Works on the volume fields of the pairs, which are NaN unless the tables were read with
    // evalColumns::withVolumes.
    const volumeAgreement a = agreeVolumes(row.pairs.pairs);
    text << "| " << row.label << " | " << a.n << " | " << fixed4(a.meanManual) << " | " << fixed4(a.host.meanVolume)
         << " | " << fixed4(a.corrected.meanVolume) << " | " << fixed4(a.host.correlation) << " | "
         << fixed4(a.corrected.correlation) << " | " << signed4(a.host.relative.mean) << " | "
         << signed4(a.corrected.relative.mean) << " | " << fixed4(a.host.relative.meanAbsolute) << " | "
         << fixed4(a.corrected.relative.meanAbsolute) << " |\n";
    // The relative errors can cover fewer subjects than the other figures: they divide by the
    // manual volume, which is zero where the label is absent.
    if (a.host.relative.n < a.n)
    {
      volumeNotes << "- label " << row.label << ": relative errors over " << a.host.relative.n << " of the " << a.n
                  << " subjects; the manual segmentation of the others lacks the label\n";
    }
  }
  text << "\nr: Pearson's correlation of the label's volume with the manual volume over the subjects. "
          "Relative error: (volume − manual) / manual per subject, its mean and the mean of its absolute value.\n";
  if (!volumeNotes.str().empty())
  {
    text << '\n' << volumeNotes.str();
  }

  text << "\n## Per fold\n\n"
       << "| fold | label " << gainColumns << "\n|---|---:" << gainRule << '\n';
  for (const foldLabelPairs & row : rows)
  {
    if (row.fold != nullptr)
    {
      text << "| " << cellText(row.fold->name) << " | " << row.label << ' ' << gainCells(gainOf(row.pairs)) << '\n';
    }
  }
  // Without plots the heading is left out as well.
  if (!plots.empty())
  {
    text << "\n## Plots\n\n";
    for (const std::string & plot : plots)
    {
      // The path is written twice with different escaping: brackets matter in the alternative
      // text, while the target has to be a valid URL.
      text << "![" << altText(plot) << "](" << pathAsUrl(plot) << ")\n";
    }
  }
  return text.str();
}

} // namespace mend
