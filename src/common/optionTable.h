// The command lines of trainMend, evalMend, normMend and makePhantoms: one
// table of options per tool, parsed by CLI11 under one rule for all four, and
// typed readers whose errors name the option.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace CLI
{
class App;
}

namespace mend
{

/// What a command line asks for, once its options are read.
struct parsedCommandLine
{
  bool help = false;    ///< -h or --help was given: print the help text, exit 0
  bool version = false; ///< -V or --version was given: print the version, exit 0
  std::vector<std::string> positional;
};

/// The options of one tool. The rule, the same in every tool: options may
/// come before, between or after the arguments, as "--name value",
/// "--name=value" or "-n value"; "--" ends the options; -h/--help and
/// -V/--version win over everything else; every option but a switch takes
/// one value, and each may be given once (unless added as repeatable). Every
/// fault is a usageError naming the option.
class optionTable
{
public:
  optionTable();
  ~optionTable();
  optionTable(const optionTable &) = delete;
  optionTable & operator=(const optionTable &) = delete;

  /// An option with one value, e.g. names "-d,--dilate" (the long name is
  /// the one messages use). `read` gets the value's text after parsing (in
  /// table order, only when the option is given) and throws usageError.
  void add(const std::string & names, std::function<void(const std::string &)> read);

  /// The same for an option that may be given again and again (qcMend's
  /// --fold, one per pair of tables): `read` gets every value, in the order given.
  void addRepeatable(const std::string & names, std::function<void(const std::string &)> read);

  /// An option without a value (a switch such as "--verbose"); `set` is called
  /// after parsing when it is given. Given twice, or with a value
  /// ("--verbose=1"), it is a usageError.
  void addSwitch(const std::string & names, std::function<void()> set);

  /// Parses the words after the program name; throws usageError for unknown
  /// options, options given twice, missing values and what `read` refuses.
  parsedCommandLine parse(int argc, const char * const argv[]);

private:
  struct entry;
  std::unique_ptr<CLI::App> m_App;
  std::vector<std::unique_ptr<entry>> m_Entries;
};

/// A whole decimal number without sign from `lowest` to `highest`; otherwise
/// usageError "<option> must be a whole number from <lowest> to <highest>, not '<text>'".
long long
readWholeNumber(const std::string & option, const std::string & text, long long lowest, long long highest);

/// The same for the whole range of a 64-bit seed, 0 to 18446744073709551615.
std::uint64_t
readSeed(const std::string & option, const std::string & text);

/// A number F with 0 < F <= 1 (NaN refused);
/// otherwise usageError "<option> must be a number with 0 < F <= 1, not '<text>'".
double
readFraction(const std::string & option, const std::string & text);

/// A file name, which must not be empty: "<option> needs a file name".
std::string
readFileName(const std::string & option, const std::string & text);

} // namespace mend
