// Fuzz target: the weak-learner-file reader of loadLabelModel. The input is
// the weak-learner file of label 1; its param file is a fixed valid one. The
// reader reads line by line to name lines in its messages but promises the
// learners of a reader that ignores line breaks; that plain reader is written
// out here and the two must agree on every file: both refuse, or both give
// the same learners bit for bit.
#include "boost/modelFiles.h"
#include "common/mendError.h"
#include "fuzzSupport.h"

#include <cmath>
#include <cstring>
#include <locale>
#include <sstream>
#include <vector>

namespace
{

const char paramText[] = "1 1 1 1 1\n";

// The plain rule: numbers extracted from the whole text in the C locale,
// seven per learner, each finite; featureID and sign truncated toward zero and
// within the int range. False when the file must be refused.
bool
plainLearners(const std::string & text, mend::labelModel & model)
{
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  std::vector<double> numbers;
  for (;;)
  {
    in >> std::ws;
    if (in.eof())
    {
      break;
    }
    double value = 0.0;
    in >> value;
    if (in.fail() || !std::isfinite(value))
    {
      return false;
    }
    numbers.push_back(value);
  }
  if (numbers.size() % 7 != 0)
  {
    return false;
  }
  auto fitsInt = [](double v) { return v > -2147483649.0 && v < 2147483648.0; };
  for (std::size_t r = 0; r < numbers.size(); r += 7)
  {
    if (!fitsInt(numbers[r + 3]) || !fitsInt(numbers[r + 4]))
    {
      return false;
    }
    model.alpha.push_back(numbers[r + 1]);
    model.featureID.push_back(static_cast<int>(numbers[r + 3]));
    model.sign.push_back(static_cast<int>(numbers[r + 4]));
    model.threshold.push_back(numbers[r + 5]);
  }
  return true;
}

bool
sameBits(const std::vector<double> & a, const std::vector<double> & b)
{
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  const std::string prefix = mendFuzz::scratchFolder() + "/model";
  mendFuzz::writeScratchFile(
    "model-AdaBoostResults-param-Tlabel1", reinterpret_cast<const std::uint8_t *>(paramText), sizeof paramText - 1);
  mendFuzz::writeScratchFile("model-AdaBoostResults-Tlabel1", data, size);

  mend::labelModel model;
  std::ostringstream out;
  bool loaded = false;
  std::string refusal;
  try
  {
    loaded = mend::loadLabelModel(prefix, 1, 1, model, out);
    if (!loaded)
    {
      mendFuzz::broken("both model files exist but the model was not loaded");
    }
  }
  catch (const mend::MendError & error)
  {
    refusal = error.what();
    if (refusal.find('\n') != std::string::npos)
    {
      mendFuzz::broken("a refusal of more than one line: " + refusal);
    }
  }

  mend::labelModel plain;
  const bool plainLoads = plainLearners(std::string(reinterpret_cast<const char *>(data), size), plain);
  if (plainLoads != loaded)
  {
    mendFuzz::broken(loaded ? "a file the plain reader refuses was read"
                            : "a file the plain reader reads was refused: " + refusal);
  }
  if (loaded && (!sameBits(model.alpha, plain.alpha) || !sameBits(model.threshold, plain.threshold) ||
                 model.featureID != plain.featureID || model.sign != plain.sign))
  {
    mendFuzz::broken("the learners differ from those of the plain reader");
  }
  return 0;
}
