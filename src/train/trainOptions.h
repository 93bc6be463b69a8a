// The parsed command line of a training run, and the defaults users start from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mend
{

/// The defaults of trainMend's options, kept together so that a study of
/// better values changes them in one place (and the usage text follows).
namespace trainDefaults
{
constexpr int dilateR = 3;
constexpr int patchRadius = 1;
constexpr int iterations = 200;
constexpr double sampleRate = 0.5;
constexpr std::uint64_t seed = 1;
} // namespace trainDefaults

/// Filled once by parseTrainCommandLine, read-only afterwards.
struct trainOptions
{
  std::string manifestFile;
  std::string outputPrefix;
  /// Ascending, without repeats; empty means "1 up to the largest host label".
  std::vector<int> labels;
  int dilateR = trainDefaults::dilateR;
  int patchRadiusX = trainDefaults::patchRadius;
  int patchRadiusY = trainDefaults::patchRadius;
  int patchRadiusZ = trainDefaults::patchRadius;
  int iterations = trainDefaults::iterations;
  double sampleRate = trainDefaults::sampleRate;
  std::uint64_t seed = trainDefaults::seed;
  /// 0 keeps ITK's default thread count.
  unsigned int threads = 0;
  /// Every word of the command line, the program name included, for the provenance file.
  std::vector<std::string> commandLine;
};

} // namespace mend
