// The gradient-boosted tree classifier of a label: the trees in memory, their
// evaluation and the features they read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mend
{

/// One node of a tree. An inner node sends x <= threshold to `left`, any other
/// value (NaN included: every comparison with NaN is false) to `right`; a leaf
/// has feature -1 and adds `value` to the score.
struct treeNode
{
  std::int32_t feature = -1;
  double threshold = 0.0;
  std::int32_t left = -1;  ///< index in the tree's node array
  std::int32_t right = -1; ///< index in the tree's node array
  double value = 0.0;      ///< a leaf's share of the score

  bool isLeaf() const { return feature < 0; }
};

/// What the trainer was asked, kept in the model for the record; evaluation
/// needs none of it.
struct treeSettingsRecord
{
  std::int32_t depth = 4;
  double learningRate = 0.1;
  std::int32_t iterations = 400;
  double minChildHessian = 1.0;
  double lambda = 1.0;
  std::int32_t bins = 256;
};

/// The trees of one label, each a flat node array whose node 0 is the root.
struct treeEnsemble
{
  treeSettingsRecord settings;
  double baseScore = 0.0;
  std::vector<std::vector<treeNode>> trees;
};

/// The score of one feature vector: the base score, then each tree's leaf in
/// the order of the trees, added one at a time.
double
treeScore(const treeEnsemble & model, const double * featureVector);

/// The posterior 1 / (1 + exp(-score)) of nSamples feature vectors
/// (sample-major, stride nFeatures). Each sample is scored alone, so the
/// result does not depend on the batch. Every feature index must lie in
/// 0 .. nFeatures-1 (treeFeatureFault says).
void
treeClassify(const double * features, int nSamples, int nFeatures, const treeEnsemble & model, double * posteriors);

/// The posterior of one score, as treeClassify computes it.
double
treePosterior(double score);

/// The distinct feature indices the inner nodes use, ascending.
std::vector<int>
treeFeaturesUsed(const treeEnsemble & model);

/// "" when every inner node's feature lies in 0 .. nFeatures-1; otherwise
/// names the first that does not ("tree T node N uses feature F, but there are
/// only K features").
std::string
treeFeatureFault(const treeEnsemble & model, int nFeatures);

} // namespace mend
