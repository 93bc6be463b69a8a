// The provenance file of a training run.
#include "train/provenance.h"

#include "version.h"

#include "itkVersion.h"

#include <cstdio>
#include <sstream>

namespace mend
{

namespace
{

// Length of the UTF-8 sequence starting at `i`, or 0 when it is not well formed.
std::size_t
utf8Length(const std::string & text, std::size_t i)
{
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char first = byte(i);
  std::size_t length = 0;
  std::uint32_t lowest = 0;
  if (first >= 0xC2 && first <= 0xDF)
  {
    length = 2;
    lowest = 0x80;
  }
  else if (first >= 0xE0 && first <= 0xEF)
  {
    length = 3;
    lowest = 0x800;
  }
  else if (first >= 0xF0 && first <= 0xF4)
  {
    length = 4;
    lowest = 0x10000;
  }
  else
  {
    return 0;
  }
  if (i + length > text.size())
  {
    return 0;
  }
  std::uint32_t code = first & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k)
  {
    if ((byte(i + k) & 0xC0) != 0x80)
    {
      return 0;
    }
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and code points above U+10FFFF are not UTF-8.
  if (code < lowest || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
  {
    return 0;
  }
  return length;
}

std::string
doubleText(double value)
{
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

template<typename T, typename F>
std::string
jsonArray(const std::vector<T> & items, F itemText)
{
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i)
  {
    text += (i ? ", " : "") + itemText(items[i]);
  }
  return text + "]";
}

} // namespace

std::string
jsonString(const std::string & text)
{
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();)
  {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\')
    {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    }
    else if (c < 0x20)
    {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      ++i;
    }
    else if (c < 0x80)
    {
      out += static_cast<char>(c);
      ++i;
    }
    else if (const std::size_t length = utf8Length(text, i))
    {
      out.append(text, i, length);
      i += length;
    }
    else
    {
      out += "\\ufffd";
      ++i;
    }
  }
  return out + "\"";
}

std::string
provenanceFileName(const std::string & outputPrefix)
{
  return outputPrefix + "-trainMend.json";
}

std::string
provenanceJson(const trainOptions & options,
               const trainingManifest & manifest,
               const std::vector<int> & labels,
               unsigned int threads,
               const std::vector<labelOutcome> & outcomes,
               bool complete)
{
  const auto quoted = [](const std::string & s) { return jsonString(s); };
  const auto number = [](auto value) { return std::to_string(value); };
  std::ostringstream json;
  json << "{\n";
  json << "  \"program\": \"trainMend\",\n";
  json << "  \"version\": " << jsonString(MEND_VERSION) << ",\n";
  json << "  \"itkVersion\": " << jsonString(itk::Version::GetITKVersion()) << ",\n";
  json << "  \"commandLine\": " << jsonArray(options.commandLine, quoted) << ",\n";
  json << "  \"complete\": " << (complete ? "true" : "false") << ",\n";
  json << "  \"options\": {\n";
  json << "    \"labels\": " << jsonArray(labels, number) << ",\n";
  json << "    \"dilate\": " << options.sample.dilateR << ",\n";
  json << "    \"patch\": [" << options.sample.patchRadiusX << ", " << options.sample.patchRadiusY << ", "
       << options.sample.patchRadiusZ << "],\n";
  json << "    \"iterations\": " << options.iterations << ",\n";
  json << "    \"sampleRate\": " << doubleText(options.sampleRate) << ",\n";
  json << "    \"seed\": " << options.seed << ",\n";
  json << "    \"threads\": " << threads << "\n";
  json << "  },\n";
  json << "  \"manifest\": " << jsonString(manifest.fileName) << ",\n";
  json << "  \"featureColumns\": " << jsonArray(manifest.featureColumns, quoted) << ",\n";
  json << "  \"subjects\": [";
  for (std::size_t i = 0; i < manifest.subjects.size(); ++i)
  {
    const trainingSubject & subject = manifest.subjects[i];
    json << (i ? "," : "") << "\n    {\"line\": " << subject.line;
    if (!subject.name.empty())
    {
      json << ", \"subject\": " << jsonString(subject.name);
    }
    json << ", \"host\": " << jsonString(subject.host) << ", \"manual\": " << jsonString(subject.manual);
    if (manifest.hasMask)
    {
      json << ", \"mask\": " << jsonString(resolvedPattern(subject, subject.maskPattern));
    }
    std::vector<std::string> features;
    for (const auto & pattern : subject.featurePatterns)
    {
      features.push_back(resolvedPattern(subject, pattern));
    }
    json << ", \"features\": " << jsonArray(features, quoted) << "}";
  }
  json << "\n  ],\n";
  json << "  \"labels\": [";
  for (std::size_t i = 0; i < outcomes.size(); ++i)
  {
    const labelOutcome & outcome = outcomes[i];
    json << (i ? "," : "") << "\n    {\"label\": " << outcome.label << ", \"samples\": " << outcome.samples
         << ", \"positive\": " << outcome.positive << ", \"negative\": " << outcome.negative
         << ", \"features\": " << outcome.featureCount << ", \"trained\": " << (outcome.trained ? "true" : "false");
    if (outcome.trained)
    {
      json << ", \"trainingError\": " << (outcome.trainingError.empty() ? "null" : outcome.trainingError)
           << ", \"weakLearnerFile\": " << jsonString(outcome.weakLearnerFile)
           << ", \"paramFile\": " << jsonString(outcome.paramFile);
    }
    else
    {
      json << ", \"reason\": " << jsonString(outcome.reason);
    }
    json << "}";
  }
  json << "\n  ]\n}\n";
  return json.str();
}

} // namespace mend
