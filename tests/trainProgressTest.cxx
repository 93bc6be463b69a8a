// trainMend's progress: the log of a run, the progress line on a terminal and
// elsewhere, --verbose, and the arithmetic of the time left.
#include "boost/modelFiles.h"
#include "common/guardedRun.h"
#include "common/mendError.h"
#include "phantom/phantoms.h"
#include "testSupport.h"
#include "train/progress.h"
#include "train/trainCommandLine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <limits>
#include <regex>
#include <sstream>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace mendTest;
namespace fs = std::filesystem;

namespace
{

// The trainer's lines: its header "samples features iterations file", and two per iteration.
bool
isTrainerLine(const std::string & line)
{
  static const std::regex header("^[0-9]+ [0-9]+ [0-9]+ .*-AdaBoostResults-Tlabel[0-9]+$");
  return line.rfind("weighted error: ", 0) == 0 || line.rfind("iter", 0) == 0 || std::regex_match(line, header);
}

bool
isProgressLine(const std::string & line)
{
  static const std::regex progress("^label [0-9]+ of [0-9]+ \\(label [0-9]+\\), iteration [0-9]+ of [0-9]+, "
                                   "elapsed [0-9:]+(, about [0-9:]+ left, training error \\S+)?$");
  return std::regex_match(line, progress);
}

// The seconds the trainer prints per iteration are the only text that differs between two runs.
std::string
maskTimes(const std::string & text)
{
  // The memory lines give what the machine has, what the process held at the
  // start and what the run held: they vary from run to run like the times.
  const std::string timesMasked = std::regex_replace(text, std::regex("time\\(s\\): [0-9]+"), "time(s): #");
  const std::string figuresMasked =
    std::regex_replace(timesMasked, std::regex("[0-9.]+ MB (measured|available)"), "# MB $1");
  return std::regex_replace(figuresMasked, std::regex("peak about [0-9.]+ MB"), "peak about # MB");
}

std::string
withoutLines(const std::string & text, bool (*drop)(const std::string &))
{
  std::string kept;
  for (const std::string & line : splitLines(text))
  {
    if (!drop(line))
    {
      kept += line + "\n";
    }
  }
  return kept;
}

// The bundled phantoms: two labels, four training subjects.
std::string
writePhantomSet(const tempDir & dir)
{
  mend::phantomOptions phantoms;
  phantoms.outputDir = dir.file("set");
  phantoms.subjects = 8;
  fs::create_directory(phantoms.outputDir);
  std::ostringstream quiet;
  mend::writePhantoms(phantoms, quiet);
  return phantoms.outputDir + "/manifest-train.tsv";
}

// A clock the test moves by hand.
struct handClock
{
  double now = 0.0;
};

mend::progressScreen
screenOn(bool terminal, handClock & clock, int columns = 0)
{
  mend::progressScreen how;
  how.terminal = terminal;
  how.terminalInterval = 1.0;
  how.plainInterval = 5.0;
  how.seconds = [&clock]() { return clock.now; };
  how.columns = [columns]() { return columns; };
  return how;
}

} // namespace

TEST(TrainProgress, ClockTextAndTimeLeft)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct clockCase
  {
    double seconds;
    const char * text;
  };
  const clockCase clocks[] = {
    { 0.0, "00:00" },    { 0.999, "00:00" },    { 59.99, "00:59" },    { 60.0, "01:00" },
    { 3599.9, "59:59" }, { 3600.0, "1:00:00" }, { 3661.5, "1:01:01" }, { 360000.0, "100:00:00" },
    { -0.001, "--:--" }, { nan, "--:--" },      { inf, "--:--" },      { 1e300, "--:--" },
  };
  for (const auto & c : clocks)
  {
    EXPECT_EQ(mend::clockText(c.seconds), c.text) << c.seconds;
  }

  struct leftCase
  {
    double elapsed;
    std::int64_t done;
    std::int64_t total;
    double left; // NaN: not known
  };
  const leftCase lefts[] = {
    { 10.0, 0, 800, nan },    // nothing done yet: no pace to go by
    { 0.0, 0, 800, nan },     //
    { 10.0, 100, 800, 70.0 }, // the pace so far, for the iterations still to come
    { 0.0, 5, 800, 0.0 },     // too fast for the clock
    { 10.0, 800, 800, 0.0 },  // done
    { 10.0, 900, 800, 0.0 },  // never negative
    { 7200.0, 1, 1000000, 7200.0 * 999999 },
  };
  for (const auto & c : lefts)
  {
    const double left = mend::secondsLeft(c.elapsed, c.done, c.total);
    if (std::isnan(c.left))
    {
      EXPECT_TRUE(std::isnan(left)) << c.done << ": " << left;
    }
    else
    {
      EXPECT_EQ(left, c.left) << c.elapsed << " " << c.done << " " << c.total;
    }
  }

  struct lineCase
  {
    std::size_t index, count;
    int label;
    std::int64_t iteration, iterations;
    double elapsed, error;
    const char * line;
  };
  const lineCase lines[] = {
    // Before the first iteration: no time left, no error to show.
    { 1, 3, 5, 0, 800, 0.4, 0.0, "label 1 of 3 (label 5), iteration 0 of 800, elapsed 00:00" },
    { 2,
      3,
      7,
      200,
      800,
      4.0,
      0.0213,
      "label 2 of 3 (label 7), iteration 200 of 800, elapsed 00:04, about 00:12 left, "
      "training error 0.0213" },
    // A third of a second left shows as a second: 00:00 only once done.
    { 1,
      1,
      1,
      3,
      4,
      1.0,
      0.5,
      "label 1 of 1 (label 1), iteration 3 of 4, elapsed 00:01, about 00:01 left, "
      "training error 0.5" },
    // Hours, in the elapsed time and the time left.
    { 1,
      2,
      1,
      1,
      800,
      20.0,
      0.25,
      "label 1 of 2 (label 1), iteration 1 of 800, elapsed 00:20, about 4:26:20 left, "
      "training error 0.25" },
    { 2,
      2,
      12,
      800,
      800,
      3725.0,
      0.0,
      "label 2 of 2 (label 12), iteration 800 of 800, elapsed 1:02:05, about 00:00 "
      "left, training error 0" },
    // The error as %g writes it, as in the summary line and the provenance file.
    { 1,
      1,
      3,
      10,
      20,
      2.0,
      1.0 / 3.0,
      "label 1 of 1 (label 3), iteration 10 of 20, elapsed 00:02, about 00:02 left, "
      "training error 0.333333" },
  };
  for (const auto & c : lines)
  {
    EXPECT_EQ(mend::progressLine(c.index, c.count, c.label, c.iteration, c.iterations, c.elapsed, c.error), c.line);
  }
  // The trees report their log-loss under its own name.
  EXPECT_EQ(mend::progressLine(1, 1, 3, 10, 20, 2.0, 0.125, "training log-loss"),
            "label 1 of 1 (label 3), iteration 10 of 20, elapsed 00:02, about 00:02 left, training log-loss 0.125");
}

// The screen as the clock goes: on a terminal one line rewritten in place and
// ended by a line break, elsewhere a line every few seconds and at the end.
TEST(TrainProgress, ScreenLinesFollowTheClock)
{
  struct screenCase
  {
    const char * what;
    bool terminal;
    int columns;
    double step; // seconds per iteration
    int iterations;
    std::string screen;
  };
  const std::string clear = "\x1b[K";
  const screenCase cases[] = {
    { "plain, every 5 s and the last",
      false,
      0,
      1.0,
      12,
      "label 2 of 2 (label 4), iteration 5 of 12, elapsed 00:05, about 00:07 left, training error 0.5\n"
      "label 2 of 2 (label 4), iteration 10 of 12, elapsed 00:10, about 00:02 left, training error 0.5\n"
      "label 2 of 2 (label 4), iteration 12 of 12, elapsed 00:12, about 00:00 left, training error 0.5\n" },
    { "plain, faster than the interval: the last line only",
      false,
      0,
      0.001,
      300,
      "label 2 of 2 (label 4), iteration 300 of 300, elapsed 00:00, about 00:00 left, training error 0.5\n" },
    { "terminal, at most once a second (this table's interval)",
      true,
      0,
      0.5,
      4,
      "\rlabel 2 of 2 (label 4), iteration 0 of 4, elapsed 00:00" + clear +
        "\rlabel 2 of 2 (label 4), iteration 2 of 4, elapsed 00:01, about 00:01 left, training error 0.5" + clear +
        "\rlabel 2 of 2 (label 4), iteration 4 of 4, elapsed 00:02, about 00:00 left, training error 0.5" + clear +
        "\n" },
    { "terminal of 30 columns: cut to 29 characters, so that nothing wraps",
      true,
      30,
      0.5,
      2,
      "\rlabel 2 of 2 (label 4), itera" + clear + "\rlabel 2 of 2 (label 4), itera" + clear + "\n" },
  };
  for (const auto & c : cases)
  {
    tempDir dir;
    handClock clock;
    std::ostringstream screen;
    {
      mend::trainingLog log(dir.file("p"), false, screen, screenOn(c.terminal, clock, c.columns), { 1, 4 });
      const auto done = log.startLabel(4, c.iterations);
      for (int k = 1; k <= c.iterations; ++k)
      {
        clock.now += c.step;
        done(k, 0.5);
      }
      log.endLabel();
      log.close();
    }
    EXPECT_EQ(screen.str(), c.screen) << c.what;
    // The log holds none of it: it is the text --verbose prints.
    EXPECT_EQ(readTextFile(dir.file("p-trainMend.log")), "") << c.what;
  }
}

TEST(TrainProgress, LogGetsEveryLineAndTheScreenTheChosenOnes)
{
  for (const bool verbose : { false, true })
  {
    tempDir dir;
    handClock clock;
    std::ostringstream screen;
    {
      mend::trainingLog log(dir.file("p"), verbose, screen, screenOn(false, clock), { 3 });
      EXPECT_EQ(log.fileName(), dir.file("p-trainMend.log"));
      log.lines() << "trainMend's own line" << std::endl;
      log.startLabel(3, 2);
      log.trainerLines() << "weighted error: 0.1:0.1" << std::endl;
      // Flushed line by line: an interrupted run leaves what was written.
      EXPECT_EQ(readTextFile(log.fileName()), "trainMend's own line\nweighted error: 0.1:0.1\n");
      log.close();
    }
    EXPECT_EQ(screen.str(), verbose ? "trainMend's own line\nweighted error: 0.1:0.1\n" : "trainMend's own line\n")
      << verbose;
  }
}

TEST(TrainProgress, AFailedLabelLeavesNoOpenLineAndALogThatCannotBeWrittenIsAnError)
{
  // A label whose training throws: the terminal line gets its line break, so
  // that the error message starts a line of its own.
  {
    tempDir dir;
    handClock clock;
    std::ostringstream screen;
    {
      mend::trainingLog log(dir.file("p"), false, screen, screenOn(true, clock), { 1 });
      log.startLabel(1, 10)(1, 0.25);
    }
    ASSERT_FALSE(screen.str().empty());
    EXPECT_EQ(screen.str().back(), '\n') << screen.str();
  }

  tempDir dir;
  std::ostringstream screen;
  handClock clock;
  try
  {
    mend::trainingLog missing(dir.file("none/p"), false, screen, screenOn(false, clock), { 1 });
    ADD_FAILURE() << "a log in a missing folder was created";
  }
  catch (const mend::MendError & error)
  {
    EXPECT_EQ(std::string(error.what()), "cannot create the log file '" + dir.file("none/p-trainMend.log") + "'");
  }

  // A full disk.
  fs::create_symlink("/dev/full", dir.file("full-trainMend.log"));
  mend::trainingLog log(dir.file("full"), false, screen, screenOn(false, clock), { 1 });
  log.lines() << "a line" << std::endl;
  try
  {
    log.close();
    ADD_FAILURE() << "a log on a full disk closed without an error";
  }
  catch (const mend::MendError & error)
  {
    EXPECT_EQ(std::string(error.what()), "cannot write the log file '" + dir.file("full-trainMend.log") + "'");
  }
}

TEST(TrainProgress, VerboseIsASwitch)
{
  // The status of words that ask for a run.
  constexpr int runAsked = -1;
  struct parseCase
  {
    std::vector<std::string> words;
    int status;
    bool verbose;
    const char * err;
  };
  const parseCase cases[] = {
    { { "m.tsv", "p" }, runAsked, false, "" },
    { { "m.tsv", "--verbose", "p" }, runAsked, true, "" },
    { { "m.tsv", "p", "--verbose", "-i", "3" }, runAsked, true, "" },
    { { "m.tsv", "p", "--verbose=1" }, mend::trainUsageFailure, false, "trainMend: --verbose takes no value\n" },
    { { "m.tsv", "p", "--verbose=" }, mend::trainUsageFailure, false, "trainMend: --verbose takes no value\n" },
    { { "m.tsv", "p", "--verbose", "--verbose" },
      mend::trainUsageFailure,
      false,
      "trainMend: --verbose is given twice\n" },
    { { "m.tsv", "p", "--verbose=1", "-h" }, mend::trainSuccess, false, "" },
    // After "--" it is a file name like any other.
    { { "m.tsv", "--", "--verbose" }, runAsked, false, "" },
  };
  for (const auto & c : cases)
  {
    std::vector<const char *> argv{ "trainMend" };
    for (const auto & word : c.words)
    {
      argv.push_back(word.c_str());
    }
    mend::trainOptions options;
    std::ostringstream out;
    std::ostringstream err;
    const int status = mend::runGuarded("trainMend",
                                        out,
                                        err,
                                        [&]()
                                        {
                                          const mend::toolRequest request = mend::parseTrainCommandLine(
                                            static_cast<int>(argv.size()), argv.data(), options);
                                          return request.help || request.version ? mend::trainSuccess : runAsked;
                                        });
    EXPECT_EQ(status, c.status) << c.words.back();
    EXPECT_EQ(err.str(), c.err) << c.words.back();
    if (status == runAsked)
    {
      EXPECT_EQ(options.verbose, c.verbose) << c.words.back();
    }
  }
  const runResult help = runTool("trainMend", { "--help" });
  EXPECT_TRUE(contains(help.out, "      --verbose ")) << help.out;
  EXPECT_TRUE(contains(help.out, "OUTPUT_PREFIX-trainMend.log")) << help.out;
}

// The log of a run is what --verbose prints, and standard output that is no
// terminal holds trainMend's lines and a few progress lines instead of the trainer's.
TEST(TrainProgressRun, LogHoldsWhatVerbosePrintsAndPlainOutputHoldsProgressLines)
{
  tempDir dir;
  const std::string manifest = writePhantomSet(dir);
  // The same relative prefix in two folders, so that the file names in the lines agree.
  fs::create_directory(dir.file("quiet"));
  fs::create_directory(dir.file("verbose"));
  const std::vector<std::string> common{ manifest, "model", "--iterations", "40", "--labels", "1,2" };
  const runResult quiet = runTool("trainMend", common, dir.file("quiet"));
  std::vector<std::string> verboseWords = common;
  verboseWords.push_back("--verbose");
  const runResult verbose = runTool("trainMend", verboseWords, dir.file("verbose"));
  ASSERT_EQ(quiet.exitCode, 0) << quiet.out << quiet.err;
  ASSERT_EQ(verbose.exitCode, 0) << verbose.out << verbose.err;
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(verbose.err, "");

  // --verbose prints exactly what the log holds, and the quiet run's log is the same text.
  const std::string verboseLog = readTextFile(dir.file("verbose/model-trainMend.log"));
  const std::string quietLog = readTextFile(dir.file("quiet/model-trainMend.log"));
  EXPECT_EQ(verbose.out, verboseLog);
  EXPECT_EQ(maskTimes(quietLog), maskTimes(verboseLog));
  // Two lines per iteration and label, and a header per label.
  EXPECT_EQ(splitLines(quietLog).size(), splitLines(withoutLines(quietLog, isTrainerLine)).size() + 2 * (2 * 40 + 1));
  for (int label : { 1, 2 })
  {
    EXPECT_EQ(readTextFile(dir.file("quiet/" + mend::weakLearnerFileName("model", label))),
              readTextFile(dir.file("verbose/" + mend::weakLearnerFileName("model", label))));
    EXPECT_EQ(readTextFile(dir.file("quiet/" + mend::paramFileName("model", label))),
              readTextFile(dir.file("verbose/" + mend::paramFileName("model", label))));
  }

  // Standard output: the log without the trainer's lines, with the log's
  // name and the progress lines; each label's last progress line is its
  // last iteration, right before its summary line.
  EXPECT_EQ(withoutLines(quiet.out,
                         [](const std::string & line)
                         { return isProgressLine(line) || line == "the trainer's lines go to model-trainMend.log"; }),
            withoutLines(quietLog, isTrainerLine));
  EXPECT_TRUE(contains(quiet.out, "\nthe trainer's lines go to model-trainMend.log\n")) << quiet.out;
  const std::vector<std::string> lines = splitLines(quiet.out);
  for (int label : { 1, 2 })
  {
    const std::string summary = "label " + std::to_string(label) + ": wrote ";
    const auto at =
      std::find_if(lines.begin(), lines.end(), [&](const std::string & line) { return line.rfind(summary, 0) == 0; });
    ASSERT_TRUE(at != lines.end() && at != lines.begin()) << quiet.out;
    const std::string last = *(at - 1);
    EXPECT_TRUE(isProgressLine(last)) << last;
    EXPECT_EQ(last.rfind("label " + std::to_string(label) + " of 2 (label " + std::to_string(label) +
                           "), iteration 40 of 40, elapsed ",
                         0),
              0u)
      << last;
    EXPECT_TRUE(contains(last, ", about 00:00 left, training error ")) << last;
  }
}

// Through a pseudo-terminal, as a person at a terminal sees it: per label one
// line rewritten in place, ended by a line break before the summary line.
TEST(TrainProgressRun, TerminalShowsOneLineRewrittenInPlacePerLabel)
{
  tempDir dir;
  const std::string manifest = writePhantomSet(dir);
  const std::string program = toolPath("trainMend");
  const std::string prefix = dir.file("model");
  winsize size{};
  size.ws_col = 250;
  size.ws_row = 40;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0) << "forkpty failed";
  if (pid == 0)
  {
    setenv("TERM", "xterm", 1);
    execl(program.c_str(),
          program.c_str(),
          manifest.c_str(),
          prefix.c_str(),
          "--iterations",
          "200",
          "--labels",
          "1,2",
          static_cast<char *>(nullptr));
    _exit(127);
  }
  std::string screen;
  char buffer[4096];
  for (;;)
  {
    pollfd ready{ master, POLLIN, 0 };
    if (poll(&ready, 1, 120000) <= 0)
    {
      kill(pid, SIGKILL);
      ADD_FAILURE() << "trainMend wrote nothing for two minutes: " << screen;
      break;
    }
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) // EIO once the program has ended and the terminal is gone
    {
      break;
    }
    screen.append(buffer, static_cast<std::size_t>(got));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;

  // The terminal ends lines with "\r\n".
  EXPECT_FALSE(contains(screen, "weighted error")) << screen;
  EXPECT_FALSE(contains(screen, "\niter")) << screen;
  for (int label : { 1, 2 })
  {
    const std::string l = std::to_string(label);
    // The progress line follows the line that says how the samples were built.
    const std::string built = "built the samples of label " + l + ", ";
    const std::string end = "\r\nlabel " + l + ": wrote ";
    const std::size_t builtAt = screen.find(built);
    const std::size_t from = builtAt == std::string::npos ? builtAt : screen.find("\r\n", builtAt);
    const std::size_t to = screen.find(end);
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to) << screen;
    const std::string updates = screen.substr(from + 2, to - from - 2);
    // Every update starts with a carriage return and clears the rest of the line.
    const std::string first = "\rlabel " + l + " of 2 (label " + l + "), iteration 0 of 200, elapsed 00:00\x1b[K";
    EXPECT_EQ(updates.rfind(first, 0), 0u) << updates;
    const std::string lastStart = "\rlabel " + l + " of 2 (label " + l + "), iteration 200 of 200, elapsed ";
    const std::size_t last = updates.rfind('\r');
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(updates.compare(last, lastStart.size(), lastStart), 0) << updates;
    EXPECT_TRUE(contains(updates.substr(last), ", about 00:00 left, training error ")) << updates;
    EXPECT_EQ(updates.substr(updates.size() - 3), "\x1b[K") << updates;
    EXPECT_FALSE(contains(updates, "\n")) << updates;
  }
  // The trainer's lines went to the log.
  EXPECT_TRUE(contains(readTextFile(prefix + "-trainMend.log"), "iter200  trainingError:"));
}

// A log that cannot be written (a full disk) fails the run with one line.
TEST(TrainProgressRun, ALogThatCannotBeWrittenFailsTheRun)
{
  tempDir dir;
  const std::string manifest = writePhantomSet(dir);
  const std::string prefix = dir.file("model");
  fs::create_symlink("/dev/full", prefix + "-trainMend.log");
  const runResult run = runTool("trainMend", { manifest, prefix, "--iterations", "2", "--labels", "1" });
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_EQ(run.err, "trainMend: cannot write the log file '" + prefix + "-trainMend.log'\n");
}
