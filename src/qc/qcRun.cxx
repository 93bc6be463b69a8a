// The qcMend commands: arguments, input checks, and the files they write.
#include "qc/qcRun.h"

#include "common/completeFile.h"
#include "common/filePaths.h"
#include "common/guardedRun.h"
#include "common/imageFiles.h"
#include "common/mendError.h"
#include "common/optionTable.h"
#include "common/sameFile.h"
#include "common/tsvTable.h"
#include "eval/evalRun.h"
#include "eval/labelOverlap.h"
#include "qc/cohortTable.h"
#include "qc/montage.h"
#include "qc/page.h"
#include "qc/plot.h"
#include "qc/report.h"
#include "qc/reportMarkdown.h"
#include "qc/volumeAgreement.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <sys/stat.h>

namespace mend
{

namespace
{

// Turns the qcMend command line into one of five commands (picture, report, table, page or plot)
// and runs it. runQcMend gives runTool three callbacks: parseQcCommandLine fills a qcArguments,
// qcUsageText supplies the help, and runQcCommand passes the filled arguments to the command's
// function. The command functions share one order: count the files, check the outputs, read the
// inputs, make the result in memory, then write it. Wrong arguments are thrown as usageError,
// unusable files or data as MendError. commands() decides which options a command accepts, so a
// new option must be entered there as well as in the parser.
const char * const usageLines =
  "Usage: qcMend picture IMAGE HOST CORRECTED OUTPUT.png [--manual MANUAL] [--labels LIST] [--size PIXELS]\n"
  "                      [--title TEXT] [--dice L=HOST,CORRECTED]...\n"
  "       qcMend report OUTPUT.tsv HOST_EVAL.tsv CORRECTED_EVAL.tsv [HOST_EVAL.tsv CORRECTED_EVAL.tsv]...\n"
  "                     [--fold NAME]... [--volumes VOLUMES.tsv] [--markdown REPORT.md] [--plot FILE]...\n"
  "       qcMend table OUTPUT.tsv HOST_EVAL.tsv CORRECTED_EVAL.tsv [--pictures DIR] [--subject NAME]...\n"
  "                    [--fold-of SUBJECT=FOLD]...\n"
  "       qcMend page OUTPUT.html TABLE.tsv [--plot FILE]...\n"
  "       qcMend plot OUTPUT.png HOST_EVAL.tsv CORRECTED_EVAL.tsv --kind dice|volume --label L [--size PIXELS]\n";

// The name is compared with the first positional argument; an option that is given but missing
// from the list is refused, even though the shared option table knows it.
struct commandShape
{
  const char * name;
  std::vector<std::string> options; ///< the options of this command
};

// The list is built on the first call and returned by reference, so the begin() and end() that
// parseQcCommandLine takes from two separate calls belong to the same vector, and the iterator it
// finds stays valid.
const std::vector<commandShape> &
commands()
{
  static const std::vector<commandShape> shapes{ { "picture",
                                                   { "--manual", "--labels", "--size", "--title", "--dice" } },
                                                 { "report", { "--fold", "--volumes", "--markdown", "--plot" } },
                                                 { "table", { "--pictures", "--subject", "--fold-of" } },
                                                 { "page", { "--plot" } },
                                                 { "plot", { "--kind", "--label", "--size" } } };
  return shapes;
}

// "L=HOST,CORRECTED": a label above 0 and two Dice values from 0 to 1.
std::pair<int, std::array<double, 2>>
parseDiceOption(const std::string & text)
{
  // Returns the error instead of throwing it, so that the throw stands visibly at each place that
  // refuses the text.
  const auto refuse = [&](const std::string & why) { return usageError("--dice '" + oneLine(text) + "': " + why); };
  const std::size_t equals = text.find('=');
  // The comma is looked for after the equals sign. In "1=0.8123,0.9051" equals is 1 and comma is
  // 8, which gives the label "1" and the values "0.8123" and "0.9051". "1,2=0.5" has no comma
  // after its equals sign and is refused.
  const std::size_t comma = text.find(',', equals == std::string::npos ? 0 : equals);
  if (equals == std::string::npos || comma == std::string::npos)
  {
    throw refuse("give LABEL=HOST,CORRECTED, e.g. 1=0.8123,0.9051");
  }
  const std::string labelText = text.substr(0, equals);
  // The order of the tests matters: at most ten characters, all of them digits, keep std::stoll
  // from throwing, since 9999999999 fits a long long. The last test then keeps the label within a
  // 32-bit int, which the cast at the end relies on. Leading zeros pass, so "01" is label 1.
  if (labelText.empty() || labelText.size() > 10 || labelText.find_first_not_of("0123456789") != std::string::npos ||
      std::stoll(labelText) < 1 || std::stoll(labelText) > 2147483647)
  {
    throw refuse("'" + labelText + "' is not a label above 0");
  }
  std::array<double, 2> dice{ { 0.0, 0.0 } };
  const std::array<std::string, 2> values{ { text.substr(equals + 1, comma - equals - 1), text.substr(comma + 1) } };
  for (std::size_t k = 0; k < 2; ++k)
  {
    const std::string & value = values[k];
    char * end = nullptr;
    errno = 0;
    // The character test keeps out forms that strtod would accept, such as "nan", "inf",
    // hexadecimal numbers and leading spaces. A value it refuses becomes -1.0, which fails the
    // range test below.
    dice[k] = value.empty() || value.find_first_not_of("0123456789.eE+-") != std::string::npos
                ? -1.0
                : std::strtod(value.c_str(), &end);
    // The end pointer must have reached the end of the text: for "1e" strtod reads the 1 and
    // stops, so the rest counts as an error. A second comma lands in the second value and is
    // refused by the character test.
    if (value.empty() || errno != 0 || end != value.c_str() + value.size() || !(dice[k] >= 0.0 && dice[k] <= 1.0))
    {
      throw refuse("'" + value + "' is not a Dice value from 0 to 1");
    }
  }
  return { static_cast<int>(std::stoll(labelText)), dice };
}

// For commands with a fixed number of files. The names go into the message as they stand, so they
// should list as many files as count says. runReport has its own test because its number of pairs
// is open.
void
requireFiles(const qcArguments & arguments, const std::string & names, std::size_t count)
{
  if (arguments.files.size() != count)
  {
    throw usageError(arguments.command + " needs " + names + ", but " + std::to_string(arguments.files.size()) +
                     (arguments.files.size() == 1 ? " file is" : " files are") + " given");
  }
}

// Before any input is read: a missing folder would show only at the write
// (for a picture as the PNG library's bare "Problem while opening the
// file."), and an output over an input would destroy it.
void
requireOutputFiles(const std::vector<runFile> & outputs, const std::vector<runFile> & inputs)
{
  for (const runFile & output : outputs)
  {
    struct stat status;
    // An empty fault text means that the output can be used. A name without a last part, or one
    // that stat finds to be a folder, is refused at once; otherwise outputFolderFault looks at the
    // folder that is to hold the file. A failing stat is no fault by itself, because a new output
    // does not exist yet.
    const std::string fault =
      baseNameOf(output.name).empty() || (stat(output.name.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        ? std::string("it is a folder, not a file")
        : outputFolderFault(output.name);
    if (!fault.empty())
    {
      throw MendError("cannot write '" + output.name + "': " + fault);
    }
  }
  // Called with the whole lists once the outputs have passed one by one, since a report can have
  // three outputs to hold against all its inputs.
  requireSeparateOutputs(inputs, outputs);
}

// A warning from the conversion goes to err and the run goes on with the converted labels; the
// text stays empty when there is nothing to warn of.
labelImage
labelsOf(const Volume & volume, const std::string & fileName, std::ostream & err)
{
  std::string warning;
  labelImage image = toLabelImage(volume, fileName, &warning);
  if (!warning.empty())
  {
    err << "qcMend: warning: " << warning << std::endl;
  }
  return image;
}

// The host segmentation is the reference: the other volumes must have its size, and the spacing
// and orientation of the picture are taken from it. The rows are the labels found in the
// segmentations, narrowed by --labels.
void
runPicture(const qcArguments & arguments, std::ostream & err)
{
  requireFiles(arguments, "IMAGE, HOST, CORRECTED and OUTPUT.png", 4);
  const std::string & imageFile = arguments.files[0];
  const std::string & hostFile = arguments.files[1];
  const std::string & correctedFile = arguments.files[2];
  const std::string & outputFile = arguments.files[3];
  const std::string & manualFile = arguments.manualFile;
  const std::vector<std::array<int, 2>> & ranges = arguments.labels;
  std::vector<runFile> inputs{ { "image", imageFile },
                               { "host segmentation", hostFile },
                               { "corrected segmentation", correctedFile } };
  if (!manualFile.empty())
  {
    inputs.push_back({ "manual segmentation", manualFile });
  }
  requireOutputFiles({ { "output", outputFile } }, inputs);

  const VolumePointer host = readVolume(hostFile, "host segmentation");
  const VolumePointer image = readVolume(imageFile, "image");
  const VolumePointer corrected = readVolume(correctedFile, "corrected segmentation");
  // Stays null without --manual, and the later steps test this pointer, not the file name, to
  // decide whether there is a manual segmentation.
  VolumePointer manual;
  if (!manualFile.empty())
  {
    manual = readVolume(manualFile, "manual segmentation");
  }
  // Compares the voxel counts along the axes. The copy of the intensities further down depends on
  // it: it takes as many voxels from the image as the host has labels, and would run past the
  // buffer of a smaller image.
  const auto requireHostSize = [&](const Volume & other, const std::string & what, const std::string & fileName)
  {
    if (other.GetLargestPossibleRegion().GetSize() != host->GetLargestPossibleRegion().GetSize())
    {
      throw MendError(what + " '" + fileName + "' is " + sizeText(other) + " but the host segmentation '" + hostFile +
                      "' is " + sizeText(*host));
    }
  };
  requireHostSize(*image, "image", imageFile);
  requireHostSize(*corrected, "corrected segmentation", correctedFile);
  if (manual)
  {
    requireHostSize(*manual, "manual segmentation", manualFile);
  }

  const labelImage hostLabels = labelsOf(*host, hostFile, err);
  const labelImage correctedLabels = labelsOf(*corrected, correctedFile, err);
  labelImage manualLabels;
  if (manual)
  {
    manualLabels = labelsOf(*manual, manualFile, err);
  }
  // A set, so that a label found in several segmentations gives one row and the rows come in
  // rising order: host and corrected with 1 and 3, manual with 2 and 3, give 1, 2, 3.
  std::set<int> present;
  for (int label : labelsPresent(hostLabels, correctedLabels))
  {
    present.insert(label);
  }
  if (manual)
  {
    // labelsPresent takes two images; passing the manual one twice gives the labels of that image
    // alone.
    for (int label : labelsPresent(manualLabels, manualLabels))
    {
      present.insert(label);
    }
  }
  std::vector<int> labels;
  for (int label : present)
  {
    // Without --labels everything present is chosen. Otherwise a label needs to lie in one range,
    // both ends included: with 1,5-7 label 6 gets a row and label 4 does not. A listed label that
    // no segmentation holds is passed over, and it becomes an error only if no label is left.
    bool chosen = ranges.empty();
    for (const auto & range : ranges)
    {
      chosen = chosen || (label >= range[0] && label <= range[1]);
    }
    if (chosen)
    {
      labels.push_back(label);
    }
  }
  if (labels.empty())
  {
    throw MendError(ranges.empty()
                      ? "no label above 0 in the host segmentation '" + hostFile + "' or the corrected segmentation '" +
                          correctedFile + "'" + (manual ? " or the manual segmentation '" + manualFile + "'" : "")
                      : "none of the labels " + arguments.labelsText + " is in the host segmentation '" + hostFile +
                          "', the corrected segmentation '" + correctedFile + "'" +
                          (manual ? " or the manual segmentation '" + manualFile + "'" : ""));
  }

  qcImages images;
  images.size = hostLabels.size;
  images.spacing = hostLabels.spacing;
  // Copies the host's direction matrix element by element into plain arrays, the form in which
  // patientAxesOf takes it.
  std::array<std::array<double, 3>, 3> direction;
  for (unsigned r = 0; r < 3; ++r)
  {
    for (unsigned c = 0; c < 3; ++c)
    {
      direction[r][c] = host->GetDirection()[r][c];
    }
  }
  images.axes = patientAxesOf(direction);
  const std::size_t count = hostLabels.labels.size();
  images.intensities.assign(image->GetBufferPointer(), image->GetBufferPointer() + count);
  // These are pointers to the label images of this function, which must stay alive until
  // drawMontage has returned. A null manual pointer stands for a run without a manual
  // segmentation.
  images.host = &hostLabels;
  images.corrected = &correctedLabels;
  images.manual = manual ? &manualLabels : nullptr;
  montageText text;
  text.title = arguments.title;
  for (const auto & [label, dice] : arguments.dice)
  {
    // A Dice value is written into its label's row, so one for a label without a row is reported
    // and dropped; the picture is still made.
    if (std::find(labels.begin(), labels.end(), label) == labels.end())
    {
      err << "qcMend: warning: --dice names label " << label << ", which has no row in the picture" << std::endl;
      continue;
    }
    text.dice[label] = dice;
  }
  // The montage is complete in memory before writePng is entered, so a failure while drawing does
  // not touch the output file.
  writePng(drawMontage(images, labels, arguments.pixels, text), outputFile);
}

// Gives one name per pair of tables, in the order of the pairs. Without --fold they are numbered
// from 1, so three pairs are "1", "2" and "3".
std::vector<std::string>
foldNames(const qcArguments & arguments, std::size_t folds)
{
  std::vector<std::string> names = arguments.folds;
  if (names.empty())
  {
    for (std::size_t f = 1; f <= folds; ++f)
    {
      names.push_back(std::to_string(f));
    }
    return names;
  }
  if (names.size() != folds)
  {
    throw usageError(std::to_string(names.size()) + " --fold names for " + std::to_string(folds) +
                     (folds == 1 ? " pair" : " pairs") + " of tables: give one name per pair, or none");
  }
  std::set<std::string> seen;
  for (const std::string & name : names)
  {
    // "all" is kept for the pooled rows, and a tab or line break in a name would split a row of
    // the tab-separated output.
    if (name.empty() || name == "all" || name.find_first_of("\t\n\r") != std::string::npos)
    {
      throw usageError("--fold '" + oneLine(name) +
                       "': a fold name must not be empty, 'all' (the pooled rows) or hold tabs or line breaks");
    }
    // insert reports whether the name was new. Two folds with the same name could not be told
    // apart in the report.
    if (!seen.insert(name).second)
    {
      throw usageError("--fold '" + name + "' is given twice");
    }
  }
  return names;
}

void
runReport(const qcArguments & arguments)
{
  // One output and two tables per pair make an odd number of at least 3. Five files are two folds;
  // four would leave a table without its partner.
  if (arguments.files.size() < 3 || arguments.files.size() % 2 != 1)
  {
    throw usageError("report needs OUTPUT.tsv and pairs of HOST_EVAL.tsv CORRECTED_EVAL.tsv, but " +
                     std::to_string(arguments.files.size()) +
                     (arguments.files.size() == 1 ? " file is" : " files are") + " given");
  }
  const std::size_t count = (arguments.files.size() - 1) / 2;
  const std::vector<std::string> names = foldNames(arguments, count);
  // The volumes are read (and so required) only for the outputs that show them.
  const evalColumns columns =
    arguments.volumesFile.empty() && arguments.markdownFile.empty() ? evalColumns::overlap : evalColumns::withVolumes;
  std::vector<runFile> inputs;
  for (std::size_t f = 0; f < count; ++f)
  {
    // File 0 is the output, so pair f starts at 1 + 2 * f: the second pair (f = 1) is files 3 and
    // 4, host first and corrected second.
    inputs.push_back({ "host table", arguments.files[1 + 2 * f] });
    inputs.push_back({ "corrected table", arguments.files[2 + 2 * f] });
  }
  std::vector<runFile> outputs{ { "output", arguments.files[0] } };
  if (!arguments.volumesFile.empty())
  {
    outputs.push_back({ "--volumes output", arguments.volumesFile });
  }
  if (!arguments.markdownFile.empty())
  {
    outputs.push_back({ "--markdown output", arguments.markdownFile });
  }
  requireOutputFiles(outputs, inputs);
  std::vector<foldTables> folds(count);
  for (std::size_t f = 0; f < count; ++f)
  {
    folds[f].name = names[f];
    folds[f].hostFile = arguments.files[1 + 2 * f];
    folds[f].correctedFile = arguments.files[2 + 2 * f];
    folds[f].host = readEvalTable(folds[f].hostFile, columns);
    folds[f].corrected = readEvalTable(folds[f].correctedFile, columns);
  }
  // Every text is made before the first is written: bad input leaves no file.
  const std::string table = reportTable(folds);
  std::string volumes;
  std::string markdown;
  // Both texts come from the same paired rows and are made together, even if one of them was asked
  // for; the tests on the file names below decide which are written.
  if (columns == evalColumns::withVolumes)
  {
    const std::vector<foldLabelPairs> rows = reportPairs(folds);
    volumes = volumeTable(rows);
    markdown = reportMarkdown(rows, arguments.plots);
  }
  writeTextFileCompletely(arguments.files[0], table);
  if (!arguments.volumesFile.empty())
  {
    writeTextFileCompletely(arguments.volumesFile, volumes);
  }
  if (!arguments.markdownFile.empty())
  {
    writeTextFileCompletely(arguments.markdownFile, markdown);
  }
}

// Passes the command's options on unchanged: the --subject names become the unmeasured subjects,
// and the --fold-of pairs give the folds. The table text is made before the write function is
// entered, so a bad input does not touch an existing output.
void
runTable(const qcArguments & arguments)
{
  requireFiles(arguments, "OUTPUT.tsv, HOST_EVAL.tsv and CORRECTED_EVAL.tsv", 3);
  requireOutputFiles({ { "output", arguments.files[0] } },
                     { { "host table", arguments.files[1] }, { "corrected table", arguments.files[2] } });
  cohortInputs inputs;
  inputs.host = readCohortEvalTable(arguments.files[1]);
  inputs.corrected = readCohortEvalTable(arguments.files[2]);
  inputs.pictureFolder = arguments.pictureFolder;
  inputs.unmeasured = arguments.subjects;
  inputs.foldOf = arguments.foldOf;
  writeTextFileCompletely(arguments.files[0], cohortTable(inputs));
}

void
runPlot(const qcArguments & arguments)
{
  requireFiles(arguments, "OUTPUT.png, HOST_EVAL.tsv and CORRECTED_EVAL.tsv", 3);
  // Label 0 means that --label was not given; the parser accepts 1 and above, so the option itself
  // cannot produce it.
  if (arguments.plotKind.empty() || arguments.label == 0)
  {
    throw usageError("plot needs --kind (dice or volume) and --label");
  }
  requireOutputFiles({ { "output", arguments.files[0] } },
                     { { "host table", arguments.files[1] }, { "corrected table", arguments.files[2] } });
  const bool volume = arguments.plotKind == "volume";
  // Wraps the single pair as a fold named "1", the same name foldNames gives a first pair by
  // default, so that the plot can use the report's functions for reading and pairing.
  foldTables tables;
  tables.name = "1";
  tables.hostFile = arguments.files[1];
  tables.correctedFile = arguments.files[2];
  // The volume columns are asked for only when they will be plotted, so a Dice plot does not
  // require them.
  tables.host = readEvalTable(tables.hostFile, volume ? evalColumns::withVolumes : evalColumns::overlap);
  tables.corrected = readEvalTable(tables.correctedFile, volume ? evalColumns::withVolumes : evalColumns::overlap);
  const std::map<int, labelPairs> labels = pairRows(tables.host, tables.corrected);
  const auto found = labels.find(arguments.label);
  // The label may be missing altogether or be there without a pair. Both stop here, so the figure
  // functions get at least one point.
  if (found == labels.end() || found->second.pairs.empty())
  {
    throw MendError("label " + std::to_string(arguments.label) + ": no subject is in both '" + tables.hostFile +
                    "' and '" + tables.correctedFile + "' with that label");
  }
  const std::vector<pairedRow> & pairs = found->second.pairs;
  if (volume)
  {
    // Done for the volume plot alone, because the tables of a Dice plot were read without the
    // volume columns this check needs.
    requireSameManualVolumes({ &tables, arguments.label, found->second });
  }
  const plotFigure figure = volume ? volumeFigure(arguments.label, pairs) : diceFigure(arguments.label, pairs);
  writePng(drawPlot(figure, arguments.pixels), arguments.files[0]);
}

// Reading, parsing and building the page all happen while the arguments of the write call are
// evaluated, so a table that cannot be parsed stops the run before the output is opened. The
// --plot names go into the page as given; they are not opened here.
void
runPage(const qcArguments & arguments)
{
  requireFiles(arguments, "OUTPUT.html and TABLE.tsv", 2);
  const std::string & tableFile = arguments.files[1];
  requireOutputFiles({ { "output", arguments.files[0] } }, { { "table", tableFile } });
  writeTextFileCompletely(arguments.files[0],
                          pageHtml(parsePageTable(readTableText(tableFile, "table"), tableFile), arguments.plots));
}

} // namespace

// Works in stages whose order matters: split the arguments, answer help or version, find the
// command, refuse options it does not take, then read the values. A wrong option is therefore
// reported before a bad value, and numbers can depend on the command, as --size does.
qcArguments
parseQcCommandLine(const std::vector<std::string> & args)
{
  // One table holds the options of every command; each command then takes
  // only its own. The values are read once the command is known, so that an
  // option of another command is named as such.
  optionTable table;
  // Option name to its values in the order given. An option from the first list below has one
  // value, which is why front() is enough for it; those from the second list may have several.
  std::map<std::string, std::vector<std::string>> given;
  for (const char * name :
       { "--manual", "--labels", "--size", "--pictures", "--volumes", "--markdown", "--kind", "--label", "--title" })
  {
    // The name is captured by value because the loop variable changes; it points to a string
    // literal, which lasts as long as the program. The map is captured by reference and is filled
    // during table.parse.
    table.add(name, [&given, name](const std::string & text) { given[name].push_back(text); });
  }
  for (const char * name : { "--fold", "--subject", "--plot", "--dice", "--fold-of" })
  {
    table.addRepeatable(name, [&given, name](const std::string & text) { given[name].push_back(text); });
  }
  // The option table expects arguments as main gets them, so a program name goes first. The
  // pointers remain valid because args is not changed while they are in use.
  std::vector<const char *> argv{ "qcMend" };
  for (const std::string & arg : args)
  {
    argv.push_back(arg.c_str());
  }
  const parsedCommandLine parsed = table.parse(static_cast<int>(argv.size()), argv.data());
  qcArguments arguments;
  arguments.help = parsed.help;
  arguments.version = parsed.version;
  // Returns before a command is asked for, so "qcMend --help" works alone, and values given beside
  // it are not checked.
  if (arguments.help || arguments.version)
  {
    return arguments;
  }
  if (parsed.positional.empty())
  {
    throw usageError("a command is needed: picture, report, table, page or plot");
  }
  arguments.command = parsed.positional[0];
  arguments.files.assign(parsed.positional.begin() + 1, parsed.positional.end());
  const auto shape = std::find_if(
    commands().begin(), commands().end(), [&](const commandShape & s) { return arguments.command == s.name; });
  if (shape == commands().end())
  {
    throw usageError("unknown command '" + arguments.command + "': picture, report, table, page or plot");
  }
  // Must come before the lookups with given[...] further down: those add an entry for a missing
  // option, which would then look like one the user gave. The map is sorted, so of two wrong
  // options the first by name is reported.
  for (const auto & [name, values] : given)
  {
    if (std::find(shape->options.begin(), shape->options.end(), name) == shape->options.end())
    {
      throw usageError("unknown option '" + name + "' for " + arguments.command);
    }
  }
  if (given.count("--manual") != 0)
  {
    arguments.manualFile = readFileName("--manual", given["--manual"].front());
  }
  if (given.count("--labels") != 0)
  {
    arguments.labelsText = given["--labels"].front();
    arguments.labels = parseLabelList(arguments.labelsText).ranges;
  }
  // A plot has a default size and limits of its own. The default is set first so that --size can
  // replace it; for the other commands the value qcArguments starts with stays.
  const bool plot = arguments.command == "plot";
  if (plot)
  {
    arguments.pixels = 480;
  }
  if (given.count("--size") != 0)
  {
    arguments.pixels = plot ? static_cast<int>(readWholeNumber("--size", given["--size"].front(), 360, 2000))
                            : static_cast<int>(readWholeNumber("--size", given["--size"].front(), 32, 1024));
  }
  if (given.count("--volumes") != 0)
  {
    arguments.volumesFile = readFileName("--volumes", given["--volumes"].front());
  }
  if (given.count("--markdown") != 0)
  {
    arguments.markdownFile = readFileName("--markdown", given["--markdown"].front());
  }
  if (given.count("--plot") != 0)
  {
    // In a report the pictures appear in the Markdown text alone, so --plot without --markdown
    // would have no effect. The page command takes --plot without this condition.
    if (arguments.command == "report" && arguments.markdownFile.empty())
    {
      throw usageError("--plot shows a picture in the --markdown report: give --markdown too");
    }
    for (const std::string & name : given["--plot"])
    {
      arguments.plots.push_back(readFileName("--plot", name));
    }
  }
  if (given.count("--kind") != 0)
  {
    arguments.plotKind = given["--kind"].front();
    if (arguments.plotKind != "dice" && arguments.plotKind != "volume")
    {
      throw usageError("--kind must be dice or volume, not '" + oneLine(arguments.plotKind) + "'");
    }
  }
  if (given.count("--label") != 0)
  {
    arguments.label = static_cast<int>(readWholeNumber("--label", given["--label"].front(), 1, 2147483647));
  }
  if (given.count("--title") != 0)
  {
    arguments.title = given["--title"].front();
  }
  // The lookup adds an empty list if the option was not given, so the loop simply does nothing;
  // the erase after it removes the entry again.
  for (const std::string & text : given["--dice"])
  {
    const auto [label, dice] = parseDiceOption(text);
    // emplace does not replace an existing entry, so a second --dice for a label is found here
    // instead of one value silently winning.
    if (!arguments.dice.emplace(label, dice).second)
    {
      throw usageError("--dice names label " + std::to_string(label) + " twice");
    }
  }
  given.erase("--dice");
  std::set<std::string> folded;
  for (const std::string & text : given["--fold-of"])
  {
    // Splits at the last equals sign, so a subject's name may contain one but a fold's may not:
    // "a=b=2" is subject "a=b" in fold "2".
    const std::size_t equals = text.rfind('=');
    // Without an equals sign both halves are left empty and the test below refuses the text
    // together with "=2" and "a=".
    const std::string subject = equals == std::string::npos ? std::string() : text.substr(0, equals);
    const std::string fold = equals == std::string::npos ? std::string() : text.substr(equals + 1);
    if (subject.empty() || fold.empty() || text.find_first_of("\t\n\r") != std::string::npos)
    {
      throw usageError("--fold-of '" + oneLine(text) +
                       "': give SUBJECT=FOLD, neither empty nor holding tabs or line breaks");
    }
    if (!folded.insert(subject).second)
    {
      throw usageError("--fold-of names subject '" + subject + "' twice");
    }
    arguments.foldOf.push_back({ { subject, fold } });
  }
  given.erase("--fold-of");
  if (given.count("--fold") != 0)
  {
    // Taken over unchecked, because the names have to be compared with the number of table pairs;
    // foldNames does both checks when the report runs.
    arguments.folds = given["--fold"];
  }
  if (given.count("--pictures") != 0)
  {
    arguments.pictureFolder = given["--pictures"].front();
  }
  if (given.count("--subject") != 0)
  {
    for (const std::string & name : given["--subject"])
    {
      // the name becomes a cell of the table and the name of the picture's file
      if (name.empty() || name.find_first_of("\t\n\r") != std::string::npos)
      {
        throw usageError("--subject '" + oneLine(name) +
                         "': a subject name must not be empty or hold tabs or line breaks");
      }
      arguments.subjects.push_back(name);
    }
  }
  return arguments;
}

// The numbers and option names in this text are written by hand. The plot's default of 480 and its
// limits 360 to 2000 repeat values in parseQcCommandLine, and the options repeat commands(), so a
// change there has to be made here too.
std::string
qcUsageText()
{
  return std::string(usageLines) +
         "\n"
         "Quality checks of corrected segmentations:\n"
         "  picture  a PNG montage through each label's centre (axial, coronal, sagittal; one row\n"
         "           per label): the image in grey (1st-99th percentile), the host outline in\n"
         "           yellow, the corrected outline in cyan, gained voxels green, lost voxels red,\n"
         "           the manual outline in magenta.\n"
         "           --manual MANUAL   the manual segmentation, outlined too\n"
         "           --labels LIST     only these labels, e.g. 1,2 or 1,5-7 (default: every label\n"
         "                             above 0 in host, corrected or manual)\n"
         "           --size PIXELS     the side of each view (default 192)\n"
         "           --title TEXT      a line of text above the rows (e.g. the subject's name)\n"
         "           --dice L=HOST,CORRECTED\n"
         "                             label L's Dice against the manual, written in its row's\n"
         "                             caption (repeatable; e.g. 1=0.8123,0.9051)\n"
         "  report   from evalMend tables (evalMend --list output) of the host and the corrected\n"
         "           segmentations, one pair per fold: per fold and label, and over all folds,\n"
         "           mean Dice and HD95 of both, the mean paired change with its sd and 95% t\n"
         "           interval, and how many subjects improved.\n"
         "           --fold NAME       the name of each pair, in order (default 1, 2, ...)\n"
         "           --volumes FILE    also the volume agreement with the manual volumes: per fold\n"
         "                             and label, Pearson's r, mean difference and relative error\n"
         "           --markdown FILE   also the report as Markdown: the gain over all folds, the\n"
         "                             volume agreement, the gain per fold\n"
         "           --plot FILE       a picture shown at the end of the Markdown report, its path\n"
         "                             relative to the report (repeatable)\n"
         "  table    the table for 'page' from the evalMend tables of one cohort: subject,\n"
         "           picture, fold, and per label L dice_host_L, dice_corrected_L, dice_change_L,\n"
         "           hd95_host_L, hd95_corrected_L, hd95_change_L, volume_manual_L, volume_host_L,\n"
         "           volume_corrected_L.\n"
         "           --pictures DIR    the pictures' folder, relative to the page (DIR/SUBJECT.png)\n"
         "           --subject NAME    a subject the tables do not hold (no manual labels): a row\n"
         "                             with its picture and no Dice, after the others (repeatable)\n"
         "           --fold-of SUBJECT=FOLD\n"
         "                             the fold the subject was held out in (repeatable)\n"
         "  page     one HTML file with a thumbnail per subject and a table sorted by a click on\n"
         "           a column header (a second click reverses), a pass/fail decision and a note per\n"
         "           subject saved as qc-decisions.tsv, and legends of the colours and columns.\n"
         "           --plot FILE       a picture shown under the table, its path relative to the\n"
         "                             page (repeatable: 'plot' writes them)\n"
         "  plot     a PNG plot of one label from the evalMend tables of the host and the corrected\n"
         "           segmentations: corrected against host Dice per subject (--kind dice), or the\n"
         "           Bland-Altman plot of the volumes against the manual ones (--kind volume).\n"
         "           --kind KIND       dice or volume\n"
         "           --label L         the label\n"
         "           --size PIXELS     the side of the square plot, 360 to 2000 (default 480)\n"
         "\n"
         "The command is the first argument; options may come before, between or after the files,\n"
         "as --name value or --name=value. An option may be given once (--fold once per pair,\n"
         "--subject and --fold-of for each subject, --dice for each label, --plot for each picture).\n"
         "  -h, --help     print this text\n"
         "  -V, --version  print the version\n"
         "\n"
         "Exit status: 0 done, 1 bad input or failure, 2 usage error.\n";
}

// The parser has already refused unknown names, so the last branch stands for page. A command
// added to commands() without a branch here would run as page. runPicture alone takes err, for its
// warnings.
void
runQcCommand(const qcArguments & arguments, std::ostream & err)
{
  if (arguments.command == "picture")
  {
    runPicture(arguments, err);
  }
  else if (arguments.command == "report")
  {
    runReport(arguments);
  }
  else if (arguments.command == "table")
  {
    runTable(arguments);
  }
  else if (arguments.command == "plot")
  {
    runPlot(arguments);
  }
  else
  {
    runPage(arguments);
  }
}

int
runQcMend(int argc, const char * const argv[], std::ostream & out, std::ostream & err)
{
  // Shared by the callbacks through references: the first fills it and the last reads it, so
  // parsing has to come before the run.
  qcArguments arguments;
  return runTool(
    "qcMend",
    out,
    err,
    [&]()
    {
      // Skips the program name. The min keeps the start from passing the end when argc is 0, which
      // then gives an empty list; with argc 3 the two arguments after the name are copied.
      arguments = parseQcCommandLine(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
      return toolRequest{ arguments.help, arguments.version };
    },
    [](std::ostream & help) { help << qcUsageText() << std::flush; },
    [&]() { runQcCommand(arguments, err); });
}

} // namespace mend
