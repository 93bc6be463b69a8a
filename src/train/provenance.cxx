// The provenance file of a training run.
#include "train/provenance.h"

#include "version.h"

#include "itkVersion.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <set>

namespace mend
{

namespace
{

// Keys in the order a reader meets them: what ran, on what, with what result.
using json = nlohmann::ordered_json;

// The errorRatio as the weak-learner file writes it ("%g"), as a JSON number;
// null when it could not be read.
json
trainingErrorValue(const std::string & text)
{
  char * end = nullptr;
  const double value = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
  if (text.empty() || end == nullptr || *end != '\0')
  {
    return nullptr;
  }
  return value;
}

} // namespace

runContext
startRunContext(const trainingManifest & manifest, const std::vector<int> & labels)
{
  runContext context = runContextAt(std::time(nullptr));
  // Every file once, whichever labels and subjects share it.
  std::set<std::string> files{ citedFileName(manifest.fileName) };
  for (const trainingSubject & subject : manifest.subjects)
  {
    files.insert(citedFileName(subject.host));
    files.insert(citedFileName(subject.manual));
    for (const int label : labels)
    {
      if (manifest.hasMask)
      {
        files.insert(citedFileName(maskFileName(subject, label)));
      }
      for (std::size_t k = 0; k < subject.featurePatterns.size(); ++k)
      {
        files.insert(citedFileName(featureFileName(subject, k, label)));
      }
    }
  }
  context.inputSha256 = fileChecksums(files);
  return context;
}

std::string
provenanceFileName(const std::string & outputPrefix)
{
  return outputPrefix + "-trainMend.json";
}

std::string
provenanceJson(const trainOptions & options,
               const trainingManifest & manifest,
               const std::vector<int> & labels,
               unsigned int threads,
               const std::vector<labelOutcome> & outcomes,
               bool complete,
               const runContext & context)
{
  json document;
  document["program"] = "trainMend";
  document["version"] = MEND_VERSION;
  document["itkVersion"] = itk::Version::GetITKVersion();
  document["commandLine"] = options.commandLine;
  document["complete"] = complete;
  document["started"] = context.startedUtc;
  document["hostName"] = context.hostName;
  json & settings = document["options"];
  settings["labels"] = labels;
  settings["dilate"] = options.sample.dilateR;
  settings["patch"] = { options.sample.patchRadiusX, options.sample.patchRadiusY, options.sample.patchRadiusZ };
  settings["iterations"] = options.iterations;
  settings["sampleRate"] = options.sampleRate;
  settings["seed"] = options.seed;
  settings["threads"] = threads;
  // Named only when given: the provenance of other runs stays as it was.
  if (options.reorient)
  {
    settings["reorient"] = true;
  }
  if (options.learner == learnerKind::trees)
  {
    settings["learner"] = "trees";
    settings["depth"] = options.treeDepth;
    settings["learningRate"] = options.treeLearningRate;
    settings["minHessian"] = options.treeMinHessian;
    settings["l2"] = options.treeL2;
  }
  // The second round of trainMend --rounds 2: the first round it was trained
  // after, as its subject record names it (its manifest is the run's own,
  // whose hosts are the first round's out-of-fold corrections).
  if (!options.roundOnePrefix.empty())
  {
    document["round"] = 2;
    json first;
    first["prefix"] = citedFileName(options.roundOnePrefix);
    json models = json::array();
    for (const roundOneModel & model : options.roundOneModels)
    {
      models.push_back(
        { { "label", model.label }, { "paramSha256", model.paramSha256 }, { "learnerSha256", model.learnerSha256 } });
    }
    first["models"] = models;
    document["roundOne"] = first;
  }
  document["manifest"] = citedFileName(manifest.fileName);
  document["featureColumns"] = manifest.featureColumns;
  json subjects = json::array();
  for (const trainingSubject & subject : manifest.subjects)
  {
    json entry;
    entry["line"] = subject.line;
    if (!subject.name.empty())
    {
      entry["subject"] = subject.name;
    }
    entry["host"] = citedFileName(subject.host);
    entry["manual"] = citedFileName(subject.manual);
    if (manifest.hasMask)
    {
      entry["mask"] = citedFileName(resolvedPattern(subject, subject.maskPattern));
    }
    json features = json::array();
    for (const auto & pattern : subject.featurePatterns)
    {
      features.push_back(citedFileName(resolvedPattern(subject, pattern)));
    }
    entry["features"] = features;
    subjects.push_back(entry);
  }
  document["subjects"] = subjects;
  json labelEntries = json::array();
  for (const labelOutcome & outcome : outcomes)
  {
    json entry;
    entry["label"] = outcome.label;
    entry["samples"] = outcome.samples;
    entry["positive"] = outcome.positive;
    entry["negative"] = outcome.negative;
    entry["features"] = outcome.NFeature;
    entry["trained"] = outcome.trained;
    if (outcome.trained)
    {
      if (!outcome.treeFile.empty())
      {
        entry["trainingLogLoss"] = trainingErrorValue(outcome.trainingLogLoss);
        entry["treeFile"] = outcome.treeFile;
      }
      else
      {
        entry["trainingError"] = trainingErrorValue(outcome.trainingError);
        entry["weakLearnerFile"] = outcome.weakLearnerFile;
      }
      entry["paramFile"] = outcome.paramFile;
    }
    else
    {
      entry["reason"] = outcome.reason;
    }
    labelEntries.push_back(entry);
  }
  document["labels"] = labelEntries;
  json inputs = json::object();
  for (const auto & [name, digest] : context.inputSha256)
  {
    inputs[name] = digest;
  }
  document["inputSha256"] = inputs;
  // Replacement rather than a refusal: a file name in another encoding must
  // not fail a finished training at its last step, and the file stays valid.
  return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

} // namespace mend
