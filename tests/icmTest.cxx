// ICM regularisation: progress lines and the sweep loop, the interior, the
// energy and its tie rules, Gauss-Seidel order, refusals, and the fast sweep
// against the plain rule.
#include "spatial/icm.h"
#include "common/mendError.h"
#include "reference/icm.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace mendTest;
using mend::posteriorMapTable;

namespace
{

using icmFunction = void (*)(Volume *, posteriorMapTable, int, std::vector<int>, double, int, std::ostream &);

// The parameter of the rule tests below: one sweep function and the label it goes by. The label
// becomes part of the test name, so it has to be unique and made of letters, digits or
// underscores.
struct icmImplementation
{
  const char * name;
  icmFunction function;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the struct. Without it a failure would show the parameter as raw bytes.
void
PrintTo(const icmImplementation & implementation, std::ostream * out)
{
  *out << implementation.name;
}
using lines = std::vector<std::string>;

// It compares unequal even to itself, so an EXPECT_EQ on a voxel holding it fails. The tests below
// use voxelBits or std::isnan where it can turn up.
const float nan = std::numeric_limits<float>::quiet_NaN();

// Bit patterns, so that NaN voxels compare equal to themselves.
std::vector<std::uint32_t>
voxelBits(const Volume & volume)
{
  std::vector<std::uint32_t> bits;
  for (const float value : voxels(volume))
  {
    // Copying the bytes is the defined way to see a float's bits; reading it through a cast
    // pointer would break the aliasing rules.
    std::uint32_t b;
    std::memcpy(&b, &value, sizeof b);
    bits.push_back(b);
  }
  return bits;
}

// Builds one constant map per listed label, each in a volume of its own, so a test may later
// change a voxel of one map without touching another. A label listed twice would keep its last
// value.
posteriorMapTable
uniformMaps(const Volume & like, const std::vector<std::pair<int, float>> & posteriors)
{
  posteriorMapTable maps;
  for (const auto & [label, p] : posteriors)
  {
    maps[static_cast<float>(label)] = mend::createFilledVolumeLike(like, p);
  }
  return maps;
}

// Each TEST_P on this fixture runs once per implementation, so both are held to the same
// hand-worked expectations. The random test further down only shows that they agree with each
// other.
class IcmRule : public ::testing::TestWithParam<icmImplementation>
{
protected:
  // Changes labels in place and returns the progress text split into lines. It is meant for calls
  // that print something: back() needs a non-empty string, which is why the refusal test, where
  // nothing is printed, calls the function directly.
  lines run(Volume * labels,
            const posteriorMapTable & maps,
            int maxLabel,
            const std::vector<int> & candidates,
            double beta,
            int sweepLimit)
  {
    std::ostringstream out;
    GetParam().function(labels, maps, maxLabel, candidates, beta, sweepLimit, out);
    EXPECT_EQ(out.str().back(), '\n');
    return splitLines(out.str());
  }
};

// With beta 0 and posterior 0.9 for label 1, a single sweep would turn the whole interior to 1.
// Labels still all 0 therefore show that no sweep ran, not merely that none was reported.
TEST_P(IcmRule, SweepLimitZeroOrBelowOnlyFinishes)
{
  for (const int limit : { 0, -1, -100 })
  {
    auto labels = createImage({ 5, 5, 5 }, 0.0f);
    const auto maps = uniformMaps(*labels, { { 0, 0.1f }, { 1, 0.9f } });
    EXPECT_EQ(run(labels, maps, 1, { 0, 1 }, 0.0, limit), lines{ "MRF optimization is finished." }) << limit;
    EXPECT_EQ(voxels(*labels), std::vector<float>(125, 0.0f));
  }
}

TEST_P(IcmRule, FirstSweepWithoutChangeConvergesEarly)
{
  auto labels = createImage({ 5, 5, 5 }, 1.0f);
  const auto maps = uniformMaps(*labels, { { 0, 0.1f }, { 1, 0.9f } });
  EXPECT_EQ(
    run(labels, maps, 1, { 0, 1 }, 0.5, 10),
    (lines{
      "iter: 0", "0 voxels modified.", "  Early convergence after 0 iterations", "MRF optimization is finished." }));
}

TEST_P(IcmRule, ChangingSweepsThenConvergenceOrLimit)
{
  // A 5x5x5 volume has 3x3x3 = 27 interior voxels. Beta 0 leaves the choice to the posteriors, so
  // the first sweep changes all of them and the second finds nothing left to do.
  const lines converged = { "iter: 0",
                            "27 voxels modified.",
                            "iter: 1",
                            "0 voxels modified.",
                            "  Early convergence after 1 iterations",
                            "MRF optimization is finished." };
  // The last allowed sweep still changes voxels: no early-convergence line.
  const lines stopped = { "iter: 0", "27 voxels modified.", "MRF optimization is finished." };
  for (const auto & [limit, expected] : std::vector<std::pair<int, lines>>{ { 5, converged }, { 1, stopped } })
  {
    // Made afresh for each limit, because the previous run has already moved the interior to label
    // 1 and would leave nothing to change.
    auto labels = createImage({ 5, 5, 5 }, 0.0f);
    const auto maps = uniformMaps(*labels, { { 0, 0.1f }, { 1, 0.9f } });
    EXPECT_EQ(run(labels, maps, 1, { 0, 1 }, 0.0, limit), expected) << limit;
  }
}

// The posteriors favour label 2 so strongly, with beta 0, that the whole interior must end as 2
// whatever it started as. A face voxel that was treated as interior would show up as a 2 where the
// random start had another label.
TEST_P(IcmRule, FacesKeepTheirLabels)
{
  std::mt19937 random(7);
  std::uniform_int_distribution<int> labelOf(0, 2);
  auto labels = createImage({ 5, 6, 7 }, 0.0f);
  for (long z = 0; z < 7; ++z)
    for (long y = 0; y < 6; ++y)
      for (long x = 0; x < 5; ++x)
        setVoxel(*labels, x, y, z, static_cast<float>(labelOf(random)));
  // A copy of the voxels themselves is needed, since the run overwrites labels and the faces are
  // compared with their starting values.
  auto before = mend::createVolumeLike(*labels);
  std::memcpy(before->GetBufferPointer(), labels->GetBufferPointer(), 5 * 6 * 7 * sizeof(float));
  const auto maps = uniformMaps(*labels, { { 0, 0.01f }, { 1, 0.01f }, { 2, 0.98f } });
  run(labels, maps, 2, { 0, 1, 2 }, 0.0, 3);
  for (long z = 0; z < 7; ++z)
    for (long y = 0; y < 6; ++y)
      for (long x = 0; x < 5; ++x)
      {
        // The last index on each axis is the size less one: 4, 5 and 6 for the 5x6x7 volume.
        const bool face = x == 0 || y == 0 || z == 0 || x == 4 || y == 5 || z == 6;
        EXPECT_EQ(voxel(*labels, x, y, z), face ? voxel(*before, x, y, z) : 2.0f) << x << "," << y << "," << z;
      }
}

// An axis of one or two voxels has no index with a neighbour on both sides, so there is nothing to
// visit. The sweep loop still runs once, reports 0 changes and converges, although the posteriors
// would favour label 1 everywhere.
TEST_P(IcmRule, VolumesWithoutInteriorChangeNothing)
{
  const lines empty = {
    "iter: 0", "0 voxels modified.", "  Early convergence after 0 iterations", "MRF optimization is finished."
  };
  for (const std::array<unsigned, 3> size : std::vector<std::array<unsigned, 3>>{
         { 2, 5, 5 }, { 5, 2, 5 }, { 5, 5, 2 }, { 1, 5, 5 }, { 5, 1, 5 }, { 5, 5, 1 }, { 1, 1, 1 }, { 2, 2, 2 } })
  {
    auto labels = createImage(size, 0.0f);
    const auto maps = uniformMaps(*labels, { { 0, 0.1f }, { 1, 0.9f } });
    EXPECT_EQ(run(labels, maps, 1, { 0, 1 }, 0.0, 4), empty) << size[0] << "x" << size[1] << "x" << size[2];
    EXPECT_EQ(voxels(*labels), std::vector<float>(size[0] * size[1] * size[2], 0.0f));
  }
}

TEST_P(IcmRule, EmptyCandidateListChangesNothing)
{
  auto labels = createImage({ 4, 4, 4 }, 2.0f);
  // This interior voxel differs from all 26 of its neighbours, and the voxels of label 2 have a
  // map of label 0 at 0.9 against them, so a change would be likely if any candidate were offered.
  setVoxel(*labels, 1, 2, 1, 0.0f);
  const std::vector<float> before = voxels(*labels);
  // Label 2 fills the volume but has no map. That is accepted, because maps are required for
  // candidates and the list is empty.
  const auto maps = uniformMaps(*labels, { { 0, 0.9f } });
  EXPECT_EQ(
    run(labels, maps, 2, {}, 1.0, 3),
    (lines{
      "iter: 0", "0 voxels modified.", "  Early convergence after 0 iterations", "MRF optimization is finished." }));
  EXPECT_EQ(voxels(*labels), before);
}

// One interior voxel, (1,1,1) of a 3x3x3 volume, whose 26 neighbours are the
// face voxels: each case sets them, the center and the posteriors there.
struct voxelCase
{
  std::string name;
  // Starting label of the one voxel that can change. It may be NaN, fractional or a label that is
  // not a candidate.
  float center;
  std::vector<float> neighbours; ///< cycled over the 26 neighbours in buffer order
  // Label and posterior pairs, spread as constant maps over the volume.
  std::vector<std::pair<int, float>> posteriors;
  // The order matters: of equal energies, the label listed first wins.
  std::vector<int> candidates;
  double beta;
  // NaN here means that the voxel must still be NaN after the sweep.
  float expected;
};

// The energy of a label is -beta * (neighbours with that label) - ln(its posterior), and the
// lowest wins. Labels without a positive posterior are passed over, and when none is left the
// voxel keeps its own label, truncated to an integer unless it is NaN.
TEST_P(IcmRule, SingleVoxelDecisions)
{
  // Setting -26 * beta - ln 0.4 equal to -ln 0.6 gives beta = ln 1.5 / 26, about 0.0156. Cases 2
  // percent to either side of it pin down both the neighbour count and the natural logarithm.
  const double breakEven = std::log(0.6 / 0.4) / 26; // E(a) = E(b) with 26 neighbours a and p(a) = 0.4, p(b) = 0.6
  // These two checks confirm the arithmetic of the worked example at beta 0.1: the energy is
  // -1.684 for label a and 0.511 for label b, so a wins.
  ASSERT_NEAR(-0.1 * 26 - std::log(0.4), -1.684, 5e-4);
  ASSERT_NEAR(-std::log(0.6), 0.511, 5e-4);
  // The other 25 neighbours hold label 3, which is not a candidate in the cases that use this
  // list, so they favour neither side of the tie.
  std::vector<float> oneNeighbourOf1(26, 3.0f);
  oneNeighbourOf1[0] = 1.0f;
  // Some numbers behind the cases: at 0.98 of break-even, 26 neighbours weigh 0.397, less than ln
  // 1.5 = 0.405, while 27 would weigh 0.413 and flip the result. With beta -0.1, 26 equal
  // neighbours cost label 1 an extra 2.6, giving 3.11 against 0.92 for label 2. A posterior of
  // 1e-30 costs about 69, yet wins when every other candidate is passed over.
  const std::vector<voxelCase> cases = {
    { "worked example: 26 neighbours a win over a higher posterior",
      1,
      { 1 },
      { { 1, 0.4f }, { 2, 0.6f } },
      { 1, 2 },
      0.1,
      1 },
    { "worked example with centre b", 2, { 1 }, { { 1, 0.4f }, { 2, 0.6f } }, { 1, 2 }, 0.1, 1 },
    // Just below the break-even weight b still wins; counting the center for
    // itself (27) or a decimal log would already give a.
    { "below break-even the posterior wins", 1, { 1 }, { { 1, 0.4f }, { 2, 0.6f } }, { 1, 2 }, breakEven * 0.98, 2 },
    { "above break-even the neighbours win", 2, { 1 }, { { 1, 0.4f }, { 2, 0.6f } }, { 1, 2 }, breakEven * 1.02, 1 },
    { "above break-even inside a uniform block",
      1,
      { 1 },
      { { 1, 0.4f }, { 2, 0.6f } },
      { 1, 2 },
      breakEven * 1.02,
      1 },
    { "beta 0: highest posterior", 0, { 0 }, { { 0, 0.2f }, { 1, 0.5f }, { 2, 0.3f } }, { 0, 1, 2 }, 0.0, 1 },
    { "beta 0: equal posteriors go to the earliest in the list",
      0,
      { 0 },
      { { 1, 0.5f }, { 2, 0.5f } },
      { 2, 1 },
      0.0,
      2 },
    { "equal energies go to the earliest in the list", 3, { 1, 2 }, { { 1, 0.5f }, { 2, 0.5f } }, { 2, 1 }, 0.7, 2 },
    // With beta = ln 2, one neighbour and p = 0.5 cost exactly what no
    // neighbour and p = 1 cost (0): an exact tie, kept by list order.
    { "exact energy tie, first in list", 3, oneNeighbourOf1, { { 1, 0.5f }, { 2, 1.0f } }, { 2, 1 }, std::log(2.0), 2 },
    { "exact energy tie, other list order",
      3,
      oneNeighbourOf1,
      { { 1, 0.5f }, { 2, 1.0f } },
      { 1, 2 },
      std::log(2.0),
      1 },
    // 13 neighbours each: counting the center for itself would give b 14.
    { "the centre does not count for itself", 2, { 1, 2 }, { { 1, 0.5f }, { 2, 0.5f } }, { 1, 2 }, 1.0, 1 },
    { "no positive posterior keeps the label",
      1,
      { 0 },
      { { 0, 0.0f }, { 2, -0.3f }, { 3, nan } },
      { 0, 2, 3 },
      0.0,
      1 },
    { "zero, negative and NaN posteriors are passed over",
      0,
      { 0 },
      { { 0, nan }, { 1, -1.0f }, { 2, 0.0f }, { 3, 1e-30f } },
      { 0, 1, 2, 3 },
      5.0,
      3 },
    { "a label that is no candidate moves whatever its neighbours",
      3,
      { 3 },
      { { 0, 0.1f }, { 1, 0.2f } },
      { 0, 1 },
      10.0,
      1 },
    { "negative beta prefers disagreeing labels", 1, { 1 }, { { 1, 0.6f }, { 2, 0.4f } }, { 1, 2 }, -0.1, 2 },
    { "NaN and out-of-range neighbours are not counted",
      0,
      { nan, 9, -3, 1e30f },
      { { 0, 0.4f }, { 1, 0.6f } },
      { 0, 1 },
      1.0,
      1 },
    { "non-integral neighbours count for their truncation",
      1,
      { 2.5f },
      { { 1, 0.6f }, { 2, 0.4f } },
      { 1, 2 },
      0.1,
      2 },
    { "values just below 0 count for 0", 1, { -0.5f }, { { 1, 0.6f }, { 0, 0.4f } }, { 1, 0 }, 0.1, 0 },
    { "NaN centre without a positive posterior stays NaN", nan, { 1 }, { { 1, 0.0f } }, { 1 }, 1.0, nan },
    { "NaN centre takes a candidate", nan, { 1 }, { { 1, 0.3f } }, { 1 }, 1.0, 1 },
    { "non-integral centre is truncated", 1.5f, { 0 }, { { 0, 0.0f } }, { 0 }, 1.0, 1 },
  };
  for (const auto & c : cases)
  {
    SCOPED_TRACE(c.name);
    auto labels = createImage({ 3, 3, 3 }, 0.0f);
    // Advances only for neighbours, because the conditional below does not evaluate next++ at the
    // center. With the list {1, 2} this gives 13 of each; if the center used up an entry, the
    // split would be 14 to 12 and the tie cases would no longer be ties.
    std::size_t next = 0;
    for (long z = 0; z < 3; ++z)
      for (long y = 0; y < 3; ++y)
        for (long x = 0; x < 3; ++x)
          setVoxel(
            *labels, x, y, z, x == 1 && y == 1 && z == 1 ? c.center : c.neighbours[next++ % c.neighbours.size()]);
    // Labels up to 3 cover all candidates of the cases, while a neighbour of 9 stays out of range.
    // One sweep settles the result, since the only interior voxel has nothing but fixed face
    // voxels around it.
    run(labels, uniformMaps(*labels, c.posteriors), 3, c.candidates, c.beta, 1);
    const float result = voxel(*labels, 1, 1, 1);
    if (std::isnan(c.expected))
    {
      EXPECT_TRUE(std::isnan(result)) << result;
    }
    else
    {
      EXPECT_EQ(result, c.expected);
    }
  }
}

// 25 neighbours a and one b, wherever it lies: a wins only when 24 beta
// exceeds ln(p(b) / p(a)); missing the one b, or counting it as a, would
// make a win below that weight.
TEST_P(IcmRule, EveryNeighbourPositionCounts)
{
  // From 25 * beta + ln 0.4 = beta + ln 0.6. At 0.99 of this weight, 24 * beta is 0.401, below ln
  // 1.5 = 0.405, so b wins; were the single b missed, 25 * beta = 0.418 would hand the voxel to a.
  const double breakEven = std::log(0.6 / 0.4) / 24;
  for (int position = 0; position < 27; ++position)
  {
    // Position 13 is 1 + 3 * 1 + 9 * 1, the voxel (1,1,1).
    if (position == 13)
    {
      continue; // the center
    }
    for (const auto & [beta, expected] :
         std::vector<std::pair<double, float>>{ { breakEven * 0.99, 2.0f }, { breakEven * 1.01, 1.0f } })
    {
      auto labels = createImage({ 3, 3, 3 }, 1.0f);
      // Splits the position into coordinates with x running fastest: position 5 is (2,1,0).
      setVoxel(*labels, position % 3, position / 3 % 3, position / 9, 2.0f);
      run(labels, uniformMaps(*labels, { { 1, 0.4f }, { 2, 0.6f } }), 2, { 1, 2 }, beta, 1);
      EXPECT_EQ(voxel(*labels, 1, 1, 1), expected) << "position " << position << " beta " << beta;
    }
  }
}

// Interior voxels A = (1,1,1) and B = (2,1,1) of a 4x3x3 volume. A is won by
// label 1 at once; B has equal posteriors and 13 neighbours of each label
// only once A's new label counts. A simultaneous update would leave B at 0
// after one sweep.
TEST_P(IcmRule, LaterVoxelsSeeChangesOfTheSameSweep)
{
  // Label 1 fills the nine voxels at x = 3 and four at x = 2, so B starts with 13 neighbours of
  // each label. That tie would go to label 0, first in the list. Once A has become 1 the count is
  // 14 to 12 and B takes label 1.
  auto labels = createImage({ 4, 3, 3 }, 0.0f);
  for (long z = 0; z < 3; ++z)
    for (long y = 0; y < 3; ++y)
      setVoxel(*labels, 3, y, z, 1.0f);
  for (const auto & [y, z] : std::vector<std::pair<long, long>>{ { 0, 0 }, { 0, 1 }, { 0, 2 }, { 2, 0 } })
  {
    setVoxel(*labels, 2, y, z, 1.0f);
  }
  auto maps = uniformMaps(*labels, { { 0, 0.5f }, { 1, 0.5f } });
  // Only A's posteriors change. A has 22 neighbours of label 0 and 4 of label 1, so its energies
  // are -2.2 - ln 0.01 = 2.41 for label 0 and -0.4 - ln 0.99 = -0.39 for label 1.
  maps[0.0f]->SetPixel({ { 1, 1, 1 } }, 0.01f);
  maps[1.0f]->SetPixel({ { 1, 1, 1 } }, 0.99f);
  // The limit of one sweep is essential: with a second one, B would change even if updates were
  // simultaneous.
  EXPECT_EQ(run(labels, maps, 1, { 0, 1 }, 0.1, 1),
            (lines{ "iter: 0", "2 voxels modified.", "MRF optimization is finished." }));
  EXPECT_EQ(voxel(*labels, 1, 1, 1), 1.0f);
  EXPECT_EQ(voxel(*labels, 2, 1, 1), 1.0f);
}

TEST_P(IcmRule, RefusesUnusableCandidatesBeforeChangingAnything)
{
  // One bad call: the exact error text, then the candidate list and maps that must cause it.
  struct refusal
  {
    std::string expected;
    std::vector<int> candidates;
    posteriorMapTable maps;
  };
  auto labels = createImage({ 4, 4, 4 }, 0.0f);
  auto good = mend::createFilledVolumeLike(*labels, 0.9f);
  auto small = createImage({ 4, 4, 3 }, 0.9f);
  // A null map is reported in the same words as an absent one. In the last two cases the label
  // does have a map, so the range check alone has to refuse it.
  const std::vector<refusal> refusals = {
    { "ICM candidate label 1 has no posterior map", { 0, 1 }, { { 0.0f, good } } },
    { "ICM candidate label 1 has no posterior map", { 0, 1 }, { { 0.0f, good }, { 1.0f, nullptr } } },
    { "posterior map of label 1 is 4x4x3 but the label volume is 4x4x4",
      { 0, 1 },
      { { 0.0f, good }, { 1.0f, small } } },
    { "ICM candidate label 3 is outside the labels 0..2", { 0, 3 }, { { 0.0f, good }, { 3.0f, good } } },
    { "ICM candidate label -1 is outside the labels 0..2", { -1 }, { { -1.0f, good } } },
  };
  for (const auto & r : refusals)
  {
    std::ostringstream out;
    try
    {
      GetParam().function(labels, r.maps, 2, r.candidates, 0.0, 3, out);
      // Reached only if the call returned normally. It records the failure without leaving the
      // loop, so the remaining cases are still tried.
      ADD_FAILURE() << "no error for: " << r.expected;
    }
    catch (const mend::MendError & error)
    {
      EXPECT_EQ(error.what(), r.expected);
    }
    // Not even "iter: 0" may have been printed, so the checks must come before the sweep loop
    // starts.
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(voxels(*labels), std::vector<float>(64, 0.0f));
  }
}

// The last argument supplies the test name suffix, so the two runs of a test end in /fast and
// /reference.
INSTANTIATE_TEST_SUITE_P(Implementations,
                         IcmRule,
                         ::testing::Values(icmImplementation{ "fast", &mend::MRF_ICM },
                                           icmImplementation{ "reference", &mend::MRF_ICMReference }),
                         [](const ::testing::TestParamInfo<icmImplementation> & row) { return row.param.name; });

// Random labels (with NaN, out-of-range and non-integral values), posteriors
// with ties, zeros, negatives and NaN, candidate lists in any order with
// repeats, several weights and sweep limits, and regions not starting at 0:
// the fast sweep must print the same lines and leave the same bits.
TEST(IcmFastSweep, MatchesPlainRuleOnRandomVolumes)
{
  // The fixed seed makes a failing trial repeatable with the same standard library. All draws
  // share this generator, so adding or removing one changes every later trial.
  std::mt19937 random(424242);
  // Both ends are included, and the type of the first argument decides the type of the result.
  // That is why some calls spell out 0L or std::size_t{ 0 }.
  auto pick = [&](auto low, auto high) { return std::uniform_int_distribution<decltype(low)>(low, high)(random); };
  // None of these is an ordinary label here: labels go up to 4 at most, so 7 is out of range,
  // while -0.5 and 2.5 exercise truncation.
  const std::vector<float> oddValues = { nan, -1.0f, -0.5f, 2.5f, 7.0f, 1e20f };
  // Repeated exact values make ties likely, which random reals would hardly ever produce; with
  // beta = ln 2, the powers of two among them can also tie across different neighbour counts.
  const std::vector<float> oddPosteriors = { 0.0f, -0.2f, nan, 0.5f, 0.25f, 1.0f };
  const std::vector<double> betas = { 0.0, 0.1, 0.5, 2.0, -0.3, std::log(2.0) };
  int trialsWithChanges = 0;
  for (int trial = 0; trial < 200; ++trial)
  {
    // Every fourth volume is at most three voxels thick somewhere.
    const unsigned thin = trial % 4 == 0 ? 1u : 3u;
    // Only z can fall below three voxels, in which case the volume has no interior.
    const std::array<unsigned, 3> size = { pick(3u, 9u), pick(3u, 9u), pick(thin, thin == 1u ? 3u : 8u) };
    const int maxLabel = trial % 7 == 0 ? 0 : pick(1, 4);
    auto labels = createImage(size, 0.0f);
    if (trial % 3 == 0)
    {
      Volume::RegionType region = labels->GetBufferedRegion();
      // Moves the start index but keeps the size, so the buffer still fits. From here on the test
      // addresses voxels by buffer offset, which the shift does not affect.
      region.SetIndex({ { pick(-3L, 3L), pick(-3L, 3L), pick(-3L, 3L) } });
      labels->SetRegions(region);
    }
    const std::size_t count = labels->GetBufferedRegion().GetNumberOfPixels();
    // Odd trials are blocky, as real labels are, so that many voxels lie
    // inside one label.
    std::vector<float> blockLabels(27);
    for (float & label : blockLabels)
    {
      label = static_cast<float>(pick(0, maxLabel));
    }
    for (std::size_t i = 0; i < count; ++i)
    {
      const std::size_t x = i % size[0], y = i / size[0] % size[1], z = i / size[0] / size[1];
      const float regular =
        trial % 2 == 1 ? blockLabels[x / 4 + 3 * (y / 4) + 9 * (z / 4)] : static_cast<float>(pick(0, maxLabel));
      // About one voxel in twenty gets an odd value.
      labels->GetBufferPointer()[i] =
        pick(0, 19) == 0 ? oddValues[pick(std::size_t{ 0 }, oddValues.size() - 1)] : regular;
    }
    std::vector<int> candidates;
    // Every ninth trial offers no candidates. Otherwise the list may be longer than the number of
    // labels, which forces repeats, and it may leave out labels that occur in the volume.
    const int candidateCount = trial % 9 == 0 ? 0 : pick(1, maxLabel + 2);
    for (int i = 0; i < candidateCount; ++i)
    {
      candidates.push_back(pick(0, maxLabel));
    }
    posteriorMapTable maps;
    for (int label = 0; label <= maxLabel; ++label)
    {
      auto map = mend::createVolumeLike(*labels);
      for (std::size_t i = 0; i < count; ++i)
      {
        map->GetBufferPointer()[i] = pick(0, 3) == 0 ? oddPosteriors[pick(std::size_t{ 0 }, oddPosteriors.size() - 1)]
                                                     : std::uniform_real_distribution<float>(0.0f, 1.0f)(random);
      }
      maps[static_cast<float>(label)] = map;
    }
    // The same maps held for boxes: a random box per label (empty now and
    // then), 0 outside it in the full map too, and a constant map for a
    // label that no box holds.
    mend::boxPosteriorTable boxes;
    // The full-volume twin of boxes. The reference knows only full maps, so both tables must
    // describe the same posterior at every voxel.
    posteriorMapTable boxedMaps;
    for (int label = 0; label <= maxLabel; ++label)
    {
      auto copy = mend::createVolumeLike(*labels);
      std::memcpy(copy->GetBufferPointer(), maps[static_cast<float>(label)]->GetBufferPointer(), count * sizeof(float));
      boxedMaps[static_cast<float>(label)] = copy;
      float * full = copy->GetBufferPointer();
      mend::boxPosteriorMap & box = boxes[static_cast<float>(label)];
      if (label == maxLabel && trial % 4 == 1)
      {
        // No voxel is given to this box, so its outside value has to serve for the whole volume,
        // just as the constant full map does.
        box.outside = 0.5f;
        std::fill(full, full + count, 0.5f);
        continue;
      }
      for (unsigned axis = 0; axis < 3; ++axis)
      {
        box.box.start[axis] = pick(0L, static_cast<long>(size[axis]) - 1);
        // The size is at most what remains after the start, so the box stays inside the volume:
        // start 6 on an axis of 9 allows up to 3. Trials divisible by 6 may draw 0, an empty box.
        box.box.size[axis] = pick(trial % 6 == 0 ? 0L : 1L, static_cast<long>(size[axis]) - box.box.start[axis]);
      }
      for (std::size_t i = 0; i < count; ++i)
      {
        const long x = static_cast<long>(i % size[0]), y = static_cast<long>(i / size[0] % size[1]),
                   z = static_cast<long>(i / size[0] / size[1]);
        if (box.box.contains(x, y, z))
        {
          // Values are appended in buffer order, x fastest, and their number comes out as the
          // product of the box sizes. Box coordinates count from the start of the buffer, not from
          // the region's start index.
          box.values.push_back(full[i]);
        }
        else
        {
          // The box's outside value is left at its default here, which must act like this 0: the
          // label is passed over.
          full[i] = 0.0f;
        }
      }
    }
    const double beta = betas[pick(std::size_t{ 0 }, betas.size() - 1)];
    // Every fifth trial takes a limit from -1 to 1, to cover no sweep and a single sweep; the
    // others allow enough sweeps for changes to spread.
    const int sweepLimit = trial % 5 == 0 ? pick(-1, 1) : pick(2, 6);

    auto plainLabels = mend::createVolumeLike(*labels);
    std::memcpy(plainLabels->GetBufferPointer(), labels->GetBufferPointer(), count * sizeof(float));
    // Kept because the first pair of runs overwrites both label volumes, and the box runs must
    // begin from the same voxels.
    const std::vector<float> start(labels->GetBufferPointer(), labels->GetBufferPointer() + count);
    std::ostringstream fastOut, plainOut;
    mend::MRF_ICM(labels, maps, maxLabel, candidates, beta, sweepLimit, fastOut);
    mend::MRF_ICMReference(plainLabels, maps, maxLabel, candidates, beta, sweepLimit, plainOut);
    // The lines are compared as well as the voxels, so a sweep that miscounts its changes is
    // caught even if the labels agree. Stopping at the first difference leaves the trial number in
    // the message.
    ASSERT_EQ(fastOut.str(), plainOut.str()) << "trial " << trial;
    ASSERT_EQ(voxelBits(*labels), voxelBits(*plainLabels)) << "trial " << trial;
    auto boxLabels = mend::createVolumeLike(*labels);
    std::memcpy(boxLabels->GetBufferPointer(), start.data(), count * sizeof(float));
    // The reference is run again rather than reused, because clearing the maps outside the boxes
    // can change the result.
    std::memcpy(plainLabels->GetBufferPointer(), start.data(), count * sizeof(float));
    std::ostringstream boxOut, boxedOut;
    mend::MRF_ICMBoxes(boxLabels, boxes, maxLabel, candidates, beta, sweepLimit, boxOut);
    mend::MRF_ICMReference(plainLabels, boxedMaps, maxLabel, candidates, beta, sweepLimit, boxedOut);
    ASSERT_EQ(boxOut.str(), boxedOut.str()) << "boxes, trial " << trial;
    ASSERT_EQ(voxelBits(*boxLabels), voxelBits(*plainLabels)) << "boxes, trial " << trial;
    int changingSweeps = 0;
    for (const std::string & line : splitLines(fastOut.str()))
    {
      // The whole line is compared with "0 voxels modified.", so a count such as 10, which ends in
      // the same characters, still counts as a change.
      changingSweeps += line.find(" voxels modified.") != std::string::npos && line != "0 voxels modified.";
    }
    // A trial counts from its second changing sweep on, since only then does the fast sweep have
    // to carry on from its own earlier changes.
    trialsWithChanges += changingSweeps >= 2;
  }
  // The comparison only has power when several sweeps change voxels.
  EXPECT_GT(trialsWithChanges, 20);
}

// A box outside the label volume, or whose values do not fill it, would be
// read outside its buffer: refused before any voxel changes.
TEST(IcmBoxMaps, RefusesBoxesThatDoNotFit)
{
  auto labels = createImage({ 4, 4, 4 }, 0.0f);
  mend::boxPosteriorMap good;
  // Covers indices 1 and 2 on each axis of the 4x4x4 volume, so it fits, and its 2 * 2 * 2 voxels
  // match the 8 values below.
  good.box.start = { { 1, 1, 1 } };
  good.box.size = { { 2, 2, 2 } };
  good.values.assign(8, 0.9f);
  mend::boxPosteriorMap outside = good;
  // On x the box would now end at 3 + 2 = 5, past the size of 4.
  outside.box.start = { { 3, 1, 1 } };
  mend::boxPosteriorMap negative = good;
  negative.box.start = { { 1, -1, 1 } };
  mend::boxPosteriorMap short_ = good;
  // Seven values for eight voxels: the position is fine, so only a check on the number of values
  // can refuse this one.
  short_.values.pop_back();
  const std::string misfit = "posterior map of label 1 does not fit the label volume 4x4x4";
  // Label 0 has a fitting box in all the cases, so the refusal has to come from label 1. Label 2
  // is within the allowed range but is no candidate, and its absence is not what gets reported.
  const std::vector<std::pair<std::string, mend::boxPosteriorTable>> refusals = {
    { "ICM candidate label 1 has no posterior map", { { 0.0f, good } } },
    { misfit, { { 0.0f, good }, { 1.0f, outside } } },
    { misfit, { { 0.0f, good }, { 1.0f, negative } } },
    { misfit, { { 0.0f, good }, { 1.0f, short_ } } },
  };
  for (const auto & r : refusals)
  {
    std::ostringstream out;
    try
    {
      mend::MRF_ICMBoxes(labels, r.second, 2, { 0, 1 }, 0.0, 3, out);
      ADD_FAILURE() << "no error for: " << r.first;
    }
    catch (const mend::MendError & error)
    {
      EXPECT_EQ(error.what(), r.first);
    }
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(voxels(*labels), std::vector<float>(64, 0.0f));
  }
}

} // namespace
