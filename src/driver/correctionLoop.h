// The one loop of a correction run, from the host read to "finished..", over
// volumes whose form the caller chooses.
#pragma once

#include "boost/modelFiles.h"
#include "common/imageFiles.h"
#include "correct/labelCorrection.h"
#include "driver/runOptions.h"

#include <ctime>
#include <ostream>
#include <string>
#include <vector>

namespace mend
{

/// What a correction run leaves to the form of its volumes: labelMend keeps
/// its decisions and maps for boxes, the plain rule in full-size volumes.
/// Everything else (the order of the steps, the lines, the skips and
/// warnings) is the loop's, so that both forms follow every change of it.
class correctionVolumes
{
public:
  virtual ~correctionVolumes() = default;

  /// Checks made once the options and the largest label are known, before
  /// any volume is made.
  virtual void checkBeforeVolumes(const RunOptions & options, const Volume & hostSegmentation, int maxLabel) = 0;

  /// Makes the volumes the labels decide in: every voxel starts as label 0
  /// with best posterior `startPosterior`.
  virtual void makeVolumes(const RunOptions & options,
                           const Volume & hostSegmentation,
                           int maxLabel,
                           float startPosterior) = 0;

  /// The volume each label's exclusion image is read into, or null when no
  /// label has one (nothing is excluded then).
  virtual Volume * exclusionVolume() = 0;

  /// The work of one modelled label, from its images to its timing line
  /// (which resets `labelStartTime`); a given-up label leaves the clock and
  /// returns false (no decisions, no posterior map file).
  virtual bool correctLabel(int label,
                            const labelModel & model,
                            const labelFilePatterns & patterns,
                            const Volume & hostSegmentation,
                            VolumeWriter * imageWriter,
                            std::time_t & labelStartTime,
                            std::ostream & out) = 0;

  /// Where the loop reads the feature images every label shares while it
  /// reads and checks the host; null when each is read at its first label.
  virtual featureReadAhead * readAhead() { return nullptr; }

  /// The corrected labels after the last label, with the host's geometry, as
  /// the image is written. May let go of the host (`hostSegmentation` null
  /// then) and of everything only the labels needed.
  virtual VolumePointer correctedLabels(VolumePointer & hostSegmentation) = 0;

  /// ICM over `labels` with the kept maps of `candidates`; with
  /// `labelZeroAtHalf`, label 0 (the first candidate) has no model and counts
  /// with a posterior of 0.5 everywhere.
  virtual void regularise(Volume * labels,
                          int maxLabel,
                          const std::vector<int> & candidates,
                          bool labelZeroAtHalf,
                          double beta,
                          int sweepLimit,
                          std::ostream & out) = 0;
};

/// The first round of a model of two rounds, as the second round's sidecar cites it.
struct roundOneRun
{
  std::string segmentationFile;
  std::string modelPrefix;
  std::vector<int> labels;
};

/// The run after the argument-count check over `volumes`: returns 0 after the
/// corrected segmentation was written, -1 for a refused command line, and
/// lets its exceptions pass (runCorrectionWith reports them). `roundOne`: the
/// run is the second round after it.
int
runCorrectionLoop(int argc,
                  const char * const argv[],
                  std::ostream & out,
                  std::ostream & err,
                  correctionVolumes & volumes,
                  const roundOneRun * roundOne = nullptr);

} // namespace mend
