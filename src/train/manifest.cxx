// Reading the training manifest.
#include "train/manifest.h"

#include "common/mendError.h"
#include "common/splitAt.h"
#include "correct/labelPattern.h"

#include <fstream>
#include <map>
#include <sstream>

namespace mend
{

namespace
{

// Blanks around a cell are taken as layout (columns padded for the eye), not as part of a name.
std::string
trimmed(const std::string & text)
{
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos)
  {
    return std::string();
  }
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool
isFeatureColumn(const std::string & name)
{
  return name.compare(0, 7, "feature") == 0;
}

std::string
folderOf(const std::string & fileName)
{
  const std::size_t slash = fileName.find_last_of('/');
  return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

} // namespace

std::string
resolveManifestPath(const std::string & folder, const std::string & name)
{
  if (name.empty() || name[0] == '/' || folder.empty())
  {
    return name;
  }
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string
subjectPattern(const trainingSubject & subject, const std::string & pattern)
{
  if (pattern.empty() || pattern[0] == '/' || subject.folder.empty())
  {
    return pattern;
  }
  return literalPattern(subject.folder) + pattern;
}

std::string
maskFileName(const trainingSubject & subject, int label)
{
  return expandLabelPattern(subjectPattern(subject, subject.maskPattern), label);
}

std::string
featureFileName(const trainingSubject & subject, std::size_t k, int label)
{
  return expandLabelPattern(subjectPattern(subject, subject.featurePatterns.at(k)), label);
}

std::string
resolvedPattern(const trainingSubject & subject, const std::string & pattern)
{
  return resolveManifestPath(subject.folder, pattern);
}

trainingManifest
readManifest(const std::string & fileName)
{
  std::ifstream in(fileName, std::ios::binary);
  if (!in)
  {
    throw MendError("cannot read manifest '" + fileName + "'");
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad())
  {
    throw MendError("cannot read manifest '" + fileName + "'");
  }
  return parseManifest(text.str(), fileName);
}

trainingManifest
parseManifest(const std::string & text, const std::string & fileName)
{
  trainingManifest manifest;
  manifest.fileName = fileName;
  const std::string folder = folderOf(fileName);
  auto fail = [&](int line, const std::string & message)
  { throw MendError("manifest '" + fileName + "' line " + std::to_string(line) + ": " + message); };

  std::vector<std::string> columns;
  std::map<std::string, std::size_t> columnIndex;
  std::istringstream lines(text);
  std::string line;
  int lineNumber = 0;
  while (std::getline(lines, line))
  {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r')
    {
      line.pop_back();
    }
    if (trimmed(line).empty() || line[0] == '#')
    {
      continue;
    }
    std::vector<std::string> cells = splitAt(line, '\t');
    for (auto & cell : cells)
    {
      cell = trimmed(cell);
    }
    if (columns.empty())
    {
      for (std::size_t i = 0; i < cells.size(); ++i)
      {
        const std::string & name = cells[i];
        if (name.empty())
        {
          fail(lineNumber, "column " + std::to_string(i + 1) + " of the header has no name");
        }
        if (name != "host" && name != "manual" && name != "mask" && name != "subject" && !isFeatureColumn(name))
        {
          fail(lineNumber, "unknown column '" + name + "' (columns are host, manual, mask, subject and feature...)");
        }
        if (!columnIndex.emplace(name, i).second)
        {
          fail(lineNumber, "column '" + name + "' is named twice");
        }
        if (isFeatureColumn(name))
        {
          manifest.featureColumns.push_back(name);
        }
      }
      for (const char * required : { "host", "manual" })
      {
        if (columnIndex.count(required) == 0)
        {
          fail(lineNumber, std::string("the header has no '") + required + "' column");
        }
      }
      manifest.hasMask = columnIndex.count("mask") > 0;
      columns = cells;
      continue;
    }
    if (cells.size() != columns.size())
    {
      fail(lineNumber,
           std::to_string(cells.size()) + " cells but the header names " + std::to_string(columns.size()) + " columns");
    }
    for (std::size_t i = 0; i < cells.size(); ++i)
    {
      if (cells[i].empty() && columns[i] != "subject")
      {
        fail(lineNumber, "the '" + columns[i] + "' cell is empty");
      }
    }
    trainingSubject subject;
    subject.line = lineNumber;
    subject.folder = folder;
    subject.host = resolveManifestPath(folder, cells[columnIndex["host"]]);
    subject.manual = resolveManifestPath(folder, cells[columnIndex["manual"]]);
    if (columnIndex.count("subject"))
    {
      subject.name = cells[columnIndex["subject"]];
    }
    auto checkedPattern = [&](const std::string & column)
    {
      const std::string & pattern = cells[columnIndex[column]];
      try
      {
        checkLabelPattern(pattern);
      }
      catch (const MendError & error)
      {
        fail(lineNumber, "'" + column + "' cell '" + pattern + "': " + error.what());
      }
      return pattern;
    };
    if (manifest.hasMask)
    {
      subject.maskPattern = checkedPattern("mask");
    }
    for (const auto & column : manifest.featureColumns)
    {
      subject.featurePatterns.push_back(checkedPattern(column));
    }
    manifest.subjects.push_back(subject);
  }
  if (columns.empty())
  {
    throw MendError("manifest '" + fileName + "' has no header line");
  }
  if (manifest.subjects.empty())
  {
    throw MendError("manifest '" + fileName + "' lists no subject");
  }
  return manifest;
}

} // namespace mend
