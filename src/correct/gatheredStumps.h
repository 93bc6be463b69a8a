// A stump model evaluated over gathered features: the entries its learners
// read, filled for a batch of voxels, and the learners renumbered to them.
#pragma once

#include "boost/classify.h"
#include "boost/modelFileFormats.h"
#include "correct/featureSubset.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mend
{

/// Built once per label; the model must outlive it and fit the feature
/// vector (checkModelFitsFeatureVector), or the subset refuses it (MendError).
///
/// A learner on a product entry reads the product's base row and multiplies
/// it by its position row as it votes, so the batch's rows hold no products
/// at all: fewer rows to write, and no row written only to be read once.
/// Every learner then votes `value > cut` (a learner of the other sign on the
/// negated value, against the next double below the negated threshold),
/// which gives the vote of the full vector bit for bit. A model with a
/// learner that form cannot express (the other sign at a threshold of +inf)
/// reads gathered products as rows instead.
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
  bool m_Factored;                     // the learners vote as factoredStumps
  featureSubset m_Subset;              // the learners' base entries when factored
  std::vector<int> m_Rows;             // otherwise, per learner: the row of its feature in the columns
  std::vector<factoredStump> m_Stumps; // when factored
};

} // namespace mend
