// Reading the list of pairs to compare.
#include "eval/pairList.h"

#include "common/filePaths.h"
#include "common/mendError.h"
#include "common/tsvTable.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace mend
{

namespace
{

// Reads a tab-separated list into the pairs to compare, stopping with a MendError at the first
// fault. readPairList checks and opens the file, then passes the stream and the list's folder to
// parsePairList, which locates the columns by header name and turns each row into a pair. Rows are
// read through those column positions, so the header must be settled first.
std::string
cellCountText(std::size_t count, const char * word)
{
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

} // namespace

std::vector<evalPair>
parsePairList(std::istream & in, const std::string & listName, const std::string & folder)
{
  std::ostringstream text;
  text << in.rdbuf();
  // An empty stream is not caught here; it leaves the text empty and is reported by the header
  // check below.
  if (in.bad())
  {
    throw MendError("cannot read the list '" + listName + "'");
  }
  const tsvTable table = parseTsvTable(text.str());
  if (!table.hasHeader)
  {
    throw MendError("list '" + listName + "' is empty: it needs a header naming the columns 'reference' and 'test'");
  }
  const std::string where = "list '" + listName + "' line ";
  const std::vector<std::string> & header = table.header.cells;
  // -1 marks a column not yet seen, which serves both the duplicate test and the test for required
  // columns.
  long referenceColumn = -1;
  long testColumn = -1;
  long subjectColumn = -1;
  const std::string headerAt = where + std::to_string(table.header.line) + ": ";
  std::string headerLine;
  for (std::size_t c = 0; c < header.size(); ++c)
  {
    headerLine += (c == 0 ? "" : "\t") + header[c];
    // Chooses the variable that receives this column's position. Other names give a null pointer
    // and are skipped, so they may even repeat.
    long * column = header[c] == "reference" ? &referenceColumn
                    : header[c] == "test"    ? &testColumn
                    : header[c] == "subject" ? &subjectColumn
                                             : nullptr;
    if (column == nullptr)
    {
      continue;
    }
    if (*column >= 0)
    {
      throw MendError(headerAt + "the column '" + header[c] + "' appears twice in the header");
    }
    *column = static_cast<long>(c);
  }
  if (referenceColumn < 0 || testColumn < 0)
  {
    throw MendError(headerAt + "the header must name the columns 'reference' and 'test' (tab-separated), but reads '" +
                    headerLine + "'");
  }
  std::vector<evalPair> pairs;
  for (const tsvRow & row : table.rows)
  {
    const std::vector<std::string> & cells = row.cells;
    const std::string at = where + std::to_string(row.line) + ": ";
    // Requiring equal counts keeps the column positions found in the header valid for this row.
    if (cells.size() != header.size())
    {
      throw MendError(at + cellCountText(cells.size(), "cell") + " but the header has " +
                      cellCountText(header.size(), "column"));
    }
    evalPair pair;
    pair.lineNumber = row.line;
    const std::string & reference = cells[static_cast<std::size_t>(referenceColumn)];
    const std::string & test = cells[static_cast<std::size_t>(testColumn)];
    if (reference.empty() || test.empty())
    {
      throw MendError(at + "the " + (reference.empty() ? "reference" : "test") + " cell is empty");
    }
    pair.reference = pathInFolder(folder, reference);
    pair.test = pathInFolder(folder, test);
    // The fallback is the cell as written, without the folder joined to it; an empty subject cell
    // keeps it too.
    pair.subject = test;
    if (subjectColumn >= 0 && !cells[static_cast<std::size_t>(subjectColumn)].empty())
    {
      pair.subject = cells[static_cast<std::size_t>(subjectColumn)];
    }
    pairs.push_back(pair);
  }
  if (pairs.empty())
  {
    throw MendError("list '" + listName + "' names no pairs");
  }
  return pairs;
}

std::vector<evalPair>
readPairList(const std::string & fileName)
{
  struct stat status;
  if (stat(fileName.c_str(), &status) != 0)
  {
    throw MendError("the list '" + fileName + "' does not exist");
  }
  // Tested before opening, since on some platforms an ifstream opens a directory without an error.
  if (!S_ISREG(status.st_mode))
  {
    throw MendError("the list '" + fileName + "' is not a file");
  }
  std::ifstream in(fileName, std::ios::binary);
  if (!in)
  {
    throw MendError("cannot open the list '" + fileName + "'");
  }
  return parsePairList(in, fileName, folderOf(fileName));
}

} // namespace mend
