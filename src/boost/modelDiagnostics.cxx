// Warnings about missing model files: a half-there model, and the prefixes
// nearest to one that has no models.
#include "boost/modelDiagnostics.h"

#include "boost/modelCommit.h"
#include "boost/modelFileFormats.h"
#include "boost/modelFolderListing.h"
#include "common/filePaths.h"
#include "common/quotedText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace mend
{

namespace
{

// "" when `fileName` opens for reading as a file, otherwise why it does not:
// "is missing", "is a folder" or "cannot be read (<reason>)".
std::string
modelFileProblem(const std::string & fileName)
{
  // Opening a folder read-only succeeds on POSIX systems, so a good descriptor does not yet prove
  // a readable file; the fstat below tells the two apart.
  const int fd = ::open(fileName.c_str(), O_RDONLY);
  if (fd < 0)
  {
    // Kept at once, because later library calls may overwrite errno before the message is built.
    const int error = errno;
    return error == ENOENT ? "is missing" : std::string("cannot be read (") + std::strerror(error) + ")";
  }
  struct stat status;
  // When fstat itself fails, the name counts as a file that opened, not as a folder.
  const bool folder = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
  ::close(fd);
  return folder ? "is a folder" : "";
}

// Levenshtein distance by dynamic programming over a single row: after pass i, row[j] is the cost
// of turning the first i characters of `a` into the first j of `b`. For "ab" and "b" the row goes
// from 0 1 to 1 1 to 2 1, so the distance is 1.
std::size_t
editDistance(const std::string & a, const std::string & b)
{
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
  {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i)
  {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j)
    {
      // The old value must be saved before it is overwritten: it is the diagonal neighbour of the
      // next column.
      const std::size_t above = row[j];
      row[j] = std::min({ row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1) });
      diagonal = above;
    }
  }
  return row[b.size()];
}

// "label 2", "labels 1 to 3", "5 labels from 1 to 9".
std::string
labelSetText(const std::set<int> & labels)
{
  // The set must not be empty, since both ends are dereferenced. It is ordered, so these are the
  // smallest and the largest label.
  const int first = *labels.begin();
  const int last = *labels.rbegin();
  if (labels.size() == 1)
  {
    return "label " + std::to_string(first);
  }
  // Labels in a set are distinct, so the span equals the count only when there is no gap: 1, 2, 3
  // spans 3, while 1, 3, 4, 7, 9 spans 9 with 5 labels. The subtraction is done in long long
  // because it could overflow an int.
  if (static_cast<long long>(last) - first + 1 == static_cast<long long>(labels.size()))
  {
    return "labels " + std::to_string(first) + " to " + std::to_string(last);
  }
  return std::to_string(labels.size()) + " labels from " + std::to_string(first) + " to " + std::to_string(last);
}

} // namespace

std::string
halfModelWarning(const std::string & modelPrefix, int label)
{
  if (label <= 0)
  {
    return std::string();
  }
  const std::string paramName = paramFileName(modelPrefix, label);
  std::string learnerName = weakLearnerFileName(modelPrefix, label);
  std::string learnerProblem = modelFileProblem(learnerName);
  // A tree file is the learner file of its label when no weak-learner file
  // opens; without either, the weak-learner file is named missing.
  if (!learnerProblem.empty())
  {
    const std::string treeName = treeFileName(modelPrefix, label);
    // The tree file takes over only when it opens; if it fails too, the problem reported stays
    // that of the weak-learner file.
    if (modelFileProblem(treeName).empty())
    {
      learnerName = treeName;
      learnerProblem.clear();
    }
  }
  const std::string paramProblem = modelFileProblem(paramName);
  // Equal means both files open or neither does, and neither case is a half model. Past this point
  // exactly one of the two problem texts is filled.
  if (paramProblem.empty() == learnerProblem.empty())
  {
    return std::string();
  }
  const bool paramMissing = !paramProblem.empty();
  std::string text = "warning: label " + std::to_string(label) + " is not corrected, its model is half there: '" +
                     escapeControlBytes(paramMissing ? paramName : learnerName) + "' " +
                     (paramMissing ? paramProblem : learnerProblem) + " (while '" +
                     escapeControlBytes(paramMissing ? learnerName : paramName) + "' is there)";
  if (hasCommitMarker(modelPrefix, label))
  {
    text += "; an interrupted trainMend left it so: run trainMend with this prefix again to finish it";
  }
  return text;
}

std::string
interruptedCommitWarning(const std::string & modelPrefix, int label, bool corrected)
{
  const std::string marker = commitMarkerFileName(modelPrefix, label);
  if (!pathExists(marker))
  {
    return std::string();
  }
  const std::string labelText = "warning: label " + std::to_string(label);
  if (corrected)
  {
    return labelText + ": an interrupted trainMend left the commit marker '" + escapeControlBytes(marker) +
           "'; the label is corrected with the model files in place (one run's pair); run trainMend with this prefix "
           "again to finish or undo the commit";
  }
  // Any subset of the backups may exist: the commit renames the param file first and the learner
  // files after it, and a label without an earlier model has none.
  std::string aside;
  for (const std::string & backup : { backupParamFileName(modelPrefix, label),
                                      backupLearnerFileName(modelPrefix, label),
                                      backupTreeFileName(modelPrefix, label) })
  {
    if (pathExists(backup))
    {
      aside += (aside.empty() ? "'" : ", '") + escapeControlBytes(backup) + "'";
    }
  }
  if (!aside.empty())
  {
    // Whether the files come back or the commit is finished is decided only by the recovery, which
    // compares the learner file with the marker's size and hash, so the text leaves both open.
    return labelText + " is not corrected: an interrupted trainMend moved its model files aside (" + aside +
           "); run trainMend with this prefix again to put them back or finish the commit";
  }
  // Reached with a marker but no backup, for instance when a label's first commit stopped between
  // placing the learners and writing the param file.
  return labelText + " is not corrected: an interrupted trainMend left its model incomplete (commit marker '" +
         escapeControlBytes(marker) + "'); run trainMend with this prefix again to finish or undo the commit";
}

modelFileLabels::modelFileLabels(const std::string & modelPrefix)
{
  const modelFolderListing listing = listModelFolder(modelPrefix);
  for (const auto & entry : listing.labels)
  {
    // A marker alone: an interrupted commit moved the label's files aside.
    if (entry.second.param || entry.second.anyLearners() || entry.second.commitMarker)
    {
      m_Labels.insert(entry.first);
    }
  }
  // Remembered so that a partial listing is not taken as proof that a label has no files.
  m_Listed = listing.complete();
}

bool
modelFileLabels::mayHaveFiles(int label) const
{
  // Errs towards true: a wrong true costs the caller a vain look for the files, a wrong false
  // would hide a model that exists.
  return !m_Listed || m_Labels.count(label) != 0;
}

std::string
missingModelsWarning(const std::string & modelPrefix, int maxLabel, const std::string & segmentationFile)
{
  const std::string folderPart = folderPartOf(modelPrefix);
  const std::string stem = baseNameOf(modelPrefix);
  const modelFolderListing listing = listModelFolder(modelPrefix);
  const std::string & folder = listing.folder;
  const std::map<std::string, std::set<int>> & stems = listing.prefixes;
  std::string text = "warning: no label from 0 to " + std::to_string(maxLabel) + " has a model under the prefix '" +
                     escapeControlBytes(modelPrefix) + "', so the output is all 0; ";
  // An error that still yielded some prefixes does not end here; those found are offered below.
  if (listing.error && stems.empty())
  {
    return text + "the folder '" + escapeControlBytes(folder) + "' " +
           (listing.error == std::errc::no_such_file_or_directory ? std::string("does not exist")
                                                                  : "cannot be read (" + listing.error.message() + ")");
  }
  if (stems.empty())
  {
    return text + "the folder '" + escapeControlBytes(folder) + "' holds no model files";
  }
  // The prefix is right, but its labels lie above all of the segmentation's:
  // offering the prefix itself as a better spelling would mislead.
  const auto own = stems.find(stem);
  // The set is ordered, so its first label above `maxLabel` means that all of them are. If even
  // one is within range, the prefix goes on to the list below, where it comes first with distance
  // 0.
  if (own != stems.end() && !own->second.empty() && *own->second.begin() > maxLabel)
  {
    const std::string models = "the prefix's models are of " + labelSetText(own->second);
    if (maxLabel == 0)
    {
      return text + "the segmentation '" + escapeControlBytes(segmentationFile) + "' holds no label above 0, and " +
             models;
    }
    return text + models + ", above the largest label " + std::to_string(maxLabel) + " of the segmentation '" +
           escapeControlBytes(segmentationFile) + "'";
  }
  std::vector<std::pair<std::size_t, std::string>> nearest;
  for (const auto & entry : stems)
  {
    nearest.emplace_back(editDistance(stem, entry.first), entry.first);
  }
  // Pairs sort by distance and then by name, so prefixes equally near come out in a fixed order.
  std::sort(nearest.begin(), nearest.end());
  text += "the folder '" + escapeControlBytes(folder) + "' holds model files under ";
  const std::size_t shown = std::min<std::size_t>(nearest.size(), 3);
  for (std::size_t i = 0; i < shown; ++i)
  {
    const std::string & other = nearest[i].second;
    // The listing's prefixes are compared without their folder, so the folder part is put back to
    // give a prefix in the form the user typed.
    text +=
      (i == 0 ? "'" : ", '") + escapeControlBytes(folderPart + other) + "' (" + labelSetText(stems.at(other)) + ")";
  }
  if (nearest.size() > shown)
  {
    // With 5 prefixes, three are named and the line ends in "and 2 more prefixes".
    text += " and " + std::to_string(nearest.size() - shown) + " more prefixes";
  }
  return text;
}

} // namespace mend
