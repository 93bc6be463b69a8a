// One listing of a model prefix's folder, parsed into the files of each label.
#include "boost/modelFolderListing.h"

#include "common/completeFile.h"
#include "common/filePaths.h"

#include <algorithm>
#include <filesystem>

namespace mend
{

namespace
{

// The folder a prefix's files are in, as the messages about it name it: "."
// for a bare stem, the folder part without its last slash (but "/" kept).
std::string
folderToScan(const std::string & modelPrefix)
{
  const std::string folderPart = folderPartOf(modelPrefix);
  if (folderPart.empty())
  {
    return ".";
  }
  return folderPart.size() == 1 ? folderPart : folderPart.substr(0, folderPart.size() - 1);
}

enum class fileKind
{
  param,
  learners,
  trees,
  commitMarker
};

// One name of the folder that ends in "Tlabel" and digits.
struct parsedName
{
  std::string stem;
  fileKind kind = fileKind::param;
  std::string digits;
};

// The digits after `mark` at the end of `name`, and the stem before it; false
// unless the name ends in the mark and 1 or more digits. The last occurrence
// of the mark splits the name: the digits hold no dash, so a stem that itself
// holds the mark is kept whole.
bool
splitAtMark(const std::string & name, const std::string & mark, parsedName & parsed)
{
  const std::size_t at = name.rfind(mark);
  if (at == std::string::npos)
  {
    return false;
  }
  const std::string digits = name.substr(at + mark.size());
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
  {
    return false;
  }
  parsed.stem = name.substr(0, at);
  parsed.digits = digits;
  return true;
}

// The stem, kind and label digits of a model file name or commit marker name;
// false for any other name. The four endings differ, so a name has at most one.
bool
parseName(const std::string & name, parsedName & parsed)
{
  static const std::string paramMark = "-AdaBoostResults-param-Tlabel";
  static const std::string learnerMark = "-AdaBoostResults-Tlabel";
  static const std::string treeMark = "-GBTrees-Tlabel";
  static const std::string commitMark = "-trainMend-commit-Tlabel";
  if (splitAtMark(name, paramMark, parsed))
  {
    parsed.kind = fileKind::param;
    return true;
  }
  if (splitAtMark(name, learnerMark, parsed))
  {
    parsed.kind = fileKind::learners;
    return true;
  }
  if (splitAtMark(name, treeMark, parsed))
  {
    parsed.kind = fileKind::trees;
    return true;
  }
  if (splitAtMark(name, commitMark, parsed))
  {
    parsed.kind = fileKind::commitMarker;
    return true;
  }
  return false;
}

std::size_t
countUpTo(const std::vector<std::uint64_t> & numbers, int maxLabel)
{
  return static_cast<std::size_t>(std::count_if(
    numbers.begin(),
    numbers.end(),
    [maxLabel](std::uint64_t number) { return maxLabel >= 0 && number <= static_cast<std::uint64_t>(maxLabel); }));
}

} // namespace

std::size_t
modelFolderListing::paramFilesUpTo(int maxLabel) const
{
  return countUpTo(paramNumbers, maxLabel);
}

std::vector<int>
modelFolderListing::modelledLabelsUpTo(int maxLabel) const
{
  std::vector<int> modelled;
  for (const auto & [label, files] : labels)
  {
    if (label >= 0 && label <= maxLabel && files.param && files.anyLearners())
    {
      modelled.push_back(label);
    }
  }
  return modelled;
}

modelFolderListing
listModelFolder(const std::string & modelPrefix)
{
  modelFolderListing listing;
  listing.folder = folderToScan(modelPrefix);
  const std::string stem = baseNameOf(modelPrefix);
  std::filesystem::directory_iterator entries(listing.folder, listing.error);
  for (; !listing.error && entries != std::filesystem::directory_iterator(); entries.increment(listing.error))
  {
    const std::string name = entries->path().filename().string();
    parsedName parsed;
    long pid = 0;
    std::string finalName;
    if (parseTemporaryName(name, pid, finalName))
    {
      // A killed run's unfinished file is neither a model nor a prefix to offer.
      if (parseName(finalName, parsed) && parsed.stem == stem)
      {
        listing.temporaries.push_back({ pid, folderPartOf(modelPrefix) + name });
      }
      continue;
    }
    if (!parseName(name, parsed))
    {
      continue;
    }
    const bool own = parsed.stem == stem;
    // Ten digits still make a number the memory forecast of a run counts;
    // a label is at most nine, as file names write labels.
    if (own && parsed.digits.size() <= 10 && parsed.kind == fileKind::param)
    {
      listing.paramNumbers.push_back(std::stoull(parsed.digits));
    }
    if (parsed.digits.size() > 9)
    {
      continue;
    }
    const int label = std::stoi(parsed.digits);
    if (parsed.kind != fileKind::commitMarker)
    {
      listing.prefixes[parsed.stem].insert(label);
    }
    if (own)
    {
      modelLabelFiles & files = listing.labels[label];
      files.param = files.param || parsed.kind == fileKind::param;
      files.learners = files.learners || parsed.kind == fileKind::learners;
      files.trees = files.trees || parsed.kind == fileKind::trees;
      files.commitMarker = files.commitMarker || parsed.kind == fileKind::commitMarker;
    }
  }
  return listing;
}

} // namespace mend
