// qcMend's readable report: the cross-validated gain and the volume agreement
// per label as Markdown, for people and for the end of a workflow run.
#pragma once

#include "qc/report.h"

#include <string>
#include <vector>

namespace mend
{

/// "%.4f" with a sign: "+0.0514", "-0.4430", "0.0000" (no sign for zero), "nan".
std::string
signed4(double value);

/// The Markdown report of the report's rows (see reportPairs; the tables read
/// with their volumes): the pooled gain per label, the volume agreement per
/// label, the gain per fold, then `plots` as images (paths relative to the
/// report's folder, as given).
std::string
reportMarkdown(const std::vector<foldLabelPairs> & rows, const std::vector<std::string> & plots);

} // namespace mend
