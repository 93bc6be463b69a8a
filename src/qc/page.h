// qcMend's cohort page: one static HTML file with a thumbnail per subject and
// a table that sorts by any column, Dice changes included.
#pragma once

#include <string>
#include <vector>

namespace mend
{

/// A page table: its header and rows (each as many cells as the header).
struct pageRows
{
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  std::size_t subjectColumn = 0;
  std::size_t pictureColumn = 0;
};

/// Reads a tab-separated table whose header names `subject` and `picture`
/// (other columns are shown as they are); blank lines are skipped. Throws
/// MendError naming the file and line.
pageRows
parsePageTable(const std::string & text, const std::string & fileName);

/// `text` with & < > " ' replaced by character references, for element text
/// and quoted attribute values alike.
std::string
htmlEscaped(const std::string & text);

/// A file path as a relative URL: every byte other than letters, digits,
/// '-', '.', '_', '~' and '/' percent-encoded, so a name can never start a
/// scheme ("javascript:"), a query or a fragment.
std::string
pathAsUrl(const std::string & path);

/// The whole page, with its script and style, and no external resource;
/// `plots` (paths relative to the page) are shown under the table, in order.
std::string
pageHtml(const pageRows & table, const std::vector<std::string> & plots = {});

} // namespace mend
