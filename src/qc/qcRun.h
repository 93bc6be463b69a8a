// qcMend: the command lines of its four commands (picture, report, table,
// page) and their runs.
#pragma once

#include "common/mendError.h"

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace mend
{

/// A command line that cannot be run (exit status 2).
class qcUsageError : public MendError
{
public:
  using MendError::MendError;
};

/// The arguments of one command: file names in order, and each option's values.
struct qcArguments
{
  std::string command;
  std::vector<std::string> files;
  std::map<std::string, std::vector<std::string>> options;
  bool help = false;
  bool version = false;
};

/// Parses the arguments after the program name; throws qcUsageError.
qcArguments
parseQcCommandLine(const std::vector<std::string> & args);

/// The text of --help.
std::string
qcUsageText();

/// Runs a parsed command; warnings go to `err`. Throws MendError (qcUsageError
/// for a wrong number of files or a bad option value).
void
runQcCommand(const qcArguments & arguments, std::ostream & err);

/// qcMend from its arguments to its exit status: 0 done, 1 bad input or
/// failure, 2 usage error.
int
runQcMend(int argc, const char * const argv[], std::ostream & out, std::ostream & err);

} // namespace mend
