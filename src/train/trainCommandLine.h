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

/// What parseTrainCommandLine returns when the run should go on.
constexpr int parseContinue = -1;

/// Writes the usage text (with the defaults in force) to `out`.
void
printTrainUsage(std::ostream & out);

/// "1,2,5-7" -> 1 2 5 6 7: ascending, repeats removed. Throws MendError naming
/// the faulty item (negative numbers, reversed ranges, junk, labels above 2^24,
/// which a float image cannot tell apart).
std::vector<int>
parseTrainLabelList(const std::string & text);

/// Fills `options` from the argument vector (the rule of optionTable).
/// Returns parseContinue when the run should start, 0 after --help or
/// --version (printed on `out`), and trainUsageFailure after printing a
/// one-line message naming the option on `err`.
/// Creates no ITK object, so the thread count can still be set afterwards.
int
parseTrainCommandLine(int argc,
                      const char * const argv[],
                      trainOptions & options,
                      std::ostream & out,
                      std::ostream & err);

} // namespace mend
