// The training run of trainMend.
#include "train/trainingRun.h"

#include "boost/modelFiles.h"
#include "boost/trainer.h"
#include "common/completeFile.h"
#include "common/guardedRun.h"
#include "common/imageFiles.h"
#include "common/mendError.h"
#include "common/parallel.h"
#include "common/voxelChecks.h"
#include "train/inputCheck.h"
#include "train/memoryNeed.h"
#include "train/progress.h"
#include "train/provenance.h"
#include "train/sampleBuilder.h"
#include "train/trainCommandLine.h"
#include "version.h"

#include "itkImageRegionConstIterator.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <new>
#include <sstream>
#include <sys/stat.h>

namespace mend
{

namespace
{

// "1-3,5": the label list as a user would write it.
std::string
labelListText(const std::vector<int> & labels)
{
  std::string text;
  for (std::size_t i = 0; i < labels.size();)
  {
    std::size_t j = i;
    while (j + 1 < labels.size() && labels[j + 1] == labels[j] + 1)
    {
      ++j;
    }
    text += (text.empty() ? "" : ",") + std::to_string(labels[i]);
    if (j > i)
    {
      text += (j == i + 1 ? "," : "-") + std::to_string(labels[j]);
    }
    i = j + 1;
  }
  return text;
}

bool
fileExists(const std::string & fileName)
{
  struct stat status;
  return stat(fileName.c_str(), &status) == 0;
}

struct labelPlan
{
  int label = 0;
  std::vector<sampleCount> perSubject;
  std::int64_t samples = 0;
  std::int64_t positive = 0;
};

void
writeProvenance(const trainOptions & options,
                const trainingManifest & manifest,
                const std::vector<int> & labels,
                const std::vector<labelOutcome> & outcomes,
                bool complete)
{
  writeTextFileCompletely(provenanceFileName(options.outputPrefix),
                          provenanceJson(options, manifest, labels, parallelThreadCount(), outcomes, complete));
}

// Trains one label whose samples hold both classes; fills the outcome.
void
trainLabel(const trainOptions & options,
           const trainingManifest & manifest,
           const trainingSampling & settings,
           const labelPlan & plan,
           std::int64_t featureCount,
           labelOutcome & outcome,
           std::ostream & out,
           trainingLog & log)
{
  const int label = plan.label;
  out << "building the samples of label " << label << "..." << std::endl;
  std::vector<double> matrix;
  std::vector<std::int32_t> classes;
  try
  {
    matrix.resize(static_cast<std::size_t>(plan.samples) * static_cast<std::size_t>(featureCount));
    classes.resize(static_cast<std::size_t>(plan.samples));
  }
  catch (const std::bad_alloc &)
  {
    throw MendError("not enough memory for the samples of label " + std::to_string(label) + " (" +
                    megabytesText(sampleMatrixBytes(plan.samples, featureCount)) + ")");
  }
  // Each subject fills its own rows, at the offset of the subjects before it,
  // so the matrix is in manifest order whatever the threads do.
  std::vector<std::int64_t> firstRow(manifest.subjects.size() + 1, 0);
  for (std::size_t s = 0; s < manifest.subjects.size(); ++s)
  {
    firstRow[s + 1] = firstRow[s] + plan.perSubject[s].samples;
  }
  parallelChunks(
    manifest.subjects.size(),
    [&](std::size_t first, std::size_t last)
    {
      for (std::size_t s = first; s < last; ++s)
      {
        const std::int64_t expected = plan.perSubject[s].samples;
        if (expected == 0)
        {
          continue;
        }
        subjectImages images = loadSubjectImages(manifest.subjects[s]);
        loadSubjectLabelImages(images, manifest.subjects[s], label, true);
        const std::int64_t built = buildSamples(images,
                                                label,
                                                settings,
                                                s,
                                                matrix.data() + firstRow[s] * featureCount,
                                                classes.data() + firstRow[s],
                                                expected);
        if (built != expected)
        {
          throw MendError("manifest '" + manifest.fileName + "' line " + std::to_string(manifest.subjects[s].line) +
                          ": label " + std::to_string(label) + " gave " + std::to_string(built) + " samples, counted " +
                          std::to_string(expected) + " (did a file change during the run?)");
        }
        // The trainer refuses values that are not finite; name the subject they come from.
        const double * subjectRows = matrix.data() + firstRow[s] * featureCount;
        for (std::int64_t i = 0; i < expected * featureCount; ++i)
        {
          if (!std::isfinite(subjectRows[i]))
          {
            throw MendError("manifest '" + manifest.fileName + "' line " + std::to_string(manifest.subjects[s].line) +
                            ": the samples of label " + std::to_string(label) +
                            " hold a value that is not a finite number (NaN or infinite voxels in the host or "
                            "feature images, or intensities too large?)");
          }
        }
      }
    });

  const std::string weakLearnerName = weakLearnerFileName(options.outputPrefix, label);
  const std::string paramName = paramFileName(options.outputPrefix, label);
  // Training writes the learners to a temporary name, removed on any failure.
  temporaryFile part(weakLearnerName);
  trainerDetail::trainerSettings trainer;
  trainer.shownName = weakLearnerName;
  trainer.leaveFeatureMajor = false; // the matrix goes right after training
  trainer.onIteration = log.startLabel(label, options.iterations);
  trainerDetail::trainingTrace trace;
  try
  {
    trace = trainerDetail::trainBoosted(matrix.data(),
                                        classes.data(),
                                        static_cast<std::int32_t>(plan.samples),
                                        static_cast<std::int32_t>(featureCount),
                                        options.iterations,
                                        part.name(),
                                        log.trainerLines(),
                                        trainer);
  }
  catch (const MendError & error)
  {
    throw MendError("training label " + std::to_string(label) + " failed: " + error.what());
  }
  log.endLabel();
  std::vector<double>().swap(matrix);
  if (!trace.errorRatios.empty())
  {
    // %g as the file writes it: the same text, and always a valid JSON number.
    char text[40];
    std::snprintf(text, sizeof text, "%g", trace.errorRatios.back());
    outcome.trainingError = text;
  }
  labelModel params;
  static_cast<sampleSettings &>(params) = options.sample;
  params.trainedFeatureImages = static_cast<int>(manifest.featureColumns.size());
  commitModelFiles(options.outputPrefix, label, part, params);
  outcome.trained = true;
  outcome.weakLearnerFile = weakLearnerName;
  outcome.paramFile = paramName;
  out << "label " << label << ": wrote " << weakLearnerName << " and " << paramName << ", training error "
      << (outcome.trainingError.empty() ? std::string("unknown") : outcome.trainingError) << std::endl;
}

// The reason a label gets no model, or "" when it can be trained.
std::string
untrainableReason(const labelPlan & plan)
{
  if (plan.samples == 0)
  {
    return "no samples: its region of interest is empty in every subject";
  }
  if (plan.positive == 0)
  {
    return "all " + std::to_string(plan.samples) +
           " samples are of class -1: the manual segmentations hold the label nowhere in its region of interest";
  }
  if (plan.positive == plan.samples)
  {
    return "all " + std::to_string(plan.samples) +
           " samples are of class +1: the manual segmentations hold the label everywhere in its region of interest "
           "(a larger --dilate helps)";
  }
  return std::string();
}

} // namespace

std::vector<int>
labelsToTrain(const trainOptions & options, const trainingManifest & manifest)
{
  if (!options.labels.empty())
  {
    return options.labels;
  }
  std::vector<int> largest(manifest.subjects.size(), 0);
  parallelChunks(manifest.subjects.size(),
                 [&](std::size_t first, std::size_t last)
                 {
                   for (std::size_t s = first; s < last; ++s)
                   {
                     const std::string & host = manifest.subjects[s].host;
                     largest[s] = findLargestLabel(*readVolume(host), "host", host);
                   }
                 });
  int maxLabel = 0;
  for (int value : largest)
  {
    maxLabel = std::max(maxLabel, value);
  }
  std::vector<int> labels;
  for (int label = 1; label <= maxLabel; ++label)
  {
    labels.push_back(label);
  }
  if (labels.empty())
  {
    throw MendError("the host segmentations of manifest '" + manifest.fileName +
                    "' hold no positive label: nothing to train (give the labels with --labels)");
  }
  return labels;
}

namespace
{

// The run from the manifest to the provenance file; throws on failure.
int
trainEveryLabel(const trainOptions & options, std::ostream & screen, std::ostream & err, const progressScreen & how)
{
  const trainingManifest manifest = readManifest(options.manifestFile);
  checkOutputPrefix(options.outputPrefix);
  // A model left half written by an interrupted run is finished or removed first.
  recoverModelCommits(options.outputPrefix, err);
  // Host and manual first, so that a missing host is named as such before it is read.
  checkSubjectFiles(manifest, {});
  const std::vector<int> labels = labelsToTrain(options, manifest);
  checkSubjectFiles(manifest, labels);

  trainingSampling settings;
  settings.sample = options.sample;
  settings.sampleRate = options.sampleRate;
  settings.seed = options.seed;
  const std::int64_t featureCount = sampleFeatureCount(settings, manifest.featureColumns.size());
  const std::size_t featureImages = manifest.featureColumns.size();

  // From here on every line goes to the log as well.
  trainingLog log(options.outputPrefix, options.verbose, screen, how, labels);
  std::ostream & out = log.lines();
  out << "trainMend " << MEND_VERSION << ": " << manifest.subjects.size() << " subject"
      << (manifest.subjects.size() == 1 ? "" : "s") << ", " << featureImages << " feature image"
      << (featureImages == 1 ? "" : "s") << (manifest.hasMask ? ", masks" : "") << ", labels " << labelListText(labels)
      << std::endl;
  out << "dilate " << options.sample.dilateR << ", patch " << options.sample.patchRadiusX << ","
      << options.sample.patchRadiusY << "," << options.sample.patchRadiusZ << ", " << options.iterations
      << " iterations, sample rate " << options.sampleRate << ", seed " << options.seed << ", " << parallelThreadCount()
      << " threads" << std::endl;
  if (!options.verbose)
  {
    screen << "the trainer's lines go to " << log.fileName() << std::endl;
  }

  // Counting pass: the regions of interest only, so that the memory each
  // label needs is known before anything is trained.
  out << "counting samples..." << std::endl;
  std::vector<labelPlan> plans(labels.size());
  for (std::size_t li = 0; li < labels.size(); ++li)
  {
    plans[li].label = labels[li];
    plans[li].perSubject.resize(manifest.subjects.size());
  }
  parallelChunks(manifest.subjects.size(),
                 [&](std::size_t first, std::size_t last)
                 {
                   for (std::size_t s = first; s < last; ++s)
                   {
                     subjectImages images = loadSubjectImages(manifest.subjects[s]);
                     for (std::size_t li = 0; li < labels.size(); ++li)
                     {
                       loadSubjectLabelImages(images, manifest.subjects[s], labels[li], false);
                       plans[li].perSubject[s] = countSamples(images, labels[li], settings, s);
                     }
                   }
                 });
  const std::uint64_t machineBytes = machineMemoryBytes();
  const std::uint64_t freeBytes = availableMemoryBytes();
  const unsigned int threads = parallelThreadCount();
  std::string refusal;
  for (auto & plan : plans)
  {
    for (const auto & count : plan.perSubject)
    {
      plan.samples += count.samples;
      plan.positive += count.positive;
    }
    out << "label " << plan.label << ": " << plan.samples << " samples x " << featureCount
        << " features = " << megabytesText(sampleMatrixBytes(plan.samples, featureCount)) << std::endl;
    if (!refusal.empty() || !untrainableReason(plan).empty())
    {
      continue;
    }
    refusal = memoryRefusal(plan.label, plan.samples, featureCount, threads, machineBytes);
    const std::uint64_t need = trainingBytes(plan.samples, featureCount, threads);
    if (refusal.empty() && freeBytes > 0 && need > freeBytes)
    {
      err << "warning: label " << plan.label << " needs about " << megabytesText(need) << " to train, and only "
          << megabytesText(freeBytes) << " are free now" << std::endl;
    }
  }
  if (!refusal.empty())
  {
    throw MendError(refusal);
  }

  std::vector<labelOutcome> outcomes;
  for (const auto & plan : plans)
  {
    labelOutcome outcome;
    outcome.label = plan.label;
    outcome.samples = plan.samples;
    outcome.positive = plan.positive;
    outcome.negative = plan.samples - plan.positive;
    outcome.featureCount = featureCount;
    outcome.reason = untrainableReason(plan);
    if (!outcome.reason.empty())
    {
      std::string stale;
      if (fileExists(paramFileName(options.outputPrefix, plan.label)) ||
          fileExists(weakLearnerFileName(options.outputPrefix, plan.label)))
      {
        stale = " (model files of an earlier run remain under the prefix: labelMend would use them)";
      }
      err << "warning: label " << plan.label << " gets no model files, " << outcome.reason
          << "; labelMend will give its voxels to other labels or 0" << stale << std::endl;
    }
    else
    {
      out << "training label " << plan.label << ": " << plan.samples << " samples (" << outcome.positive
          << " positive, " << outcome.negative << " negative)" << std::endl;
      trainLabel(options, manifest, settings, plan, featureCount, outcome, out, log);
      outcome.reason.clear();
    }
    outcomes.push_back(outcome);
    // Rewritten for trained labels and at the end only: once per empty
    // label, 20,000 of them took minutes.
    if (outcome.trained || outcomes.size() == plans.size())
    {
      writeProvenance(options, manifest, labels, outcomes, outcomes.size() == plans.size());
    }
  }
  out << "wrote " << provenanceFileName(options.outputPrefix) << std::endl;
  log.close();
  return trainSuccess;
}

} // namespace

int
runTraining(const trainOptions & options, std::ostream & out, std::ostream & err, const progressScreen & how)
{
  return runGuarded("trainMend", out, err, [&]() { return trainEveryLabel(options, out, err, how); });
}

} // namespace mend
