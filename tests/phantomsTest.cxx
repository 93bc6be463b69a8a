// The synthetic phantoms: fixed voxels on every machine, the deliberate host
// error and nothing else, and the files makePhantoms writes.
#include "phantom/phantoms.h"
#include "eval/labelOverlap.h"
#include "phantom/wholeBrain.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace mendTest;

namespace
{

// FNV-1a over the voxels' bytes.
std::uint64_t
voxelHash(const Volume & volume)
{
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  for (float value : voxels(volume))
  {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int byte = 0; byte < 4; ++byte)
    {
      hash ^= (bits >> (8 * byte)) & 0xFFu;
      hash *= 0x100000001B3ULL;
    }
  }
  return hash;
}

} // namespace

TEST(Phantoms, GeneratorFollowsSplitMix64)
{
  // The first outputs of splitmix64 from state 0, as its author publishes it.
  mend::splitMix64 rng(0);
  EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4ULL);
  EXPECT_EQ(rng.next(), 0x06C45D188009454FULL);
  mend::splitMix64 unit(7);
  for (int i = 0; i < 1000; ++i)
  {
    const double u = unit.uniform();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

// The voxels of the demo data are part of what users see (their Dice figures
// in the documentation): these sums must not move with the machine, the
// compiler or the C library. A deliberate change of the generator updates them.
TEST(Phantoms, VoxelsAreFixed)
{
  const auto phantom = mend::makePhantom(1, 1);
  EXPECT_EQ(voxelHash(*phantom.manual), 0xECD8A0E894A078C8ULL);
  EXPECT_EQ(voxelHash(*phantom.host), 0xBFCB65FF5666B745ULL);
  EXPECT_EQ(voxelHash(*phantom.image), 0x8EF33383760FCFDAULL);
  const auto again = mend::makePhantom(1, 1);
  EXPECT_EQ(voxels(*again.image), voxels(*phantom.image));
  EXPECT_NE(voxels(*mend::makePhantom(1, 2).manual), voxels(*phantom.manual));
  EXPECT_NE(voxels(*mend::makePhantom(2, 1).manual), voxels(*phantom.manual));
}

TEST(Phantoms, GeometryAndLabelsAsDocumented)
{
  for (int subject = 1; subject <= 8; ++subject)
  {
    SCOPED_TRACE(subject);
    const auto phantom = mend::makePhantom(1, subject);
    for (const Volume * volume : { phantom.image.GetPointer(), phantom.manual.GetPointer(), phantom.host.GetPointer() })
    {
      const auto size = volume->GetLargestPossibleRegion().GetSize();
      EXPECT_EQ(size[0], 32u);
      EXPECT_EQ(size[1], 32u);
      EXPECT_EQ(size[2], 24u);
      EXPECT_EQ(volume->GetSpacing()[0], 1.0);
      EXPECT_EQ(volume->GetSpacing()[1], 1.0);
      EXPECT_EQ(volume->GetSpacing()[2], 1.5);
    }
    // Only labels 0, 1 and 2, both structures present, and at least two
    // voxels of background along every edge so that patches fit around them.
    long count[3] = { 0, 0, 0 };
    double intensitySum[3] = { 0, 0, 0 };
    for (long z = 0; z < 24; ++z)
      for (long y = 0; y < 32; ++y)
        for (long x = 0; x < 32; ++x)
        {
          const float label = voxel(*phantom.manual, x, y, z);
          ASSERT_TRUE(label == 0.0f || label == 1.0f || label == 2.0f) << label;
          const int l = int(label);
          ++count[l];
          intensitySum[l] += voxel(*phantom.image, x, y, z);
          if (l != 0 || voxel(*phantom.host, x, y, z) != 0.0f)
          {
            EXPECT_TRUE(x >= 2 && y >= 2 && z >= 2 && x < 30 && y < 30 && z < 22) << x << "," << y << "," << z;
          }
        }
    EXPECT_GT(count[1], 200);
    EXPECT_GT(count[2], 200);
    // Label 1 brightest, then label 2, then the background.
    EXPECT_GT(intensitySum[1] / static_cast<double>(count[1]), intensitySum[2] / static_cast<double>(count[2]) + 15.0);
    EXPECT_GT(intensitySum[2] / static_cast<double>(count[2]), intensitySum[0] / static_cast<double>(count[0]) + 15.0);
  }
}

TEST(Phantoms, HostErrorOnAHandMadeImage)
{
  // x across, z up (y = 0); the +x edge of label 1 goes to 0, also where label
  // 2 is its neighbour, and background right below label 2 becomes 2.
  const float manual[3][4] = {
    { 0, 0, 0, 1 }, // z = 0
    { 1, 1, 2, 0 }, // z = 1
    { 0, 2, 2, 0 }, // z = 2
  };
  const float expected[3][4] = {
    { 0, 0, 2, 0 },
    { 1, 0, 2, 0 },
    { 0, 2, 2, 0 },
  };
  auto image = createImage({ 4, 1, 3 }, 0.0f, { 1.0, 1.0, 1.5 }, { 0.0, 0.0, 0.0 });
  for (long z = 0; z < 3; ++z)
    for (long x = 0; x < 4; ++x)
      setVoxel(*image, x, 0, z, manual[z][x]);
  const auto host = mend::hostFromManual(*image);
  for (long z = 0; z < 3; ++z)
    for (long x = 0; x < 4; ++x)
      EXPECT_EQ(voxel(*host, x, 0, z), expected[z][x]) << x << "," << z;
  EXPECT_EQ(host->GetSpacing(), image->GetSpacing());
}

// Each phantom's host differs from its manual labels on exactly the voxels of the
// deliberate error, and enough of them for a host Dice near 0.9.
TEST(Phantoms, HostDiffersFromManualByTheDeliberateErrorOnly)
{
  for (int subject = 1; subject <= 8; ++subject)
  {
    SCOPED_TRACE(subject);
    const auto phantom = mend::makePhantom(1, subject);
    const Volume & manual = *phantom.manual;
    long eroded = 0;
    long grown = 0;
    for (long z = 0; z < 24; ++z)
      for (long y = 0; y < 32; ++y)
        for (long x = 0; x < 32; ++x)
        {
          const float m = voxel(manual, x, y, z);
          const float h = voxel(*phantom.host, x, y, z);
          // The neighbours are read only inside the image, as the generator does.
          const bool plusXEdgeOf1 = m == 1.0f && (x + 1 == 32 || voxel(manual, x + 1, y, z) != 1.0f);
          const bool belowLabel2 = m == 0.0f && z + 1 < 24 && voxel(manual, x, y, z + 1) == 2.0f;
          eroded += plusXEdgeOf1;
          grown += belowLabel2;
          EXPECT_EQ(h, plusXEdgeOf1 ? 0.0f : belowLabel2 ? 2.0f : m) << x << "," << y << "," << z;
        }
    EXPECT_GT(eroded, 20);
    EXPECT_GT(grown, 20);
    const auto measures =
      mend::compareLabelImages(mend::toLabelImage(manual, "manual"), mend::toLabelImage(*phantom.host, "host"));
    ASSERT_EQ(measures.size(), 2u);
    for (const auto & m : measures)
    {
      EXPECT_GT(m.dice, 0.85) << m.label;
      EXPECT_LT(m.dice, 0.93) << m.label;
    }
  }
}

TEST(MakePhantomsTool, SameFilesEveryRunAndTheListsTheDemoUses)
{
  tempDir dir;
  const auto first = runTool("makePhantoms", { "one" }, dir.path());
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out,
            "wrote 8 phantom subjects to 'one': 4 for training (manifest-train.tsv), 4 held out "
            "(pairs-host.tsv, pairs-corrected.tsv)\n");
  const auto second = runTool("makePhantoms", { "--seed", "1", "two/deeper", "--subjects=8" }, dir.path());
  ASSERT_EQ(second.exitCode, 0) << second.err;
  std::vector<std::string> names;
  for (const auto & entry : std::filesystem::directory_iterator(dir.file("one")))
  {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 27u);
  EXPECT_EQ(names.front(), "host-001.nii.gz");
  EXPECT_EQ(names.back(), "pairs-host.tsv");
  for (const auto & name : names)
  {
    EXPECT_EQ(readTextFile(dir.file("one/" + name)), readTextFile(dir.file("two/deeper/" + name))) << name;
  }
  EXPECT_EQ(readTextFile(dir.file("one/manifest-train.tsv")),
            "host\tmanual\tfeature1\n"
            "host-001.nii.gz\tmanual-001.nii.gz\timage-001.nii.gz\n"
            "host-002.nii.gz\tmanual-002.nii.gz\timage-002.nii.gz\n"
            "host-003.nii.gz\tmanual-003.nii.gz\timage-003.nii.gz\n"
            "host-004.nii.gz\tmanual-004.nii.gz\timage-004.nii.gz\n");
  EXPECT_EQ(readTextFile(dir.file("one/pairs-corrected.tsv")),
            "subject\treference\ttest\n"
            "005\tmanual-005.nii.gz\tcorrected-005.nii.gz\n"
            "006\tmanual-006.nii.gz\tcorrected-006.nii.gz\n"
            "007\tmanual-007.nii.gz\tcorrected-007.nii.gz\n"
            "008\tmanual-008.nii.gz\tcorrected-008.nii.gz\n");
  // The files hold what the generator makes.
  EXPECT_EQ(voxels(*readImage(dir.file("one/image-003.nii.gz"))), voxels(*mend::makePhantom(1, 3).image));
  EXPECT_EQ(readImage(dir.file("one/host-003.nii.gz"))->GetSpacing()[2], 1.5);

  // Fewer subjects: the same first subjects, odd counts train on one more.
  const auto three = runTool("makePhantoms", { "three", "--subjects", "3" }, dir.path());
  ASSERT_EQ(three.exitCode, 0) << three.err;
  EXPECT_EQ(readTextFile(dir.file("three/manual-002.nii.gz")), readTextFile(dir.file("one/manual-002.nii.gz")));
  EXPECT_EQ(splitLines(readTextFile(dir.file("three/manifest-train.tsv"))).size(), 3u);
  EXPECT_EQ(splitLines(readTextFile(dir.file("three/pairs-host.tsv"))),
            (std::vector<std::string>{ "subject\treference\ttest", "003\tmanual-003.nii.gz\thost-003.nii.gz" }));

  // The host list is ready for evalMend.
  const auto eval = runTool("evalMend", { "--list", "one/pairs-host.tsv" }, dir.path());
  EXPECT_EQ(eval.exitCode, 0) << eval.err;
  const auto lines = splitLines(eval.out);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[1].rfind("005\t1\t0.9", 0), 0u) << lines[1];
  EXPECT_EQ(lines[9].rfind("# summary label 1: dice 0.9", 0), 0u) << lines[9];
}

TEST(MakePhantomsTool, RefusesBadArguments)
{
  tempDir dir;
  writeTextFile(dir.file("taken"), "a file");
  const struct
  {
    std::vector<std::string> args;
    int exitCode;
    std::string firstLine;
  } cases[] = {
    { {}, 2, "makePhantoms: OUTPUT_DIR is needed" },
    { { "a", "b" }, 2, "makePhantoms: one OUTPUT_DIR is needed, but 2 arguments are given" },
    { { "a", "--subjects", "1" }, 2, "makePhantoms: --subjects must be a whole number from 2 to 999, not '1'" },
    { { "a", "--subjects", "1000" }, 2, "makePhantoms: --subjects must be a whole number from 2 to 999, not '1000'" },
    { { "a", "--seed", "-1" },
      2,
      "makePhantoms: --seed must be a whole number from 0 to 18446744073709551615, not '-1'" },
    { { "a", "--seed", "18446744073709551616" },
      2,
      "makePhantoms: --seed must be a whole number from 0 to 18446744073709551615, not '18446744073709551616'" },
    { { "a", "--seed" }, 2, "makePhantoms: --seed needs a value" },
    { { "a", "--seed", "1", "--seed=1" }, 2, "makePhantoms: --seed is given twice" },
    { { "a", "--size", "3" }, 2, "makePhantoms: unknown option '--size'" },
    { { "a", "--set", "brain" }, 2, "makePhantoms: --set must be demo or whole-brain, not 'brain'" },
    { { "a", "--set", "" }, 2, "makePhantoms: --set must be demo or whole-brain, not ''" },
    { { "taken" }, 1, "makePhantoms: cannot create the output folder 'taken'" },
  };
  for (const auto & c : cases)
  {
    const auto result = runTool("makePhantoms", c.args, dir.path());
    EXPECT_EQ(result.exitCode, c.exitCode) << c.firstLine;
    EXPECT_EQ(result.err, c.firstLine + "\n");
  }
  EXPECT_FALSE(fileExists(dir.file("a")));
  EXPECT_EQ(
    runTool("makePhantoms", { "--seed", "18446744073709551615", "max", "--subjects", "2" }, dir.path()).exitCode, 0);
}

// The whole-brain subjects on a grid coarsened by 4 (64x32x64): fixed voxels,
// and a host that differs from the true labels only where the grey-white
// boundary moved outwards (grey matter taken for white matter).
TEST(WholeBrainPhantoms, VoxelsAreFixedAndTheHostErrorIsTheMovedBoundaryOnly)
{
  const auto brain = mend::makeWholeBrainPhantom(1, 1, 4);
  EXPECT_EQ(voxelHash(*brain.manual), 0xA681E76A90CB35B5ULL);
  EXPECT_EQ(voxelHash(*brain.host), 0x95CC82C360ECAAF5ULL);
  EXPECT_EQ(voxelHash(*brain.image), 0x8E8B852F70807030ULL);
  EXPECT_EQ(voxels(*mend::makeWholeBrainPhantom(1, 1, 4).image), voxels(*brain.image));
  EXPECT_NE(voxels(*mend::makeWholeBrainPhantom(1, 2, 4).manual), voxels(*brain.manual));
  EXPECT_NE(voxels(*mend::makeWholeBrainPhantom(2, 1, 4).manual), voxels(*brain.manual));
  EXPECT_NE(voxels(*mend::makePhantom(1, 1).manual).size(), voxels(*brain.manual).size());
  for (int subject = 1; subject <= 3; ++subject)
  {
    SCOPED_TRACE(subject);
    const auto b = mend::makeWholeBrainPhantom(7, subject, 4);
    const auto manual = voxels(*b.manual);
    const auto host = voxels(*b.host);
    const auto image = voxels(*b.image);
    long count[4] = { 0, 0, 0, 0 };
    double intensity[4] = { 0, 0, 0, 0 };
    long moved = 0;
    for (std::size_t i = 0; i < manual.size(); ++i)
    {
      ASSERT_TRUE(manual[i] == 0.0f || manual[i] == 1.0f || manual[i] == 2.0f || manual[i] == 3.0f) << manual[i];
      count[int(manual[i])] += 1;
      intensity[int(manual[i])] += image[i];
      if (host[i] != manual[i])
      {
        ASSERT_EQ(manual[i], mend::wholeBrainGrey) << i;
        ASSERT_EQ(host[i], mend::wholeBrainWhite) << i;
        ++moved;
      }
    }
    // Nested tissues of brain-like proportions, and a host error of a few
    // per cent of the grey matter.
    EXPECT_GT(count[3], count[2]);
    EXPECT_GT(count[2], count[1] / 4);
    EXPECT_GT(moved, count[2] / 20);
    EXPECT_LT(moved, count[2] / 2);
    // Tissue contrast: white brighter than grey, grey than fluid, fluid than outside.
    for (int label = 0; label < 3; ++label)
    {
      EXPECT_LT(intensity[label] / static_cast<double>(count[label]),
                intensity[label + 1] / static_cast<double>(count[label + 1]))
        << label;
    }
  }
}

TEST(WholeBrainPhantoms, FullGridAndTheFilesMakePhantomsWrites)
{
  tempDir dir;
  const auto run =
    runTool("makePhantoms", { "wb", "--set", "whole-brain", "--subjects", "2", "--seed", "4" }, dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "wrote 2 whole-brain subjects to 'wb': 1 for training (manifest-train.tsv), 1 held out "
            "(pairs-host.tsv, pairs-corrected.tsv), all in manifest-all.tsv\n");
  EXPECT_EQ(readTextFile(dir.file("wb/manifest-all.tsv")),
            "host\tmanual\tfeature1\n"
            "host-001.nii.gz\tmanual-001.nii.gz\timage-001.nii.gz\n"
            "host-002.nii.gz\tmanual-002.nii.gz\timage-002.nii.gz\n");
  EXPECT_EQ(splitLines(readTextFile(dir.file("wb/manifest-train.tsv"))).size(), 2u);
  const auto image = readImage(dir.file("wb/image-002.nii.gz"));
  const auto size = image->GetLargestPossibleRegion().GetSize();
  EXPECT_EQ(size[0], 256u);
  EXPECT_EQ(size[1], 128u);
  EXPECT_EQ(size[2], 256u);
  EXPECT_NEAR(image->GetSpacing()[0], 0.94, 1e-6);
  EXPECT_NEAR(image->GetSpacing()[1], 1.5, 1e-6);
  EXPECT_NEAR(image->GetSpacing()[2], 0.94, 1e-6);
  // The files hold what the generator makes, whichever thread wrote them.
  const auto second = mend::makeWholeBrainPhantom(4, 2);
  EXPECT_EQ(voxels(*image), voxels(*second.image));
  EXPECT_EQ(voxels(*readImage(dir.file("wb/host-002.nii.gz"))), voxels(*second.host));
}
