// qcMend's cohort table: which subjects get a row, and what each cell holds
// where a table, a volume column or a fold is missing.
#include "common/mendError.h"
#include "qc/cohortTable.h"
#include "qc/page.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

using namespace mendTest;

namespace
{

mend::evalRow
row(const std::string & subject, int label, double dice, double hd95)
{
  mend::evalRow r;
  r.subject = subject;
  r.label = label;
  r.dice = dice;
  r.hd95Mm = hd95;
  return r;
}

std::vector<mend::evalRow>
tableOf(const std::vector<mend::evalRow> & rows)
{
  return rows;
}

std::string
cohort(const std::vector<mend::evalRow> & host,
       const std::vector<mend::evalRow> & corrected,
       const std::string & pictureFolder,
       const std::vector<std::string> & unmeasured = {})
{
  mend::cohortInputs inputs;
  inputs.host = tableOf(host);
  inputs.corrected = tableOf(corrected);
  inputs.pictureFolder = pictureFolder;
  inputs.unmeasured = unmeasured;
  return mend::cohortTable(inputs);
}

// The table cut down to the columns whose names start with one of `prefixes`,
// in the table's order: a check of some columns that the others leave alone.
std::string
columns(const std::string & table, const std::vector<std::string> & prefixes)
{
  const mend::pageRows rows = mend::parsePageTable(table, "table.tsv");
  std::vector<std::size_t> kept;
  for (std::size_t c = 0; c < rows.columns.size(); ++c)
  {
    for (const std::string & prefix : prefixes)
    {
      if (rows.columns[c].rfind(prefix, 0) == 0)
      {
        kept.push_back(c);
        break;
      }
    }
  }
  std::string text;
  for (std::size_t r = 0; r <= rows.rows.size(); ++r)
  {
    const std::vector<std::string> & cells = r == 0 ? rows.columns : rows.rows[r - 1];
    for (std::size_t k = 0; k < kept.size(); ++k)
    {
      text += (k == 0 ? "" : "\t") + cells[kept[k]];
    }
    text += '\n';
  }
  return text;
}

const std::vector<std::string> diceColumns{ "subject", "picture", "dice_" };

const std::string evalHeader =
  "subject\tlabel\tdice\tjaccard\trefVoxels\ttestVoxels\trefVolumeMm3\ttestVolumeMm3\thd95Mm\n";

const double inf = std::numeric_limits<double>::infinity();

} // namespace

TEST(QcCohortTable, DiceCellsAreEmptyWhereATableHasNoRow)
{
  const std::string table = cohort({ row("b", 1, 0.8, 1.0), row("a", 1, 0.9, 1.0), row("a", 2, 0.7, 1.0) },
                                   { row("a", 1, 0.95, 1.0), row("c", 2, 0.5, 1.0) },
                                   "qc/pictures");
  EXPECT_EQ(
    columns(table, diceColumns),
    "subject\tpicture\tdice_host_1\tdice_corrected_1\tdice_change_1\tdice_host_2\tdice_corrected_2\tdice_change_2\n"
    "b\tqc/pictures/b.png\t0.8000\t\t\t\t\t\n"
    "a\tqc/pictures/a.png\t0.9000\t0.9500\t0.0500\t0.7000\t\t\n"
    "c\tqc/pictures/c.png\t\t\t\t\t0.5000\t\n");
  EXPECT_EQ(splitLines(columns(cohort({ row("a", 1, 0.9, 1.0) }, {}, ""), diceColumns)).back(), "a\ta.png\t0.9000\t\t");
}

TEST(QcCohortTable, SubjectsWithoutManualLabelsGetARowWithoutMeasures)
{
  // s1 and s2 measured (label 1), s9 and s0 never (no manual labels): the
  // measured rows keep their order and cells, the others follow as named.
  const std::vector<mend::evalRow> host{ row("s2", 1, 0.8, 1.0), row("s1", 1, 0.7, 1.0) };
  const std::vector<mend::evalRow> corrected{ row("s2", 1, 0.9, 1.0), row("s1", 1, 0.8, 1.0) };
  const std::string measured = "subject\tpicture\tdice_host_1\tdice_corrected_1\tdice_change_1\n"
                               "s2\tpictures/s2.png\t0.8000\t0.9000\t0.1000\n"
                               "s1\tpictures/s1.png\t0.7000\t0.8000\t0.1000\n";
  struct unmeasuredCase
  {
    std::string what;
    std::vector<std::string> unmeasured;
    std::string extraRows;
  };
  for (const unmeasuredCase & t : std::vector<unmeasuredCase>{
         { "none", {}, "" },
         { "two, in the order given", { "s9", "s0" }, "s9\tpictures/s9.png\t\t\t\ns0\tpictures/s0.png\t\t\t\n" },
         { "a measured one keeps its one row", { "s1", "s9" }, "s9\tpictures/s9.png\t\t\t\n" },
         { "one named twice has one row", { "s9", "s9" }, "s9\tpictures/s9.png\t\t\t\n" } })
  {
    EXPECT_EQ(columns(cohort(host, corrected, "pictures", t.unmeasured), diceColumns), measured + t.extraRows)
      << t.what;
  }
  // Every row has the header's cells, so the page reads it back; an
  // unmeasured subject's cells are all empty, the new columns included.
  const mend::pageRows rows = mend::parsePageTable(cohort(host, corrected, "pictures/", { "s9" }), "table.tsv");
  ASSERT_EQ(rows.rows.size(), 3u);
  std::vector<std::string> unmeasuredRow(rows.columns.size(), "");
  unmeasuredRow[0] = "s9";
  unmeasuredRow[1] = "pictures/s9.png";
  EXPECT_EQ(rows.rows[2], unmeasuredRow);
  // The subjects of two labels: the row has both labels' empty cells.
  EXPECT_EQ(
    splitLines(columns(cohort({ row("a", 1, 0.9, 1.0), row("a", 2, 0.8, 1.0) }, {}, "", { "b" }), diceColumns)).back(),
    "b\tb.png\t\t\t\t\t\t");
}

TEST(QcCohortTable, Hd95VolumesAndFoldsFromTheEvalTables)
{
  // s1 in both tables; s2 lost label 1 in the correction (HD95 inf); s3 only
  // in the corrected table; s4 in neither. The manual volume is the
  // reference of either table.
  const std::vector<mend::evalRow> host =
    mend::parseCohortEvalTable(evalHeader + "s1\t1\t0.8\t0\t10\t12\t80.000\t96.000\t2.5000\n"
                                            "s2\t1\t0.7\t0\t10\t9\t80.000\t72.125\t3.0000\n",
                               "h.tsv");
  const std::vector<mend::evalRow> corrected =
    mend::parseCohortEvalTable(evalHeader + "s1\t1\t0.9\t0\t10\t11\t80.000\t88.000\t1.2500\n"
                                            "s2\t1\t0\t0\t10\t0\t80.000\t0.000\tinf\n"
                                            "s3\t1\t0.9\t0\t5\t5\t40.500\t40.500\t0.0000\n",
                               "c.tsv");
  mend::cohortInputs inputs;
  inputs.host = host;
  inputs.corrected = corrected;
  inputs.unmeasured = { "s4" };
  inputs.foldOf = { { { "s2", "fold1" } }, { { "s1", "fold0" } } };
  EXPECT_EQ(
    columns(mend::cohortTable(inputs), { "subject", "fold", "hd95_", "volume_" }),
    "subject\tfold\thd95_host_1\thd95_corrected_1\thd95_change_1\tvolume_manual_1\tvolume_host_1\tvolume_corrected_1\n"
    "s1\tfold0\t2.5000\t1.2500\t-1.2500\t80.000\t96.000\t88.000\n"
    "s2\tfold1\t3.0000\tinf\t\t80.000\t72.125\t0.000\n"
    "s3\t\t\t0.0000\t\t40.500\t\t40.500\n"
    "s4\t\t\t\t\t\t\t\n");
  // The order of the columns: the fold after the picture, then each label's nine.
  EXPECT_EQ(splitLines(mend::cohortTable(inputs)).front(),
            "subject\tpicture\tfold\tdice_host_1\tdice_corrected_1\tdice_change_1\thd95_host_1\thd95_corrected_1\t"
            "hd95_change_1\tvolume_manual_1\tvolume_host_1\tvolume_corrected_1");

  // Tables without volume columns leave the volume cells empty.
  inputs.host = tableOf({ row("s1", 1, 0.8, inf) });
  inputs.corrected = tableOf({ row("s1", 1, 0.9, 1.0) });
  inputs.unmeasured = {};
  inputs.foldOf = {};
  EXPECT_EQ(columns(mend::cohortTable(inputs), { "subject", "fold", "hd95_", "volume_" }),
            "subject\tfold\thd95_host_1\thd95_corrected_1\thd95_change_1\tvolume_manual_1\tvolume_host_1\tvolume_"
            "corrected_1\n"
            "s1\t\tinf\t1.0000\t\t\t\t\n");
}

TEST(QcCohortTable, RefusesBadVolumesAndFoldsOfUnknownSubjects)
{
  for (const auto & [text, message] : std::vector<std::pair<std::string, std::string>>{
         { evalHeader + "s1\t1\t0.8\t0\t10\t12\t-1\t96\t2.5\n",
           "table 'h.tsv' line 2: refVolumeMm3 '-1' is not a volume (a number >= 0)" },
         { evalHeader + "s1\t1\t0.8\t0\t10\t12\t80\tnan\t2.5\n",
           "table 'h.tsv' line 2: testVolumeMm3 'nan' is not a volume (a number >= 0)" },
         { "subject\tlabel\tdice\thd95Mm\trefVolumeMm3\trefVolumeMm3\ttestVolumeMm3\ns1\t1\t0.8\t1\t1\t1\t1\n",
           "table 'h.tsv' line 1: the column 'refVolumeMm3' is named twice" },
         { evalHeader + "s1\t1\t2\t0\t10\t12\t80\t96\t2.5\n",
           "table 'h.tsv' line 2: dice '2' is not a number from 0 to 1" } })
  {
    try
    {
      mend::parseCohortEvalTable(text, "h.tsv");
      ADD_FAILURE() << "accepted: " << text;
    }
    catch (const mend::MendError & error)
    {
      EXPECT_EQ(error.what(), message);
    }
  }
  mend::cohortInputs inputs;
  inputs.host = tableOf({ row("s1", 1, 0.8, 1.0) });
  inputs.unmeasured = { "s9" };
  inputs.foldOf = { { { "s9", "f" } }, { { "s2", "f" } } };
  try
  {
    mend::cohortTable(inputs);
    ADD_FAILURE() << "a fold of an unknown subject was accepted";
  }
  catch (const mend::MendError & error)
  {
    EXPECT_EQ(std::string(error.what()),
              "--fold-of names subject 's2', which neither evalMend table holds and no --subject names");
  }
}
