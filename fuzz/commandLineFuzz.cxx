// Fuzz target: labelMend's option walk (parseCommandLine). The input is the
// command line after the program name, one word per line; a command line of
// fewer than three words is completed with fixed positional names, since the
// walk is only called with them present.
#include "driver/commandLine.h"
#include "fuzzSupport.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  std::vector<std::string> words{ "labelMend" };
  std::string word;
  for (std::size_t i = 0; i < size; ++i)
  {
    if (data[i] == '\n')
    {
      words.push_back(word);
      word.clear();
    }
    else
    {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  if (!word.empty())
  {
    words.push_back(word);
  }
  const char * const positional[] = { "host.nii", "model/prefix", "out.nii" };
  while (words.size() < 4)
  {
    words.push_back(positional[words.size() - 1]);
  }
  // Words are C strings: a zero byte ends one, as it would in argv.
  std::vector<const char *> argv;
  for (const auto & w : words)
  {
    argv.push_back(w.c_str());
  }
  argv.push_back(nullptr);

  mend::RunOptions options;
  std::ostringstream out;
  const int status = mend::parseCommandLine(static_cast<int>(words.size()), argv.data(), options, out);

  if (status != 0 && status != -1)
  {
    mendFuzz::broken("parseCommandLine returned " + std::to_string(status));
  }
  if (status == -1 && out.str().empty())
  {
    mendFuzz::broken("the walk ended the run without a message");
  }
  if (status == 0)
  {
    if (options.segmentationFile != argv[1] || options.modelPrefix != argv[2] || options.outputFile != argv[3])
    {
      mendFuzz::broken("the positional fields are not the first three words");
    }
    // A run that goes on must have usable smoothing parameters.
    if (options.useIcm && (!std::isfinite(options.icmBeta) || options.icmBeta < 0.0f || options.icmIterations < 0))
    {
      mendFuzz::broken("ICM accepted with beta " + std::to_string(options.icmBeta) + " and " +
                       std::to_string(options.icmIterations) + " iterations");
    }
    if (options.maskFlag != 0 && options.maskFlag != 1)
    {
      mendFuzz::broken("maskFlag " + std::to_string(options.maskFlag));
    }
    const std::string summary = "feature #:" + std::to_string(options.featurePatterns.size()) + "\n";
    if (out.str().find(summary) == std::string::npos)
    {
      mendFuzz::broken("the summary line '" + summary + "' is missing");
    }
  }
  return 0;
}
