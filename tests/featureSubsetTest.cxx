// The gathered entries of a model: the slots, the decoding of the product
// entries, and the columns of a batch against the full vectors bit for bit.
#include "correct/featureSubset.h"
#include "boost/classify.h"
#include "boost/scanWidth.h"
#include "common/mendError.h"
#include "correct/featureVector.h"
#include "correct/gatheredStumps.h"
#include "correct/gatheredTrees.h"
#include "correct/patchValues.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <numeric>
#include <random>

using namespace mendTest;

TEST(FeatureSubset, SlotsAreTheDistinctEntriesInAscendingOrder)
{
  const mend::featureSubset subset(33, { 17, 3, 32, 3, 0, 17, 9 });
  EXPECT_EQ(subset.entries(), (std::vector<std::int32_t>{ 0, 3, 9, 17, 32 }));
  for (std::size_t s = 0; s < subset.size(); ++s)
    EXPECT_EQ(subset.slotOf(subset.entries()[s]), static_cast<int>(s));
  EXPECT_EQ(subset.slotOf(4), -1);
  EXPECT_EQ(subset.slotOf(33), -1);
  // Rows: the three positions, the patch values of entry 3 and of entry 8 (the
  // base of 17 = f[0] f[8] and of 32 = f[2] f[8]), then the products 9, 17
  // and 32 in order; 9 = f[0] f[0] needs no patch row.
  EXPECT_EQ(subset.patchEntries(), (std::vector<std::int32_t>{ 3, 8 }));
  EXPECT_EQ(subset.rowCount(), 3u + 2u + 3u);
  EXPECT_EQ(subset.rowsOf({ 17, 3, 32, 3, 0, 17, 9 }), (std::vector<int>{ 6, 3, 7, 3, 0, 6, 5 }));
  EXPECT_THROW(subset.rowsOf({ 4 }), mend::MendError);
  EXPECT_EQ(mend::featureSubset(13, {}).size(), 0u);
  EXPECT_EQ(mend::featureSubset(13, {}).rowCount(), 3u);
}

// Worked layout rx = ry = 0, rz = 1, K = 1: B = 9, products of f[0] at 9 .. 17,
// of f[1] at 18 .. 25, of f[2] at 26 .. 32.
TEST(FeatureSubset, EachEntryIsABaseOrAPositionTimesABase)
{
  struct decodeCase
  {
    int entry;
    int factor; // -1: the base entry itself
    int baseEntry;
  };
  const decodeCase cases[] = {
    { 0, -1, 0 }, { 2, -1, 2 }, { 3, -1, 3 }, { 8, -1, 8 }, // positions and patch values
    { 9, 0, 0 },  { 11, 0, 2 }, { 17, 0, 8 },               // f[0] f[j], j = 0 .. 8
    { 18, 1, 1 }, { 25, 1, 8 },                             // f[1] f[j], j = 1 .. 8
    { 26, 2, 2 }, { 27, 2, 3 }, { 32, 2, 8 },               // f[2] f[j], j = 2 .. 8
  };
  for (const auto & c : cases)
  {
    const mend::featureSubset subset(33, { c.entry });
    ASSERT_EQ(subset.size(), 1u);
    const std::size_t patchRows = c.baseEntry < 3 ? 0u : 1u;
    ASSERT_EQ(subset.patchEntries().size(), patchRows) << "entry " << c.entry;
    if (patchRows == 1)
    {
      EXPECT_EQ(subset.patchEntries()[0], c.baseEntry) << "entry " << c.entry;
    }
    // The base entry's row: a position's own, or the one patch row.
    const std::size_t baseRow = c.baseEntry < 3 ? static_cast<std::size_t>(c.baseEntry) : 3u;
    if (c.factor < 0)
    {
      EXPECT_TRUE(subset.products().empty()) << "entry " << c.entry;
      EXPECT_EQ(subset.rowOf(0), baseRow) << "entry " << c.entry;
      continue;
    }
    ASSERT_EQ(subset.products().size(), 1u) << "entry " << c.entry;
    EXPECT_EQ(subset.products()[0].factor, c.factor) << "entry " << c.entry;
    EXPECT_EQ(static_cast<std::size_t>(subset.products()[0].base), baseRow) << "entry " << c.entry;
    EXPECT_EQ(subset.rowOf(0), 3 + patchRows) << "entry " << c.entry;
  }
  // Entries that share a patch value share its row.
  const mend::featureSubset shared(33, { 5, 14, 22, 29 });
  EXPECT_EQ(shared.patchEntries(), (std::vector<std::int32_t>{ 5 }));
}

TEST(FeatureSubset, RefusesEntriesOutsideTheVectorAndCountsOfNoLayout)
{
  EXPECT_THROW(mend::featureSubset(33, { 33 }), mend::MendError);
  EXPECT_THROW(mend::featureSubset(33, { -1 }), mend::MendError);
  for (const std::int32_t NFeature : { 0, 9, 12, 14, 34 })
  {
    EXPECT_THROW(mend::featureSubset(NFeature, {}), mend::MendError) << NFeature;
  }
}

namespace
{

VolumePointer
randomVolume(const std::array<unsigned, 3> & size, std::mt19937 & random, float scale, float shift)
{
  std::uniform_real_distribution<float> values(-1.0f, 1.0f);
  auto volume = createImage(size);
  for (float *p = volume->GetBufferPointer(), *end = p + volume->GetBufferedRegion().GetNumberOfPixels(); p != end; ++p)
    *p = values(random) * scale + shift;
  return volume;
}

// Every slot of every voxel of `offsets` (filled in batches of `batch`) against
// the full vector of the voxel.
void
expectColumnsEqualFullVectors(const mend::featureVectorBuilder & builder,
                              const mend::featureSubset & subset,
                              const std::vector<std::int64_t> & offsets,
                              std::size_t batch,
                              const std::string & what)
{
  mend::featureColumns columns(subset, batch);
  std::vector<double> full(static_cast<std::size_t>(builder.NFeature()));
  for (std::size_t first = 0; first < offsets.size(); first += batch)
  {
    const std::size_t count = std::min(batch, offsets.size() - first);
    builder.fillColumns(subset, offsets.data() + first, count, columns);
    for (std::size_t j = 0; j < count; ++j)
    {
      builder.fill(offsets[first + j], full.data());
      for (std::size_t s = 0; s < subset.size(); ++s)
      {
        const double gathered = columns.column(s)[j];
        const double expected = full[static_cast<std::size_t>(subset.entries()[s])];
        ASSERT_EQ(std::memcmp(&gathered, &expected, sizeof(double)), 0)
          << what << ": voxel " << builder.indexOf(offsets[first + j]) << " entry " << subset.entries()[s];
      }
    }
  }
}

} // namespace

// Layouts of patch 0 to 2, several feature images, volumes smaller than the
// patch (every voxel clamped), raw and centered feature images; every entry,
// and a sparse subset; batches that follow each other along x, that jump,
// that mix voxels inside and at the faces, and that hold only voxels inside.
TEST(FeatureSubset, ColumnsHoldTheFullVectorsEntriesBitForBit)
{
  std::mt19937 random(23);
  struct layout
  {
    std::array<unsigned, 3> size;
    int rx, ry, rz, K;
    bool centered;
  };
  const layout layouts[] = {
    { { 6, 5, 4 }, 0, 0, 0, 0, false },
    { { 9, 8, 7 }, 2, 2, 2, 1, false },
    { { 9, 8, 7 }, 2, 2, 2, 1, true },
    { { 8, 7, 9 }, 1, 0, 2, 3, true },
    { { 3, 2, 4 }, 2, 2, 1, 2, true }, // patches larger than the volume
    // Rows long enough for whole batches inside, read as one run.
    { { 20, 6, 6 }, 2, 2, 2, 1, true },
    { { 20, 6, 6 }, 2, 1, 2, 2, false },
  };
  for (const auto & c : layouts)
  {
    auto host = randomVolume(c.size, random, 3.0f, 2.0f);
    std::vector<VolumePointer> features;
    std::vector<double> means;
    for (int k = 0; k < c.K; ++k)
    {
      features.push_back(randomVolume(c.size, random, 1000.0f, 1e4f * static_cast<float>(k)));
      means.push_back(123.456789 + 1e4 * k);
    }
    const std::array<double, 3> center = { 2.3, 1.7, 3.1 };
    const auto settings = patchSettings(c.rx, c.ry, c.rz);
    const mend::featureVectorBuilder builder = c.centered
                                                 ? mend::featureVectorBuilder(*host, features, means, settings, center)
                                                 : mend::featureVectorBuilder(*host, features, settings, center);
    const std::int32_t NFeature = builder.NFeature();
    std::vector<int> every(static_cast<std::size_t>(NFeature));
    std::iota(every.begin(), every.end(), 0);
    std::vector<int> sparse;
    std::uniform_int_distribution<int> entry(0, NFeature - 1);
    for (int t = 0; t < 40; ++t)
      sparse.push_back(entry(random));
    const std::int64_t voxelCount = c.size[0] * c.size[1] * c.size[2];
    std::vector<std::int64_t> all(static_cast<std::size_t>(voxelCount));
    std::iota(all.begin(), all.end(), 0);
    std::vector<std::int64_t> jumps;
    for (std::int64_t offset = 0; offset < voxelCount; offset += 1 + offset % 3)
      jumps.push_back(offset);
    // The voxels whose patch lies inside: batches of them read their rows as
    // runs along x, long enough for whole vectors and cut by the batch edges.
    std::vector<std::int64_t> interior;
    const std::int64_t nx = c.size[0], ny = c.size[1], nz = c.size[2];
    for (std::int64_t z = c.rz; z < nz - c.rz; ++z)
      for (std::int64_t y = c.ry; y < ny - c.ry; ++y)
        for (std::int64_t x = c.rx; x < nx - c.rx; ++x)
          interior.push_back(x + nx * (y + ny * z));
    const std::string what = "radii " + std::to_string(c.rx) + std::to_string(c.ry) + std::to_string(c.rz) + " K " +
                             std::to_string(c.K) + (c.centered ? " centered" : "");
    for (const auto * features_ : { &every, &sparse })
    {
      const mend::featureSubset subset(NFeature, *features_);
      for (const std::size_t batch : { std::size_t(1), std::size_t(7), std::size_t(37), std::size_t(64) })
      {
        expectColumnsEqualFullVectors(builder, subset, all, batch, what + " batch " + std::to_string(batch));
        expectColumnsEqualFullVectors(builder, subset, jumps, batch, what + " jumps, batch " + std::to_string(batch));
        expectColumnsEqualFullVectors(
          builder, subset, interior, batch, what + " interior, batch " + std::to_string(batch));
      }
    }
  }
}

TEST(FeatureSubset, ColumnsRefuseAnotherLayoutOrTooManyVoxels)
{
  auto host = createImage({ 4, 4, 4 });
  const mend::featureVectorBuilder builder(*host, {}, patchSettings(0, 0, 0), { 0, 0, 0 });
  const std::vector<std::int64_t> offsets = { 0, 1, 2 };
  const mend::featureSubset subset(13, { 12 });
  mend::featureColumns two(subset, 2);
  EXPECT_THROW(builder.fillColumns(subset, offsets.data(), 3, two), mend::MendError);
  const mend::featureSubset other(33, { 12 });
  mend::featureColumns three(other, 3);
  EXPECT_THROW(builder.fillColumns(other, offsets.data(), 3, three), mend::MendError);
}

// A tree model over the gathered rows gives treeClassify's posteriors on the
// full vectors bit for bit: nodes on every kind of entry (positions, patch
// values, products), NaN and values at the thresholds sent the same way.
TEST(FeatureSubset, GatheredTreesGiveTheFullVectorsPosteriors)
{
  std::mt19937 random(41);
  const std::array<unsigned, 3> size = { 9, 7, 6 };
  auto host = randomVolume(size, random, 3.0f, 2.0f);
  std::vector<VolumePointer> features = { randomVolume(size, random, 1000.0f, 50.0f) };
  features[0]->GetBufferPointer()[17] = std::numeric_limits<float>::quiet_NaN();
  const mend::featureVectorBuilder builder(*host, features, { 12.5 }, patchSettings(2, 1, 2), { 4.1, 3.2, 2.9 });
  const std::int32_t NFeature = builder.NFeature();
  std::vector<double> full(static_cast<std::size_t>(NFeature));
  const std::int64_t voxels = size[0] * size[1] * size[2];
  std::uniform_int_distribution<int> entry(0, NFeature - 1);
  std::uniform_int_distribution<std::int64_t> voxel(0, voxels - 1);
  std::normal_distribution<double> leafValue(0.0, 0.3);
  mend::treeEnsemble model;
  model.baseScore = -0.37;
  for (int t = 0; t < 30; ++t)
  {
    // A full tree of depth 3; each threshold a value some voxel has, so ties occur.
    std::vector<mend::treeNode> tree(15);
    for (std::size_t n = 0; n < 7; ++n)
    {
      tree[n].feature = entry(random);
      builder.fill(voxel(random), full.data());
      tree[n].threshold = full[static_cast<std::size_t>(tree[n].feature)];
      tree[n].left = static_cast<std::int32_t>(2 * n + 1);
      tree[n].right = static_cast<std::int32_t>(2 * n + 2);
    }
    for (std::size_t n = 7; n < 15; ++n)
      tree[n].value = leafValue(random);
    model.trees.push_back(tree);
  }
  const mend::gatheredTrees trees(model, NFeature);
  mend::featureColumns columns(trees.subset(), 32);
  std::vector<std::int64_t> offsets;
  std::vector<double> posteriors(32);
  for (std::int64_t first = 0; first < voxels; first += 32)
  {
    offsets.clear();
    for (std::int64_t v = first; v < std::min(voxels, first + 32); ++v)
      offsets.push_back(v);
    builder.fillColumns(trees.subset(), offsets.data(), offsets.size(), columns);
    trees.classify(columns, offsets.size(), posteriors.data());
    for (std::size_t j = 0; j < offsets.size(); ++j)
    {
      builder.fill(offsets[j], full.data());
      double expected = 0.0;
      mend::treeClassify(full.data(), 1, NFeature, model, &expected);
      ASSERT_EQ(std::memcmp(&posteriors[j], &expected, sizeof(double)), 0) << "voxel " << offsets[j];
    }
  }
}

// The patch values of a run at every vector width are the scalar
// conversions bit for bit: values whose difference from the mean rounds in
// float, NaN, infinities, signed zeros and subnormals, raw and centered, and
// counts that leave a tail at every width.
TEST(FeatureSubset, PatchValuesAtEveryWidthAreTheScalarConversions)
{
  using reader = void (*)(const float *, std::size_t, bool, double, double *);
  const std::vector<std::pair<mend::scanWidth, reader>> widths = {
    { mend::scanWidth::sse2, mend::readPatchValuesSse2 },
    { mend::scanWidth::avx2, mend::readPatchValuesAvx2 },
    { mend::scanWidth::avx512, mend::readPatchValuesAvx512 },
  };
  std::mt19937 random(31);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const float special[] = { std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            0.0f,
                            -0.0f,
                            std::numeric_limits<float>::denorm_min(),
                            3.0e38f,
                            -3.0e38f };
  std::vector<float> values(45);
  for (float & v : values)
    v = unit(random) < 0.3f ? special[static_cast<std::size_t>(unit(random) * 8)] : unit(random) * 2000.0f - 700.0f;
  for (const double mean : { 0.0, -0.0, 123.456789, 1e-310, -3.0e38 })
    for (const bool centered : { false, true })
      for (const std::size_t count : { std::size_t(0),
                                       std::size_t(1),
                                       std::size_t(7),
                                       std::size_t(8),
                                       std::size_t(9),
                                       std::size_t(17),
                                       std::size_t(45) })
      {
        // One more than the run, so that no buffer compared is null (for 0 values too).
        std::vector<double> expected(count + 1);
        for (std::size_t j = 0; j < count; ++j)
          expected[j] = centered ? static_cast<double>(static_cast<float>(static_cast<double>(values[j]) - mean))
                                 : static_cast<double>(values[j]);
        for (const auto & width : widths)
        {
          if (!mend::scanWidthSupported(width.first))
            continue;
          std::vector<double> row(count + 1, 42.0);
          width.second(values.data(), count, centered, mean, row.data());
          EXPECT_EQ(std::memcmp(row.data(), expected.data(), count * sizeof(double)), 0)
            << "width " << static_cast<int>(width.first) << ", mean " << mean << (centered ? " centered" : "") << ", "
            << count << " values";
          EXPECT_EQ(row[count], 42.0) << "written past the run";
        }
      }
}

// A stump model over the gathered rows gives AdaBoostClassify's posteriors on
// the full vectors bit for bit: learners on every kind of entry, both signs
// and the signs other than 1 that vote as -1, thresholds at the voxels'
// values, at signed zeros, at the infinities and NaN; images with NaN,
// infinities and zeros of both signs; batches that end inside a vector, and
// voxels at the faces of a volume smaller than the patch. A threshold of
// +inf under the other sign (which the products formed in the votes cannot
// take) is among them, once alone and once in every learner's company.
TEST(FeatureSubset, GatheredStumpsGiveTheFullVectorsPosteriors)
{
  std::mt19937 random(43);
  struct layout
  {
    std::array<unsigned, 3> size;
    int rx, ry, rz, K;
    bool centered;
  };
  const layout layouts[] = {
    { { 7, 6, 5 }, 0, 0, 0, 0, false },
    { { 11, 9, 8 }, 2, 2, 2, 1, true },
    { { 9, 8, 7 }, 1, 0, 2, 3, false },
    { { 3, 2, 4 }, 2, 2, 1, 2, true }, // patches larger than the volume
  };
  const double infinity = std::numeric_limits<double>::infinity();
  for (const auto & c : layouts)
  {
    auto host = randomVolume(c.size, random, 3.0f, 2.0f);
    std::vector<VolumePointer> features;
    std::vector<double> means;
    for (int k = 0; k < c.K; ++k)
    {
      features.push_back(randomVolume(c.size, random, 1000.0f, 50.0f));
      float * f = features.back()->GetBufferPointer();
      f[3] = std::numeric_limits<float>::quiet_NaN();
      f[5] = std::numeric_limits<float>::infinity();
      f[8] = -0.0f;
      f[9] = 0.0f;
      means.push_back(12.5 * (k + 1));
    }
    const std::array<double, 3> center = { 3.0, 1.5, 2.25 }; // positions of 0 and -0 products
    const auto settings = patchSettings(c.rx, c.ry, c.rz);
    const mend::featureVectorBuilder builder = c.centered
                                                 ? mend::featureVectorBuilder(*host, features, means, settings, center)
                                                 : mend::featureVectorBuilder(*host, features, settings, center);
    const std::int32_t NFeature = builder.NFeature();
    const std::int64_t voxels = c.size[0] * c.size[1] * c.size[2];
    std::vector<double> full(static_cast<std::size_t>(NFeature));
    std::uniform_int_distribution<int> entry(0, NFeature - 1);
    std::uniform_int_distribution<std::int64_t> voxel(0, voxels - 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double cuts[] = { 0.0, -0.0, infinity, -infinity, std::numeric_limits<double>::quiet_NaN() };
    mend::labelModel model;
    for (int t = 0; t < 150; ++t)
    {
      const int feature = t < 3 ? t : entry(random); // every position entry once
      builder.fill(voxel(random), full.data());
      const double u = unit(random);
      model.featureID.push_back(feature);
      model.alpha.push_back(unit(random) * 0.2);
      model.sign.push_back(u < 0.45 ? 1 : u < 0.9 ? -1 : u < 0.95 ? 0 : 7);
      double cut = unit(random) < 0.15 ? cuts[static_cast<std::size_t>(unit(random) * 5)]
                                       : full[static_cast<std::size_t>(feature)];
      // +inf under the other sign is the `unbounded` models' case.
      if (model.sign.back() != 1 && cut == infinity)
        cut = -infinity;
      model.threshold.push_back(cut);
    }
    mend::labelModel unbounded;
    unbounded.featureID = { NFeature - 1 };
    unbounded.alpha = { 0.5 };
    unbounded.sign = { -1 };
    unbounded.threshold = { infinity };
    mend::labelModel mixed = model;
    mixed.featureID.push_back(NFeature - 1);
    mixed.alpha.push_back(0.5);
    mixed.sign.push_back(-1);
    mixed.threshold.push_back(infinity);
    std::vector<std::int64_t> all(static_cast<std::size_t>(voxels));
    std::iota(all.begin(), all.end(), 0);
    std::vector<std::int64_t> jumps;
    for (std::int64_t offset = 0; offset < voxels; offset += 1 + offset % 3)
      jumps.push_back(offset);
    const std::string what =
      "radii " + std::to_string(c.rx) + std::to_string(c.ry) + std::to_string(c.rz) + " K " + std::to_string(c.K);
    for (const auto * m : { &model, &unbounded, &mixed })
    {
      const mend::gatheredStumps stumps(*m, NFeature);
      for (const auto * offsets : { &all, &jumps })
        for (const std::size_t batch : { std::size_t(1), std::size_t(13), std::size_t(64) })
        {
          mend::featureColumns columns(stumps.subset(), batch);
          std::vector<double> decisions(batch), posteriors(batch);
          for (std::size_t first = 0; first < offsets->size(); first += batch)
          {
            const std::size_t count = std::min(batch, offsets->size() - first);
            builder.fillColumns(stumps.subset(), offsets->data() + first, count, columns);
            stumps.classify(columns, count, decisions.data(), posteriors.data());
            for (std::size_t j = 0; j < count; ++j)
            {
              builder.fill((*offsets)[first + j], full.data());
              double expectedDecision = 0.0, expected = 0.0;
              mend::AdaBoostClassify(full.data(),
                                     1,
                                     NFeature,
                                     static_cast<int>(m->alpha.size()),
                                     m->featureID.data(),
                                     m->alpha.data(),
                                     m->sign.data(),
                                     m->threshold.data(),
                                     &expectedDecision,
                                     &expected);
              ASSERT_EQ(std::memcmp(&posteriors[j], &expected, sizeof(double)), 0)
                << what << ", " << m->alpha.size() << " learners, batch " << batch << ", voxel "
                << builder.indexOf((*offsets)[first + j]);
              ASSERT_EQ(decisions[j], expectedDecision);
            }
          }
        }
    }
  }
}
