// The plain gradient-boosted tree trainer: simple loops over each node's
// samples, in the order the fast trainer's sums must follow, and the rule of
// which sums are a parent's less a sibling's.
#include "reference/plainTreeTrainer.h"

#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace mendReference
{

namespace
{

// A sample's bin: the number of bin upper values below its value.
std::size_t
binOf(const std::vector<double> & uppers, double x)
{
  // Counts upward through ascending uppers, so a value equal to an upper falls in that upper's
  // bin: with uppers 1, 2, 3 the value 2 gives bin 1 and 2.5 gives bin 2. The result indexes the
  // bin sums directly, so the last upper must not lie below any sample's value.
  std::size_t b = 0;
  while (b < uppers.size() && uppers[b] < x)
  {
    ++b;
  }
  return b;
}

} // namespace

// Each iteration turns the current scores into gradients, grows one tree on binned sums of them,
// fills its leaves and adds its output to the scores, so a tree depends on all trees before it.
// The order of every floating-point sum is part of the result: reordering a loop can change the
// last bits of the model.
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
    // The bin uppers are taken once per feature from all samples and serve every node of every
    // tree, so parent and child sums have the same bins and can be subtracted.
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
  // With 30 positives in 100 samples the base score is log(0.3 / 0.7), about -0.847. A single
  // class would make the share 0 or 1 and the score infinite, hence the need for both classes.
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
      // The logistic loss's first and second derivatives at the current score. A score of 0 gives
      // p = 0.5, so g is -0.5 for label 1 and 0.5 otherwise, and h is 0.25.
      const double p = 1.0 / (1.0 + std::exp(-scores[s]));
      g[s] = p - (labels[s] == 1 ? 1.0 : 0.0);
      h[s] = p * (1.0 - p);
    }

    // The tree grown level by level. A node's bin sums come from its
    // samples in sample order, or, when the level before had at most 16 open
    // nodes, for the child of more samples of a pair (the right one of equal
    // counts) as its parent's sums less its sibling's.
    using binSums = std::vector<std::vector<std::pair<double, double>>>; // [feature][bin] (g, h)
    const auto direct = [&](const std::vector<std::size_t> & members)
    {
      binSums sums(features);
      for (std::size_t f = 0; f < features; ++f)
      {
        sums[f].assign(uppers[f].size(), { 0.0, 0.0 });
        for (const std::size_t s : members)
        {
          sums[f][binOf(uppers[f], x(s, f))].first += g[s];
          sums[f][binOf(uppers[f], x(s, f))].second += h[s];
        }
      }
      return sums;
    };
    // A difference is rounded otherwise than a direct sum over the same samples, so it matters for
    // equal bits which child is summed and which is derived.
    const auto difference = [&](const binSums & parent, const binSums & sibling)
    {
      binSums sums = parent;
      for (std::size_t f = 0; f < features; ++f)
      {
        for (std::size_t b = 0; b < sums[f].size(); ++b)
        {
          sums[f][b].first = parent[f][b].first - sibling[f][b].first;
          sums[f][b].second = parent[f][b].second - sibling[f][b].second;
        }
      }
      return sums;
    };
    // The tree, members and parentOf are indexed by node number and must grow together. The root's
    // parent entry is a filler: nothing is kept at depth 0, so it is not read.
    std::vector<mend::treeNode> tree(1);
    std::vector<std::vector<std::size_t>> members(1);
    std::vector<std::size_t> parentOf(1, 0);
    for (std::size_t s = 0; s < n; ++s)
    {
      members[0].push_back(s);
    }
    std::vector<std::size_t> level{ 0 };
    std::map<std::size_t, binSums> kept; // the last level's open nodes, when it had few
    bool haveKept = false;
    // Adds up the samples themselves rather than bins, so the open test and the leaf values carry
    // no rounding from the subtraction of siblings.
    const auto nodeSums = [&](std::size_t node)
    {
      std::pair<double, double> sums{ 0.0, 0.0 };
      for (const std::size_t s : members[node])
      {
        sums.first += g[s];
        sums.second += h[s];
      }
      return sums;
    };
    for (int depth = 0; depth < settings.depth && !level.empty(); ++depth)
    {
      std::vector<std::size_t> open;
      for (const std::size_t node : level)
      {
        // A node with too little hessian stays in the level but is not opened, and so ends as a
        // leaf.
        if (nodeSums(node).second >= settings.minChildHessian)
        {
          open.push_back(node);
        }
      }
      if (open.empty())
      {
        break;
      }
      std::map<std::size_t, binSums> sumsOf;
      if (haveKept)
      {
        // Children are appended to the level as left, right, so siblings sit side by side. Both
        // get sums even if only one is open, because the derived one needs its sibling's.
        for (std::size_t i = 0; i + 1 < level.size(); i += 2)
        {
          const std::size_t left = level[i];
          const std::size_t right = level[i + 1];
          const binSums & parent = kept.at(parentOf[left]);
          // With 3 samples on the left and 5 on the right, the left is summed and the right
          // derived; with 4 and 4 the left is summed too.
          if (members[left].size() <= members[right].size())
          {
            sumsOf[left] = direct(members[left]);
            sumsOf[right] = difference(parent, sumsOf[left]);
          }
          else
          {
            sumsOf[right] = direct(members[right]);
            sumsOf[left] = difference(parent, sumsOf[right]);
          }
        }
      }
      else
      {
        for (const std::size_t node : open)
        {
          sumsOf[node] = direct(members[node]);
        }
      }
      std::vector<std::size_t> next;
      for (const std::size_t node : open)
      {
        const binSums & sums = sumsOf.at(node);
        bool split = false;
        // Starting at 0 means that a node is split only for a positive gain.
        double bestGain = 0.0;
        std::size_t bestFeature = 0;
        std::size_t bestBin = 0;
        for (std::size_t f = 0; f < features; ++f)
        {
          const std::size_t bins = uppers[f].size();
          double gTotal = 0.0;
          double hTotal = 0.0;
          for (std::size_t b = 0; b < bins; ++b)
          {
            gTotal += sums[f][b].first;
            hTotal += sums[f][b].second;
          }
          double gLeft = 0.0;
          double hLeft = 0.0;
          // The last bin is no candidate, since it would send every sample left. Four bins give
          // three thresholds, and a feature with one bin cannot split.
          for (std::size_t b = 0; b + 1 < bins; ++b)
          {
            gLeft += sums[f][b].first;
            hLeft += sums[f][b].second;
            const double gRight = gTotal - gLeft;
            const double hRight = hTotal - hLeft;
            // The tests on the denominators matter when minChildHessian and lambda are both 0,
            // where an empty side would divide by zero.
            if (hLeft < settings.minChildHessian || hRight < settings.minChildHessian || !(hLeft + lambda > 0.0) ||
                !(hRight + lambda > 0.0))
            {
              continue;
            }
            // With lambda 1, gLeft -2, gRight 2 and both hessians 1, the gain is 4/2 + 4/2 - 0/3 =
            // 4.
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
        if (!split)
        {
          continue;
        }
        const double threshold = uppers[bestFeature][bestBin];
        const std::size_t left = tree.size();
        // This reference must not be used after the resize below, which may move the nodes; all
        // its fields are therefore set first.
        mend::treeNode & inner = tree[node];
        inner.feature = static_cast<std::int32_t>(bestFeature);
        inner.threshold = threshold;
        inner.left = static_cast<std::int32_t>(left);
        inner.right = static_cast<std::int32_t>(left + 1);
        tree.resize(tree.size() + 2);
        members.resize(tree.size());
        // Only the two new entries receive this node as parent; existing entries keep theirs.
        parentOf.resize(tree.size(), node);
        for (const std::size_t s : members[node])
        {
          // The test agrees with binOf: a value is in bins 0 to bestBin exactly when it is at most
          // that bin's upper. Appending in turn keeps each child's list in sample order.
          members[x(s, bestFeature) <= threshold ? left : left + 1].push_back(s);
        }
        next.push_back(left);
        next.push_back(left + 1);
      }
      // Counts the open nodes, including those that found no split: 16 are kept, 17 are not, and
      // the next level is then summed directly.
      haveKept = open.size() <= 16;
      kept.clear();
      if (haveKept)
      {
        for (const std::size_t node : open)
        {
          kept[node] = sumsOf.at(node);
        }
      }
      level = next;
    }
    for (std::size_t i = 0; i < tree.size(); ++i)
    {
      if (tree[i].isLeaf())
      {
        const std::pair<double, double> sums = nodeSums(i);
        // A Newton step scaled by the learning rate: g -3, h 1, lambda 1 and rate 0.1 give 0.15. A
        // denominator that is not positive gives 0 instead of a division.
        tree[i].value =
          sums.second + lambda > 0.0 ? -(sums.first / (sums.second + lambda)) * settings.learningRate : 0.0;
      }
    }
    model.trees.push_back(tree);
    mend::treeEnsemble one;
    one.trees.push_back(tree);
    // Runs after the leaf values are set, since the next iteration's gradients are computed from
    // these scores.
    for (std::size_t s = 0; s < n; ++s)
    {
      // The leaf of the sample by its values, as labelMend walks the tree.
      scores[s] += mend::treeScore(one, samples + s * features);
    }
  }
  return model;
}

} // namespace mendReference
