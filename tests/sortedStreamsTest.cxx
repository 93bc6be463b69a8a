// The trainer's sorted streams, read directly: order, flags, positive ranks
// and values at every sorted position, from a kept matrix and from columns
// freed as they are sorted.
#include "boost/sortedStreams.h"
#include "boost/stumpScan.h"
#include "common/parallel.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using namespace mendTest;

namespace
{

bool
sameBits(double a, double b)
{
  return std::memcmp(&a, &b, sizeof(double)) == 0;
}

} // namespace

TEST(SortedStreams, EveryPositionOfEveryFeatureFromMatrixOrColumns)
{
  // More samples than two blocks of run counts, so that a value is found
  // through a block's count and not only from the start; 11 features leave the
  // second group with lanes past the last feature. Few distinct values, both
  // zeros among them, make long runs of equal values across block ends.
  constexpr std::size_t runBlock = mend::sortedStreams::runBlock;
  const std::size_t n = 2 * runBlock + 37;
  const std::size_t nFeatures = 11;
  constexpr std::size_t lanes = mend::stumpScan::groupLanes;
  std::mt19937 random(7);
  const double pool[] = { 0.0, -0.0, -2.5, 1e300, 5e-324, 3.0, -1e-300 };
  std::vector<double> matrix(n * nFeatures); // feature-major
  for (std::size_t f = 0; f < nFeatures; ++f)
  {
    for (std::size_t s = 0; s < n; ++s)
    {
      // Feature 0 has one value only; feature 1 distinct values.
      matrix[f * n + s] = f == 0 ? 4.0 : f == 1 ? static_cast<double>((s * 7919) % n) : pool[random() % 7];
    }
  }
  std::vector<std::int32_t> labels(n);
  for (auto & label : labels)
  {
    label = random() % 3 == 0 ? 1 : (random() % 2 == 0 ? -1 : 0);
  }
  std::vector<std::uint32_t> rank(n, 0);
  std::size_t positives = 0;
  for (std::size_t s = 0; s < n; ++s)
  {
    if (labels[s] == 1)
    {
      rank[s] = static_cast<std::uint32_t>(positives++);
    }
  }

  threadCountGuard guard;
  struct sourceCase
  {
    const char * what;
    bool columns;
    unsigned threads;
  };
  for (const sourceCase & c : { sourceCase{ "kept matrix", false, 1 },
                                sourceCase{ "kept matrix", false, 5 },
                                sourceCase{ "freed columns", true, 1 },
                                sourceCase{ "freed columns", true, 5 } })
  {
    const std::string where = std::string(c.what) + ", " + std::to_string(c.threads) + " threads";
    mend::setParallelThreadCount(c.threads);
    std::vector<std::unique_ptr<double[]>> columns;
    mend::columnSource source;
    source.nSamples = n;
    source.nFeatures = nFeatures;
    if (c.columns)
    {
      for (std::size_t f = 0; f < nFeatures; ++f)
      {
        columns.emplace_back(new double[n]);
        std::copy(matrix.begin() + static_cast<std::ptrdiff_t>(f * n),
                  matrix.begin() + static_cast<std::ptrdiff_t>((f + 1) * n),
                  columns.back().get());
      }
      source.owned = &columns;
    }
    else
    {
      source.matrix = matrix.data();
    }
    // The positive samples' own streams only beside a kept matrix, as the
    // trainer builds them.
    const bool positiveStreams = !c.columns;
    const mend::sortedStreams streams = mend::buildSortedStreams(source, labels.data(), positiveStreams);
    ASSERT_EQ(streams.n, n) << where;
    ASSERT_EQ(streams.groups, (nFeatures + lanes - 1) / lanes) << where;
    ASSERT_EQ(streams.p, positives) << where;
    ASSERT_EQ(streams.positiveEntries.empty(), !positiveStreams) << where;
    for (const auto & column : columns)
    {
      EXPECT_FALSE(column) << where << ": a column is still held after sorting";
    }

    for (std::size_t f = 0; f < nFeatures; ++f)
    {
      const double * values = matrix.data() + f * n;
      std::vector<std::uint32_t> expected(n);
      std::iota(expected.begin(), expected.end(), 0u);
      std::stable_sort(
        expected.begin(), expected.end(), [&](std::uint32_t a, std::uint32_t b) { return values[a] < values[b]; });
      std::size_t positive = 0;
      for (std::size_t i = 0; i < n; ++i)
      {
        const std::uint32_t sample = streams.sampleAt(f, i);
        ASSERT_EQ(sample, expected[i]) << where << ", feature " << f << ", position " << i;
        const bool nextEqual = i + 1 < n && values[expected[i + 1]] == values[sample];
        ASSERT_EQ((streams.entryAt(f, i) & mend::stumpScan::nextEqualFlag) != 0, nextEqual)
          << where << ", feature " << f << ", position " << i;
        // From the kept matrix the sample's own value; from the runs the
        // value of the run, which for the zeros may carry the other sign.
        const double value = streams.valueAt(f, i);
        if (c.columns)
        {
          ASSERT_EQ(value, values[sample]) << where << ", feature " << f << ", position " << i;
        }
        else
        {
          ASSERT_TRUE(sameBits(value, values[sample])) << where << ", feature " << f << ", position " << i;
        }
        if (positiveStreams && labels[sample] == 1)
        {
          const std::uint32_t * ranks = streams.positiveGroup(f / lanes);
          ASSERT_EQ(ranks[positive * lanes + f % lanes], rank[sample])
            << where << ", feature " << f << ", positive " << positive;
          ++positive;
        }
      }
      if (c.columns && f >= 2)
      {
        // A value that is not zero is that of its run bit for bit.
        for (std::size_t i = 0; i < n; i += 97)
        {
          const double own = values[streams.sampleAt(f, i)];
          if (own != 0.0)
          {
            EXPECT_TRUE(sameBits(streams.valueAt(f, i), own)) << where << ", feature " << f << ", position " << i;
          }
        }
      }
    }
    // The lanes past the last feature repeat it.
    const std::size_t last = nFeatures - 1;
    const std::uint32_t * group = streams.group(last / lanes);
    for (std::size_t l = last % lanes + 1; l < lanes; ++l)
    {
      for (std::size_t i = 0; i < n; ++i)
      {
        ASSERT_EQ(group[i * lanes + l], streams.entryAt(last, i)) << where << ", lane " << l << ", position " << i;
      }
    }
  }
}
