// trainMend --rounds 2.
#include "train/trainingRounds.h"

#include "boost/modelFiles.h"
#include "boost/modelRecord.h"
#include "boost/modelRounds.h"
#include "common/completeFile.h"
#include "common/filePaths.h"
#include "common/mendError.h"
#include "common/parallel.h"
#include "correct/labelPattern.h"
#include "driver/correctionRun.h"
#include "train/inputCheck.h"
#include "train/trainingRun.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <system_error>

namespace mend
{

namespace
{

std::string
absoluteName(const std::string & name)
{
  if (!name.empty() && name[0] == '/')
  {
    return name;
  }
  std::error_code error;
  const std::string here = std::filesystem::current_path(error).string();
  return error ? name : pathInFolder(here, name);
}

// A pattern as labelMend would be given it, absolute: the working folder in
// front of a relative one, its '%' doubled.
std::string
absolutePattern(const trainingSubject & subject, const std::string & pattern)
{
  const std::string resolved = subjectPattern(subject, pattern);
  if (!resolved.empty() && resolved[0] == '/')
  {
    return resolved;
  }
  std::error_code error;
  const std::string here = std::filesystem::current_path(error).string();
  return error ? resolved : literalPattern(here + "/") + resolved;
}

// The corrections are written uncompressed in the host's own kind of file,
// whose header keeps the host's geometry as the host's does.
std::string
correctionEnding(const std::string & host)
{
  const auto endsWith = [&](const char * ending)
  {
    const std::string text(ending);
    return host.size() >= text.size() && host.compare(host.size() - text.size(), text.size(), text) == 0;
  };
  if (endsWith(".mha") || endsWith(".mhd"))
  {
    return ".mha";
  }
  if (endsWith(".nrrd") || endsWith(".nhdr"))
  {
    return ".nrrd";
  }
  return ".nii";
}

std::string
roundsFolderName(const std::string & outputPrefix)
{
  return outputPrefix + "-trainMend-rounds";
}

// The run's work folder, gone with it whatever happens.
class roundsFolder
{
public:
  explicit roundsFolder(const std::string & outputPrefix)
    : m_Name(temporaryName(roundsFolderName(outputPrefix), static_cast<long>(getpid())))
  {
    std::error_code error;
    std::filesystem::remove_all(m_Name, error);
    if (!std::filesystem::create_directory(m_Name, error))
    {
      throw MendError("cannot create the work folder '" + m_Name + "' of the two rounds: " + error.message());
    }
  }
  ~roundsFolder()
  {
    std::error_code error;
    std::filesystem::remove_all(m_Name, error);
  }
  roundsFolder(const roundsFolder &) = delete;
  roundsFolder & operator=(const roundsFolder &) = delete;

  std::string file(const std::string & name) const { return m_Name + "/" + name; }

private:
  std::string m_Name;
};

// A second round of an earlier run belongs to the first round this run
// replaces: its files go before anything is trained, so that no label's
// second round is ever paired with another first round.
void
removeEarlierRoundTwo(const std::string & second, std::ostream & out, std::ostream & err)
{
  const modelRunLock lock(second, err);
  removeStaleModelTemporaries(lock);
  recoverModelCommits(lock, err);
  const std::vector<int> labels = labelsWithAnyModelFile(second);
  if (labels.empty())
  {
    return;
  }
  const modelRunLock::moving moving(lock);
  for (const int label : labels)
  {
    std::remove(paramFileName(second, label).c_str());
    std::remove(learnerFileName(second, label, learnerKind::stumps).c_str());
    std::remove(learnerFileName(second, label, learnerKind::trees).c_str());
  }
  std::remove(modelRecordFileName(second).c_str());
  out << "removed the round-2 model files of " << labels.size() << " label" << (labels.size() == 1 ? "" : "s")
      << " of an earlier run under " << second << std::endl;
}

// The fold's subjects corrected by the fold's models, as labelMend would with
// its default options.
void
correctSubject(const trainingManifest & manifest,
               std::size_t s,
               const std::string & foldPrefix,
               const std::string & corrected,
               bool reorient,
               const std::string & stage)
{
  const trainingSubject & subject = manifest.subjects[s];
  std::vector<std::string> words{ "labelMend", subject.host, foldPrefix, corrected };
  for (const std::string & pattern : subject.featurePatterns)
  {
    words.insert(words.end(), { "-f", absolutePattern(subject, pattern) });
  }
  if (manifest.hasMask)
  {
    words.insert(words.end(), { "-m", absolutePattern(subject, subject.maskPattern) });
  }
  if (reorient)
  {
    words.emplace_back("--reorient");
  }
  words.insert(words.end(), { "--threads", std::to_string(parallelThreadCount()) });
  std::vector<const char *> argv;
  for (const std::string & word : words)
  {
    argv.push_back(word.c_str());
  }
  argv.push_back(nullptr);
  std::ostringstream lines;
  if (runCorrection(static_cast<int>(words.size()), argv.data(), lines, lines) != 0)
  {
    // labelMend's message is the last line it wrote.
    std::string text = lines.str();
    while (!text.empty() && text.back() == '\n')
    {
      text.pop_back();
    }
    const std::size_t start = text.rfind('\n');
    throw MendError(stage + "correcting manifest '" + manifest.fileName + "' line " + std::to_string(subject.line) +
                    " failed: " + (start == std::string::npos ? text : text.substr(start + 1)));
  }
}

// The time the rounds still take, counted in training subjects: each stage's
// training takes about as long per subject as the stages before it did.
class roundsClock
{
public:
  explicit roundsClock(std::size_t totalSubjects)
    : m_Start(std::chrono::steady_clock::now())
    , m_Total(totalSubjects)
  {
  }

  /// A stage of `subjects` training subjects is done: the line that says so
  /// and how long the rest takes at the pace so far.
  void done(const std::string & stage, std::size_t subjects, std::ostream & out)
  {
    m_Done += subjects;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_Start).count();
    out << stage << " done, elapsed " << clockText(elapsed);
    if (m_Done < m_Total)
    {
      out << ", about "
          << clockText(
               std::ceil(secondsLeft(elapsed, static_cast<std::int64_t>(m_Done), static_cast<std::int64_t>(m_Total))))
          << " left for both rounds";
    }
    out << std::endl;
  }

private:
  std::chrono::steady_clock::time_point m_Start;
  std::size_t m_Total = 0;
  std::size_t m_Done = 0;
};

} // namespace

void
removeStaleRoundsFolders(const std::string & outputPrefix)
{
  const std::string finalName = roundsFolderName(outputPrefix);
  DIR * folder = opendir(folderToOpen(outputPrefix).c_str());
  if (folder == nullptr)
  {
    return;
  }
  std::vector<std::string> stale;
  while (const dirent * entry = readdir(folder))
  {
    long pid = 0;
    std::string named;
    const std::string base = entry->d_name;
    if (parseTemporaryName(base, pid, named) && baseNameOf(temporaryName(finalName, pid)) == base &&
        temporaryOwnerIsGone(pid))
    {
      stale.push_back(folderPartOf(outputPrefix) + base);
    }
  }
  closedir(folder);
  for (const std::string & name : stale)
  {
    std::error_code error;
    std::filesystem::remove_all(name, error);
  }
}

std::size_t
roundFoldOf(std::size_t subject, std::size_t folds)
{
  return subject % folds;
}

std::string
roundManifestText(const trainingManifest & manifest,
                  const std::vector<bool> & take,
                  const std::vector<std::string> & hosts)
{
  std::string text = "host\tmanual";
  if (manifest.hasMask)
  {
    text += "\tmask";
  }
  for (const std::string & column : manifest.featureColumns)
  {
    text += "\t" + column;
  }
  text += "\tsubject\n";
  for (std::size_t s = 0; s < manifest.subjects.size(); ++s)
  {
    if (!take[s])
    {
      continue;
    }
    const trainingSubject & subject = manifest.subjects[s];
    text += absoluteName(hosts.empty() ? subject.host : hosts[s]) + "\t" + absoluteName(subject.manual);
    if (manifest.hasMask)
    {
      text += "\t" + absolutePattern(subject, subject.maskPattern);
    }
    for (const std::string & pattern : subject.featurePatterns)
    {
      text += "\t" + absolutePattern(subject, pattern);
    }
    text += "\t" + subject.name + "\n";
  }
  return text;
}

void
refuseOrphanedRoundTwo(const std::string & outputPrefix)
{
  const std::string second = roundTwoPrefix(outputPrefix);
  if (!labelsWithAnyModelFile(second).empty())
  {
    throw MendError("'" + second +
                    "' holds a second round trained after the round-1 model files this run would replace: train with "
                    "--rounds 2, or remove the files of '" +
                    second + "' first");
  }
}

void
trainInRounds(const trainOptions & options, std::ostream & out, std::ostream & err, const progressScreen & how)
{
  const trainingManifest manifest = readManifest(options.manifestFile);
  const std::size_t subjects = manifest.subjects.size();
  const int folds = options.roundFolds == 0 ? trainDefaults::roundFolds : options.roundFolds;
  if (static_cast<std::size_t>(folds) > subjects)
  {
    throw MendError("--rounds 2 corrects the subjects in " + std::to_string(folds) +
                    " folds (--round-folds), but manifest '" + manifest.fileName + "' lists " +
                    std::to_string(subjects) + " subject" + (subjects == 1 ? "" : "s"));
  }
  checkOutputPrefix(options.outputPrefix);
  const std::string second = roundTwoPrefix(options.outputPrefix);
  removeStaleRoundsFolders(options.outputPrefix);

  // Round 1 and round 2 train on every subject, each fold on all but its own.
  roundsClock clock(subjects * (2 + static_cast<std::size_t>(folds) - 1));
  trainOptions first = options;
  first.rounds = 1;
  first.roundFolds = 0;
  first.stage = "round 1 of 2";
  progressScreen screen = how;
  screen.stage = "round 1: ";
  runTraining(first, out, err, screen);
  clock.done("round 1 of 2", subjects, out);
  // Only now: a run refused for its inputs leaves the earlier rounds as they
  // were, and until here labelMend refuses the earlier second round beside
  // the new first (its record names other first-round files).
  removeEarlierRoundTwo(second, out, err);

  // The folds and the second round train the labels the first round did,
  // whatever their subjects' hosts hold.
  trainOptions same = options;
  same.rounds = 1;
  same.roundFolds = 0;
  same.labels = labelsToTrain(options, manifest, 1);

  const roundsFolder work(options.outputPrefix);
  std::vector<std::string> corrected(subjects);
  for (std::size_t s = 0; s < subjects; ++s)
  {
    corrected[s] = work.file("round1-" + std::to_string(s + 1) + correctionEnding(manifest.subjects[s].host));
  }
  for (int k = 0; k < folds; ++k)
  {
    const std::string stage = "round 1, fold " + std::to_string(k + 1) + " of " + std::to_string(folds);
    std::vector<bool> training(subjects);
    std::size_t inFold = 0;
    for (std::size_t s = 0; s < subjects; ++s)
    {
      training[s] = roundFoldOf(s, static_cast<std::size_t>(folds)) != static_cast<std::size_t>(k);
      if (!training[s])
      {
        ++inFold;
      }
    }
    const std::string foldName = "fold" + std::to_string(k + 1);
    trainOptions fold = same;
    fold.manifestFile = work.file(foldName + ".tsv");
    fold.outputPrefix = work.file(foldName);
    fold.stage = stage + ": models for its " + std::to_string(inFold) + " subject" + (inFold == 1 ? "" : "s") +
                 ", trained on the other " + std::to_string(subjects - inFold);
    writeTextFileCompletely(fold.manifestFile, roundManifestText(manifest, training, {}));
    progressScreen foldScreen = how;
    foldScreen.stage = stage + ": ";
    runTraining(fold, out, err, foldScreen);
    out << stage << ": correcting its subjects" << std::endl;
    for (std::size_t s = 0; s < subjects; ++s)
    {
      if (!training[s])
      {
        correctSubject(manifest, s, fold.outputPrefix, corrected[s], options.reorient, stage + ": ");
      }
    }
    clock.done(stage, subjects - inFold, out);
  }

  trainOptions last = same;
  last.manifestFile = work.file("round2.tsv");
  last.outputPrefix = second;
  last.stage = "round 2 of 2: on the out-of-fold corrections of round 1 (" + std::to_string(folds) + " folds)";
  last.roundOnePrefix = options.outputPrefix;
  last.roundOneModels = roundOneModelsOf(options.outputPrefix);
  writeTextFileCompletely(last.manifestFile, roundManifestText(manifest, std::vector<bool>(subjects, true), corrected));
  progressScreen lastScreen = how;
  lastScreen.stage = "round 2: ";
  runTraining(last, out, err, lastScreen);
  clock.done("round 2 of 2", subjects, out);
}

} // namespace mend
