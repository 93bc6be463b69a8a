// A stump model evaluated over gathered features: the entries its learners
// read, filled for a batch of voxels, and the learners renumbered to them.
#pragma once

#include "boost/modelFileFormats.h"
#include "correct/featureSubset.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mend
{

/// Built once per label; the model must outlive it and fit the feature
/// vector (checkModelFitsFeatureVector), or the subset refuses it (MendError).
class gatheredStumps
{
public:
  gatheredStumps(const labelModel & model, std::int32_t NFeature);

  /// The entries the learners read: fill the columns of a batch from it.
  const featureSubset & subset() const { return m_Subset; }

  /// The decisions and posteriors of the first `count` voxels of `columns`,
  /// bit for bit those of AdaBoostClassify on their full vectors.
  void classify(const featureColumns & columns, std::size_t count, double * decisions, double * posteriors) const;

private:
  const labelModel & m_Model;
  featureSubset m_Subset;
  std::vector<int> m_Rows; // per learner: the row of its feature in the columns
};

} // namespace mend
