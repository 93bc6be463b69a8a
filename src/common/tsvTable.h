// Tab-separated tables with a header line: the manifests and pair lists the tools read.
#pragma once

#include <string>
#include <vector>

namespace mend
{

/// One line of a table: its 1-based line number in the text and its cells as
/// they stand (see splitAt); what a cell's blanks mean is the caller's rule.
struct tsvRow
{
  int line = 0;
  std::vector<std::string> cells;
};

/// A table: the first line that is not skipped is the header, the others are rows.
struct tsvTable
{
  bool hasHeader = false;
  tsvRow header;
  std::vector<tsvRow> rows;
};

/// What a table may hold besides its header and rows.
struct tsvRules
{
  bool commentLines = true;   ///< lines starting with '#' are comments, skipped
  bool headerRepeats = false; ///< rows equal to the header are skipped (tables joined by cat)
};

/// Splits `text` into a table. A UTF-8 byte order mark at the very start
/// (editors on Windows write one) is not part of the first cell; a carriage
/// return before a line feed is dropped; lines that are blank (spaces, tabs)
/// are skipped, and so are, by `rules`, lines starting with '#' (before the
/// header too) and repeats of the header.
tsvTable
parseTsvTable(const std::string & text, const tsvRules & rules = tsvRules());

/// The whole of file `fileName`; throws MendError "cannot read <what> '<fileName>'".
std::string
readTableText(const std::string & fileName, const std::string & what);

} // namespace mend
