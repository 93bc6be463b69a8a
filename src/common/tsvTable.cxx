// Tab-separated tables with a header line.
#include "common/tsvTable.h"

#include "common/mendError.h"
#include "common/splitAt.h"

#include <fstream>
#include <sstream>

namespace mend
{

// Turns text into a header and rows in one pass over its lines; readTableText loads a whole file
// as such text. Cell counts are not compared with the header's, so a row may be shorter or longer
// than it.
tsvTable
parseTsvTable(const std::string & text, const tsvRules & rules)
{
  static const std::string byteOrderMark = "\xEF\xBB\xBF";
  tsvTable table;
  std::size_t start = text.compare(0, byteOrderMark.size(), byteOrderMark) == 0 ? byteOrderMark.size() : 0;
  int lineNumber = 0;
  while (start < text.size())
  {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
    {
      end = text.size();
    }
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r')
    {
      line.pop_back();
    }
    // The blank test comes first, so line[0] is read only when the line has a character. An
    // indented '#' does not start a comment.
    if (line.find_first_not_of(" \t") == std::string::npos || (rules.commentLines && line[0] == '#'))
    {
      continue;
    }
    tsvRow row{ lineNumber, splitAt(line, '\t') };
    if (rules.headerRepeats && table.hasHeader && row.cells == table.header.cells)
    {
      continue;
    }
    if (!table.hasHeader)
    {
      table.hasHeader = true;
      table.header = std::move(row);
    }
    else
    {
      table.rows.push_back(std::move(row));
    }
  }
  return table;
}

std::string
readTableText(const std::string & fileName, const std::string & what)
{
  std::ifstream in(fileName, std::ios::binary);
  if (!in)
  {
    throw MendError("cannot read " + what + " '" + fileName + "'");
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad())
  {
    throw MendError("cannot read " + what + " '" + fileName + "'");
  }
  return text.str();
}

} // namespace mend
