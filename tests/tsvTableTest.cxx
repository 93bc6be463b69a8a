// Tab-separated tables: header, rows, and the lines that are skipped.
#include "common/tsvTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(TsvTable, HeaderRowsAndWhatIsSkipped)
{
  const mend::tsvTable table = mend::parseTsvTable("\xEF\xBB\xBF# note\r\n"
                                                   "\n"
                                                   " \t \n"
                                                   "a\tb\r\n"
                                                   "1\t\r\n"
                                                   "#x\ty\n"
                                                   "\xEF\xBB\xBF"
                                                   "2\t3");
  ASSERT_TRUE(table.hasHeader);
  EXPECT_EQ(table.header.line, 4);
  EXPECT_EQ(table.header.cells, (std::vector<std::string>{ "a", "b" }));
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[0].line, 5);
  EXPECT_EQ(table.rows[0].cells, (std::vector<std::string>{ "1", "" }));
  // A mark anywhere but at the start of the text is data.
  EXPECT_EQ(table.rows[1].line, 7);
  EXPECT_EQ(table.rows[1].cells.at(0),
            "\xEF\xBB\xBF"
            "2");
  // The mark before a header that is the first line.
  EXPECT_EQ(mend::parseTsvTable("\xEF\xBB\xBFhost\tmanual\n").header.cells.at(0), "host");
  EXPECT_FALSE(mend::parseTsvTable("\xEF\xBB\xBF").hasHeader);
  EXPECT_FALSE(mend::parseTsvTable("# only\n\n").hasHeader);
}

// Tables whose cells may start with '#' keep such lines; tables joined by cat
// lose the repeated headers, and only those.
TEST(TsvTable, RulesForCommentLinesAndRepeatedHeaders)
{
  const std::string text = "#s\tb\n#1\t2\n#s\tb\n#s\tb\t\n";
  const struct
  {
    bool commentLines;
    bool headerRepeats;
    bool hasHeader;
    std::vector<int> rowLines;
  } cases[] = {
    { true, false, false, {} },
    { false, false, true, { 2, 3, 4 } },
    { false, true, true, { 2, 4 } },
  };
  for (const auto & c : cases)
  {
    mend::tsvRules rules;
    rules.commentLines = c.commentLines;
    rules.headerRepeats = c.headerRepeats;
    const mend::tsvTable table = mend::parseTsvTable(text, rules);
    EXPECT_EQ(table.hasHeader, c.hasHeader) << c.commentLines << c.headerRepeats;
    std::vector<int> lines;
    for (const mend::tsvRow & row : table.rows)
    {
      lines.push_back(row.line);
    }
    EXPECT_EQ(lines, c.rowLines) << c.commentLines << c.headerRepeats;
  }
}
