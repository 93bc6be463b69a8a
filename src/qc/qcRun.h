// qcMend: the command lines of its commands (picture, report, table, page,
// plot) and their runs.
#pragma once

#include "common/mendError.h"

#include <array>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace mend
{

/// The parsed command line of one command: its file names in order and its options.
struct qcArguments
{
  std::string command;
  std::vector<std::string> files;
  std::string manualFile;                         ///< picture --manual; empty: none
  std::string labelsText;                         ///< picture --labels as given; empty: every label
  std::vector<std::array<int, 2>> labels;         ///< picture --labels, read
  int pixels = 192;                               ///< picture --size, plot --size (default 480)
  std::string title;                              ///< picture --title; empty: none
  std::map<int, std::array<double, 2>> dice;      ///< picture --dice: label -> host, corrected
  std::vector<std::string> folds;                 ///< report --fold, in order; empty: 1, 2, ...
  std::string volumesFile;                        ///< report --volumes; empty: none
  std::string markdownFile;                       ///< report --markdown; empty: none
  std::vector<std::string> plots;                 ///< report and page --plot, in order
  std::string plotKind;                           ///< plot --kind: dice or volume
  int label = 0;                                  ///< plot --label
  std::string pictureFolder;                      ///< table --pictures
  std::vector<std::string> subjects;              ///< table --subject, in order
  std::vector<std::array<std::string, 2>> foldOf; ///< table --fold-of: subject, fold, in order
  bool help = false;
  bool version = false;
};

/// Parses the arguments after the program name (the rule of optionTable;
/// --fold may be given once per pair, --subject for each subject); throws
/// usageError.
qcArguments
parseQcCommandLine(const std::vector<std::string> & args);

/// The text of --help.
std::string
qcUsageText();

/// Runs a parsed command; warnings go to `err`. Throws MendError (usageError
/// for a wrong number of files or fold names).
void
runQcCommand(const qcArguments & arguments, std::ostream & err);

/// qcMend from its arguments to its exit status: 0 done, 1 bad input or
/// failure, 2 usage error.
int
runQcMend(int argc, const char * const argv[], std::ostream & out, std::ostream & err);

} // namespace mend
