// The training run of trainMend.
#include "train/trainingRun.h"

#include "boost/modelFiles.h"
#include "boost/trainBoosted.h"
#include "boost/treeTrainer.h"
#include "common/completeFile.h"
#include "common/filePaths.h"
#include "common/guardedRun.h"
#include "common/imageFiles.h"
#include "common/memoryInfo.h"
#include "common/mendError.h"
#include "common/parallel.h"
#include "common/voxelChecks.h"
#include "train/inputCheck.h"
#include "train/memoryNeed.h"
#include "train/progress.h"
#include "train/provenance.h"
#include "train/sampleBuilder.h"
#include "train/subjectRecord.h"
#include "train/trainCommandLine.h"
#include "train/trainFiles.h"
#include "train/trainingRounds.h"
#include "version.h"

#include "itkImageRegionConstIterator.h"

#include <algorithm>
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

struct labelPlan
{
  int label = 0;
  std::vector<sampleCount> perSubject;
  std::int64_t samples = 0;
  std::int64_t positive = 0;
  /// Subjects whose images are held at once while the matrix is built.
  std::size_t subjectsAtOnce = 1;
  /// The label's peak on top of what the process held before counting:
  /// building (matrix, classes, images) or training, the larger.
  std::uint64_t peakBytes = 0;
};

// What each subject's images take while its samples of `label` are built, for
// the subjects with samples.
std::vector<std::uint64_t>
buildingBytes(const labelPlan & plan, const std::vector<std::int64_t> & voxels, bool mask, std::size_t featureImages)
{
  std::vector<std::uint64_t> bytes;
  for (std::size_t s = 0; s < plan.perSubject.size(); ++s)
  {
    if (plan.perSubject[s].samples > 0)
    {
      bytes.push_back(subjectBuildingBytes({ voxels[s], plan.perSubject[s].roiVoxels }, mask, featureImages));
    }
  }
  return bytes;
}

void
writeProvenance(const trainOptions & options,
                const trainingManifest & manifest,
                const std::vector<int> & labels,
                const std::vector<labelOutcome> & outcomes,
                bool complete,
                const runContext & context)
{
  writeTextFileCompletely(
    provenanceFileName(options.outputPrefix),
    provenanceJson(options, manifest, labels, parallelThreadCount(), outcomes, complete, context));
}

// Trains the trees of one label on its built samples and commits them with
// its param file; fills the outcome.
void
trainTreeLabel(const trainOptions & options,
               const trainingManifest & manifest,
               int label,
               sampleColumns & matrix,
               const std::vector<std::int32_t> & classes,
               const modelRunLock & prefixLock,
               labelOutcome & outcome,
               std::ostream & out,
               trainingLog & log)
{
  const std::string treeName = treeFileName(options.outputPrefix, label);
  const std::string paramName = paramFileName(options.outputPrefix, label);
  treeSettings trainer;
  trainer.depth = options.treeDepth;
  trainer.learningRate = options.treeLearningRate;
  trainer.iterations = options.iterations;
  trainer.minChildHessian = options.treeMinHessian;
  trainer.lambda = options.treeL2;
  trainer.onIteration = log.startLabel(label, options.iterations, "training log-loss");
  treeTrace trace;
  treeEnsemble model;
  try
  {
    model = trainTrees(matrix, classes.data(), trainer, log.trainerLines(), &trace);
  }
  catch (const MendError & error)
  {
    throw MendError("training label " + std::to_string(label) + " failed: " + error.what());
  }
  log.endLabel();
  matrix.columns.clear();
  if (!trace.logLosses.empty())
  {
    char text[40];
    std::snprintf(text, sizeof text, "%g", trace.logLosses.back());
    outcome.trainingLogLoss = text;
  }
  // Written whole under a temporary name, moved into place by the commit.
  temporaryFile part(treeName);
  writeTreeFile(part.name(), model);
  labelModel params;
  static_cast<sampleSettings &>(params) = options.sample;
  params.trainedFeatureImages = static_cast<int>(manifest.featureColumns.size());
  commitModelFiles(prefixLock, label, part, params, learnerKind::trees);
  outcome.trained = true;
  outcome.treeFile = treeName;
  outcome.paramFile = paramName;
  out << "label " << label << ": wrote " << treeName << " and " << paramName << ", training log-loss "
      << (outcome.trainingLogLoss.empty() ? std::string("unknown") : outcome.trainingLogLoss) << std::endl;
}

// Trains one label whose samples hold both classes; fills the outcome.
void
trainLabel(const trainOptions & options,
           const trainingManifest & manifest,
           const trainingSampling & settings,
           const labelPlan & plan,
           std::int64_t NFeature,
           const modelRunLock & prefixLock,
           labelOutcome & outcome,
           std::ostream & out,
           trainingLog & log)
{
  const int label = plan.label;
  out << "building the samples of label " << label << "..." << std::endl;
  sampleColumns matrix;
  std::vector<double *> columns;
  std::vector<std::int32_t> classes;
  try
  {
    // A column per feature, each in its own allocation: the trainer frees
    // them one by one as it sorts them.
    matrix.nSamples = plan.samples;
    for (std::int64_t f = 0; f < NFeature; ++f)
    {
      matrix.columns.emplace_back(new double[static_cast<std::size_t>(plan.samples)]);
      columns.push_back(matrix.columns.back().get());
    }
    classes.resize(static_cast<std::size_t>(plan.samples));
  }
  catch (const std::bad_alloc &)
  {
    throw MendError("not enough memory for the samples of label " + std::to_string(label) + " (" +
                    megabytesText(sampleMatrixBytes(plan.samples, NFeature)) + ")");
  }
  // Built in place: the matrix handed to the trainer is the one the subjects fill.
  buildLabelMatrix(
    manifest, label, settings, plan.perSubject, NFeature, plan.subjectsAtOnce, columns.data(), classes.data());
  // The images are gone; what their workers' arenas still hold goes back
  // before the trainer allocates its own arrays, which would not reuse it.
  releaseFreedMemory();
  out << "built the samples of label " << label << ", " << plan.subjectsAtOnce << " subject"
      << (plan.subjectsAtOnce == 1 ? "" : "s") << " at a time" << std::endl;
  if (options.learner == learnerKind::trees)
  {
    trainTreeLabel(options, manifest, label, matrix, classes, prefixLock, outcome, out, log);
    return;
  }

  const std::string weakLearnerName = weakLearnerFileName(options.outputPrefix, label);
  const std::string paramName = paramFileName(options.outputPrefix, label);
  // Training writes the learners to a temporary name, removed on any failure.
  temporaryFile part(weakLearnerName);
  trainerSettings trainer;
  trainer.shownName = weakLearnerName;
  trainer.onIteration = log.startLabel(label, options.iterations);
  trainingTrace trace;
  try
  {
    trace = trainBoosted(matrix, classes.data(), options.iterations, part.name(), log.trainerLines(), trainer);
  }
  catch (const MendError & error)
  {
    throw MendError("training label " + std::to_string(label) + " failed: " + error.what());
  }
  log.endLabel();
  matrix.columns.clear();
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
  commitModelFiles(prefixLock, label, part, params);
  outcome.trained = true;
  outcome.weakLearnerFile = weakLearnerName;
  outcome.paramFile = paramName;
  out << "label " << label << ": wrote " << weakLearnerName << " and " << paramName << ", training error "
      << (outcome.trainingError.empty() ? std::string("unknown") : outcome.trainingError) << std::endl;
}

// The reason a label gets no model, or "" when it can be trained.
std::string
untrainableReason(const labelPlan & plan, double sampleRate)
{
  std::int64_t roiVoxels = 0;
  for (const sampleCount & count : plan.perSubject)
  {
    roiVoxels += count.roiVoxels;
  }
  if (plan.samples == 0 && roiVoxels > 0)
  {
    std::ostringstream reason;
    reason << "no samples: the sample rate " << sampleRate << " takes none of the " << roiVoxels
           << " voxels of its region of interest (a larger --sample-rate helps)";
    return reason.str();
  }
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
labelsToTrain(const trainOptions & options, const trainingManifest & manifest, std::size_t subjectsAtOnce)
{
  if (!options.labels.empty())
  {
    return options.labels;
  }
  std::vector<int> largest(manifest.subjects.size(), 0);
  parallelInOrder(manifest.subjects.size(),
                  subjectsAtOnce,
                  [&](std::size_t s, std::size_t)
                  {
                    const std::string & host = manifest.subjects[s].host;
                    largest[s] = findLargestLabel(*readVolume(host), "host", host);
                  });
  int maxLabel = 0;
  std::size_t largestSubject = 0;
  for (std::size_t s = 0; s < largest.size(); ++s)
  {
    if (largest[s] > maxLabel)
    {
      maxLabel = largest[s];
      largestSubject = s;
    }
  }
  if (maxLabel > largestWalkedLabel)
  {
    // Every label from 1 up would be counted in every subject and get its lines.
    requireWalkableLargestLabel(maxLabel,
                                "manifest '" + manifest.fileName + "' line " +
                                  std::to_string(manifest.subjects[largestSubject].line) + ": host",
                                manifest.subjects[largestSubject].host,
                                "give the labels to train with --labels");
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
void
trainEveryLabel(const trainOptions & options, std::ostream & screen, std::ostream & err, const progressScreen & how)
{
  // The resident peak is then what the run holds, which the memory check foresees.
  returnLargeBlocksWhenFreed();
  const trainingManifest manifest = readManifest(options.manifestFile);
  checkOutputPrefix(options.outputPrefix);
  // Before anything under the prefix is touched, its lock included; the
  // model files of default labels once the hosts have told them.
  checkTrainingOutputs(options, manifest, options.labels);
  // One run at a time writes under a prefix, from the first file it touches
  // to the last: two at once would leave one's param file beside the other's
  // learners, and one would take the other's live commit for an interrupted one.
  const modelRunLock prefixLock(options.outputPrefix, err);
  // What killed runs left: their unfinished files, and a commit cut short,
  // which is finished or undone before anything else.
  removeStaleModelTemporaries(prefixLock);
  removeStaleTemporaries(provenanceFileName(options.outputPrefix));
  removeStaleTemporaries(modelRecordFileName(options.outputPrefix));
  recoverModelCommits(prefixLock, err);
  // Host and manual first, so that a missing host is named as such before it is read.
  const std::vector<imageHeader> hosts = checkSubjectFiles(manifest, {});
  const std::string orientation =
    options.reorient ? reorientedOrientation(manifest, hosts) : commonOrientation(manifest, hosts);
  // The hosts are read to find their largest label as many at once as fit
  // (a host and the second copy a read of an image not of floats holds).
  std::vector<std::uint64_t> hostBytes;
  for (const imageHeader & header : hosts)
  {
    hostBytes.push_back(8 * header.size[0] * header.size[1] * header.size[2]);
  }
  const std::vector<int> labels =
    labelsToTrain(options, manifest, subjectsAtOnce(hostBytes, 0, usableMemoryBytes(), parallelThreadCount()));
  checkModelFileNames(options.outputPrefix, labels, options.learner);
  if (options.labels.empty())
  {
    checkTrainingOutputs(options, manifest, labels);
  }
  checkSubjectFiles(manifest, labels, &hosts);
  // The checksums of the files as they are now, before any is read for training.
  const runContext context = startRunContext(manifest, labels);

  trainingSampling settings;
  settings.sample = options.sample;
  settings.sampleRate = options.sampleRate;
  settings.seed = options.seed;
  if (options.reorient)
  {
    settings.heldOrientation = orientation;
  }
  const std::int64_t NFeature = sampleFeatureCount(settings, manifest.featureColumns.size());
  const std::size_t featureImages = manifest.featureColumns.size();

  // From here on every line goes to the log as well.
  trainingLog log(options.outputPrefix, options.verbose, screen, how, labels);
  std::ostream & out = log.lines();
  if (!options.stage.empty())
  {
    out << options.stage << std::endl;
  }
  out << "trainMend " << MEND_VERSION << ": " << manifest.subjects.size() << " subject"
      << (manifest.subjects.size() == 1 ? "" : "s") << ", " << featureImages << " feature image"
      << (featureImages == 1 ? "" : "s") << (manifest.hasMask ? ", masks" : "") << ", labels " << labelListText(labels)
      << std::endl;
  out << "dilate " << options.sample.dilateR << ", patch " << options.sample.patchRadiusX << ","
      << options.sample.patchRadiusY << "," << options.sample.patchRadiusZ << ", " << options.iterations
      << " iterations, sample rate " << options.sampleRate << ", seed " << options.seed << ", " << parallelThreadCount()
      << " threads" << std::endl;
  if (options.learner == learnerKind::trees)
  {
    out << "learner trees: depth " << options.treeDepth << ", learning rate " << options.treeLearningRate
        << ", min hessian " << options.treeMinHessian << ", l2 " << options.treeL2 << std::endl;
  }
  if (options.reorient)
  {
    out << "every subject held as " << orientation << " (--reorient)" << std::endl;
  }
  if (!options.verbose)
  {
    screen << "the trainer's lines go to " << log.fileName() << std::endl;
  }

  // Counting pass: the regions of interest only, so that the memory each
  // label needs is known before anything is trained. Until the regions are
  // known, each subject's is taken as large as its images.
  const unsigned int threads = parallelThreadCount();
  const std::uint64_t baseBytes = residentBytes();
  std::vector<std::int64_t> voxels;
  std::vector<std::uint64_t> countingBytes;
  for (const imageHeader & header : hosts)
  {
    voxels.push_back(static_cast<std::int64_t>(header.size[0] * header.size[1] * header.size[2]));
    countingBytes.push_back(subjectCountingBytes({ voxels.back(), voxels.back() }, manifest.hasMask));
  }
  // Counting holds at least a subject's segmentations (and mask) at once:
  // a machine too small for the largest of them is told so now, not killed.
  const std::uint64_t limitBytes = machineMemoryBytes();
  for (std::size_t s = 0; s < hosts.size() && limitBytes > 0; ++s)
  {
    const std::uint64_t least = baseBytes + subjectImagesBytes(voxels[s], manifest.hasMask);
    if (least > limitBytes)
    {
      const trainingSubject & subject = manifest.subjects[s];
      throw MendError("manifest '" + manifest.fileName + "' line " + std::to_string(subject.line) +
                      ": counting the samples of host '" + subject.host + "' (" + std::to_string(hosts[s].size[0]) +
                      "x" + std::to_string(hosts[s].size[1]) + "x" + std::to_string(hosts[s].size[2]) +
                      " voxels) needs at least " + megabytesText(least) +
                      " (its segmentations as 32-bit floats, and what the run holds) but this machine has " +
                      megabytesText(limitBytes));
    }
  }
  const std::size_t countingAtOnce = subjectsAtOnce(countingBytes, 0, usableMemoryBytes(), threads);
  out << "counting samples..." << std::endl;
  std::vector<std::string> notWhole;
  std::vector<std::vector<sampleCount>> counts =
    countEverySubject(manifest, labels, settings, countingAtOnce, &notWhole);
  for (std::size_t s = 0; s < manifest.subjects.size(); ++s)
  {
    if (!notWhole[s].empty())
    {
      err << "warning: manifest '" << manifest.fileName << "' line " << manifest.subjects[s].line << ": " << notWhole[s]
          << "; such voxels belong to no label, so no label is trained on them as its own" << std::endl;
    }
  }
  releaseFreedMemory();
  for (std::size_t s = 0; s < manifest.subjects.size(); ++s)
  {
    std::int64_t largestRoi = 0;
    for (const auto & label : counts)
    {
      largestRoi = std::max(largestRoi, label[s].roiVoxels);
    }
    countingBytes[s] = subjectCountingBytes({ voxels[s], largestRoi }, manifest.hasMask);
  }
  const std::uint64_t countingPeak = largestSum(countingBytes, countingAtOnce);
  std::uint64_t peakBytes = countingPeak;
  const labelPlan * peakPlan = nullptr; // null: the counting pass peaks

  std::vector<labelPlan> plans(labels.size());
  const std::uint64_t machineBytes = machineMemoryBytes();
  const std::uint64_t freeBytes = usableMemoryBytes();
  std::string refusal;
  for (std::size_t li = 0; li < labels.size(); ++li)
  {
    labelPlan & plan = plans[li];
    plan.label = labels[li];
    plan.perSubject = std::move(counts[li]);
    for (const auto & count : plan.perSubject)
    {
      plan.samples += count.samples;
      plan.positive += count.positive;
    }
    out << "label " << plan.label << ": " << plan.samples << " samples x " << NFeature
        << " features = " << megabytesText(sampleMatrixBytes(plan.samples, NFeature)) << std::endl;
    if (!refusal.empty() || !untrainableReason(plan, options.sampleRate).empty())
    {
      continue;
    }
    // The matrix and the classes are held while the subjects' images come and go.
    const std::vector<std::uint64_t> images = buildingBytes(plan, voxels, manifest.hasMask, featureImages);
    const std::uint64_t held =
      sampleMatrixBytes(plan.samples, NFeature) + static_cast<std::uint64_t>(plan.samples) * sizeof(std::int32_t);
    // As many subjects at once as fit into the memory the run takes anyway
    // (the trainer's peak, or the counting pass's) and into the free memory.
    const std::uint64_t training =
      options.learner == learnerKind::trees
        ? treeTrainingBytes(plan.samples, NFeature, options.treeDepth, threads)
        : trainingBytes(plan.samples,
                        NFeature,
                        expectedDistinctValues(plan.samples, options.sample, manifest.featureColumns.size()),
                        threads);
    std::uint64_t bound = std::max({ training, countingPeak, held + largestSum(images, 1) });
    if (freeBytes > 0)
    {
      bound = std::min(bound, freeBytes);
    }
    plan.subjectsAtOnce = subjectsAtOnce(images, held, bound, threads);
    plan.peakBytes = std::max(training, held + largestSum(images, plan.subjectsAtOnce));
    if (plan.peakBytes > peakBytes)
    {
      peakBytes = plan.peakBytes;
      peakPlan = &plan;
    }
    const std::uint64_t leastNeed = baseBytes + std::max(training, held + largestSum(images, 1));
    refusal = memoryRefusalOfNeed(plan.label, plan.samples, NFeature, leastNeed, machineBytes);
    if (refusal.empty() && freeBytes > 0 && plan.peakBytes > freeBytes)
    {
      err << "warning: label " << plan.label << " needs about " << megabytesText(plan.peakBytes)
          << " to train, and only " << megabytesText(freeBytes) << " are free now" << std::endl;
    }
  }
  if (!refusal.empty())
  {
    throw MendError(refusal);
  }
  out << "memory: peak about " << megabytesText(baseBytes + peakBytes);
  if (peakPlan != nullptr)
  {
    out << " with label " << peakPlan->label << " (its samples built from " << peakPlan->subjectsAtOnce << " subject"
        << (peakPlan->subjectsAtOnce == 1 ? "" : "s") << " at a time)";
  }
  else
  {
    out << " while counting";
  }
  out << "; " << (freeBytes > 0 ? megabytesText(freeBytes) : std::string("unknown")) << " available" << std::endl;

  // What labelMend will hold a subject against; written with the first model.
  modelRecord record = subjectRecord(manifest, labels, orientation, countingAtOnce, options.reorient);
  if (options.learner == learnerKind::trees)
  {
    record.learner = "trees";
    record.learnerSettings = { { "depth", options.treeDepth },
                               { "learningRate", options.treeLearningRate },
                               { "iterations", options.iterations },
                               { "minHessian", options.treeMinHessian },
                               { "l2", options.treeL2 } };
  }
  bool recordWritten = false;
  if (!options.roundOnePrefix.empty())
  {
    // A second round's record comes first: a label committed before it
    // would belong to no first round that labelMend can tell.
    record.round = 2;
    record.roundOnePrefix = options.roundOnePrefix;
    record.roundOneModels = options.roundOneModels;
    writeTextFileCompletely(modelRecordFileName(options.outputPrefix), modelRecordJson(record));
    recordWritten = true;
  }

  std::vector<labelOutcome> outcomes;
  for (const auto & plan : plans)
  {
    labelOutcome outcome;
    outcome.label = plan.label;
    outcome.samples = plan.samples;
    outcome.positive = plan.positive;
    outcome.negative = plan.samples - plan.positive;
    outcome.NFeature = NFeature;
    outcome.reason = untrainableReason(plan, options.sampleRate);
    if (!outcome.reason.empty())
    {
      std::string stale;
      if (pathExists(paramFileName(options.outputPrefix, plan.label)) ||
          pathExists(weakLearnerFileName(options.outputPrefix, plan.label)) ||
          pathExists(treeFileName(options.outputPrefix, plan.label)))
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
      trainLabel(options, manifest, settings, plan, NFeature, prefixLock, outcome, out, log);
      outcome.reason.clear();
      if (!recordWritten)
      {
        writeTextFileCompletely(modelRecordFileName(options.outputPrefix), modelRecordJson(record));
        recordWritten = true;
      }
    }
    outcomes.push_back(outcome);
    // Rewritten for trained labels and at the end only: once per empty
    // label, 20,000 of them took minutes.
    if (outcome.trained || outcomes.size() == plans.size())
    {
      writeProvenance(options, manifest, labels, outcomes, outcomes.size() == plans.size(), context);
    }
  }
  out << "wrote " << provenanceFileName(options.outputPrefix) << std::endl;
  if (peakResidentBytes() > 0)
  {
    out << "memory: peak " << megabytesText(peakResidentBytes()) << " measured" << std::endl;
  }
  log.close();
}

} // namespace

void
runTraining(const trainOptions & options, std::ostream & out, std::ostream & err, const progressScreen & how)
{
  if (options.rounds == 2)
  {
    trainInRounds(options, out, err, how);
    return;
  }
  if (options.stage.empty())
  {
    refuseOrphanedRoundTwo(options.outputPrefix);
    removeStaleRoundsFolders(options.outputPrefix);
  }
  trainEveryLabel(options, out, err, how);
}

int
runTrainMend(int argc, const char * const argv[], std::ostream & out, std::ostream & err)
{
  trainOptions options;
  return runTool(
    "trainMend",
    out,
    err,
    [&]() { return parseTrainCommandLine(argc, argv, options); },
    printTrainUsage,
    [&]()
    {
      // Before any ITK object exists: later limits do not take effect.
      setParallelThreadCount(options.threads);
      runTraining(options, out, err, standardOutputScreen());
    },
    trainVersionDetail());
}

} // namespace mend
