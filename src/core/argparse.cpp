/*
 * Reimplements the parsing and the help text of Python's argparse for this program. Parser::Impl
 * keeps the registered actions in order, and usage and help are formatted from them with
 * textwrap-style wrapping, sized by set_columns, COLUMNS or the terminal. Parsing turns each word
 * into one letter of a pattern string and matches regexes against it to decide how many words each
 * action takes; a subcommand starts a nested Run on its own parser and merges that parser's values
 * back. Internal exceptions carry help requests and usage errors up to Parser::parse, which
 * returns them as an Outcome with status 0 or 2.
 */
#include "core/argparse.hpp"

#include <sys/ioctl.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <utility>

#include "core/console.hpp"
#include "core/pytext.hpp"
#include "core/regex.hpp"
#include "core/utf8.hpp"

namespace tv::argparse {

namespace {

// Help text shown for the built-in -h/--help action, whose own help field stays empty.
constexpr const char* kHelpText = "show this help message and exit";

// One registered argument, built by add_argument or add_subcommands; the formatter and the parse
// both read these same records.
struct ActionDef {
  std::vector<std::string> flags;
  std::string dest;  // empty for the help action (nothing stored)
  Nargs nargs = Nargs::One;
  bool parser_nargs = false;  // the subcommand action: a name and everything after it
  Type type = Type::Text;
  Action action = Action::Store;
  // Seeded into the namespace before parsing; a string default of a non-Text type is converted
  // only after parsing, and only when the action never ran.
  Value default_value;
  std::string help;
  std::string metavar;
  bool is_help = false;
  bool required = false;
  // Subcommand action only: names and help texts, in order.
  std::vector<std::pair<std::string, std::string>> choices;

  bool positional() const { return flags.empty(); }
};

}  // namespace

// actions keeps registration order, which fixes the order of usage, help and positional matching;
// the constructor puts the help action at index 0.
struct Parser::Impl {
  std::string prog;
  std::string description;
  std::optional<int> columns;
  std::vector<ActionDef> actions;
  // Index of the subcommand action in actions, or -1 before add_subcommands; an index stays valid
  // as the vector grows, where a pointer would not.
  int subcommand_action = -1;
  std::string subcommand_prog_prefix;
  std::vector<std::pair<std::string, std::unique_ptr<Parser>>> subparsers;

  // Exact match only; abbreviations are resolved later by option_tuples.
  const ActionDef* find_flag(std::string_view s) const {
    for (const auto& a : actions)
      for (const auto& f : a.flags)
        if (f == s) return &a;
    return nullptr;
  }
  const Impl* find_subparser(std::string_view name) const {
    for (const auto& [n, p] : subparsers)
      if (n == name) return p->impl_.get();
    return nullptr;
  }
};

namespace {

using Impl = Parser::Impl;

// A usage error to be reported by the parser that found it.
struct Failure {
  // The parser whose usage line and prog prefix the error message.
  const Impl* parser;
  std::string message;
};
// -h/--help was met: print that parser's help and stop.
struct HelpRequested {
  const Impl* parser;
};
// An error tied to one argument; the parser running the parse reports it.
struct ArgumentError {
  // Caught wherever a Run is started and rethrown as a Failure for that run's parser, so the usage
  // printed belongs to the parser that met the argument.
  std::string message;
};

// Example: flags {"-h", "--help"} give "-h/--help"; a positional falls back to its metavar, then
// to its dest.
std::string action_name(const ActionDef& a) {
  if (!a.flags.empty()) return py::join(a.flags, "/");
  if (!a.metavar.empty()) return a.metavar;
  return a.dest;
}

[[noreturn]] void argument_error(const ActionDef& a, const std::string& msg) {
  throw ArgumentError{"argument " + action_name(a) + ": " + msg};
}

// ---------------------------------------------------------------- width

int terminal_columns() {
  // COLUMNS wins when it parses to a positive number; "0", a negative or unparsable text falls
  // through to the TIOCGWINSZ query on stdout, and 80 is the last resort.
  int columns = 0;
  if (const char* env = std::getenv("COLUMNS")) {
    // Any width beyond the longest line lays out alike, so a huge value is capped.
    constexpr int64_t kWidest = 1 << 20;
    int64_t v = 0;
    switch (py::parse_int(env, v)) {
      case py::IntStatus::Ok: columns = v > 0 ? static_cast<int>(std::min(v, kWidest)) : 0; break;
      // On overflow a leading minus means a negative value, treated like any non-positive width; a
      // positive overflow gets the cap.
      case py::IntStatus::Overflow: columns = py::startswith(py::strip(env), "-") ? 0 : static_cast<int>(kWidest); break;
      case py::IntStatus::Invalid: break;
    }
  }
  if (columns <= 0) {
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) columns = ws.ws_col;
  }
  if (columns <= 0) columns = 80;
  return columns;
}

// ---------------------------------------------------------------- text wrapping

bool is_word_char(char32_t c) {  // Python's \w
  // ASCII takes a fast path; other code points count as word characters when their Unicode
  // category is a letter or a number.
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  switch (cat) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}
// Word characters without the decimal digits, so "_" counts as a letter here.
bool is_letter(char32_t c) {  // [^\d\W]
  if (!is_word_char(c)) return false;
  if (c < 0x80) return !(c >= '0' && c <= '9');
  return utf8proc_category(static_cast<utf8proc_int32_t>(c)) != UTF8PROC_CATEGORY_ND;
}
// Characters that may stand right before an em-dash ("--") for it to split off.
bool is_word_punct(char32_t c) {
  return is_word_char(c) || c == '!' || c == '"' || c == '\'' || c == '&' || c == '.' || c == ',' || c == '?';
}

// Splits one run of non-blank characters the way textwrap does: after a hyphen
// inside a word ("Developer-" "First") and before an em-dash ("--").
void split_word(const std::u32string& t, size_t begin, size_t end, std::vector<std::u32string>& out) {
  // Reads past the end of t as 0, which is no letter, so the look-behind and look-ahead tests need
  // no bounds checks.
  auto at = [&](size_t i) -> char32_t { return i < t.size() ? t[i] : 0; };
  auto dash_run_then_word = [&](size_t p) {  // (?=-{2,}\w)
    size_t q = p;
    while (q < end && t[q] == '-') ++q;
    return q - p >= 2 && q < end && is_word_char(t[q]);
  };
  size_t start = begin;
  while (start < end) {
    // Em-dash chunk at the start: (?<=wp)-{2,}(?=\w)
    if (t[start] == '-' && start > 0 && is_word_punct(t[start - 1])) {
      size_t q = start;
      while (q < end && t[q] == '-') ++q;
      if (q - start >= 2 && q < end && is_word_char(t[q])) {
        out.emplace_back(t.substr(start, q - start));
        start = q;
        continue;
      }
    }
    size_t cut = end;
    for (size_t p = start + 1; p < end; ++p) {
      // hyphenated word: the hyphen at p-1 ends the chunk
      size_t h = p - 1;
      // A hyphen ends the chunk only with two letters (or letter-hyphen-letter) behind it and the
      // same pattern ahead. Example: "Developer-First" yields "Developer-" and "First", while
      // "x-y" stays whole because one letter behind is not enough.
      if (t[h] == '-' && h >= start + 1) {
        bool behind = (h >= 2 && is_letter(at(h - 2)) && is_letter(at(h - 1))) ||
                      (h >= 3 && is_letter(at(h - 3)) && at(h - 2) == '-' && is_letter(at(h - 1)));
        bool ahead = p < end && is_letter(at(p)) &&
                     ((p + 1 < end && is_letter(at(p + 1))) ||
                      (p + 2 < end && at(p + 1) == '-' && is_letter(at(p + 2))));
        if (behind && ahead) {
          cut = p;
          break;
        }
      }
      // em-dash following: (?<=wp)(?=-{2,}\w)
      if (is_word_punct(t[p - 1]) && dash_run_then_word(p)) {
        cut = p;
        break;
      }
    }
    out.emplace_back(t.substr(start, cut - start));
    start = cut;
  }
}

// Python's re.sub(r'\s+', ' ', text, flags=re.ASCII).strip()
std::u32string collapse_ws(std::string_view text) {
  std::u32string in = utf8::to_u32(text), out;
  bool in_ws = false;
  for (char32_t c : in) {
    bool ws = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (ws) {
      if (!in_ws) out.push_back(' ');
      in_ws = true;
    } else {
      out.push_back(c);
      in_ws = false;
    }
  }
  // Stripping afterwards drops the single space that a leading or trailing blank run collapsed to.
  return utf8::to_u32(py::strip(utf8::from_u32(out)));
}

// textwrap.wrap(text, width) for text whose blanks are single spaces.
std::vector<std::string> wrap(const std::u32string& text, size_t width_in, const std::string& indent = {}) {
  std::vector<std::u32string> chunks;
  for (size_t i = 0; i < text.size();) {
    size_t j = i;
    if (text[i] == ' ') {
      while (j < text.size() && text[j] == ' ') ++j;
      chunks.emplace_back(text.substr(i, j - i));
    } else {
      while (j < text.size() && text[j] != ' ') ++j;
      split_word(text, i, j, chunks);
    }
    i = j;
  }
  // Reversed so that back() is the next chunk and can be taken off with pop_back.
  std::reverse(chunks.begin(), chunks.end());
  std::vector<std::string> lines;
  const size_t indent_len = py::len(indent);
  auto blank = [](const std::u32string& s) { return !s.empty() && s.find_first_not_of(U' ') == std::u32string::npos; };
  while (!chunks.empty()) {
    std::vector<std::u32string> cur;
    size_t cur_len = 0;
    // A prefix of the indent's length is reserved on every line.
    size_t width = width_in > indent_len ? width_in - indent_len : 0;
    // A space chunk is dropped when it would start any line but the first.
    if (blank(chunks.back()) && !lines.empty()) chunks.pop_back();
    while (!chunks.empty()) {
      size_t l = chunks.back().size();
      if (cur_len + l <= width) {
        cur_len += l;
        cur.push_back(std::move(chunks.back()));
        chunks.pop_back();
      } else {
        break;
      }
    }
    // A chunk longer than the whole width is broken: the line takes as much as fits, ending after
    // the last hyphen in that span when it has something besides hyphens before it. Example: width
    // 10 and the chunk "abcdefghijklmn" give the line "abcdefghij", and "klmn" waits for the next
    // line.
    if (!chunks.empty() && chunks.back().size() > width) {
      // A width below one still moves one character per pass, so the loop always makes progress.
      size_t space_left = width < 1 ? 1 : width - cur_len;
      std::u32string& chunk = chunks.back();
      size_t end = space_left;
      if (chunk.size() > space_left) {
        size_t hyphen = chunk.rfind(U'-', space_left == 0 ? 0 : space_left - 1);
        if (hyphen != std::u32string::npos && hyphen >= space_left) hyphen = std::u32string::npos;
        if (hyphen != std::u32string::npos && hyphen > 0 &&
            chunk.substr(0, hyphen).find_first_not_of(U'-') != std::u32string::npos)
          end = hyphen + 1;
      }
      cur.push_back(chunk.substr(0, end));
      chunk.erase(0, end);
      cur_len = 0;
      for (auto& c : cur) cur_len += c.size();
    }
    // A trailing space chunk is never printed at a line's end.
    if (!cur.empty() && blank(cur.back())) cur.pop_back();
    if (!cur.empty()) {
      std::u32string line;
      for (auto& c : cur) line += c;
      lines.push_back(indent + utf8::from_u32(line));
    }
  }
  return lines;
}

// ---------------------------------------------------------------- formatting

std::string metavar_of(const ActionDef& a) {
  // Order of choice: explicit metavar, then "{a,b}" listing the subcommand names, then dest, which
  // is upper-cased for options, so dest max_cost shows as MAX_COST.
  if (!a.metavar.empty()) return a.metavar;
  if (!a.choices.empty()) {
    std::vector<std::string> names;
    for (const auto& c : a.choices) names.push_back(c.first);
    return "{" + py::join(names, ",") + "}";
  }
  return a.positional() ? a.dest : py::upper(a.dest);
}

std::string format_args(const ActionDef& a) {
  std::string m = metavar_of(a);
  // The subcommand takes a name and everything after it, shown as "NAME ...".
  if (a.parser_nargs) return m + " ...";
  switch (a.nargs) {
    case Nargs::One: return m;
    case Nargs::Optional: return "[" + m + "]";
    case Nargs::ZeroOrMore: return "[" + m + " ...]";
    case Nargs::Zero: return {};
  }
  return m;
}

std::string invocation(const ActionDef& a) {
  if (a.positional()) return metavar_of(a);
  // Flags show only their option strings ("-h, --help"); value options repeat the value for each
  // string, as in "-t T, --threshold T".
  if (a.nargs == Nargs::Zero) return py::join(a.flags, ", ");
  std::string args = format_args(a);
  std::vector<std::string> parts;
  for (const auto& f : a.flags) parts.push_back(f + " " + args);
  return py::join(parts, ", ");
}

std::string usage_part(const ActionDef& a) {
  if (a.positional()) return format_args(a);
  // Usage uses only the first option string; optional arguments get brackets, e.g. "[-h]".
  std::string part = a.nargs == Nargs::Zero ? a.flags[0] : a.flags[0] + " " + format_args(a);
  return a.required ? part : "[" + part + "]";
}

// Python's re.findall(r'\(.*?\)+(?=\s|$)|\[.*?\]+(?=\s|$)|\S+', text)
std::vector<std::string> usage_tokens(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < text.size()) {
    if (is_ws(text[i])) {
      ++i;
      continue;
    }
    size_t end = std::string::npos;
    // A bracketed or parenthesised group stays one token even when it holds spaces, so "[--out
    // OUT]" is never split across usage lines.
    if (text[i] == '(' || text[i] == '[') {
      char close = text[i] == '(' ? ')' : ']';
      for (size_t k = i + 1; k < text.size(); ++k) {
        if (text[k] == '\n') break;  // '.' does not cross a line break
        if (text[k] != close) continue;
        size_t m = k;
        while (m < text.size() && text[m] == close) ++m;
        if (m == text.size() || is_ws(text[m])) {
          end = m;
          break;
        }
      }
    }
    if (end == std::string::npos) {
      end = i;
      while (end < text.size() && !is_ws(text[end])) ++end;
    }
    out.push_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

// set_columns wins over the environment and the terminal; two columns are kept free, so 80 lays
// out at 78.
int width_of(const Impl& p) { return (p.columns ? *p.columns : terminal_columns()) - 2; }

std::string usage_body(const Impl& p, int width) {
  std::vector<std::string> opt, pos;
  for (const auto& a : p.actions) (a.positional() ? pos : opt).push_back(usage_part(a));
  std::string opt_usage = py::join(opt, " "), pos_usage = py::join(pos, " ");
  std::string action_usage = opt_usage;
  if (!pos_usage.empty()) action_usage += (action_usage.empty() ? "" : " ") + pos_usage;
  std::string usage = action_usage.empty() ? p.prog : (p.prog.empty() ? action_usage : p.prog + " " + action_usage);
  const std::string prefix = "usage: ";
  const int text_width = width;
  // When "usage: " plus the whole line fits, no wrapping is done.
  if (static_cast<int>(prefix.size() + py::len(usage)) <= text_width) return usage;

  auto opt_parts = usage_tokens(opt_usage), pos_parts = usage_tokens(pos_usage);
  auto get_lines = [&](const std::vector<std::string>& parts, const std::string& indent, bool with_prefix) {
    std::vector<std::string> lines, line;
    // Starts one below the prefix or indent width because every part adds its length plus one for
    // the joining space.
    long line_len = with_prefix ? static_cast<long>(prefix.size()) - 1 : static_cast<long>(indent.size()) - 1;
    for (const auto& part : parts) {
      long plen = static_cast<long>(py::len(part));
      if (line_len + 1 + plen > text_width && !line.empty()) {
        lines.push_back(indent + py::join(line, " "));
        line.clear();
        line_len = static_cast<long>(indent.size()) - 1;
      }
      line.push_back(part);
      line_len += plen + 1;
    }
    if (!line.empty()) lines.push_back(indent + py::join(line, " "));
    // The first line loses its indent because "usage: " is printed in its place.
    if (with_prefix && !lines.empty()) lines[0] = lines[0].substr(indent.size());
    return lines;
  };
  std::vector<std::string> lines;
  const double prog_len = static_cast<double>(prefix.size() + py::len(p.prog));
  // When prefix and prog take at most three quarters of the width (58.5 at width 78), continuation
  // lines align just past the prog name; otherwise prog gets its own line and the parts are
  // indented by the prefix width only.
  if (prog_len <= 0.75 * text_width) {
    std::string indent(prefix.size() + py::len(p.prog) + 1, ' ');
    if (!opt_parts.empty()) {
      std::vector<std::string> parts{p.prog};
      parts.insert(parts.end(), opt_parts.begin(), opt_parts.end());
      lines = get_lines(parts, indent, true);
      auto more = get_lines(pos_parts, indent, false);
      lines.insert(lines.end(), more.begin(), more.end());
    } else if (!pos_parts.empty()) {
      std::vector<std::string> parts{p.prog};
      parts.insert(parts.end(), pos_parts.begin(), pos_parts.end());
      lines = get_lines(parts, indent, true);
    } else {
      lines = {p.prog};
    }
  } else {
    std::string indent(prefix.size(), ' ');
    std::vector<std::string> parts = opt_parts;
    parts.insert(parts.end(), pos_parts.begin(), pos_parts.end());
    lines = get_lines(parts, indent, false);
    // If everything does not fit on one line, options and positionals each start on lines of their
    // own.
    if (lines.size() > 1) {
      lines = get_lines(opt_parts, indent, false);
      auto more = get_lines(pos_parts, indent, false);
      lines.insert(lines.end(), more.begin(), more.end());
    }
    lines.insert(lines.begin(), p.prog);
  }
  return py::join(lines, "\n");
}

std::string spaces(size_t n) { return std::string(n, ' '); }

std::string format_action(const std::string& header, const std::string& help, int indent,
                          int help_position, int width, const std::vector<std::pair<std::string, std::string>>* subs) {
  // Help text keeps at least 11 columns however narrow the width.
  const int help_width = std::max(width - help_position, 11);
  // The two subtracted columns are the gap between the header and its help.
  const int action_width = help_position - indent - 2;
  std::string out;
  int indent_first = 0;
  bool header_newline = false;
  // A header too wide for its column puts the help on the next line, starting at help_position.
  if (help.empty()) {
    out = spaces(indent) + header + "\n";
    header_newline = true;
  } else if (static_cast<int>(py::len(header)) <= action_width) {
    out = spaces(indent) + py::ljust(header, action_width) + "  ";
  } else {
    out = spaces(indent) + header + "\n";
    indent_first = help_position;
    header_newline = true;
  }
  // Help made only of whitespace is treated as no help at all.
  if (!help.empty() && !py::strip(help).empty()) {
    auto lines = wrap(collapse_ws(help), static_cast<size_t>(help_width));
    if (!lines.empty()) {
      out += spaces(indent_first) + lines[0] + "\n";
      for (size_t i = 1; i < lines.size(); ++i) out += spaces(help_position) + lines[i] + "\n";
    }
  } else if (!header_newline) {
    out += "\n";
  }
  // Subcommand names are listed under their action, two columns further in, in registration order.
  if (subs) {
    for (const auto& [name, sub_help] : *subs) {
      out += format_action(name, sub_help, indent + 2, help_position, width, nullptr);
    }
  }
  return out;
}

std::string help_text(const Impl& p, int width) {
  // Help starts at column 24 at most and at column 4 at least.
  const int max_help_position = std::min(24, std::max(width - 20, 4));
  // Longest invocation, with the section's indent of two.
  size_t max_len = 0;
  for (const auto& a : p.actions) {
    size_t l = py::len(invocation(a));
    for (const auto& c : a.choices) l = std::max(l, py::len(c.first));
    max_len = std::max(max_len, l + 2);
  }
  // Example: longest invocation "-h, --help" (10) gives max_len 12 and a help_position of min(14,
  // 24) = 14.
  const int help_position = std::min(static_cast<int>(max_len) + 2, max_help_position);

  std::string text = "usage: " + usage_body(p, width) + "\n\n";
  if (!p.description.empty()) {
    auto u = collapse_ws(p.description);
    auto lines = wrap(u, static_cast<size_t>(std::max(width, 11)));
    text += py::join(lines, "\n") + "\n\n";
  }
  auto section = [&](const char* heading, bool positional) {
    std::string items;
    for (const auto& a : p.actions) {
      if (a.positional() != positional) continue;
      items += format_action(invocation(a), a.is_help ? kHelpText : a.help, 2, help_position, width,
                             a.choices.empty() ? nullptr : &a.choices);
    }
    if (items.empty()) return;
    text += std::string("\n") + heading + ":\n" + items + "\n";
  };
  section("positional arguments", true);
  section("options", false);
  // Collapse runs of blank lines, strip line breaks at both ends.
  std::string collapsed;
  size_t nl = 0;
  for (char c : text) {
    if (c == '\n') {
      ++nl;
      continue;
    }
    // Runs of newlines shrink to at most two, one blank line; trailing newlines are never
    // appended, so the result ends with exactly the one newline added below.
    if (nl) collapsed.append(std::min<size_t>(nl, 2), '\n');
    nl = 0;
    collapsed.push_back(c);
  }
  size_t first = collapsed.find_first_not_of('\n');
  collapsed = first == std::string::npos ? std::string() : collapsed.substr(first);
  return collapsed + "\n";
}

// ---------------------------------------------------------------- parsing

struct OptionTuple {
  const ActionDef* action = nullptr;
  std::string option_string;
  std::optional<std::string> explicit_arg;
};

bool looks_negative(std::string_view s) {  // ^-\d+$|^-\d*\.\d+$
  // Examples: "-5" and "-.5" match, "-5x" does not.
  static const re::Regex kNeg(R"(^-\d+$|^-\d*\.\d+$)");
  return kNeg.match(s).has_value();
}

std::vector<OptionTuple> option_tuples(const Impl& p, const std::string& arg) {
  std::vector<OptionTuple> result;
  // A long option matches any flag it is a prefix of, so "--thr" finds "--threshold"; text after
  // "=" becomes the explicit value.
  if (arg.size() >= 2 && arg[0] == '-' && arg[1] == '-') {
    std::string prefix = arg;
    std::optional<std::string> explicit_arg;
    if (auto eq = arg.find('='); eq != std::string::npos) {
      prefix = arg.substr(0, eq);
      explicit_arg = arg.substr(eq + 1);
    }
    for (const auto& a : p.actions)
      for (const auto& f : a.flags)
        if (py::startswith(f, prefix)) result.push_back({&a, f, explicit_arg});
  } else {
    // A short option may carry its value directly ("-t150").
    std::string short_prefix = arg.substr(0, 2);  // two bytes: option strings are ASCII
    // The rest after two bytes is the attached value, e.g. "150" from "-t150", or the following
    // letters of a bundle such as "-vq".
    std::string short_explicit = arg.substr(std::min<size_t>(2, arg.size()));
    for (const auto& a : p.actions)
      for (const auto& f : a.flags) {
        if (f == short_prefix)
          result.push_back({&a, f, short_explicit});
        else if (py::startswith(f, arg))
          result.push_back({&a, f, std::nullopt});
      }
  }
  return result;
}

// nullopt: a positional word.
std::optional<OptionTuple> parse_optional(const Impl& p, const std::string& arg) {
  // Checks go from cheapest to broadest: exact flag, then "--flag=value", then prefix matches.
  if (arg.empty() || arg[0] != '-') return std::nullopt;
  if (const ActionDef* a = p.find_flag(arg)) return OptionTuple{a, arg, std::nullopt};
  if (arg.size() == 1) return std::nullopt;
  if (auto eq = arg.find('='); eq != std::string::npos) {
    std::string opt = arg.substr(0, eq);
    if (const ActionDef* a = p.find_flag(opt)) return OptionTuple{a, opt, arg.substr(eq + 1)};
  }
  auto tuples = option_tuples(p, arg);
  // Two or more prefix matches are an error rather than a guess.
  if (tuples.size() > 1) {
    std::vector<std::string> names;
    for (const auto& t : tuples) names.push_back(t.option_string);
    throw Failure{&p, "ambiguous option: " + arg + " could match " + py::join(names, ", ")};
  }
  if (tuples.size() == 1) return tuples[0];
  // A negative-looking number is a value unless some registered flag itself looks like a negative
  // number.
  if (looks_negative(arg)) {
    bool has_negative_options = false;
    for (const auto& a : p.actions)
      for (const auto& f : a.flags) has_negative_options |= looks_negative(f);
    if (!has_negative_options) return std::nullopt;
  }
  // A word containing a space is a value, not an option.
  if (arg.find(' ') != std::string::npos) return std::nullopt;
  // An option-shaped word that matches nothing; consume_optional files it as an extra.
  return OptionTuple{nullptr, arg, std::nullopt};
}

// 'A' is one argument word, 'O' an option word, '-' the "--" separator. Options drop the '-'
// parts, since a separator never belongs to an option's values; e.g. One becomes "(A)" for an
// option and "(-*A-*)" for a positional.
std::string nargs_pattern(const ActionDef& a) {
  std::string pat;
  if (a.parser_nargs) {
    pat = "(-*A[-AO]*)";
  } else {
    switch (a.nargs) {
      case Nargs::One: pat = "(-*A-*)"; break;
      case Nargs::Optional: pat = "(-*A?-*)"; break;
      case Nargs::ZeroOrMore: pat = "(-*[A-]*)"; break;
      case Nargs::Zero: pat = "(-*-*)"; break;
    }
  }
  if (!a.positional()) {
    pat = py::replace(pat, "-*", "");
    pat = py::replace(pat, "-", "");
  }
  return pat;
}

// The length of group 1 is the number of words the action takes; a Zero action's "()" always
// matches with length 0.
size_t match_argument(const ActionDef& a, std::string_view pattern) {
  re::Regex rx(nargs_pattern(a));
  auto m = rx.match(pattern);
  if (!m) {
    switch (a.nargs) {
      case Nargs::One: argument_error(a, "expected one argument");
      case Nargs::Optional: argument_error(a, "expected at most one argument");
      default: argument_error(a, "expected 0 arguments");
    }
  }
  return m->group(1).size();
}

// Float values go through py::parse_float; every other type keeps the text as given.
Value convert(const ActionDef& a, const std::string& s) {
  if (a.type == Type::Float) {
    auto v = py::parse_float(s);
    if (!v) argument_error(a, "invalid float value: " + py::repr_str(s));
    return Value(*v);
  }
  return Value(s);
}

// State of one parse over one parser's words; a subcommand gets a fresh Run of its own, so the
// state is never shared across parsers.
class Run {
 public:
  Run(const Impl& p, Map& ns) : p_(p), ns_(ns) {}

  std::vector<std::string> parse(std::vector<std::string> args);

 private:
  void take_action(const ActionDef& a, std::vector<std::string> args);
  size_t consume_optional(size_t start);
  size_t consume_positionals(size_t start);

  const Impl& p_;
  Map& ns_;
  std::vector<std::string> args_;
  // One letter per word of args_, in the scheme nargs_pattern uses.
  std::string pattern_;
  // Ordered, so lower_bound finds the next option at or after a word index.
  std::map<size_t, OptionTuple> option_indices_;
  // Positionals not yet used, in registration order; consumed from the front.
  std::vector<const ActionDef*> positionals_;
  // Actions that ran, checked at the end for required arguments and for defaults still to convert.
  std::vector<const ActionDef*> seen_;
  std::vector<std::string> extras_;
  std::vector<std::string> unrecognized_;  // left over by a subcommand's parser
};

void Run::take_action(const ActionDef& a, std::vector<std::string> args) {
  seen_.push_back(&a);
  // One "--" is removed from the words an action receives; the subcommand keeps it for its own
  // parser.
  if (!a.parser_nargs) {
    auto it = std::find(args.begin(), args.end(), "--");
    if (it != args.end()) args.erase(it);
  }
  // The help action is marked as seen before the parse stops for help.
  if (a.is_help) throw HelpRequested{&p_};
  if (a.action == Action::StoreTrue) {
    ns_.set(a.dest, Value(true));
    return;
  }
  // The first word names the subcommand; the rest is parsed by a nested Run over that subparser,
  // which starts from the subparser's own defaults.
  if (a.parser_nargs) {
    const std::string& name = args[0];
    const Impl* sub = p_.find_subparser(name);
    if (!sub) {
      std::vector<std::string> names;
      for (const auto& c : a.choices) names.push_back(py::repr_str(c.first));
      argument_error(a, "invalid choice: " + py::repr_str(name) + " (choose from " + py::join(names, ", ") + ")");
    }
    ns_.set(a.dest, Value(name));
    std::vector<std::string> rest(args.begin() + 1, args.end());
    const Impl& sp = *sub;
    Map sub_ns;
    for (const auto& sa : sp.actions)
      if (!sa.dest.empty() && !sub_ns.contains(sa.dest)) sub_ns.set(sa.dest, sa.default_value);
    std::vector<std::string> sub_extras;
    try {
      Run run(sp, sub_ns);
      sub_extras = run.parse(std::move(rest));
    } catch (const ArgumentError& e) {
      // Rethrown under the subparser, so the reported usage is the subcommand's.
      throw Failure{&sp, e.message};
    }
    // Subcommand values overwrite parent values of the same name.
    for (auto& [k, v] : sub_ns) ns_.set(k, std::move(v));
    unrecognized_.insert(unrecognized_.end(), sub_extras.begin(), sub_extras.end());
    return;
  }
  Value value;
  // Example: an Optional positional with no word takes its default, with a string default
  // converted (Float "1.5" becomes 1.5); one word converts to a scalar; any other count becomes a
  // list.
  if (args.empty() && a.nargs == Nargs::Optional) {
    value = a.default_value;
    if (value.is_str()) value = convert(a, std::as_const(value).as_str());
  } else if (args.empty() && a.nargs == Nargs::ZeroOrMore && a.positional()) {
    value = a.default_value.is_null() ? Value(List{}) : a.default_value;
  } else if (args.size() == 1 && (a.nargs == Nargs::One || a.nargs == Nargs::Optional)) {
    value = convert(a, args[0]);
  } else {
    List list;
    for (const auto& s : args) list.push_back(convert(a, s));
    value = Value(std::move(list));
  }
  ns_.set(a.dest, std::move(value));
}

size_t Run::consume_optional(size_t start) {
  OptionTuple t = option_indices_.at(start);
  const ActionDef* action = t.action;
  std::string option_string = t.option_string;
  std::optional<std::string> explicit_arg = t.explicit_arg;
  struct Pending {
    const ActionDef* action;
    std::vector<std::string> args;
  };
  std::vector<Pending> pending;
  size_t stop = start + 1;
  while (true) {
    // An unknown option-shaped word becomes an extra and only itself is consumed.
    if (!action) {
      extras_.push_back(args_[start]);
      return start + 1;
    }
    if (explicit_arg) {
      size_t count = match_argument(*action, "A");
      // Bundled single-dash flags: for "-vq", with both flags StoreTrue, -v is queued with no
      // value and the loop goes on with "-q" and whatever letters follow it.
      if (count == 0 && option_string[1] != '-' && !explicit_arg->empty()) {
        // Single-dash flags may be bundled: "-xy" is "-x -y".
        pending.push_back({action, {}});
        option_string = std::string("-") + (*explicit_arg)[0];
        std::optional<std::string> rest;
        if (explicit_arg->size() > 1) rest = explicit_arg->substr(1);
        if (const ActionDef* next = p_.find_flag(option_string)) {
          action = next;
          explicit_arg = rest;
        } else {
          // A following letter naming no flag makes the whole bundle fail.
          argument_error(*action, "ignored explicit argument " + py::repr_str(*explicit_arg));
        }
      } else if (count == 1) {
        // A value attached with "=" or directly, as in "-t150", is the only word the option takes.
        stop = start + 1;
        pending.push_back({action, {*explicit_arg}});
        break;
      } else {
        argument_error(*action, "ignored explicit argument " + py::repr_str(*explicit_arg));
      }
    } else {
      size_t from = start + 1;
      // With no attached value the option takes the following words that its pattern matches;
      // pattern "OAA" after a One option gives count 1, leaving the second word for positionals.
      size_t count = match_argument(*action, std::string_view(pattern_).substr(from));
      stop = from + count;
      pending.push_back({action, std::vector<std::string>(args_.begin() + from, args_.begin() + stop)});
      break;
    }
  }
  // Actions run only after the whole bundle is resolved, so a bad letter leaves none of them
  // applied.
  for (auto& pa : pending) take_action(*pa.action, std::move(pa.args));
  return stop;
}

size_t Run::consume_positionals(size_t start) {
  std::string_view selected = std::string_view(pattern_).substr(std::min(start, pattern_.size()));
  std::vector<size_t> counts;
  // Tries all remaining positionals first, then drops the last one until the joined patterns
  // match. Example: a One positional and a subcommand on "AAO" give group sizes 1 and 2, so the
  // subcommand also gets the option word.
  for (size_t i = positionals_.size(); i > 0; --i) {
    std::string pat;
    for (size_t k = 0; k < i; ++k) pat += nargs_pattern(*positionals_[k]);
    re::Regex rx(pat);
    if (auto m = rx.match(selected)) {
      for (size_t g = 1; g <= m->group_count(); ++g) counts.push_back(m->group(g).size());
      break;
    }
  }
  // A positional matched by an empty group still counts as used and takes an empty word list.
  std::vector<const ActionDef*> taken(positionals_.begin(), positionals_.begin() + counts.size());
  positionals_.erase(positionals_.begin(), positionals_.begin() + counts.size());
  for (size_t i = 0; i < counts.size(); ++i) {
    std::vector<std::string> a(args_.begin() + start, args_.begin() + start + counts[i]);
    start += counts[i];
    take_action(*taken[i], std::move(a));
  }
  return start;
}

std::vector<std::string> Run::parse(std::vector<std::string> args) {
  args_ = std::move(args);
  for (size_t i = 0; i < args_.size(); ++i) {
    if (args_[i] == "--") {
      pattern_ += '-';
      // Every word after the first "--" is an argument, even one starting with a dash.
      for (++i; i < args_.size(); ++i) pattern_ += 'A';
      break;
    }
    if (auto t = parse_optional(p_, args_[i])) {
      option_indices_[i] = *t;
      pattern_ += 'O';
    } else {
      pattern_ += 'A';
    }
  }
  for (const auto& a : p_.actions)
    if (a.positional()) positionals_.push_back(&a);

  size_t start = 0;
  const long max_option = option_indices_.empty() ? -1 : static_cast<long>(option_indices_.rbegin()->first);
  while (static_cast<long>(start) <= max_option) {
    // start never passes max_option inside the loop, so lower_bound always finds an option.
    size_t next_option = option_indices_.lower_bound(start)->first;
    if (start != next_option) {
      size_t end = consume_positionals(start);
      if (end > start) {
        start = end;
        continue;
      }
      start = end;
    }
    // Words that neither positionals nor the option took are kept as extras, and start jumps to
    // the option.
    if (!option_indices_.count(start)) {
      extras_.insert(extras_.end(), args_.begin() + start, args_.begin() + next_option);
      start = next_option;
    }
    start = consume_optional(start);
  }
  size_t stop = consume_positionals(start);
  // Words left after the last positionals are extras.
  extras_.insert(extras_.end(), args_.begin() + std::min(stop, args_.size()), args_.end());

  std::vector<std::string> missing;
  for (const auto& a : p_.actions) {
    if (std::find(seen_.begin(), seen_.end(), &a) != seen_.end()) continue;
    if (a.required) {
      missing.push_back(action_name(a));
    } else if (!a.dest.empty() && a.default_value.is_str() && a.type != Type::Text) {
      ns_.set(a.dest, convert(a, a.default_value.as_str()));
    }
  }
  if (!missing.empty()) throw Failure{&p_, "the following arguments are required: " + py::join(missing, ", ")};
  // A subcommand's leftovers come after the parent's own extras.
  extras_.insert(extras_.end(), unrecognized_.begin(), unrecognized_.end());
  return extras_;
}

}  // namespace

// ---------------------------------------------------------------- Parser

Parser::Parser(std::string prog, std::string description) : impl_(std::make_unique<Impl>()) {
  impl_->prog = std::move(prog);
  impl_->description = std::move(description);
  // Every parser starts with -h/--help at index 0.
  ActionDef help;
  help.flags = {"-h", "--help"};
  help.nargs = Nargs::Zero;
  help.is_help = true;
  impl_->actions.push_back(std::move(help));
}

Parser::~Parser() = default;
Parser::Parser(Parser&&) noexcept = default;
Parser& Parser::operator=(Parser&&) noexcept = default;

Parser& Parser::add_argument(Argument arg) {
  ActionDef a;
  a.flags = std::move(arg.flags);
  a.nargs = arg.nargs;
  a.type = arg.type;
  a.action = arg.action;
  a.default_value = std::move(arg.default_value);
  a.help = std::move(arg.help);
  a.metavar = std::move(arg.metavar);
  if (a.flags.empty()) {
    if (arg.name.empty()) throw std::invalid_argument("positional argument needs a name");
    a.dest = std::move(arg.name);
    if (a.nargs == Nargs::Zero) throw std::invalid_argument("positional argument cannot be a flag");
    // Only a One positional is required; Optional and ZeroOrMore may be left out.
    a.required = a.nargs == Nargs::One;
  } else {
    for (const auto& f : a.flags)
      if (f.size() < 2 || f[0] != '-' || f == "--") throw std::invalid_argument("bad option string: " + f);
    if (!arg.name.empty()) {
      a.dest = std::move(arg.name);
    } else {
      // dest comes from the first long flag, or else from the first flag: "--max-cost" gives
      // max_cost.
      std::string chosen = a.flags[0];
      for (const auto& f : a.flags)
        if (f.size() > 2 && f[1] == '-') {
          chosen = f;
          break;
        }
      chosen = py::lstrip_chars(chosen, "-");
      a.dest = py::replace(chosen, "-", "_");
    }
    if (a.nargs == Nargs::Optional) throw std::invalid_argument("optional values are for positionals only");
  }
  // StoreTrue forces Zero and a false default; any other action with Zero is rejected.
  if (a.action == Action::StoreTrue) {
    a.nargs = Nargs::Zero;
    if (a.default_value.is_null()) a.default_value = Value(false);
  } else if (a.nargs == Nargs::Zero) {
    throw std::invalid_argument("a flag needs Action::StoreTrue");
  }
  impl_->actions.push_back(std::move(a));
  return *this;
}

Parser& Parser::add_subcommands(std::string dest, std::string help, bool required) {
  if (impl_->subcommand_action >= 0) throw std::logic_error("only one group of subcommands");
  // The prefix includes the positionals registered so far, so a subcommand's prog reads like the
  // parent's usage up to its name.
  std::string prefix = impl_->prog;
  for (const auto& a : impl_->actions)
    if (a.positional()) prefix += " " + usage_part(a);
  impl_->subcommand_prog_prefix = prefix;
  ActionDef a;
  a.dest = std::move(dest);
  a.parser_nargs = true;
  a.help = std::move(help);
  a.required = required;
  impl_->subcommand_action = static_cast<int>(impl_->actions.size());
  impl_->actions.push_back(std::move(a));
  return *this;
}

Parser& Parser::add_subcommand(const std::string& name, std::string help) {
  if (impl_->subcommand_action < 0) throw std::logic_error("add_subcommands first");
  auto sub = std::make_unique<Parser>(impl_->subcommand_prog_prefix + " " + name);
  // A subparser inherits columns set before it was added; set_columns reaches later ones through
  // its loop.
  if (impl_->columns) sub->set_columns(*impl_->columns);
  impl_->actions[static_cast<size_t>(impl_->subcommand_action)].choices.emplace_back(name, std::move(help));
  impl_->subparsers.emplace_back(name, std::move(sub));
  return *impl_->subparsers.back().second;
}

void Parser::set_columns(int columns) {
  impl_->columns = columns;
  for (auto& [n, p] : impl_->subparsers) p->set_columns(columns);
}

std::string Parser::format_usage() const { return "usage: " + usage_body(*impl_, width_of(*impl_)) + "\n"; }

std::string Parser::format_help() const { return help_text(*impl_, width_of(*impl_)); }

Outcome Parser::parse(const std::vector<std::string>& args) const {
  Outcome outcome;
  const Impl* reporter = impl_.get();
  std::string message;
  try {
    Map ns;
    // Each dest starts at its default; the first action registered for a dest sets it.
    for (const auto& a : impl_->actions)
      if (!a.dest.empty() && !ns.contains(a.dest)) ns.set(a.dest, a.default_value);
    std::vector<std::string> extras;
    try {
      Run run(*impl_, ns);
      extras = run.parse(args);
    } catch (const ArgumentError& e) {
      throw Failure{impl_.get(), e.message};
    }
    // Leftover words are an error, never silently ignored.
    if (!extras.empty()) throw Failure{impl_.get(), "unrecognized arguments: " + py::join(extras, " ")};
    outcome.values = std::move(ns);
    return outcome;
  } catch (const HelpRequested& h) {
    outcome.status = 0;
    outcome.out = help_text(*h.parser, width_of(*h.parser));
    return outcome;
  } catch (const Failure& f) {
    reporter = f.parser;
    message = f.message;
  }
  // Usage errors exit with 2 and show the usage of the parser that found them, which for a
  // subcommand error is the subparser.
  outcome.status = 2;
  outcome.err = "usage: " + usage_body(*reporter, width_of(*reporter)) + "\n" + reporter->prog + ": error: " +
                console::visible(message) + "\n";
  return outcome;
}

Map Parser::parse_or_exit(const std::vector<std::string>& args) const {
  Outcome o = parse(args);
  if (o.values) return std::move(*o.values);
  if (!o.out.empty()) console::out(o.out);
  if (!o.err.empty()) console::err(o.err);
  // Help exits 0 after printing to standard output; errors go to standard error.
  std::exit(o.status);
}

std::string prog_name(std::string_view argv0) {
  // Example: "a/b/tool" gives "tool"; a name without a slash is kept as is.
  auto slash = argv0.rfind('/');
  return std::string(slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1));
}

std::vector<std::string> args_from(int argc, char** argv) {
  std::vector<std::string> out;
  // Index 0, the program name, is skipped.
  for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

}  // namespace tv::argparse
