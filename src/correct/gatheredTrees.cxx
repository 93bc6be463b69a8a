// Tree models over gathered features.
#include "correct/gatheredTrees.h"

namespace mend
{

// The trees are copied because their nodes are renumbered here, which leaves the caller's model
// unchanged.
gatheredTrees::gatheredTrees(const treeEnsemble & model, std::int32_t NFeature)
  : m_BaseScore(model.baseScore)
  , m_Subset(NFeature, treeFeaturesUsed(model))
  , m_Trees(model.trees)
{
  for (std::vector<treeNode> & tree : m_Trees)
  {
    for (treeNode & node : tree)
    {
      if (!node.isLeaf())
      {
        // From here on the feature is a row of the gathered columns and no longer indexes a full
        // vector.
        node.feature =
          static_cast<std::int32_t>(m_Subset.rowOf(static_cast<std::size_t>(m_Subset.slotOf(node.feature))));
      }
    }
  }
}

void
gatheredTrees::classify(const featureColumns & columns, std::size_t count, double * posteriors) const
{
  const double * values = columns.values();
  const std::size_t stride = columns.stride();
  for (std::size_t j = 0; j < count; ++j)
  {
    // treeScore's walk, reading row r of voxel j where it reads entry f.
    double score = m_BaseScore;
    for (const std::vector<treeNode> & tree : m_Trees)
    {
      const treeNode * node = tree.data();
      while (!node->isLeaf())
      {
        // Values of one row lie side by side, one per voxel: row 2 of voxel 5 at stride 64 is
        // values[133].
        const double x = values[static_cast<std::size_t>(node->feature) * stride + j];
        // A value equal to the threshold goes left; NaN fails the comparison and goes right.
        node = &tree[static_cast<std::size_t>(x <= node->threshold ? node->left : node->right)];
      }
      score += node->value;
    }
    posteriors[j] = treePosterior(score);
  }
}

} // namespace mend
