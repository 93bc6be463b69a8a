// Label lists of the command lines ("1,2,5-7"): the shared parser, and the
// lists of trainMend and evalMend built on it.
#include "common/labelList.h"
#include "common/mendError.h"
#include "eval/evalRun.h"
#include "testSupport.h"
#include "train/trainCommandLine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

using namespace mendTest;

// ---------------------------------------------------------------- the shared parser

TEST(LabelRanges, RangesInTheOrderGivenWithRepeatsKept)
{
  using ranges = std::vector<std::array<int, 2>>;
  const struct
  {
    const char * text;
    int lowest;
    std::size_t longestNumber;
    ranges expected;
  } cases[] = {
    { "3,1-2,3", 0, 10, { { 3, 3 }, { 1, 2 }, { 3, 3 } } },
    { "4-4", 0, 10, { { 4, 4 } } },
    // Leading zeros count towards the length bound but not the value.
    { "007", 1, 3, { { 7, 7 } } },
    { "0-2147483647", 0, 10, { { 0, 2147483647 } } },
  };
  for (const auto & c : cases)
  {
    EXPECT_EQ(mend::parseLabelRanges(c.text, c.lowest, 2147483647, c.longestNumber), c.expected) << c.text;
  }
}

// Each tool words the fault itself from its kind, item and number, so these
// must name the first faulty item and the part of it that is no label.
TEST(LabelRanges, KindItemAndNumberOfTheFirstFault)
{
  using fault = mend::labelListError::fault;
  const struct
  {
    const char * text;
    std::size_t longestNumber;
    fault kind;
    const char * item;
    const char * number;
  } cases[] = {
    { "", 10, fault::emptyItem, "", "" },
    { "1,,x", 10, fault::emptyItem, "", "" },
    { "1,", 10, fault::emptyItem, "", "" },
    { "0", 10, fault::badNumber, "0", "0" }, // below the lowest label
    { "2,x-1", 10, fault::badNumber, "x-1", "x" },
    { "-1", 10, fault::badNumber, "-1", "" },
    { "1-2-3", 10, fault::badNumber, "1-2-3", "2-3" }, // split at the first dash
    { "0007", 3, fault::badNumber, "0007", "0007" },
    { "2147483648", 10, fault::badNumber, "2147483648", "2147483648" },
    // Too long for a long long: refused by its length, never handed to the conversion.
    { "99999999999999999999", 30, fault::badNumber, "99999999999999999999", "99999999999999999999" },
    { " 1", 10, fault::badNumber, " 1", " 1" },
    { "5-3,x", 10, fault::backwards, "5-3", "5-3" },
  };
  for (const auto & c : cases)
  {
    try
    {
      mend::parseLabelRanges(c.text, 1, 2147483647, c.longestNumber);
      ADD_FAILURE() << "accepted '" << c.text << "'";
    }
    catch (const mend::labelListError & error)
    {
      EXPECT_EQ(error.kind(), c.kind) << c.text;
      EXPECT_EQ(error.item(), c.item) << c.text;
      EXPECT_EQ(error.number(), c.number) << c.text;
      EXPECT_EQ(std::string(error.what()),
                std::string("label list '") + c.text + "': '" + c.item + "' is not a label or a range such as 5-7");
    }
  }
}

// ---------------------------------------------------------------- trainMend --labels

TEST(TrainLabelList, ParsesItemsAndRanges)
{
  const struct
  {
    const char * text;
    std::vector<int> labels;
  } cases[] = {
    { "1", { 1 } },   { "1,2,5-7", { 1, 2, 5, 6, 7 } }, { "0", { 0 } }, { "7,3,3,1-2", { 1, 2, 3, 7 } },
    { "4-4", { 4 } }, { "16777216", { 16777216 } },
  };
  for (const auto & c : cases)
  {
    EXPECT_EQ(mend::parseTrainLabelList(c.text), c.labels) << c.text;
  }
}

TEST(TrainLabelList, RefusesFaultyItems)
{
  const struct
  {
    const char * text;
    const char * message;
  } cases[] = {
    { "", "empty item" },     { "1,", "empty item" }, { "1,,2", "empty item" },
    { "a", "not 'a'" },       { "-1", "not ''" },     { "3-1", "runs backwards" },
    { "1-", "not ''" },       { "1.5", "not '1.5'" }, { "16777217", "from 0 to 16777216" },
    { "1-2-3", "not '2-3'" },
  };
  for (const auto & c : cases)
  {
    const std::string message = errorOf([&] { mend::parseTrainLabelList(c.text); });
    EXPECT_TRUE(contains(message, c.message)) << c.text << ": " << message;
  }
}

// ---------------------------------------------------------------- evalMend --labels

TEST(LabelList, RangesAndRefusals)
{
  const auto selection = mend::parseLabelList("1,5-7,3");
  ASSERT_EQ(selection.ranges.size(), 3u);
  for (int label : { 1, 3, 5, 6, 7 })
  {
    EXPECT_TRUE(selection.contains(label)) << label;
  }
  for (int label : { 0, 2, 4, 8 })
  {
    EXPECT_FALSE(selection.contains(label)) << label;
  }
  EXPECT_TRUE(mend::labelSelection{}.contains(12));
  for (const char * bad : { "", "0", "1,,2", "7-5", "-3", "1-", "a", "2147483648", "1.5", " 1" })
  {
    EXPECT_THROW(mend::parseLabelList(bad), mend::usageError) << "'" << bad << "'";
  }
}
