// What a training run shows while it runs: the run's log file with every line
// (the trainer's too), and on standard output one progress line per label.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace mend
{

/// OUTPUT_PREFIX-trainMend.log, the log of a run, next to its provenance file.
std::string
trainLogFileName(const std::string & outputPrefix);

/// A duration in whole seconds (rounded down) as a clock shows it: "mm:ss"
/// under an hour, "h:mm:ss" from an hour on; "--:--" when it is negative or
/// not a number.
std::string
clockText(double seconds);

/// The time `total - done` more iterations take at the pace of the `done`
/// ones so far; NaN while no iteration is done.
double
secondsLeft(double elapsed, std::int64_t done, std::int64_t total);

/// "label 1 of 3 (label 5), iteration 200 of 800, elapsed 00:04, about 00:12
/// left, training error 0.0213"; before the first iteration only the part up
/// to the elapsed time. The time left is rounded up, so "00:00" means done.
/// `measure` names the figure: the trees report their training log-loss.
std::string
progressLine(std::size_t labelIndex,
             std::size_t labelCount,
             int label,
             std::int64_t iteration,
             std::int64_t iterations,
             double elapsed,
             double trainingError,
             const char * measure = "training error");

/// How standard output shows progress.
struct progressScreen
{
  /// A terminal: one line per label, rewritten in place (carriage return, the
  /// rest of the line cleared) at most every `terminalInterval` seconds.
  /// Otherwise (a file, a pipe, a cluster job's log) a plain line every
  /// `plainInterval` seconds and at the end of each label.
  bool terminal = false;
  double terminalInterval = 0.1;
  double plainInterval = 5.0;
  /// Seconds on a clock that only goes forward.
  std::function<double()> seconds;
  /// The width of the terminal in characters, 0 when unknown; a longer line
  /// is cut to fit, since a wrapped line could no longer be rewritten.
  std::function<int()> columns;
  /// Put before every progress line: which round or fold of trainMend
  /// --rounds 2 is training ("round 1, fold 2 of 5: "); "" for a single round.
  std::string stage;
};

/// The screen of the program: a terminal when standard output is one, the
/// steady clock, the width of standard output's terminal.
progressScreen
standardOutputScreen();

/// The output of one training run. Every line of the run goes to the log
/// file, which is written as the run goes (each line flushed), so that an
/// interrupted run leaves a log up to its last line; a new run starts it
/// afresh. Standard output gets trainMend's own lines and, per label, either
/// the trainer's lines (verbose: exactly what the log holds) or the progress
/// line.
class trainingLog
{
public:
  /// Creates the log file; MendError "cannot create the log file '<name>'".
  trainingLog(const std::string & outputPrefix,
              bool verbose,
              std::ostream & screen,
              progressScreen how,
              std::vector<int> labels);
  /// Ends a progress line left open (a failed label), so that the error message starts a line of its own.
  ~trainingLog();
  trainingLog(const trainingLog &) = delete;
  trainingLog & operator=(const trainingLog &) = delete;

  /// trainMend's own lines: standard output and the log.
  std::ostream & lines();
  /// The trainer's lines: the log, and standard output when verbose.
  std::ostream & trainerLines();

  /// Starts the progress of a label (one of those given to the constructor);
  /// returns what the trainer calls after each iteration.
  /// `measure` names what the trainer reports (progressLine).
  std::function<void(std::int32_t, double)> startLabel(int label,
                                                       std::int32_t iterations,
                                                       const char * measure = "training error");
  /// Ends the label's progress: its last line, and on a terminal the line break.
  void endLabel();

  /// The log's name.
  const std::string & fileName() const { return m_FileName; }
  /// Closes the log; MendError "cannot write the log file '<name>'" when
  /// a line could not be written (a full disk).
  void close();

private:
  class teeBuffer;
  void iterationDone(std::int32_t iteration, double errorRatio);
  void show(double now);

  std::string m_FileName;
  bool m_Verbose;
  std::ostream & m_Screen;
  progressScreen m_How;
  std::vector<int> m_Labels;
  std::ofstream m_File;
  std::unique_ptr<teeBuffer> m_Tee;
  std::unique_ptr<std::ostream> m_Both;

  // The label in progress.
  std::size_t m_LabelIndex = 0;
  int m_Label = 0;
  std::int64_t m_Iterations = 0;
  std::int64_t m_Done = 0;
  std::int64_t m_Shown = -1; ///< the iteration of the last line shown
  double m_TrainingError = 0.0;
  const char * m_Measure = "training error";
  double m_Start = 0.0;
  double m_LastShown = 0.0;
  bool m_LineOpen = false; ///< a terminal line is shown without its line break
};

} // namespace mend
