// trainMend's manifest: columns in header order, paths beside the manifest,
// and errors that name the line.
#include "train/manifest.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mendTest;

TEST(TrainManifest, ReadsColumnsInHeaderOrderAndResolvesPaths)
{
  // Covers what the reader has to tolerate: comments, blank lines before and after the header,
  // Windows line ends, spaces around a cell, and a subject cell left empty by the leading tab of
  // the last line.
  const std::string text = "# training set\n"
                           "\n"
                           "subject\tfeature2\thost\tmask\tmanual\tfeatureT1\r\n"
                           "s1\tf2-%d.nii\th1.nii\tm%03d.nii\tman1.nii\t/abs/t1.nii\r\n"
                           "   \n"
                           "# a comment\n"
                           "\tsub/f2.nii\tsub/h2.nii\tm.nii\t sub/man2.nii \tt1b.nii\n";
  // The path supplies the folder for relative names. The test creates none of the files named, so
  // parsing must not look for them; that is left to checkSubjectFiles.
  const mend::trainingManifest manifest = mend::parseManifest(text, "data/set/m.tsv");
  EXPECT_TRUE(manifest.hasMask);
  // Header order decides the index used by featureFileName: 0 is feature2 and 1 is featureT1,
  // although other columns stand between them.
  EXPECT_EQ(manifest.featureColumns, (std::vector<std::string>{ "feature2", "featureT1" }));
  ASSERT_EQ(manifest.subjects.size(), 2u);
  const auto & first = manifest.subjects[0];
  EXPECT_EQ(first.line, 4);
  EXPECT_EQ(first.name, "s1");
  EXPECT_EQ(first.host, "data/set/h1.nii");
  EXPECT_EQ(first.manual, "data/set/man1.nii");
  EXPECT_EQ(mend::maskFileName(first, 7), "data/set/m007.nii");
  EXPECT_EQ(mend::featureFileName(first, 0, 12), "data/set/f2-12.nii");
  // An absolute path is not joined to the folder, and without a conversion the label changes
  // nothing.
  EXPECT_EQ(mend::featureFileName(first, 1, 12), "/abs/t1.nii");
  const auto & second = manifest.subjects[1];
  EXPECT_EQ(second.line, 7);
  EXPECT_EQ(second.name, "");
  EXPECT_EQ(second.manual, "data/set/sub/man2.nii");

  // A '%' in the manifest's folder is part of the name, never a conversion.
  const mend::trainingManifest percent =
    mend::parseManifest("host\tmanual\tfeature1\nh.nii\tm.nii\tf%d.nii\n", "runs/50%d/m.tsv");
  EXPECT_EQ(mend::featureFileName(percent.subjects[0], 0, 3), "runs/50%d/f3.nii");

  // A manifest path without a folder leaves relative names exactly as written.
  const mend::trainingManifest here = mend::parseManifest("host\tmanual\nh.nii\tm.nii\n", "m.tsv");
  EXPECT_FALSE(here.hasMask);
  EXPECT_TRUE(here.featureColumns.empty());
  EXPECT_EQ(here.subjects[0].host, "h.nii");
}

// Faults of the header, of a row and of a single cell each carry their line. A manifest without a
// header or without subjects has no line to blame, so those two messages give none. A cell holding
// just a space counts as empty, and faulty mask or feature patterns are refused while parsing,
// before any label is known.
TEST(TrainManifest, ErrorsNameTheLine)
{
  const struct
  {
    const char * text;
    const char * message;
  } cases[] = {
    { "manual\tfeature1\nm.nii\tf.nii\n", "m.tsv' line 1: the header has no 'host' column" },
    { "host\tfeature1\nh.nii\tf.nii\n", "line 1: the header has no 'manual' column" },
    { "host\tmanual\tfeat\n", "line 1: unknown column 'feat'" },
    { "host\tmanual\thost\n", "line 1: column 'host' is named twice" },
    { "host\t\tmanual\n", "line 1: column 2 of the header has no name" },
    { "host\tmanual\nh.nii\tm.nii\textra.nii\n", "line 2: 3 cells but the header names 2 columns" },
    { "#c\nhost\tmanual\tfeature1\n\nh.nii\tm.nii\n", "line 4: 2 cells but the header names 3 columns" },
    { "host\tmanual\nh.nii\t \n", "line 2: the 'manual' cell is empty" },
    { "host\tmanual\tmask\nh.nii\tm.nii\tmask%s.nii\n", "line 2: 'mask' cell 'mask%s.nii'" },
    { "host\tmanual\tfeature1\nh.nii\tm.nii\tf%d%d.nii\n", "line 2: 'feature1' cell 'f%d%d.nii'" },
    { "host\tmanual\n# nobody\n", "lists no subject" },
    { "# only a comment\n\n", "has no header line" },
  };
  for (const auto & c : cases)
  {
    const std::string message = errorOf([&] { mend::parseManifest(c.text, "m.tsv"); });
    EXPECT_TRUE(contains(message, c.message)) << c.text << "\n -> " << message;
  }
}
