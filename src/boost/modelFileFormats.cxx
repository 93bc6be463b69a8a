// The two model files of a label: the names, the label-0 probe, the param and
// weak-learner file readers, and the param-file writer of the training tool.
#include "boost/modelFileFormats.h"

#include "common/completeFile.h"
#include "common/mendError.h"
#include "common/quotedText.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <locale>
#include <sstream>
#include <sys/stat.h>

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
  const std::string radiusFault = patchRadiusFault(model);
  if (!radiusFault.empty())
  {
    throw MendError("model param file '" + escapeControlBytes(fileName) + "' is damaged: " + radiusFault);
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
      const std::streampos end =
        numbers.eof() ? std::streampos(static_cast<std::streamoff>(line.size())) : numbers.tellg();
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

std::string
learnerFileName(const std::string & modelPrefix, int label, learnerKind kind)
{
  return kind == learnerKind::trees ? treeFileName(modelPrefix, label) : weakLearnerFileName(modelPrefix, label);
}

std::string
twoLearnerFilesMessage(const std::string & modelPrefix, int label)
{
  return "label " + std::to_string(label) + " has learner files of two kinds, '" +
         escapeControlBytes(weakLearnerFileName(modelPrefix, label)) + "' (stumps) and '" +
         escapeControlBytes(treeFileName(modelPrefix, label)) +
         "' (trees): remove the one not wanted, or train the label again, which keeps only the new kind's";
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
  const std::string treeName = treeFileName(modelPrefix, label);
  {
    std::ifstream in;
    const bool stumps = openModelFile(learnerName, in);
    std::ifstream treeIn;
    const bool trees = openModelFile(treeName, treeIn);
    if (stumps && trees)
    {
      throw MendError(twoLearnerFilesMessage(modelPrefix, label));
    }
    if (trees)
    {
      treeIn.close();
      out << treeName << std::endl;
      auto ensemble = std::make_shared<treeEnsemble>();
      if (!readTreeFile(treeName, *ensemble))
      {
        return false;
      }
      out << "#trees: " << ensemble->trees.size() << std::endl;
      loaded.trees = std::move(ensemble);
      model = std::move(loaded);
      return true;
    }
    if (!stumps)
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

std::string
paramFileText(const labelModel & params)
{
  return std::to_string(params.dilateR) + " " + std::to_string(params.patchRadiusX) + " " +
         std::to_string(params.patchRadiusY) + " " + std::to_string(params.patchRadiusZ) + " " +
         std::to_string(params.trainedFeatureImages) + "\n";
}

std::string
patchRadiusFault(const sampleSettings & params)
{
  // A negative radius would give a patch of no voxels or less; the dilation
  // radius may be negative (the region is then empty and the label given up).
  const int radii[3] = { params.patchRadiusX, params.patchRadiusY, params.patchRadiusZ };
  for (int i = 0; i < 3; ++i)
  {
    if (radii[i] < 0)
    {
      return std::string(paramFieldNames[i + 1]) + " is " + std::to_string(radii[i]) +
             ", a patch radius must be 0 or more";
    }
  }
  return std::string();
}

void
writeParamFile(const std::string & fileName, const labelModel & params)
{
  // The reader refuses negative patch radii; a file it would refuse is not written.
  const std::string radiusFault = patchRadiusFault(params);
  if (!radiusFault.empty())
  {
    throw MendError("cannot write model param file '" + escapeControlBytes(fileName) + "': " + radiusFault);
  }

  // Written under a temporary name in the same folder and renamed when
  // complete, so no reader ever sees half a param file.
  const textWriteFault fault = tryWriteTextFileCompletely(fileName, paramFileText(params));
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

} // namespace mend
