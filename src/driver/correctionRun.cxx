// labelMend's correction run: its box stores driven by the run's one loop, and its guarded entry.
#include "driver/correctionRun.h"

#include "boost/modelFiles.h"
#include "common/guardedRun.h"
#include "common/imageFiles.h"
#include "common/mendError.h"
#include "common/parallel.h"
#include "common/quotedText.h"
#include "common/volume.h"
#include "correct/decisionStore.h"
#include "correct/featureVector.h"
#include "correct/labelCorrection.h"
#include "correct/labelPattern.h"
#include "driver/commandLine.h"
#include "driver/correctionLoop.h"
#include "driver/correctionRounds.h"
#include "driver/memoryNeed.h"
#include "driver/runFiles.h"
#include "driver/runOptions.h"
#include "spatial/icm.h"
#include "spatial/labelBoxes.h"

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace mend
{

namespace
{

// A volume of the host's geometry with no voxels yet: the written image's
// frame, kept while the host itself goes.
VolumePointer
frameLike(const Volume & host)
{
  VolumePointer frame = Volume::New();
  frame->SetRegions(host.GetLargestPossibleRegion());
  frame->SetSpacing(host.GetSpacing());
  frame->SetOrigin(host.GetOrigin());
  frame->SetDirection(host.GetDirection());
  return frame;
}

// The most label boxes a run keeps from its forecast to its labels' dilations.
constexpr std::size_t keptLabelBoxes = 65536;

// labelMend's volumes: the decisions in a store for the box the labels
// reach, the region masks for their own boxes, the images without a label
// conversion read once, and each label's posterior map for its region's box
// (kept only for ICM; without -mrf a map lives until it is saved).
class boxStores : public correctionVolumes
{
public:
  void checkBeforeVolumes(const RunOptions & options, const Volume & hostSegmentation, int maxLabel) override
  {
    // The output name and folder, and the memory of the whole run, before any work.
    checkOutputImage(options.outputFile);
    checkRunFiles(options, labelsWithModelFiles(options.modelPrefix, maxLabel));
    // One pass finds every label's box, for the forecast and then for the
    // labels' dilations, which would otherwise each pass over the whole host.
    auto boxes = std::make_shared<const labelBoxes>(findLabelBoxes(hostSegmentation));
    // The images read ahead are whole before the forecast looks at what the
    // process holds, which counts them as images still to come.
    const std::uint64_t readAheadBytes = m_ReadAhead.waitForAll();
    requireMemoryForRun(options, hostSegmentation, maxLabel, *boxes, readAheadBytes);
    // Kept only while the table is small beside the volumes (a host of a
    // million tiny labels would hold tens of MB of it).
    if (boxes->labels.size() <= keptLabelBoxes)
    {
      m_Cache.regions.hostBoxes = std::move(boxes);
      m_Cache.regions.hostBoxesOf = &hostSegmentation;
    }
    m_UseIcm = options.useIcm;
  }

  void makeVolumes(const RunOptions & options,
                   const Volume & hostSegmentation,
                   int maxLabel,
                   float startPosterior) override
  {
    // The store of the decisions is made at the first modelled label, after
    // its images are read: reading an image other than a float NIfTI one
    // briefly needs a second copy of it.
    const auto hostSize = hostSegmentation.GetLargestPossibleRegion().GetSize();
    m_Volumes = std::make_unique<runVolumes>(hostSize, maxLabel, startPosterior);
    // Without -x no label has an exclusion region: the decisions then read no
    // exclusion volume at all.
    if (!options.exclusionFiles.empty())
    {
      m_Volumes->exclusionVolume = createVolumeLike(hostSegmentation);
    }
  }

  Volume * exclusionVolume() override { return m_Volumes->exclusionVolume.GetPointer(); }

  featureReadAhead * readAhead() override { return &m_ReadAhead; }

  bool correctLabel(int label,
                    const labelModel & model,
                    const labelFilePatterns & patterns,
                    const Volume & hostSegmentation,
                    VolumeWriter * imageWriter,
                    std::time_t & labelStartTime,
                    std::ostream & out) override
  {
    boxPosteriorMap posteriorMap = correctLabelInBox(
      label, model, patterns, hostSegmentation, imageWriter, *m_Volumes, m_Cache, labelStartTime, out);
    // A decided label's map covers its region's box, which holds the region;
    // a given-up label's map has no box.
    const bool decided = !posteriorMap.box.empty();
    if (m_UseIcm)
    {
      m_PosteriorMaps[static_cast<float>(label)] = std::move(posteriorMap);
    }
    return decided;
  }

  VolumePointer correctedLabels(VolumePointer & hostSegmentation) override
  {
    // What only the labels needed goes before ICM and the write: the feature
    // images, the masks, the posteriors and the host itself; the written
    // image is made from the labels only then.
    m_Cache = correctionCache{};
    m_ReadAhead.drop();
    m_Volumes->exclusionVolume = nullptr;
    m_Volumes->labelRoi = boxMask{};
    m_Volumes->dilatedForeground = boxMask{};
    m_Volumes->decisions.releasePosteriors();
    const auto hostSize = hostSegmentation->GetLargestPossibleRegion().GetSize();
    VolumePointer labels = frameLike(*hostSegmentation);
    hostSegmentation = nullptr;
    labels->Allocate();
    m_Volumes->decisions.fillLabelVolume(*labels);
    m_Volumes->decisions = decisionStore(hostSize, 0, 0.0f);
    return labels;
  }

  void regularise(Volume * labels,
                  int maxLabel,
                  const std::vector<int> & candidates,
                  bool labelZeroAtHalf,
                  double beta,
                  int sweepLimit,
                  std::ostream & out) override
  {
    if (labelZeroAtHalf)
    {
      boxPosteriorMap everywhereHalf;
      everywhereHalf.outside = 0.5f;
      m_PosteriorMaps[0.0f] = std::move(everywhereHalf);
    }
    MRF_ICMBoxes(labels, m_PosteriorMaps, maxLabel, candidates, beta, sweepLimit, out);
  }

private:
  bool m_UseIcm = false;
  featureReadAhead m_ReadAhead;
  std::unique_ptr<runVolumes> m_Volumes;
  correctionCache m_Cache;
  boxPosteriorTable m_PosteriorMaps;
};

// The file check's own wording for an input image that is not there: "image
// 'x' does not exist", or for a pair "image 'x.hdr' needs the file 'x.img',
// which does not exist". Such a file needs its name, not ITK's printout of
// where in this program's source the check sits.
bool
isMissingImage(const itk::ImageFileReaderException & error)
{
  const std::string description = error.GetDescription();
  const std::string start = "image '";
  const std::string end = "does not exist";
  return description.size() > start.size() + end.size() && description.compare(0, start.size(), start) == 0 &&
         description.compare(description.size() - end.size(), end.size(), end) == 0;
}

int
runOneRound(int argc, const char * const argv[], std::ostream & out, std::ostream & err, const roundOneRun * roundOne)
{
  boxStores volumes;
  return runCorrectionLoop(argc, argv, out, err, volumes, roundOne);
}

int
runAfterArgumentCheck(int argc, const char * const argv[], std::ostream & out, std::ostream & err)
{
  return runCorrectionRounds(argc, argv, out, err, runOneRound);
}

} // namespace

// Every -f, -m and -p pattern is checked before the first label, so a bad one
// stops the run before any posterior map is written.
void
checkPatterns(const RunOptions & options)
{
  for (const std::string & pattern : options.featurePatterns)
  {
    checkLabelPattern(pattern);
  }
  if (options.maskFlag)
  {
    checkLabelPattern(options.maskPattern);
  }
  if (!options.posteriorPattern.empty())
  {
    checkLabelPattern(options.posteriorPattern);
  }
}

// Patch radii that give an absurd feature count are refused before the label's
// images are read, naming the label and its param file.
void
requireSizableFeatureVector(const RunOptions & options, int label, const labelModel & model)
{
  try
  {
    computeFeatureCount(model, static_cast<int>(options.featurePatterns.size()));
  }
  catch (const MendError & error)
  {
    throw MendError("label " + std::to_string(label) + ", model param file '" +
                    escapeControlBytes(paramFileName(options.modelPrefix, label)) + "': " + error.what());
  }
}

// labelMend's own form of the guarded entry: its messages among the progress
// lines on standard output, an ITK exception in ITK's full printout, -1 for
// every failure.
guardPolicy
labelMendPolicy()
{
  guardPolicy policy = toolPolicy("labelMend");
  policy.messages = guardPolicy::channel::out;
  policy.success = 0;
  policy.failure = -1;
  policy.usage = -1;
  policy.ownMessages = guardPolicy::wording::asThrown;
  policy.itk = guardPolicy::itkForm::printout;
  policy.outOfMemory = "not enough memory for the images of this run";
  return policy;
}

int
runCorrectionWith(correctionBody body, int argc, const char * const argv[], std::ostream & out, std::ostream & err)
{
  const guardPolicy policy = labelMendPolicy();
  return runGuarded(policy,
                    out,
                    err,
                    [&]()
                    {
                      // A program started without even its own name gets the plain name.
                      const std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "labelMend";
                      // Help and version before anything else, as in every tool: no file is read.
                      const RunOptions early = earlyOptions(argc, argv);
                      if (early.help)
                      {
                        printHelp(program, out);
                        return policy.success;
                      }
                      if (early.version)
                      {
                        printVersion(out);
                        return policy.success;
                      }
                      if (argc <= 3)
                      {
                        printUsage(program, err);
                        return policy.usage;
                      }
                      // Before any ITK object exists: later limits do not take effect.
                      setParallelThreadCount(early.threads);
                      try
                      {
                        return body(argc, argv, out, err);
                      }
                      catch (const itk::ImageFileReaderException & error)
                      {
                        if (!isMissingImage(error))
                        {
                          throw;
                        }
                        throw MendError(escapeControlBytes(error.GetDescription()));
                      }
                    });
}

int
runCorrection(int argc, const char * const argv[], std::ostream & out, std::ostream & err)
{
  return runCorrectionWith(runAfterArgumentCheck, argc, argv, out, err);
}

} // namespace mend
