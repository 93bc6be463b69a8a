// Command line of trainMend: usage text, options, label lists.
#pragma once

#include "common/guardedRun.h"
#include "train/trainOptions.h"

#include <ostream>
#include <string>
#include <vector>

namespace mend
{

/// Exit statuses of trainMend.
constexpr int trainSuccess = successStatus;
constexpr int trainFailure = failureStatus;
constexpr int trainUsageFailure = usageStatus;

/// Writes the usage text (with the defaults in force) to `out`.
void
printTrainUsage(std::ostream & out);

/// "1,2,5-7" -> 1 2 5 6 7: ascending, repeats removed. Throws MendError naming
/// the faulty item (negative numbers, reversed ranges, junk, labels above 2^24,
/// which a float image cannot tell apart).
std::vector<int>
parseTrainLabelList(const std::string & text);

/// What trainMend's version line adds after the version: " (ITK <version>)".
std::string
trainVersionDetail();

/// Fills `options` from the argument vector (the rule of optionTable) and
/// says whether the help text or the version is asked for instead of a run;
/// the arguments are checked only for a run. Throws usageError naming the
/// option. Creates no ITK object, so the thread count can still be set afterwards.
toolRequest
parseTrainCommandLine(int argc, const char * const argv[], trainOptions & options);

} // namespace mend
