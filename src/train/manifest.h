// The training manifest: one subject per line, the files of each subject.
#pragma once

#include <string>
#include <vector>

namespace mend
{

/// One training subject as its manifest line gives it.
struct trainingSubject
{
  int line = 0;                             ///< line number in the manifest, 1-based
  std::string name;                         ///< the `subject` cell, or "" without that column
  std::string folder;                       ///< the manifest's folder (folderOf), for relative names
  std::string host;                         ///< resolved file name
  std::string manual;                       ///< resolved file name
  std::string maskPattern;                  ///< as written in the manifest; "" without a mask column
  std::vector<std::string> featurePatterns; ///< as written, in header order of the feature columns
};

/// A parsed manifest.
struct trainingManifest
{
  std::string fileName;
  bool hasMask = false;
  std::vector<std::string> featureColumns; ///< the names of the feature columns, in header order
  std::vector<trainingSubject> subjects;   ///< in manifest order
};

/// Reads and checks the manifest's text (header, cell counts, empty cells,
/// patterns); the image files themselves are checked elsewhere. Throws
/// MendError naming the manifest and the line.
trainingManifest
readManifest(const std::string & fileName);

/// The same from a text, as if it were the content of `fileName`.
trainingManifest
parseManifest(const std::string & text, const std::string & fileName);

/// A mask or feature cell as the pattern labelMend would be given: relative
/// names get the manifest's folder in front, with its '%' doubled so that only
/// the cell's own conversion expands.
std::string
subjectPattern(const trainingSubject & subject, const std::string & pattern);

/// The mask file of `subject` for `label`.
std::string
maskFileName(const trainingSubject & subject, int label);

/// The k-th feature file of `subject` for `label`.
std::string
featureFileName(const trainingSubject & subject, std::size_t k, int label);

/// The pattern as written, resolved against the folder (for reports: not expanded).
std::string
resolvedPattern(const trainingSubject & subject, const std::string & pattern);

} // namespace mend
