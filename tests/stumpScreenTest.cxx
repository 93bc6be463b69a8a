// The stump search's screen on float weights against its exact scan, group
// by group at every vector width: where floats hold the weights exactly the
// two agree bit for bit, and otherwise no lane strays beyond the tolerance
// that decides which features the exact scan sees.
#include "boost/stumpChoice.h"
#include "boost/stumpScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace
{

using mend::scanWidth;
namespace scan = mend::stumpScan;

constexpr std::size_t lanes = static_cast<std::size_t>(scan::groupLanes);

/// One group of eight random orders over n samples, some runs of equal
/// values among them, with the positive samples' own streams beside.
struct groupFixture
{
  std::size_t n = 0;
  std::vector<std::int32_t> labels;
  std::vector<std::uint32_t> stream;
  std::vector<std::uint32_t> positiveStream;
  std::size_t p = 0;

  groupFixture(std::size_t samples, std::mt19937 & random)
    : n(samples)
    , labels(samples)
    , stream(samples * lanes)
  {
    std::vector<std::uint32_t> rank(n);
    for (std::size_t s = 0; s < n; ++s)
    {
      labels[s] = random() % 3 == 0 ? 1 : -1;
      if (labels[s] == 1)
      {
        rank[s] = static_cast<std::uint32_t>(p++);
      }
    }
    positiveStream.resize(p * lanes);
    std::vector<std::uint32_t> order(n);
    for (std::size_t l = 0; l < lanes; ++l)
    {
      std::iota(order.begin(), order.end(), 0u);
      std::shuffle(order.begin(), order.end(), random);
      for (std::size_t i = 0, r = 0; i < n; ++i)
      {
        const bool nextEqual = i + 1 < n && random() % 5 == 0;
        stream[i * lanes + l] = order[i] | (nextEqual ? scan::nextEqualFlag : 0u);
        if (labels[order[i]] == 1)
        {
          positiveStream[r++ * lanes + l] = rank[order[i]];
        }
      }
    }
  }
};

std::vector<scanWidth>
supportedWidths()
{
  std::vector<scanWidth> widths;
  for (scanWidth w : { scanWidth::scalar, scanWidth::sse2, scanWidth::avx2, scanWidth::avx512 })
  {
    if (mend::scanWidthSupported(w))
    {
      widths.push_back(w);
    }
  }
  return widths;
}

} // namespace

TEST(StumpScreen, MatchesTheScanWithinItsTolerance)
{
  struct weightCase
  {
    const char * what;
    /// Whether float holds every weight exactly.
    bool floatsExact;
    std::function<double(std::mt19937 &)> weight;
  };
  const auto uniform = [](std::mt19937 & r, double low, double high)
  { return std::uniform_real_distribution<double>(low, high)(r); };
  const std::vector<weightCase> cases = {
    { "small multiples of a power of two, zeros among them",
      true,
      [](std::mt19937 & r) { return static_cast<double>(r() % 65) * 0x1p-20; } },
    { "doubles summing to about 1", false, [&](std::mt19937 & r) { return uniform(r, 0.5, 1.5) / 3000.0; } },
    // Just below the midpoint between two floats: every weight rounds down
    // by almost half a float's step, so the errors add up instead of
    // cancelling, as a tolerance without the floats' rounding would miss.
    { "every weight rounding down alike", false, [](std::mt19937 &) { return (1.0 + 0x1p-24 - 0x1p-40) * 0x1p-12; } },
    { "zeros, subnormal floats and doubles below them",
      false,
      [&](std::mt19937 & r)
      {
        const double pool[] = { 0.0, 1e-310, 3e-42, 1e-39, uniform(r, 0.5, 1.5) / 1000.0 };
        return pool[r() % 5];
      } },
    { "magnitudes from 1e-12 to 1e-3",
      false,
      [&](std::mt19937 & r) { return std::pow(10.0, -uniform(r, 3.0, 12.0)); } },
  };
  std::mt19937 random(20261221);
  for (const weightCase & c : cases)
  {
    const groupFixture group(3000, random);
    std::vector<double> signedWeights(group.n);
    std::vector<double> positiveWeights;
    std::vector<float> signedFloats(group.n);
    std::vector<float> positiveFloats;
    double sum = 0.0;
    for (std::size_t s = 0; s < group.n; ++s)
    {
      const double w = c.weight(random);
      signedWeights[s] = group.labels[s] == 1 ? -w : w;
      signedFloats[s] = static_cast<float>(signedWeights[s]);
      if (group.labels[s] == 1)
      {
        positiveWeights.push_back(w);
        positiveFloats.push_back(static_cast<float>(w));
      }
      sum += w;
    }
    const double tolerance =
      mend::screenTolerance(group.n, sum * (1.0 + 1e-6) + static_cast<double>(group.n) * 0x1p-149);
    for (scanWidth width : supportedWidths())
    {
      // The positive sum from the positive samples' own streams, or from the
      // whole streams.
      for (bool positiveStreams : { true, false })
      {
        const std::string where = std::string(c.what) + ", width " + std::to_string(static_cast<int>(width)) +
                                  (positiveStreams ? ", positive streams" : ", whole streams");
        const std::uint32_t * positiveStream = positiveStreams ? group.positiveStream.data() : nullptr;
        const scan::groupInput exactInput{
          group.stream.data(), group.n, signedWeights.data(), positiveStream, group.p, positiveWeights.data(), 0
        };
        std::vector<double> scratch(scan::scratchSize(group.n));
        scan::groupResult exact;
        scan::scanOf(width)(exactInput, scratch.data(), exact);
        const scan::screenInput screenInput{ group.stream.data(),
                                             group.n,
                                             signedFloats.data(),
                                             positiveStream,
                                             group.p,
                                             positiveFloats.data(),
                                             width == scanWidth::avx2 ? std::size_t(5) : 0 };
        double screened[scan::groupLanes];
        scan::screenOf(width)(screenInput, screened);
        for (std::size_t l = 0; l < lanes; ++l)
        {
          if (c.floatsExact)
          {
            EXPECT_EQ(screened[l], exact.accuracy[l]) << where << ", lane " << l;
          }
          EXPECT_LE(std::fabs(screened[l] - exact.accuracy[l]), tolerance) << where << ", lane " << l;
        }
      }
    }
  }
}
