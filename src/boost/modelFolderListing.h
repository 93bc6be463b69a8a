// One listing of the folder a model prefix names: which model files and
// commit markers each label has under the prefix, and the other prefixes there.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace mend
{

/// The files of one label that a listing found under the prefix.
struct modelLabelFiles
{
  bool param = false;
  /// The weak-learner file (stumps).
  bool learners = false;
  /// The tree file.
  bool trees = false;
  bool commitMarker = false;
  /// A learner file of either kind.
  bool anyLearners() const { return learners || trees; }
};

/// A temporary file (".part<pid>-<name>") of one of the prefix's label files.
struct modelTemporary
{
  long pid = 0;
  /// Its name, with the prefix's folder part.
  std::string fileName;
};

/// What one pass over the folder of a model prefix found. Labels are those
/// that model file names write: 1 to 9 decimal digits, leading zeros allowed
/// (so "Tlabel07" is label 7).
struct modelFolderListing
{
  /// The folder as messages name it: "." for a bare stem, otherwise the
  /// prefix's folder part without its last slash ("/" kept).
  std::string folder;
  /// Why the folder could not be listed, or listed to its end; what was found
  /// before the listing stopped is kept.
  std::error_code error;
  /// The prefix's own files, by label.
  std::map<int, modelLabelFiles> labels;
  /// Every prefix in the folder, the prefix's own included, by its file stem
  /// (the part after the folder), with the labels that have a param,
  /// weak-learner or tree file under it.
  std::map<std::string, std::set<int>> prefixes;
  /// The number that each of the prefix's param-file names ends in, for every
  /// such name ending in 1 to 10 digits: one entry per name, so "Tlabel7" and
  /// "Tlabel07" are two.
  std::vector<std::uint64_t> paramNumbers;
  /// The temporary files of the prefix's param, weak-learner, tree and marker files.
  /// No temporary file counts as a model file, a label or a prefix.
  std::vector<modelTemporary> temporaries;

  /// False when the folder could not be listed to its end.
  bool complete() const { return !error; }
  /// How many of the prefix's param-file names end in a number of at most
  /// `maxLabel`.
  std::size_t paramFilesUpTo(int maxLabel) const;
  /// The labels from 0 to `maxLabel` that have a param file and a learner
  /// file of either kind, ascending: those
  /// a run up to `maxLabel` finds models for, as far as the listing got.
  std::vector<int> modelledLabelsUpTo(int maxLabel) const;
};

/// Lists the folder of `modelPrefix` once. Never throws for a folder that is
/// missing or unreadable: `error` says so.
modelFolderListing
listModelFolder(const std::string & modelPrefix);

} // namespace mend
