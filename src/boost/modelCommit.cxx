// The commit of a label's two model files behind a marker, and the recovery
// of commits that an interrupted run left behind.
#include "boost/modelCommit.h"

#include "boost/modelFolderListing.h"
#include "common/completeFile.h"
#include "common/filePaths.h"
#include "common/mendError.h"
#include "common/quotedText.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <locale>
#include <sys/stat.h>

namespace mend
{

namespace
{

// 64-bit FNV-1a of a file's bytes and its size; false when it cannot be read.
bool
fileIdentity(const std::string & fileName, std::uint64_t & size, std::uint64_t & hash)
{
  std::ifstream in(fileName, std::ios::binary);
  if (!in)
  {
    return false;
  }
  hash = 14695981039346656037ull;
  size = 0;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
  {
    const std::streamsize got = in.gcount();
    for (std::streamsize i = 0; i < got; ++i)
    {
      hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
    }
    size += static_cast<std::uint64_t>(got);
  }
  return !in.bad();
}

const char * const markerFirstLine = "trainMend commit of a label's two model files";

// Reads a marker written by commitMarkerText; false when it is not one, or
// when its params are ones the param file may not hold.
bool
readCommitMarker(const std::string & fileName, labelModel & params, std::uint64_t & size, std::uint64_t & hash)
{
  std::ifstream in(fileName);
  std::string first;
  std::string paramWord;
  std::string learnersWord;
  if (!std::getline(in, first) || first != markerFirstLine)
  {
    return false;
  }
  in.imbue(std::locale::classic());
  in >> paramWord >> params.dilateR >> params.patchRadiusX >> params.patchRadiusY >> params.patchRadiusZ >>
    params.trainedFeatureImages >> learnersWord >> size >> std::hex >> hash;
  return in && paramWord == "param" && learnersWord == "learners" && patchRadiusFault(params).empty();
}

void
removeFile(const std::string & fileName)
{
  if (std::remove(fileName.c_str()) != 0 && errno != ENOENT)
  {
    throw MendError("cannot remove '" + escapeControlBytes(fileName) + "': " + std::strerror(errno));
  }
}

void
recoverModelCommit(const std::string & modelPrefix, int label, std::ostream & err)
{
  const std::string marker = commitMarkerFileName(modelPrefix, label);
  const std::string paramName = paramFileName(modelPrefix, label);
  const std::string learnerName = weakLearnerFileName(modelPrefix, label);
  labelModel params;
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
  if (!readCommitMarker(marker, params, size, hash))
  {
    throw MendError("the commit marker '" + escapeControlBytes(marker) +
                    "' is damaged: delete it and the model files of label " + std::to_string(label) +
                    ", then train the label again");
  }
  std::uint64_t learnerSize = 0;
  std::uint64_t learnerHash = 0;
  const std::string warningLead = "warning: label " + std::to_string(label) + ": an interrupted trainMend ";
  if (isRegularFile(learnerName) && fileIdentity(learnerName, learnerSize, learnerHash) && learnerSize == size &&
      learnerHash == hash)
  {
    // The new learners arrived: their param file is the marker's.
    writeParamFile(paramName, params);
    removeFile(marker);
    err << warningLead << "left its model half written; finished it by writing '" << escapeControlBytes(paramName)
        << "'" << std::endl;
    return;
  }
  if (pathExists(paramName))
  {
    // The old param file goes first, so the commit had not begun: the earlier
    // model is as it was.
    removeFile(marker);
    err << warningLead << "stopped before replacing its model; the earlier model files stay" << std::endl;
    return;
  }
  if (isRegularFile(learnerName))
  {
    // The old learners, whose param file the commit had removed: never to be
    // paired with another run's param file.
    removeFile(learnerName);
    removeFile(marker);
    err << warningLead << "left its earlier learners without their param file; removed '"
        << escapeControlBytes(learnerName) << "'" << std::endl;
    return;
  }
  removeFile(marker);
  err << warningLead << "left no model files of it" << std::endl;
}

} // namespace

std::string
commitMarkerFileName(const std::string & modelPrefix, int label)
{
  return modelPrefix + "-trainMend-commit-Tlabel" + std::to_string(label);
}

bool
hasCommitMarker(const std::string & modelPrefix, int label)
{
  return pathExists(commitMarkerFileName(modelPrefix, label));
}

std::string
commitMarkerText(const std::string & learnerFile, const labelModel & params)
{
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
  if (!fileIdentity(learnerFile, size, hash))
  {
    throw MendError("cannot read back the weak-learner file '" + escapeControlBytes(learnerFile) + "'");
  }
  char hashText[17];
  std::snprintf(hashText, sizeof hashText, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(markerFirstLine) + "\nparam " + paramFileText(params) + "learners " + std::to_string(size) + " " +
         hashText + "\n";
}

void
commitModelFiles(const std::string & modelPrefix, int label, temporaryFile & learners, const labelModel & params)
{
  const std::string marker = commitMarkerFileName(modelPrefix, label);
  const std::string paramName = paramFileName(modelPrefix, label);
  writeTextFileCompletely(marker, commitMarkerText(learners.name(), params));
  // An older param file must never meet the new learners, whose feature
  // numbers may mean other things: it goes before the new learners arrive.
  if (pathExists(paramName) && std::remove(paramName.c_str()) != 0)
  {
    throw MendError("cannot replace the param file '" + escapeControlBytes(paramName) + "'");
  }
  learners.commit();
  writeParamFile(paramName, params);
  removeFile(marker);
}

void
recoverModelCommits(const std::string & modelPrefix, std::ostream & err)
{
  // Label order, whatever order the folder lists its files in.
  for (const auto & entry : listModelFolder(modelPrefix).labels)
  {
    if (entry.second.commitMarker)
    {
      recoverModelCommit(modelPrefix, entry.first, err);
    }
  }
}

} // namespace mend
