// The one guarded entry of the programs: how each kind of exception becomes a
// message and a status under the tools' policy and labelMend's, lost output,
// and the help, version and run shape of the tools.
#include "common/guardedRun.h"
#include "common/mendError.h"
#include "driver/commandLine.h"
#include "driver/correctionRun.h"
#include "phantom/phantoms.h"
#include "testSupport.h"
#include "train/trainingRun.h"
#include "version.h"

#include "itkMacro.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace mendTest;

namespace
{

// A stream buffer that refuses every byte, like a full disk.
class fullBuffer : public std::streambuf
{
protected:
  int overflow(int) override { return traits_type::eof(); }
};

// ITK's printout of `error`, as labelMend shows it.
std::string
printout(const itk::ExceptionObject & error)
{
  std::ostringstream text;
  text << error;
  return text.str();
}

// `text` with the object addresses ITK prints blanked: a thrown exception is a copy.
std::string
withoutAddresses(const std::string & text)
{
  return std::regex_replace(text, std::regex("\\(0x[0-9a-f]+\\)"), "(address)");
}

} // namespace

// Whatever a run throws ends as one line and a status, never in std::terminate.
TEST(GuardedRun, EveryExceptionBecomesOneLineAndAStatus)
{
  const struct
  {
    std::function<int()> body;
    int status;
    std::string err;
  } cases[] = {
    { [] { return 0; }, 0, "" },
    { [] { return 7; }, 7, "" },
    { []() -> int { throw mend::MendError("image 'a.nii' is 2x2x2"); }, 1, "tool: image 'a.nii' is 2x2x2\n" },
    { []() -> int { throw mend::usageError("--size is given twice"); }, 2, "tool: --size is given twice\n" },
    { []() -> int { throw itk::ExceptionObject("f.cxx", 1, "first line\nsecond\tline\n"); },
      1,
      "tool: first line second line\n" },
    { []() -> int { throw std::bad_alloc(); }, 1, "tool: not enough memory\n" },
    { []() -> int { throw std::logic_error("vector::at\r\n"); }, 1, "tool stopped: vector::at\n" },
    { []() -> int { throw 42; }, 1, "tool stopped by an unexpected error\n" },
  };
  for (const auto & c : cases)
  {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(mend::runGuarded("tool", out, err, c.body), c.status) << c.err;
    EXPECT_EQ(err.str(), c.err);
  }
}

TEST(GuardedRun, LostOutputIsAFailure)
{
  fullBuffer full;
  std::ostream out(&full);
  std::ostringstream err;
  EXPECT_EQ(mend::runGuarded("tool",
                             out,
                             err,
                             [&]
                             {
                               out << "table\n";
                               return 0;
                             }),
            1);
  EXPECT_EQ(err.str(), "tool: cannot write to standard output\n");

  // A run that failed already keeps its status and its own reason.
  std::ostream failing(&full);
  std::ostringstream failingErr;
  EXPECT_EQ(mend::runGuarded("tool", failing, failingErr, []() -> int { throw mend::usageError("bad"); }), 2);
  EXPECT_EQ(failingErr.str(), "tool: bad\n");

  // Nothing written is nothing lost.
  std::ostream quiet(&full);
  std::ostringstream quietErr;
  EXPECT_EQ(mend::runGuarded("tool", quiet, quietErr, [] { return 0; }), 0);
}

TEST(GuardedRun, OneLineOfAnyText)
{
  EXPECT_EQ(mend::oneLine("a\nb\r\nc\td  \n"), "a b  c d");
  EXPECT_EQ(mend::oneLine(""), "");
  EXPECT_EQ(mend::oneLine("  lead"), "  lead");
}

// An output stream that throws (std::ios_base::failure, a std::exception
// none of their handlers knew) used to end these two in std::terminate.
TEST(GuardedRun, TrainMendAndMakePhantomsSurviveAnUnforeseenException)
{
  fullBuffer full;
  std::ostream out(&full);
  out.exceptions(std::ios::badbit);
  std::ostringstream err;
  tempDir dir;
  const char * phantomArgs[] = { "makePhantoms", nullptr, "--subjects", "2" };
  const std::string folder = dir.file("set");
  phantomArgs[1] = folder.c_str();
  EXPECT_EQ(mend::runMakePhantoms(4, phantomArgs, out, err), 1);
  EXPECT_EQ(err.str().rfind("makePhantoms stopped: ", 0), 0u) << err.str();
  EXPECT_EQ(splitLines(err.str()).size(), 1u) << err.str();

  std::ostringstream trainErr;
  std::ostream trainOut(&full);
  trainOut.exceptions(std::ios::badbit);
  const std::string manifest = folder + "/manifest-train.tsv";
  const std::string prefix = dir.file("model");
  const char * trainArgs[] = { "trainMend", manifest.c_str(), prefix.c_str(), "--iterations", "2" };
  EXPECT_EQ(mend::runTrainMend(5, trainArgs, trainOut, trainErr), 1);
  EXPECT_EQ(trainErr.str().rfind("trainMend stopped: ", 0), 0u) << trainErr.str();
  EXPECT_EQ(splitLines(trainErr.str()).size(), 1u) << trainErr.str();
}

// labelMend's policy: every message among the progress lines on `out`, its
// own messages as thrown (a line break stays), ITK's full printout, -1 for
// every failure; nothing on `err`.
TEST(GuardedRun, LabelMendPolicyPutsEveryMessageOnOutAndFailsWithMinusOne)
{
  const itk::ExceptionObject itkError("f.cxx", 1, "first line\nsecond\tline\n");
  const struct
  {
    std::function<int()> body;
    int status;
    std::string out;
  } cases[] = {
    { [] { return 0; }, 0, "" },
    { [] { return -1; }, -1, "" },
    { []() -> int { throw mend::MendError("label 3: bad\nmodel"); }, -1, "label 3: bad\nmodel\n" },
    { []() -> int { throw mend::usageError("-mrf needs ICM"); }, -1, "-mrf needs ICM\n" },
    { [&]() -> int { throw itkError; }, -1, "ExceptionObject caught !\n" + printout(itkError) + "\n" },
    { []() -> int { throw std::bad_alloc(); }, -1, "not enough memory for the images of this run\n" },
    { []() -> int { throw std::logic_error("vector::at\r\n"); }, -1, "labelMend stopped: vector::at\n" },
    { []() -> int { throw 42; }, -1, "labelMend stopped by an unexpected error\n" },
  };
  for (const auto & c : cases)
  {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(mend::runGuarded(mend::labelMendPolicy(), out, err, c.body), c.status) << c.out;
    EXPECT_EQ(withoutAddresses(out.str()), withoutAddresses(c.out));
    EXPECT_EQ(err.str(), "") << c.out;
  }
  // The printout is ITK's, not the one-line description.
  EXPECT_NE(printout(itkError).find("f.cxx"), std::string::npos);
}

// Each status of a policy is its own: a failure, a usage error and the
// success that lost output turns into a failure.
TEST(GuardedRun, StatusesComeFromThePolicy)
{
  mend::guardPolicy policy = mend::toolPolicy("tool");
  policy.success = 5;
  policy.failure = 7;
  policy.usage = 9;
  const struct
  {
    std::function<int()> body;
    int status;
  } cases[] = {
    { [] { return 5; }, 5 },
    { [] { return 0; }, 0 },
    { []() -> int { throw mend::MendError("bad"); }, 7 },
    { []() -> int { throw mend::usageError("bad"); }, 9 },
    { []() -> int { throw 42; }, 7 },
  };
  for (const auto & c : cases)
  {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(mend::runGuarded(policy, out, err, c.body), c.status);
  }

  fullBuffer full;
  std::ostream lost(&full);
  const struct
  {
    int returned;
    int status;
    const char * err;
  } lostCases[] = {
    // Only the policy's success counts as one that lost output spoils.
    { 5, 7, "tool: cannot write to standard output\n" },
    { 0, 0, "" },
  };
  for (const auto & c : lostCases)
  {
    lost.clear();
    lost << "table\n";
    std::ostringstream err;
    EXPECT_EQ(mend::runGuarded(policy, lost, err, [&] { return c.returned; }), c.status) << c.returned;
    EXPECT_EQ(err.str(), c.err) << c.returned;
  }
}

// labelMend's lost progress: the run that went well fails, named on `err`
// since `out` is what was lost; one that failed keeps -1 and says nothing more.
TEST(GuardedRun, LabelMendLostOutputIsAFailureNamedOnErr)
{
  fullBuffer full;
  const struct
  {
    std::function<int(std::ostream &)> body;
    const char * err;
  } cases[] = {
    { [](std::ostream & out)
      {
        out << "finished.." << std::endl;
        return 0;
      },
      "labelMend: cannot write to standard output\n" },
    { [](std::ostream &) -> int { throw mend::MendError("bad"); }, "" },
  };
  for (const auto & c : cases)
  {
    std::ostream out(&full);
    std::ostringstream err;
    EXPECT_EQ(mend::runGuarded(mend::labelMendPolicy(), out, err, [&] { return c.body(out); }), -1) << c.err;
    EXPECT_EQ(err.str(), c.err);
  }
}

// labelMend's argument check comes before the body: too few arguments give
// the usage text on `err` and -1 without running it; enough arguments run it
// under labelMend's policy.
TEST(GuardedRun, CorrectionHandlerChecksTheArgumentCountFirst)
{
  // A plain function pointer cannot capture: the count lives beside it.
  static int bodyRuns;
  bodyRuns = 0;
  const mend::correctionBody body = [](int, const char * const[], std::ostream & out, std::ostream &) -> int
  {
    ++bodyRuns;
    out << "host.nii" << std::endl;
    throw mend::MendError("no model");
  };
  const char * argv[] = { "labelMend", "host.nii", "prefix", "out.nii" };
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(mend::runCorrectionWith(body, 3, argv, out, err), -1);
  EXPECT_EQ(bodyRuns, 0);
  EXPECT_EQ(out.str(), "");
  std::ostringstream usage;
  mend::printUsage("labelMend", usage);
  EXPECT_EQ(err.str(), usage.str());

  std::ostringstream runOut;
  std::ostringstream runErr;
  EXPECT_EQ(mend::runCorrectionWith(body, 4, argv, runOut, runErr), -1);
  EXPECT_EQ(bodyRuns, 1);
  EXPECT_EQ(runOut.str(), "host.nii\nno model\n");
  EXPECT_EQ(runErr.str(), "");
}

// The tools' shape: help wins over the version and both over the run, the
// version line carries the tool's detail, and what parse or run throws is
// worded by the guarded entry.
TEST(RunTool, HelpVersionOrRun)
{
  const struct
  {
    bool help;
    bool version;
    bool refused; ///< parse throws a usageError
    int status;
    std::string out;
    std::string err;
    int runs;
  } cases[] = {
    { true, false, false, 0, "usage\n", "", 0 },
    { true, true, false, 0, "usage\n", "", 0 },
    { false, true, false, 0, std::string("tool ") + MEND_VERSION + " (extra)\n", "", 0 },
    { false, false, false, 0, "ran\n", "", 1 },
    { true, false, true, 2, "", "tool: --size is given twice\n", 0 },
  };
  for (const auto & c : cases)
  {
    int runs = 0;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(mend::runTool(
                "tool",
                out,
                err,
                [&]()
                {
                  if (c.refused)
                  {
                    throw mend::usageError("--size is given twice");
                  }
                  return mend::toolRequest{ c.help, c.version };
                },
                [](std::ostream & help) { help << "usage\n"; },
                [&]()
                {
                  ++runs;
                  out << "ran\n";
                },
                " (extra)"),
              c.status)
      << c.out;
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(runs, c.runs) << c.out;
  }

  // A failing run is a failure; a help text that never arrived is one too.
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(mend::runTool(
              "tool",
              out,
              err,
              [] { return mend::toolRequest{}; },
              [](std::ostream &) {},
              []() { throw mend::MendError("image 'a.nii' is 2x2x2"); }),
            1);
  EXPECT_EQ(err.str(), "tool: image 'a.nii' is 2x2x2\n");
  fullBuffer full;
  std::ostream lost(&full);
  std::ostringstream lostErr;
  EXPECT_EQ(mend::runTool(
              "tool",
              lost,
              lostErr,
              [] {
                return mend::toolRequest{ true, false };
              },
              [](std::ostream & help) { help << "usage\n"; },
              []() {}),
            1);
  EXPECT_EQ(lostErr.str(), "tool: cannot write to standard output\n");
}

// An exception that escapes a worker thread ends the process through
// std::terminate; the program says what it was before the abort.
TEST(GuardedRunDeathTest, AnEscapedExceptionIsNamedBeforeTheAbort)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_DEATH(mend::runGuarded("trainMend",
                                out,
                                err,
                                []
                                {
                                  std::thread worker([] { throw std::runtime_error("no more threads"); });
                                  worker.join();
                                  return 0;
                                }),
               "^trainMend stopped by an internal fault \\(std::terminate: no more threads\\)");
}
