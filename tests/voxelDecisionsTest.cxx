// Voxel decisions: the competition rule, the eligibility tests, the posterior
// maps, and the parallel walk against the plain sequential one.
#include "correct/voxelDecisions.h"
#include "boost/treeModel.h"
#include "common/mendError.h"
#include "common/parallel.h"
#include "correct/featureVector.h"
#include "correct/labelCorrection.h"
#include "correct/regionOfInterest.h"
#include "reference/correctionRun.h"
#include "reference/featureVector.h"
#include "reference/regionOfInterest.h"
#include "reference/voxelDecisions.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <regex>
#include <sstream>

using namespace mendTest;

namespace
{

// NaN compares unequal to zero and to itself. In an exclusion volume it therefore counts as
// non-zero, and a test written as `value > 0` would miss it.
const float notANumber = std::numeric_limits<float>::quiet_NaN();

// A model of one stump on `featureID`, voting +1 above `threshold`.
mend::labelModel
stumpModel(int featureID, double alpha, double threshold, int radius = 0)
{
  // One entry in each of the four learner lists makes one stump; the lists run in parallel and
  // must stay equally long. A negative alpha turns the vote around, which the tie test uses.
  mend::labelModel model;
  model.patchRadiusX = model.patchRadiusY = model.patchRadiusZ = radius;
  model.featureID = { featureID };
  model.alpha = { alpha };
  model.sign = { 1 };
  model.threshold = { threshold };
  return model;
}

// The expected posterior of a boosting score, e^s / (e^-s + e^s), which equals 1 / (1 + e^-2s).
// Score 0 gives exactly 0.5 and score 0.5 gives about 0.731. The tests cast the double to float
// and compare exactly, so the form of the expression matters.
double
posteriorOf(double score)
{
  const double e = std::exp(score);
  return e / (1.0 / e + e);
}

// Hand-made working volumes: the region volumes are given, not dilated.
struct scene
{
  // Every voxel starts out eligible: both region volumes are 1, nothing is excluded and no label
  // has been given. A test then changes only the voxels it is about. The start posterior is the
  // value the first label has to beat.
  explicit scene(const std::array<unsigned, 3> & size, float startPosterior)
  {
    host = createImage(size, 0.0f);
    volumes.correctedLabels = createImage(size, 0.0f);
    volumes.bestPosterior = createImage(size, startPosterior);
    volumes.exclusionVolume = createImage(size, 0.0f);
    volumes.dilatedForeground = createImage(size, 1.0f);
    volumes.labelRoi = createImage(size, 1.0f);
  }

  // Runs one label with the fast or the reference walk; returns the map.
  VolumePointer decide(int label, const mend::labelModel & model, bool reference = false)
  {
    // The feature count and centre are taken from the scene as it stands at the call, so feature
    // images and region volumes must be set before `decide`.
    mend::labelPreparation preparation;
    preparation.NFeature = mend::computeFeatureCount(model, static_cast<int>(features.size()));
    mend::computeCenterLocation(
      *volumes.labelRoi, *volumes.dilatedForeground, model, preparation.roiVoxelCount, preparation.centerLocation);
    // The map enters the table before the walk starts. When the walk throws, the caller still
    // finds an untouched zero map under this label, and the refusal tests rely on that.
    auto map = mend::createPosteriorMap(label, *host, maps);
    mend::labelDecisionInputs inputs;
    inputs.label = label;
    inputs.model = &model;
    inputs.preparation = &preparation;
    inputs.hostSegmentation = host;
    inputs.featureVolumes = &features;
    // Clearing the stream makes `out` hold the text of the latest walk only. The working volumes
    // are not reset, so successive calls compete with each other like successive labels of one
    // run.
    out.str("");
    if (reference)
      mend::decideVoxelsReference(inputs, volumes, map, out);
    else
      mend::decideVoxels(inputs, volumes, map, out);
    return map;
  }

  VolumePointer host;
  std::vector<VolumePointer> features;
  mend::workingVolumes volumes;
  mend::posteriorMapTable maps;
  std::ostringstream out;
};

// Compares bytes instead of values, so two NaN with the same bits count as equal while 0.0 and
// -0.0 differ. The sizes are checked first because `memcmp` would otherwise read past the shorter
// buffer.
bool
sameBits(const Volume & a, const Volume & b)
{
  const auto va = voxels(a);
  const auto vb = voxels(b);
  return va.size() == vb.size() && std::memcmp(va.data(), vb.data(), va.size() * sizeof(float)) == 0;
}

// Replaces the measured seconds with a fixed letter, so that a whole log can be compared as one
// string whatever the run took.
std::string
withoutTimes(const std::string & text)
{
  return std::regex_replace(text, std::regex("is processed in [0-9]+ seconds"), "is processed in S seconds");
}

} // namespace

// Three labels compete for three voxels with host values 1, 2 and 3. A start posterior of 0 lets
// the first label win everywhere, so the later labels show when a voxel changes hands and when it
// stays.
TEST(VoxelDecisions, StrictlyGreaterWinsAndTiesStayWithTheLowerLabel)
{
  for (bool reference : { false, true })
  {
    scene s({ 3, 1, 1 }, 0.0f);
    // f[3] is the host label at the voxel (radius 0, no feature images).
    s.host->GetBufferPointer()[0] = 1.0f;
    s.host->GetBufferPointer()[1] = 2.0f;
    s.host->GetBufferPointer()[2] = 3.0f;
    // Label 1: +1 where the host label is above 1.5.
    s.decide(1, stumpModel(3, 0.5, 1.5), reference);
    EXPECT_EQ(s.out.str(), "making corrections...\n");
    // Label 2: the same posteriors (a tie) where host > 1.5, higher at host 1.
    auto map2 = s.decide(2, stumpModel(3, -0.5, 1.5), reference);
    // With alpha -0.5 the vote of -1 at host 1 becomes a score of +0.5 (about 0.731), and the
    // votes of +1 at hosts 2 and 3 become -0.5 (about 0.269). Label 1 scored the other way round,
    // so label 2 takes only the first voxel.
    const float low = static_cast<float>(posteriorOf(-0.5));
    const float high = static_cast<float>(posteriorOf(0.5));
    EXPECT_EQ(voxels(*map2), (std::vector<float>{ high, low, low }));
    EXPECT_EQ(voxels(*s.volumes.correctedLabels), (std::vector<float>{ 2.0f, 1.0f, 1.0f }));
    // Label 1 left 0.731 at the last two voxels and label 2 raised the first from 0.269 to the
    // same value, so each voxel now holds the best posterior of its winner.
    EXPECT_EQ(voxels(*s.volumes.bestPosterior), (std::vector<float>{ high, high, high }));
    // Label 3 ties label 1 exactly at host 2 and 3: the voxels stay 1.
    s.decide(3, stumpModel(3, 0.5, 1.5), reference);
    EXPECT_EQ(voxels(*s.volumes.correctedLabels), (std::vector<float>{ 2.0f, 1.0f, 1.0f }));
    // Each label keeps its own map, including label 3, which won no voxel.
    EXPECT_EQ(s.maps.size(), 3u);
  }
}

// Checks the strict comparison at its boundary: a posterior equal to the start value must not take
// the voxel, and one just above it must.
TEST(VoxelDecisions, StartOfOneHalfNeedsAPosteriorAboveOneHalf)
{
  for (bool reference : { false, true })
  {
    scene s({ 2, 2, 1 }, 0.5f);
    // No learners: the posterior is exactly 0.5 everywhere and takes nothing,
    // yet the map records it at every evaluated voxel.
    mend::labelModel empty;
    auto map = s.decide(1, empty, reference);
    EXPECT_EQ(voxels(*map), std::vector<float>(4, 0.5f));
    EXPECT_EQ(voxels(*s.volumes.correctedLabels), std::vector<float>(4, 0.0f));
    // The smallest step above 0.5 that survives in double does take it.
    s.host->FillBuffer(1.0f);
    // Score 1e-7 gives a posterior of about 0.50000005. Floats just above 0.5 are about 6e-8
    // apart, so it rounds up to 0.50000006 and not back to 0.5; a much smaller alpha would be lost
    // when the value is stored.
    s.decide(2, stumpModel(3, 1e-7, 0.5), reference);
    EXPECT_EQ(voxels(*s.volumes.correctedLabels), std::vector<float>(4, 2.0f));
    EXPECT_EQ(voxels(*s.volumes.bestPosterior), std::vector<float>(4, static_cast<float>(posteriorOf(1e-7))));
  }
}

// Of six voxels only the first and the last are open. The map tells a skipped voxel from a losing
// one, since it keeps its initial 0 where nothing was evaluated.
TEST(VoxelDecisions, ExcludedAndFinalVoxelsAreNotEvaluated)
{
  for (bool reference : { false, true })
  {
    scene s({ 6, 1, 1 }, 0.0f);
    s.host->FillBuffer(1.0f);
    float * exclusion = s.volumes.exclusionVolume->GetBufferPointer();
    // Any value other than 0 excludes, whether it is positive, negative or NaN. The three values
    // guard against replacing the test by `> 0` or by a comparison with 255.
    exclusion[1] = 255.0f;
    exclusion[2] = -1.0f;
    exclusion[3] = notANumber;
    // A best posterior of 1 marks the voxel as final. Label 7 is one that no walk here gives out,
    // so its survival shows the voxel was left alone.
    s.volumes.bestPosterior->GetBufferPointer()[4] = 1.0f;
    s.volumes.correctedLabels->GetBufferPointer()[4] = 7.0f;
    auto map = s.decide(3, stumpModel(3, 0.25, 0.5), reference);
    const float p = static_cast<float>(posteriorOf(0.25));
    // Score 0.25 gives p of about 0.622, which could not beat the 1 at voxel 4 anyway. Only the 0
    // in the map at that place shows that the voxel was skipped and not merely lost.
    EXPECT_EQ(voxels(*map), (std::vector<float>{ p, 0, 0, 0, 0, p }));
    EXPECT_EQ(voxels(*s.volumes.correctedLabels), (std::vector<float>{ 3, 0, 0, 0, 7, 3 }));
    EXPECT_EQ(voxels(*s.volumes.bestPosterior), (std::vector<float>{ p, 0, 0, 0, 1, p }));
  }
}

TEST(VoxelDecisions, APosteriorThatRoundsToOneMakesTheVoxelFinal)
{
  for (bool reference : { false, true })
  {
    scene s({ 2, 1, 1 }, 0.5f);
    s.host->FillBuffer(1.0f);
    // 1/(1+e^-18) is below 1 but rounds to the float 1.0.
    ASSERT_LT(posteriorOf(9.0), 1.0);
    // The posterior is about 1 - 1.5e-8. Floats just below 1 are about 6e-8 apart, so the nearest
    // float is 1.0 and the stored value makes the voxel final, although the double is still below
    // 1.
    s.decide(1, stumpModel(3, 9.0, 0.5), reference);
    EXPECT_EQ(voxels(*s.volumes.bestPosterior), std::vector<float>(2, 1.0f));
    // Score 20 would also give 1.0 as a float, so an evaluated voxel would show 1 in this map. The
    // expected zeros mean that label 2 was never computed there.
    auto map = s.decide(2, stumpModel(3, 20.0, 0.5), reference);
    EXPECT_EQ(voxels(*map), std::vector<float>(2, 0.0f));
    EXPECT_EQ(voxels(*s.volumes.correctedLabels), std::vector<float>(2, 1.0f));
  }
}

// A NaN alpha makes the whole score NaN. The voxel is still evaluated and its map records the NaN,
// but a comparison with NaN is false, so label and best posterior keep their start values even
// against a start of 0.
TEST(VoxelDecisions, NotANumberPosteriorNeverWins)
{
  scene s({ 1, 1, 1 }, 0.0f);
  mend::labelModel model = stumpModel(3, std::numeric_limits<double>::quiet_NaN(), 0.5);
  auto map = s.decide(1, model);
  EXPECT_TRUE(std::isnan(voxel(*map, 0, 0, 0)));
  EXPECT_EQ(voxel(*s.volumes.correctedLabels, 0, 0, 0), 0.0f);
  EXPECT_EQ(voxel(*s.volumes.bestPosterior, 0, 0, 0), 0.0f);
}

// With radius 0 and no feature images the vector has 13 entries, so 13 is the first index past the
// end. -1 covers the lower side and 1000000 an index far outside.
TEST(VoxelDecisions, FeatureIdOutsideTheVectorIsRefusedBeforeTheWalk)
{
  for (int featureID : { 13, -1, 1000000 })
  {
    for (bool reference : { false, true })
    {
      scene s({ 2, 2, 2 }, 0.5f);
      // The first learner is valid and the second carries the bad index, so checking only the
      // first would not be enough. The message counts learners from 1 and therefore names learner
      // 2.
      mend::labelModel model = stumpModel(0, 1.0, 0.0);
      model.featureID.push_back(featureID);
      model.alpha.push_back(1.0);
      model.sign.push_back(1);
      model.threshold.push_back(0.0);
      try
      {
        s.decide(4, model, reference);
        FAIL() << "accepted featureID " << featureID;
      }
      catch (const mend::MendError & error)
      {
        // `rfind` with position 0 can match only at the start of the string, which makes this a
        // prefix test; text after the prefix is left open.
        const std::string message = error.what();
        EXPECT_EQ(message.rfind("label 4: weak learner 2 uses feature " + std::to_string(featureID) +
                                  " but the feature vector has 13 entries (0..12)",
                                0),
                  0u)
          << message;
      }
      // The empty output shows that the refusal comes before the "making corrections..." line, and
      // the zero map below that no voxel was evaluated.
      EXPECT_EQ(s.out.str(), "");
      EXPECT_EQ(voxels(*s.maps.at(4.0f)), std::vector<float>(8, 0.0f));
    }
  }
}

// A tree label's posterior is the trees' logistic of their score, through the
// same decision rule; a tree reading beyond the feature vector is refused as
// a stump would be.
TEST(VoxelDecisions, TreeModelsGiveTheirPosteriorAndStayWithinTheVector)
{
  // Builds a root with two leaves plus a tree that is a single leaf. Since finite values go left,
  // the score is 0.25 + `left` + 0.5, and `right` only matters if the walk takes the wrong branch.
  auto treeModel = [](int feature, double left, double right)
  {
    auto trees = std::make_shared<mend::treeEnsemble>();
    trees->baseScore = 0.25;
    mend::treeNode root;
    root.feature = feature;
    // Every finite value goes left.
    root.threshold = 1e300;
    // Children are given as positions in the tree's node list, so the root must come first,
    // followed by the left and the right leaf.
    root.left = 1;
    root.right = 2;
    mend::treeNode leftLeaf;
    leftLeaf.value = left;
    mend::treeNode rightLeaf;
    rightLeaf.value = right;
    trees->trees.push_back({ root, leftLeaf, rightLeaf });
    // A second tree of one leaf: the scores add up in file order.
    mend::treeNode leaf;
    leaf.value = 0.5;
    trees->trees.push_back({ leaf });
    mend::labelModel model;
    model.trees = trees;
    return model;
  };
  scene s({ 2, 2, 2 }, 0.0f);
  // The score is 0.25 + 1.5 + 0.5 = 2.25. Taking the right leaf by mistake would give -6.25.
  auto map = s.decide(1, treeModel(3, 1.5, -7.0));
  EXPECT_EQ(voxels(*map), std::vector<float>(8, static_cast<float>(mend::treePosterior(0.25 + 1.5 + 0.5))));
  EXPECT_EQ(voxels(*s.volumes.correctedLabels), std::vector<float>(8, 1.0f));
  // A lower posterior loses to the label before it.
  s.decide(2, treeModel(3, -1.0, 9.0));
  EXPECT_EQ(voxels(*s.volumes.correctedLabels), std::vector<float>(8, 1.0f));

  for (int feature : { 13, 1000000 })
  {
    scene t({ 2, 2, 2 }, 0.5f);
    // The message counts trees from 1 but nodes from 0: the root of the first tree is "tree 1 node
    // 0".
    const std::string message = errorOf([&] { t.decide(4, treeModel(feature, 1.0, 1.0)); });
    EXPECT_EQ(message,
              "label 4: tree 1 node 0 uses feature " + std::to_string(feature) +
                ", but there are only 13 features in the feature vector; was the model trained with other feature "
                "images or patch radii?");
    EXPECT_EQ(t.out.str(), "");
    EXPECT_EQ(voxels(*t.maps.at(4.0f)), std::vector<float>(8, 0.0f));
  }
}

// The walk reads every volume by the host's offsets: a missing one, or one
// of another size, would be read or written out of bounds, so it is refused
// before a line is printed or a voxel is written.
TEST(VoxelDecisions, MissingOrMisfitVolumesAreRefusedBeforeTheWalk)
{
  using member = VolumePointer mend::workingVolumes::*;
  // Each slot points to the member to be spoiled. The posterior map is passed separately and is no
  // member of the working volumes, so its null pointer stands for the local `map`.
  const std::vector<std::pair<const char *, member>> slots = {
    { "correctedLabels", &mend::workingVolumes::correctedLabels },
    { "bestPosterior", &mend::workingVolumes::bestPosterior },
    { "exclusionVolume", &mend::workingVolumes::exclusionVolume },
    { "dilatedForeground", &mend::workingVolumes::dilatedForeground },
    { "labelRoi", &mend::workingVolumes::labelRoi },
    { "posterior map", nullptr },
  };
  // The host is 0 everywhere and lies above the threshold of -1, so each voxel would score 1.0,
  // about 0.88, and beat the start of 0.25. An unchanged best posterior thus shows that no voxel
  // was written.
  const mend::labelModel model = stumpModel(3, 1.0, -1.0);
  mend::labelPreparation preparation;
  preparation.NFeature = mend::computeFeatureCount(model, 0);
  for (bool reference : { false, true })
  {
    for (const auto & slot : slots)
    {
      for (bool missing : { true, false })
      {
        SCOPED_TRACE(std::string(slot.first) + (missing ? " missing" : " of another size") +
                     (reference ? ", reference" : ""));
        scene s({ 3, 2, 2 }, 0.25f);
        VolumePointer map = createImage({ 3, 2, 2 }, 0.0f);
        // The misfit differs in one dimension only and is larger than the host, 18 voxels against
        // 12. A check for volumes that are too small would let it through; the sizes have to be
        // equal.
        VolumePointer misfit = missing ? nullptr : createImage({ 3, 2, 3 }, 0.0f);
        (slot.second != nullptr ? s.volumes.*slot.second : map) = misfit;
        mend::labelDecisionInputs inputs;
        inputs.label = 1;
        inputs.model = &model;
        inputs.preparation = &preparation;
        inputs.hostSegmentation = s.host;
        inputs.featureVolumes = &s.features;
        try
        {
          if (reference)
            mend::decideVoxelsReference(inputs, s.volumes, map, s.out);
          else
            mend::decideVoxels(inputs, s.volumes, map, s.out);
          FAIL() << "accepted";
        }
        catch (const mend::MendError & error)
        {
          EXPECT_EQ(std::string(error.what()), "working volumes must have the segmentation's size 3x2x2");
        }
        EXPECT_EQ(s.out.str(), "");
        // The spoiled slot itself cannot be checked, being null or holding 18 zeros. In the other
        // cases the 12 start values must still be there.
        if (s.volumes.bestPosterior && slot.second != &mend::workingVolumes::bestPosterior)
        {
          EXPECT_EQ(voxels(*s.volumes.bestPosterior), std::vector<float>(12, 0.25f));
        }
      }
    }
  }
}

// Compares the fast walk with the reference bit by bit on random volumes, for several thread
// counts. The results must not depend on how the voxels are divided among threads.
TEST(VoxelDecisions, ParallelWalkEqualsTheReferenceForEveryThreadCount)
{
  threadCountGuard guard;
  std::mt19937 random(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const std::array<unsigned, 3> size = { 13, 11, 9 };
  // Two images of every working volume: one for each walk.
  auto build = [&](unsigned seed)
  {
    // Reseeding on each call makes every `build(5)` produce the same volumes, so each thread count
    // starts from the data the reference had. The draws below must therefore keep a fixed order.
    random.seed(seed);
    auto s = std::make_unique<scene>(size, 0.0f);
    for (int k = 0; k < 2; ++k)
      s->features.push_back(createImage(size));
    const std::size_t count = size[0] * size[1] * size[2];
    for (std::size_t i = 0; i < count; ++i)
    {
      // Truncation turns the random number into a whole label: 0.6 * 4 = 2.4 becomes 2.
      s->host->GetBufferPointer()[i] = static_cast<float>(static_cast<int>(unit(random) * 4));
      s->features[0]->GetBufferPointer()[i] = unit(random) * 100 - 50;
      s->features[1]->GetBufferPointer()[i] = unit(random);
      s->volumes.labelRoi->GetBufferPointer()[i] = unit(random) < 0.7f ? 1.0f : 0.0f;
      s->volumes.dilatedForeground->GetBufferPointer()[i] = unit(random) < 0.9f ? 1.0f : 0.0f;
      const float e = unit(random);
      // About 80% of the voxels stay open, and the rest get one of the three kinds of non-zero
      // value that exclude a voxel.
      s->volumes.exclusionVolume->GetBufferPointer()[i] = e < 0.8f    ? 0.0f
                                                          : e < 0.9f  ? 255.0f
                                                          : e < 0.95f ? -1.0f
                                                                      : notANumber;
      // About one voxel in twenty is final from the start. The others begin below 0.6, low enough
      // for the labels to win some of them.
      s->volumes.bestPosterior->GetBufferPointer()[i] = unit(random) < 0.05f ? 1.0f : unit(random) * 0.6f;
    }
    return s;
  };
  std::vector<mend::labelModel> models;
  // Label 3 has patch 2 and enough learners to read several hundred entries.
  const int labelCount = 4;
  for (int label = 0; label < labelCount; ++label)
  {
    mend::labelModel model;
    // The radii differ between axes and between labels, so a walk that mixes up axes or keeps the
    // patch of the previous label would give other bits.
    model.patchRadiusX = label == 3 ? 2 : 1;
    model.patchRadiusY = label == 1 ? 0 : label == 3 ? 2 : 1;
    model.patchRadiusZ = label;
    // The 2 must match the number of feature images that `build` adds. The learners draw their
    // indices below this count, so none is refused.
    const int NFeature = mend::computeFeatureCount(model, 2);
    std::uniform_int_distribution<int> feature(0, NFeature - 1);
    for (int t = 0; t < (label == 3 ? 400 : 60); ++t)
    {
      model.featureID.push_back(feature(random));
      model.alpha.push_back(unit(random) * 0.4);
      model.sign.push_back(unit(random) < 0.5f ? 1 : -1);
      model.threshold.push_back(unit(random) * 2 - 1);
    }
    models.push_back(model);
  }
  auto reference = build(5);
  // The labels compete through the shared best posterior, so both walks must run them in the same
  // order. One reference run serves all thread counts.
  for (int label = 0; label < labelCount; ++label)
    reference->decide(label, models[static_cast<std::size_t>(label)], true);
  for (unsigned threads : { 1u, 2u, 3u, 8u })
  {
    mend::setParallelThreadCount(threads);
    auto fast = build(5);
    for (int label = 0; label < labelCount; ++label)
    {
      fast->decide(label, models[static_cast<std::size_t>(label)]);
      // Comparing the map after each label names the label where the walks first part; the volumes
      // compared after the loop hold the outcome of all labels together.
      EXPECT_TRUE(sameBits(*fast->maps.at(float(label)), *reference->maps.at(float(label))))
        << threads << " threads, label " << label;
    }
    EXPECT_TRUE(sameBits(*fast->volumes.correctedLabels, *reference->volumes.correctedLabels)) << threads;
    EXPECT_TRUE(sameBits(*fast->volumes.bestPosterior, *reference->volumes.bestPosterior)) << threads;
  }
  // The scene is not trivial: labels won voxels and some voxels kept 0.
  const auto labels = voxels(*reference->volumes.correctedLabels);
  for (float label : { 0.0f, 1.0f, 2.0f })
    EXPECT_NE(std::count(labels.begin(), labels.end(), label), 0) << label;
}

// The first map is filled with 0.3 and the host with 2, so zeros in the second can come neither
// from the old map nor from the host's voxels. The table holds one entry per label, so the second
// call replaces the first.
TEST(PosteriorMaps, CreatedZeroWithTheHostGeometryAndReplaced)
{
  auto host = createImage({ 3, 4, 5 }, 2.0f, { 0.5, 1.5, 2.0 }, { 1.0, -2.0, 3.0 });
  mend::posteriorMapTable maps;
  auto first = mend::createPosteriorMap(2, *host, maps);
  first->FillBuffer(0.3f);
  auto second = mend::createPosteriorMap(2, *host, maps);
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps.at(2.0f), second);
  EXPECT_EQ(voxels(*second), std::vector<float>(60, 0.0f));
  EXPECT_EQ(second->GetSpacing(), host->GetSpacing());
  EXPECT_EQ(second->GetOrigin(), host->GetOrigin());
  EXPECT_EQ(second->GetLargestPossibleRegion(), host->GetLargestPossibleRegion());
}

// An empty pattern means no file and no output line. Otherwise the label is put into the pattern,
// so 3 with `%04d` becomes 0003. A failed write is not swallowed: the ITK exception reaches the
// caller.
TEST(PosteriorMaps, SavedWithTheirLineOnlyWithAPattern)
{
  tempDir dir;
  auto map = createImage({ 2, 3, 4 }, 0.25f);
  auto writer = mend::VolumeWriter::New();
  std::ostringstream out;
  mend::savePosteriorMap(3, "", map, writer, out);
  EXPECT_EQ(out.str(), "");
  mend::savePosteriorMap(3, dir.file("posterior%04d.nii.gz"), map, writer, out);
  EXPECT_EQ(out.str(), "saving posterior map for label 3 .... \n");
  EXPECT_EQ(voxels(*readImage(dir.file("posterior0003.nii.gz"))), voxels(*map));
  EXPECT_THROW(mend::savePosteriorMap(4, dir.file("missing/p%d.nii"), map, writer, out), itk::ExceptionObject);
}

TEST(LabelTiming, LineCountsFromTheStartAndResetsIt)
{
  // A start five seconds in the past gives a known elapsed time without waiting.
  std::time_t start = std::time(nullptr) - 5;
  std::ostringstream out;
  mend::printLabelTiming(7, start, out);
  const std::string line = out.str();
  EXPECT_EQ(line.rfind("Label 7 is processed in ", 0), 0u);
  // The text before the number is 24 characters long, and `stol` stops at the space behind the
  // digits. The upper limit of 7 leaves room for the clock to move on during the test.
  const long seconds = std::stol(line.substr(24));
  EXPECT_GE(seconds, 5);
  EXPECT_LE(seconds, 7);
  EXPECT_EQ(line.substr(line.size() - 10), " seconds.\n");
  EXPECT_GE(start, std::time(nullptr) - 1);
}

TEST(TrainingSamples, AreTheVoxelsAndVectorsTheCorrectionEvaluates)
{
  // trainMend takes its samples through regionOfInterestOffsets and the
  // builder; they must be exactly the voxels the decision walk evaluates (with
  // no exclusion and no final voxel) and their vectors those of the reference.
  auto host = createImage({ 9, 8, 7 }, 0.0f);
  // A block of 4 x 5 x 3 voxels, with label 1 on the 15 voxels at x = 3 and label 2 on the other
  // 45. Label 1 thus has both background and another label next to it.
  for (long z = 2; z <= 4; ++z)
    for (long y = 1; y <= 5; ++y)
      for (long x = 3; x <= 6; ++x)
        setVoxel(*host, x, y, z, x == 3 ? 1.0f : 2.0f);
  mend::labelImages images;
  images.featureVolumes.push_back(createImage({ 9, 8, 7 }));
  std::mt19937 random(5);
  for (float *p = images.featureVolumes[0]->GetBufferPointer(), *end = p + 9 * 8 * 7; p != end; ++p)
    *p = std::uniform_real_distribution<float>(-3, 3)(random);
  mend::labelModel model; // no learners: 0.5 at every evaluated voxel
  model.dilateR = 1;
  model.patchRadiusX = 1;
  model.patchRadiusZ = 2;
  mend::workingVolumes volumes;
  // With best posterior and exclusion at 0, no voxel is final or excluded, so the walk evaluates
  // the entire region. An evaluated voxel then reads 0.5 in the map and a skipped one 0.
  volumes.correctedLabels = createImage({ 9, 8, 7 }, 0.0f);
  volumes.bestPosterior = createImage({ 9, 8, 7 }, 0.0f);
  volumes.exclusionVolume = createImage({ 9, 8, 7 }, 0.0f);
  volumes.dilatedForeground = createImage({ 9, 8, 7 });
  volumes.labelRoi = createImage({ 9, 8, 7 });
  std::ostringstream out;
  const auto preparation =
    mend::prepareLabelRegion(1, model, *host, images, volumes.labelRoi, volumes.dilatedForeground, out);
  ASSERT_GT(preparation.roiVoxelCount, 0);
  mend::posteriorMapTable maps;
  auto map = mend::createPosteriorMap(1, *host, maps);
  mend::labelDecisionInputs inputs;
  inputs.label = 1;
  inputs.model = &model;
  inputs.preparation = &preparation;
  inputs.hostSegmentation = host;
  inputs.featureVolumes = &images.featureVolumes;
  mend::decideVoxelsReference(inputs, volumes, map, out);

  const auto offsets = mend::regionOfInterestOffsets(*volumes.labelRoi, *volumes.dilatedForeground, model);
  EXPECT_EQ(static_cast<std::int64_t>(offsets.size()), preparation.roiVoxelCount);
  // Collected in ascending buffer order. The comparison is between whole vectors, so the sampling
  // offsets must match in order as well as in content.
  std::vector<std::int64_t> evaluated;
  const auto mapValues = voxels(*map);
  for (std::size_t i = 0; i < mapValues.size(); ++i)
    if (mapValues[i] == 0.5f)
      evaluated.push_back(static_cast<std::int64_t>(i));
  EXPECT_EQ(offsets, evaluated);

  mend::featureVectorBuilder builder(*host, images.featureVolumes, model, preparation.centerLocation);
  // Radius 2 is the largest patch radius set on the model (z), so the neighbourhood holds every
  // patch position the reference reads.
  auto hostNeighbourhood = mend::makeFeatureNeighbourhood(*host, 2);
  std::vector<mend::featureNeighbourhood> featureNeighbourhoods = { mend::makeFeatureNeighbourhood(
    *images.featureVolumes[0], 2) };
  std::vector<double> sample(static_cast<std::size_t>(builder.NFeature())),
    reference(static_cast<std::size_t>(builder.NFeature()));
  for (const std::int64_t offset : offsets)
  {
    // The builder takes a buffer offset while the reference takes a voxel index, so `indexOf`
    // converts between them. The vectors are compared by bytes because training and correction
    // must see identical values.
    builder.fill(offset, sample.data());
    mend::fillFeatureVector(builder.indexOf(offset),
                            preparation.centerLocation,
                            hostNeighbourhood,
                            featureNeighbourhoods,
                            model,
                            reference.data());
    EXPECT_EQ(std::memcmp(sample.data(), reference.data(), sample.size() * sizeof(double)), 0) << offset;
  }
}

// Follows one label that is given up and one that is decided, on the same volumes, maps and clock.
TEST(CorrectLabel, GivenUpLabelKeepsItsZeroMapAndTheClock)
{
  auto host = createImage({ 4, 3, 2 }, 1.0f);
  mend::workingVolumes volumes;
  volumes.correctedLabels = createImage({ 4, 3, 2 }, 0.0f);
  volumes.bestPosterior = createImage({ 4, 3, 2 }, 0.5f);
  volumes.exclusionVolume = createImage({ 4, 3, 2 }, 0.0f);
  volumes.dilatedForeground = createImage({ 4, 3, 2 });
  volumes.labelRoi = createImage({ 4, 3, 2 });
  mend::labelFilePatterns patterns;
  patterns.posteriorPattern = "never-written%d.nii.gz";
  auto maskReader = mend::VolumeReader::New();
  auto writer = mend::VolumeWriter::New();
  mend::posteriorMapTable maps;
  mend::labelModel model;
  model.alpha = { 5.0 };
  model.featureID = { 3 };
  model.sign = { 1 };
  model.threshold = { 0.0 };
  // A time far in the past cannot be mistaken for the present, so the test can tell whether
  // `correctLabel` left the clock alone or set it.
  std::time_t clock = 12345;
  std::ostringstream out;
  // Label 2 does not occur in the host: an empty region, given up.
  EXPECT_FALSE(mend::correctLabel(2, model, patterns, *host, maskReader, writer, volumes, maps, clock, out));
  EXPECT_EQ(clock, 12345);
  // The output ends before the centre location and the corrections, and there is no line about
  // saving a map although a pattern is set.
  EXPECT_EQ(out.str(), "0\nNFeature: 13\npreparing data...\ndilateR: 0\n");
  ASSERT_EQ(maps.count(2.0f), 1u);
  EXPECT_EQ(voxels(*maps.at(2.0f)), std::vector<float>(24, 0.0f));
  EXPECT_EQ(voxels(*volumes.correctedLabels), std::vector<float>(24, 0.0f));
  EXPECT_EQ(voxels(*volumes.bestPosterior), std::vector<float>(24, 0.5f));
  // Label 1 covers the host: decided, timed, and the clock moves on.
  out.str("");
  // Without a pattern the decided label writes no file and prints no saving line.
  patterns.posteriorPattern.clear();
  EXPECT_TRUE(mend::correctLabel(1, model, patterns, *host, maskReader, writer, volumes, maps, clock, out));
  EXPECT_GE(clock, std::time(nullptr) - 1);
  // The centre is the mean index over the 4 x 3 x 2 volume: (0+1+2+3)/4 = 1.5, then 1 and 0.5. The
  // seconds are masked because they count from the old clock value.
  EXPECT_EQ(withoutTimes(out.str()),
            "0\nNFeature: 13\npreparing data...\ndilateR: 0\n"
            "center location: (1.5,1,0.5) feature #:13\nmaking corrections...\n"
            "Label 1 is processed in S seconds.\n");
  // Host 1 lies above the threshold of 0, so the score is 5 and the posterior about 0.99995, which
  // beats the start of 0.5 at all 24 voxels.
  EXPECT_EQ(voxels(*volumes.correctedLabels), std::vector<float>(24, 1.0f));
}
