// The trainer's two entry forms: the sizes checked, then the matrix handed to
// the boosting loop, transposed to feature-major or as the caller's columns.
#include "boost/trainBoosted.h"

#include "boost/boostingLoop.h"
#include "boost/matrixTranspose.h"
#include "boost/sortedStreams.h"
#include "common/mendError.h"

#include <algorithm>
#include <limits>
#include <string>

namespace mend
{

// Every refusal made here comes before the transpose, so it leaves the caller's buffer as it was.
// After that the buffer stays feature-major, and passing it in again as it stands would train on
// rearranged values.
trainingTrace
trainBoosted(double * samples,
             const std::int32_t * labels,
             std::int32_t nSamples,
             std::int32_t nFeatures,
             std::int32_t nIterations,
             const std::string & fileName,
             std::ostream & out,
             const trainerSettings & settings)
{
  // The counts are signed, so this must precede the casts below: -1 would become a huge
  // std::size_t.
  if (nSamples < 1 || nFeatures < 1)
  {
    throw MendError("cannot train on " + std::to_string(nSamples) + " samples of " + std::to_string(nFeatures) +
                    " features: both counts must be at least 1");
  }
  if (samples == nullptr || labels == nullptr)
  {
    throw MendError("the sample matrix, the class labels and the file name must all be given");
  }
  columnSource source;
  source.nSamples = static_cast<std::size_t>(nSamples);
  source.nFeatures = static_cast<std::size_t>(nFeatures);
  source.matrix = samples;
  // The transpose works in the caller's own buffer, so the pointer stored just above stays valid
  // and the loop reads the new order through it.
  transposeToFeatureMajor(samples, source.nSamples, source.nFeatures);
  return runBoostingLoop(source, labels, nIterations, fileName, out, settings);
}

void
refuseUnusableColumns(const sampleColumns & matrix, const std::int32_t * labels, const std::string & missing)
{
  const std::int64_t nSamples = matrix.nSamples;
  const std::int64_t nFeatures = static_cast<std::int64_t>(matrix.columns.size());
  // Both counts are held in 64 bits, so one too large is seen rather than wrapped: 2147483647
  // passes, 2147483648 is refused.
  if (nSamples < 1 || nFeatures < 1 || nSamples > std::numeric_limits<std::int32_t>::max() ||
      nFeatures > std::numeric_limits<std::int32_t>::max())
  {
    throw MendError("cannot train on " + std::to_string(nSamples) + " samples of " + std::to_string(nFeatures) +
                    " features: both counts must be at least 1 and at most " +
                    std::to_string(std::numeric_limits<std::int32_t>::max()));
  }
  // Only a column's presence can be tested, since a bare array carries no length; each must really
  // hold nSamples values.
  if (labels == nullptr ||
      std::any_of(matrix.columns.begin(), matrix.columns.end(), [](const auto & column) { return !column; }))
  {
    throw MendError(missing);
  }
}

trainingTrace
trainBoosted(sampleColumns & matrix,
             const std::int32_t * labels,
             std::int32_t nIterations,
             const std::string & fileName,
             std::ostream & out,
             const trainerSettings & settings)
{
  refuseUnusableColumns(matrix, labels, "the sample matrix, the class labels and the file name must all be given");
  columnSource source;
  source.nSamples = static_cast<std::size_t>(matrix.nSamples);
  source.nFeatures = matrix.columns.size();
  // The loop gets the address of the caller's vector, not a copy, so columns released during
  // training disappear from `matrix` itself.
  source.owned = &matrix.columns;
  return runBoostingLoop(source, labels, nIterations, fileName, out, settings);
}

} // namespace mend
