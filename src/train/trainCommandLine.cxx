// Command line of trainMend.
#include "train/trainCommandLine.h"

#include "common/labelList.h"
#include "common/mendError.h"
#include "common/splitAt.h"
#include "common/voxelChecks.h"
#include "version.h"

#include "itkVersion.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace mend
{

namespace
{

std::string
defaultRateText()
{
  std::ostringstream text;
  text << trainDefaults::sampleRate;
  return text.str();
}

bool
allDigits(const std::string & text)
{
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string
wholeNumberMessage(const std::string & what, long long lowest, long long highest, const std::string & text)
{
  return what + " must be a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest) +
         ", not '" + text + "'";
}

// A whole decimal number without sign; `what` names it in the message.
long long
parseWholeNumber(const std::string & text, long long lowest, long long highest, const std::string & what)
{
  if (!allDigits(text) || text.size() > 18)
  {
    throw MendError(wholeNumberMessage(what, lowest, highest, text));
  }
  const long long value = std::stoll(text);
  if (value < lowest || value > highest)
  {
    throw MendError(wholeNumberMessage(what, lowest, highest, text));
  }
  return value;
}

std::uint64_t
parseSeed(const std::string & text)
{
  errno = 0;
  char * end = nullptr;
  const unsigned long long value = allDigits(text) ? std::strtoull(text.c_str(), &end, 10) : 0;
  if (!allDigits(text) || errno == ERANGE || end == nullptr || *end != '\0')
  {
    throw MendError("--seed must be a whole number from 0 to 18446744073709551615, not '" + text + "'");
  }
  return value;
}

double
parseRate(const std::string & text)
{
  char * end = nullptr;
  const double value = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
  // Written so that NaN fails too.
  if (text.empty() || end == nullptr || *end != '\0' || !(value > 0.0 && value <= 1.0))
  {
    throw MendError("--sample-rate must be a number with 0 < F <= 1, not '" + text + "'");
  }
  return value;
}

void
parsePatch(const std::string & text, trainOptions & options)
{
  const std::vector<std::string> parts = splitAt(text, ',');
  if (parts.size() != 1 && parts.size() != 3)
  {
    throw MendError("--patch takes one radius or three (RX,RY,RZ), not '" + text + "'");
  }
  // A radius of 100 already gives a patch of 201^3 voxels; larger ones only overflow the feature count.
  int radii[3];
  for (std::size_t i = 0; i < 3; ++i)
  {
    radii[i] = static_cast<int>(parseWholeNumber(parts[parts.size() == 1 ? 0 : i], 0, 100, "--patch radius"));
  }
  options.patchRadiusX = radii[0];
  options.patchRadiusY = radii[1];
  options.patchRadiusZ = radii[2];
}

// Raised for a faulty command line: the caller turns it into status 2.
class usageError : public MendError
{
public:
  using MendError::MendError;
};

} // namespace

void
printTrainUsage(std::ostream & out)
{
  out << "trainMend: learn the per-label corrections that labelMend applies.\n"
         "Usage: trainMend MANIFEST OUTPUT_PREFIX [options]\n"
         "\n"
         " MANIFEST:       tab-separated list of training subjects, one per line. The first line\n"
         "                 names the columns: host and manual (required), mask (optional),\n"
         "                 feature... (one column per feature image, in the order of labelMend's -f)\n"
         "                 and subject (optional name). Mask and feature cells may be printf\n"
         "                 patterns such as mask%04d.nii, expanded with the label. Relative paths\n"
         "                 are relative to the manifest's folder; blank lines and lines starting\n"
         "                 with # are ignored.\n"
         " OUTPUT_PREFIX:  path and prefix of the model files, the prefix later given to labelMend.\n"
         "                 Writes OUTPUT_PREFIX-AdaBoostResults-Tlabel<L>,\n"
         "                 OUTPUT_PREFIX-AdaBoostResults-param-Tlabel<L> and OUTPUT_PREFIX-trainMend.json.\n"
         " options:\n"
         "  -l, --labels LIST        labels to train, e.g. 1,2,5-7\n"
         "                           (default: 1 up to the largest host label; 0 only when listed)\n"
         "  -d, --dilate R           dilation radius of the region of interest, in voxels (default "
      << trainDefaults::dilateR
      << ")\n"
         "  -p, --patch RX[,RY,RZ]   patch radii of the feature vector (default "
      << trainDefaults::patchRadius
      << ")\n"
         "  -i, --iterations N       boosting iterations per label (default "
      << trainDefaults::iterations
      << ")\n"
         "  -r, --sample-rate F      fraction of region voxels taken per subject, 0 < F <= 1 (default "
      << defaultRateText()
      << ")\n"
         "  -s, --seed N             seed of the sampling (default "
      << trainDefaults::seed
      << ")\n"
         "  -t, --threads N          worker threads (default: ITK's choice); results never depend on it\n"
         "  -h, --help               print this text\n"
         "  -V, --version            print the version\n";
  out.flush();
}

std::vector<int>
parseTrainLabelList(const std::string & text)
{
  std::vector<std::array<int, 2>> ranges;
  try
  {
    // Label 0 may be trained when it is asked for; 18 digits as for every number of the command line.
    ranges = parseLabelRanges(text, 0, largestLabel, 18);
  }
  catch (const labelListError & error)
  {
    switch (error.kind())
    {
      case labelListError::fault::emptyItem:
        throw MendError("label list '" + text + "' has an empty item");
      case labelListError::fault::badNumber:
        throw MendError(wholeNumberMessage("label list '" + text + "': label", 0, largestLabel, error.number()));
      case labelListError::fault::backwards:
        throw MendError("label list '" + text + "': range '" + error.item() + "' runs backwards");
    }
    throw;
  }
  std::vector<int> labels;
  for (const auto & range : ranges)
  {
    for (long long label = range[0]; label <= range[1]; ++label)
    {
      labels.push_back(static_cast<int>(label));
    }
  }
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  return labels;
}

int
parseTrainCommandLine(int argc,
                      const char * const argv[],
                      trainOptions & options,
                      std::ostream & out,
                      std::ostream & err)
{
  options.commandLine.assign(argv, argv + argc);
  std::vector<std::string> positional;
  try
  {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i)
    {
      std::string word = argv[i];
      if (optionsEnded || word.size() < 2 || word[0] != '-')
      {
        positional.push_back(word);
        continue;
      }
      if (word == "--")
      {
        optionsEnded = true;
        continue;
      }
      if (word == "-h" || word == "--help")
      {
        printTrainUsage(out);
        return trainSuccess;
      }
      if (word == "-V" || word == "--version")
      {
        out << "trainMend " << MEND_VERSION << " (ITK " << itk::Version::GetITKVersion() << ")" << std::endl;
        return trainSuccess;
      }
      // --name=value and --name value are both accepted.
      std::string value;
      bool hasValue = false;
      const std::size_t equals = word.find('=');
      if (word.compare(0, 2, "--") == 0 && equals != std::string::npos)
      {
        value = word.substr(equals + 1);
        word = word.substr(0, equals);
        hasValue = true;
      }
      auto takeValue = [&]()
      {
        if (!hasValue)
        {
          if (i + 1 >= argc)
          {
            throw usageError("option " + word + " needs a value");
          }
          value = argv[++i];
        }
        return value;
      };
      try
      {
        if (word == "-l" || word == "--labels")
        {
          options.labels = parseTrainLabelList(takeValue());
        }
        else if (word == "-d" || word == "--dilate")
        {
          options.dilateR = static_cast<int>(parseWholeNumber(takeValue(), 0, 1000, "--dilate"));
        }
        else if (word == "-p" || word == "--patch")
        {
          parsePatch(takeValue(), options);
        }
        else if (word == "-i" || word == "--iterations")
        {
          options.iterations = static_cast<int>(parseWholeNumber(takeValue(), 1, 1000000, "--iterations"));
        }
        else if (word == "-r" || word == "--sample-rate")
        {
          options.sampleRate = parseRate(takeValue());
        }
        else if (word == "-s" || word == "--seed")
        {
          options.seed = parseSeed(takeValue());
        }
        else if (word == "-t" || word == "--threads")
        {
          options.threads = static_cast<unsigned int>(parseWholeNumber(takeValue(), 1, 1024, "--threads"));
        }
        else
        {
          throw usageError("unknown option '" + word + "'");
        }
      }
      catch (const usageError &)
      {
        throw;
      }
      catch (const MendError & error)
      {
        throw usageError(error.what());
      }
    }
    if (positional.size() != 2)
    {
      throw usageError(positional.size() < 2 ? "MANIFEST and OUTPUT_PREFIX are required"
                                             : "unexpected argument '" + positional[2] + "'");
    }
    options.manifestFile = positional[0];
    options.outputPrefix = positional[1];
    if (options.outputPrefix.empty())
    {
      throw usageError("OUTPUT_PREFIX must not be empty");
    }
  }
  catch (const usageError & error)
  {
    err << "trainMend: " << error.what() << "\n"
        << "Usage: trainMend MANIFEST OUTPUT_PREFIX [options]   (trainMend --help for more)" << std::endl;
    return trainUsageFailure;
  }
  return parseContinue;
}

} // namespace mend
