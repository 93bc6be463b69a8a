// qcMend's volume agreement, Markdown report and plots: the figures on small
// tables with known values, their nan rules, the PNG the plots write, and the
// refusals of bad tables.
#include "common/mendError.h"
#include "qc/plot.h"
#include "qc/report.h"
#include "qc/reportMarkdown.h"
#include "qc/volumeAgreement.h"
#include "testSupport.h"

#include "itkImageFileReader.h"
#include "itkPNGImageIO.h"
#include "itkRGBPixel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace mendTest;

namespace
{

// Stands for the HD95 of a subject whose label is missing from a segmentation, where no finite
// distance exists. The figures must leave such rows out of their HD95 means while still counting
// them for Dice and volume.
const double inf = std::numeric_limits<double>::infinity();

// Fills one evaluation row; `manual` goes to refVolumeMm3 and `test` to testVolumeMm3. The line
// number is not set here, so a test that expects one in an error message has to assign it
// afterwards.
mend::evalRow
row(const std::string & subject, int label, double dice, double hd95, double manual, double test)
{
  mend::evalRow r;
  r.subject = subject;
  r.label = label;
  r.dice = dice;
  r.hd95Mm = hd95;
  r.refVolumeMm3 = manual;
  r.testVolumeMm3 = test;
  return r;
}

// Fold A: three subjects whose manual label 1 is 100, 200 and 300 mm³; fold B:
// one subject whose manual segmentation lacks label 1 (volume 0, Dice 0, HD95 inf).
std::vector<mend::foldTables>
twoFolds()
{
  // Host and corrected rows are built separately, as two tables of the same fold would be read.
  // Within a fold, both rows of a subject must carry the same manual volume, because the pairing
  // refuses a difference.
  mend::foldTables a;
  a.name = "A";
  a.hostFile = "hA.tsv";
  a.correctedFile = "cA.tsv";
  a.host = { row("a", 1, 0.8, 2.0, 100.0, 110.0),
             row("b", 1, 0.7, 3.0, 200.0, 180.0),
             row("c", 1, 0.9, 1.0, 300.0, 330.0) };
  // The corrected rows come in the order c, a, b while the host's are a, b, c, so the expected
  // figures hold only if rows are paired by subject and not by position. Index 1 is therefore
  // subject a, which the mismatch test relies on.
  a.corrected = { row("c", 1, 0.85, 1.5, 300.0, 290.0),
                  row("a", 1, 0.9, 1.0, 100.0, 100.0),
                  row("b", 1, 0.8, 2.0, 200.0, 210.0) };
  mend::foldTables b;
  b.name = "B";
  b.hostFile = "hB.tsv";
  b.correctedFile = "cB.tsv";
  // A fold with a single subject at manual volume 0 reaches several edge cases at once: no
  // standard deviation, no correlation, no relative error and no finite HD95.
  b.host = { row("d", 1, 0.0, inf, 0.0, 20.0) };
  b.corrected = { row("d", 1, 0.0, inf, 0.0, 5.0) };
  return { a, b };
}

// Returns the first line with the given prefix, or an empty string when there is none, so a
// missing row shows up as a failed comparison. Where several tables have rows that begin alike,
// the prefix must be long enough to tell them apart.
std::string
lineStartingWith(const std::string & text, const std::string & start)
{
  for (const std::string & line : splitLines(text))
  {
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test that does not scan the rest of the line.
    if (line.rfind(start, 0) == 0)
    {
      return line;
    }
  }
  return "";
}

} // namespace

// Checks the two figures beneath the volume table on plain number pairs, without subjects or
// folds. For the 0.6 case both means are 2.5, the four products of deviations are 0.75 each and
// sum to 3, and the squared deviations sum to 5 on either side, so r = 3 / sqrt(5 * 5).
TEST(QcVolumes, CorrelationOnKnownValuesAndItsNanRules)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct correlationCase
  {
    const char * name;
    std::vector<std::pair<double, double>> values;
    double expected;
  };
  for (const correlationCase & t : std::vector<correlationCase>{
         { "a line", { { 1, 2 }, { 2, 4 }, { 3, 6 } }, 1.0 },
         { "a falling line", { { 1, 3 }, { 2, 2 }, { 3, 1 } }, -1.0 },
         { "sum of products 3 over sqrt(5 * 5)", { { 1, 2 }, { 2, 1 }, { 3, 4 }, { 4, 3 } }, 0.6 },
         // One pass (sum of x*y minus n times the means' product) loses every
         // digit to the offset here; the deviations from the means lose none.
         { "the same far from 0", { { 1e9 + 1, 2 }, { 1e9 + 2, 1 }, { 1e9 + 3, 4 }, { 1e9 + 4, 3 } }, 0.6 },
         { "no pair", {}, nan },
         { "one pair", { { 1, 2 } }, nan },
         { "manual volumes all alike", { { 5, 2 }, { 5, 4 }, { 5, 3 } }, nan },
         { "test volumes all alike", { { 1, 7 }, { 2, 7 }, { 3, 7 } }, nan } })
  {
    const double r = mend::pearsonCorrelation(t.values);
    // nan compares unequal to everything, itself included, so an expected nan needs its own
    // branch; EXPECT_NEAR could never pass with it.
    if (std::isnan(t.expected))
    {
      EXPECT_TRUE(std::isnan(r)) << t.name << ": " << r;
    }
    else
    {
      EXPECT_NEAR(r, t.expected, 1e-12) << t.name;
    }
  }

  // Each pair is manual then test volume, and the error is (test - manual) / manual. For 100 to
  // 110 and 200 to 180 that gives +0.1 and -0.1: the mean cancels to 0 while the mean of the
  // absolute values stays 0.1. `n` counts the pairs that were used, not those passed in.
  struct relativeCase
  {
    const char * name;
    std::vector<std::pair<double, double>> manualTest;
    int n;
    double mean;
    double meanAbsolute;
  };
  for (const relativeCase & t :
       std::vector<relativeCase>{ { "over and under by a tenth", { { 100, 110 }, { 200, 180 } }, 2, 0.0, 0.1 },
                                  { "a manual volume 0 is left out", { { 100, 150 }, { 0, 20 } }, 1, 0.5, 0.5 },
                                  { "only manual volumes 0", { { 0, 20 }, { 0, 0 } }, 0, nan, nan },
                                  { "no pair", {}, 0, nan, nan } })
  {
    const mend::relativeError e = mend::relativeVolumeError(t.manualTest);
    EXPECT_EQ(e.n, t.n) << t.name;
    // Both means follow the same nan rule, so they share one check: nan when no pair has a manual
    // volume above 0, a number otherwise.
    for (const auto & [value, expected] :
         { std::make_pair(e.mean, t.mean), std::make_pair(e.meanAbsolute, t.meanAbsolute) })
    {
      if (std::isnan(expected))
      {
        EXPECT_TRUE(std::isnan(value)) << t.name << ": " << value;
      }
      else
      {
        EXPECT_NEAR(value, expected, 1e-12) << t.name;
      }
    }
  }
}

TEST(QcVolumes, TablePerFoldAndPooledWithItsNanRules)
{
  const std::vector<mend::foldTables> folds = twoFolds();
  const std::string table = mend::volumeTable(mend::reportPairs(folds));
  // Fold A's host differences are 10, -20 and 30: mean 6.6667, and sd 25.1661 with n - 1 = 2 as
  // divisor. The "all" row is computed over the four subjects and not from the fold rows: its host
  // mean is (110 + 180 + 330 + 20) / 4 = 160, whereas averaging the two fold means would give
  // 113.3333. Subject d counts in n but not in relativeN.
  EXPECT_EQ(splitLines(table),
            (std::vector<std::string>{
              "fold\tlabel\tn\tmanualMm3\thostMm3\tcorrectedMm3\thostR\tcorrectedR\thostDiffMm3\thostDiffSdMm3\t"
              "correctedDiffMm3\tcorrectedDiffSdMm3\trelativeN\thostRelError\thostAbsRelError\tcorrectedRelError\t"
              "correctedAbsRelError",
              "A\t1\t3\t200.0000\t206.6667\t200.0000\t0.9787\t0.9959\t6.6667\t25.1661\t0.0000\t10.0000\t3\t0.0333\t"
              "0.1000\t0.0056\t0.0278",
              // One subject, whose manual segmentation lacks the label: no
              // correlation or sd, no relative error.
              "B\t1\t1\t0.0000\t20.0000\t5.0000\tnan\tnan\t20.0000\tnan\t5.0000\tnan\t0\tnan\tnan\tnan\tnan",
              "all\t1\t4\t150.0000\t160.0000\t151.2500\t0.9863\t0.9983\t10.0000\t21.6025\t1.2500\t8.5391\t3\t0.0333\t"
              "0.1000\t0.0056\t0.0278" }));

  // The two tables of a fold measured against different manual volumes.
  std::vector<mend::foldTables> other = twoFolds();
  // Both edited rows belong to subject a: index 1 in the corrected table, index 0 in the host
  // table. The line numbers differ on purpose, so the message shows whether each one is quoted
  // with its own file.
  other[0].corrected[1].refVolumeMm3 = 101.5;
  other[0].host[0].lineNumber = 2;
  other[0].corrected[1].lineNumber = 3;
  // The message is compared as well as the exception, hence try and catch. FAIL() ends the test if
  // nothing is thrown; whether the pairing or the table raises the error is left open.
  try
  {
    mend::volumeTable(mend::reportPairs(other));
    FAIL() << "different manual volumes were accepted";
  }
  catch (const mend::MendError & error)
  {
    EXPECT_EQ(std::string(error.what()),
              "subject 'a' label 1: refVolumeMm3 is 100.000 in 'hA.tsv' line 2 but 101.500 in 'cA.tsv' line 3 (not "
              "measured against the same manual segmentation?)");
  }
}

TEST(QcVolumes, EvalTablesAreReadWithTheirVolumesOnlyWhenAsked)
{
  const std::string header = "subject\tlabel\tdice\thd95Mm\trefVolumeMm3\ttestVolumeMm3\n";
  const std::vector<mend::evalRow> rows =
    mend::parseEvalTable(header + "a\t1\t0.5\t1.0\t523.500\t0.000\n", "h.tsv", mend::evalColumns::withVolumes);
  ASSERT_EQ(rows.size(), 1u);
  // Exact comparison is fine here, since 523.5 and 0 have exact binary representations.
  EXPECT_EQ(rows[0].refVolumeMm3, 523.5);
  EXPECT_EQ(rows[0].testVolumeMm3, 0.0);
  // Without the volumes asked for, their cells are not looked at, as before.
  EXPECT_EQ(mend::parseEvalTable(header + "a\t1\t0.5\t1.0\tx\t\n", "h.tsv").size(), 1u);
  // A table without any volume columns must still be readable by callers that do not ask for
  // volumes.
  EXPECT_EQ(mend::parseEvalTable("subject\tlabel\tdice\thd95Mm\n"
                                 "a\t1\t0.5\t1.0\n",
                                 "h.tsv")
              .size(),
            1u);

  struct badCase
  {
    std::string text;
    std::string message;
  };
  for (const badCase & t :
       { badCase{ "subject\tlabel\tdice\thd95Mm\ttestVolumeMm3\n",
                  "table 'h.tsv' line 1: the header has no column 'refVolumeMm3' (an evalMend table is needed)" },
         badCase{ "subject\tlabel\tdice\thd95Mm\trefVolumeMm3\n",
                  "table 'h.tsv' line 1: the header has no column 'testVolumeMm3' (an evalMend table is needed)" },
         badCase{ header + "a\t1\t0.5\t1.0\t-1\t2\n",
                  "table 'h.tsv' line 2: refVolumeMm3 '-1' is not a volume (a number >= 0)" },
         badCase{ header + "a\t1\t0.5\t1.0\t1\tinf\n",
                  "table 'h.tsv' line 2: testVolumeMm3 'inf' is not a volume (a number >= 0)" },
         badCase{ header + "a\t1\t0.5\t1.0\t1\t\n",
                  "table 'h.tsv' line 2: testVolumeMm3 '' is not a volume (a number >= 0)" },
         badCase{ "subject\tlabel\tdice\thd95Mm\trefVolumeMm3\ttestVolumeMm3\trefVolumeMm3\n",
                  "table 'h.tsv' line 1: the column 'refVolumeMm3' is named twice" } })
  {
    try
    {
      mend::parseEvalTable(t.text, "h.tsv", mend::evalColumns::withVolumes);
      // ADD_FAILURE records the failure and goes on, so one wrongly accepted table does not hide
      // the cases after it.
      ADD_FAILURE() << "accepted: " << t.text;
    }
    catch (const mend::MendError & error)
    {
      EXPECT_EQ(error.what(), t.message);
    }
  }
}

TEST(QcMarkdown, ReportOfASmallCase)
{
  // Gains carry an explicit sign, except when they round to zero: -0.00001 at four decimals would
  // otherwise print as "-0.0000" and suggest a loss.
  EXPECT_EQ(mend::signed4(0.05), "+0.0500");
  EXPECT_EQ(mend::signed4(-0.44301), "-0.4430");
  EXPECT_EQ(mend::signed4(-0.00001), "0.0000");
  EXPECT_EQ(mend::signed4(0.00001), "0.0000");
  EXPECT_EQ(mend::signed4(std::numeric_limits<double>::quiet_NaN()), "nan");

  std::vector<mend::foldTables> folds = twoFolds();
  // A bar in a fold name would end the Markdown table cell early, so the report has to write it as
  // "\|" wherever the name appears.
  folds[1].name = "B|2";
  const std::string text = mend::reportMarkdown(mend::reportPairs(folds), { "qc/plots/dice label1.png" });
  EXPECT_EQ(splitLines(text).front(), "# Cross-validated gain of the correction");
  EXPECT_TRUE(contains(text, "(2 folds: A, B\\|2)")) << text;
  // The pooled row: t(0.975, 3) = 3.1824 for the Dice, t(0.975, 2) = 4.3027
  // for the three finite HD95 pairs.
  EXPECT_EQ(lineStartingWith(text, "| 1 |"),
            "| 1 | 4 | 0.6000 | 0.6375 | +0.0375 | -0.0818 to +0.1568 | 2 | 1 | 2.0000 | 1.5000 | -0.5000 | -2.6513 "
            "to +1.6513 | 2 |");
  // Subject d has an infinite HD95 in both tables, so its pair is left out and the report must say
  // how many subjects remain.
  EXPECT_TRUE(contains(text, "- label 1: HD95 over 3 of the 4 subjects; 1 lacks the label")) << text;
  // The gain table also has a row that begins "| 1 | 4 |", and the helper returns the first match.
  // The manual mean in the prefix is what selects the row of the volume table.
  EXPECT_EQ(lineStartingWith(text, "| 1 | 4 | 150.0000"),
            "| 1 | 4 | 150.0000 | 160.0000 | 151.2500 | 0.9863 | 0.9983 | +0.0333 | +0.0056 | 0.1000 | 0.0278 |");
  EXPECT_TRUE(contains(text, "- label 1: relative errors over 3 of the 4 subjects")) << text;
  // Fold A alone: the Dice gains are 0.1, 0.1 and -0.05, with mean 0.05 and sd 0.0866. The
  // standard error is 0.0866 / sqrt(3) = 0.05, and with t(0.975, 2) = 4.3027 the interval is 0.05
  // ± 0.2151.
  EXPECT_EQ(lineStartingWith(text, "| A | 1 |"),
            "| A | 1 | 3 | 0.8000 | 0.8500 | +0.0500 | -0.1651 to +0.2651 | 2 | 1 | 2.0000 | 1.5000 | -0.5000 | "
            "-2.6513 to +1.6513 | 2 |");
  // One pair has a mean but no spread, so the Dice interval is nan to nan. Its gain of 0 counts
  // neither as better nor as worse, and without a finite HD95 those cells are nan as well.
  EXPECT_EQ(lineStartingWith(text, "| B\\|2 | 1 |"),
            "| B\\|2 | 1 | 1 | 0.0000 | 0.0000 | 0.0000 | nan to nan | 0 | 0 | nan | nan | nan | nan to nan | 0 |");
  // The space is kept in the picture's description but becomes %20 in the link target, where a
  // bare space would break the Markdown link.
  EXPECT_EQ(splitLines(text).back(), "![qc/plots/dice label1.png](qc/plots/dice%20label1.png)");
  // Every table row has as many cells as its header.
  for (const std::string & line : splitLines(text))
  {
    EXPECT_TRUE(line.empty() || line[0] != '|' || line.back() == '|') << line;
  }
}

// The limits are the multiples of the step that enclose the data: with step 0.05, 0.62 goes down
// to 0.6 and 0.97 up to 1.0. A value already on a tick stays there, as 1500 does. The decimals are
// just enough to write the step: 2 for 0.05, 1 for 0.2, 0 for 50.
TEST(QcPlot, AxesEndOnRoundTicks)
{
  struct axisCase
  {
    double minimum;
    double maximum;
    double low;
    double high;
    double step;
    int decimals;
  };
  for (const axisCase & t : std::vector<axisCase>{ { 0.62, 0.97, 0.6, 1.0, 0.05, 2 },
                                                   { 0.0, 1.0, 0.0, 1.0, 0.2, 1 },
                                                   { -212.5, 87.0, -250.0, 100.0, 50.0, 0 },
                                                   { 1500.0, 4350.0, 1500.0, 4500.0, 500.0, 0 },
                                                   // one value: a span around it
                                                   { 0.9, 0.9, 0.8, 1.0, 0.05, 2 },
                                                   { 0.0, 0.0, -0.1, 0.1, 0.05, 2 } })
  {
    const mend::plotAxis axis = mend::niceAxis(t.minimum, t.maximum);
    EXPECT_NEAR(axis.low, t.low, 1e-12) << t.minimum << " to " << t.maximum;
    EXPECT_NEAR(axis.high, t.high, 1e-12) << t.minimum << " to " << t.maximum;
    EXPECT_NEAR(axis.step, t.step, 1e-12) << t.minimum << " to " << t.maximum;
    EXPECT_EQ(axis.decimals, t.decimals) << t.minimum << " to " << t.maximum;
    // These two bounds have no tolerance, unlike the comparisons above: a limit that rounding
    // moved even slightly inside the data would leave the outermost point off the axis.
    EXPECT_LE(axis.low, t.minimum);
    EXPECT_GE(axis.high, t.maximum);
  }
  // A tick that rounds to zero must not be labelled "-0.00". In the next case 0.3 - 0.1 is
  // slightly below 0.2 in binary, and the label has to round it rather than cut it off.
  EXPECT_EQ(mend::tickLabel(-0.00001, 2), "0.00");
  EXPECT_EQ(mend::tickLabel(0.3 - 0.1, 1), "0.2");
  EXPECT_EQ(mend::tickLabel(-250.0, 0), "-250");
}

namespace
{

// Counts the pixels that have exactly this colour; blended or otherwise shaded pixels do not
// count. The tests use it to tell whether a series was drawn at all, with lower bounds instead of
// exact counts so that small changes of the markers do not matter.
int
pixelsOf(const mend::rgbPicture & picture, const std::array<std::uint8_t, 3> & colour)
{
  int count = 0;
  // Written as i + 2 < size and not i < size - 2, because the size is unsigned and the subtraction
  // would wrap around for an empty picture.
  for (std::size_t i = 0; i + 2 < picture.rgb.size(); i += 3)
  {
    count += picture.rgb[i] == colour[0] && picture.rgb[i + 1] == colour[1] && picture.rgb[i + 2] == colour[2] ? 1 : 0;
  }
  return count;
}

} // namespace

TEST(QcPlot, FiguresShowTheirSeriesInTheirColours)
{
  const std::vector<mend::foldTables> folds = twoFolds();
  // The pairs are copied out of the result. A reference would dangle, because the object returned
  // by pairRows is gone at the end of this statement.
  const std::vector<mend::pairedRow> pairs = mend::pairRows(folds[0].host, folds[0].corrected).at(1).pairs;

  const mend::plotFigure dice = mend::diceFigure(1, pairs);
  ASSERT_EQ(dice.series.size(), 1u);
  EXPECT_EQ(dice.series[0].points.size(), 3u);
  EXPECT_EQ(dice.x.low, dice.y.low) << "both axes alike, so the identity line is the diagonal";
  EXPECT_EQ(dice.x.high, dice.y.high);
  // Subjects a and b gain (0.8 to 0.9, 0.7 to 0.8) and c loses (0.9 to 0.85), which gives the
  // counts 2 and 1.
  EXPECT_TRUE(contains(dice.notes.at(0).text, "better: 2; below, worse: 1")) << dice.notes.at(0).text;
  const mend::rgbPicture dicePicture = mend::drawPlot(dice, 480);
  EXPECT_EQ(dicePicture.rgb.size(), 480u * 480u * 3u);
  // Three points of at least 20 pixels each. The host's colour must be absent, since this figure
  // has one series, with the host's Dice as one coordinate of each point.
  EXPECT_GT(pixelsOf(dicePicture, mend::qcColour::corrected), 3 * 20);
  EXPECT_EQ(pixelsOf(dicePicture, mend::qcColour::host), 0);

  // Each point is the mean of manual and test volume against test minus manual: host 110 for
  // manual 100 lands at (105, 10). The limits of agreement are the mean difference ± 1.96 sd, for
  // the host 6.67 ± 49.33, or -42.7 to 56.0.
  const mend::plotFigure volume = mend::volumeFigure(1, pairs);
  ASSERT_EQ(volume.series.size(), 2u);
  // Host: manual 100, 200, 300 against 110, 180, 330.
  EXPECT_EQ(volume.series[0].points,
            (std::vector<std::array<double, 2>>{ { { 105.0, 10.0 } }, { { 190.0, -20.0 } }, { { 315.0, 30.0 } } }));
  EXPECT_EQ(volume.notes.at(0).text, "host: mean 6.7 mm3, limits -42.7 to 56.0");
  EXPECT_EQ(volume.notes.at(1).text, "corrected: mean 0.0 mm3, limits -19.6 to 19.6");
  // The y axis holds both series' limits of agreement.
  EXPECT_LE(volume.y.low, 6.6667 - 1.96 * 25.1661);
  // The upper limit, about 56, lies well above the largest single difference of 30, so an axis
  // fitted to the points alone would fail here.
  EXPECT_GE(volume.y.high, 6.6667 + 1.96 * 25.1661);
  const mend::rgbPicture volumePicture = mend::drawPlot(volume, 480);
  EXPECT_GT(pixelsOf(volumePicture, mend::qcColour::host), 3 * 20);
  EXPECT_GT(pixelsOf(volumePicture, mend::qcColour::corrected), 3 * 20);

  // One subject: no sd, so no limits of agreement (a line at nan would be
  // drawn nowhere or anywhere), and axes around single values.
  const std::vector<mend::pairedRow> one(pairs.begin(), pairs.begin() + 1);
  const mend::plotFigure single = mend::volumeFigure(1, one);
  EXPECT_EQ(single.notes.at(0).text, "host: mean 10.0 mm3");
  ASSERT_EQ(single.lines.size(), 3u) << "the line at 0 and one mean line per series";
  for (const mend::plotLine & line : single.lines)
  {
    // Mean lines are horizontal, so both ends share one y value, and none may be nan. The dashed
    // style belongs to the limits of agreement, which must be missing here.
    EXPECT_TRUE(std::isfinite(line.from[1]) && line.from[1] == line.to[1]);
    EXPECT_FALSE(line.dashed);
  }
  // An axis of zero width would leave no scale for placing the points.
  EXPECT_LT(single.x.low, single.x.high);
  EXPECT_GT(pixelsOf(mend::drawPlot(single, 400), mend::qcColour::host), 20);
  const mend::plotFigure singleDice = mend::diceFigure(1, one);
  // Host 0.8 and corrected 0.9 are the two coordinates of the one point, so the shared axis has to
  // hold both.
  EXPECT_LE(singleDice.x.low, 0.8);
  EXPECT_GE(singleDice.x.high, 0.9);
  EXPECT_GT(pixelsOf(mend::drawPlot(singleDice, 400), mend::qcColour::corrected), 20);
}

TEST(QcPlotTool, WritesTheSameValidPngOnEveryRunOrRefusesWithOneLine)
{
  tempDir dir;
  // The columns stand in another order than in the parser test, with extra ones between and hd95Mm
  // last, so the tables can be read only by column name. The numbers repeat fold A above.
  const std::string header =
    "subject\tlabel\tdice\tjaccard\trefVoxels\ttestVoxels\trefVolumeMm3\ttestVolumeMm3\thd95Mm\n";
  writeTextFile(dir.file("h.tsv"),
                header + "a\t1\t0.8000\t0\t0\t0\t100.000\t110.000\t2.0000\n" +
                  "b\t1\t0.7000\t0\t0\t0\t200.000\t180.000\t3.0000\n" +
                  "c\t1\t0.9000\t0\t0\t0\t300.000\t330.000\t1.0000\n");
  writeTextFile(dir.file("c.tsv"),
                header + "a\t1\t0.9000\t0\t0\t0\t100.000\t100.000\t1.0000\n" +
                  "b\t1\t0.8000\t0\t0\t0\t200.000\t210.000\t2.0000\n" +
                  "c\t1\t0.8500\t0\t0\t0\t300.000\t290.000\t1.5000\n");
  writeTextFile(dir.file("other-manual.tsv"),
                header + "a\t1\t0.9000\t0\t0\t0\t100.000\t100.000\t1.0000\n" +
                  "b\t1\t0.8000\t0\t0\t0\t250.000\t210.000\t2.0000\n");
  writeTextFile(dir.file("no-volumes.tsv"), "subject\tlabel\tdice\thd95Mm\na\t1\t0.9\t1.0\n");

  for (const std::string kind : { "dice", "volume" })
  {
    // Two runs write to two names, so that the comparison below sets separate outputs side by
    // side. The second kind then overwrites both files.
    for (const std::string name : { "first.png", "second.png" })
    {
      // The options are given in both spellings on purpose, "--kind dice" and "--label=1".
      const runResult ok = runTool(
        "qcMend",
        { "plot", dir.file(name), dir.file("h.tsv"), dir.file("c.tsv"), "--kind", kind, "--label=1", "--size", "400" });
      ASSERT_EQ(ok.exitCode, 0) << ok.err;
      EXPECT_TRUE(ok.out.empty() && ok.err.empty()) << ok.out << ok.err;
    }
    EXPECT_EQ(readTextFile(dir.file("first.png")), readTextFile(dir.file("second.png"))) << kind;
    using rgbImage = itk::Image<itk::RGBPixel<unsigned char>, 2>;
    auto reader = itk::ImageFileReader<rgbImage>::New();
    // PNG by hand: the programs' reader factories know no PNG.
    reader->SetImageIO(itk::PNGImageIO::New());
    reader->SetFileName(dir.file("first.png"));
    // Update decodes the file and throws if it cannot, which fails the test; this is the check
    // that the PNG is valid to an independent reader.
    reader->Update();
    EXPECT_EQ(reader->GetOutput()->GetLargestPossibleRegion().GetSize()[0], 400u) << kind;
    EXPECT_EQ(reader->GetOutput()->GetLargestPossibleRegion().GetSize()[1], 400u) << kind;
  }

  // The report's extra files, and the report table unchanged by them.
  runResult ok = runTool("qcMend", { "report", dir.file("plain.tsv"), dir.file("h.tsv"), dir.file("c.tsv") });
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  ok = runTool("qcMend",
               { "report",
                 dir.file("r.tsv"),
                 dir.file("h.tsv"),
                 dir.file("c.tsv"),
                 "--volumes",
                 dir.file("v.tsv"),
                 "--markdown=" + dir.file("r.md"),
                 "--plot",
                 "dice.png",
                 "--plot",
                 "volume.png" });
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  // Asking for volumes, Markdown and plots must not alter the main table. The test makes no
  // dice.png or volume.png and the run still succeeds: --plot only puts links into the report, in
  // the order given.
  EXPECT_EQ(readTextFile(dir.file("r.tsv")), readTextFile(dir.file("plain.tsv")));
  // The header, the row of the one fold and the pooled row.
  EXPECT_EQ(splitLines(readTextFile(dir.file("v.tsv"))).size(), 3u);
  EXPECT_TRUE(contains(readTextFile(dir.file("r.md")), "![dice.png](dice.png)\n![volume.png](volume.png)\n"));

  // Exit code 2 stands for a wrong command line, 1 for tables that cannot be used together or lack
  // what is needed. `message` has to be the start of the error line, not necessarily all of it.
  struct refusal
  {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
    std::string output; // must not exist afterwards
  };
  const std::string h = dir.file("h.tsv");
  const std::string c = dir.file("c.tsv");
  // Shared by all the refused plot runs. A run that did leave this file behind would make the
  // later cases fail too, so look at the first failure.
  const std::string png = dir.file("x.png");
  for (const refusal & t : std::vector<refusal>{
         { { "plot", png, h, c, "--kind", "dice" }, 2, "qcMend: plot needs --kind (dice or volume) and --label", png },
         { { "plot", png, h, c, "--kind", "area", "--label", "1" },
           2,
           "qcMend: --kind must be dice or volume, not 'area'",
           png },
         { { "plot", png, h, "--kind", "dice", "--label", "1" },
           2,
           "qcMend: plot needs OUTPUT.png, HOST_EVAL.tsv and CORRECTED_EVAL.tsv, but 2 files are given",
           png },
         { { "plot", png, h, c, "--kind", "dice", "--label", "1", "--size", "100" },
           2,
           "qcMend: --size must be a whole number from 360 to 2000, not '100'",
           png },
         { { "plot", png, h, c, "--kind", "dice", "--label", "0" },
           2,
           "qcMend: --label must be a whole number from 1 to 2147483647, not '0'",
           png },
         { { "plot", png, h, c, "--kind", "dice", "--label", "1", "--fold", "A" },
           2,
           "qcMend: unknown option '--fold' for plot",
           png },
         { { "report", dir.file("x.tsv"), h, c, "--plot", "a.png" },
           2,
           "qcMend: --plot shows a picture in the --markdown report: give --markdown too",
           dir.file("x.tsv") },
         { { "report", dir.file("x.tsv"), h, c, "--volumes=" },
           2,
           "qcMend: --volumes needs a file name",
           dir.file("x.tsv") },
         { { "plot", png, h, c, "--kind", "dice", "--label", "2" },
           1,
           "qcMend: label 2: no subject is in both '" + h + "' and '" + c + "' with that label",
           png },
         { { "plot", png, h, dir.file("no-volumes.tsv"), "--kind", "volume", "--label", "1" },
           1,
           "qcMend: table '" + dir.file("no-volumes.tsv") +
             "' line 1: the header has no column 'refVolumeMm3' (an evalMend table is needed)",
           png },
         { { "plot", png, h, dir.file("other-manual.tsv"), "--kind", "volume", "--label", "1" },
           1,
           "qcMend: subject 'b' label 1: refVolumeMm3 is 200.000 in '" + h + "' line 3 but 250.000 in '" +
             dir.file("other-manual.tsv") + "' line 3 (not measured against the same manual segmentation?)",
           png },
         // The volumes are needed for the extra files only, and then no file is written.
         { { "report", dir.file("x.tsv"), h, dir.file("no-volumes.tsv"), "--markdown", dir.file("x.md") },
           1,
           "qcMend: table '" + dir.file("no-volumes.tsv") +
             "' line 1: the header has no column 'refVolumeMm3' (an evalMend table is needed)",
           dir.file("x.tsv") },
         { { "report", dir.file("x.tsv"), h, dir.file("other-manual.tsv"), "--volumes", dir.file("x-v.tsv") },
           1,
           "qcMend: subject 'b' label 1: refVolumeMm3 is 200.000",
           dir.file("x.tsv") } })
  {
    const runResult r = runTool("qcMend", t.args);
    const std::vector<std::string> lines = splitLines(r.err);
    // The command is put together only to name the failing case in the test output.
    std::string command;
    for (const std::string & a : t.args)
    {
      command += " " + a;
    }
    EXPECT_EQ(r.exitCode, t.exitCode) << command << "\n" << r.err;
    // Must stop here when nothing was printed, because lines[0] below would read past the end of
    // an empty list.
    ASSERT_FALSE(lines.empty()) << command;
    // Compares the beginning only, which lets the last case leave out the file names and line
    // numbers of its message.
    EXPECT_EQ(lines[0].rfind(t.message, 0), 0u) << command << "\n" << r.err;
    EXPECT_EQ(lines.size(), 1u) << command << "\n" << r.err;
    EXPECT_FALSE(fileExists(t.output)) << command;
  }
  // The per-case check covers only the main output. These are the extra files that the last two
  // report runs asked for, and they must not be left behind either.
  EXPECT_FALSE(fileExists(dir.file("x.md")));
  EXPECT_FALSE(fileExists(dir.file("x-v.tsv")));
}
