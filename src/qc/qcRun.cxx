// The qcMend commands: arguments, input checks, and the files they write.
#include "qc/qcRun.h"

#include "common/completeFile.h"
#include "common/imageFiles.h"
#include "common/labelList.h"
#include "eval/labelOverlap.h"
#include "qc/montage.h"
#include "qc/page.h"
#include "qc/report.h"
#include "version.h"

#include <algorithm>
#include <fstream>
#include <new>
#include <set>
#include <sstream>

namespace mend
{

namespace
{

const char * const usageLines =
  "Usage: qcMend picture IMAGE HOST CORRECTED OUTPUT.png [--manual MANUAL] [--labels LIST] [--size PIXELS]\n"
  "       qcMend report OUTPUT.tsv HOST_EVAL.tsv CORRECTED_EVAL.tsv [HOST_EVAL.tsv CORRECTED_EVAL.tsv]...\n"
  "                     [--fold NAME]...\n"
  "       qcMend table OUTPUT.tsv HOST_EVAL.tsv CORRECTED_EVAL.tsv [--pictures DIR]\n"
  "       qcMend page OUTPUT.html TABLE.tsv\n";

struct commandShape
{
  const char * name;
  std::vector<std::string> options;    ///< options that take a value
  std::vector<std::string> repeatable; ///< of those, the ones that may be given more than once
};

const std::vector<commandShape> &
commands()
{
  static const std::vector<commandShape> shapes{ { "picture", { "--manual", "--labels", "--size" }, {} },
                                                 { "report", { "--fold" }, { "--fold" } },
                                                 { "table", { "--pictures" }, {} },
                                                 { "page", {}, {} } };
  return shapes;
}

std::string
oneLine(std::string text)
{
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::replace(text.begin(), text.end(), '\t', ' ');
  while (!text.empty() && text.back() == ' ')
  {
    text.pop_back();
  }
  return text;
}

std::string
option(const qcArguments & arguments, const std::string & name, const std::string & fallback = "")
{
  const auto found = arguments.options.find(name);
  return found == arguments.options.end() ? fallback : found->second.front();
}

void
requireFiles(const qcArguments & arguments, const std::string & names, std::size_t count)
{
  if (arguments.files.size() != count)
  {
    throw qcUsageError(arguments.command + " needs " + names + ", but " + std::to_string(arguments.files.size()) +
                       (arguments.files.size() == 1 ? " file is" : " files are") + " given");
  }
}

VolumePointer
readImage(const std::string & fileName, const std::string & what)
{
  // The one read every tool uses: the file is checked whole, 3-D and scalar first.
  return readVolume(fileName, what);
}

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

void
runPicture(const qcArguments & arguments, std::ostream & err)
{
  requireFiles(arguments, "IMAGE, HOST, CORRECTED and OUTPUT.png", 4);
  const std::string & imageFile = arguments.files[0];
  const std::string & hostFile = arguments.files[1];
  const std::string & correctedFile = arguments.files[2];
  const std::string & outputFile = arguments.files[3];
  const std::string manualFile = option(arguments, "--manual");
  int pixels = 192;
  if (arguments.options.count("--size") != 0)
  {
    const std::string text = option(arguments, "--size");
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(text) < 32 || std::stoi(text) > 1024)
    {
      throw qcUsageError("--size '" + text + "' is not a whole number of pixels from 32 to 1024");
    }
    pixels = std::stoi(text);
  }
  std::vector<std::array<int, 2>> ranges;
  if (arguments.options.count("--labels") != 0)
  {
    const std::string text = option(arguments, "--labels");
    try
    {
      ranges = parseLabelRanges(text, 1, 2147483647, 10);
    }
    catch (const labelListError & error)
    {
      throw qcUsageError("--labels '" + text + "': '" + error.item() +
                         "' is not a label above 0 or a range such as 5-7");
    }
  }

  const VolumePointer host = readImage(hostFile, "host segmentation");
  const VolumePointer image = readImage(imageFile, "image");
  const VolumePointer corrected = readImage(correctedFile, "corrected segmentation");
  VolumePointer manual;
  if (!manualFile.empty())
  {
    manual = readImage(manualFile, "manual segmentation");
  }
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
  std::set<int> present;
  for (int label : labelsPresent(hostLabels, correctedLabels))
  {
    present.insert(label);
  }
  if (manual)
  {
    for (int label : labelsPresent(manualLabels, manualLabels))
    {
      present.insert(label);
    }
  }
  std::vector<int> labels;
  for (int label : present)
  {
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
                      : "none of the labels " + option(arguments, "--labels") + " is in the host segmentation '" +
                          hostFile + "', the corrected segmentation '" + correctedFile + "'" +
                          (manual ? " or the manual segmentation '" + manualFile + "'" : ""));
  }

  qcImages images;
  images.size = hostLabels.size;
  images.spacing = hostLabels.spacing;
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
  images.host = &hostLabels;
  images.corrected = &correctedLabels;
  images.manual = manual ? &manualLabels : nullptr;
  writePng(drawMontage(images, labels, pixels), outputFile);
}

std::vector<std::string>
foldNames(const qcArguments & arguments, std::size_t folds)
{
  std::vector<std::string> names;
  const auto given = arguments.options.find("--fold");
  if (given == arguments.options.end())
  {
    for (std::size_t f = 1; f <= folds; ++f)
    {
      names.push_back(std::to_string(f));
    }
    return names;
  }
  names = given->second;
  if (names.size() != folds)
  {
    throw qcUsageError(std::to_string(names.size()) + " --fold names for " + std::to_string(folds) +
                       (folds == 1 ? " pair" : " pairs") + " of tables: give one name per pair, or none");
  }
  std::set<std::string> seen;
  for (const std::string & name : names)
  {
    if (name.empty() || name == "all" || name.find_first_of("\t\n\r") != std::string::npos)
    {
      throw qcUsageError("--fold '" + oneLine(name) +
                         "': a fold name must not be empty, 'all' (the pooled rows) or hold tabs or line breaks");
    }
    if (!seen.insert(name).second)
    {
      throw qcUsageError("--fold '" + name + "' is given twice");
    }
  }
  return names;
}

void
runReport(const qcArguments & arguments)
{
  if (arguments.files.size() < 3 || arguments.files.size() % 2 != 1)
  {
    throw qcUsageError("report needs OUTPUT.tsv and pairs of HOST_EVAL.tsv CORRECTED_EVAL.tsv, but " +
                       std::to_string(arguments.files.size()) +
                       (arguments.files.size() == 1 ? " file is" : " files are") + " given");
  }
  const std::size_t count = (arguments.files.size() - 1) / 2;
  const std::vector<std::string> names = foldNames(arguments, count);
  std::vector<foldTables> folds(count);
  for (std::size_t f = 0; f < count; ++f)
  {
    folds[f].name = names[f];
    folds[f].hostFile = arguments.files[1 + 2 * f];
    folds[f].correctedFile = arguments.files[2 + 2 * f];
    folds[f].host = readEvalTable(folds[f].hostFile);
    folds[f].corrected = readEvalTable(folds[f].correctedFile);
  }
  writeTextFileCompletely(arguments.files[0], reportTable(folds));
}

void
runTable(const qcArguments & arguments)
{
  requireFiles(arguments, "OUTPUT.tsv, HOST_EVAL.tsv and CORRECTED_EVAL.tsv", 3);
  const std::vector<evalRow> host = readEvalTable(arguments.files[1]);
  const std::vector<evalRow> corrected = readEvalTable(arguments.files[2]);
  writeTextFileCompletely(arguments.files[0], pageTable(host, corrected, option(arguments, "--pictures")));
}

void
runPage(const qcArguments & arguments)
{
  requireFiles(arguments, "OUTPUT.html and TABLE.tsv", 2);
  const std::string & tableFile = arguments.files[1];
  std::ifstream in(tableFile, std::ios::binary);
  if (!in)
  {
    throw MendError("cannot read table '" + tableFile + "'");
  }
  std::ostringstream text;
  text << in.rdbuf();
  writeTextFileCompletely(arguments.files[0], pageHtml(parsePageTable(text.str(), tableFile)));
}

} // namespace

qcArguments
parseQcCommandLine(const std::vector<std::string> & args)
{
  qcArguments arguments;
  std::size_t first = 0;
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h"))
  {
    arguments.help = true;
    return arguments;
  }
  if (!args.empty() && args[0] == "--version")
  {
    arguments.version = true;
    return arguments;
  }
  if (args.empty())
  {
    throw qcUsageError("a command is needed: picture, report, table or page");
  }
  arguments.command = args[0];
  first = 1;
  const auto shape = std::find_if(
    commands().begin(), commands().end(), [&](const commandShape & s) { return arguments.command == s.name; });
  if (shape == commands().end())
  {
    throw qcUsageError("unknown command '" + arguments.command + "': picture, report, table or page");
  }
  bool optionsEnded = false;
  for (std::size_t i = first; i < args.size(); ++i)
  {
    const std::string & arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-')
    {
      arguments.files.push_back(arg);
      continue;
    }
    if (arg == "--")
    {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h")
    {
      arguments.help = true;
      continue;
    }
    std::string name = arg;
    std::string value;
    bool hasValue = false;
    const std::size_t equals = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos)
    {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      hasValue = true;
    }
    if (std::find(shape->options.begin(), shape->options.end(), name) == shape->options.end())
    {
      throw qcUsageError("unknown option '" + arg + "' for " + arguments.command);
    }
    if (!hasValue)
    {
      if (i + 1 >= args.size())
      {
        throw qcUsageError(name + " needs a value");
      }
      value = args[++i];
    }
    std::vector<std::string> & values = arguments.options[name];
    if (!values.empty() &&
        std::find(shape->repeatable.begin(), shape->repeatable.end(), name) == shape->repeatable.end())
    {
      throw qcUsageError(name + " is given twice");
    }
    if (value.empty() && name != "--fold" && name != "--pictures")
    {
      throw qcUsageError(name + " needs a value");
    }
    values.push_back(value);
  }
  return arguments;
}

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
         "  report   from evalMend tables (evalMend --list output) of the host and the corrected\n"
         "           segmentations, one pair per fold: per fold and label, and over all folds,\n"
         "           mean Dice and HD95 of both, the mean paired change with its sd and 95% t\n"
         "           interval, and how many subjects improved.\n"
         "           --fold NAME       the name of each pair, in order (default 1, 2, ...)\n"
         "  table    the table for 'page' from the evalMend tables of one cohort: subject,\n"
         "           picture, and per label L dice_host_L, dice_corrected_L, dice_change_L.\n"
         "           --pictures DIR    the pictures' folder, relative to the page (DIR/SUBJECT.png)\n"
         "  page     one HTML file with a thumbnail per subject and a table sorted by a click on\n"
         "           a column header (a second click reverses).\n"
         "\n"
         "Exit status: 0 done, 1 bad input or failure, 2 usage error.\n";
}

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
  else
  {
    runPage(arguments);
  }
}

int
runQcMend(int argc, const char * const argv[], std::ostream & out, std::ostream & err)
{
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
  {
    args.emplace_back(argv[i]);
  }
  const auto usageError = [&](const std::string & message)
  {
    err << "qcMend: " << message << '\n' << usageLines << "Try 'qcMend --help' for more." << std::endl;
    return 2;
  };
  qcArguments arguments;
  try
  {
    arguments = parseQcCommandLine(args);
  }
  catch (const qcUsageError & error)
  {
    return usageError(error.what());
  }
  if (arguments.help)
  {
    out << qcUsageText() << std::flush;
    return out ? 0 : 1;
  }
  if (arguments.version)
  {
    out << "qcMend " << MEND_VERSION << std::endl;
    return out ? 0 : 1;
  }
  try
  {
    runQcCommand(arguments, err);
    return 0;
  }
  catch (const qcUsageError & error)
  {
    return usageError(error.what());
  }
  catch (const MendError & error)
  {
    err << "qcMend: " << oneLine(error.what()) << std::endl;
  }
  catch (const itk::ExceptionObject & error)
  {
    err << "qcMend: " << oneLine(error.GetDescription()) << std::endl;
  }
  catch (const std::bad_alloc &)
  {
    err << "qcMend: not enough memory for the images" << std::endl;
  }
  catch (const std::exception & error)
  {
    err << "qcMend stopped: " << oneLine(error.what()) << std::endl;
  }
  return 1;
}

} // namespace mend
