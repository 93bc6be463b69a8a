// A correction run over a model of two rounds.
#include "driver/correctionRounds.h"

#include "boost/modelFiles.h"
#include "boost/modelRecord.h"
#include "boost/modelRounds.h"
#include "common/completeFile.h"
#include "common/filePaths.h"
#include "common/imageFiles.h"
#include "common/mendError.h"
#include "common/nullStream.h"
#include "common/quotedText.h"
#include "common/voxelChecks.h"
#include "driver/commandLine.h"
#include "driver/memoryNeed.h"

#include <algorithm>
#include <string>
#include <vector>

namespace mend
{

namespace
{

std::string
labelsText(const std::vector<int> & labels)
{
  std::string text;
  for (const int label : labels)
  {
    text += (text.empty() ? "" : ",") + std::to_string(label);
  }
  return text.empty() ? std::string("none") : text;
}

// The second round must be the one trained on this first round's corrections:
// another one would correct segmentations it never saw.
void
requireMatchingRounds(const RunOptions & options, const std::string & second, const std::vector<int> & secondLabels)
{
  const std::string prefix = escapeControlBytes(options.modelPrefix);
  const std::string secondName = escapeControlBytes(second);
  const std::vector<int> firstLabels = labelsWithBothModelFiles(options.modelPrefix);
  if (firstLabels != secondLabels || labelsWithBothModelFiles(second) != secondLabels)
  {
    throw MendError("model prefix '" + prefix + "' has complete round-1 models of labels " + labelsText(firstLabels) +
                    " but '" + secondName + "' round-2 model files of labels " + labelsText(secondLabels) +
                    ": train both rounds again (trainMend --rounds 2), or give --rounds 1");
  }
  modelRecord record;
  bool belongs = readModelRecord(second, record) && record.round == 2;
  if (belongs)
  {
    // Every label of the second round was trained after its first-round files as they are.
    const std::vector<roundOneModel> now = roundOneModelsOf(options.modelPrefix);
    for (const int label : secondLabels)
    {
      const auto isLabel = [&](const roundOneModel & model) { return model.label == label; };
      const auto recorded = std::find_if(record.roundOneModels.begin(), record.roundOneModels.end(), isLabel);
      const auto present = std::find_if(now.begin(), now.end(), isLabel);
      belongs = belongs && recorded != record.roundOneModels.end() && present != now.end() && *recorded == *present;
    }
  }
  if (!belongs)
  {
    throw MendError("the second round '" + secondName + "' was not trained after the round-1 model files of '" +
                    prefix + "' as they are now: train both rounds again (trainMend --rounds 2), or give --rounds 1");
  }
}

// The words of the first round: the options that belong to both rounds.
std::vector<std::string>
roundOneWords(const char * program, const RunOptions & options, const std::string & output)
{
  std::vector<std::string> words{ program, options.segmentationFile, options.modelPrefix, output };
  for (const std::string & pattern : options.featurePatterns)
  {
    words.insert(words.end(), { "-f", pattern });
  }
  if (options.maskFlag)
  {
    words.insert(words.end(), { "-m", options.maskPattern });
  }
  for (const auto & [label, file] : options.exclusionFiles)
  {
    words.insert(words.end(), { "-x", std::to_string(label), file });
  }
  if (options.reorient)
  {
    words.emplace_back("--reorient");
  }
  if (options.anyOrientation)
  {
    words.emplace_back("--any-orientation");
  }
  return words;
}

// The second round's memory, foreseen on the first round's host before any
// work: its output has the host's size and much the same labels.
void
requireMemoryForRoundTwo(const RunOptions & options, const std::string & second)
{
  VolumePointer host;
  int maxLabel = 0;
  try
  {
    host = readVolume(options.segmentationFile);
    maxLabel = findLargestLabel(*host, "segmentation", options.segmentationFile);
  }
  catch (const std::exception &)
  {
    // The first round reports a host it cannot use, in its own words.
    return;
  }
  if (maxLabel > largestWalkedLabel)
  {
    return;
  }
  RunOptions secondOptions = options;
  secondOptions.modelPrefix = second;
  requireMemoryForRun(secondOptions, *host, maxLabel);
}

int
runWords(correctionRound round,
         const std::vector<std::string> & words,
         std::ostream & out,
         std::ostream & err,
         const roundOneRun * roundOne)
{
  std::vector<const char *> pointers;
  for (const std::string & word : words)
  {
    pointers.push_back(word.c_str());
  }
  pointers.push_back(nullptr);
  return round(static_cast<int>(words.size()), pointers.data(), out, err, roundOne);
}

} // namespace

int
runCorrectionRounds(int argc, const char * const argv[], std::ostream & out, std::ostream & err, correctionRound round)
{
  RunOptions options;
  // A refused command line is the single run's to report.
  if (parseCommandLine(argc, argv, options, nullStream(), nullStream()) != 0 || options.rounds == 1)
  {
    return round(argc, argv, out, err, nullptr);
  }
  const std::string second = roundTwoPrefix(options.modelPrefix);
  const std::vector<int> secondLabels = labelsWithAnyModelFile(second);
  if (secondLabels.empty())
  {
    if (options.rounds == 2)
    {
      throw MendError("--rounds 2: model prefix '" + escapeControlBytes(options.modelPrefix) +
                      "' has no second round (no model file under '" + escapeControlBytes(second) + "')");
    }
    return round(argc, argv, out, err, nullptr);
  }
  requireMatchingRounds(options, second, secondLabels);
  // The output's own faults by its own name, not by the first round's image beside it.
  checkOutputImage(options.outputFile);
  requireMemoryForRoundTwo(options, second);

  // Beside the output, in its format: the second round reads it as the
  // manual two steps would read a file written by the first.
  const std::string intermediateName = folderPartOf(options.outputFile) + "round1-" + baseNameOf(options.outputFile);
  removeStaleTemporaries(intermediateName);
  const temporaryFile intermediate(intermediateName);
  out << "round 1 of 2: model prefix " << options.modelPrefix << std::endl;
  if (runWords(round, roundOneWords(argv[0], options, intermediate.name()), out, err, nullptr) != 0)
  {
    return -1;
  }
  out << "round 2 of 2: model prefix " << second << ", on the output of round 1" << std::endl;
  std::vector<std::string> words(argv, argv + argc);
  words[1] = intermediate.name();
  words[2] = second;
  const roundOneRun first{ options.segmentationFile,
                           options.modelPrefix,
                           labelsWithBothModelFiles(options.modelPrefix) };
  return runWords(round, words, out, err, &first);
}

} // namespace mend
