// Command line of labelMend: usage text, option walk, echo and summary lines.
#include "driver/commandLine.h"

#include "common/quotedText.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace mend
{

void
printUsage(const std::string & programName, std::ostream & err)
{
  err << "labelMend: Apply corrections to segmentations produced by the host segmentation method. " << '\n'
      << "Usage: " << '\n'
      << programName << " input_Segmentation AdaBoost_OutPutPrefix output_Segmentation [options]" << '\n'
      << '\n'
      << " Meanings of the parameters:" << '\n'
      << " input_Segmentation:    Segmentation produced by the host segmentation method for the image" << '\n'
      << " AdaBoost_OutPutPrefix: Path and prefix to the AdaBoost files specified in ./trainMend" << '\n'
      << " output_Segmentation:   Path and file name of the output corrected segmentation." << '\n'
      << " options: " << '\n'
      << "  -f feature1.nii feature2.nii ... " << '\n'
      << "                        Feature images for the target subject. " << '\n'
      << "                        The name pattern could be in C printf format, e.g. feature%04d.nii" << '\n'
      << "                        Then feature0000.nii will be used for label 0 and feature0001.nii for label 1, etc."
      << '\n'
      << "  -m mask:              Specify ROI for the training images. Should be in C printf format, e.g. mask%04d.nii"
      << '\n'
      << "                        ROI will be derived by performing dilation on this mask." << '\n'
      << "  -x label image.nii    Specify an exclusion region for the given label. " << '\n'
      << "                        If a voxel has non-zero value in an exclusion image," << '\n'
      << "                        the corresponding label is not allowed at that voxel." << '\n'
      << "  -p filenamePattern    Save the posterior maps (probability that each " << '\n'
      << "                        voxel belongs to each label) as images. The number of " << '\n'
      << "                        images saved equals the number of labels. The filename" << '\n'
      << "                        pattern must be in C printf format, e.g. posterior%04d.nii.gz" << '\n'
      << "  -mrf <method> [parameters]  Apply Markov Random Field prior to derive the segmentation." << '\n'
      << "                              Options: ICM (Iterated Conditional Modes) " << '\n'
      << "                              May be followed by optional parameters in brackets, e.g., -mrf ICM[beta,iter]."
      << '\n'
      << "                              beta: weight for the MRF prior, must be a non-negative number. Default: 0.1"
      << '\n'
      << "                              iter: max iteration for ICM optimization. Default: 10" << '\n'
      << '\n'
      << std::flush;
}

namespace
{

bool
beginsWithDash(const char * word)
{
  return word[0] == '-';
}

// The label word of -x: its leading base-10 integer, 0 when it has none. strtol
// rather than atoi, whose overflow is undefined. False when the integer lies
// outside the 32-bit range: narrowed, 4294967297 would exclude label 1.
bool
exclusionLabel(const char * word, int & label)
{
  errno = 0;
  const long long value = std::strtoll(word, nullptr, 10);
  if (errno == ERANGE || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
  {
    return false;
  }
  label = static_cast<int>(value);
  return true;
}

// An option word that needs more words than the command line has left.
int
missingWord(const char * option, const char * what, std::ostream & out)
{
  out << "option " << option << " needs " << what << std::endl;
  return -1;
}

} // namespace

int
parseCommandLine(int argc, const char * const argv[], RunOptions & options, std::ostream & out)
{
  options.segmentationFile = argv[1];
  options.modelPrefix = argv[2];
  options.outputFile = argv[3];

  int i = 4;
  while (i < argc)
  {
    const char * word = argv[i];
    if (std::strcmp(word, "-f") == 0)
    {
      if (i + 1 >= argc)
      {
        return missingWord(word, "a feature image name", out);
      }
      // The first word after -f is always a feature name, even one that
      // begins with "-"; the group then runs to the next such word.
      options.featurePatterns.push_back(argv[i + 1]);
      i += 2;
      while (i < argc && !beginsWithDash(argv[i]))
      {
        options.featurePatterns.push_back(argv[i]);
        ++i;
      }
    }
    else if (std::strcmp(word, "-x") == 0)
    {
      if (i + 2 >= argc)
      {
        return missingWord(word, "a label and an exclusion image name", out);
      }
      int label = 0;
      if (!exclusionLabel(argv[i + 1], label))
      {
        out << "the -x label '" << escapeControlBytes(argv[i + 1]) << "' is out of range" << std::endl;
        return -1;
      }
      options.exclusionFiles[label] = argv[i + 2];
      out << "excluded: " << label << " " << argv[i + 2] << std::endl;
      i += 3;
    }
    else if (std::strcmp(word, "-m") == 0)
    {
      if (i + 1 >= argc)
      {
        return missingWord(word, "a mask image name", out);
      }
      options.maskPattern = argv[i + 1];
      options.maskFlag = 1;
      i += 2;
    }
    else if (std::strcmp(word, "-p") == 0)
    {
      if (i + 1 >= argc)
      {
        return missingWord(word, "a file-name pattern", out);
      }
      options.posteriorPattern = argv[i + 1];
      i += 2;
    }
    else if (std::strcmp(word, "-mrf") == 0 && i + 1 < argc)
    {
      const char * method = argv[i + 1];
      if (std::strncmp(method, "ICM", 3) == 0)
      {
        // A fixed format on a user word: sscanf stores what matches and
        // leaves the rest, so ICM[0.5] keeps the iteration count. The count
        // is scanned wide, because a %d that overflows is undefined (glibc
        // wraps it into some other count).
        long long iterations = options.icmIterations;
        const int matched = std::sscanf(method, "ICM[%f,%lld]", &options.icmBeta, &iterations);
        if (matched == 2 &&
            (iterations < std::numeric_limits<int>::min() || iterations > std::numeric_limits<int>::max()))
        {
          out << "the ICM iteration count " << iterations << " is out of range" << std::endl;
          return -1;
        }
        options.icmIterations = static_cast<int>(iterations);
        out << "ICM parameters: " << static_cast<double>(options.icmBeta) << " , " << options.icmIterations
            << std::endl;
        if (options.icmBeta < 0.0f || options.icmIterations < 0)
        {
          out << "the ICM parameters cannot be negative!.." << std::flush;
          return -1;
        }
        // NaN passes the sign test but would make every ICM energy NaN, so
        // smoothing would silently do nothing; infinity makes them NaN too.
        if (!std::isfinite(options.icmBeta))
        {
          out << "the ICM parameter beta must be a finite number, not " << static_cast<double>(options.icmBeta)
              << std::endl;
          return -1;
        }
        options.useIcm = true;
      }
      i += 2;
    }
    else if (std::strcmp(word, "--any-orientation") == 0)
    {
      options.anyOrientation = true;
      ++i;
    }
    else
    {
      // Unknown words, misspelt options and a trailing -mrf are passed over.
      ++i;
    }
  }

  out << "feature #:" << options.featurePatterns.size() << std::endl;
  out << "maskFlag:" << options.maskFlag << "  " << options.maskPattern << std::endl;
  return 0;
}

} // namespace mend
