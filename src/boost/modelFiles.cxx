// Model files of a label: names, the label-0 probe, the param and weak-learner
// file readers, and the param-file writer of the training tool.
#include "boost/modelFiles.h"

#include "common/completeFile.h"
#include "common/filePaths.h"
#include "common/mendError.h"
#include "common/quotedText.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <locale>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace mend
{

namespace
{

// Opens a model file the way the reader needs it. A directory opens as a
// stream on Linux but cannot be read, so it counts as a file that does not open.
bool
openModelFile(const std::string & fileName, std::ifstream & in)
{
  // Numbers are read in the C locale whatever the process locale is, so that a
  // model means the same on every machine.
  in.imbue(std::locale::classic());
  in.open(fileName);
  if (!in.is_open())
  {
    return false;
  }
  struct stat status;
  if (stat(fileName.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
  {
    in.close();
    return false;
  }
  return true;
}

// The white-space separated word of `text` that holds position `at`, shortened
// for a one-line message.
std::string
wordAt(const std::string & text, std::size_t at)
{
  const char * blanks = " \t\n\v\f\r";
  std::size_t first = text.find_last_of(blanks, at);
  first = first == std::string::npos ? 0 : first + 1;
  std::size_t last = text.find_first_of(blanks, at);
  last = last == std::string::npos ? text.size() : last;
  std::string word = text.substr(first, last - first);
  if (word.size() > 40)
  {
    word = word.substr(0, 40) + "...";
  }
  return word;
}

const char * const paramFieldNames[5] = { "dilateR",
                                          "patchRadiusX",
                                          "patchRadiusY",
                                          "patchRadiusZ",
                                          "trainedFeatureImages" };

// Reads the five integers by formatted extraction: leading white space (blanks
// or line breaks) skipped, anything after the fifth integer ignored. A field that is missing or not a 32-bit integer
// makes the file damaged: its value would otherwise be undefined.
void
readParamFile(const std::string & fileName, std::ifstream & in, labelModel & model)
{
  int * const fields[5] = {
    &model.dilateR, &model.patchRadiusX, &model.patchRadiusY, &model.patchRadiusZ, &model.trainedFeatureImages
  };
  for (int i = 0; i < 5; ++i)
  {
    in >> std::ws;
    if (in.bad())
    {
      throw MendError("cannot read model param file '" + escapeControlBytes(fileName) + "'");
    }
    if (in.eof())
    {
      throw MendError("model param file '" + escapeControlBytes(fileName) + "' is damaged: it ends after " +
                      std::to_string(i) +
                      " of its five integers (dilateR patchRadiusX patchRadiusY patchRadiusZ "
                      "trainedFeatureImages), " +
                      paramFieldNames[i] + " is missing");
    }
    const std::streampos start = in.tellg();
    in >> *fields[i];
    if (in.bad())
    {
      throw MendError("cannot read model param file '" + escapeControlBytes(fileName) + "'");
    }
    if (in.fail())
    {
      in.clear();
      in.seekg(start);
      // At most 41 characters are taken, enough to show and to mark as shortened.
      std::string word;
      in >> std::setw(41) >> word;
      if (word.size() > 40)
      {
        word = word.substr(0, 40) + "...";
      }
      throw MendError("model param file '" + escapeControlBytes(fileName) + "' is damaged: " + paramFieldNames[i] +
                      " (integer " + std::to_string(i + 1) + " of 5) reads '" + escapeControlBytes(word) +
                      "', not a 32-bit integer");
    }
  }
  // A negative radius would give a patch of no voxels or less; the dilation
  // radius may be negative (the region is then empty and the label given up).
  for (int i = 1; i <= 3; ++i)
  {
    if (*fields[i] < 0)
    {
      throw MendError("model param file '" + escapeControlBytes(fileName) + "' is damaged: " + paramFieldNames[i] +
                      " is " + std::to_string(*fields[i]) + ", a patch radius must be 0 or more");
    }
  }
}

// One number of the weak-learner file with the place it came from.
struct fileNumber
{
  double value = 0.0;
  long line = 0;
  std::string text;
};

// featureID and sign are written as integers but read as doubles and truncated
// toward zero; a value whose truncation is no 32-bit integer cannot be
// converted at all (undefined in C++), so the file is refused.
int
truncatedInteger(const std::string & fileName, const char * field, const fileNumber & number)
{
  constexpr double below = -2147483649.0; // INT_MIN - 1, exact in a double
  constexpr double above = 2147483648.0;  // INT_MAX + 1, exact in a double
  if (!(number.value > below && number.value < above))
  {
    throw MendError("weak-learner file '" + escapeControlBytes(fileName) + "' is damaged: " + field + " '" +
                    escapeControlBytes(number.text) + "' on line " + std::to_string(number.line) +
                    " lies outside the 32-bit integer range");
  }
  return static_cast<int>(number.value);
}

// Reads records of seven numbers. The file is read line by line only to name
// the line of a fault: a number never spans a line break, and each line is
// scanned with the same extraction the whole stream would get, so the numbers
// (and the learners) are those of a reader that ignores line breaks - records
// wrapped over lines, extra blanks, CR LF endings and a last line without a
// line feed included. Anything else (a token that is not a finite number, a
// record cut short by the end of the file) makes the file damaged rather than
// silently ending the model early.
void
readWeakLearnerFile(const std::string & fileName, std::ifstream & in, labelModel & model)
{
  fileNumber record[7];
  int filled = 0;
  std::string line;
  std::istringstream numbers;
  numbers.imbue(std::locale::classic());
  long lineNumber = 0;
  while (std::getline(in, line))
  {
    ++lineNumber;
    numbers.clear();
    numbers.str(line);
    for (;;)
    {
      numbers >> std::ws;
      if (numbers.eof())
      {
        break;
      }
      const std::streampos start = numbers.tellg();
      double value = 0.0;
      numbers >> value;
      // Extraction refuses inf, nan and values beyond the double range; the
      // test for finiteness only states what the classifier relies on.
      if (numbers.fail() || !std::isfinite(value))
      {
        throw MendError("weak-learner file '" + escapeControlBytes(fileName) + "' is damaged: line " +
                        std::to_string(lineNumber) + " holds '" +
                        escapeControlBytes(wordAt(line, static_cast<std::size_t>(start))) +
                        "', which is not a finite number");
      }
      const std::streampos end = numbers.eof() ? std::streampos(line.size()) : numbers.tellg();
      fileNumber & number = record[filled++];
      number.value = value;
      number.line = lineNumber;
      number.text = line.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
      if (filled == 7)
      {
        // Fields 1 (iteration), 3 (weighted error) and 7 (error ratio) are
        // the trainer's record of its progress; the classifier needs the rest.
        model.alpha.push_back(record[1].value);
        model.featureID.push_back(truncatedInteger(fileName, "featureID", record[3]));
        model.sign.push_back(truncatedInteger(fileName, "sign", record[4]));
        model.threshold.push_back(record[5].value);
        filled = 0;
      }
    }
  }
  if (in.bad())
  {
    throw MendError("cannot read weak-learner file '" + escapeControlBytes(fileName) + "'");
  }
  if (filled != 0)
  {
    const long first = record[0].line;
    throw MendError("weak-learner file '" + escapeControlBytes(fileName) +
                    "' is damaged: the record that starts on line " + std::to_string(first) +
                    " is cut short (the file ends after " + std::to_string(filled) + " of its 7 numbers)");
  }
}

[[noreturn]] void
failParamWrite(const std::string & fileName, const char * what, int error)
{
  throw MendError("cannot write model param file '" + escapeControlBytes(fileName) + "': " + what + ": " +
                  std::strerror(error));
}

} // namespace

std::string
paramFileName(const std::string & modelPrefix, int label)
{
  return modelPrefix + "-AdaBoostResults-param-Tlabel" + std::to_string(label);
}

std::string
weakLearnerFileName(const std::string & modelPrefix, int label)
{
  return modelPrefix + "-AdaBoostResults-Tlabel" + std::to_string(label);
}

bool
probeLabelZeroModel(const std::string & modelPrefix)
{
  std::ifstream in;
  return openModelFile(paramFileName(modelPrefix, 0), in);
}

bool
loadLabelModel(const std::string & modelPrefix,
               int label,
               int featurePatternCount,
               labelModel & model,
               std::ostream & out)
{
  // A label that has no model leaves nothing behind from the label before it.
  model = labelModel();
  labelModel loaded;

  const std::string paramName = paramFileName(modelPrefix, label);
  {
    std::ifstream in;
    if (!openModelFile(paramName, in))
    {
      return false;
    }
    out << paramName << std::endl;
    readParamFile(paramName, in, loaded);
  }

  if (loaded.trainedFeatureImages != featurePatternCount)
  {
    out << "feature images donot match training data!" << std::endl;
    out << "feature images used in training:" << loaded.trainedFeatureImages << std::endl;
    out << "feature images used now        :" << featurePatternCount << std::endl;
  }

  const std::string learnerName = weakLearnerFileName(modelPrefix, label);
  {
    std::ifstream in;
    if (!openModelFile(learnerName, in))
    {
      return false;
    }
    out << learnerName << std::endl;
    readWeakLearnerFile(learnerName, in, loaded);
  }

  out << "#weak learners: " << loaded.alpha.size() << std::endl;
  model = std::move(loaded);
  return true;
}

void
writeParamFile(const std::string & fileName, const labelModel & params)
{
  // The reader refuses negative patch radii; a file it would refuse is not written.
  const int * const fields[5] = {
    &params.dilateR, &params.patchRadiusX, &params.patchRadiusY, &params.patchRadiusZ, &params.trainedFeatureImages
  };
  for (int i = 1; i <= 3; ++i)
  {
    if (*fields[i] < 0)
    {
      throw MendError("cannot write model param file '" + escapeControlBytes(fileName) + "': " + paramFieldNames[i] +
                      " is " + std::to_string(*fields[i]) + ", a patch radius must be 0 or more");
    }
  }

  // Written under a temporary name in the same folder and renamed when
  // complete, so no reader ever sees half a param file.
  const std::string text = std::to_string(params.dilateR) + " " + std::to_string(params.patchRadiusX) + " " +
                           std::to_string(params.patchRadiusY) + " " + std::to_string(params.patchRadiusZ) + " " +
                           std::to_string(params.trainedFeatureImages) + "\n";
  const textWriteFault fault = tryWriteTextFileCompletely(fileName, text);
  switch (fault.failed)
  {
    case textWriteFault::none:
      break;
    case textWriteFault::create:
      failParamWrite(fileName, "cannot create it", fault.error);
    case textWriteFault::write:
      failParamWrite(fileName, "write failed", fault.error);
    case textWriteFault::commit:
      failParamWrite(fileName, "cannot rename the finished file into place", fault.error);
  }
}

namespace
{

// "" when `fileName` opens for reading as a file, otherwise why it does not:
// "is missing", "is a folder" or "cannot be read (<reason>)".
std::string
modelFileProblem(const std::string & fileName)
{
  const int fd = ::open(fileName.c_str(), O_RDONLY);
  if (fd < 0)
  {
    const int error = errno;
    return error == ENOENT ? "is missing" : std::string("cannot be read (") + std::strerror(error) + ")";
  }
  struct stat status;
  const bool folder = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
  ::close(fd);
  return folder ? "is a folder" : "";
}

bool
fileExists(const std::string & fileName)
{
  struct stat status;
  return stat(fileName.c_str(), &status) == 0;
}

bool
isRegularFile(const std::string & fileName)
{
  struct stat status;
  return stat(fileName.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The folder a prefix's files are in, as the messages about it name it: "."
// for a bare stem, the folder part without its last slash (but "/" kept).
std::string
folderToScan(const std::string & modelPrefix)
{
  const std::string folderPart = folderPartOf(modelPrefix);
  if (folderPart.empty())
  {
    return ".";
  }
  return folderPart.size() == 1 ? folderPart : folderPart.substr(0, folderPart.size() - 1);
}

// A label number as model file names write it: plain decimal, at most 9 digits.
bool
labelFromDigits(const std::string & digits, int & label)
{
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
  {
    return false;
  }
  label = std::stoi(digits);
  return true;
}

// The stem and label of a model file name of either kind; false for any other name.
bool
parseModelFileName(const std::string & name, std::string & stem, int & label)
{
  static const std::string marker = "-AdaBoostResults-";
  const std::size_t at = name.rfind(marker);
  if (at == std::string::npos)
  {
    return false;
  }
  std::string rest = name.substr(at + marker.size());
  if (rest.compare(0, 6, "param-") == 0)
  {
    rest = rest.substr(6);
  }
  if (rest.compare(0, 6, "Tlabel") != 0 || !labelFromDigits(rest.substr(6), label))
  {
    return false;
  }
  stem = name.substr(0, at);
  return true;
}

std::size_t
editDistance(const std::string & a, const std::string & b)
{
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
  {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i)
  {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j)
    {
      const std::size_t above = row[j];
      row[j] = std::min({ row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1) });
      diagonal = above;
    }
  }
  return row[b.size()];
}

// "label 2", "labels 1 to 3", "5 labels from 1 to 9".
std::string
labelSetText(const std::set<int> & labels)
{
  const int first = *labels.begin();
  const int last = *labels.rbegin();
  if (labels.size() == 1)
  {
    return "label " + std::to_string(first);
  }
  if (static_cast<long long>(last) - first + 1 == static_cast<long long>(labels.size()))
  {
    return "labels " + std::to_string(first) + " to " + std::to_string(last);
  }
  return std::to_string(labels.size()) + " labels from " + std::to_string(first) + " to " + std::to_string(last);
}

// 64-bit FNV-1a of a file's bytes and its size; false when it cannot be read.
bool
fileIdentity(const std::string & fileName, std::uint64_t & size, std::uint64_t & hash)
{
  std::ifstream in(fileName, std::ios::binary);
  if (!in)
  {
    return false;
  }
  hash = 14695981039346656037ull;
  size = 0;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
  {
    const std::streamsize got = in.gcount();
    for (std::streamsize i = 0; i < got; ++i)
    {
      hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
    }
    size += static_cast<std::uint64_t>(got);
  }
  return !in.bad();
}

std::string
paramText(const labelModel & params)
{
  return std::to_string(params.dilateR) + " " + std::to_string(params.patchRadiusX) + " " +
         std::to_string(params.patchRadiusY) + " " + std::to_string(params.patchRadiusZ) + " " +
         std::to_string(params.trainedFeatureImages) + "\n";
}

const char * const markerFirstLine = "trainMend commit of a label's two model files";

// Reads a marker written by commitMarkerText; false when it is not one.
bool
readCommitMarker(const std::string & fileName, labelModel & params, std::uint64_t & size, std::uint64_t & hash)
{
  std::ifstream in(fileName);
  std::string first;
  std::string paramWord;
  std::string learnersWord;
  if (!std::getline(in, first) || first != markerFirstLine)
  {
    return false;
  }
  in.imbue(std::locale::classic());
  in >> paramWord >> params.dilateR >> params.patchRadiusX >> params.patchRadiusY >> params.patchRadiusZ >>
    params.trainedFeatureImages >> learnersWord >> size >> std::hex >> hash;
  return in && paramWord == "param" && learnersWord == "learners" && params.patchRadiusX >= 0 &&
         params.patchRadiusY >= 0 && params.patchRadiusZ >= 0;
}

void
removeFile(const std::string & fileName)
{
  if (std::remove(fileName.c_str()) != 0 && errno != ENOENT)
  {
    throw MendError("cannot remove '" + escapeControlBytes(fileName) + "': " + std::strerror(errno));
  }
}

void
recoverModelCommit(const std::string & modelPrefix, int label, std::ostream & err)
{
  const std::string marker = commitMarkerFileName(modelPrefix, label);
  const std::string paramName = paramFileName(modelPrefix, label);
  const std::string learnerName = weakLearnerFileName(modelPrefix, label);
  labelModel params;
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
  if (!readCommitMarker(marker, params, size, hash))
  {
    throw MendError("the commit marker '" + escapeControlBytes(marker) +
                    "' is damaged: delete it and the model files of label " + std::to_string(label) +
                    ", then train the label again");
  }
  std::uint64_t learnerSize = 0;
  std::uint64_t learnerHash = 0;
  const std::string label_ = "warning: label " + std::to_string(label) + ": an interrupted trainMend ";
  if (isRegularFile(learnerName) && fileIdentity(learnerName, learnerSize, learnerHash) && learnerSize == size &&
      learnerHash == hash)
  {
    // The new learners arrived: their param file is the marker's.
    writeParamFile(paramName, params);
    removeFile(marker);
    err << label_ << "left its model half written; finished it by writing '" << escapeControlBytes(paramName) << "'"
        << std::endl;
    return;
  }
  if (fileExists(paramName))
  {
    // The old param file goes first, so the commit had not begun: the earlier
    // model is as it was.
    removeFile(marker);
    err << label_ << "stopped before replacing its model; the earlier model files stay" << std::endl;
    return;
  }
  if (isRegularFile(learnerName))
  {
    // The old learners, whose param file the commit had removed: never to be
    // paired with another run's param file.
    removeFile(learnerName);
    removeFile(marker);
    err << label_ << "left its earlier learners without their param file; removed '" << escapeControlBytes(learnerName)
        << "'" << std::endl;
    return;
  }
  removeFile(marker);
  err << label_ << "left no model files of it" << std::endl;
}

} // namespace

std::string
halfModelWarning(const std::string & modelPrefix, int label)
{
  if (label <= 0)
  {
    return std::string();
  }
  const std::string paramName = paramFileName(modelPrefix, label);
  const std::string learnerName = weakLearnerFileName(modelPrefix, label);
  const std::string paramProblem = modelFileProblem(paramName);
  const std::string learnerProblem = modelFileProblem(learnerName);
  if (paramProblem.empty() == learnerProblem.empty())
  {
    return std::string();
  }
  const bool paramMissing = !paramProblem.empty();
  std::string text = "warning: label " + std::to_string(label) + " is not corrected, its model is half there: '" +
                     escapeControlBytes(paramMissing ? paramName : learnerName) + "' " +
                     (paramMissing ? paramProblem : learnerProblem) + " (while '" +
                     escapeControlBytes(paramMissing ? learnerName : paramName) + "' is there)";
  if (fileExists(commitMarkerFileName(modelPrefix, label)))
  {
    text += "; an interrupted trainMend left it so: run trainMend with this prefix again to finish it";
  }
  return text;
}

modelFileLabels::modelFileLabels(const std::string & modelPrefix)
{
  const std::string stem = baseNameOf(modelPrefix);
  std::error_code error;
  std::filesystem::directory_iterator entries(folderToScan(modelPrefix), error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error))
  {
    std::string otherStem;
    int label = 0;
    if (parseModelFileName(entries->path().filename().string(), otherStem, label) && otherStem == stem)
    {
      m_Labels.insert(label);
    }
  }
  m_Listed = !error;
}

bool
modelFileLabels::mayHaveFiles(int label) const
{
  return !m_Listed || m_Labels.count(label) != 0;
}

std::string
missingModelsWarning(const std::string & modelPrefix, int maxLabel)
{
  const std::string folderPart = folderPartOf(modelPrefix);
  const std::string stem = baseNameOf(modelPrefix);
  const std::string folder = folderToScan(modelPrefix);
  std::string text = "warning: no label from 0 to " + std::to_string(maxLabel) + " has a model under the prefix '" +
                     escapeControlBytes(modelPrefix) + "', so the output is all 0; ";
  std::map<std::string, std::set<int>> stems;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error))
  {
    std::string otherStem;
    int label = 0;
    if (parseModelFileName(entries->path().filename().string(), otherStem, label))
    {
      stems[otherStem].insert(label);
    }
  }
  if (error && stems.empty())
  {
    return text + "the folder '" + escapeControlBytes(folder) + "' " +
           (error == std::errc::no_such_file_or_directory ? std::string("does not exist")
                                                          : "cannot be read (" + error.message() + ")");
  }
  if (stems.empty())
  {
    return text + "the folder '" + escapeControlBytes(folder) + "' holds no model files";
  }
  std::vector<std::pair<std::size_t, std::string>> nearest;
  for (const auto & entry : stems)
  {
    nearest.emplace_back(editDistance(stem, entry.first), entry.first);
  }
  std::sort(nearest.begin(), nearest.end());
  text += "the folder '" + escapeControlBytes(folder) + "' holds model files under ";
  const std::size_t shown = std::min<std::size_t>(nearest.size(), 3);
  for (std::size_t i = 0; i < shown; ++i)
  {
    const std::string & other = nearest[i].second;
    text += (i == 0 ? "'" : ", '") + escapeControlBytes(folderPart + other) + "' (" + labelSetText(stems[other]) + ")";
  }
  if (nearest.size() > shown)
  {
    text += " and " + std::to_string(nearest.size() - shown) + " more prefixes";
  }
  return text;
}

std::string
commitMarkerFileName(const std::string & modelPrefix, int label)
{
  return modelPrefix + "-trainMend-commit-Tlabel" + std::to_string(label);
}

std::string
commitMarkerText(const std::string & learnerFile, const labelModel & params)
{
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
  if (!fileIdentity(learnerFile, size, hash))
  {
    throw MendError("cannot read back the weak-learner file '" + escapeControlBytes(learnerFile) + "'");
  }
  char hashText[17];
  std::snprintf(hashText, sizeof hashText, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(markerFirstLine) + "\nparam " + paramText(params) + "learners " + std::to_string(size) + " " +
         hashText + "\n";
}

void
commitModelFiles(const std::string & modelPrefix, int label, temporaryFile & learners, const labelModel & params)
{
  const std::string marker = commitMarkerFileName(modelPrefix, label);
  const std::string paramName = paramFileName(modelPrefix, label);
  writeTextFileCompletely(marker, commitMarkerText(learners.name(), params));
  // An older param file must never meet the new learners, whose feature
  // numbers may mean other things: it goes before the new learners arrive.
  if (fileExists(paramName) && std::remove(paramName.c_str()) != 0)
  {
    throw MendError("cannot replace the param file '" + escapeControlBytes(paramName) + "'");
  }
  learners.commit();
  writeParamFile(paramName, params);
  removeFile(marker);
}

void
recoverModelCommits(const std::string & modelPrefix, std::ostream & err)
{
  const std::string stem = baseNameOf(modelPrefix);
  const std::string start = stem + "-trainMend-commit-Tlabel";
  std::set<int> labels;
  std::error_code error;
  std::filesystem::directory_iterator entries(folderToScan(modelPrefix), error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error))
  {
    const std::string name = entries->path().filename().string();
    int label = 0;
    if (name.compare(0, start.size(), start) == 0 && labelFromDigits(name.substr(start.size()), label))
    {
      labels.insert(label);
    }
  }
  for (const int label : labels)
  {
    recoverModelCommit(modelPrefix, label, err);
  }
}

} // namespace mend
