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
readCommitMarker(const std::string & fileName,
                 labelModel & params,
                 std::uint64_t & size,
                 std::uint64_t & hash,
                 learnerKind & kind)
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
  if (!in || paramWord != "param" || learnersWord != "learners" || !patchRadiusFault(params).empty())
  {
    return false;
  }
  // A stump commit's marker ends here; a tree commit's names its kind.
  kind = learnerKind::stumps;
  std::string kindWord;
  if (!(in >> kindWord))
  {
    return in.eof();
  }
  std::string kindName;
  if (kindWord != "learner" || !(in >> kindName) || kindName != "trees")
  {
    return false;
  }
  kind = learnerKind::trees;
  std::string rest;
  return !(in >> rest);
}

void
removeFile(const std::string & fileName)
{
  if (std::remove(fileName.c_str()) != 0 && errno != ENOENT)
  {
    throw MendError("cannot remove '" + escapeControlBytes(fileName) + "': " + std::strerror(errno));
  }
}

// Renames `from` over `to` when `from` is there; true when it was.
bool
moveIfThere(const std::string & from, const std::string & to)
{
  if (!pathExists(from))
  {
    return false;
  }
  if (std::rename(from.c_str(), to.c_str()) != 0)
  {
    throw MendError("cannot rename '" + escapeControlBytes(from) + "' to '" + escapeControlBytes(to) +
                    "': " + std::strerror(errno));
  }
  return true;
}

// The label's learner files of both kinds and their backups, the kind of a
// commit first.
struct learnerPlaces
{
  std::string names[2];
  std::string backups[2];
};

learnerPlaces
learnerPlacesOf(const std::string & modelPrefix, int label, learnerKind kind)
{
  const learnerKind other = kind == learnerKind::stumps ? learnerKind::trees : learnerKind::stumps;
  learnerPlaces places;
  places.names[0] = learnerFileName(modelPrefix, label, kind);
  places.names[1] = learnerFileName(modelPrefix, label, other);
  places.backups[0] =
    kind == learnerKind::stumps ? backupLearnerFileName(modelPrefix, label) : backupTreeFileName(modelPrefix, label);
  places.backups[1] =
    kind == learnerKind::stumps ? backupTreeFileName(modelPrefix, label) : backupLearnerFileName(modelPrefix, label);
  return places;
}

void
recoverModelCommit(const std::string & modelPrefix, int label, std::ostream & err)
{
  const std::string marker = commitMarkerFileName(modelPrefix, label);
  const std::string paramName = paramFileName(modelPrefix, label);
  const std::string paramBackup = backupParamFileName(modelPrefix, label);
  labelModel params;
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
  learnerKind kind = learnerKind::stumps;
  if (!readCommitMarker(marker, params, size, hash, kind))
  {
    throw MendError("the commit marker '" + escapeControlBytes(marker) +
                    "' is damaged: delete it and the model files of label " + std::to_string(label) +
                    ", then train the label again");
  }
  const learnerPlaces places = learnerPlacesOf(modelPrefix, label, kind);
  const std::string & learnerName = places.names[0];
  std::uint64_t learnerSize = 0;
  std::uint64_t learnerHash = 0;
  const std::string warningLead = "warning: label " + std::to_string(label) + ": an interrupted trainMend ";
  if (isRegularFile(learnerName) && fileIdentity(learnerName, learnerSize, learnerHash) && learnerSize == size &&
      learnerHash == hash)
  {
    // The new learners arrived: their param file is the marker's, and the
    // earlier pair (of either kind) is no longer needed.
    writeParamFile(paramName, params);
    removeFile(paramBackup);
    removeFile(places.backups[0]);
    removeFile(places.backups[1]);
    removeFile(marker);
    err << warningLead << "left its model half written; finished it by writing '" << escapeControlBytes(paramName)
        << "'" << std::endl;
    return;
  }
  // The new learners never arrived: whatever of the earlier pair went aside
  // comes back, and nothing else is touched, so the label keeps what it had.
  moveIfThere(paramBackup, paramName);
  moveIfThere(places.backups[0], places.names[0]);
  moveIfThere(places.backups[1], places.names[1]);
  removeFile(marker);
  if (pathExists(paramName) || pathExists(places.names[0]) || pathExists(places.names[1]))
  {
    err << warningLead << "stopped before replacing its model; the earlier model files stay" << std::endl;
    return;
  }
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
commitMarkerText(const std::string & learnerFile, const labelModel & params, learnerKind kind)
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
         hashText + "\n" + (kind == learnerKind::trees ? "learner trees\n" : "");
}

std::string
backupParamFileName(const std::string & modelPrefix, int label)
{
  return modelPrefix + "-trainMend-backup-param-Tlabel" + std::to_string(label);
}

std::string
backupLearnerFileName(const std::string & modelPrefix, int label)
{
  return modelPrefix + "-trainMend-backup-learners-Tlabel" + std::to_string(label);
}

std::string
backupTreeFileName(const std::string & modelPrefix, int label)
{
  return modelPrefix + "-trainMend-backup-trees-Tlabel" + std::to_string(label);
}

void
commitModelFiles(const modelRunLock & run,
                 int label,
                 temporaryFile & learners,
                 const labelModel & params,
                 learnerKind kind)
{
  const std::string & modelPrefix = run.modelPrefix();
  const std::string marker = commitMarkerFileName(modelPrefix, label);
  const std::string paramName = paramFileName(modelPrefix, label);
  const std::string paramBackup = backupParamFileName(modelPrefix, label);
  const learnerPlaces places = learnerPlacesOf(modelPrefix, label, kind);
  const modelRunLock::moving filesMoving(run);
  // A folder under a model file's name is no earlier model to keep: it stays
  // where it is, and the commit fails before it has begun.
  if (pathExists(paramName) && !isRegularFile(paramName))
  {
    throw MendError("cannot replace the param file '" + paramName + "'");
  }
  // Files under the backup names without a marker belong to no commit (the
  // recovery has run): left there, an undo could pair one with these learners.
  removeFile(paramBackup);
  removeFile(places.backups[0]);
  removeFile(places.backups[1]);
  writeTextFileCompletely(marker, commitMarkerText(learners.name(), params, kind));
  // An older param file must never meet the new learners, whose feature
  // numbers may mean other things: it goes aside first, and the older
  // learners after it, so that the pair can come back until the new one is
  // complete. A learner file of the other kind goes too: the label then has
  // only the new kind's, and no reader has two to choose from.
  moveIfThere(paramName, paramBackup);
  for (int k = 0; k < 2; ++k)
  {
    if (isRegularFile(places.names[k]))
    {
      moveIfThere(places.names[k], places.backups[k]);
    }
  }
  learners.commit();
  writeParamFile(paramName, params);
  removeFile(paramBackup);
  removeFile(places.backups[0]);
  removeFile(places.backups[1]);
  removeFile(marker);
}

void
recoverModelCommits(const modelRunLock & run, std::ostream & err)
{
  const modelRunLock::moving filesMoving(run);
  // Label order, whatever order the folder lists its files in.
  for (const auto & entry : listModelFolder(run.modelPrefix()).labels)
  {
    if (entry.second.commitMarker)
    {
      recoverModelCommit(run.modelPrefix(), entry.first, err);
    }
  }
}

void
removeStaleModelTemporaries(const modelRunLock & run)
{
  for (const modelTemporary & temporary : listModelFolder(run.modelPrefix()).temporaries)
  {
    if (temporaryOwnerIsGone(temporary.pid))
    {
      std::remove(temporary.fileName.c_str());
    }
  }
}

} // namespace mend
