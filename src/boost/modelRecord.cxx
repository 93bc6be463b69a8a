// The subject record beside a model's files, and its reading and writing.
#include "boost/modelRecord.h"

#include "common/filePaths.h"
#include "common/mendError.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace mend
{

namespace
{

// Keys in the order a reader meets them.
using json = nlohmann::ordered_json;

// Raised when a newer trainMend changes what the record means.
constexpr int recordFormat = 1;

// Only membership counts here. The two strings pair up by position as the opposite ends of an
// axis: L/R, P/A, S/I.
const char * const positiveLetters = "LPS";
const char * const negativeLetters = "RAI";

// Tests the length first and then each letter by itself. Case matters: "RAI" passes, "rai" and
// "RA" do not.
bool
isOrientationCode(const std::string & code)
{
  if (code.size() != 3)
  {
    return false;
  }
  for (char letter : code)
  {
    if (std::strchr(positiveLetters, letter) == nullptr && std::strchr(negativeLetters, letter) == nullptr)
    {
      return false;
    }
  }
  return true;
}

// The value under `key` of `object`, or a refusal naming the key.
const json &
member(const json & object, const char * key, const char * where)
{
  // The result points into `object`, so it is valid only while the document lives. Callers test
  // is_object first, so that a wrong type gets its own message instead of "it has no ...". `where`
  // is appended right after the quoted key, so it is empty or starts with a space.
  const auto found = object.find(key);
  if (found == object.end())
  {
    throw MendError(std::string("it has no \"") + key + "\"" + where);
  }
  return *found;
}

// The type is tested before the value is taken: get<double> on a string would throw nlohmann's own
// exception, which parseModelRecord does not catch around recordOf. Whole numbers are accepted and
// widened.
double
finiteNumber(const json & value, const std::string & what)
{
  if (!value.is_number() || !std::isfinite(value.get<double>()))
  {
    throw MendError(what + " is not a finite number");
  }
  return value.get<double>();
}

// Checks and copies the document key by key, and throws MendError at the first mismatch. The
// messages are sentence fragments ("its ...", "it ...") because parseModelRecord puts the file
// name before them and the advice after them. Unknown keys are ignored, and so is "learner": a
// record read back has an empty learner, even when modelRecordJson wrote one.
modelRecord
recordOf(const json & document)
{
  if (!document.is_object())
  {
    throw MendError("it is not a JSON object");
  }
  const json & format = member(document, "format", "");
  if (!format.is_number_integer() || format.get<long long>() < 1)
  {
    throw MendError("its \"format\" is not a positive whole number");
  }
  // Tested before the other keys, so that a newer record is refused for its format and not for a
  // key whose meaning has changed. With recordFormat 1, format 1 is read and 2 is refused.
  if (format.get<long long>() > recordFormat)
  {
    throw MendError("its format " + std::to_string(format.get<long long>()) + " is newer than this labelMend reads (" +
                    std::to_string(recordFormat) + ")");
  }
  modelRecord record;
  const json & orientation = member(document, "orientation", "");
  if (!orientation.is_string() || !isOrientationCode(orientation.get<std::string>()))
  {
    throw MendError("its \"orientation\" is not three letters of L/R, P/A, S/I");
  }
  record.orientation = orientation.get<std::string>();
  // Absent from the records of runs that kept their subjects as stored.
  const auto reoriented = document.find("reoriented");
  if (reoriented != document.end())
  {
    if (!reoriented->is_boolean())
    {
      throw MendError("its \"reoriented\" is not true or false");
    }
    record.reoriented = reoriented->get<bool>();
  }
  const json & subjects = member(document, "subjects", "");
  // The upper bound keeps the cast to int below exact: 2147483647 is accepted, 2147483648 refused.
  if (!subjects.is_number_integer() || subjects.get<long long>() < 1 ||
      subjects.get<long long>() > std::numeric_limits<int>::max())
  {
    throw MendError("its \"subjects\" is not a positive whole number");
  }
  record.subjects = static_cast<int>(subjects.get<long long>());
  const json & features = member(document, "featureImages", "");
  if (!features.is_array())
  {
    throw MendError("its \"featureImages\" is not a list");
  }
  for (std::size_t k = 0; k < features.size(); ++k)
  {
    // Messages count images from 1, so k = 0 gives " in feature image 1".
    const std::string where = " in feature image " + std::to_string(k + 1);
    const json & entry = features[k];
    if (!entry.is_object())
    {
      throw MendError("feature image " + std::to_string(k + 1) + " is not a JSON object");
    }
    featureScale scale;
    const json & column = member(entry, "column", where.c_str());
    const json & mean = member(entry, "foregroundMean", where.c_str());
    const json & normalised = member(entry, "normalised", where.c_str());
    if (!column.is_string() || !normalised.is_boolean())
    {
      throw MendError("the \"column\" or \"normalised\"" + where + " is of the wrong type");
    }
    scale.column = column.get<std::string>();
    scale.normalised = normalised.get<bool>();
    // Null is what modelRecordJson writes for a column without a range; hasRange then stays false,
    // and farOutside accepts any mean. The key itself must still be there.
    if (!mean.is_null())
    {
      if (!mean.is_object())
      {
        throw MendError("the \"foregroundMean\"" + where + " is neither null nor an object");
      }
      scale.hasRange = true;
      scale.minMean = finiteNumber(member(mean, "min", where.c_str()), "the \"min\"" + where);
      scale.maxMean = finiteNumber(member(mean, "max", where.c_str()), "the \"max\"" + where);
      // Equal bounds pass, as when there was a single subject.
      if (scale.minMean > scale.maxMean)
      {
        throw MendError("the \"min\"" + where + " is above its \"max\"");
      }
    }
    record.features.push_back(scale);
  }
  // Only the records of a second round name one.
  const auto round = document.find("round");
  // Without "round" the record keeps its default of 1, and a "roundOne" is not looked at.
  if (round != document.end())
  {
    if (!round->is_number_integer() || round->get<long long>() != 2)
    {
      throw MendError("its \"round\" is not 2");
    }
    const json & after = member(document, "roundOne", "");
    if (!after.is_object())
    {
      throw MendError("its \"roundOne\" is not a JSON object");
    }
    const json & prefix = member(after, "prefix", " in \"roundOne\"");
    const json & models = member(after, "models", " in \"roundOne\"");
    if (!prefix.is_string() || !models.is_array())
    {
      throw MendError("the \"prefix\" or \"models\" in \"roundOne\" is of the wrong type");
    }
    for (const json & entry : models)
    {
      const char * where = " in a model of \"roundOne\"";
      if (!entry.is_object())
      {
        throw MendError("a model of \"roundOne\" is not a JSON object");
      }
      const json & label = member(entry, "label", where);
      const json & param = member(entry, "paramSha256", where);
      const json & learners = member(entry, "learnerSha256", where);
      // Label 0 is allowed here, unlike 0 subjects. The digests are checked only for being
      // strings, not for their length or digits.
      if (!label.is_number_integer() || label.get<long long>() < 0 ||
          label.get<long long>() > std::numeric_limits<int>::max() || !param.is_string() || !learners.is_string())
      {
        throw MendError("the \"label\", \"paramSha256\" or \"learnerSha256\"" + std::string(where) +
                        " is of the wrong type");
      }
      record.roundOneModels.push_back(
        { static_cast<int>(label.get<long long>()), param.get<std::string>(), learners.get<std::string>() });
    }
    record.round = 2;
    record.roundOnePrefix = prefix.get<std::string>();
  }
  return record;
}

} // namespace

// Which operation widens a bound depends on its sign. With farFactor 4, the range 0.5 to 2 becomes
// 0.125 to 8, and -2 to -1 becomes -8 to -0.25. A bound of 0 stays 0 either way.
std::array<double, 2>
acceptedMeans(const featureScale & scale)
{
  const double low = scale.minMean > 0.0 ? scale.minMean / farFactor : scale.minMean * farFactor;
  const double high = scale.maxMean > 0.0 ? scale.maxMean * farFactor : scale.maxMean / farFactor;
  return { { low, high } };
}

// A mean exactly on an accepted bound is not outside. Without a range, or with a NaN or infinite
// mean, there is nothing to compare and the answer is false.
bool
farOutside(const featureScale & scale, double mean)
{
  if (!scale.hasRange || !std::isfinite(mean))
  {
    return false;
  }
  const std::array<double, 2> accepted = acceptedMeans(scale);
  return mean < accepted[0] || mean > accepted[1];
}

std::string
modelRecordFileName(const std::string & modelPrefix)
{
  return modelPrefix + "-trainMend-subjects.json";
}

// Keys come out in the order they are set here. Optional ones are left out at their defaults,
// which recordOf restores when it misses them.
std::string
modelRecordJson(const modelRecord & record)
{
  json document;
  document["format"] = recordFormat;
  document["orientation"] = record.orientation;
  if (record.reoriented)
  {
    document["reoriented"] = true;
  }
  document["subjects"] = record.subjects;
  // Made an array explicitly: with no features a plain json value would be written as null, which
  // recordOf refuses as not a list.
  json features = json::array();
  for (const featureScale & scale : record.features)
  {
    json entry;
    entry["column"] = scale.column;
    if (scale.hasRange)
    {
      entry["foregroundMean"] = { { "min", scale.minMean }, { "max", scale.maxMean } };
    }
    else
    {
      entry["foregroundMean"] = nullptr;
    }
    entry["normalised"] = scale.normalised;
    features.push_back(entry);
  }
  document["featureImages"] = features;
  if (!record.learner.empty())
  {
    // Adding another key to `document` may move its values, so this reference must not be used
    // after this block.
    json & learner = document["learner"];
    learner["kind"] = record.learner;
    for (const auto & [name, value] : record.learnerSettings)
    {
      learner[name] = value;
    }
  }
  if (record.round == 2)
  {
    document["round"] = 2;
    json models = json::array();
    for (const roundOneModel & model : record.roundOneModels)
    {
      models.push_back(
        { { "label", model.label }, { "paramSha256", model.paramSha256 }, { "learnerSha256", model.learnerSha256 } });
    }
    document["roundOne"] = { { "prefix", record.roundOnePrefix }, { "models", models } };
  }
  // Column names come from the manifest: a byte that is not UTF-8 must not
  // fail the training at its end.
  return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Two try blocks, because the parser and recordOf throw different types; both end as one MendError
// of the same shape.
modelRecord
parseModelRecord(const std::string & text, const std::string & fileName)
{
  const std::string start = "model record '" + fileName + "' is damaged: ";
  const std::string end = "; train the model again, or remove the record to use the model without its checks";
  json document;
  try
  {
    document = json::parse(text);
  }
  catch (const json::exception & error)
  {
    // nlohmann's own words, without its "[json.exception.parse_error.101] " tag.
    std::string why = error.what();
    // Searches for the bracket and space that close the tag; a message without them is kept whole.
    const std::size_t tag = why.find("] ");
    if (tag != std::string::npos)
    {
      why = why.substr(tag + 2);
    }
    throw MendError(start + why + end);
  }
  try
  {
    return recordOf(document);
  }
  catch (const MendError & error)
  {
    throw MendError(start + error.what() + end);
  }
}

bool
readModelRecord(const std::string & modelPrefix, modelRecord & record)
{
  const std::string fileName = modelRecordFileName(modelPrefix);
  // A missing record is a normal answer, so it is told apart from an unreadable one before
  // opening.
  if (!pathExists(fileName))
  {
    return false;
  }
  std::ifstream file(fileName, std::ios::binary);
  const std::string text = file ? std::string(std::istreambuf_iterator<char>(file), {}) : std::string();
  // An empty but readable file passes here and is reported as damaged by the parser.
  if (!file || file.bad())
  {
    throw MendError("model record '" + fileName + "' cannot be read: " + std::strerror(errno));
  }
  // Assigned only after the whole text has been accepted, so the caller's record is unchanged on
  // false or a throw.
  record = parseModelRecord(text, fileName);
  return true;
}

} // namespace mend
