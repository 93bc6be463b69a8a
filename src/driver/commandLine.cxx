// Command line of labelMend: usage text, option walk, echo and summary lines.
#include "driver/commandLine.h"

#include "common/mendError.h"
#include "common/nullStream.h"
#include "common/optionTable.h"
#include "common/quotedText.h"
#include "version.h"

#include "itkVersion.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace mend
{

// The text goes through the stream and not through a printf call, so the %04d in it is printed as
// it stands. The lines end in '\n' and one flush at the end pushes the whole text out.
void
printUsage(const std::string & programName, std::ostream & err)
{
  // The ICM defaults 0.1 and 10 are typed into this text, while the option walk starts from
  // icmBeta and icmIterations of RunOptions. Whoever changes one of them must change the other
  // too.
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

// Prints the usage text first and adds the general options, so a new option needs describing in
// one of the two functions only. Everything goes to the one stream passed in.
void
printHelp(const std::string & programName, std::ostream & out)
{
  printUsage(programName, out);
  // The ranges and names here repeat what parseCommandLine enforces: 1 to 1024 threads, 1 or 2
  // rounds, and the list of voxel types. They are kept in step by hand.
  out << " general options:" << '\n'
      << "  --threads N           Worker threads, 1 to 1024 (default: the CPUs this process may use, or" << '\n'
      << "                        the environment variable ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS). Results" << '\n'
      << "                        do not depend on it." << '\n'
      << "  --any-orientation     Correct a subject stored in another orientation than the model's" << '\n'
      << "                        training subjects (refused without it when the model records them)." << '\n'
      << "  --reorient            Hold the subject's images in the orientation of the model's training" << '\n'
      << "                        subjects (LPS for a model without their record), permuting and reversing" << '\n'
      << "                        axes as the segmentation's header says, and write the outputs back in" << '\n'
      << "                        the segmentation's own order and geometry." << '\n'
      << "  --output-type T       Write the corrected segmentation with voxels of type T: uchar, ushort," << '\n'
      << "                        short, int or float (default: float); refused when T cannot hold a" << '\n'
      << "                        label the run may write. Posterior maps stay float." << '\n'
      << "  --sidecar             Write a JSON record of the run beside the output: its name with the" << '\n'
      << "                        image ending replaced by .json (out.nii.gz gives out.json). When it" << '\n'
      << "                        cannot be written, the exit status is 255 and the image stays." << '\n'
      << "  --rounds N            With a model of two rounds (trainMend --rounds 2, files under" << '\n'
      << "                        AdaBoost_OutPutPrefix-round2): 2 (the default) applies the first round," << '\n'
      << "                        then the second to its output, with -mrf and -p in the second only;" << '\n'
      << "                        1 applies the first round only." << '\n'
      << "  -h, --help            Print this text." << '\n'
      << "  -V, --version         Print the version." << '\n'
      << " Other words after the three arguments are ignored, each with a warning on standard error." << '\n'
      << " Exit status: 0 when the corrected segmentation was written (or this text or the version" << '\n'
      << " printed), 255 otherwise." << '\n'
      << std::flush;
}

void
printVersion(std::ostream & out)
{
  out << "labelMend " << MEND_VERSION << " (ITK " << itk::Version::GetITKVersion() << ")" << std::endl;
}

namespace
{

// The match is exact and case-sensitive. The option walk and earlyOptions both ask this function,
// so they agree on what counts as a request for help.
bool
isHelpWord(const char * word)
{
  return std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0;
}

bool
isVersionWord(const char * word)
{
  return std::strcmp(word, "-V") == 0 || std::strcmp(word, "--version") == 0;
}

// A word the walk passes over: the run goes on as without it, but a typo such
// as -mfr must not cost the smoothing in silence.
void
warnIgnored(std::ostream & err, const std::string & what)
{
  // The text is written as given, so callers pass words of the command line through
  // escapeControlBytes before they build the message.
  err << "labelMend: warning: " << what << std::endl;
}

bool
beginsWithDash(const char * word)
{
  // An empty word gives false, because its first character is the terminator; inside an -f group
  // it therefore counts as a name. A lone "-" gives true and ends the group.
  return word[0] == '-';
}

// The label word of -x: its leading base-10 integer, 0 when it has none. strtol
// rather than atoi, whose overflow is undefined. False when the integer lies
// outside the 32-bit range: narrowed, 4294967297 would exclude label 1.
bool
exclusionLabel(const char * word, int & label)
{
  // strtoll sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would make a good label look out of range.
  errno = 0;
  const long long value = std::strtoll(word, nullptr, 10);
  // 4294967297 fits in a long long and leaves errno at 0, so it is the comparison with the int
  // limits that refuses it. On refusal `label` keeps the value it had.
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
  // The option word is printed unescaped; it has already matched one of the fixed option names
  // when a caller gets here.
  out << "option " << option << " needs " << what << std::endl;
  // Handing back the walk's failure code lets a caller report and leave in one return statement.
  return -1;
}

} // namespace

// This overload drops the warnings about ignored words. Errors and the echo lines still go to
// `out`.
int
parseCommandLine(int argc, const char * const argv[], RunOptions & options, std::ostream & out)
{
  return parseCommandLine(argc, argv, options, out, nullStream());
}

// Returns 0 after a full walk and -1 at the first refused word, with the reason on `out`. After
// -1, `options` holds whatever was read before that word and is not a complete set. A repeated -m,
// -p or --threads overwrites the earlier value, while -f adds to the patterns already there.
int
parseCommandLine(int argc, const char * const argv[], RunOptions & options, std::ostream & out, std::ostream & err)
{
  // The three names are read without a look at argc, so the caller must make sure that argc is at
  // least 4.
  options.segmentationFile = argv[1];
  options.modelPrefix = argv[2];
  options.outputFile = argv[3];

  int i = 4;
  bool optionsEnded = false;
  // Each branch below either returns or moves i past the words it has used. A new branch that does
  // neither would loop forever.
  while (i < argc)
  {
    const char * word = argv[i];
    if (optionsEnded)
    {
      // After "--" no word is an option, -h and -V included.
      warnIgnored(err, "word '" + escapeControlBytes(word) + "' belongs to no option and is ignored");
      ++i;
    }
    else if (std::strcmp(word, "--") == 0)
    {
      // An option that takes a value takes "--" as well: after "-m --" the mask pattern is "--"
      // and the options go on.
      optionsEnded = true;
      ++i;
    }
    else if (std::strcmp(word, "-f") == 0)
    {
      if (i + 1 >= argc)
      {
        return missingWord(word, "a feature image name", out);
      }
      // The first word after -f is always a feature name, even one that
      // begins with "-"; the group then runs to the next such word.
      options.featurePatterns.push_back(argv[i + 1]);
      // With "-f a.nii b.nii -m mask.nii" starting at i = 4, a.nii is stored, i becomes 6, b.nii
      // is stored, and the loop stops at i = 7 on -m, which the next round of the walk handles.
      i += 2;
      while (i < argc && !beginsWithDash(argv[i]))
      {
        options.featurePatterns.push_back(argv[i]);
        ++i;
      }
    }
    else if (std::strcmp(word, "-x") == 0)
    {
      // Two words must follow, hence i + 2: both argv[i + 1] and argv[i + 2] are read below.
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
      // A second -x for the same label replaces the first image, while other labels keep theirs.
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
      // Only the first three letters are compared, so both "ICM" and "ICM[0.2,5]" come here, while
      // "icm" goes to the warning below.
      if (std::strncmp(method, "ICM", 3) == 0)
      {
        // A fixed format on a user word: sscanf stores what matches and
        // leaves the rest, so ICM[0.5] keeps the iteration count. The count
        // is scanned wide, because a %d that overflows is undefined (glibc
        // wraps it into some other count).
        long long iterations = options.icmIterations;
        // "ICM[0.2,5]" matches 2 values, "ICM[0.2]" matches 1 and plain "ICM" stores nothing. What
        // is not stored keeps its current value, which may come from an earlier -mrf and not from
        // the defaults.
        const int matched = std::sscanf(method, "ICM[%f,%lld]", &options.icmBeta, &iterations);
        // Only a match of 2 can have stored a new count. Otherwise `iterations` still holds the
        // int it started from, so the cast below loses nothing on either path.
        if (matched == 2 &&
            (iterations < std::numeric_limits<int>::min() || iterations > std::numeric_limits<int>::max()))
        {
          out << "the ICM iteration count " << iterations << " is out of range" << std::endl;
          return -1;
        }
        options.icmIterations = static_cast<int>(iterations);
        // The echo comes before the checks, so a refused pair of parameters is still shown above
        // its error message.
        out << "ICM parameters: " << static_cast<double>(options.icmBeta) << " , " << options.icmIterations
            << std::endl;
        // Zero passes for both values; only negative ones are refused here, minus infinity among
        // them.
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
        // Set only once both parameters have passed. An unknown method does not clear it, so an
        // earlier valid -mrf stays in force.
        options.useIcm = true;
      }
      else
      {
        warnIgnored(err,
                    "-mrf method '" + escapeControlBytes(method) + "' is not known and is ignored (the method is ICM)");
      }
      // The method word is consumed even when it is unknown, so it does not draw a second warning
      // as a stray word.
      i += 2;
    }
    else if (std::strcmp(word, "-mrf") == 0)
    {
      // Reached only when no word follows, since the branch above takes the other case. Unlike the
      // other options that lack a word, this one warns and lets the run go on.
      warnIgnored(err, "option '-mrf' at the end has no method and is ignored");
      ++i;
    }
    else if (isHelpWord(word))
    {
      // The walk continues after the request, so a malformed option further on still makes the
      // parse return -1. Acting on the flag is left to the caller.
      options.help = true;
      ++i;
    }
    else if (isVersionWord(word))
    {
      options.version = true;
      ++i;
    }
    else if (std::strcmp(word, "--threads") == 0 || std::strncmp(word, "--threads=", 10) == 0)
    {
      // "--threads" has nine characters, so word[9] is '=' in the joined form and the terminator
      // in the separate one. "--threads=8" takes its value from word + 10 and uses one word;
      // "--threads 8" uses two.
      const bool joined = word[9] == '=';
      if (!joined && i + 1 >= argc)
      {
        return missingWord(word, "a thread count", out);
      }
      // A refused number becomes a line on `out` and -1, like the other errors of the walk, so
      // callers need not catch usageError for it.
      try
      {
        options.threads =
          static_cast<unsigned int>(readWholeNumber("--threads", joined ? word + 10 : argv[i + 1], 1, 1024));
      }
      catch (const usageError & error)
      {
        out << escapeControlBytes(error.what()) << std::endl;
        return -1;
      }
      i += joined ? 1 : 2;
    }
    else if (std::strcmp(word, "--any-orientation") == 0)
    {
      options.anyOrientation = true;
      ++i;
    }
    else if (std::strcmp(word, "--reorient") == 0)
    {
      options.reorient = true;
      ++i;
    }
    else if (std::strcmp(word, "--sidecar") == 0)
    {
      options.sidecar = true;
      ++i;
    }
    else if (std::strcmp(word, "--rounds") == 0)
    {
      if (i + 1 >= argc)
      {
        return missingWord(word, "a round count", out);
      }
      try
      {
        options.rounds = static_cast<int>(readWholeNumber("--rounds", argv[i + 1], 1, 2));
      }
      catch (const usageError & error)
      {
        out << escapeControlBytes(error.what()) << std::endl;
        return -1;
      }
      i += 2;
    }
    else if (std::strcmp(word, "--output-type") == 0 || std::strncmp(word, "--output-type=", 14) == 0)
    {
      // The same test as for --threads with a name of 13 characters: the value of
      // "--output-type=short" starts at word + 14.
      const bool joined = word[13] == '=';
      if (!joined && i + 1 >= argc)
      {
        return missingWord(word, "a voxel type", out);
      }
      const char * name = joined ? word + 14 : argv[i + 1];
      if (!labelOutputTypeNamed(name, options.outputType))
      {
        out << "--output-type must be uchar, ushort, short, int or float, not '" << escapeControlBytes(name) << "'"
            << std::endl;
        return -1;
      }
      i += joined ? 1 : 2;
    }
    else
    {
      // Unknown words and misspelt options are passed over.
      if (beginsWithDash(word))
      {
        // A misspelt option loses its value too: "-mfr ICM" gives one warning for -mfr here and a
        // second for ICM, which then belongs to no option.
        warnIgnored(err, "option '" + escapeControlBytes(word) + "' is not known and is ignored");
      }
      else
      {
        warnIgnored(err, "word '" + escapeControlBytes(word) + "' belongs to no option and is ignored");
      }
      ++i;
    }
  }

  // Printed only when the whole walk succeeded. Two names after -f and "-m mask%04d.nii" give
  // "feature #:2" and "maskFlag:1  mask%04d.nii".
  out << "feature #:" << options.featurePatterns.size() << std::endl;
  out << "maskFlag:" << options.maskFlag << "  " << options.maskPattern << std::endl;
  return 0;
}

// Finds the help, version and thread requests by a trial walk. The other fields of the result keep
// their defaults, so it cannot stand in for a full parse.
RunOptions
earlyOptions(int argc, const char * const argv[])
{
  RunOptions options;
  // The first word is a request even without the three arguments, as
  // "labelMend --help" is typed; no host segmentation is named so.
  if (argc >= 2 && argv[1] != nullptr)
  {
    options.help = isHelpWord(argv[1]);
    options.version = isVersionWord(argv[1]);
  }
  // parseCommandLine reads argv[1] to argv[3] unchecked and looks for options from argv[4] on, so
  // a shorter command line is judged by its first word alone.
  if (argc >= 4)
  {
    // The walk fills its own object, and its messages are discarded. Its return code is ignored as
    // well: requests made before a refused word still count, those after it are not reached.
    RunOptions walked;
    (void)parseCommandLine(argc, argv, walked, nullStream(), nullStream());
    // Combined with "or", so that a request found in the first word is kept when the walk, which
    // takes that word as the segmentation name, finds none.
    options.help = options.help || walked.help;
    options.version = options.version || walked.version;
    options.threads = walked.threads;
  }
  return options;
}

} // namespace mend
