// Reading the training manifest.
#include "train/manifest.h"

#include "common/filePaths.h"
#include "common/mendError.h"
#include "common/tsvTable.h"
#include "correct/labelPattern.h"

#include <map>

namespace mend
{

namespace
{

// Blanks around a cell are taken as layout (columns padded for the eye), not as part of a name.
std::string
trimmed(const std::string & text)
{
  // The carriage return counts as a blank, so a manifest with Windows line endings does not carry
  // it into the last cell of a row.
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos)
  {
    return std::string();
  }
  // A character other than a blank exists at this point, so the search cannot fail. Blanks inside
  // the text stay: " a b " becomes "a b".
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool
isFeatureColumn(const std::string & name)
{
  // Tests the prefix only: "feature" and "feature2" match, and a shorter name such as "feat"
  // compares as different without an error.
  return name.compare(0, 7, "feature") == 0;
}

} // namespace

std::string
subjectPattern(const trainingSubject & subject, const std::string & pattern)
{
  // Absolute patterns stand for themselves, and without a folder there is nothing to put in front.
  if (pattern.empty() || pattern[0] == '/' || subject.folder.empty())
  {
    return pattern;
  }
  // The result is expanded as a pattern later, so the folder goes through literalPattern first;
  // only the cell's own text may hold a conversion for the label.
  return literalPattern(pathInFolder(subject.folder, std::string())) + pattern;
}

std::string
maskFileName(const trainingSubject & subject, int label)
{
  return expandLabelPattern(subjectPattern(subject, subject.maskPattern), label);
}

std::string
featureFileName(const trainingSubject & subject, std::size_t k, int label)
{
  // at throws std::out_of_range for a k beyond the subject's feature patterns.
  return expandLabelPattern(subjectPattern(subject, subject.featurePatterns.at(k)), label);
}

std::string
resolvedPattern(const trainingSubject & subject, const std::string & pattern)
{
  // Joins the folder as it stands, without the literalPattern step that subjectPattern takes
  // before an expansion.
  return pathInFolder(subject.folder, pattern);
}

trainingManifest
readManifest(const std::string & fileName)
{
  return parseManifest(readTableText(fileName, "manifest"), fileName);
}

// Works on text already read, with fileName used for messages and for the folder that relative
// paths start from. The header is checked in full before any row, and the first fault throws, so a
// returned manifest is complete.
trainingManifest
parseManifest(const std::string & text, const std::string & fileName)
{
  trainingManifest manifest;
  manifest.fileName = fileName;
  const std::string folder = folderOf(fileName);
  // fail always throws, so the code after a call can rely on the condition it tested.
  auto fail = [&](int line, const std::string & message)
  { throw MendError("manifest '" + fileName + "' line " + std::to_string(line) + ": " + message); };

  const tsvTable table = parseTsvTable(text);
  if (!table.hasHeader)
  {
    throw MendError("manifest '" + fileName + "' has no header line");
  }
  std::vector<std::string> columns = table.header.cells;
  std::map<std::string, std::size_t> columnIndex;
  // Trimming comes before the names are compared and indexed, so " host" and "host" are the same
  // column, also when looking for duplicates.
  for (auto & cell : columns)
  {
    cell = trimmed(cell);
  }
  for (std::size_t i = 0; i < columns.size(); ++i)
  {
    const std::string & name = columns[i];
    if (name.empty())
    {
      fail(table.header.line, "column " + std::to_string(i + 1) + " of the header has no name");
    }
    if (name != "host" && name != "manual" && name != "mask" && name != "subject" && !isFeatureColumn(name))
    {
      fail(table.header.line, "unknown column '" + name + "' (columns are host, manual, mask, subject and feature...)");
    }
    // emplace does not replace an existing key, and its false result reveals the second column of
    // the same name.
    if (!columnIndex.emplace(name, i).second)
    {
      fail(table.header.line, "column '" + name + "' is named twice");
    }
    if (isFeatureColumn(name))
    {
      // Feature columns keep their header order, which fixes the index k used for them elsewhere.
      manifest.featureColumns.push_back(name);
    }
  }
  for (const char * required : { "host", "manual" })
  {
    if (columnIndex.count(required) == 0)
    {
      fail(table.header.line, std::string("the header has no '") + required + "' column");
    }
  }
  manifest.hasMask = columnIndex.count("mask") > 0;

  for (const tsvRow & row : table.rows)
  {
    const int lineNumber = row.line;
    std::vector<std::string> cells = row.cells;
    for (auto & cell : cells)
    {
      cell = trimmed(cell);
    }
    // The cells are read below at the header's column positions, so a row of another length must
    // be refused before any of them is touched.
    if (cells.size() != columns.size())
    {
      fail(lineNumber,
           std::to_string(cells.size()) + " cells but the header names " + std::to_string(columns.size()) + " columns");
    }
    for (std::size_t i = 0; i < cells.size(); ++i)
    {
      // Only the subject's name may be left blank; every other column present in the header needs
      // a value in each row.
      if (cells[i].empty() && columns[i] != "subject")
      {
        fail(lineNumber, "the '" + columns[i] + "' cell is empty");
      }
    }
    trainingSubject subject;
    subject.line = lineNumber;
    subject.folder = folder;
    // The header check has made sure that host and manual exist. For an absent key, operator[]
    // would insert position 0 and read the first column instead.
    subject.host = pathInFolder(folder, cells[columnIndex["host"]]);
    subject.manual = pathInFolder(folder, cells[columnIndex["manual"]]);
    if (columnIndex.count("subject"))
    {
      subject.name = cells[columnIndex["subject"]];
    }
    // Checks a pattern while its line and column are still known, so a malformed one is reported
    // here and not when a file name is first expanded. The cell is returned as a copy.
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
      // Pushed in the order of featureColumns, so element k of both lists belongs to the same
      // column.
      subject.featurePatterns.push_back(checkedPattern(column));
    }
    manifest.subjects.push_back(subject);
  }
  // A header without rows passes every check above, yet leaves nothing to train on.
  if (manifest.subjects.empty())
  {
    throw MendError("manifest '" + fileName + "' lists no subject");
  }
  return manifest;
}

} // namespace mend
