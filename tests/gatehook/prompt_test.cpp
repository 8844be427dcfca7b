/*
 * Runs get_controlling_terminal_input in a child process that has either a pseudo terminal or
 * none. Standard input is a pipe, /dev/null or closed, and the tests check how the prompt ended.
 * ask() turns each ending into a string the tests compare: the answer in brackets, "interrupt",
 * "eof", or "oserror" with the error code. The cases cover reading the terminal while the piped
 * input stays unread, falling back to standard input when the terminal line cannot be decoded,
 * reading standard input with no terminal, and Ctrl-C both sent during the wait and already
 * pending before it.
 */
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "gatehook/gatehook.hpp"

namespace tv::gatehook {
namespace {

using gatehook_test::Child;
using gatehook_test::Stdin;
using gatehook_test::Terminal;

// The tests count this text in the child's output to learn how many times the prompt was shown.
const std::string kQ = "Type it: ";

// Runs the prompt in the child and reports how it ended.
std::string ask() {
  try {
    return "answer[" + get_controlling_terminal_input(kQ) + "]";
  } catch (const KeyboardInterrupt&) {
    return "interrupt";
  } catch (const EndOfInput&) {
    return "eof";
  } catch (const std::system_error& e) {
    // Carries the errno value, so a closed descriptor reads as "oserror " followed by EBADF's
    // number.
    return "oserror " + std::to_string(e.code().value());
  } catch (const std::exception& e) {
    return std::string("other ") + e.what();
  }
}

TEST(TtyPath, ChosenByOperatingSystemFamily) {
  // Only "nt" maps to "CON"; every other family shown, "java" included, gets "/dev/tty".
  EXPECT_EQ(tty_path_for("nt"), "CON");
  EXPECT_EQ(tty_path_for("posix"), "/dev/tty");
  EXPECT_EQ(tty_path_for("java"), "/dev/tty");
}

struct TtyCase {
  const char* name;
  std::string keys;      // typed once the prompt shows
  std::string expected;  // how the prompt ended
};

// Standard input is a pipe holding another answer: it must stay unread
// whenever the terminal answered.
TEST(TerminalPrompt, ReadsTheControllingTerminal) {
  // Blanks around the answer are stripped but its case is kept. Ctrl-D at once gives an empty
  // answer, not "eof". Only the first typed line counts, Ctrl-D after letters ends the line, and
  // Ctrl-C anywhere ends as an interrupt.
  const std::vector<TtyCase> cases = {
      {"word", "confirm\n", "answer[confirm]"},
      {"blanks and capitals", "   CONFIRM \t\n", "answer[CONFIRM]"},
      {"enter alone", "\n", "answer[]"},
      {"ctrl-d at once", "\x04", "answer[]"},
      {"two lines typed ahead", "first\nsecond\n", "answer[first]"},
      {"word then ctrl-d twice", "abc\x04\x04", "answer[abc]"},
      {"ctrl-c", "\x03", "interrupt"},
      {"ctrl-c after some letters", "conf\x03", "interrupt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Child child(Terminal::Pty, Stdin::Pipe, ask);
    ASSERT_TRUE(child.started());
    // Fed before the prompt appears, so any wrong read of standard input would put "from-stdin"
    // into the answer.
    child.feed("from-stdin\n");
    ASSERT_TRUE(child.expect(kQ)) << child.output();
    child.type(c.keys);
    ASSERT_TRUE(child.finish()) << "timed out; output: " << child.output();
    EXPECT_EQ(child.result(), c.expected);
    // A single prompt shows the terminal answer was taken without any retry on standard input.
    EXPECT_EQ(child.occurrences(kQ), 1);
  }
}

TEST(TerminalPrompt, UndecodableTerminalLineFallsBackToStandardInput) {
  Child child(Terminal::Pty, Stdin::Pipe, ask);
  ASSERT_TRUE(child.started());
  child.feed("  from-stdin \n");
  ASSERT_TRUE(child.expect(kQ));
  // These bytes cannot be decoded, so the prompt is shown a second time and the stripped piped
  // line is returned.
  child.type("\xff\xfe\n");
  ASSERT_TRUE(child.finish()) << child.output();
  EXPECT_EQ(child.result(), "answer[from-stdin]");
  EXPECT_EQ(child.occurrences(kQ), 2);
}

struct NoTtyCase {
  const char* name;
  Stdin in;
  std::string data;  // written into the pipe, which is then closed
  std::string expected;
};

TEST(TerminalPrompt, WithoutTerminalReadsStandardInput) {
  const std::vector<NoTtyCase> cases = {
      {"dev null", Stdin::DevNull, "", "eof"},
      {"pipe with an answer", Stdin::Pipe, "  Confirm  \nrest\n", "answer[Confirm]"},
      {"pipe without line end", Stdin::Pipe, "yes", "answer[yes]"},
      {"empty pipe", Stdin::Pipe, "", "eof"},
      {"blank line", Stdin::Pipe, "\n", "answer[]"},
      {"closed", Stdin::Closed, "", "oserror " + std::to_string(EBADF)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Child child(Terminal::None, c.in, ask);
    ASSERT_TRUE(child.started());
    // Only pipes get data and are then closed. An empty closed pipe ends as "eof", and a final
    // line without a line end is still returned.
    if (c.in == Stdin::Pipe) {
      child.feed(c.data);
      child.close_stdin();
    }
    ASSERT_TRUE(child.finish()) << "timed out; output: " << child.output();
    EXPECT_EQ(child.result(), c.expected);
    // The whole output is the prompt: written once, with no line end after the answer.
    EXPECT_EQ(child.output(), kQ);  // once, no line end
  }
}

TEST(TerminalPrompt, CtrlCWhileWaitingOnStandardInput) {
  Child child(Terminal::None, Stdin::Pipe, ask);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.expect(kQ));
  // The pipe is never closed, so the child is blocked on it; the signal alone must end the wait.
  kill(child.pid(), SIGINT);
  ASSERT_TRUE(child.finish()) << child.output();
  EXPECT_EQ(child.result(), "interrupt");
}

// A Ctrl-C that is already pending when the wait begins ends the wait: the
// prompt must not block on the empty, still open pipe.
TEST(TerminalPrompt, PendingCtrlCIsNotLost) {
  // SIGINT is blocked and then raised, so it is already pending when ask() starts waiting on the
  // open, empty pipe.
  Child child(Terminal::None, Stdin::Pipe, [] {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    sigprocmask(SIG_BLOCK, &s, nullptr);
    raise(SIGINT);
    return ask();
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.finish()) << child.output();
  EXPECT_EQ(child.result(), "interrupt");
}

}  // namespace
}  // namespace tv::gatehook
