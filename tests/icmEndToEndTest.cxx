// ICM smoothing end to end: the built labelMend with -mrf ICM[0.5,3] against
// the same run without it, and against MRF_ICM applied in-process to that
// run's output with the posterior maps it saved.
//
// The scene is a bar of N x 3 x 3 voxels, so the interior is the one line
// (x, 1, 1), x = 1 .. N-2, and every other voxel is a face that ICM never
// changes. The eight face columns along x hold label 2 (five of them) or
// label 1 (three); the line holds label 1, the end voxel (0,1,1) label 1 and
// (N-1,1,1) label 2. Both models vote on the host label with alpha 1.375, so
// the correction alone gives back the host, and at a line voxel
// ln(p1 / p2) = 2.75. With beta 0.5 the energy of label 2 minus that of
// label 1 at a line voxel is then
//   -0.25 + 0.5 * (interior neighbours of 1 - interior neighbours of 2)
// in the middle, 0.25 + 0.5 * (...) at x = 1 (one more face voxel of label 1)
// and -0.75 + 0.5 * (...) at x = N-2 (one more of label 2): never closer to a
// tie than 0.25, and a center that counted for itself would turn every change
// into none. Only x = N-2 changes in the first sweep, and since the sweep runs
// toward higher x, each later sweep moves label 2 one voxel further down.
#include "runFixtures.h"
#include "spatial/icm.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace mendTest;

namespace
{

// The interior line of the bar; every other voxel lies on a face.
struct bar
{
  long n; // voxels along x

  std::size_t at(long x, long y, long z) const { return static_cast<std::size_t>(x + n * (y + 3 * z)); }

  std::vector<float> host() const
  {
    std::vector<float> values(static_cast<std::size_t>(n * 9));
    for (long z = 0; z < 3; ++z)
      for (long y = 0; y < 3; ++y)
        for (long x = 0; x < n; ++x)
        {
          const bool line = y == 1 && z == 1;
          const bool columnOfTwo = z == 0 || (z == 1 && y != 1);
          values[at(x, y, z)] = line ? (x == n - 1 ? 2.0f : 1.0f) : (columnOfTwo ? 2.0f : 1.0f);
        }
    return values;
  }

  std::vector<float> line(const std::vector<float> & values) const
  {
    std::vector<float> interior;
    for (long x = 1; x + 1 < n; ++x)
    {
      interior.push_back(values[at(x, 1, 1)]);
    }
    return interior;
  }

  // Every voxel off the interior line.
  std::vector<float> faces(std::vector<float> values) const
  {
    for (long x = 1; x + 1 < n; ++x)
    {
      values[at(x, 1, 1)] = -1.0f;
    }
    return values;
  }
};

struct icmCase
{
  const char * what;
  long n;
  int excludedLabel;               // 0: no -x
  std::vector<float> beforeIcm;    // the line as the correction leaves it
  std::vector<std::string> sweeps; // the lines MRF_ICM prints
  std::vector<float> afterIcm;     // the line as written with ICM
};

const std::vector<icmCase> icmCases = {
  { "label 2 reaches x = 1 in the second sweep, the third changes nothing",
    4,
    0,
    { 1, 1 },
    { "iter: 0",
      "1 voxels modified.",
      "iter: 1",
      "1 voxels modified.",
      "iter: 2",
      "0 voxels modified.",
      "  Early convergence after 2 iterations",
      "MRF optimization is finished." },
    { 2, 2 } },
  { "still changing in the last allowed sweep: no early convergence",
    7,
    0,
    { 1, 1, 1, 1, 1 },
    { "iter: 0",
      "1 voxels modified.",
      "iter: 1",
      "1 voxels modified.",
      "iter: 2",
      "1 voxels modified.",
      "MRF optimization is finished." },
    { 1, 1, 2, 2, 2 } },
  // Without the exclusion x = 1 takes label 2 in the second sweep (first
  // case); its map of label 2 is 0 there, so ICM passes label 2 over.
  { "label 2 excluded at x = 1",
    4,
    2,
    { 1, 1 },
    { "iter: 0",
      "1 voxels modified.",
      "iter: 1",
      "0 voxels modified.",
      "  Early convergence after 1 iterations",
      "MRF optimization is finished." },
    { 1, 2 } },
  // The host labels x = 1 as 1 but label 1 may not have it: the correction
  // leaves 0 there, and ICM, with label 1 passed over, gives it label 2 at
  // once, which then runs up the whole line in the same sweep. With label 1's
  // posterior there, x = 1 would take and keep label 1 (checked below).
  { "label 1 excluded at x = 1, where the host has label 1",
    7,
    1,
    { 0, 1, 1, 1, 1 },
    { "iter: 0",
      "5 voxels modified.",
      "iter: 1",
      "0 voxels modified.",
      "  Early convergence after 1 iterations",
      "MRF optimization is finished." },
    { 2, 2, 2, 2, 2 } },
};

std::string
stump(double alpha, int sign, double threshold)
{
  // iter alpha error featureID sign threshold errorRatio; feature 3 is the
  // host label at the voxel (patch radius 0, no feature images).
  std::ostringstream line;
  line << "1 " << alpha << " 0.1 3 " << sign << " " << threshold << " 0.1\n";
  return line.str();
}

std::vector<std::string>
linesWithoutTimes(const std::string & text)
{
  return splitLines(
    std::regex_replace(text, std::regex("is processed in [0-9]+ seconds"), "is processed in S seconds"));
}

std::vector<std::string>::iterator
lineAt(std::vector<std::string> & lines, const std::string & line)
{
  return std::find(lines.begin(), lines.end(), line);
}

} // namespace

TEST(IcmEndToEnd, SmoothsTheCorrectionLikeMrfIcmOnItsSavedPosteriors)
{
  for (const icmCase & item : icmCases)
  {
    SCOPED_TRACE(item.what);
    const bar shape{ item.n };
    tempDir dir;
    const std::vector<float> hostValues = shape.host();
    const auto host = createHostImage({ static_cast<unsigned>(item.n), 3, 3 }, hostValues);
    writeImage(*host, dir.file("host.nii.gz"));
    // dilateR 2 puts every voxel in both regions of interest.
    writeModelFiles(dir.file("m"), 1, "2 0 0 0 0", stump(1.375, -1, 1.5)); // +1 where the host label <= 1.5
    writeModelFiles(dir.file("m"), 2, "2 0 0 0 0", stump(1.375, 1, 1.5));  // +1 where it is > 1.5
    std::vector<std::string> options = { "-p", "posterior%d.nii.gz" };
    if (item.excludedLabel != 0)
    {
      std::vector<float> exclusion(hostValues.size(), 0.0f);
      exclusion[shape.at(1, 1, 1)] = 1.0f;
      writeImage(*createHostImage({ static_cast<unsigned>(item.n), 3, 3 }, exclusion), dir.file("exclude.nii.gz"));
      options.insert(options.end(), { "-x", std::to_string(item.excludedLabel), "exclude.nii.gz" });
    }

    std::vector<std::string> plainArgs = { "host.nii.gz", "m", "out.nii.gz" };
    plainArgs.insert(plainArgs.end(), options.begin(), options.end());
    const runResult plain = runTool("labelMend", plainArgs, dir.path());
    ASSERT_EQ(plain.exitCode, 0) << plain.out;
    const VolumePointer plainOutput = readImage(dir.file("out.nii.gz"));

    std::vector<std::string> icmArgs = plainArgs;
    icmArgs.insert(icmArgs.end(), { "-mrf", "ICM[0.5,3]" });
    const runResult smoothed = runTool("labelMend", icmArgs, dir.path());
    ASSERT_EQ(smoothed.exitCode, 0) << smoothed.out;
    EXPECT_EQ(smoothed.err, "");
    const std::vector<float> written = voxels(*readImage(dir.file("out.nii.gz")));

    // The scene is what it claims: the correction alone gives back the host
    // but where the exclusion keeps label 1 out; ICM keeps every face.
    const std::vector<float> before = voxels(*plainOutput);
    EXPECT_EQ(shape.line(before), item.beforeIcm);
    EXPECT_EQ(shape.faces(before), shape.faces(hostValues));
    EXPECT_EQ(shape.line(written), item.afterIcm);
    EXPECT_EQ(shape.faces(written), shape.faces(hostValues));

    // The run's lines are those of the plain run, with the option's echo and,
    // between the last label's timing line and the saving line, the ICM part.
    std::vector<std::string> expected = linesWithoutTimes(plain.out);
    auto saving = lineAt(expected, "saving corrected segmentation to out.nii.gz");
    ASSERT_NE(saving, expected.end());
    ASSERT_NE(saving, expected.begin());
    EXPECT_EQ(*(saving - 1), "Label 2 is processed in S seconds.");
    std::vector<std::string> icmPart = { "start ICM MRF optimization..." };
    icmPart.insert(icmPart.end(), item.sweeps.begin(), item.sweeps.end());
    expected.insert(saving, icmPart.begin(), icmPart.end());
    auto summary = lineAt(expected, "feature #:0");
    ASSERT_NE(summary, expected.end());
    expected.insert(summary, "ICM parameters: 0.5 , 3");
    EXPECT_EQ(linesWithoutTimes(smoothed.out), expected);

    // In-process: the same sweep lines and, voxel for voxel, the written image.
    // Label 0 has no model, so the run offers it to ICM at its starting
    // posterior 0.5 (in this scene it never keeps or wins a voxel).
    mend::posteriorMapTable posteriorMaps;
    posteriorMaps[0.0f] =
      createHostImage({ static_cast<unsigned>(item.n), 3, 3 }, std::vector<float>(hostValues.size(), 0.5f));
    posteriorMaps[1.0f] = readImage(dir.file("posterior1.nii.gz"));
    posteriorMaps[2.0f] = readImage(dir.file("posterior2.nii.gz"));
    std::ostringstream sweepLines;
    // plainOutput is changed in place, from the plain run's result.
    mend::MRF_ICM(plainOutput, posteriorMaps, 2, { 0, 1, 2 }, 0.5, 3, sweepLines);
    EXPECT_EQ(splitLines(sweepLines.str()), item.sweeps);
    EXPECT_EQ(voxels(*plainOutput), written);

    if (item.excludedLabel != 0)
    {
      // The map of the excluded label is 0 at the excluded voxel, so ICM
      // passes it over there...
      const float excluded = static_cast<float>(item.excludedLabel);
      Volume & map = *posteriorMaps[excluded];
      EXPECT_EQ(voxel(map, 1, 1, 1), 0.0f);
      EXPECT_NE(written[shape.at(1, 1, 1)], excluded);
      // ...where, with the posterior it has at the next voxel of the same
      // host label, ICM would have given it that label.
      setVoxel(map, 1, 1, 1, voxel(map, 2, 1, 1));
      const VolumePointer again = createHostImage({ static_cast<unsigned>(item.n), 3, 3 }, before);
      std::ostringstream ignored;
      mend::MRF_ICM(again, posteriorMaps, 2, { 0, 1, 2 }, 0.5, 3, ignored);
      EXPECT_EQ(voxel(*again, 1, 1, 1), excluded);
    }
  }
}
