// Evaluation of a gradient-boosted tree classifier.
#include "boost/treeModel.h"

#include <algorithm>
#include <cmath>

namespace mend
{

double
treeScore(const treeEnsemble & model, const double * featureVector)
{
  double score = model.baseScore;
  for (const std::vector<treeNode> & tree : model.trees)
  {
    // The reader has checked that the children form a tree, so the walk ends
    // at a leaf within the depth of the tree.
    const treeNode * node = tree.data();
    while (!node->isLeaf())
    {
      // NaN goes right: the comparison is false.
      node =
        &tree[static_cast<std::size_t>(featureVector[node->feature] <= node->threshold ? node->left : node->right)];
    }
    score += node->value;
  }
  return score;
}

double
treePosterior(double score)
{
  // exp(-score) overflows to inf for very negative scores, giving 0 as the limit.
  return 1.0 / (1.0 + std::exp(-score));
}

void
treeClassify(const double * features, int nSamples, int nFeatures, const treeEnsemble & model, double * posteriors)
{
  const long stride = nFeatures;
  for (int j = 0; j < nSamples; ++j)
  {
    posteriors[j] = treePosterior(treeScore(model, features + j * stride));
  }
}

std::vector<int>
treeFeaturesUsed(const treeEnsemble & model)
{
  std::vector<int> used;
  for (const std::vector<treeNode> & tree : model.trees)
  {
    for (const treeNode & node : tree)
    {
      if (!node.isLeaf())
      {
        used.push_back(node.feature);
      }
    }
  }
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  return used;
}

std::string
treeFeatureFault(const treeEnsemble & model, int nFeatures)
{
  for (std::size_t t = 0; t < model.trees.size(); ++t)
  {
    const std::vector<treeNode> & tree = model.trees[t];
    for (std::size_t n = 0; n < tree.size(); ++n)
    {
      if (!tree[n].isLeaf() && tree[n].feature >= nFeatures)
      {
        return "tree " + std::to_string(t + 1) + " node " + std::to_string(n) + " uses feature " +
               std::to_string(tree[n].feature) + ", but there are only " + std::to_string(nFeatures) + " features";
      }
    }
  }
  return std::string();
}

} // namespace mend
