// The voxel type of the corrected segmentation, held against the labels a run may write.
#include "driver/outputType.h"

#include "boost/modelFolderListing.h"
#include "common/labelOutputType.h"
#include "common/mendError.h"
#include "common/quotedText.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mend
{

void
requireOutputTypeHoldsLabels(const RunOptions & options, int maxLabel)
{
  const std::int64_t holds = largestLabelOf(options.outputType);
  if (holds >= maxLabel)
  {
    return;
  }
  // Only labels with a model are ever written (every other voxel is 0), so a
  // stray high label without one does not rule a narrow type out; unlisted,
  // a model cannot be ruled out.
  const modelFolderListing listing = listModelFolder(options.modelPrefix);
  const std::vector<int> modelled = listing.modelledLabelsUpTo(maxLabel);
  const int label = !listing.complete() ? maxLabel : modelled.empty() ? 0 : modelled.back();
  if (holds >= label)
  {
    return;
  }
  std::vector<std::string> wider;
  for (const labelOutputType type : labelOutputTypes())
  {
    if (largestLabelOf(type) >= label)
    {
      wider.push_back(labelOutputTypeName(type));
    }
  }
  std::string choices;
  for (std::size_t k = 0; k < wider.size(); ++k)
  {
    choices += (k == 0 ? "" : k + 1 == wider.size() ? " or " : ", ") + wider[k];
  }
  const std::string segmentation = "segmentation '" + escapeControlBytes(options.segmentationFile) + "'";
  const std::string why =
    listing.complete() ? "it has a model under '" + escapeControlBytes(options.modelPrefix) + "' and " + segmentation +
                           " reaches label " + std::to_string(maxLabel)
                       : "the largest label of " + segmentation + "; the folder of the model prefix cannot be listed";
  const std::string name = labelOutputTypeName(options.outputType);
  throw MendError("--output-type " + name + " cannot hold label " + std::to_string(label) +
                  ", which this run may write (" + why + "); " + name + " holds labels 0 to " + std::to_string(holds) +
                  ": give " + choices);
}

} // namespace mend
