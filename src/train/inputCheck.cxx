// Input checks of a training run, by image headers only.
#include "train/inputCheck.h"

#include "boost/modelFiles.h"
#include "boost/modelRecord.h"
#include "common/directOutput.h"
#include "common/filePaths.h"
#include "common/guardedRun.h"
#include "common/imageFiles.h"
#include "common/mendError.h"
#include "common/parallel.h"
#include "common/reorient.h"
#include "train/provenance.h"

#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace mend
{

namespace
{

// Opens the messages about a subject with its manifest line, so that a user can find the row to
// correct.
std::string
manifestPlace(const trainingManifest & manifest, const trainingSubject & subject)
{
  return "manifest '" + manifest.fileName + "' line " + std::to_string(subject.line) + ": ";
}

} // namespace

std::vector<imageHeader>
checkSubjectFiles(const trainingManifest & manifest,
                  const std::vector<int> & labels,
                  const std::vector<imageHeader> * checkedHosts)
{
  // Every check reads its file whole: the subjects go in parallel, and the
  // failure named is that of the first failing subject, as in a run one by one.
  std::vector<imageHeader> hosts(manifest.subjects.size());
  // Each subject writes only its own element of hosts, which was sized beforehand, so the headers
  // come back in manifest order whichever thread finishes first.
  parallelInOrder(manifest.subjects.size(),
                  parallelThreadCount(),
                  [&](std::size_t s, std::size_t)
                  {
                    const trainingSubject & subject = manifest.subjects[s];
                    const std::string place = manifestPlace(manifest, subject);
                    imageHeader & host = hosts[s];
                    // The earlier headers are read by subject index, so they must come from the
                    // same manifest, with one entry per subject.
                    if (checkedHosts != nullptr)
                    {
                      host = (*checkedHosts)[s];
                    }
                    else
                    {
                      try
                      {
                        host = probeImageFile(subject.host, "host");
                      }
                      catch (const MendError & error)
                      {
                        // The probe's message knows nothing of the manifest, so it is thrown again
                        // with the line in front.
                        throw MendError(place + error.what());
                      }
                    }
                    // Compares against host by reference, so it may be called only once the host's
                    // header has been filled in above.
                    auto checkLike = [&](const std::string & fileName, const std::string & what)
                    {
                      imageHeader header;
                      try
                      {
                        header = probeImageFile(fileName, what);
                      }
                      catch (const MendError & error)
                      {
                        throw MendError(place + error.what());
                      }
                      // Only the voxel counts along the axes are compared here; a differing
                      // direction does not fail this check.
                      if (header.size != host.size)
                      {
                        throw MendError(place + what + " '" + fileName + "' is " + sizeText(header.size) +
                                        " but host '" + subject.host + "' is " + sizeText(host.size));
                      }
                    };
                    if (checkedHosts == nullptr)
                    {
                      checkLike(subject.manual, "manual");
                    }
                    // A pattern without a conversion names one file for every label: check it once.
                    std::set<std::string> checked;
                    // With an empty label list no mask or feature file is looked at, only the host
                    // and the manual segmentation.
                    for (int label : labels)
                    {
                      if (manifest.hasMask)
                      {
                        const std::string name = maskFileName(subject, label);
                        // insert reports false for a name already in the set. The set is shared by
                        // masks and features, so a file named in two columns is probed once, under
                        // the column that comes first.
                        if (checked.insert(name).second)
                        {
                          checkLike(name, "mask");
                        }
                      }
                      for (std::size_t k = 0; k < subject.featurePatterns.size(); ++k)
                      {
                        // k indexes the subject's patterns and the manifest's feature columns
                        // alike; parseManifest fills both in the same order.
                        const std::string name = featureFileName(subject, k, label);
                        if (checked.insert(name).second)
                        {
                          checkLike(name, manifest.featureColumns[k]);
                        }
                      }
                    }
                  });
  return hosts;
}

// Every host is compared with the first one, so the message can name two concrete files. Without
// any host the result is an empty string.
std::string
commonOrientation(const trainingManifest & manifest, const std::vector<imageHeader> & hosts)
{
  std::string first;
  // Both lengths bound the loop, as the headers and the subjects are indexed together.
  for (std::size_t s = 0; s < hosts.size() && s < manifest.subjects.size(); ++s)
  {
    const std::string code = orientationCode(hosts[s].direction);
    if (s == 0)
    {
      first = code;
    }
    else if (code != first)
    {
      const trainingSubject & subject = manifest.subjects[s];
      throw MendError(manifestPlace(manifest, subject) + "host '" + subject.host + "' is stored " + code +
                      " but host '" + manifest.subjects[0].host + "' of line " +
                      std::to_string(manifest.subjects[0].line) + " is stored " + first +
                      ": the subjects of one model must share one storage orientation");
    }
  }
  return first;
}

// axisOrderTo is called only for the error it throws on a host that cannot be reoriented; its
// result is dropped. When all hosts pass, the answer is the same constant whatever their stored
// orientations are.
std::string
reorientedOrientation(const trainingManifest & manifest, const std::vector<imageHeader> & hosts)
{
  for (std::size_t s = 0; s < hosts.size() && s < manifest.subjects.size(); ++s)
  {
    const trainingSubject & subject = manifest.subjects[s];
    (void)axisOrderTo(
      hosts[s].direction, canonicalOrientation, manifestPlace(manifest, subject) + "host '" + subject.host + "'");
  }
  return canonicalOrientation;
}

// The checks go from the most specific message to the more general: a file in the folder's place,
// a missing folder, a folder without permission, and last the prefix itself. Nothing is created on
// the way.
void
checkOutputPrefix(const std::string & outputPrefix)
{
  const std::string folder = folderToOpen(outputPrefix);
  struct stat status;
  // "a/" of a file a fails with ENOTDIR: the name without its slash tells a
  // file from a folder that is not there.
  struct stat withoutSlash;
  // This has to come before the next test, which would report a file in the folder's place as a
  // folder that does not exist.
  if (stat(folderOf(outputPrefix).c_str(), &withoutSlash) == 0 && !S_ISDIR(withoutSlash.st_mode))
  {
    throw MendError("output folder '" + folder + "' of prefix '" + outputPrefix + "' is a file, not a folder");
  }
  // status is read only when stat succeeded, since the || stops at a failure.
  if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
  {
    throw MendError("output folder '" + folder + "' of prefix '" + outputPrefix + "' does not exist");
  }
  // Creating a file in a folder takes both rights: write to add the entry and search (X_OK) to
  // reach it.
  if (access(folder.c_str(), W_OK | X_OK) != 0)
  {
    throw MendError("output folder '" + folder + "' of prefix '" + outputPrefix + "' is not writable");
  }
  // trainMend ... /dev/null would put its model files into /dev beside it.
  if (isDirectOutput(outputPrefix))
  {
    throw MendError("output prefix '" + outputPrefix +
                    "' is a device or FIFO: give the path and prefix of the model files, e.g. models/hippo");
  }
}

// All names are gathered before the first is tested, two for the whole run and three for each
// label: labels 1 and 2 give 2 + 3 * 2 = 8 names. The first one that is a direct output is the one
// reported.
void
checkModelFileNames(const std::string & outputPrefix, const std::vector<int> & labels, learnerKind kind)
{
  std::vector<std::string> names{ provenanceFileName(outputPrefix), modelRecordFileName(outputPrefix) };
  for (int label : labels)
  {
    // The learner file's name depends on kind, so kind must be the one the run will train with, or
    // another file would be tested.
    names.push_back(learnerFileName(outputPrefix, label, kind));
    names.push_back(paramFileName(outputPrefix, label));
    names.push_back(commitMarkerFileName(outputPrefix, label));
  }
  for (const std::string & name : names)
  {
    if (isDirectOutput(name))
    {
      throw MendError("model file '" + name + "' of prefix '" + outputPrefix +
                      "' is a device or FIFO: model files are written only as files; remove it or give another prefix");
    }
  }
}

} // namespace mend
