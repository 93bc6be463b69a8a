// Command line of trainMend.
#include "train/trainCommandLine.h"

#include "common/guardedRun.h"
#include "common/labelList.h"
#include "common/mendError.h"
#include "common/optionTable.h"
#include "common/splitAt.h"
#include "common/voxelChecks.h"

#include "itkVersion.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace mend
{

namespace
{

// Written through a stream, which prints a rate of 1 as 1 where std::to_string would give
// 1.000000.
std::string
defaultRateText()
{
  std::ostringstream text;
  text << trainDefaults::sampleRate;
  return text.str();
}

// A radius of 100 already gives a patch of 201^3 voxels; larger ones only overflow the feature count.
void
readPatch(const std::string & text, trainOptions & options)
{
  const std::vector<std::string> parts = splitAt(text, ',');
  // Two numbers are refused because it would be unclear which axis the missing one belongs to: 2
  // and 3,3,2 pass, 3,3 does not.
  if (parts.size() != 1 && parts.size() != 3)
  {
    throw usageError("--patch takes one radius or three (RX,RY,RZ), not '" + text + "'");
  }
  int radii[3];
  for (std::size_t i = 0; i < 3; ++i)
  {
    // A single part serves all three axes, so 2 becomes 2, 2, 2. All radii are read before the
    // options are touched, so a bad third number leaves the patch as it was.
    radii[i] = static_cast<int>(readWholeNumber("--patch radius", parts[parts.size() == 1 ? 0 : i], 0, 100));
  }
  options.sample.patchRadiusX = radii[0];
  options.sample.patchRadiusY = radii[1];
  options.sample.patchRadiusZ = radii[2];
}

// A finite number of 0 or more (NaN and infinities refused).
double
readNonNegative(const std::string & option, const std::string & text)
{
  // Empty text is given -1 instead of being handed to strtod, and end stays null.
  char * end = nullptr;
  const double value = text.empty() ? -1.0 : std::strtod(text.c_str(), &end);
  // The whole text must be consumed, so 0.5x is refused at the x while 1e-3 passes. The comparison
  // is written as a negated >= because NaN fails every comparison; 1e999 overflows to infinity and
  // is caught by isfinite.
  if (text.empty() || end == nullptr || *end != '\0' || !(value >= 0.0 && std::isfinite(value)))
  {
    throw usageError(option + " must be a finite number of 0 or more, not '" + text + "'");
  }
  return value;
}

// The match is exact, so Trees or an empty text is a usage error and not a silent fall back to the
// stumps.
learnerKind
readLearner(const std::string & text)
{
  if (text == "stumps")
  {
    return learnerKind::stumps;
  }
  if (text == "trees")
  {
    return learnerKind::trees;
  }
  throw usageError("--learner must be stumps or trees, not '" + text + "'");
}

// Stream formatting drops trailing zeros and keeps six significant digits: 0.1 prints as 0.1, not
// as 0.100000.
std::string
numberText(double value)
{
  std::ostringstream text;
  text << value;
  return text.str();
}

// Takes the refused number as text, since it may be no number at all or one too large for an
// integer type.
std::string
wholeNumberMessage(const std::string & what, long long lowest, long long highest, const std::string & text)
{
  return what + " must be a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest) +
         ", not '" + text + "'";
}

} // namespace

// The defaults are printed from trainDefaults, so the text follows a change there. Limits and
// meanings written out in words do not, and have to be kept in step with parseTrainCommandLine by
// hand.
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
         "                 OUTPUT_PREFIX-AdaBoostResults-param-Tlabel<L>, OUTPUT_PREFIX-trainMend.json\n"
         "                 and the log of the run, OUTPUT_PREFIX-trainMend.log (with --learner trees\n"
         "                 OUTPUT_PREFIX-GBTrees-Tlabel<L> instead of the first).\n"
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
      << trainDefaults::iterations << ", with --learner trees " << trainDefaults::treeIterations
      << ")\n"
         "      --learner KIND       stumps (discrete AdaBoost over decision stumps, the default) or trees\n"
         "                           (gradient-boosted regression trees, logistic loss)\n"
         "      --depth N            trees only: depth of each tree, 1 to "
      << trainDefaults::largestTreeDepth << " (default " << trainDefaults::treeDepth
      << ")\n"
         "      --learning-rate F    trees only: shrinkage of each tree, 0 < F <= 1 (default "
      << numberText(trainDefaults::treeLearningRate)
      << ")\n"
         "      --min-hessian F      trees only: least hessian sum of each child of a split, F >= 0 (default "
      << numberText(trainDefaults::treeMinHessian)
      << ")\n"
         "      --l2 F               trees only: L2 penalty of the leaf values, F >= 0 (default "
      << numberText(trainDefaults::treeL2)
      << ")\n"
         "  -r, --sample-rate F      fraction of region voxels taken per subject, 0 < F <= 1 (default "
      << defaultRateText()
      << ")\n"
         "  -s, --seed N             seed of the sampling (default "
      << trainDefaults::seed
      << ")\n"
         "  -t, --threads N          worker threads (default: the CPUs this process may use); results never\n"
         "                           depend on it\n"
         "      --verbose            print the trainer's two lines per iteration, as the log holds them,\n"
         "                           instead of one progress line per label\n"
         "      --rounds N           1, or 2: a second round trained on out-of-fold corrections of the\n"
         "                           first, written under OUTPUT_PREFIX-round2 (default 1)\n"
         "      --round-folds K      the folds of those corrections, 2 to the number of subjects\n"
         "                           (default "
      << trainDefaults::roundFolds
      << "; only with --rounds 2)\n"
         "      --reorient           hold every subject's images in the LPS voxel order (ITK's identity\n"
         "                           direction), permuting and reversing axes as its host's header says:\n"
         "                           subjects stored in different orientations may then be mixed\n"
         "  -h, --help               print this text\n"
         "  -V, --version            print the version\n"
         " Each option may be given once. Exit status: 0 done, 1 bad input or failure, 2 usage error.\n";
  // Flushed here so that a failed write already shows in the stream's state when the caller gets
  // it back.
  out.flush();
}

// Turns the ranges into a sorted list without repeats: 5-7,1,6 is expanded to 5, 6, 7, 1, 6 and
// returned as 1, 5, 6, 7. Errors leave as MendError, which the --labels option turns into a usage
// error.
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
    // Each fault is worded anew so that the message quotes the whole list as typed, next to the
    // item or number that failed.
    switch (error.kind())
    {
      case labelListError::fault::emptyItem:
        throw MendError("label list '" + text + "' has an empty item");
      case labelListError::fault::badNumber:
        throw MendError(wholeNumberMessage("label list '" + text + "': label", 0, largestLabel, error.number()));
      case labelListError::fault::backwards:
        throw MendError("label list '" + text + "': range '" + error.item() + "' runs backwards");
    }
    // Reached only for a kind of fault without a case above; rethrowing keeps it from passing as
    // an empty list.
    throw;
  }
  std::vector<int> labels;
  for (const auto & range : ranges)
  {
    // The counter is wider than int, so the step past range[1] cannot overflow even when that is
    // the largest int.
    for (long long label = range[0]; label <= range[1]; ++label)
    {
      labels.push_back(static_cast<int>(label));
    }
  }
  std::sort(labels.begin(), labels.end());
  // std::unique drops only neighbouring duplicates, so the sort has to come first. A label listed
  // twice is then trained once.
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  return labels;
}

std::string
trainVersionDetail()
{
  return std::string(" (ITK ") + itk::Version::GetITKVersion() + ")";
}

// Runs in three steps: the options are registered with their handlers, the table parses the
// arguments, then the rules that involve several options are checked. Throwing can leave options
// partly filled, so the caller should use them only after a normal return.
toolRequest
parseTrainCommandLine(int argc, const char * const argv[], trainOptions & options)
{
  // Copied before parsing, program name included, so the full command line is kept as it was
  // given.
  options.commandLine.assign(argv, argv + argc);
  optionTable table;
  // The tree options given, in command-line order of the table, to be refused with stumps.
  std::vector<std::string> treeOnly;
  // Needed because the value alone cannot tell a typed count from the default: -i with the stumps'
  // default number must still be respected when trees are trained.
  bool iterationsGiven = false;
  table.add("-l,--labels",
            [&](const std::string & text)
            {
              try
              {
                options.labels = parseTrainLabelList(text);
              }
              catch (const MendError & error)
              {
                // Rethrown as a usage error so that a bad list is reported like any other bad
                // option, with exit status 2 in the help text instead of 1.
                throw usageError(error.what());
              }
            });
  table.add("-d,--dilate",
            [&](const std::string & text)
            { options.sample.dilateR = static_cast<int>(readWholeNumber("--dilate", text, 0, 1000)); });
  table.add("-p,--patch", [&](const std::string & text) { readPatch(text, options); });
  table.add("-i,--iterations",
            [&](const std::string & text)
            {
              options.iterations = static_cast<int>(readWholeNumber("--iterations", text, 1, 1000000));
              iterationsGiven = true;
            });
  table.add("--learner", [&](const std::string & text) { options.learner = readLearner(text); });
  table.add("--depth",
            [&](const std::string & text)
            {
              options.treeDepth =
                static_cast<int>(readWholeNumber("--depth", text, 1, trainDefaults::largestTreeDepth));
              // Only noted here, because --learner may still follow: --depth 4 --learner trees is
              // as valid as the other order.
              treeOnly.push_back("--depth");
            });
  table.add("--learning-rate",
            [&](const std::string & text)
            {
              options.treeLearningRate = readFraction("--learning-rate", text);
              treeOnly.push_back("--learning-rate");
            });
  table.add("--min-hessian",
            [&](const std::string & text)
            {
              options.treeMinHessian = readNonNegative("--min-hessian", text);
              treeOnly.push_back("--min-hessian");
            });
  table.add("--l2",
            [&](const std::string & text)
            {
              options.treeL2 = readNonNegative("--l2", text);
              treeOnly.push_back("--l2");
            });
  table.add("-r,--sample-rate",
            [&](const std::string & text) { options.sampleRate = readFraction("--sample-rate", text); });
  table.add("-s,--seed", [&](const std::string & text) { options.seed = readSeed("--seed", text); });
  table.add("-t,--threads",
            [&](const std::string & text)
            { options.threads = static_cast<unsigned int>(readWholeNumber("--threads", text, 1, 1024)); });
  table.addSwitch("--verbose", [&]() { options.verbose = true; });
  table.addSwitch("--reorient", [&]() { options.reorient = true; });
  table.add("--rounds",
            [&](const std::string & text)
            { options.rounds = static_cast<int>(readWholeNumber("--rounds", text, 1, 2)); });
  table.add("--round-folds",
            [&](const std::string & text)
            { options.roundFolds = static_cast<int>(readWholeNumber("--round-folds", text, 2, 1000000)); });
  // The handlers hold references to treeOnly and iterationsGiven, so the parsing has to happen
  // while this function is still running. Both are meaningful only after this call.
  const parsedCommandLine parsed = table.parse(argc, argv);
  // Returns before the checks below, so that asking for help or the version works without MANIFEST
  // and OUTPUT_PREFIX.
  if (parsed.help || parsed.version)
  {
    return toolRequest{ parsed.help, parsed.version };
  }
  if (options.learner == learnerKind::stumps && !treeOnly.empty())
  {
    // The stumps have no such setting: the option would be ignored in silence.
    throw usageError(treeOnly.front() + " applies to --learner trees only, not to the default stumps");
  }
  // Waits until parsing is over, when the learner is known wherever it stood on the command line.
  // A count that was typed is left alone.
  if (options.learner == learnerKind::trees && !iterationsGiven)
  {
    options.iterations = trainDefaults::treeIterations;
  }
  const auto & positional = parsed.positional;
  if (positional.size() != 2)
  {
    // positional[2] is read only when there are more than two arguments, so it exists; of several
    // extra ones the first is named.
    throw usageError(positional.size() < 2 ? "MANIFEST and OUTPUT_PREFIX are required"
                                           : "unexpected argument '" + positional[2] + "'");
  }
  options.manifestFile = positional[0];
  options.outputPrefix = positional[1];
  // An empty argument still counts as a positional one and passes the check on their number. The
  // model files would then have names starting with the hyphen of their suffix.
  if (options.outputPrefix.empty())
  {
    throw usageError("OUTPUT_PREFIX must not be empty");
  }
  // Here 0 means that the option was not given; it cannot be typed, as the handler accepts 2 or
  // more. Whether the folds exceed the number of subjects is not checked here, because the
  // manifest has not been read.
  if (options.roundFolds != 0 && options.rounds != 2)
  {
    throw usageError("--round-folds needs --rounds 2: a single round has no out-of-fold corrections");
  }
  // Neither help nor version is requested, which tells the caller to go on with the training run.
  return toolRequest{};
}

} // namespace mend
