// The tree classifier: evaluation at a node (NaN included), the posterior,
// the features used, the tree file's round trip and its damaged forms.
#include "boost/treeModel.h"
#include "boost/treeFile.h"
#include "common/mendError.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace mendTest;
using mend::treeEnsemble;
using mend::treeNode;

namespace
{

// Children are given as positions in the tree's node vector, with the root at 0. The value field
// keeps its default, since a split yields no score of its own.
treeNode
split(int feature, double threshold, int left, int right)
{
  treeNode node;
  node.feature = feature;
  node.threshold = threshold;
  node.left = left;
  node.right = right;
  return node;
}

// Feature and children keep the defaults of treeNode, which is what marks the node as a leaf for
// isLeaf().
treeNode
leaf(double value)
{
  treeNode node;
  node.value = value;
  return node;
}

// Two trees whose numbers need all 17 digits; the second's root goes right
// first so the children are not in walk order.
treeEnsemble
twoTrees()
{
  treeEnsemble model;
  model.settings.depth = 2;
  model.settings.learningRate = 0.1;
  model.settings.iterations = 2;
  // One third has no finite binary or decimal form, so it comes back bit for bit only if the text
  // carries enough digits.
  model.settings.minChildHessian = 1.0 / 3.0;
  model.settings.lambda = 5.0;
  model.baseScore = std::log(0.3 / 0.7);
  // The root sends x[1] <= 0.1 + 0.2 to the leaf at node 1 and the rest to node 2, which tests
  // x[0]. The sum is 0.30000000000000004, a hair above the literal 0.3, and the threshold of
  // -2.5e-300 lies just below zero, so a text form that rounds either of them would change a
  // threshold.
  model.trees.push_back(
    { split(1, 0.1 + 0.2, 1, 2), leaf(-1.0 / 3.0), split(0, -2.5e-300, 3, 4), leaf(2.0 / 7.0), leaf(1e300) });
  // The left child is node 2 and the right child node 1, so x[2] <= 5.0 gives -1.0000000000000002
  // and anything larger gives 0.125. Code that took the left child to be the next node in the
  // vector would swap the two.
  model.trees.push_back({ split(2, 5.0, 2, 1), leaf(0.125), leaf(-std::nextafter(1.0, 2.0)) });
  return model;
}

} // namespace

TEST(TreeModel, ScoresByTheRuleAtEachNodeWithNaNGoingRight)
{
  const treeEnsemble model = twoTrees();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Despite its name this is the leaf the second tree reaches by going left, when x[2] <= 5.0. It
  // repeats the expression in twoTrees() so that the bits agree.
  const double right2 = -std::nextafter(1.0, 2.0);
  struct
  {
    std::vector<double> x;
    // The sums are bracketed as base score, first tree, second tree, because floating-point
    // addition is not associative and the result is compared by its bits. For { -1.0, 0.31, 6.0 },
    // 0.31 goes right to node 2, -1.0 goes left to 2/7, and 6.0 goes right to 0.125. Equality is
    // met by the 5.0 in the first row; its 0.3 is below the threshold. Both 0.0 and -0.0 lie above
    // -2.5e-300 and go right.
    double expected;
  } cases[] = {
    { { 0.0, 0.3, 5.0 }, (model.baseScore + -1.0 / 3.0) + right2 }, // x <= threshold goes left, at equality too
    { { -1.0, 0.31, 6.0 }, (model.baseScore + 2.0 / 7.0) + 0.125 },
    { { 0.0, 0.31, 6.0 }, (model.baseScore + 1e300) + 0.125 },
    { { -0.0, 0.31, -1.0 }, (model.baseScore + 1e300) + right2 },
    { { nan, nan, nan }, (model.baseScore + 1e300) + 0.125 },
  };
  for (const auto & c : cases)
  {
    const double score = mend::treeScore(model, c.x.data());
    EXPECT_EQ(std::memcmp(&score, &c.expected, sizeof score), 0) << score << " vs " << c.expected;
  }
}

TEST(TreeModel, ClassifiesEverySampleAloneWhateverTheBatch)
{
  const treeEnsemble model = twoTrees();
  // Samples lie one after another, three features each, so sample j starts at 3 * j. The third one
  // reaches the 1e300 leaf.
  const std::vector<double> x = { 0.0, 0.3, 5.0, -1.0, 0.31, 6.0, 0.0, 0.31, 6.0, 1.0, 1.0, 1.0 };
  std::vector<double> all(4);
  mend::treeClassify(x.data(), 4, 3, model, all.data());
  for (int j = 0; j < 4; ++j)
  {
    double one = 0.0;
    mend::treeClassify(x.data() + 3 * j, 1, 3, model, &one);
    EXPECT_EQ(one, all[static_cast<std::size_t>(j)]);
    const double score = mend::treeScore(model, x.data() + 3 * j);
    // The comparison is exact, so treeClassify must give the same double as this formula, not
    // merely one close to it.
    EXPECT_EQ(one, 1.0 / (1.0 + std::exp(-score)));
  }
  // A score of 1e300 saturates, the other way exp overflows to inf: 1 and 0.
  EXPECT_EQ(all[2], 1.0);
  EXPECT_EQ(mend::treePosterior(-1e300), 0.0);
  EXPECT_EQ(mend::treePosterior(0.0), 0.5);
}

TEST(TreeModel, NamesTheFeaturesItUsesAndThoseBeyondTheVector)
{
  const treeEnsemble model = twoTrees();
  // The list is ascending although the first tree's root uses feature 1 before node 2 uses feature
  // 0.
  EXPECT_EQ(mend::treeFeaturesUsed(model), (std::vector<int>{ 0, 1, 2 }));
  EXPECT_EQ(mend::treeFeaturesUsed(treeEnsemble()), std::vector<int>());
  EXPECT_EQ(mend::treeFeatureFault(model, 3), "");
  // Trees are counted from 1 in messages, nodes and features from 0. With two features only 0 and
  // 1 exist, so the first tree passes and the root of the second is the first offender.
  EXPECT_EQ(mend::treeFeatureFault(model, 2), "tree 2 node 0 uses feature 2, but there are only 2 features");
}

TEST(TreeFile, RoundTripGivesTheSameDoublesAndPosteriors)
{
  tempDir dir;
  EXPECT_EQ(mend::treeFileName("models/subj", 3), "models/subj-GBTrees-Tlabel3");
  const treeEnsemble model = twoTrees();
  const std::string name = dir.file("m-GBTrees-Tlabel1");
  mend::writeTreeFile(name, model);
  EXPECT_EQ(readTextFile(name), mend::treeFileText(model));
  // Once the write has succeeded, no part file may remain beside the finished one.
  EXPECT_TRUE(partFilesIn(dir.path()).empty());
  treeEnsemble read;
  ASSERT_TRUE(mend::readTreeFile(name, read));
  EXPECT_EQ(mend::treeFileText(read), mend::treeFileText(model));
  // The loops below index both models with the same subscripts, so a difference in size has to end
  // the test here.
  ASSERT_EQ(read.trees.size(), model.trees.size());
  // Comparing bytes is stricter than ==, which takes 0.0 and -0.0 as equal.
  const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  EXPECT_TRUE(same(read.baseScore, model.baseScore));
  EXPECT_TRUE(same(read.settings.minChildHessian, model.settings.minChildHessian));
  EXPECT_TRUE(same(read.settings.learningRate, model.settings.learningRate));
  EXPECT_EQ(read.settings.depth, 2);
  for (std::size_t t = 0; t < model.trees.size(); ++t)
  {
    ASSERT_EQ(read.trees[t].size(), model.trees[t].size());
    for (std::size_t i = 0; i < model.trees[t].size(); ++i)
    {
      const treeNode & a = read.trees[t][i];
      const treeNode & b = model.trees[t][i];
      EXPECT_EQ(a.feature, b.feature);
      EXPECT_EQ(a.left, b.left);
      EXPECT_EQ(a.right, b.right);
      // A leaf line stores only a value and a split line only a threshold, so the number the
      // node's kind does not use is not compared.
      EXPECT_TRUE(same(a.isLeaf() ? a.value : a.threshold, b.isLeaf() ? b.value : b.threshold));
    }
  }
  const std::vector<double> x = { 0.0, 0.3, 5.0, -1.0, 0.31, 6.0 };
  double p1[2];
  double p2[2];
  mend::treeClassify(x.data(), 2, 3, model, p1);
  mend::treeClassify(x.data(), 2, 3, read, p2);
  EXPECT_TRUE(same(p1[0], p2[0]) && same(p1[1], p2[1]));
  // No trees at all, and a last line without its line feed.
  treeEnsemble none;
  mend::writeTreeFile(name, none);
  // The target still holds the two trees from the earlier read, so this also shows that reading
  // replaces the trees and does not append to them.
  ASSERT_TRUE(mend::readTreeFile(name, read));
  EXPECT_TRUE(read.trees.empty());
  std::string text = mend::treeFileText(model);
  text.pop_back();
  writeTextFile(name, text);
  ASSERT_TRUE(mend::readTreeFile(name, read));
  EXPECT_EQ(mend::treeFileText(read), mend::treeFileText(model));
  // A file that is absent and a path that is a directory are both reported by returning false,
  // while damaged content throws.
  EXPECT_FALSE(mend::readTreeFile(dir.file("absent"), read));
  EXPECT_FALSE(mend::readTreeFile(dir.path(), read));
}

TEST(TreeFile, WriterRefusesTreesTheReaderWouldRefuse)
{
  tempDir dir;
  treeEnsemble model = twoTrees();
  // The root's right child is already node 1, so now both sides point at it.
  model.trees[1][0].left = 1;
  const std::string name = dir.file("t");
  EXPECT_EQ(errorOf([&] { mend::writeTreeFile(name, model); }),
            "cannot write tree file '" + name + "': tree 2: node 1 is the child of more than one node");
  // Starting from a fresh model leaves the infinite leaf as the only fault, so the message cannot
  // come from the shared child.
  model = twoTrees();
  model.trees[0][3].value = std::numeric_limits<double>::infinity();
  EXPECT_EQ(errorOf([&] { mend::writeTreeFile(name, model); }),
            "cannot write tree file '" + name + "': tree 1 holds a number that is not finite");
  // The trees are checked before the target appears, so a refusal leaves neither the file nor a
  // part file.
  EXPECT_FALSE(fileExists(name));
  EXPECT_TRUE(partFilesIn(dir.path()).empty());
}

TEST(TreeFile, RefusesDamagedFilesNamingTheLine)
{
  tempDir dir;
  const std::string name = dir.file("m-GBTrees-Tlabel3");
  const std::string head = "labelMend gradient-boosted trees 1\ndepth 2\nlearningRate 0.1\niterations 1\n"
                           "minChildHessian 1\nlambda 1\nbins 256\nbaseScore 0.5\n";
  const std::string one = head + "trees 1\ntree 3\nsplit 0 0.5 1 2\nleaf 1\nleaf -1\n";
  const std::string damaged = "tree file '" + name + "' is damaged: ";
  // Count limits depend on how much file is left: nothing after the tree count allows 0 trees, one
  // short tree allows 1. The limit is not a count of lines, since "cut in a tree" gets past it
  // with 3 nodes declared and two present. Among the shape cases, "a pair in a cycle" gives each
  // of nodes 1 to 6 exactly one parent, so only the walk from the root finds it: nodes 3 to 6 are
  // the 4 not reached.
  struct
  {
    const char * what;
    std::string text;
    std::string message;
  } cases[] = {
    { "empty", "", damaged + "line 1 is not 'labelMend gradient-boosted trees 1'" },
    { "the stump file", "1 0.5 0.2 3 1 0.25 0.1\n", damaged + "line 1 is not 'labelMend gradient-boosted trees 1'" },
    { "a newer version",
      "labelMend gradient-boosted trees 2\nwhatever\n",
      "tree file '" + name + "' was written by a newer trainMend (format version 2; this one reads version 1)" },
    { "an unknown version",
      "labelMend gradient-boosted trees 0\n",
      damaged + "line 1 reads 'labelMend gradient-boosted trees 0', not 'labelMend gradient-boosted trees 1'" },
    { "cut in the settings",
      "labelMend gradient-boosted trees 1\ndepth 2\n",
      damaged + "it ends after line 2, where the line 'learningRate ...' should follow" },
    { "a setting misnamed",
      "labelMend gradient-boosted trees 1\ndepht 2\n",
      damaged + "line 2 reads 'depht 2', not 'depth <value>'" },
    { "a depth beyond the bound",
      "labelMend gradient-boosted trees 1\ndepth 65\n",
      damaged + "line 2 holds the depth '65', which is not a whole number from 0 to 64" },
    { "a non-finite base score",
      "labelMend gradient-boosted trees 1\ndepth 2\nlearningRate 0.1\niterations 1\nminChildHessian 1\nlambda 1\n"
      "bins 256\nbaseScore nan\n",
      damaged + "line 8 holds the base score 'nan', which is not a finite number" },
    { "an overflowing leaf",
      head + "trees 1\ntree 1\nleaf 1e999\n",
      damaged + "line 11 holds a leaf value '1e999', which is not a finite number" },
    { "a tree count the file cannot hold",
      head + "trees 1000000000000\n",
      damaged + "line 9 holds the tree count '1000000000000', which is not a whole number from 0 to 0" },
    { "a node count the file cannot hold",
      head + "trees 1\ntree 99999999\nleaf 0\n",
      damaged + "line 10 holds the node count '99999999', which is not a whole number from 1 to 1" },
    { "cut in a tree",
      head + "trees 1\ntree 3\nsplit 0 0.5 1 2\nleaf 1\n",
      damaged + "it ends after line 12, where the rest of tree 1 of 1 should follow" },
    { "cut before the trees", head, damaged + "it ends after line 8, where the line 'trees ...' should follow" },
    { "a tree missing",
      head + "trees 2\ntree 1\nleaf 0\n",
      damaged + "line 9 holds the tree count '2', which is not a whole number from 0 to 1" },
    { "a node of neither kind",
      head + "trees 1\ntree 1\nnode 0\n",
      damaged + "line 11 reads 'node 0', not 'leaf <value>' or 'split <feature> <threshold> <left> <right>'" },
    { "a negative feature",
      head + "trees 1\ntree 3\nsplit -1 0.5 1 2\nleaf 1\nleaf -1\n",
      damaged + "line 11 holds a feature '-1', which is not a whole number from 0 to 2147483647" },
    { "a child out of range",
      head + "trees 1\ntree 3\nsplit 0 0.5 1 3\nleaf 1\nleaf -1\n",
      damaged + "tree 1 of 1 (lines 11 to 13) is no tree: node 0 has the child 3, not one of nodes 1 to 2" },
    { "the root as a child",
      head + "trees 1\ntree 3\nsplit 0 0.5 1 2\nsplit 0 0.5 0 2\nleaf -1\n",
      damaged + "tree 1 of 1 (lines 11 to 13) is no tree: node 1 has the child 0, not one of nodes 1 to 2" },
    { "a node with two parents",
      head + "trees 1\ntree 3\nsplit 0 0.5 1 1\nleaf 1\nleaf -1\n",
      damaged + "tree 1 of 1 (lines 11 to 13) is no tree: node 1 is the child of more than one node" },
    { "a cycle beside the tree",
      head + "trees 1\ntree 5\nsplit 0 0.5 1 2\nleaf 1\nleaf -1\nsplit 0 1 4 3\nsplit 0 1 3 4\n",
      damaged + "tree 1 of 1 (lines 11 to 15) is no tree: node 3 is the child of more than one node" },
    { "a loop beside the tree",
      head + "trees 1\ntree 5\nsplit 0 0.5 1 2\nleaf 1\nleaf -1\nsplit 0 1 4 4\nleaf 0\n",
      damaged + "tree 1 of 1 (lines 11 to 15) is no tree: node 4 is the child of more than one node" },
    { "nodes not reached",
      head + "trees 1\ntree 5\nsplit 0 0.5 1 2\nleaf 1\nleaf 0\nleaf 0\nleaf 0\n",
      damaged + "tree 1 of 1 (lines 11 to 15) is no tree: 2 of its 5 nodes are not reached from its root" },
    { "a pair in a cycle",
      head + "trees 1\ntree 7\nsplit 0 0.5 1 2\nleaf 1\nleaf 2\nsplit 0 1 4 5\nsplit 0 1 3 6\nleaf 0\nleaf 0\n",
      damaged + "tree 1 of 1 (lines 11 to 17) is no tree: 4 of its 7 nodes are not reached from its root" },
    { "trailing words", one + "tree 1\n", damaged + "line 14 holds 'tree 1' after the last of the 1 trees" },
    { "a split with a word too many",
      head + "trees 1\ntree 3\nsplit 0 0.5 1 2 9\nleaf 1\nleaf -1\n",
      damaged + "line 11 reads 'split 0 0.5 1 2 9', not 'leaf <value>' or 'split <feature> <threshold> <left> "
                "<right>'" },
    { "a hexadecimal leaf",
      head + "trees 1\ntree 1\nleaf 0x1p3\n",
      damaged + "line 11 holds a leaf value '0x1p3', which is not a finite number" },
  };
  for (const auto & c : cases)
  {
    writeTextFile(name, c.text);
    treeEnsemble model;
    // Most cases fail after the base score line, which holds 0.5. A reader that filled the
    // caller's model while parsing would leave that 0.5 here in place of the marker.
    model.baseScore = 42.0;
    EXPECT_EQ(errorOf([&] { mend::readTreeFile(name, model); }), c.message) << c.what;
    EXPECT_EQ(model.baseScore, 42.0) << c.what << ": the model is left as it was";
  }
}

TEST(TreeFile, ReadsATreeDeepToTheBoundAndRefusesOneDeeper)
{
  tempDir dir;
  const std::string name = dir.file("t");
  for (const int depth : { mend::maxTreeDepth, mend::maxTreeDepth + 1 })
  {
    // A chain: each split's left child a leaf, its right the next split.
    treeEnsemble model;
    std::vector<treeNode> tree;
    for (int d = 0; d < depth; ++d)
    {
      // Each level adds two nodes, so split d sits at 2 * d, its leaf at 2 * d + 1 and the next
      // split at 2 * d + 2.
      const int at = static_cast<int>(tree.size());
      tree.push_back(split(0, d, at + 1, at + 2));
      tree.push_back(leaf(d));
    }
    // This leaf is the right child of the last split, which would otherwise point one past the
    // end. The tree then has 2 * depth + 1 nodes.
    tree.push_back(leaf(-1.0));
    model.trees.push_back(tree);
    // The text is built and stored without writeTreeFile, which checks trees before it writes, so
    // that the tree one level too deep gets as far as the reader.
    std::string text = mend::treeFileText(model);
    writeTextFile(name, text);
    treeEnsemble read;
    if (depth == mend::maxTreeDepth)
    {
      ASSERT_TRUE(mend::readTreeFile(name, read));
      // The thresholds run from 0 to depth - 1, so 1e9 goes right at every split and reaches the
      // last leaf, passing through the full depth.
      std::vector<double> x = { 1e9 };
      EXPECT_EQ(mend::treeScore(read, x.data()), -1.0);
    }
    else
    {
      EXPECT_EQ(errorOf([&] { mend::readTreeFile(name, read); }),
                "tree file '" + name + "' is damaged: tree 1 of 1 (lines 11 to " + std::to_string(10 + 2 * depth + 1) +
                  ") is no tree: it is deeper than 64 levels");
    }
  }
}
