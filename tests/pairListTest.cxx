// evalMend's list of image pairs: its columns, comments and relative paths,
// and the line named in each refusal.
#include "eval/pairList.h"
#include "common/mendError.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace mendTest;

TEST(PairList, ColumnsCommentsAndRelativePaths)
{
  // The columns are found by header name: test stands before reference, and the extra group column
  // is ignored. The header's \r\n must not spoil the last column name, and the tab that ends the
  // last row gives an empty subject cell.
  std::istringstream list("# pairs of the study\n"
                          "\n"
                          "test\tgroup\treference\tsubject\r\n"
                          "host/a.nii.gz\tx\tmanual/a.nii.gz\tsubject A\n"
                          "   \n"
                          "# held out\n"
                          "/abs/b.nii\ty\tb-manual.nii\t\n");
  // The last argument is the folder put before relative paths; an absolute path stays as it is.
  const auto pairs = mend::parsePairList(list, "p.tsv", "lists");
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].reference, "lists/manual/a.nii.gz");
  EXPECT_EQ(pairs[0].test, "lists/host/a.nii.gz");
  EXPECT_EQ(pairs[0].subject, "subject A");
  // Line numbers count blank lines and comments too, so they match what an editor shows.
  EXPECT_EQ(pairs[0].lineNumber, 4);
  EXPECT_EQ(pairs[1].reference, "lists/b-manual.nii");
  EXPECT_EQ(pairs[1].test, "/abs/b.nii");
  // An empty subject falls back on the path of the test image.
  EXPECT_EQ(pairs[1].subject, "/abs/b.nii");
  EXPECT_EQ(pairs[1].lineNumber, 7);
  EXPECT_EQ(mend::folderOf("a/b/p.tsv"), "a/b");
  EXPECT_EQ(mend::folderOf("p.tsv"), "");
  // The root keeps its slash, since an empty result means no folder at all; pathInFolder() then
  // adds no second one.
  EXPECT_EQ(mend::folderOf("/p.tsv"), "/");
  EXPECT_EQ(mend::pathInFolder("/", "x.nii"), "/x.nii");
  EXPECT_EQ(mend::pathInFolder("", "x.nii"), "x.nii");
}

// Each message is compared in full, including the line number where one is given.
TEST(PairList, BadListsNameTheLine)
{
  const struct
  {
    const char * text;
    const char * message;
  } cases[] = {
    { "reference\ttest\na.nii\tb.nii\tc.nii\n", "list 'p.tsv' line 2: 3 cells but the header has 2 columns" },
    { "reference\ttest\n\na.nii\n", "list 'p.tsv' line 3: 1 cell but the header has 2 columns" },
    { "reference\ttest\n\ta.nii\n", "list 'p.tsv' line 2: the reference cell is empty" },
    { "reference\ttest\na.nii\t\n", "list 'p.tsv' line 2: the test cell is empty" },
    { "# c\nreference test\na.nii b.nii\n",
      "list 'p.tsv' line 2: the header must name the columns 'reference' and 'test' (tab-separated), but reads "
      "'reference test'" },
    { "reference\ttest\ttest\n", "list 'p.tsv' line 1: the column 'test' appears twice in the header" },
    { "reference\ttest\n# none\n", "list 'p.tsv' names no pairs" },
    { "\n# only comments\n", "list 'p.tsv' is empty: it needs a header naming the columns 'reference' and 'test'" },
  };
  for (const auto & c : cases)
  {
    std::istringstream list(c.text);
    try
    {
      mend::parsePairList(list, "p.tsv", "");
      // Reports a bad list that raised no error, which would otherwise pass.
      ADD_FAILURE() << "accepted: " << c.text;
    }
    catch (const mend::MendError & error)
    {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}
