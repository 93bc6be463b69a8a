// The trainer's own routines: the stump search over nodes, and the
// transposition and AdaBoostTrain, which hand over to the training engine.
#include "boost/trainer.h"

#include "boost/doubleBits.h"
#include "boost/matrixTranspose.h"
#include "boost/trainBoosted.h"
#include "common/completeFile.h"
#include "common/mendError.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

namespace mend
{

bool
operator<(const node & a, const node & b)
{
  return a.value < b.value;
}

bool
compare(const node & a, const node & b)
{
  return a.value < b.value;
}

namespace
{

/// The weight of a positive node, +0.0 for any other.
double
keepIfPositive(const node & n)
{
  const std::uint64_t keep = 0 - static_cast<std::uint64_t>(n.label == 1);
  return doubleOf(bitsOf(n.weight) & keep);
}

/// Minus the weight of a positive node, the weight of any other.
double
negateIfPositive(const node & n)
{
  const std::uint64_t signBit = static_cast<std::uint64_t>(n.label == 1) << 63;
  return doubleOf(bitsOf(n.weight) ^ signBit);
}

} // namespace

void
weakClassifier(const node * nodes, std::int32_t count, weakLearner & learner)
{
  if (count < 1)
  {
    throw MendError("weakClassifier needs at least one node, got " + std::to_string(count));
  }
  // Summed in node order from 0.0: near-ties between thresholds are decided by
  // these bits, so the order is part of the result.
  // Adding +0.0 for a negative node leaves s unchanged bit for bit (s starts
  // at +0.0 and the weights are not negative), and s + (-w) is s - w exactly:
  // the bit masks only spare a branch on labels no processor can predict.
  double s = 0.0;
  for (std::int32_t i = 0; i < count; ++i)
  {
    s += keepIfPositive(nodes[i]);
  }
  double threshold = nodes[0].value - 0.001;
  std::int32_t sign;
  double best;
  // Equal halves go to sign +1.
  if (s >= 1.0 - s)
  {
    sign = 1;
    best = s;
  }
  else
  {
    sign = -1;
    best = 1.0 - s;
  }
  for (std::int32_t i = 0; i < count; ++i)
  {
    s += negateIfPositive(nodes[i]);
    // A threshold between two equal values would split samples the stump
    // cannot tell apart.
    if (i + 1 < count && nodes[i + 1].value == nodes[i].value)
    {
      continue;
    }
    // Only a strictly better candidate replaces the earlier one, and sign +1 is
    // looked at first, so sign -1 must beat the best as just updated.
    if (s > best)
    {
      best = s;
      sign = 1;
      threshold = nodes[i].value;
    }
    if (1.0 - s > best)
    {
      best = 1.0 - s;
      sign = -1;
      threshold = nodes[i].value;
    }
  }
  learner.accuracy = best;
  learner.sign = sign;
  learner.threshold = threshold;
}

void
transpose(double * first, double * last, std::int64_t columns)
{
  const std::int64_t count = last - first;
  if (count < 0 || columns < 1 || count % columns != 0)
  {
    throw MendError("transpose: " + std::to_string(count) + " elements do not form a matrix of " +
                    std::to_string(columns) + " columns");
  }
  transposeInPlace(first, static_cast<std::uint64_t>(count), static_cast<std::uint64_t>(columns));
}

namespace
{

void
printOneClassMessage(std::ostream & out)
{
  out << "Errors in AdaBoostTrain!" << std::endl;
  out << "All training samples are from one class!" << std::endl;
  out << "This error was produced either because the initial segmentation produced by the" << std::endl;
  out << "host segmentation algorithm does not contain this label or because the initial" << std::endl;
  out << "are too far away from the manually labeled regions." << std::endl;
  out << "For the first case, our current algorithm can not recover errors for this target." << std::endl;
  out << "But we still should be able to recover errors for other labeles." << std::endl;
  out << "For the second case, use a larger dilation radius should fix this problem." << std::endl;
}

} // namespace

std::int32_t
AdaBoostTrain(double * samples,
              const std::int32_t * labels,
              std::int32_t nSamples,
              std::int32_t nFeatures,
              std::int32_t nIterations,
              const char * fileName)
{
  return AdaBoostTrain(samples, labels, nSamples, nFeatures, nIterations, fileName, std::cout);
}

std::int32_t
AdaBoostTrain(double * samples,
              const std::int32_t * labels,
              std::int32_t nSamples,
              std::int32_t nFeatures,
              std::int32_t nIterations,
              const char * fileName,
              std::ostream & out)
{
  try
  {
    if (fileName == nullptr && nSamples >= 1 && nFeatures >= 1)
    {
      throw MendError("the sample matrix, the class labels and the file name must all be given");
    }
    const std::string name = fileName == nullptr ? std::string() : std::string(fileName);
    trainerSettings settings;
    settings.shownName = name;
    // A plain file, or a name that is still free, is replaced only by a
    // complete model; devices, pipes and links are written as they are.
    std::error_code ignored;
    const auto type = std::filesystem::symlink_status(name, ignored).type();
    if (fileName != nullptr &&
        (type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::regular))
    {
      temporaryFile part(name);
      trainBoosted(samples, labels, nSamples, nFeatures, nIterations, part.name(), out, settings);
      if (part.tryCommit() != 0)
      {
        throw MendError("cannot write the weak-learner file '" + name + "'");
      }
    }
    else
    {
      trainBoosted(samples, labels, nSamples, nFeatures, nIterations, name, out, settings);
    }
    return 0;
  }
  catch (const oneClassError &)
  {
    printOneClassMessage(out);
    return -1;
  }
  catch (const MendError & error)
  {
    out << "AdaBoostTrain: " << error.what() << std::endl;
    return -1;
  }
}

} // namespace mend
