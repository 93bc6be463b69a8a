// The plain gradient-boosted tree trainer: simple loops over each node's
// samples, in the order the fast trainer's sums must follow.
#include "reference/plainTreeTrainer.h"

#include <cmath>
#include <deque>
#include <set>
#include <vector>

namespace mendReference
{

namespace
{

// A sample's bin: the number of bin upper values below its value.
std::size_t
binOf(const std::vector<double> & uppers, double x)
{
  std::size_t b = 0;
  while (b < uppers.size() && uppers[b] < x)
  {
    ++b;
  }
  return b;
}

} // namespace

mend::treeEnsemble
plainTrainTrees(const double * samples,
                const std::int32_t * labels,
                std::int32_t nSamples,
                std::int32_t nFeatures,
                const mend::treeSettings & settings)
{
  const std::size_t n = static_cast<std::size_t>(nSamples);
  const std::size_t features = static_cast<std::size_t>(nFeatures);
  const auto x = [&](std::size_t s, std::size_t f) { return samples[s * features + f]; };

  std::vector<std::vector<double>> uppers(features);
  for (std::size_t f = 0; f < features; ++f)
  {
    std::vector<double> column(n);
    for (std::size_t s = 0; s < n; ++s)
    {
      column[s] = x(s, f);
    }
    uppers[f] = mend::treeBinUppers(column.data(), n, static_cast<std::size_t>(settings.bins));
  }

  mend::treeEnsemble model;
  model.settings.depth = settings.depth;
  model.settings.learningRate = settings.learningRate;
  model.settings.iterations = settings.iterations;
  model.settings.minChildHessian = settings.minChildHessian;
  model.settings.lambda = settings.lambda;
  model.settings.bins = settings.bins;
  double positives = 0.0;
  for (std::size_t s = 0; s < n; ++s)
  {
    positives += labels[s] == 1 ? 1.0 : 0.0;
  }
  const double share = positives / static_cast<double>(n);
  model.baseScore = std::log(share / (1.0 - share));

  std::vector<double> scores(n, model.baseScore);
  const double lambda = settings.lambda;
  for (std::int32_t t = 0; t < settings.iterations; ++t)
  {
    std::vector<double> g(n);
    std::vector<double> h(n);
    for (std::size_t s = 0; s < n; ++s)
    {
      const double p = 1.0 / (1.0 + std::exp(-scores[s]));
      g[s] = p - (labels[s] == 1 ? 1.0 : 0.0);
      h[s] = p * (1.0 - p);
    }

    struct pending
    {
      std::size_t node;
      int depth;
      std::vector<std::size_t> members; // ascending
    };
    std::vector<mend::treeNode> tree(1);
    std::deque<pending> queue;
    std::vector<std::size_t> all(n);
    for (std::size_t s = 0; s < n; ++s)
    {
      all[s] = s;
    }
    queue.push_back({ 0, 0, all });
    while (!queue.empty())
    {
      const pending current = queue.front();
      queue.pop_front();
      double gNode = 0.0;
      double hNode = 0.0;
      for (const std::size_t s : current.members)
      {
        gNode += g[s];
        hNode += h[s];
      }
      bool split = false;
      if (current.depth < settings.depth && hNode >= settings.minChildHessian)
      {
        double bestGain = 0.0;
        std::size_t bestFeature = 0;
        std::size_t bestBin = 0;
        for (std::size_t f = 0; f < features; ++f)
        {
          const std::size_t bins = uppers[f].size();
          std::vector<double> gBin(bins, 0.0);
          std::vector<double> hBin(bins, 0.0);
          for (const std::size_t s : current.members)
          {
            gBin[binOf(uppers[f], x(s, f))] += g[s];
            hBin[binOf(uppers[f], x(s, f))] += h[s];
          }
          double gTotal = 0.0;
          double hTotal = 0.0;
          for (std::size_t b = 0; b < bins; ++b)
          {
            gTotal += gBin[b];
            hTotal += hBin[b];
          }
          double gLeft = 0.0;
          double hLeft = 0.0;
          for (std::size_t b = 0; b + 1 < bins; ++b)
          {
            gLeft += gBin[b];
            hLeft += hBin[b];
            const double gRight = gTotal - gLeft;
            const double hRight = hTotal - hLeft;
            if (hLeft < settings.minChildHessian || hRight < settings.minChildHessian || !(hLeft + lambda > 0.0) ||
                !(hRight + lambda > 0.0))
            {
              continue;
            }
            const double gain = gLeft * gLeft / (hLeft + lambda) + gRight * gRight / (hRight + lambda) -
                                gTotal * gTotal / (hTotal + lambda);
            // Strictly better only: ties keep the lower feature, then the lower threshold.
            if (gain > bestGain)
            {
              bestGain = gain;
              bestFeature = f;
              bestBin = b;
              split = true;
            }
          }
        }
        if (split)
        {
          const double threshold = uppers[bestFeature][bestBin];
          pending left{ tree.size(), current.depth + 1, {} };
          pending right{ tree.size() + 1, current.depth + 1, {} };
          for (const std::size_t s : current.members)
          {
            (x(s, bestFeature) <= threshold ? left : right).members.push_back(s);
          }
          mend::treeNode & node = tree[current.node];
          node.feature = static_cast<std::int32_t>(bestFeature);
          node.threshold = threshold;
          node.left = static_cast<std::int32_t>(left.node);
          node.right = static_cast<std::int32_t>(right.node);
          tree.resize(tree.size() + 2);
          queue.push_back(left);
          queue.push_back(right);
        }
      }
      if (!split)
      {
        tree[current.node].value = hNode + lambda > 0.0 ? -(gNode / (hNode + lambda)) * settings.learningRate : 0.0;
      }
    }
    model.trees.push_back(tree);
    mend::treeEnsemble one;
    one.trees.push_back(tree);
    for (std::size_t s = 0; s < n; ++s)
    {
      // The leaf of the sample by its values, as labelMend walks the tree.
      scores[s] += mend::treeScore(one, samples + s * features);
    }
  }
  return model;
}

} // namespace mendReference
