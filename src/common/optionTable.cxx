// One table of options per tool, over CLI11.
#include "common/optionTable.h"

#include "common/guardedRun.h"
#include "common/mendError.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace mend
{

struct optionTable::entry
{
  std::vector<std::string> names;
  std::string longName;
  std::function<void(const std::string &)> read; ///< empty for a switch
  std::function<void()> set;                     ///< a switch's
  bool repeatable = false;
  CLI::Option * option = nullptr;
};

optionTable::optionTable()
  : m_App(std::make_unique<CLI::App>())
{
  // The tools print their own help and messages; unknown options are kept
  // for a message of the tool's own form.
  m_App->set_help_flag();
  m_App->allow_extras(true);
}

optionTable::~optionTable() = default;

namespace
{

std::vector<std::string>
namesOf(const std::string & names)
{
  std::vector<std::string> list;
  for (std::size_t start = 0; start <= names.size();)
  {
    const std::size_t comma = std::min(names.find(',', start), names.size());
    list.push_back(names.substr(start, comma - start));
    start = comma + 1;
  }
  return list;
}

} // namespace

void
optionTable::add(const std::string & names, std::function<void(const std::string &)> read)
{
  auto item = std::make_unique<entry>();
  item->names = namesOf(names);
  item->longName = item->names.back();
  item->read = std::move(read);
  // Every occurrence is kept, so that a repeat is seen and refused by name
  // instead of one value silently winning.
  item->option = m_App->add_option(names)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  m_Entries.push_back(std::move(item));
}

void
optionTable::addRepeatable(const std::string & names, std::function<void(const std::string &)> read)
{
  add(names, std::move(read));
  m_Entries.back()->repeatable = true;
}

void
optionTable::addSwitch(const std::string & names, std::function<void()> set)
{
  auto item = std::make_unique<entry>();
  item->names = namesOf(names);
  item->longName = item->names.back();
  item->set = std::move(set);
  item->option = m_App->add_flag(names)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  m_Entries.push_back(std::move(item));
}

parsedCommandLine
optionTable::parse(int argc, const char * const argv[])
{
  parsedCommandLine parsed;
  // No help or version flag of CLI11's: it reads "-hello.nii" as -h with the
  // short flags e, l, l, o, ... and would print the help for a file name.
  // Only the exact words are requests, found among the words it leaves.
  m_App->add_option("arguments", parsed.positional);

  // CLI11 reads "--name=" as "--name" and takes the next word as its value;
  // here it is the empty value it was written as. Its words are kept
  // backwards, as CLI11 consumes them.
  std::vector<std::string> words;
  bool optionsEnded = false;
  // A switch given a value is refused after parsing, so that -h still wins.
  std::string switchFault;
  for (int i = 1; i < argc; ++i)
  {
    const std::string word = argv[i];
    optionsEnded = optionsEnded || word == "--";
    const auto valued =
      std::find_if(m_Entries.begin(),
                   m_Entries.end(),
                   [&](const std::unique_ptr<entry> & item)
                   { return item->set && word.compare(0, item->longName.size() + 1, item->longName + "=") == 0; });
    if (!optionsEnded && valued != m_Entries.end())
    {
      switchFault = switchFault.empty() ? (*valued)->longName + " takes no value" : switchFault;
      continue;
    }
    if (!optionsEnded && word.size() > 3 && word.compare(0, 2, "--") == 0 && word.back() == '=')
    {
      words.push_back(word.substr(0, word.size() - 1));
      words.emplace_back();
      continue;
    }
    words.push_back(word);
  }
  const std::string lastWord = words.empty() ? std::string() : words.back();
  std::reverse(words.begin(), words.end());
  try
  {
    m_App->parse(words);
  }
  catch (const CLI::ArgumentMismatch & error)
  {
    // A value is missing only after the last word.
    for (const auto & item : m_Entries)
    {
      if (std::find(item->names.begin(), item->names.end(), lastWord) != item->names.end())
      {
        throw usageError(item->longName + " needs a value");
      }
    }
    throw usageError(oneLine(error.what()));
  }
  catch (const CLI::ParseError & error)
  {
    throw usageError(oneLine(error.what()));
  }
  for (const std::string & word : m_App->remaining())
  {
    parsed.help = parsed.help || word == "-h" || word == "--help";
    parsed.version = parsed.version || word == "-V" || word == "--version";
  }
  if (parsed.help || parsed.version)
  {
    return parsed;
  }
  if (!switchFault.empty())
  {
    throw usageError(switchFault);
  }
  for (const std::string & word : m_App->remaining())
  {
    if (word != "--")
    {
      throw usageError("unknown option '" + word + "'");
    }
  }
  for (const auto & item : m_Entries)
  {
    if (item->option->count() > 1 && !item->repeatable)
    {
      throw usageError(item->longName + " is given twice");
    }
  }
  for (const auto & item : m_Entries)
  {
    if (item->set)
    {
      if (item->option->count() != 0)
      {
        item->set();
      }
      continue;
    }
    for (const std::string & value : item->option->results())
    {
      item->read(value);
    }
  }
  return parsed;
}

namespace
{

bool
allDigits(const std::string & text)
{
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

long long
readWholeNumber(const std::string & option, const std::string & text, long long lowest, long long highest)
{
  // 18 digits always fit a long long; more are out of every range here.
  const long long value = allDigits(text) && text.size() <= 18 ? std::stoll(text) : -1;
  if (!allDigits(text) || text.size() > 18 || value < lowest || value > highest)
  {
    throw usageError(option + " must be a whole number from " + std::to_string(lowest) + " to " +
                     std::to_string(highest) + ", not '" + text + "'");
  }
  return value;
}

std::uint64_t
readSeed(const std::string & option, const std::string & text)
{
  errno = 0;
  char * end = nullptr;
  const unsigned long long value = allDigits(text) ? std::strtoull(text.c_str(), &end, 10) : 0;
  if (!allDigits(text) || errno == ERANGE || end == nullptr || *end != '\0')
  {
    throw usageError(option + " must be a whole number from 0 to 18446744073709551615, not '" + text + "'");
  }
  return value;
}

double
readFraction(const std::string & option, const std::string & text)
{
  char * end = nullptr;
  const double value = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
  // Written so that NaN fails too.
  if (text.empty() || end == nullptr || *end != '\0' || !(value > 0.0 && value <= 1.0))
  {
    throw usageError(option + " must be a number with 0 < F <= 1, not '" + text + "'");
  }
  return value;
}

std::string
readFileName(const std::string & option, const std::string & text)
{
  if (text.empty())
  {
    throw usageError(option + " needs a file name");
  }
  return text;
}

} // namespace mend
