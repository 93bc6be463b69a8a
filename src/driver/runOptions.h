// The parsed command line of a correction run.
#pragma once

#include "common/labelOutputType.h"

#include <map>
#include <string>
#include <vector>

namespace mend
{

/// Filled once by parseCommandLine, read-only afterwards.
struct RunOptions
{
  std::string segmentationFile;
  std::string modelPrefix;
  std::string outputFile;
  std::vector<std::string> featurePatterns;
  bool maskFlag = false;
  std::string maskPattern;
  std::map<int, std::string> exclusionFiles;
  std::string posteriorPattern;
  bool useIcm = false;
  float icmBeta = 0.1f;
  int icmIterations = 10;
  // What the command line of every other tool has too; these take effect
  // before the host is read (see earlyOptions).
  bool help = false;        ///< -h or --help
  bool version = false;     ///< -V or --version
  unsigned int threads = 0; ///< --threads N; 0 keeps ITK's default
  /// --any-orientation: correct a subject stored otherwise than the model's subjects.
  bool anyOrientation = false;
  /// --reorient: the subject held in the model's subjects' orientation, the
  /// outputs written back in the host's own.
  bool reorient = false;
  /// --sidecar: a JSON record of the run beside the output (sidecarFileName).
  bool sidecar = false;
  /// --output-type: the voxel type the corrected segmentation is written as.
  labelOutputType outputType = labelOutputType::float32;
  /// --rounds: 1 applies the first round only of a prefix that has a second;
  /// 0 when not given (both rounds when the prefix has a second).
  int rounds = 0;
};

} // namespace mend
