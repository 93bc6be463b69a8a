// The sidecar of a corrected segmentation: a JSON record of the run beside it.
#include "driver/sidecar.h"

#include "boost/modelFiles.h"
#include "boost/modelFolderListing.h"
#include "boost/modelRecord.h"
#include "common/completeFile.h"
#include "common/filePaths.h"
#include "common/labelOutputType.h"
#include "common/mendError.h"
#include "common/quotedText.h"
#include "correct/labelPattern.h"
#include "version.h"

#include "itkVersion.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace mend
{

namespace
{

// Keys in the order a reader meets them: what ran, on what, how, with what result.
using json = nlohmann::ordered_json;

// The image endings the programs' writers know, longest first where one ends another.
const char * const imageEndings[] = { ".nii.gz", ".hdr.gz", ".img.gz", ".nii",  ".hdr",
                                      ".img",    ".mha",    ".mhd",    ".nrrd", ".nhdr" };

// Only `text` is lowered, so `ending` must already be in lower case, as those of imageEndings are:
// "T1.NII.GZ" ends with ".nii.gz", but no text could end with ".NII".
bool
endsWithIgnoringCase(const std::string & text, const std::string & ending)
{
  // The sizes are unsigned: without this check the index below would wrap around for a text
  // shorter than the ending.
  if (text.size() < ending.size())
  {
    return false;
  }
  for (std::size_t k = 0; k < ending.size(); ++k)
  {
    const char a = text[text.size() - ending.size() + k];
    // std::tolower is defined for the values of an unsigned char and EOF only, so a byte above
    // 127, negative where char is signed, is cast first.
    if (std::tolower(static_cast<unsigned char>(a)) != ending[k])
    {
      return false;
    }
  }
  return true;
}

// The directory entry a name stands for: its folder with every link resolved
// and its own name. A rename replaces exactly that entry, so two names are
// the same file for the sidecar when these agree (a link of its own is
// replaced, not followed).
std::string
entryOf(const std::string & fileName)
{
  // The error_code overloads report a failure here instead of throwing. A name that cannot be made
  // absolute is then compared as it was given.
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(fileName, error);
  if (error)
  {
    return fileName;
  }
  // weakly_canonical resolves the part of the path that exists and keeps the rest, so the folder
  // need not be there yet. The last component is joined on afterwards, unresolved: with /data/link
  // pointing to /mnt/a, "/data/link/seg.json" becomes "/mnt/a/seg.json", while a link named
  // seg.json keeps its own name.
  const std::filesystem::path folder = std::filesystem::weakly_canonical(absolute.parent_path(), error);
  return ((error ? absolute.parent_path() : folder) / absolute.filename()).lexically_normal().string();
}

// The files of a run that the sidecar must not replace, each with what it is.
std::vector<std::pair<std::string, std::string>>
filesOfTheRun(const RunOptions & options, int maxLabel)
{
  // What the file is comes first, its name second. checkSidecarName reports the first match, so
  // the order decides which role is named when one file has two.
  std::vector<std::pair<std::string, std::string>> files = {
    { "the output image", options.outputFile },
    { "the segmentation", options.segmentationFile },
    { "the model record", modelRecordFileName(options.modelPrefix) },
  };
  // The labels come from the listing of the model folder, not from a correctionAccount, since this
  // serves the check made before any work.
  for (const int label : listModelFolder(options.modelPrefix).modelledLabelsUpTo(maxLabel))
  {
    files.emplace_back("a model param file", paramFileName(options.modelPrefix, label));
    // The weak-learner name is listed whether or not the file exists; the tree name is added only
    // when it does.
    files.emplace_back("a model weak-learner file", weakLearnerFileName(options.modelPrefix, label));
    const std::string treeName = treeFileName(options.modelPrefix, label);
    if (pathExists(treeName))
    {
      files.emplace_back("a model tree file", treeName);
    }
    for (const std::string & pattern : options.featurePatterns)
    {
      files.emplace_back("a feature image", expandLabelPattern(pattern, label));
    }
    if (options.maskFlag)
    {
      files.emplace_back("a mask image", expandLabelPattern(options.maskPattern, label));
    }
    if (!options.posteriorPattern.empty())
    {
      files.emplace_back("a posterior map", expandLabelPattern(options.posteriorPattern, label));
    }
  }
  // Every exclusion image is protected, also that of a label above `maxLabel`, which
  // exclusionImagesRead would leave out.
  for (const auto & [label, file] : options.exclusionFiles)
  {
    files.emplace_back("an exclusion image", file);
  }
  return files;
}

// A path and its checksum.
json
citedFile(const std::string & fileName, const std::map<std::string, std::string> & checksums)
{
  // sidecarFiles puts its names through the same citedFileName, so the key here matches the one
  // the checksum was stored under. A file cited but not collected there makes at() throw
  // std::out_of_range.
  const std::string cited = citedFileName(fileName);
  json entry;
  entry["path"] = cited;
  entry["sha256"] = checksums.at(cited);
  return entry;
}

// The citedFile entry with the label in front. update() appends "path" and "sha256" after "label",
// as an ordered_json keeps the order of insertion.
json
labelledFile(int label, const std::string & fileName, const std::map<std::string, std::string> & checksums)
{
  json entry;
  entry["label"] = label;
  entry.update(citedFile(fileName, checksums));
  return entry;
}

// Beta as the command line gave it: the float's shortest decimal form, so
// 0.1 reads 0.1 and not the double nearest the float.
double
shortestDouble(float value)
{
  // std::to_chars writes no terminating zero, which strtod needs: one byte of the buffer is held
  // back for it. Widening 0.1f directly would give about 0.10000000149; by way of the text "0.1"
  // the result is the double that prints as 0.1.
  char text[64];
  const std::to_chars_result written = std::to_chars(text, text + sizeof text - 1, value);
  *written.ptr = '\0';
  return std::strtod(text, nullptr);
}

// Asked by both sidecarFiles and sidecarJson, so that the record is cited exactly when its
// checksum was asked for.
bool
hasModelRecord(const RunOptions & options)
{
  return isRegularFile(modelRecordFileName(options.modelPrefix));
}

// The exclusion images a run read: those of the labels it visited.
std::vector<std::pair<int, std::string>>
exclusionImagesRead(const RunOptions & options, int maxLabel)
{
  // Both ends of the range count: with `maxLabel` 3 and images for labels 2, 3 and 5, those of 2
  // and 3 are returned, ascending as in the map.
  std::vector<std::pair<int, std::string>> read;
  for (const auto & [label, file] : options.exclusionFiles)
  {
    if (label >= 0 && label <= maxLabel)
    {
      read.emplace_back(label, file);
    }
  }
  return read;
}

// A first-round label's learner file: its tree file when it has one.
std::string
roundOneLearnerFile(const correctionAccount & account, int label)
{
  // The account keeps the tree labels of this run's own model only, so the kind of a first-round
  // learner is read from the disk.
  const std::string trees = treeFileName(account.roundOnePrefix, label);
  return pathExists(trees) ? trees : weakLearnerFileName(account.roundOnePrefix, label);
}

// The segmentation the user gave: the first round's host in a run of two rounds.
const std::string &
segmentationCited(const RunOptions & options, const correctionAccount & account)
{
  // An empty first-round prefix marks a run of one round. Otherwise `options.segmentationFile` is
  // the first round's output, and the account holds the name to cite.
  return account.roundOnePrefix.empty() ? options.segmentationFile : account.roundOneSegmentation;
}

} // namespace

std::string
sidecarFileName(const std::string & outputFile)
{
  // The ending is looked for in the last component only, so a dot in a folder's name is not taken
  // for one: "run.1/seg" becomes "run.1/seg.json".
  const std::string base = baseNameOf(outputFile);
  // The double endings need this list: the search for the last dot further down would turn
  // "seg.nii.gz" into "seg.nii.json", where the list gives "seg.json".
  for (const char * ending : imageEndings)
  {
    if (endsWithIgnoringCase(base, ending))
    {
      return outputFile.substr(0, outputFile.size() - std::strlen(ending)) + ".json";
    }
  }
  const std::size_t dot = base.rfind('.');
  // A dot in first place starts a hidden file's name and is no ending: ".seg" becomes ".seg.json",
  // not ".json".
  if (dot == std::string::npos || dot == 0)
  {
    return outputFile + ".json";
  }
  // The length of the ending, dot included, is cut from the whole name so that the folder stays.
  // For "out/seg.v2" the base has 6 characters and its dot is at 3, so 3 of the 10 go and
  // "out/seg.json" is left.
  return outputFile.substr(0, outputFile.size() - (base.size() - dot)) + ".json";
}

void
checkSidecarName(const RunOptions & options, int maxLabel)
{
  const std::string sidecar = sidecarFileName(options.outputFile);
  const std::string named = "sidecar '" + escapeControlBytes(sidecar) + "' of the output image '" +
                            escapeControlBytes(options.outputFile) + "'";
  // Directory entries are compared rather than spellings, so "./seg.json" and "seg.json" count as
  // one file, also when neither exists yet.
  const std::string entry = entryOf(sidecar);
  for (const auto & [what, file] : filesOfTheRun(options, maxLabel))
  {
    if (entryOf(file) == entry)
    {
      throw MendError(named + " is " + what + " of this run, '" + escapeControlBytes(file) +
                      "'; name the output otherwise");
    }
  }
  // NAME_MAX limits one component, not the whole path. The sidecar's name can be the longer one:
  // ".json" has one byte more than ".nii", and a name without an ending grows by five.
  const std::string base = baseNameOf(sidecar);
  if (base.size() > static_cast<std::size_t>(NAME_MAX))
  {
    throw MendError(named + " has a file name of " + std::to_string(base.size()) +
                    " bytes, longer than the file system allows (" + std::to_string(NAME_MAX) + ")");
  }
  // The error is not looked at: a name that cannot be examined, such as one that does not exist
  // yet, counts as no folder.
  std::error_code error;
  if (std::filesystem::is_directory(sidecar, error))
  {
    throw MendError(named + " is a folder");
  }
  // Last on purpose: leftovers are removed only for a name that has passed the checks above.
  removeStaleTemporaries(sidecar);
}

// Goes through the same files as sidecarJson: whatever is cited with a checksum there has to be
// inserted here under the same condition, or its lookup throws. Being a set, it holds a file once
// even when several labels share it, as with a feature pattern that expands to the same name for
// each.
std::set<std::string>
sidecarFiles(const RunOptions & options, const correctionAccount & account)
{
  std::set<std::string> files{ citedFileName(segmentationCited(options, account)), citedFileName(options.outputFile) };
  for (const int label : account.roundOneLabels)
  {
    files.insert(citedFileName(paramFileName(account.roundOnePrefix, label)));
    files.insert(citedFileName(roundOneLearnerFile(account, label)));
  }
  // The test on the prefix comes first, since without a first round there is no name to build a
  // record's file name from.
  if (!account.roundOnePrefix.empty() && pathExists(modelRecordFileName(account.roundOnePrefix)))
  {
    files.insert(citedFileName(modelRecordFileName(account.roundOnePrefix)));
  }
  if (hasModelRecord(options))
  {
    files.insert(citedFileName(modelRecordFileName(options.modelPrefix)));
  }
  for (const int label : account.labels)
  {
    files.insert(citedFileName(paramFileName(options.modelPrefix, label)));
    // The learner file follows the kind noted in the account when the model was read, not what
    // lies in the folder now. sidecarJson chooses by the same test.
    files.insert(citedFileName(account.treeLabels.count(label) != 0 ? treeFileName(options.modelPrefix, label)
                                                                    : weakLearnerFileName(options.modelPrefix, label)));
    for (const std::string & pattern : options.featurePatterns)
    {
      files.insert(citedFileName(expandLabelPattern(pattern, label)));
    }
    if (options.maskFlag)
    {
      files.insert(citedFileName(expandLabelPattern(options.maskPattern, label)));
    }
  }
  for (const auto & [label, file] : exclusionImagesRead(options, account.maxLabel))
  {
    files.insert(citedFileName(file));
  }
  // Only labels whose map was written are expanded, so a run without posterior maps adds nothing
  // here.
  for (const int label : account.posteriorMapLabels)
  {
    files.insert(citedFileName(expandLabelPattern(options.posteriorPattern, label)));
  }
  return files;
}

// An ordered_json prints its keys in the order they are first assigned, so moving a statement in
// this function changes the layout of the file.
std::string
sidecarJson(const RunOptions & options,
            const correctionAccount & account,
            const std::map<std::string, std::string> & checksums)
{
  json document;
  document["program"] = "labelMend";
  document["version"] = MEND_VERSION;
  document["itkVersion"] = itk::Version::GetITKVersion();
  document["commandLine"] = account.commandLine;
  document["started"] = account.context.startedUtc;
  document["hostName"] = account.context.hostName;
  document["modelPrefix"] = citedFileName(options.modelPrefix);
  // json::array() makes the value a list from the start: without a label it prints as [], where a
  // default json would print as null.
  json models = json::array();
  for (const int label : account.labels)
  {
    json entry;
    entry["label"] = label;
    entry["paramFile"] = citedFile(paramFileName(options.modelPrefix, label), checksums);
    if (account.treeLabels.count(label) != 0)
    {
      entry["treeFile"] = citedFile(treeFileName(options.modelPrefix, label), checksums);
    }
    else
    {
      entry["weakLearnerFile"] = citedFile(weakLearnerFileName(options.modelPrefix, label), checksums);
    }
    models.push_back(entry);
  }
  document["models"] = models;
  // The key is there in either case; null says that the model has no record.
  document["modelRecord"] =
    hasModelRecord(options) ? citedFile(modelRecordFileName(options.modelPrefix), checksums) : json(nullptr);
  document["segmentation"] = citedFile(segmentationCited(options, account), checksums);
  if (!account.roundOnePrefix.empty())
  {
    // The run's own host was the first round's output, a file of the run
    // that is gone by now: the sidecar names what the user gave instead.
    json first;
    // A prefix names a family of files, not one file, so it is cited without a checksum.
    first["modelPrefix"] = citedFileName(account.roundOnePrefix);
    json firstModels = json::array();
    for (const int label : account.roundOneLabels)
    {
      json entry;
      entry["label"] = label;
      entry["paramFile"] = citedFile(paramFileName(account.roundOnePrefix, label), checksums);
      const std::string learners = roundOneLearnerFile(account, label);
      // The key has to agree with the file chosen, so it is taken from the name
      // roundOneLearnerFile returned: equal to the label's tree name, it is a tree file.
      entry[learners == treeFileName(account.roundOnePrefix, label) ? "treeFile" : "weakLearnerFile"] =
        citedFile(learners, checksums);
      firstModels.push_back(entry);
    }
    first["models"] = firstModels;
    const std::string record = modelRecordFileName(account.roundOnePrefix);
    first["modelRecord"] = pathExists(record) ? citedFile(record, checksums) : json(nullptr);
    document["roundOne"] = first;
  }
  json features = json::array();
  // Without this test, a run with no feature patterns would list each label with an empty "files"
  // list; with it the value is just [].
  if (!options.featurePatterns.empty())
  {
    for (const int label : account.labels)
    {
      json files = json::array();
      for (const std::string & pattern : options.featurePatterns)
      {
        files.push_back(citedFile(expandLabelPattern(pattern, label), checksums));
      }
      json entry;
      entry["label"] = label;
      entry["files"] = files;
      features.push_back(entry);
    }
  }
  document["featureImages"] = features;
  json masks = json::array();
  if (options.maskFlag)
  {
    for (const int label : account.labels)
    {
      masks.push_back(labelledFile(label, expandLabelPattern(options.maskPattern, label), checksums));
    }
  }
  document["maskImages"] = masks;
  json exclusions = json::array();
  for (const auto & [label, file] : exclusionImagesRead(options, account.maxLabel))
  {
    exclusions.push_back(labelledFile(label, file, checksums));
  }
  document["exclusionImages"] = exclusions;
  // `settings` refers into `document`. An ordered_json keeps its members in a vector, so adding
  // another key to `document` may move them and leave the reference dangling: `settings` is not to
  // be used once "outputs" has been added below.
  json & settings = document["options"];
  settings["labels"] = account.labels;
  settings["dilate"] = account.dilate;
  if (options.useIcm)
  {
    // Indexing the new "mrf" value with a key turns it into an object. Without ICM it is null
    // instead, and the beta and iteration settings, which then had no effect, are not recorded.
    settings["mrf"]["method"] = "ICM";
    settings["mrf"]["beta"] = shortestDouble(options.icmBeta);
    settings["mrf"]["iterations"] = options.icmIterations;
  }
  else
  {
    settings["mrf"] = nullptr;
  }
  settings["outputType"] = labelOutputTypeName(options.outputType);
  settings["threads"] = account.threads;
  settings["anyOrientation"] = options.anyOrientation;
  settings["reorient"] = options.reorient;
  json & outputs = document["outputs"];
  outputs["correctedSegmentation"] = citedFile(options.outputFile, checksums);
  json maps = json::array();
  // The same labels sidecarFiles went through, so a map that was not written is neither cited nor
  // looked up.
  for (const int label : account.posteriorMapLabels)
  {
    maps.push_back(labelledFile(label, expandLabelPattern(options.posteriorPattern, label), checksums));
  }
  outputs["posteriorMaps"] = maps;
  // Replacement rather than a refusal: a file name in another encoding must
  // not fail a finished run at its last step, and the file stays valid.
  return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

void
writeSidecar(const RunOptions & options, const correctionAccount & account)
{
  const std::string sidecar = sidecarFileName(options.outputFile);
  // The start and the end of the one-line message, shared by both failures below.
  const std::string cannot = "cannot write the sidecar '" + escapeControlBytes(sidecar) + "': ";
  const std::string stays =
    "; the corrected segmentation '" + escapeControlBytes(options.outputFile) + "' is written and stays";
  std::string text;
  try
  {
    // The files are collected, their checksums taken and the text built in memory before the
    // sidecar's name is touched, so a failure here leaves an existing sidecar as it was.
    text = sidecarJson(options, account, fileChecksums(sidecarFiles(options, account)));
  }
  catch (const MendError & error)
  {
    throw MendError(cannot + error.what() + stays);
  }
  // The write reports its fault as a value instead of throwing, which lets the message name the
  // step that failed and the system's reason.
  const textWriteFault fault = tryWriteTextFileCompletely(sidecar, text);
  // With no fault this picks the last text, which is then not used.
  const char * step = fault.failed == textWriteFault::create  ? "its temporary file cannot be created"
                      : fault.failed == textWriteFault::write ? "writing it failed"
                                                              : "the finished file cannot be moved into place";
  if (fault.failed != textWriteFault::none)
  {
    throw MendError(cannot + step + " (" + std::strerror(fault.error) + ")" + stays);
  }
}

} // namespace mend
