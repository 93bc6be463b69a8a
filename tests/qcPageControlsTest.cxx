// qcMend's page: the legends say what the picture's colours and the table's
// columns mean, the decision controls are on every row and hold no table
// text, and the table command takes each subject's fold.
#include "qc/montage.h"
#include "qc/page.h"
#include "testSupport.h"

#include <gtest/gtest.h>

using namespace mendTest;

namespace
{

// Goes from table text held in memory to the page's HTML, with no plots given. The plots test
// calls pageHtml itself when it has paths to pass.
std::string
pageOf(const std::string & table)
{
  return mend::pageHtml(mend::parsePageTable(table, "t.tsv"));
}

bool
has(const std::string & html, const std::string & text)
{
  return html.find(text) != std::string::npos;
}

// The text between the first `from` at or after `start` and the next `to`.
std::string
between(const std::string & html, const std::string & from, const std::string & to, std::size_t start = 0)
{
  const std::size_t a = html.find(from, start);
  // A missing `from` gives an empty string, so a later search in it for any non-empty text fails.
  if (a == std::string::npos)
  {
    return "";
  }
  // The search starts behind `from`, so a `to` that overlaps it cannot match. In "<b>x</b>" with
  // "<b>" and "</b>", a is 0 and b is 4, which leaves 4 - 0 - 3 = 1 character, "x". Without a
  // `to`, the rest of the page is returned.
  const std::size_t b = html.find(to, a + from.size());
  return html.substr(a + from.size(), b == std::string::npos ? std::string::npos : b - a - from.size());
}

} // namespace

TEST(QcPageControls, LegendsNameEveryColourAndTheColumnsThatArePresent)
{
  // Two dice_host columns must fold into one legend entry that lists labels 1 and 2, while
  // hd95_change has only label 2. The column extra is outside the known names.
  const std::string html = pageOf("subject\tpicture\tfold\tdice_host_1\tdice_host_2\thd95_change_2\textra\n"
                                  "a\ta.png\tf1\t0.5\t0.6\t-1\tx\n");
  // The picture's five colours, each as its swatch and its word.
  for (const auto & [colour, word] :
       std::vector<std::pair<std::array<std::uint8_t, 3>, std::string>>{ { mend::qcColour::host, "host" },
                                                                         { mend::qcColour::corrected, "corrected" },
                                                                         { mend::qcColour::gained, "gained" },
                                                                         { mend::qcColour::lost, "lost" },
                                                                         { mend::qcColour::manual, "manual" } })
  {
    // std::to_string promotes the 8-bit channel to int, so it is written as a decimal number and
    // not as a character.
    const std::string swatch = "<span class=\"swatch\" style=\"background:rgb(" + std::to_string(colour[0]) + "," +
                               std::to_string(colour[1]) + "," + std::to_string(colour[2]) + ")\"></span>" + word +
                               "</dt><dd>";
    EXPECT_TRUE(has(html, swatch)) << word;
  }
  // Only the list under this heading is searched, so an entry elsewhere on the page cannot satisfy
  // a case.
  const std::string columns = between(html, "<h2>The columns</h2>", "</dl>");
  const struct
  {
    // Entries expected to be absent are cut off before their closing tag, so any entry that begins
    // this way is caught, whatever labels follow.
    const char * entry;
    bool present;
  } cases[] = {
    { "<dt>subject</dt>", true },
    { "<dt>picture</dt>", true },
    { "<dt>QC</dt>", true },
    { "<dt>fold</dt>", true },
    { "<dt>dice_host_L <span class=\"labels\">(L = 1, 2)</span></dt>", true },
    { "<dt>hd95_change_L <span class=\"labels\">(L = 2)</span></dt>", true },
    { "<dt>dice_corrected_L", false }, // not in this table
    { "<dt>volume_manual_L", false },
    { "<dt>extra", false } // a column of its own: shown, not explained
  };
  for (const auto & t : cases)
  {
    EXPECT_EQ(has(columns, t.entry), t.present) << t.entry;
  }
  // A name that only starts like a cohort column is not taken for one.
  EXPECT_FALSE(has(between(pageOf("subject\tpicture\tdice_host_<b>\na\ta.png\t1\n"), "<h2>The columns</h2>", "</dl>"),
                   "dice_host_"));
}

TEST(QcPageControls, EveryRowHasItsChoicesAndNoTableTextInThem)
{
  // The quote and bracket would end an attribute and its tag if written unescaped. The text serves
  // as the first row's fold and as the second row's subject, so both columns are tried.
  const std::string hostile = "\"><script>x</script>";
  const std::string html = pageOf("subject\tpicture\tfold\n"
                                  "a\ta.png\t" +
                                  hostile + "\n" + hostile + "\tb.png\t\n");
  EXPECT_TRUE(has(html, "<a class=\"button\" id=\"save-decisions\" download=\"qc-decisions.tsv\""));
  EXPECT_TRUE(has(html, "<input type=\"file\" id=\"load-decisions\""));
  EXPECT_TRUE(has(html, "<pre id=\"decisions-tsv\"></pre>"));
  EXPECT_TRUE(has(html, "<th class=\"text\" data-key=\"qc\">QC</th>"));
  // The x after the tag ties the match to the table's text; a script element of the page's own
  // would not trip it unless it began with x.
  EXPECT_FALSE(has(html, "<script>x")) << "the subject or the fold became markup";
  EXPECT_TRUE(has(html, "data-value=\"&quot;&gt;&lt;script&gt;x&lt;/script&gt;\"")) << "the fold cell";
  std::size_t at = 0;
  for (int row = 0; row < 2; ++row)
  {
    // Starting one past the previous hit moves on to the next row's cell. The assertion below has
    // to stop the test on a miss, since npos + 1 wraps to 0 and would search from the top again.
    at = html.find("<td class=\"text qc\"", at + 1);
    ASSERT_NE(at, std::string::npos) << "row " << row;
    const std::string controls = between(html, "<td class=\"text qc\"", "</td>", at);
    // pass, fail and open, one group per row, open chosen; a note field.
    const std::string group = "name=\"qc-" + std::to_string(row) + "\"";
    // The group text ends with the closing quote, so "qc-1" cannot match a name such as "qc-10".
    // The empty value is the open choice and must be the checked one.
    for (const char * value : { "value=\"pass\"", "value=\"fail\"", "value=\"\" checked" })
    {
      EXPECT_TRUE(has(controls, group + " " + value)) << row << ": " << value;
    }
    EXPECT_TRUE(has(controls, "<input type=\"text\" class=\"note\""));
    // The bare word also catches escaped table text, because "&lt;script&gt;" still contains it.
    EXPECT_FALSE(has(controls, "script")) << "row " << row << " controls hold table text";
  }
}

TEST(QcPageControls, InfAndNanCellsKeepAColumnNumeric)
{
  const struct
  {
    // Two cells of the column hd, split at the tab: the first goes to row a, the second to row b.
    // "\t0" makes the first cell empty, which must not turn the column into text.
    const char * cells;
    bool numeric;
  } cases[] = {
    { "1.5\tinf", true }, { "-inf\tnan", true }, { "\t0", true }, { "1\tn/a", false }, { "1\tInfinity", false }
  };
  for (const auto & t : cases)
  {
    const std::string cells = t.cells;
    const std::string html = pageOf("subject\tpicture\thd\na\ta.png\t" + cells.substr(0, cells.find('\t')) +
                                    "\nb\tb.png\t" + cells.substr(cells.find('\t') + 1) + "\n");
    // A text column's header carries class="text" before data-key, as the QC header does, so this
    // exact tag appears only for a numeric column.
    EXPECT_EQ(has(html, "<th data-key=\"hd\">"), t.numeric) << t.cells;
  }
}

TEST(QcPageControls, TableTakesEachSubjectsFold)
{
  tempDir dir;
  const std::string header =
    "subject\tlabel\tdice\tjaccard\trefVoxels\ttestVoxels\trefVolumeMm3\ttestVolumeMm3\thd95Mm\n";
  // The subject s=2 is in this table only, and s3 is in neither, so the output must also cover
  // subjects with partial or no measurements.
  writeTextFile(dir.file("h.tsv"), header + "s1\t1\t0.9\t0\t1\t1\t2.5\t2.5\t1\ns=2\t1\t0.8\t0\t1\t1\t2.5\t2.5\t1\n");
  writeTextFile(dir.file("c.tsv"), header + "s1\t1\t0.95\t0\t1\t1\t2.5\t2.5\t1\n");
  const std::vector<std::string> table{ "table", dir.file("t.tsv"), dir.file("h.tsv"), dir.file("c.tsv") };
  // Each call extends its own copy of the base arguments, so options from one case do not leak
  // into the next.
  const auto with = [&](std::vector<std::string> extra)
  {
    std::vector<std::string> args = table;
    args.insert(args.end(), extra.begin(), extra.end());
    return runTool("qcMend", args);
  };
  // A subject's name may hold '=': the fold follows the last one.
  runResult ok = with({ "--fold-of", "s1=fold0", "--fold-of=s=2=fold 1", "--subject", "s3" });
  // Both spellings of the option are used. In "--fold-of=s=2=fold 1" the first '=' ends the option
  // name and the last one splits the subject "s=2" from the fold "fold 1".
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  const std::vector<std::string> lines = splitLines(readTextFile(dir.file("t.tsv")));
  // One header and three subjects; the assertion guards the indexing below.
  ASSERT_EQ(lines.size(), 4u);
  // rfind with position 0 can match only at the start of the line, so this is a prefix test. The
  // 0.9000 is the dice from h.tsv, not the 0.95 from c.tsv.
  EXPECT_EQ(lines[1].rfind("s1\ts1.png\tfold0\t0.9000\t", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("s=2\ts=2.png\tfold 1\t0.8000\t", 0), 0u) << lines[2];
  // The two tabs in a row are an empty fold: s3 was named without one.
  EXPECT_EQ(lines[3].rfind("s3\ts3.png\t\t", 0), 0u) << lines[3];

  // Exit code 2 goes with options that are wrong in themselves, 1 with a subject that is unknown
  // only once the tables are considered. A tab in the value is shown as a space in the message.
  for (const auto & [extra, exitCode, message] : std::vector<std::tuple<std::vector<std::string>, int, std::string>>{
         { { "--fold-of", "s1" },
           2,
           "qcMend: --fold-of 's1': give SUBJECT=FOLD, neither empty nor holding tabs or line breaks" },
         { { "--fold-of", "=f" },
           2,
           "qcMend: --fold-of '=f': give SUBJECT=FOLD, neither empty nor holding tabs or line breaks" },
         { { "--fold-of", "s1=" },
           2,
           "qcMend: --fold-of 's1=': give SUBJECT=FOLD, neither empty nor holding tabs or line breaks" },
         { { "--fold-of", "s1=a\tb" },
           2,
           "qcMend: --fold-of 's1=a b': give SUBJECT=FOLD, neither empty nor holding tabs or line breaks" },
         { { "--fold-of", "s1=a", "--fold-of", "s1=b" }, 2, "qcMend: --fold-of names subject 's1' twice" },
         { { "--fold-of", "s9=a" },
           1,
           "qcMend: --fold-of names subject 's9', which neither evalMend table holds and no --subject names" },
         { { "--dice", "1=0.5,0.6" }, 2, "qcMend: unknown option '--dice' for table" } })
  {
    const runResult r = with(extra);
    EXPECT_EQ(r.exitCode, exitCode) << message;
    // The whole error output is compared, so any extra line fails too.
    EXPECT_EQ(r.err, message + "\n");
  }
}

// The plots go under the table in their order, as links and images whose
// paths are encoded like the pictures'; without plots the page has no such part.
TEST(QcPageControls, PlotsAreShownInOrderWithEncodedPaths)
{
  const std::string table = "subject\tpicture\n001\tpictures/001.png\n";
  EXPECT_FALSE(has(pageOf(table), "<h2>Plots</h2>"));
  const std::string html = mend::pageHtml(mend::parsePageTable(table, "t.tsv"),
                                          { "plots/dice-label1.png", "plots/a b\"<x>.png", "javascript:alert(1)" });
  const std::size_t plots = html.find("<h2>Plots</h2>");
  ASSERT_NE(plots, std::string::npos);
  // npos is the largest size_t, so this also fails if the page has no closing table tag.
  EXPECT_GT(plots, html.find("</table>"));
  const std::size_t first = html.find("src=\"plots/dice-label1.png\"", plots);
  const std::size_t second = html.find("src=\"plots/a%20b%22%3Cx%3E.png\"", plots);
  // With its colon encoded, the path can no longer be read as a URL scheme and stays a relative
  // path.
  const std::size_t third = html.find("src=\"javascript%3Aalert%281%29\"", plots);
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  // Needed beside the order checks: a missing third image gives npos, which would still compare
  // greater than second.
  EXPECT_NE(third, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  // The alt text is escaped as HTML but not percent-encoded, so it keeps the readable path.
  EXPECT_TRUE(has(html, "alt=\"plots/a b&quot;&lt;x&gt;.png\""));
}
