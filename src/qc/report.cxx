// Reading evalMend tables back, pairing host and corrected rows, and the
// statistics of the paired differences.
#include "qc/report.h"

#include "common/mendError.h"
#include "common/tsvTable.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <sstream>
#include <tuple>

namespace mend
{

namespace
{

// Marks statistics that have no value; it passes through later arithmetic, and fixed4 prints it as
// "nan".
const double notANumber = std::numeric_limits<double>::quiet_NaN();

std::string
place(const std::string & fileName, int line)
{
  return "table '" + fileName + "' line " + std::to_string(line) + ": ";
}

// A plain decimal number as evalMend prints it, or "inf" where allowed.
bool
parseNumber(const std::string & text, bool infAllowed, double & value)
{
  // This word is taken before the character filter below, which would refuse its letters. With
  // infAllowed false, "inf" falls through and is refused there.
  if (infAllowed && text == "inf")
  {
    value = std::numeric_limits<double>::infinity();
    return true;
  }
  // strtod alone would also take leading blanks, hexadecimal numbers, "nan" and "infinity", so
  // only the characters of a decimal number get through to it.
  if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos)
  {
    return false;
  }
  char * end = nullptr;
  // strtod sets errno on a range error but never clears it, so a value left by an earlier call
  // would refuse a good number.
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  // The end check refuses text that is only partly a number: "1.2.3" passes the character filter,
  // but strtod stops after "1.2". A number too large for a double, such as "1e999", fails on
  // errno.
  return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

} // namespace

// Works in three steps: find the columns by header name, check that the needed ones are there,
// then read and check each row. The first bad row throws, so a caller gets either the whole table
// or nothing.
std::vector<evalRow>
parseEvalTable(const std::string & text, const std::string & fileName, evalColumns columns)
{
  // Tables of single pairs joined one after another repeat the header;
  // evalMend's summary lines start with '#'.
  tsvRules rules;
  rules.headerRepeats = true;
  const tsvTable table = parseTsvTable(text, rules);
  if (!table.hasHeader)
  {
    throw MendError("table '" + fileName + "' is empty: an evalMend table with a header line is needed");
  }
  const std::vector<std::string> & header = table.header.cells;
  // -1 means not found yet. The same value serves the check for a repeated name and the check for
  // a missing column.
  int subjectColumn = -1;
  int labelColumn = -1;
  int diceColumn = -1;
  int hd95Column = -1;
  int refVolumeColumn = -1;
  int testVolumeColumn = -1;
  const bool volumes = columns == evalColumns::withVolumes;
  for (std::size_t c = 0; c < header.size(); ++c)
  {
    const int column = static_cast<int>(c);
    // Points at the index variable this header name fills, or at nothing for a column that is not
    // needed. When volumes are not asked for, the volume columns count as unknown, so naming them
    // twice does no harm.
    int * slot = header[c] == "subject"                    ? &subjectColumn
                 : header[c] == "label"                    ? &labelColumn
                 : header[c] == "dice"                     ? &diceColumn
                 : header[c] == "hd95Mm"                   ? &hd95Column
                 : volumes && header[c] == "refVolumeMm3"  ? &refVolumeColumn
                 : volumes && header[c] == "testVolumeMm3" ? &testVolumeColumn
                                                           : nullptr;
    if (slot != nullptr)
    {
      if (*slot >= 0)
      {
        throw MendError(place(fileName, table.header.line) + "the column '" + header[c] + "' is named twice");
      }
      *slot = column;
    }
  }
  for (const auto & [name, column] : { std::make_pair("subject", subjectColumn),
                                       std::make_pair("label", labelColumn),
                                       std::make_pair("dice", diceColumn),
                                       std::make_pair("hd95Mm", hd95Column),
                                       std::make_pair("refVolumeMm3", volumes ? refVolumeColumn : 0),
                                       std::make_pair("testVolumeMm3", volumes ? testVolumeColumn : 0) })
  {
    if (column < 0)
    {
      throw MendError(place(fileName, table.header.line) + "the header has no column '" + name +
                      "' (an evalMend table is needed)");
    }
  }

  std::vector<evalRow> rows;
  std::set<std::pair<std::string, int>> seen;
  for (const tsvRow & line : table.rows)
  {
    const std::vector<std::string> & cells = line.cells;
    const int lineNumber = line.line;
    // Every later cell access uses an index taken from the header, so a shorter row has to be
    // refused here before any cell is read.
    if (cells.size() != header.size())
    {
      throw MendError(place(fileName, lineNumber) + std::to_string(cells.size()) + " cells but the header has " +
                      std::to_string(header.size()) + " columns");
    }
    evalRow row;
    row.lineNumber = lineNumber;
    row.subject = cells[static_cast<std::size_t>(subjectColumn)];
    const std::string & labelText = cells[static_cast<std::size_t>(labelColumn)];
    // The order of the tests matters: std::stoll throws its own exceptions on text without digits
    // or on overflow, and by then the text is 1 to 10 digits, which fits a long long. The upper
    // bound keeps the cast to int exact: "2147483647" is accepted and "2147483648" refused.
    // Leading zeros are allowed, so "007" is label 7.
    if (labelText.empty() || labelText.size() > 10 || labelText.find_first_not_of("0123456789") != std::string::npos ||
        std::stoll(labelText) < 1 || std::stoll(labelText) > 2147483647)
    {
      throw MendError(place(fileName, lineNumber) + "label '" + labelText + "' is not a label above 0");
    }
    row.label = static_cast<int>(std::stoll(labelText));
    const std::string & diceText = cells[static_cast<std::size_t>(diceColumn)];
    if (!parseNumber(diceText, false, row.dice) || row.dice < 0.0 || row.dice > 1.0)
    {
      throw MendError(place(fileName, lineNumber) + "dice '" + diceText + "' is not a number from 0 to 1");
    }
    const std::string & hd95Text = cells[static_cast<std::size_t>(hd95Column)];
    if (!parseNumber(hd95Text, true, row.hd95Mm) || row.hd95Mm < 0.0)
    {
      throw MendError(place(fileName, lineNumber) + "hd95Mm '" + hd95Text +
                      "' is not a distance (a number >= 0 or inf)");
    }
    if (volumes)
    {
      // The tuples carry pointers into `row`, so one loop body checks both cells and stores each
      // value in its own field.
      for (const auto & [name, column, value] :
           { std::make_tuple("refVolumeMm3", refVolumeColumn, &row.refVolumeMm3),
             std::make_tuple("testVolumeMm3", testVolumeColumn, &row.testVolumeMm3) })
      {
        const std::string & volumeText = cells[static_cast<std::size_t>(column)];
        if (!parseNumber(volumeText, false, *value) || *value < 0.0)
        {
          throw MendError(place(fileName, lineNumber) + name + " '" + volumeText + "' is not a volume (a number >= 0)");
        }
      }
    }
    // The key holds the number, not its text, so "7" and "07" for one subject clash. pairRows
    // relies on this uniqueness: it keeps one corrected row per subject and label.
    if (!seen.insert({ row.subject, row.label }).second)
    {
      throw MendError(place(fileName, lineNumber) + "subject '" + row.subject + "' label " + labelText +
                      " is given twice");
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<evalRow>
readEvalTable(const std::string & fileName, evalColumns columns)
{
  return parseEvalTable(readTableText(fileName, "table"), fileName, columns);
}

// Indexes the corrected rows by subject and label, looks each host row up in that index, and then
// goes through the corrected rows again for those no host row asked for. With host rows s1 and s2
// and corrected rows s1 and s3, all of label 1, the result for label 1 is one pair and unpaired =
// 2.
std::map<int, labelPairs>
pairRows(const std::vector<evalRow> & host, const std::vector<evalRow> & corrected)
{
  // The pointers refer to elements of `corrected` and are used only within this call; the pairs
  // returned hold copies of the values.
  std::map<std::pair<std::string, int>, const evalRow *> correctedRows;
  for (const evalRow & row : corrected)
  {
    correctedRows[{ row.subject, row.label }] = &row;
  }
  std::map<int, labelPairs> labels;
  std::set<std::pair<std::string, int>> matched;
  for (const evalRow & row : host)
  {
    const auto partner = correctedRows.find({ row.subject, row.label });
    // Looked up before the partner is tested, so a label whose rows all lack a partner still gets
    // an entry, with no pairs and a count above 0.
    labelPairs & pairs = labels[row.label];
    if (partner == correctedRows.end())
    {
      ++pairs.unpaired;
      continue;
    }
    matched.insert(partner->first);
    const evalRow & other = *partner->second;
    // The values are matched to the fields of pairedRow by position. Most are doubles, so a
    // swapped order would compile and silently exchange host and corrected figures.
    pairs.pairs.push_back({ row.subject,
                            row.dice,
                            other.dice,
                            row.hd95Mm,
                            other.hd95Mm,
                            row.refVolumeMm3,
                            other.refVolumeMm3,
                            row.testVolumeMm3,
                            other.testVolumeMm3,
                            row.lineNumber,
                            other.lineNumber });
  }
  // A label that occurs only in the corrected table gets its entry here.
  for (const evalRow & row : corrected)
  {
    if (matched.count({ row.subject, row.label }) == 0)
    {
      ++labels[row.label].unpaired;
    }
  }
  return labels;
}

namespace
{

// The regularised incomplete beta function I_x(a, b), by its continued
// fraction (modified Lentz), on the side where it converges fast.
double
betaFraction(double a, double b, double x)
{
  // Replaces a denominator that comes out as zero or nearly so, which keeps the divisions of the
  // recurrence finite.
  const double tiny = 1e-300;
  double c = 1.0;
  double d = 1.0 - (a + b) * x / (a + 1.0);
  d = 1.0 / (std::abs(d) < tiny ? tiny : d);
  double h = d;
  for (int m = 1; m <= 1000; ++m)
  {
    const double dm = static_cast<double>(m);
    // Each m contributes two terms of the fraction, first the even-numbered and then the
    // odd-numbered one, each with its own formula.
    for (int half = 0; half < 2; ++half)
    {
      const double term = half == 0 ? dm * (b - dm) * x / ((a + 2.0 * dm - 1.0) * (a + 2.0 * dm))
                                    : -(a + dm) * (a + b + dm) * x / ((a + 2.0 * dm) * (a + 2.0 * dm + 1.0));
      d = 1.0 + term * d;
      d = 1.0 / (std::abs(d) < tiny ? tiny : d);
      c = 1.0 + term / c;
      c = std::abs(c) < tiny ? tiny : c;
      h *= d * c;
      // The factor d * c tends to 1 as the fraction settles. It is tested only after the second
      // term of a pair; if 1000 pairs do not reach the tolerance, the latest value is returned.
      if (half == 1 && std::abs(d * c - 1.0) < 1e-15)
      {
        return h;
      }
    }
  }
  return h;
}

// Multiplies the continued fraction by x^a (1-x)^b / (a B(a, b)). For a = b = 0.5 and x = 0.5 the
// result is 0.5.
double
incompleteBeta(double a, double b, double x)
{
  // The two ends are answered directly because the logarithms below would be infinite there.
  if (x <= 0.0)
  {
    return 0.0;
  }
  if (x >= 1.0)
  {
    return 1.0;
  }
  // Summed as logarithms and raised once at the end, since the gamma functions themselves overflow
  // for large arguments.
  const double front =
    std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log(1.0 - x));
  if (x < (a + 1.0) / (a + b + 2.0))
  {
    return front * betaFraction(a, b, x) / a;
  }
  // Uses I_x(a, b) = 1 - I_{1-x}(b, a) to move to the side where the fraction converges quickly.
  // `front` stays the same when a with b and x with 1-x are swapped, so it is reused.
  return 1.0 - front * betaFraction(b, a, 1.0 - x) / b;
}

} // namespace

// Returns NaN below one degree of freedom; for 1 degree the result is about 12.706, and it falls
// towards 1.96 as the degrees grow.
double
studentT975(int degrees)
{
  if (degrees < 1)
  {
    return notANumber;
  }
  // P(T > t) = I_{v/(v+t^2)}(v/2, 1/2) / 2 falls with t: bisect for 0.025.
  const double v = static_cast<double>(degrees);
  // The bracket must hold the answer from the start. At t = 0 the tail is 0.5, and the largest
  // quantile, at 1 degree, is about 12.706, far below 100.
  double low = 0.0;
  double high = 100.0;
  // Each step halves the bracket, so 200 steps go well past the precision of a double; the fixed
  // count needs no tolerance.
  for (int step = 0; step < 200; ++step)
  {
    const double t = 0.5 * (low + high);
    // Check with v = 1 and t = 1: x = 0.5, the beta function gives 0.5 and the tail is 0.25. That
    // is above 0.025, so t is too small and becomes the new lower end.
    const double tail = 0.5 * incompleteBeta(0.5 * v, 0.5, v / (v + t * t));
    (tail > 0.025 ? low : high) = t;
  }
  return 0.5 * (low + high);
}

// Example: (0.80, 0.84) and (0.70, 0.72) change by 0.04 and 0.02, so the mean change is 0.03 and
// the sd about 0.0141. With 1 degree of freedom the margin is 12.706 * 0.0141 / sqrt(2), about
// 0.127, and the interval runs from about -0.097 to 0.157.
pairedSummary
summarisePairs(const std::vector<std::pair<double, double>> & values)
{
  pairedSummary summary;
  summary.n = static_cast<int>(values.size());
  if (values.empty())
  {
    summary.meanHost = summary.meanCorrected = summary.meanChange = notANumber;
    summary.sdChange = summary.low = summary.high = notANumber;
    return summary;
  }
  double host = 0.0;
  double corrected = 0.0;
  double change = 0.0;
  for (const auto & [h, c] : values)
  {
    host += h;
    corrected += c;
    change += c - h;
  }
  const double n = static_cast<double>(values.size());
  summary.meanHost = host / n;
  summary.meanCorrected = corrected / n;
  summary.meanChange = change / n;
  // A single pair has means but no spread: n - 1 would be 0 in the division below.
  if (values.size() < 2)
  {
    summary.sdChange = summary.low = summary.high = notANumber;
    return summary;
  }
  double squares = 0.0;
  for (const auto & [h, c] : values)
  {
    const double deviation = (c - h) - summary.meanChange;
    squares += deviation * deviation;
  }
  summary.sdChange = std::sqrt(squares / (n - 1.0));
  const double margin = studentT975(summary.n - 1) * summary.sdChange / std::sqrt(n);
  summary.low = summary.meanChange - margin;
  summary.high = summary.meanChange + margin;
  return summary;
}

std::string
fixed4(double value)
{
  // NaN and the infinities are spelled out here because printf's text for them differs between
  // platforms, for instance in the sign of a NaN.
  if (std::isnan(value))
  {
    return "nan";
  }
  if (std::isinf(value))
  {
    return value > 0.0 ? "inf" : "-inf";
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", value);
  // No "-0.0000": a change that rounds to zero is printed as zero.
  if (std::string(text) == "-0.0000")
  {
    return "0.0000";
  }
  return text;
}

namespace
{

// The column names must stay in the order in which reportRow writes its cells; nothing checks that
// the two agree.
const char * const reportHeader =
  "fold\tlabel\tn\tdiceHost\tdiceCorrected\tdiceChange\tdiceChangeSd\tdiceChangeLow\tdiceChangeHigh\t"
  "diceImproved\tdiceWorse\thd95N\thd95Host\thd95Corrected\thd95Change\thd95ChangeSd\thd95ChangeLow\t"
  "hd95ChangeHigh\thd95Improved\thd95Inf\tunpaired\n";

std::string
reportRow(const std::string & fold, int label, const labelGain & gain)
{
  const pairedSummary & d = gain.dice;
  const pairedSummary & h = gain.hd95;
  std::ostringstream text;
  text << fold << '\t' << label << '\t' << d.n << '\t' << fixed4(d.meanHost) << '\t' << fixed4(d.meanCorrected) << '\t'
       << fixed4(d.meanChange) << '\t' << fixed4(d.sdChange) << '\t' << fixed4(d.low) << '\t' << fixed4(d.high) << '\t'
       << gain.diceImproved << '\t' << gain.diceWorse << '\t' << h.n << '\t' << fixed4(h.meanHost) << '\t'
       << fixed4(h.meanCorrected) << '\t' << fixed4(h.meanChange) << '\t' << fixed4(h.sdChange) << '\t' << fixed4(h.low)
       << '\t' << fixed4(h.high) << '\t' << gain.hd95Improved << '\t' << gain.hd95Inf << '\t' << gain.unpaired << '\n';
  return text.str();
}

} // namespace

// Each pair counts for the Dice, but for the HD95 only when both distances are finite, so the two
// summaries can have a different n. Always hd95.n + hd95Inf = dice.n.
labelGain
gainOf(const labelPairs & pairs)
{
  std::vector<std::pair<double, double>> dice;
  std::vector<std::pair<double, double>> hd95;
  labelGain gain;
  for (const pairedRow & row : pairs.pairs)
  {
    dice.emplace_back(row.diceHost, row.diceCorrected);
    // Strict comparisons of the unrounded values: a subject with equal Dice counts as neither
    // improved nor worse, and a change too small to show in four decimals still counts.
    gain.diceImproved += row.diceCorrected > row.diceHost ? 1 : 0;
    gain.diceWorse += row.diceCorrected < row.diceHost ? 1 : 0;
    // One infinite distance would make the mean infinite, and two in one pair would give inf -
    // inf, a NaN, as the change.
    if (std::isinf(row.hd95Host) || std::isinf(row.hd95Corrected))
    {
      ++gain.hd95Inf;
      continue;
    }
    hd95.emplace_back(row.hd95Host, row.hd95Corrected);
    gain.hd95Improved += row.hd95Corrected < row.hd95Host ? 1 : 0;
  }
  gain.dice = summarisePairs(dice);
  gain.hd95 = summarisePairs(hd95);
  gain.unpaired = pairs.unpaired;
  return gain;
}

// Pairs each fold, adds its rows and at the same time gathers the pairs of each label in `all`,
// whose rows come last. Pooled figures are thus computed from the subjects themselves, not
// averaged over folds, so a fold with more subjects weighs more.
std::vector<foldLabelPairs>
reportPairs(const std::vector<foldTables> & folds)
{
  std::vector<foldLabelPairs> rows;
  std::map<int, labelPairs> all;
  for (const foldTables & fold : folds)
  {
    const std::map<int, labelPairs> labels = pairRows(fold.host, fold.corrected);
    bool anyPair = false;
    for (const auto & [label, pairs] : labels)
    {
      anyPair = anyPair || !pairs.pairs.empty();
    }
    // One pair of any label is enough to pass. Labels of this fold without a pair still get a row,
    // with n = 0 and "nan" figures.
    if (!anyPair)
    {
      throw MendError("fold '" + fold.name + "': no subject and label is in both '" + fold.hostFile + "' and '" +
                      fold.correctedFile + "' (are the subject names the same in both?)");
    }
    for (const auto & [label, pairs] : labels)
    {
      // Stores the address of an element of the caller's vector, so `folds` must outlive the rows
      // and must not be resized while they are in use.
      rows.push_back({ &fold, label, pairs });
      labelPairs & pooled = all[label];
      pooled.pairs.insert(pooled.pairs.end(), pairs.pairs.begin(), pairs.pairs.end());
      pooled.unpaired += pairs.unpaired;
    }
  }
  for (const auto & [label, pairs] : all)
  {
    rows.push_back({ nullptr, label, pairs });
  }
  return rows;
}

std::string
reportTable(const std::vector<foldTables> & folds)
{
  std::string table = reportHeader;
  for (const foldLabelPairs & row : reportPairs(folds))
  {
    // A null fold marks a pooled row, which is printed as "all".
    table += reportRow(row.fold != nullptr ? row.fold->name : "all", row.label, gainOf(row.pairs));
  }
  return table;
}

} // namespace mend
