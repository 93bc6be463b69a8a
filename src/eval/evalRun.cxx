// The evalMend run: command line, input checks, the table and the summary.
#include "eval/evalRun.h"

#include "common/guardedRun.h"
#include "common/imageFiles.h"
#include "common/labelList.h"
#include "common/optionTable.h"
#include "eval/pairList.h"

#include "itkImageIOFactory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <new>
#include <sstream>
#include <sys/stat.h>

namespace mend
{

namespace
{

const char * const usageLines = "Usage: evalMend REFERENCE TEST [--labels LIST]\n"
                                "       evalMend --list PAIRS.tsv [--labels LIST]\n";

// The nine columns in the order in which runEvaluation writes the fields of a row; a column added
// or moved here has to change there too.
const char * const tableHeader =
  "subject\tlabel\tdice\tjaccard\trefVoxels\ttestVoxels\trefVolumeMm3\ttestVolumeMm3\thd95Mm\n";

// `what` says which image of which pair is meant, list line included, for the reader's messages.
// The conversion hands back its warning as text, which goes to `err` and so stays out of the
// table.
labelImage
readLabelImage(const std::string & fileName, const std::string & what, std::ostream & err)
{
  VolumePointer volume = readVolume(fileName, what);
  std::string warning;
  labelImage image = toLabelImage(*volume, fileName, &warning);
  if (!warning.empty())
  {
    err << "evalMend: warning: " << warning << std::endl;
  }
  return image;
}

// The three spacings joined by "x", such as 0.5x0.5x2.
std::string
spacingText(const std::array<double, 3> & spacing)
{
  std::ostringstream text;
  text << spacing[0] << "x" << spacing[1] << "x" << spacing[2];
  return text.str();
}

std::string
placeOf(const evalPair & pair, const std::string & listFile)
{
  return pair.lineNumber == 0 ? std::string()
                              : "list '" + listFile + "' line " + std::to_string(pair.lineNumber) + ": ";
}

// Takes the sizes as text because it serves both size checks of runEvaluation, the one on headers
// and the one on images read, which so give the same wording.
std::string
sizeMismatch(const evalPair & pair,
             const std::string & listFile,
             const std::string & testSize,
             const std::string & referenceSize)
{
  return placeOf(pair, listFile) + "test image '" + pair.test + "' is " + testSize + " but the reference '" +
         pair.reference + "' is " + referenceSize;
}

// `format` must hold exactly one conversion for a double. snprintf cuts the text at 63 characters
// and always ends it.
std::string
formatted(const char * format, double value)
{
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Infinity, the distance of a label missing from one image, is spelled out as "inf" as the usage
// text promises; a finite distance gets four decimals, 2.5 reading 2.5000.
std::string
distanceText(double distance)
{
  return std::isinf(distance) ? "inf" : formatted("%.4f", distance);
}

// Subject names come from file names and list cells; the table stays one row
// per line whatever they hold.
std::string
tableCell(const std::string & text)
{
  std::string cell = text;
  for (char & c : cell)
  {
    // Tab would start a new column and the line ends a new row. Each is replaced by one space, so
    // "a<tab>b" reads "a b".
    if (c == '\t' || c == '\n' || c == '\r')
    {
      c = ' ';
    }
  }
  return cell;
}

// The values of one label over the pairs, one of each measure per table row. The two vectors grow
// together, so the size of either is the n of the summary.
struct labelSamples
{
  std::vector<double> dice;
  std::vector<double> jaccard;
};

// Mean and sample standard deviation, summed in list order.
std::string
meanAndSd(const std::vector<double> & values)
{
  // `values` must not be empty, as the mean divides by its size. runEvaluation keeps to this: a
  // label enters its map only together with a first value.
  double sum = 0.0;
  for (double v : values)
  {
    sum += v;
  }
  const double mean = sum / static_cast<double>(values.size());
  // A single value has no sample deviation, since the divisor n - 1 would be 0; it is printed as
  // nan.
  if (values.size() < 2)
  {
    return formatted("%.4f", mean) + " ± nan";
  }
  double squares = 0.0;
  for (double v : values)
  {
    squares += (v - mean) * (v - mean);
  }
  // For 0.8 and 0.9 the mean is 0.85 and the squares add up to 0.005; divided by 2 - 1, the root
  // is 0.0707, which prints as "0.8500 ± 0.0707".
  return formatted("%.4f", mean) + " ± " +
         formatted("%.4f", std::sqrt(squares / static_cast<double>(values.size() - 1)));
}

} // namespace

labelSelection
parseLabelList(const std::string & text)
{
  labelSelection selection;
  try
  {
    // Ten digits at most: every label fits an int, and an int is what the images hold.
    selection.ranges = parseLabelRanges(text, 1, 2147483647, 10);
  }
  catch (const labelListError & error)
  {
    // Rethrown as a usageError, so that a bad list counts as a fault of the command line, and with
    // both the whole list and the item at fault in the message.
    throw usageError("--labels '" + text + "': '" + error.item() + "' is not a label above 0 or a range such as 5-7");
  }
  return selection;
}

evalOptions
parseEvalCommandLine(const std::vector<std::string> & args)
{
  evalOptions options;
  optionTable table;
  // The handlers write straight into `options`, so its file and label fields are filled while
  // table.parse runs.
  table.add("--list", [&](const std::string & text) { options.listFile = readFileName("--list", text); });
  table.add("--labels", [&](const std::string & text) { options.labels = parseLabelList(text); });
  // `args` comes without the program name, so one is put in front to give the parser a vector
  // shaped like that of main. The pointers added below borrow from `args`, which outlives the
  // call.
  std::vector<const char *> argv{ "evalMend" };
  for (const std::string & arg : args)
  {
    argv.push_back(arg.c_str());
  }
  const parsedCommandLine parsed = table.parse(static_cast<int>(argv.size()), argv.data());
  options.help = parsed.help;
  options.version = parsed.version;
  // Returned before the arguments are counted, or "evalMend --help" would be refused for lacking
  // two images.
  if (options.help || options.version)
  {
    return options;
  }
  const std::vector<std::string> & positional = parsed.positional;
  // A list file that is not empty selects the list mode, here and in runEvaluation; the two ways
  // of naming images exclude each other.
  if (!options.listFile.empty())
  {
    if (!positional.empty())
    {
      throw usageError("--list takes no REFERENCE or TEST arguments, but '" + positional[0] + "' is given");
    }
    return options;
  }
  if (positional.size() != 2)
  {
    throw usageError(positional.empty() ? std::string("REFERENCE and TEST are needed")
                                        : "two images are needed, REFERENCE and TEST, but " +
                                            std::to_string(positional.size()) + " are given");
  }
  options.referenceFile = positional[0];
  options.testFile = positional[1];
  return options;
}

std::string
evalUsageText()
{
  return std::string(usageLines) +
         "\n"
         "Compares label images with reference label images (e.g. manual segmentations),\n"
         "label by label, and prints a tab-separated table on standard output:\n"
         "  subject label dice jaccard refVoxels testVoxels refVolumeMm3 testVolumeMm3 hd95Mm\n"
         "one row per label above 0 present in either image, in ascending order.\n"
         "Voxel values are labels truncated toward zero; both images must have the same size.\n"
         "hd95Mm is the symmetric 95th-percentile Hausdorff distance in mm (\"inf\" when the\n"
         "label is missing from one image).\n"
         "\n"
         "Options:\n"
         "  --list PAIRS.tsv  compare every pair of a tab-separated list whose header names the\n"
         "                    columns 'reference' and 'test' (and optionally 'subject'); relative\n"
         "                    paths are relative to the list's folder; blank lines and lines\n"
         "                    starting with '#' are ignored. The table is followed by one\n"
         "                    '# summary' line per label: mean ± sample sd of Dice and Jaccard.\n"
         "  --labels LIST     compare only these labels, e.g. 1,2 or 1,5-7\n"
         "  --help, -h        print this text\n"
         "  --version, -V     print the version\n"
         "An option may be given once; a repeated one is refused.\n"
         "\n"
         "Exit status: 0 done, 1 bad input or failure, 2 usage error.\n";
}

// Works in three stages: every pair is checked by its headers, then each is read and compared, and
// the table is printed at the end. Warnings go to `err` as they arise, and a fault ends the run
// with an exception.
void
runEvaluation(const evalOptions & options, std::ostream & out, std::ostream & err)
{
  std::vector<evalPair> pairs;
  if (options.listFile.empty())
  {
    // The one pair of the command line becomes a list of one, so both modes share the code below.
    // Its subject is the test image's name.
    evalPair pair;
    pair.subject = options.testFile;
    pair.reference = options.referenceFile;
    pair.test = options.testFile;
    pairs.push_back(pair);
  }
  else
  {
    pairs = readPairList(options.listFile);
  }
  for (const evalPair & pair : pairs)
  {
    const std::string place = placeOf(pair, options.listFile);
    // Only the headers (and the files' wholeness), so that every pair of a
    // list is checked before the first one is compared.
    const imageHeader reference = probeImageFile(pair.reference, place + "reference");
    const imageHeader test = probeImageFile(pair.test, place + "test image");
    // Sizes are compared before any voxels are, so a mismatch in the last pair of a long list
    // shows up at once and not after all the others were measured.
    if (reference.size != test.size)
    {
      throw MendError(sizeMismatch(pair, options.listFile, sizeText(test.size), sizeText(reference.size)));
    }
  }

  // The rows are gathered in memory, so a run that fails at a later pair leaves no half table on
  // `out`.
  std::ostringstream table;
  table << tableHeader;
  std::map<int, labelSamples> samples;
  for (const evalPair & pair : pairs)
  {
    const std::string place = placeOf(pair, options.listFile);
    const labelImage reference = readLabelImage(pair.reference, place + "reference", err);
    const labelImage test = readLabelImage(pair.test, place + "test image", err);
    // Checked again on the images themselves: the comparison uses what was read now, and a file
    // may have changed since its header was probed.
    if (reference.size != test.size)
    {
      throw MendError(sizeMismatch(pair, options.listFile, sizeText(test.size), sizeText(reference.size)));
    }
    for (unsigned d = 0; d < 3; ++d)
    {
      // The tolerance is relative to the reference: against 1 mm, a spacing of 1.000002 is
      // reported and 1.0000005 is not. A difference is only warned about, as the voxels still
      // correspond one to one.
      if (std::abs(reference.spacing[d] - test.spacing[d]) > 1e-6 * std::abs(reference.spacing[d]))
      {
        err << "evalMend: warning: " << place << "test image '" << pair.test << "' has the voxel spacing "
            << spacingText(test.spacing) << " but the reference '" << pair.reference << "' has "
            << spacingText(reference.spacing) << "; distances use the reference's" << std::endl;
        // One warning names all three spacings, so the remaining axes need no look.
        break;
      }
    }
    const std::string subject = tableCell(pair.subject);
    for (const labelMeasures & m : compareLabelImages(reference, test, options.labels))
    {
      table << subject << '\t' << m.label << '\t' << formatted("%.4f", m.dice) << '\t' << formatted("%.4f", m.jaccard)
            << '\t' << m.refVoxels << '\t' << m.testVoxels << '\t' << formatted("%.3f", m.refVolumeMm3) << '\t'
            << formatted("%.3f", m.testVolumeMm3) << '\t' << distanceText(m.hd95Mm) << '\n';
      // Indexing creates the label's entry at its first row. The label's n is thus the number of
      // rows it got, not the number of pairs in the list.
      samples[m.label].dice.push_back(m.dice);
      samples[m.label].jaccard.push_back(m.jaccard);
    }
  }
  if (!options.listFile.empty())
  {
    // The map is sorted by label, so the summary lines come out in ascending order whatever order
    // the pairs had.
    for (const auto & [label, values] : samples)
    {
      table << "# summary label " << label << ": dice " << meanAndSd(values.dice) << ", jaccard "
            << meanAndSd(values.jaccard) << " (n = " << values.dice.size() << ")\n";
    }
  }
  out << table.str() << std::flush;
}

// The three callables share `options` by reference: the first fills it from the command line, the
// last runs the evaluation with it, so the parse has to come first.
int
runEvalMend(int argc, const char * const argv[], std::ostream & out, std::ostream & err)
{
  evalOptions options;
  return runTool(
    "evalMend",
    out,
    err,
    [&]()
    {
      // Skips the program name. With an `argc` of 0 the min keeps the start of the range from
      // passing its end, and the argument list is empty.
      options = parseEvalCommandLine(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
      return toolRequest{ options.help, options.version };
    },
    [](std::ostream & help) { help << evalUsageText() << std::flush; },
    [&]() { runEvaluation(options, out, err); });
}

} // namespace mend
