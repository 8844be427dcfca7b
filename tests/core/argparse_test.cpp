// The option parser against Python 3.11 argparse: each row holds what
// argparse printed and stored for the same option table and words.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/argparse.hpp"
#include "core/pytext.hpp"

namespace ap = tv::argparse;

namespace {

// Picks the builder a table row runs against: Tv rows use tv_parser with its subcommands, Hook
// rows use the standalone hook_parser.
enum class Kind { Tv, Hook };

// Builds the top-level parser with a subcommand group; each add_subcommand returns a reference to
// the child parser, which then gets its own arguments. The order of the add_subcommand calls is
// the order of {lint,trace,hook,sync,help} in the usage line, in the "invalid choice" message and
// in the help listing. The test calls this once per row, so no parse state carries from one row to
// the next.
ap::Parser tv_parser() {
  ap::Parser p("talmox-vigil", "Talmox-Vigil CLI: Automated, Developer-First Local Cloud Cost Tracing & Linting");
  // "command" is the key the chosen subcommand is stored under; the row with no words expects
  // {'command': None}, so leaving out the subcommand is not an error.
  p.add_subcommands("command", "Available subcommands");
  ap::Parser& lint = p.add_subcommand("lint", "Lint Terraform configs to estimate cloud cost");
  // Nargs::Optional takes at most one word, so in "lint a b" the word 'b' is left over and the
  // top-level parser reports it as unrecognized; with no word the default "." is stored. A word
  // after "--" is positional even when it starts with a dash, and "-5" is taken as a value because
  // no option of this parser looks like a negative number.
  lint.add_argument({.name = "directory", .nargs = ap::Nargs::Optional, .default_value = ".",
                     .help = "Terraform directory to parse"});
  // A bare "--exclude" stores the empty list, and each later "--exclude" replaces the earlier
  // list, so "--exclude a --exclude b" ends with ['b']. It takes every following word that is not
  // an option, so in "--exclude a dir" dir goes to exclude and directory stays '.'. "--ex=a" works
  // as a unique prefix, and "--exclude=" stores one empty string.
  lint.add_argument({.flags = {"--exclude"}, .nargs = ap::Nargs::ZeroOrMore, .default_value = tv::List{},
                     .help = "Directories/paths to exclude from scanning"});
  // trace has no --exclude, so in "trace --exclude x" the word x becomes its directory, --exclude
  // is left over, and the error comes from the top-level parser with the top-level usage line.
  ap::Parser& trace = p.add_subcommand("trace", "Trace application code for high-cost patterns");
  trace.add_argument({.name = "directory", .nargs = ap::Nargs::Optional, .default_value = ".",
                      .help = "Application source directory to scan"});
  ap::Parser& hook = p.add_subcommand("hook", "Pre-commit hook cost validator");
  hook.add_argument({.name = "directory", .nargs = ap::Nargs::Optional, .default_value = ".",
                     .help = "Directory to scan"});
  // Values follow Python float(): "1_000" and "1e3" give 1000.0, " 12 " gives 12.0, "inf" gives
  // inf, while "abc", "0x10" and "1,5" fail with "invalid float value". "-5" and "-.5" count as
  // negative numbers and become the value; "-inf" does not, so it is read as an option word and -t
  // reports "expected one argument". "-t150" and "-t=150" attach the value to the short flag, and
  // a repeated -t keeps the last value.
  hook.add_argument({.flags = {"-t", "--threshold"}, .type = ap::Type::Float, .default_value = 100.0,
                     .help = "Monthly cost warning threshold in USD"});
  // Stores False unless the flag appears; "--st" is accepted as a unique prefix, and
  // "--strict=yes" fails with "ignored explicit argument" since the action takes no value.
  hook.add_argument({.flags = {"--strict"}, .action = ap::Action::StoreTrue,
                     .help = "Abort commit in non-interactive environment if threshold exceeded"});
  hook.add_argument({.flags = {"--exclude"}, .nargs = ap::Nargs::ZeroOrMore, .default_value = tv::List{},
                     .help = "Directories/paths to exclude from scanning"});
  // sync and help get no arguments and their child parsers are not kept, so any word after them is
  // left over and reported by the top-level parser.
  p.add_subcommand("sync", "Sync local pricing database with cloud provider pricing APIs");
  p.add_subcommand("help", "Show detailed usage instructions, tutorials, and examples");
  return p;
}

// Same four arguments at top level with no subcommands, so the namespace has no 'command' key; the
// "(default: ...)" parts are literal help text. "talmox-vigil-hook" has 17 characters like
// "talmox-vigil hook", so both usage lines indent continuations by len("usage: ") + 17 + 1 = 25
// columns when they fit.
ap::Parser hook_parser() {
  ap::Parser p("talmox-vigil-hook", "Talmox-Vigil pre-commit cost linter hook.");
  p.add_argument({.name = "directory", .nargs = ap::Nargs::Optional, .default_value = ".",
                  .help = "Directory to scan (default: current directory)"});
  p.add_argument({.flags = {"-t", "--threshold"}, .type = ap::Type::Float, .default_value = 100.0,
                  .help = "Monthly cost warning threshold in USD (default: $100.00)"});
  p.add_argument({.flags = {"--strict"}, .action = ap::Action::StoreTrue,
                  .help = "Fail in non-interactive mode if threshold is exceeded"});
  p.add_argument({.flags = {"--exclude"}, .nargs = ap::Nargs::ZeroOrMore, .default_value = tv::List{},
                  .help = "Directories/paths to exclude from scanning"});
  return p;
}

// One table row: the parser to build, the terminal width, the words to parse without the program
// name, and the expected exit status, namespace and printed texts.
struct Case {
  Kind kind;
  // Width handed to set_columns. The formatter works with columns - 2, and help text starts at
  // min(24, max(columns - 2 - 20, 4)): 80 gives 24, 43 gives 21, 40 gives 18, while 20 and 12 give
  // 4, which puts every help text on its own line indented four spaces.
  int columns;
  std::vector<std::string> args;
  int status;          // -1: parsed, values as Python's repr of the namespace
  // Compared only when status is -1; help and error rows leave it empty.
  const char* values;
  // Expected standard output: the help text on -h/--help rows, empty otherwise.
  const char* out;
  // Expected standard error: the usage line plus an "error:" line on status-2 rows, empty
  // otherwise.
  const char* err;
};

// Some rows pin down order: in "lint --bogus -h" help is printed with status 0 before the unknown
// option is reported, while in "hook -t abc -h" the bad float is reported first because -t
// converts its value when consumed. "--he" is a prefix of --help, but subcommand names must match
// fully, so "lin" is an invalid choice. "--=1" is ambiguous because "--" prefixes every long
// option. At 30 columns, 7 + 17 exceeds 0.75 × 28 = 21, so usage continuations indent only 7.
const Case kCases[] = {
    {Kind::Tv, 80, {}, -1, R"~({'command': None})~", R"~()~", R"~()~"},
    {Kind::Tv, 80, {"lint"}, -1, R"~({'command': 'lint', 'directory': '.', 'exclude': []})~", R"~()~", R"~()~"},
    {Kind::Tv, 80, {"lint", "--exclude", "a", "b"}, -1, R"~({'command': 'lint', 'directory': '.', 'exclude': ['a', 'b']})~", R"~()~", R"~()~"},
    {Kind::Tv, 80, {"lint", "infra", "--exclude", "x"}, -1, R"~({'command': 'lint', 'directory': 'infra', 'exclude': ['x']})~", R"~()~", R"~()~"},
    {Kind::Tv, 80, {"lint", "--exclude", "a", "--exclude", "b"}, -1, R"~({'command': 'lint', 'directory': '.', 'exclude': ['b']})~", R"~()~", R"~()~"},
    {Kind::Tv, 80, {"lint", "--exclude"}, -1, R"~({'command': 'lint', 'directory': '.', 'exclude': []})~", R"~()~", R"~()~"},
    {Kind::Tv, 80, {"lint", "--ex=a"}, -1, R"~({'command': 'lint', 'directory': '.', 'exclude': ['a']})~", R"~()~", R"~()~"},
    {Kind::Tv, 80, {"lint", "--exclude=", "d"}, -1, R"~({'command': 'lint', 'directory': 'd', 'exclude': ['']})~", R"~()~", R"~()~"},
    {Kind::Tv, 80, {"lint", "--exclude", "a", "dir"}, -1, R"~({'command': 'lint', 'directory': '.', 'exclude': ['a', 'dir']})~", R"~()~", R"~()~"},
    {Kind::Tv, 80, {"lint", "--", "-x"}, -1, R"~({'command': 'lint', 'directory': '-x', 'exclude': []})~", R"~()~", R"~()~"},
    {Kind::Tv, 80, {"lint", "-5"}, -1, R"~({'command': 'lint', 'directory': '-5', 'exclude': []})~", R"~()~", R"~()~"},
    {Kind::Tv, 80, {"lint", "--exclude", "-5"}, -1, R"~({'command': 'lint', 'directory': '.', 'exclude': ['-5']})~", R"~()~", R"~()~"},
    {Kind::Tv, 80, {"lint", "a", "b"}, 2, R"~()~", R"~()~", R"~(usage: talmox-vigil [-h] {lint,trace,hook,sync,help} ...
talmox-vigil: error: unrecognized arguments: b
)~"},
    {Kind::Tv, 80, {"lint", "-hx"}, 2, R"~()~", R"~()~", R"~(usage: talmox-vigil lint [-h] [--exclude [EXCLUDE ...]] [directory]
talmox-vigil lint: error: argument -h/--help: ignored explicit argument 'x'
)~"},
    {Kind::Tv, 80, {"lint", "--bogus", "-h"}, 0, R"~()~", R"~(usage: talmox-vigil lint [-h] [--exclude [EXCLUDE ...]] [directory]

positional arguments:
  directory             Terraform directory to parse

options:
  -h, --help            show this help message and exit
  --exclude [EXCLUDE ...]
                        Directories/paths to exclude from scanning
)~", R"~()~"},
    {Kind::Tv, 80, {"hook"}, -1, R"~({'command': 'hook', 'directory': '.', 'threshold': 100.0, 'strict': False, 'exclude': []})~", R"~()~", R"~()~"},
    {Kind::Tv, 80, {"hook", "-t", "150"}, -1, R"~({'command': 'hook', 'directory': '.', 'threshold': 150.0, 'strict': False, 'exclude': []})~", R"~()~", R"~()~"},
    {Kind::Tv, 80, {"hook", "-t150"}, -1, R"~({'command': 'hook', 'directory': '.', 'threshold': 150.0, 'strict': False, 'exclude': []})~", R"~()~", R"~()~"},
    {Kind::Tv, 80, {"hook", "-t=150"}, -1, R"~({'command': 'hook', 'directory': '.', 'threshold': 150.0, 'strict': False, 'exclude': []})~", R"~()~", R"~()~"},
    {Kind::Tv, 80, {"hook", "--thr=7", "--st"}, -1, R"~({'command': 'hook', 'directory': '.', 'threshold': 7.0, 'strict': True, 'exclude': []})~", R"~()~", R"~()~"},
    {Kind::Tv, 80, {"hook", "-t", "-5"}, -1, R"~({'command': 'hook', 'directory': '.', 'threshold': -5.0, 'strict': False, 'exclude': []})~", R"~()~", R"~()~"},
    {Kind::Tv, 80, {"hook", "-t", "-.5"}, -1, R"~({'command': 'hook', 'directory': '.', 'threshold': -0.5, 'strict': False, 'exclude': []})~", R"~()~", R"~()~"},
    {Kind::Tv, 80, {"hook", "-t", "1_000"}, -1, R"~({'command': 'hook', 'directory': '.', 'threshold': 1000.0, 'strict': False, 'exclude': []})~", R"~()~", R"~()~"},
    {Kind::Tv, 80, {"hook", "-t", " 12 "}, -1, R"~({'command': 'hook', 'directory': '.', 'threshold': 12.0, 'strict': False, 'exclude': []})~", R"~()~", R"~()~"},
    {Kind::Tv, 80, {"hook", "-t", "1e3"}, -1, R"~({'command': 'hook', 'directory': '.', 'threshold': 1000.0, 'strict': False, 'exclude': []})~", R"~()~", R"~()~"},
    {Kind::Tv, 80, {"hook", "-t", "inf"}, -1, R"~({'command': 'hook', 'directory': '.', 'threshold': inf, 'strict': False, 'exclude': []})~", R"~()~", R"~()~"},
    {Kind::Tv, 80, {"hook", "-t", "-inf"}, 2, R"~()~", R"~()~", R"~(usage: talmox-vigil hook [-h] [-t THRESHOLD] [--strict]
                         [--exclude [EXCLUDE ...]]
                         [directory]
talmox-vigil hook: error: argument -t/--threshold: expected one argument
)~"},
    {Kind::Tv, 80, {"hook", "-t", "abc"}, 2, R"~()~", R"~()~", R"~(usage: talmox-vigil hook [-h] [-t THRESHOLD] [--strict]
                         [--exclude [EXCLUDE ...]]
                         [directory]
talmox-vigil hook: error: argument -t/--threshold: invalid float value: 'abc'
)~"},
    {Kind::Tv, 80, {"hook", "-t", "0x10"}, 2, R"~()~", R"~()~", R"~(usage: talmox-vigil hook [-h] [-t THRESHOLD] [--strict]
                         [--exclude [EXCLUDE ...]]
                         [directory]
talmox-vigil hook: error: argument -t/--threshold: invalid float value: '0x10'
)~"},
    {Kind::Tv, 80, {"hook", "-t"}, 2, R"~()~", R"~()~", R"~(usage: talmox-vigil hook [-h] [-t THRESHOLD] [--strict]
                         [--exclude [EXCLUDE ...]]
                         [directory]
talmox-vigil hook: error: argument -t/--threshold: expected one argument
)~"},
    {Kind::Tv, 80, {"hook", "--threshold"}, 2, R"~()~", R"~()~", R"~(usage: talmox-vigil hook [-h] [-t THRESHOLD] [--strict]
                         [--exclude [EXCLUDE ...]]
                         [directory]
talmox-vigil hook: error: argument -t/--threshold: expected one argument
)~"},
    {Kind::Tv, 80, {"hook", "-t", "abc", "-h"}, 2, R"~()~", R"~()~", R"~(usage: talmox-vigil hook [-h] [-t THRESHOLD] [--strict]
                         [--exclude [EXCLUDE ...]]
                         [directory]
talmox-vigil hook: error: argument -t/--threshold: invalid float value: 'abc'
)~"},
    {Kind::Tv, 80, {"hook", "--strict=yes"}, 2, R"~()~", R"~()~", R"~(usage: talmox-vigil hook [-h] [-t THRESHOLD] [--strict]
                         [--exclude [EXCLUDE ...]]
                         [directory]
talmox-vigil hook: error: argument --strict: ignored explicit argument 'yes'
)~"},
    {Kind::Tv, 80, {"hook", "--=1"}, 2, R"~()~", R"~()~", R"~(usage: talmox-vigil hook [-h] [-t THRESHOLD] [--strict]
                         [--exclude [EXCLUDE ...]]
                         [directory]
talmox-vigil hook: error: ambiguous option: --=1 could match --help, --threshold, --strict, --exclude
)~"},
    {Kind::Tv, 80, {"hook", "--exclude", "a", "-t", "5", "dir"}, -1, R"~({'command': 'hook', 'directory': 'dir', 'threshold': 5.0, 'strict': False, 'exclude': ['a']})~", R"~()~", R"~()~"},
    {Kind::Tv, 80, {"hook", "-t", "5", "-t", "7", "--strict", "d"}, -1, R"~({'command': 'hook', 'directory': 'd', 'threshold': 7.0, 'strict': True, 'exclude': []})~", R"~()~", R"~()~"},
    {Kind::Tv, 80, {"trace", "--exclude", "x"}, 2, R"~()~", R"~()~", R"~(usage: talmox-vigil [-h] {lint,trace,hook,sync,help} ...
talmox-vigil: error: unrecognized arguments: --exclude
)~"},
    {Kind::Tv, 80, {"trace", "src"}, -1, R"~({'command': 'trace', 'directory': 'src'})~", R"~()~", R"~()~"},
    {Kind::Tv, 80, {"sync", "extra"}, 2, R"~()~", R"~()~", R"~(usage: talmox-vigil [-h] {lint,trace,hook,sync,help} ...
talmox-vigil: error: unrecognized arguments: extra
)~"},
    {Kind::Tv, 80, {"help", "x"}, 2, R"~()~", R"~()~", R"~(usage: talmox-vigil [-h] {lint,trace,hook,sync,help} ...
talmox-vigil: error: unrecognized arguments: x
)~"},
    {Kind::Tv, 80, {"foo"}, 2, R"~()~", R"~()~", R"~(usage: talmox-vigil [-h] {lint,trace,hook,sync,help} ...
talmox-vigil: error: argument command: invalid choice: 'foo' (choose from 'lint', 'trace', 'hook', 'sync', 'help')
)~"},
    {Kind::Tv, 80, {"lin"}, 2, R"~()~", R"~()~", R"~(usage: talmox-vigil [-h] {lint,trace,hook,sync,help} ...
talmox-vigil: error: argument command: invalid choice: 'lin' (choose from 'lint', 'trace', 'hook', 'sync', 'help')
)~"},
    {Kind::Tv, 80, {""}, 2, R"~()~", R"~()~", R"~(usage: talmox-vigil [-h] {lint,trace,hook,sync,help} ...
talmox-vigil: error: argument command: invalid choice: '' (choose from 'lint', 'trace', 'hook', 'sync', 'help')
)~"},
    {Kind::Tv, 80, {"--"}, 2, R"~()~", R"~()~", R"~(usage: talmox-vigil [-h] {lint,trace,hook,sync,help} ...
talmox-vigil: error: unrecognized arguments: --
)~"},
    {Kind::Tv, 80, {"-x", "lint"}, 2, R"~()~", R"~()~", R"~(usage: talmox-vigil [-h] {lint,trace,hook,sync,help} ...
talmox-vigil: error: unrecognized arguments: -x
)~"},
    {Kind::Tv, 80, {"-h"}, 0, R"~()~", R"~(usage: talmox-vigil [-h] {lint,trace,hook,sync,help} ...

Talmox-Vigil CLI: Automated, Developer-First Local Cloud Cost Tracing &
Linting

positional arguments:
  {lint,trace,hook,sync,help}
                        Available subcommands
    lint                Lint Terraform configs to estimate cloud cost
    trace               Trace application code for high-cost patterns
    hook                Pre-commit hook cost validator
    sync                Sync local pricing database with cloud provider
                        pricing APIs
    help                Show detailed usage instructions, tutorials, and
                        examples

options:
  -h, --help            show this help message and exit
)~", R"~()~"},
    {Kind::Tv, 80, {"--he", "lint"}, 0, R"~()~", R"~(usage: talmox-vigil [-h] {lint,trace,hook,sync,help} ...

Talmox-Vigil CLI: Automated, Developer-First Local Cloud Cost Tracing &
Linting

positional arguments:
  {lint,trace,hook,sync,help}
                        Available subcommands
    lint                Lint Terraform configs to estimate cloud cost
    trace               Trace application code for high-cost patterns
    hook                Pre-commit hook cost validator
    sync                Sync local pricing database with cloud provider
                        pricing APIs
    help                Show detailed usage instructions, tutorials, and
                        examples

options:
  -h, --help            show this help message and exit
)~", R"~()~"},
    {Kind::Tv, 80, {"lint", "-h"}, 0, R"~()~", R"~(usage: talmox-vigil lint [-h] [--exclude [EXCLUDE ...]] [directory]

positional arguments:
  directory             Terraform directory to parse

options:
  -h, --help            show this help message and exit
  --exclude [EXCLUDE ...]
                        Directories/paths to exclude from scanning
)~", R"~()~"},
    {Kind::Tv, 80, {"hook", "--help"}, 0, R"~()~", R"~(usage: talmox-vigil hook [-h] [-t THRESHOLD] [--strict]
                         [--exclude [EXCLUDE ...]]
                         [directory]

positional arguments:
  directory             Directory to scan

options:
  -h, --help            show this help message and exit
  -t THRESHOLD, --threshold THRESHOLD
                        Monthly cost warning threshold in USD
  --strict              Abort commit in non-interactive environment if
                        threshold exceeded
  --exclude [EXCLUDE ...]
                        Directories/paths to exclude from scanning
)~", R"~()~"},
    {Kind::Tv, 80, {"sync", "-h"}, 0, R"~()~", R"~(usage: talmox-vigil sync [-h]

options:
  -h, --help  show this help message and exit
)~", R"~()~"},
    {Kind::Tv, 40, {"-h"}, 0, R"~()~", R"~(usage: talmox-vigil [-h]
                    {lint,trace,hook,sync,help}
                    ...

Talmox-Vigil CLI: Automated,
Developer-First Local Cloud Cost
Tracing & Linting

positional arguments:
  {lint,trace,hook,sync,help}
                  Available
                  subcommands
    lint          Lint Terraform
                  configs to estimate
                  cloud cost
    trace         Trace application
                  code for high-cost
                  patterns
    hook          Pre-commit hook cost
                  validator
    sync          Sync local pricing
                  database with cloud
                  provider pricing
                  APIs
    help          Show detailed usage
                  instructions,
                  tutorials, and
                  examples

options:
  -h, --help      show this help
                  message and exit
)~", R"~()~"},
    {Kind::Tv, 40, {"hook", "-h"}, 0, R"~()~", R"~(usage: talmox-vigil hook [-h]
                         [-t THRESHOLD]
                         [--strict]
                         [--exclude [EXCLUDE ...]]
                         [directory]

positional arguments:
  directory       Directory to scan

options:
  -h, --help      show this help
                  message and exit
  -t THRESHOLD, --threshold THRESHOLD
                  Monthly cost warning
                  threshold in USD
  --strict        Abort commit in non-
                  interactive
                  environment if
                  threshold exceeded
  --exclude [EXCLUDE ...]
                  Directories/paths to
                  exclude from
                  scanning
)~", R"~()~"},
    {Kind::Tv, 30, {"hook", "-t", "x"}, 2, R"~()~", R"~()~", R"~(usage: talmox-vigil hook
       [-h] [-t THRESHOLD]
       [--strict]
       [--exclude [EXCLUDE ...]]
       [directory]
talmox-vigil hook: error: argument -t/--threshold: invalid float value: 'x'
)~"},
    {Kind::Hook, 80, {}, -1, R"~({'directory': '.', 'threshold': 100.0, 'strict': False, 'exclude': []})~", R"~()~", R"~()~"},
    {Kind::Hook, 80, {"--exclude", "a", "b"}, -1, R"~({'directory': '.', 'threshold': 100.0, 'strict': False, 'exclude': ['a', 'b']})~", R"~()~", R"~()~"},
    {Kind::Hook, 80, {"dir", "--strict", "-t", "0"}, -1, R"~({'directory': 'dir', 'threshold': 0.0, 'strict': True, 'exclude': []})~", R"~()~", R"~()~"},
    {Kind::Hook, 80, {"-t", "1,5"}, 2, R"~()~", R"~()~", R"~(usage: talmox-vigil-hook [-h] [-t THRESHOLD] [--strict]
                         [--exclude [EXCLUDE ...]]
                         [directory]
talmox-vigil-hook: error: argument -t/--threshold: invalid float value: '1,5'
)~"},
    {Kind::Hook, 80, {"-h"}, 0, R"~()~", R"~(usage: talmox-vigil-hook [-h] [-t THRESHOLD] [--strict]
                         [--exclude [EXCLUDE ...]]
                         [directory]

Talmox-Vigil pre-commit cost linter hook.

positional arguments:
  directory             Directory to scan (default: current directory)

options:
  -h, --help            show this help message and exit
  -t THRESHOLD, --threshold THRESHOLD
                        Monthly cost warning threshold in USD (default:
                        $100.00)
  --strict              Fail in non-interactive mode if threshold is exceeded
  --exclude [EXCLUDE ...]
                        Directories/paths to exclude from scanning
)~", R"~()~"},
    {Kind::Hook, 50, {"-h"}, 0, R"~()~", R"~(usage: talmox-vigil-hook [-h] [-t THRESHOLD]
                         [--strict]
                         [--exclude [EXCLUDE ...]]
                         [directory]

Talmox-Vigil pre-commit cost linter hook.

positional arguments:
  directory             Directory to scan
                        (default: current
                        directory)

options:
  -h, --help            show this help message
                        and exit
  -t THRESHOLD, --threshold THRESHOLD
                        Monthly cost warning
                        threshold in USD
                        (default: $100.00)
  --strict              Fail in non-interactive
                        mode if threshold is
                        exceeded
  --exclude [EXCLUDE ...]
                        Directories/paths to
                        exclude from scanning
)~", R"~()~"},
    {Kind::Tv, 43, {"-h"}, 0, R"~()~", R"~(usage: talmox-vigil [-h]
                    {lint,trace,hook,sync,help}
                    ...

Talmox-Vigil CLI: Automated, Developer-
First Local Cloud Cost Tracing & Linting

positional arguments:
  {lint,trace,hook,sync,help}
                     Available
                     subcommands
    lint             Lint Terraform
                     configs to estimate
                     cloud cost
    trace            Trace application
                     code for high-cost
                     patterns
    hook             Pre-commit hook cost
                     validator
    sync             Sync local pricing
                     database with cloud
                     provider pricing
                     APIs
    help             Show detailed usage
                     instructions,
                     tutorials, and
                     examples

options:
  -h, --help         show this help
                     message and exit
)~", R"~()~"},
    {Kind::Tv, 20, {"hook", "-h"}, 0, R"~()~", R"~(usage: talmox-vigil hook
       [-h]
       [-t THRESHOLD]
       [--strict]
       [--exclude [EXCLUDE ...]]
       [directory]

positional arguments:
  directory
    Directory to
    scan

options:
  -h, --help
    show this help
    message and
    exit
  -t THRESHOLD, --threshold THRESHOLD
    Monthly cost
    warning
    threshold in
    USD
  --strict
    Abort commit
    in non-
    interactive
    environment if
    threshold
    exceeded
  --exclude [EXCLUDE ...]
    Directories/pa
    ths to exclude
    from scanning
)~", R"~()~"},
    {Kind::Hook, 12, {"-h"}, 0, R"~()~", R"~(usage: talmox-vigil-hook
       [-h]
       [-t THRESHOLD]
       [--strict]
       [--exclude [EXCLUDE ...]]
       [directory]

Talmox-
Vigil pre-
commit cost
linter
hook.

positional arguments:
  directory
    Directory
    to scan
    (default:
    current
    directory)

options:
  -h, --help
    show this
    help
    message and
    exit
  -t THRESHOLD, --threshold THRESHOLD
    Monthly
    cost
    warning
    threshold
    in USD
    (default:
    $100.00)
  --strict
    Fail in
    non-
    interactive
    mode if
    threshold
    is exceeded
  --exclude [EXCLUDE ...]
    Directories
    /paths to
    exclude
    from
    scanning
)~", R"~()~"},
};

// Value-parameterized fixture: each kCases row becomes its own test.
class ArgparseTable : public ::testing::TestWithParam<Case> {};

TEST_P(ArgparseTable, BehavesLikePythonArgparse) {
  const Case& c = GetParam();
  ap::Parser p = c.kind == Kind::Tv ? tv_parser() : hook_parser();
  // Set before parsing because both the help on stdout and the usage line in errors wrap at this
  // width. At 40 columns the formatter width is 38 and 0.75 × 38 = 28.5, so the 24 characters of
  // "usage: talmox-vigil hook" fit and continuations indent by 25.
  p.set_columns(c.columns);
  // The Outcome carries values only after a successful parse; status holds the exit code (0 after
  // help, 2 after an error), and out and err hold what would have been printed.
  ap::Outcome o = p.parse(c.args);
  if (c.status == -1) {
    // ASSERT ends the row here, showing err, so the dereference below never runs on an empty
    // optional.
    ASSERT_TRUE(o.values.has_value()) << o.err;
    // Renders the values with Python repr rules, so floats print as 150.0 or inf, booleans as
    // True/False and a missing subcommand as None; the expected key order is the order the
    // arguments were added, with 'command' first.
    EXPECT_EQ(tv::py::repr(tv::Value(*o.values)), c.values);
  } else {
    EXPECT_FALSE(o.values.has_value());
    EXPECT_EQ(o.status, c.status);
  }
  // Checked on every row, so parsed rows also prove that nothing was printed to either stream.
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(o.err, c.err);
}

// Rows carry no names, so tests are named by table index, starting at "case0".
std::string case_name(const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); }

INSTANTIATE_TEST_SUITE_P(Python311, ArgparseTable, ::testing::ValuesIn(kCases), case_name);

// Without an explicit width the layout follows COLUMNS as Python's int() reads
// it; a width far beyond any line must lay out unwrapped, not fall back to 80.
TEST(Argparse, WidthFromColumnsVariable) {
  // Expected help for a width beyond every line: the usage stays on one line and no help text
  // wraps, while the help column still stops at 24.
  const std::string wide = R"~(usage: talmox-vigil-hook [-h] [-t THRESHOLD] [--strict] [--exclude [EXCLUDE ...]] [directory]

Talmox-Vigil pre-commit cost linter hook.

positional arguments:
  directory             Directory to scan (default: current directory)

options:
  -h, --help            show this help message and exit
  -t THRESHOLD, --threshold THRESHOLD
                        Monthly cost warning threshold in USD (default: $100.00)
  --strict              Fail in non-interactive mode if threshold is exceeded
  --exclude [EXCLUDE ...]
                        Directories/paths to exclude from scanning
)~";
  // Expected for COLUMNS " 6_0 ", which int() reads as 60 after stripping spaces and dropping the
  // underscore between digits. The formatter width is 58 and help starts at column 24, leaving 34
  // columns: "Directory to scan (default:" is 27 and adding " current" would make 35, so "current
  // directory)" moves down.
  const std::string sixty = R"~(usage: talmox-vigil-hook [-h] [-t THRESHOLD] [--strict]
                         [--exclude [EXCLUDE ...]]
                         [directory]

Talmox-Vigil pre-commit cost linter hook.

positional arguments:
  directory             Directory to scan (default:
                        current directory)

options:
  -h, --help            show this help message and exit
  -t THRESHOLD, --threshold THRESHOLD
                        Monthly cost warning threshold in
                        USD (default: $100.00)
  --strict              Fail in non-interactive mode if
                        threshold is exceeded
  --exclude [EXCLUDE ...]
                        Directories/paths to exclude from
                        scanning
)~";
  // The 26-digit value does not fit a 64-bit integer and is still expected to give the same layout
  // as 100000.
  const std::pair<const char*, const std::string*> cases[] = {
      {"100000", &wide},
      {"10000000000000000000000000", &wide},
      {" 6_0 ", &sixty},
  };
  // The text is copied into old because a later setenv may overwrite the storage getenv returned.
  const char* saved = std::getenv("COLUMNS");
  const std::string old = saved ? saved : "";
  for (const auto& [columns, expected] : cases) {
    // The flag 1 replaces any value already set; the parser is built afresh and set_columns is
    // never called, so format_help takes its width from COLUMNS.
    setenv("COLUMNS", columns, 1);
    EXPECT_EQ(hook_parser().format_help(), *expected) << "COLUMNS=" << columns;
  }
  // Restoring or removing COLUMNS keeps the width set here from reaching tests that run later.
  if (saved) {
    setenv("COLUMNS", old.c_str(), 1);
  } else {
    unsetenv("COLUMNS");
  }
}

// prog_name keeps what follows the last '/', and a name without one comes back unchanged.
TEST(Argparse, ProgNameIsLastPathComponent) {
  EXPECT_EQ(ap::prog_name("/usr/local/bin/talmox-vigil"), "talmox-vigil");
  EXPECT_EQ(ap::prog_name("talmox-vigil"), "talmox-vigil");
}

// A flag without a leading dash and an argument with neither name nor flags throw
// std::invalid_argument; add_subcommand on a parser that never called add_subcommands throws
// std::logic_error.
TEST(Argparse, RejectsMalformedOptionTable) {
  ap::Parser p("prog");
  EXPECT_THROW(p.add_argument({.flags = {"x"}}), std::invalid_argument);
  EXPECT_THROW(p.add_argument({.nargs = ap::Nargs::Optional}), std::invalid_argument);
  EXPECT_THROW(p.add_subcommand("a", "b"), std::logic_error);
}

}  // namespace
