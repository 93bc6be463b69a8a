// Correlation, Bland-Altman bias and relative error of label volumes against
// the manual ones, and their table.
#include "qc/volumeAgreement.h"

#include "common/mendError.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

namespace mend
{

namespace
{

// Turns paired subject volumes into agreement figures and prints them as a tab-separated table,
// one line per fold and label. volumeTable first checks that a fold's two tables quote the same
// manual volumes; agreeVolumes then splits the pairs into (manual, host) and (manual, corrected)
// lists and fits both the same way. A figure that does not exist travels as NaN and leaves the
// rest of the line intact, while differing manual volumes throw and no table is returned.
const double notANumber = std::numeric_limits<double>::quiet_NaN();

} // namespace

double
pearsonCorrelation(const std::vector<std::pair<double, double>> & values)
{
  if (values.size() < 2)
  {
    return notANumber;
  }
  // Two passes, means first: the deviations' products lose nothing to the
  // size of volumes in the thousands of mm³.
  double sumX = 0.0;
  double sumY = 0.0;
  for (const auto & [x, y] : values)
  {
    sumX += x;
    sumY += y;
  }
  const double n = static_cast<double>(values.size());
  const double meanX = sumX / n;
  const double meanY = sumY / n;
  double xx = 0.0;
  double yy = 0.0;
  double xy = 0.0;
  for (const auto & [x, y] : values)
  {
    const double dx = x - meanX;
    const double dy = y - meanY;
    xx += dx * dx;
    yy += dy * dy;
    xy += dx * dy;
  }
  // Without variation in x or y the division below would be 0 / 0.
  if (xx == 0.0 || yy == 0.0)
  {
    return notANumber;
  }
  // For (1, 2) and (3, 6) the means are 2 and 4, xx = 2, yy = 8 and xy = 4, so the result is 4 /
  // sqrt(16) = 1.
  return xy / std::sqrt(xx * yy);
}

relativeError
relativeVolumeError(const std::vector<std::pair<double, double>> & manualTest)
{
  relativeError error;
  double sum = 0.0;
  double sumAbsolute = 0.0;
  for (const auto & [manual, test] : manualTest)
  {
    // A label the manual segmentation lacks has no relative error: it is
    // left out rather than counted as infinite.
    if (manual > 0.0)
    {
      // Signed errors cancel in the mean but not in the absolute mean: (100, 110) and (200, 180)
      // give +0.1 and -0.1, hence mean 0 and meanAbsolute 0.1.
      const double relative = (test - manual) / manual;
      sum += relative;
      sumAbsolute += std::abs(relative);
      ++error.n;
    }
  }
  error.mean = error.n == 0 ? notANumber : sum / static_cast<double>(error.n);
  error.meanAbsolute = error.n == 0 ? notANumber : sumAbsolute / static_cast<double>(error.n);
  return error;
}

namespace
{

volumeFit
fitOf(const std::vector<std::pair<double, double>> & manualTest)
{
  volumeFit fit;
  // The manual volume takes the summary's host side and the tested one its corrected side, so
  // meanCorrected is the tested mean and meanChange is test - manual.
  const pairedSummary summary = summarisePairs(manualTest);
  fit.meanVolume = summary.meanCorrected;
  fit.meanDifference = summary.meanChange;
  fit.sdDifference = summary.sdChange;
  fit.correlation = pearsonCorrelation(manualTest);
  fit.relative = relativeVolumeError(manualTest);
  return fit;
}

std::string
volumeText(double value)
{
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// The names must stay in the order in which volumeTable writes its values, since nothing else ties
// a column to its heading.
const char * const volumeHeader =
  "fold\tlabel\tn\tmanualMm3\thostMm3\tcorrectedMm3\thostR\tcorrectedR\thostDiffMm3\thostDiffSdMm3\t"
  "correctedDiffMm3\tcorrectedDiffSdMm3\trelativeN\thostRelError\thostAbsRelError\tcorrectedRelError\t"
  "correctedAbsRelError\n";

} // namespace

volumeAgreement
agreeVolumes(const std::vector<pairedRow> & pairs)
{
  std::vector<std::pair<double, double>> host;
  std::vector<std::pair<double, double>> corrected;
  for (const pairedRow & row : pairs)
  {
    // Both lists take the manual volume from the host table. This holds for the corrected side
    // only if requireSameManualVolumes has accepted the row, which is not checked here.
    host.emplace_back(row.manualVolumeHost, row.volumeHost);
    corrected.emplace_back(row.manualVolumeHost, row.volumeCorrected);
  }
  volumeAgreement agreement;
  agreement.n = static_cast<int>(pairs.size());
  agreement.host = fitOf(host);
  agreement.corrected = fitOf(corrected);
  agreement.meanManual = summarisePairs(host).meanHost;
  return agreement;
}

void
requireSameManualVolumes(const foldLabelPairs & row)
{
  // A pooled row has no fold, hence no file names to quote, and is passed without a comparison.
  if (row.fold == nullptr)
  {
    return;
  }
  for (const pairedRow & pair : row.pairs.pairs)
  {
    // The comparison is exact, with no tolerance for rounding between the two tables.
    if (pair.manualVolumeHost != pair.manualVolumeCorrected)
    {
      throw MendError("subject '" + pair.subject + "' label " + std::to_string(row.label) + ": refVolumeMm3 is " +
                      volumeText(pair.manualVolumeHost) + " in '" + row.fold->hostFile + "' line " +
                      std::to_string(pair.hostLine) + " but " + volumeText(pair.manualVolumeCorrected) + " in '" +
                      row.fold->correctedFile + "' line " + std::to_string(pair.correctedLine) +
                      " (not measured against the same manual segmentation?)");
    }
  }
}

std::string
volumeTable(const std::vector<foldLabelPairs> & rows)
{
  std::ostringstream text;
  text << volumeHeader;
  for (const foldLabelPairs & row : rows)
  {
    requireSameManualVolumes(row);
    const volumeAgreement a = agreeVolumes(row.pairs.pairs);
    // One relativeN serves both segmentations: it counts manual volumes above 0, and both fits
    // were given the same manual volumes.
    text << (row.fold != nullptr ? row.fold->name : "all") << '\t' << row.label << '\t' << a.n << '\t'
         << fixed4(a.meanManual) << '\t' << fixed4(a.host.meanVolume) << '\t' << fixed4(a.corrected.meanVolume) << '\t'
         << fixed4(a.host.correlation) << '\t' << fixed4(a.corrected.correlation) << '\t'
         << fixed4(a.host.meanDifference) << '\t' << fixed4(a.host.sdDifference) << '\t'
         << fixed4(a.corrected.meanDifference) << '\t' << fixed4(a.corrected.sdDifference) << '\t' << a.host.relative.n
         << '\t' << fixed4(a.host.relative.mean) << '\t' << fixed4(a.host.relative.meanAbsolute) << '\t'
         << fixed4(a.corrected.relative.mean) << '\t' << fixed4(a.corrected.relative.meanAbsolute) << '\n';
  }
  return text.str();
}

} // namespace mend
