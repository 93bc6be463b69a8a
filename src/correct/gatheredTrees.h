// A tree model evaluated over gathered features: the entries its inner nodes
// read, filled for a batch of voxels, and the nodes renumbered to them.
#pragma once

#include "boost/treeModel.h"
#include "correct/featureSubset.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mend
{

/// Built once per label; the model must fit the feature vector
/// (treeFeatureFault), or the subset refuses it (MendError).
class gatheredTrees
{
public:
  gatheredTrees(const treeEnsemble & model, std::int32_t NFeature);

  /// The entries the nodes read: fill the columns of a batch from it.
  const featureSubset & subset() const { return m_Subset; }

  /// The posteriors of the first `count` voxels of `columns`, bit for bit
  /// those of treeClassify on their full vectors: the same leaves, added in
  /// the same order.
  void classify(const featureColumns & columns, std::size_t count, double * posteriors) const;

private:
  double m_BaseScore = 0.0;
  featureSubset m_Subset;
  std::vector<std::vector<treeNode>> m_Trees; // each inner node's feature is its row in the columns
};

} // namespace mend
