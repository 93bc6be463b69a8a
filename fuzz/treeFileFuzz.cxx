// Fuzz target: the tree-file reader. A file read must be well formed (the
// writer would write it), read back the same from its own text, and score a
// feature vector in a bounded walk; a refusal is one line naming the file.
#include "boost/treeFile.h"
#include "common/mendError.h"
#include "fuzzSupport.h"

#include <limits>
#include <string>
#include <vector>

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  const std::string name = mendFuzz::writeScratchFile("model-GBTrees-Tlabel1", data, size);
  mend::treeEnsemble model;
  try
  {
    if (!mend::readTreeFile(name, model))
    {
      mendFuzz::broken("the tree file exists but was not read");
    }
  }
  catch (const mend::MendError & error)
  {
    const std::string refusal = error.what();
    if (refusal.find('\n') != std::string::npos)
    {
      mendFuzz::broken("a refusal of more than one line: " + refusal);
    }
    if (refusal.find("tree file '" + name + "'") != 0)
    {
      mendFuzz::broken("a refusal that does not start with the file: " + refusal);
    }
    return 0;
  }

  const std::string fault = mend::treeEnsembleFault(model);
  if (!fault.empty())
  {
    mendFuzz::broken("a file read holds trees the writer refuses: " + fault);
  }
  const std::string text = mend::treeFileText(model);
  const std::string again = mendFuzz::writeScratchFile(
    "again-GBTrees-Tlabel1", reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
  mend::treeEnsemble reread;
  if (!mend::readTreeFile(again, reread) || mend::treeFileText(reread) != text)
  {
    mendFuzz::broken("the text of a file read does not read back the same");
  }

  // Every feature index below the vector's length, then a walk per value kind.
  const std::vector<int> used = mend::treeFeaturesUsed(model);
  const int length = used.empty() ? 1 : used.back() + 1;
  if (!mend::treeFeatureFault(model, length).empty() ||
      (length > 1 && mend::treeFeatureFault(model, length - 1).empty()))
  {
    mendFuzz::broken("the feature check disagrees with the features used");
  }
  if (length <= 4096)
  {
    for (const double value : { 0.0, -1e308, 1e308, std::numeric_limits<double>::quiet_NaN() })
    {
      const std::vector<double> features(static_cast<std::size_t>(length), value);
      double posterior = 0.0;
      mend::treeClassify(features.data(), 1, length, model, &posterior);
      if (!(posterior >= 0.0 && posterior <= 1.0))
      {
        mendFuzz::broken("a posterior outside [0, 1]");
      }
    }
  }
  return 0;
}
