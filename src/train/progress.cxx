// The log of a training run and its progress lines.
#include "train/progress.h"

#include "common/mendError.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <streambuf>

#include <sys/ioctl.h>
#include <unistd.h>

namespace mend
{

std::string
trainLogFileName(const std::string & outputPrefix)
{
  return outputPrefix + "-trainMend.log";
}

std::string
clockText(double seconds)
{
  // Beyond 10^12 s (30,000 years) a count of seconds says nothing more, and
  // the whole-number conversion below stays in range.
  if (!(seconds >= 0.0 && seconds < 1e12))
  {
    return "--:--";
  }
  const long long whole = static_cast<long long>(std::floor(seconds));
  const long long hours = whole / 3600;
  const int minutes = static_cast<int>(whole / 60 % 60);
  const int rest = static_cast<int>(whole % 60);
  char text[40];
  if (hours == 0)
  {
    std::snprintf(text, sizeof text, "%02d:%02d", minutes, rest);
  }
  else
  {
    std::snprintf(text, sizeof text, "%lld:%02d:%02d", hours, minutes, rest);
  }
  return text;
}

double
secondsLeft(double elapsed, std::int64_t done, std::int64_t total)
{
  if (done <= 0)
  {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (done >= total)
  {
    return 0.0;
  }
  return elapsed / static_cast<double>(done) * static_cast<double>(total - done);
}

std::string
progressLine(std::size_t labelIndex,
             std::size_t labelCount,
             int label,
             std::int64_t iteration,
             std::int64_t iterations,
             double elapsed,
             double trainingError,
             const char * measure)
{
  std::string line = "label " + std::to_string(labelIndex) + " of " + std::to_string(labelCount) + " (label " +
                     std::to_string(label) + "), iteration " + std::to_string(iteration) + " of " +
                     std::to_string(iterations) + ", elapsed " + clockText(elapsed);
  if (iteration > 0)
  {
    // %g as the summary line and the provenance file give the training error.
    char error[40];
    std::snprintf(error, sizeof error, "%g", trainingError);
    // Rounded up: "00:00 left" only once the label is done.
    line += ", about " + clockText(std::ceil(secondsLeft(elapsed, iteration, iterations))) + " left, " + measure + " " +
            error;
  }
  return line;
}

progressScreen
standardOutputScreen()
{
  progressScreen how;
  // A terminal that cannot clear a line ("dumb", as editors' shells say)
  // gets the plain lines.
  const char * term = std::getenv("TERM");
  how.terminal = isatty(STDOUT_FILENO) == 1 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
  how.seconds = []()
  { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
  how.columns = []()
  {
    winsize size{};
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? static_cast<int>(size.ws_col) : 0;
  };
  return how;
}

// Every character to the log file and to the screen. A screen that fails
// (a closed pipe) does not stop the log; a screen that throws on failure
// throws through the stream of lines as it would on its own.
class trainingLog::teeBuffer : public std::streambuf
{
public:
  teeBuffer(std::ostream & file, std::ostream & screen)
    : m_File(file)
    , m_Screen(screen)
  {
  }

protected:
  std::streamsize xsputn(const char * text, std::streamsize count) override
  {
    m_File.write(text, count);
    m_Screen.write(text, count);
    return count;
  }

  int_type overflow(int_type c) override
  {
    if (!traits_type::eq_int_type(c, traits_type::eof()))
    {
      const char one = traits_type::to_char_type(c);
      xsputn(&one, 1);
    }
    return traits_type::not_eof(c);
  }

  int sync() override
  {
    m_File.flush();
    m_Screen.flush();
    return 0;
  }

private:
  std::ostream & m_File;
  std::ostream & m_Screen;
};

trainingLog::trainingLog(const std::string & outputPrefix,
                         bool verbose,
                         std::ostream & screen,
                         progressScreen how,
                         std::vector<int> labels)
  : m_FileName(trainLogFileName(outputPrefix))
  , m_Verbose(verbose)
  , m_Screen(screen)
  , m_How(std::move(how))
  , m_Labels(std::move(labels))
{
  if (!m_How.seconds)
  {
    m_How.seconds = standardOutputScreen().seconds;
  }
  // Written as it goes, not under a temporary name: the log is read while
  // the run goes on, and after an interruption it shows how far it came.
  m_File.open(m_FileName, std::ios::out | std::ios::trunc);
  if (!m_File.is_open())
  {
    throw MendError("cannot create the log file '" + m_FileName + "'");
  }
  m_Tee = std::make_unique<teeBuffer>(m_File, m_Screen);
  m_Both = std::make_unique<std::ostream>(m_Tee.get());
  m_Both->exceptions(m_Screen.exceptions());
}

trainingLog::~trainingLog()
{
  if (m_LineOpen)
  {
    try
    {
      m_Screen << '\n' << std::flush;
    }
    catch (...)
    {
      // Nothing more to be done for a screen that fails.
    }
  }
}

std::ostream &
trainingLog::lines()
{
  return *m_Both;
}

std::ostream &
trainingLog::trainerLines()
{
  return m_Verbose ? *m_Both : m_File;
}

std::function<void(std::int32_t, double)>
trainingLog::startLabel(int label, std::int32_t iterations, const char * measure)
{
  m_Measure = measure;
  m_LabelIndex = static_cast<std::size_t>(std::find(m_Labels.begin(), m_Labels.end(), label) - m_Labels.begin()) + 1;
  m_Label = label;
  m_Iterations = iterations;
  m_Done = 0;
  m_Shown = -1;
  m_TrainingError = 0.0;
  m_Start = m_How.seconds();
  m_LastShown = m_Start;
  if (!m_Verbose && m_How.terminal)
  {
    show(m_Start);
  }
  return [this](std::int32_t iteration, double errorRatio) { iterationDone(iteration, errorRatio); };
}

void
trainingLog::iterationDone(std::int32_t iteration, double errorRatio)
{
  m_Done = iteration;
  m_TrainingError = errorRatio;
  if (m_Verbose)
  {
    return;
  }
  const double now = m_How.seconds();
  const double interval = m_How.terminal ? m_How.terminalInterval : m_How.plainInterval;
  if (iteration >= m_Iterations || now - m_LastShown >= interval)
  {
    show(now);
  }
}

void
trainingLog::endLabel()
{
  if (m_Verbose)
  {
    return;
  }
  if (m_Shown != m_Done)
  {
    show(m_How.seconds());
  }
  if (m_LineOpen)
  {
    m_Screen << '\n' << std::flush;
    m_LineOpen = false;
  }
}

void
trainingLog::show(double now)
{
  std::string text =
    m_How.stage +
    progressLine(
      m_LabelIndex, m_Labels.size(), m_Label, m_Done, m_Iterations, now - m_Start, m_TrainingError, m_Measure);
  if (m_How.terminal)
  {
    // A line as wide as the terminal would wrap, and the carriage return
    // would then rewrite only its last part.
    const int columns = m_How.columns ? m_How.columns() : 0;
    if (columns > 1 && text.size() >= static_cast<std::size_t>(columns))
    {
      text.resize(static_cast<std::size_t>(columns - 1));
    }
    m_Screen << '\r' << text << "\x1b[K" << std::flush;
    m_LineOpen = true;
  }
  else
  {
    m_Screen << text << std::endl;
  }
  m_LastShown = now;
  m_Shown = m_Done;
}

void
trainingLog::close()
{
  m_File.close();
  if (m_File.fail())
  {
    throw MendError("cannot write the log file '" + m_FileName + "'");
  }
}

} // namespace mend
