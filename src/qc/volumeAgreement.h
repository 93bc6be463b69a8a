// qcMend's volume agreement: how well the host's and the corrected
// segmentation's label volumes follow the manual ones over the subjects.
#pragma once

#include "qc/report.h"

#include <string>
#include <utility>
#include <vector>

namespace mend
{

/// Pearson's correlation of the pairs (x, y), summed in their order: NaN for
/// fewer than two pairs or when x or y does not vary.
double
pearsonCorrelation(const std::vector<std::pair<double, double>> & values);

/// (test - manual) / manual over pairs (manual, test): its mean and the mean of
/// its absolute value over the pairs whose manual volume is above 0, NaN when
/// none is.
struct relativeError
{
  int n = 0; ///< the pairs with a manual volume above 0
  double mean = 0.0;
  double meanAbsolute = 0.0;
};

relativeError
relativeVolumeError(const std::vector<std::pair<double, double>> & manualTest);

/// One segmentation's volumes against the manual ones.
struct volumeFit
{
  double meanVolume = 0.0;
  double correlation = 0.0;    ///< with the manual volume
  double meanDifference = 0.0; ///< test - manual, mm³: the Bland-Altman bias
  double sdDifference = 0.0;   ///< its sample sd (divided by n - 1)
  relativeError relative;
};

/// The volume agreement of one fold's (or the pooled) pairs of one label.
struct volumeAgreement
{
  int n = 0;
  double meanManual = 0.0;
  volumeFit host;
  volumeFit corrected;
};

/// The agreement of `pairs`, summed in their order (NaN where a figure does
/// not exist: every mean for n = 0, the sds and correlations for n < 2).
volumeAgreement
agreeVolumes(const std::vector<pairedRow> & pairs);

/// Throws MendError when a pair's two tables give different manual volumes
/// (they were not measured against the same manual segmentation).
void
requireSameManualVolumes(const foldLabelPairs & row);

/// The volume table of the report's rows (see reportPairs): per fold and
/// label, then "all" per label; the tables must have been read with their
/// volumes.
std::string
volumeTable(const std::vector<foldLabelPairs> & rows);

} // namespace mend
