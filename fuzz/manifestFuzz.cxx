// Fuzz target: the training manifest parser. The input is the manifest's
// text; its name puts it in a folder whose name holds a '%', so that the
// subjects' relative patterns are expanded through the doubled folder.
#include "common/mendError.h"
#include "correct/labelPattern.h"
#include "fuzzSupport.h"
#include "train/manifest.h"

#include <climits>

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  const std::string text(reinterpret_cast<const char *>(data), size);
  mend::trainingManifest manifest;
  try
  {
    manifest = mend::parseManifest(text, "cohort%d/manifest.tsv");
  }
  catch (const mend::MendError &)
  {
    return 0; // refused, naming the manifest
  }
  if (manifest.subjects.empty())
  {
    mendFuzz::broken("a manifest without subjects is accepted");
  }
  for (const auto & subject : manifest.subjects)
  {
    if (subject.host.empty() || subject.manual.empty() ||
        subject.featurePatterns.size() != manifest.featureColumns.size() ||
        manifest.hasMask == subject.maskPattern.empty())
    {
      mendFuzz::broken("subject of line " + std::to_string(subject.line) + " is incomplete");
    }
    std::vector<std::string> patterns = subject.featurePatterns;
    if (manifest.hasMask)
    {
      patterns.push_back(subject.maskPattern);
    }
    for (std::size_t k = 0; k < patterns.size(); ++k)
    {
      for (const int label : { 0, 3, INT_MIN })
      {
        std::string name;
        try
        {
          name = k < subject.featurePatterns.size() ? mend::featureFileName(subject, k, label)
                                                    : mend::maskFileName(subject, label);
        }
        catch (const mend::MendError &)
        {
          // The cells' patterns were checked, and the folder put in front of
          // them keeps them valid: only a name too long may fail.
          try
          {
            mend::checkLabelPattern(mend::subjectPattern(subject, patterns[k]));
          }
          catch (const mend::MendError & error)
          {
            mendFuzz::broken("a checked pattern is refused in its folder: " + std::string(error.what()));
          }
          continue;
        }
        if (patterns[k].find('%') == std::string::npos && name != mend::resolvedPattern(subject, patterns[k]))
        {
          mendFuzz::broken("the name of a pattern without conversion is not the resolved cell: " + name);
        }
      }
    }
  }
  return 0;
}
