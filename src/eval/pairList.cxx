// Reading the list of pairs to compare.
#include "eval/pairList.h"

#include "common/mendError.h"
#include "common/splitAt.h"

#include <fstream>
#include <sys/stat.h>

namespace mend
{

namespace
{

bool
isBlank(const std::string & line)
{
  return line.find_first_not_of(" \t") == std::string::npos;
}

std::string
cellCountText(std::size_t count, const char * word)
{
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

} // namespace

std::string
pathInFolder(const std::string & folder, const std::string & path)
{
  if (folder.empty() || (!path.empty() && path[0] == '/'))
  {
    return path;
  }
  return folder.back() == '/' ? folder + path : folder + "/" + path;
}

std::string
folderOf(const std::string & fileName)
{
  const std::size_t slash = fileName.find_last_of('/');
  if (slash == std::string::npos)
  {
    return "";
  }
  return slash == 0 ? "/" : fileName.substr(0, slash);
}

std::vector<evalPair>
parsePairList(std::istream & in, const std::string & listName, const std::string & folder)
{
  const std::string where = "list '" + listName + "' line ";
  std::vector<evalPair> pairs;
  std::vector<std::string> header;
  long referenceColumn = -1;
  long testColumn = -1;
  long subjectColumn = -1;
  std::string line;
  int lineNumber = 0;
  while (std::getline(in, line))
  {
    ++lineNumber;
    // Lists written on Windows end their lines with a carriage return.
    if (!line.empty() && line.back() == '\r')
    {
      line.pop_back();
    }
    if (isBlank(line) || line[0] == '#')
    {
      continue;
    }
    const std::vector<std::string> cells = splitAt(line, '\t');
    const std::string at = where + std::to_string(lineNumber) + ": ";
    if (header.empty())
    {
      header = cells;
      for (std::size_t c = 0; c < cells.size(); ++c)
      {
        long * column = cells[c] == "reference" ? &referenceColumn
                        : cells[c] == "test"    ? &testColumn
                        : cells[c] == "subject" ? &subjectColumn
                                                : nullptr;
        if (column == nullptr)
        {
          continue;
        }
        if (*column >= 0)
        {
          throw MendError(at + "the column '" + cells[c] + "' appears twice in the header");
        }
        *column = static_cast<long>(c);
      }
      if (referenceColumn < 0 || testColumn < 0)
      {
        throw MendError(at + "the header must name the columns 'reference' and 'test' (tab-separated), but reads '" +
                        line + "'");
      }
      continue;
    }
    if (cells.size() != header.size())
    {
      throw MendError(at + cellCountText(cells.size(), "cell") + " but the header has " +
                      cellCountText(header.size(), "column"));
    }
    evalPair pair;
    pair.lineNumber = lineNumber;
    const std::string & reference = cells[static_cast<std::size_t>(referenceColumn)];
    const std::string & test = cells[static_cast<std::size_t>(testColumn)];
    if (reference.empty() || test.empty())
    {
      throw MendError(at + "the " + (reference.empty() ? "reference" : "test") + " cell is empty");
    }
    pair.reference = pathInFolder(folder, reference);
    pair.test = pathInFolder(folder, test);
    pair.subject = test;
    if (subjectColumn >= 0 && !cells[static_cast<std::size_t>(subjectColumn)].empty())
    {
      pair.subject = cells[static_cast<std::size_t>(subjectColumn)];
    }
    pairs.push_back(pair);
  }
  if (in.bad())
  {
    throw MendError("cannot read the list '" + listName + "'");
  }
  if (header.empty())
  {
    throw MendError("list '" + listName + "' is empty: it needs a header naming the columns 'reference' and 'test'");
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
  if (!S_ISREG(status.st_mode))
  {
    throw MendError("the list '" + fileName + "' is not a file");
  }
  std::ifstream in(fileName);
  if (!in)
  {
    throw MendError("cannot open the list '" + fileName + "'");
  }
  return parsePairList(in, fileName, folderOf(fileName));
}

} // namespace mend
