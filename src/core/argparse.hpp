// Command-line option parser with the conventions users know from Python's
// argparse: unique-prefix long options, "--opt=value", "-t150", options that
// take zero or more values up to the next option, negative numbers as values,
// "--" ending options, Python float() grammar, -h/--help at every level,
// subcommands, and usage errors on standard error with status 2.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.hpp"

namespace tv::argparse {

enum class Nargs {
  One,         // exactly one value
  Optional,    // zero or one value ("?"); positionals only
  ZeroOrMore,  // any number of values ("*"), stops at the next option
  Zero,        // no value: a flag
};

enum class Type { Text, Float };

enum class Action {
  Store,      // keeps the converted value(s) of the last occurrence
  StoreTrue,  // flag: true when given, false by default
};

struct Argument {
  // Option spellings such as {"-t", "--threshold"}; empty for a positional.
  std::vector<std::string> flags = {};
  // Positional name, or the destination key of an option. Empty for an
  // option: taken from the first long spelling ("--dry-run" -> "dry_run").
  std::string name = {};
  Nargs nargs = Nargs::One;
  Type type = Type::Text;
  Action action = Action::Store;
  // Value stored when the argument is absent (null when not set; false for
  // StoreTrue). A Text default given to a Float argument is converted.
  Value default_value = {};
  std::string help = {};
  // Shown in usage and help; empty means the upper-cased destination for an
  // option and the name for a positional.
  std::string metavar = {};
};

// What a parse ends with: either the values, or an exit with texts to print.
struct Outcome {
  // Destination -> value, in the order the arguments were added (a
  // subcommand's destination first, then that subcommand's own values).
  std::optional<Map> values;
  int status = 0;    // exit status when values is empty: 0 after help, 2 on error
  std::string out;   // for standard output (the help text)
  std::string err;   // for standard error (usage line and error message)
};

class Parser {
 public:
  // prog: the program name shown in usage (see prog_name()).
  explicit Parser(std::string prog, std::string description = {});
  ~Parser();
  Parser(Parser&&) noexcept;
  Parser& operator=(Parser&&) noexcept;
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  Parser& add_argument(Argument arg);

  // One group of subcommands per parser; the chosen name is stored under
  // dest (null when none was given and required is false).
  Parser& add_subcommands(std::string dest, std::string help, bool required = false);
  // Returns the subcommand's own parser to add its arguments to. The
  // reference stays valid for the parser's lifetime.
  Parser& add_subcommand(const std::string& name, std::string help);

  // Parses the words after the program name.
  Outcome parse(const std::vector<std::string>& args) const;
  // parse(), then on exit writes out/err (stdout through tv::console) and
  // ends the process with the status.
  Map parse_or_exit(const std::vector<std::string>& args) const;

  std::string format_usage() const;
  std::string format_help() const;

  // Text width for help and usage; by default taken like Python does
  // (COLUMNS, else the terminal on standard output, else 80).
  void set_columns(int columns);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Program name from argv[0]: its last path component.
std::string prog_name(std::string_view argv0);

// Words after the program name.
std::vector<std::string> args_from(int argc, char** argv);

}  // namespace tv::argparse
