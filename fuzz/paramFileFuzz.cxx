// Fuzz target: the param-file reader of loadLabelModel. The input is the
// param file of label 1; its weak-learner file is a fixed valid one. A file
// that is read must give a model the writer writes again and the reader reads
// back to the same five integers.
#include "boost/modelFiles.h"
#include "common/mendError.h"
#include "fuzzSupport.h"

#include <sstream>

namespace
{

const char learnerRecord[] = "1 0.5 0.1 0 1 0.25 0.2\n";

std::string
fields(const mend::labelModel & m)
{
  return std::to_string(m.dilateR) + " " + std::to_string(m.patchRadiusX) + " " + std::to_string(m.patchRadiusY) + " " +
         std::to_string(m.patchRadiusZ) + " " + std::to_string(m.trainedFeatureImages);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  const std::string prefix = mendFuzz::scratchFolder() + "/model";
  mendFuzz::writeScratchFile("model-AdaBoostResults-param-Tlabel1", data, size);
  mendFuzz::writeScratchFile(
    "model-AdaBoostResults-Tlabel1", reinterpret_cast<const std::uint8_t *>(learnerRecord), sizeof learnerRecord - 1);

  mend::labelModel model;
  std::ostringstream out;
  bool loaded = false;
  try
  {
    loaded = mend::loadLabelModel(prefix, 1, 1, model, out);
  }
  catch (const mend::MendError &)
  {
    return 0; // a refusal names the file; refusing is allowed
  }
  if (!loaded)
  {
    mendFuzz::broken("both model files exist but the model was not loaded");
  }
  if (model.patchRadiusX < 0 || model.patchRadiusY < 0 || model.patchRadiusZ < 0)
  {
    mendFuzz::broken("negative patch radius accepted: " + fields(model));
  }
  if (model.alpha.size() != 1 || model.featureID.size() != 1 || model.sign.size() != 1 || model.threshold.size() != 1)
  {
    mendFuzz::broken("the fixed weak-learner file did not give one learner");
  }

  // Round trip through the writer of trainMend.
  const std::string copy = prefix + "copy";
  mend::writeParamFile(mend::paramFileName(copy, 1), model);
  mendFuzz::writeScratchFile("modelcopy-AdaBoostResults-Tlabel1",
                             reinterpret_cast<const std::uint8_t *>(learnerRecord),
                             sizeof learnerRecord - 1);
  mend::labelModel again;
  if (!mend::loadLabelModel(copy, 1, 1, again, out) || fields(again) != fields(model))
  {
    mendFuzz::broken("the param file written from " + fields(model) + " reads back as " + fields(again));
  }
  return 0;
}
