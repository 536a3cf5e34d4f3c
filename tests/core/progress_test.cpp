// The progress line of long reads: shown only on a terminal standard error,
// only after its delay, rewritten in place and erased at the end.
#include "core/progress.h"

#include <gtest/gtest.h>

#include <string>

#include "support/support.h"

namespace calidad {
namespace {

using std::chrono::milliseconds;
using test::OutputCapture;
using test::TerminalCapture;

// No delay and no minimum interval, so each update is drawn immediately and the tests need no
// sleeping.
constexpr ProgressOptions AT_ONCE{milliseconds(0), milliseconds(0)};

// The text depends only on its arguments, so no terminal or clock is needed. The rate is rows over
// seconds: 2,500,000 in 2.0 s gives 1.250.000. Zero seconds gives a rate of 0, a total of 0 drops
// the percentage, and a width of 0 means no cut.
TEST(ProgressLineText, ShowsNamePercentageAndGroupedRate) {
  struct Case {
    int64_t bytes, total, rows;
    double seconds;
    int width;
    std::string expected;
  };
  const Case cases[] = {
      {350, 700, 2'500'000, 2.0, 0, "polizas_2024.csv: 50% · 1.250.000 filas/s"},
      {0, 700, 0, 0.0, 0, "polizas_2024.csv: 0% · 0 filas/s"},
      // A decoded stream may run past the file's size: never above 100 %.
      {800, 700, 999, 1.0, 0, "polizas_2024.csv: 100% · 999 filas/s"},
      {10, 0, 1000, 1.0, 0, "polizas_2024.csv: 1.000 filas/s"},
      // Cut to the terminal's width less one column, so the line never wraps.
      {350, 700, 10, 1.0, 12, "polizas_202"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(ProgressLine::text("polizas_2024.csv", c.bytes, c.total, c.rows, c.seconds, c.width), c.expected);
  }
}

// Width 4 leaves three columns, which "Pól" fills with four bytes; a cut counted in bytes would
// stop after "Pó".
TEST(ProgressLineText, CutsAtACharacterBoundary) {
  // "Pólizas": the accented letter is two bytes and one column.
  EXPECT_EQ(ProgressLine::text("Pólizas 2024", 1, 2, 0, 1.0, 4), "Pól");
}

TEST(ProgressLine, OnATerminalTheLineIsRewrittenInPlaceAndErasedAtTheEnd) {
  SKIP_ON_WINDOWS(test::NO_PSEUDO_TERMINAL);
  TerminalCapture terminal(test::STDERR_FD);
  {
    ProgressLine progress("polizas_2024.csv", 1000, AT_ONCE);
    progress.update(250, 10);
    const std::string first = terminal.take();
    // The rate comes from real elapsed time, so only the start of the line is compared; rfind at
    // position 0 tests for a prefix.
    EXPECT_EQ(first.rfind("\rpolizas_2024.csv: 25% · ", 0), 0u) << first;
    // The sequence ESC [K clears to the end of the line, so a shorter text leaves no remains of a
    // longer one.
    EXPECT_NE(first.find(" filas/s\x1b[K"), std::string::npos) << first;
    EXPECT_EQ(first.find('\n'), std::string::npos) << "one line, never a new one";
    progress.update(1000, 40);
    EXPECT_EQ(terminal.take().rfind("\rpolizas_2024.csv: 100% · ", 0), 0u);
    progress.finish();
    EXPECT_EQ(terminal.take(), "\r\x1b[K");
    progress.finish();
    EXPECT_EQ(terminal.take(), "") << "erased once";
  }
  EXPECT_EQ(terminal.take(), "") << "nothing more when it goes";
}

TEST(ProgressLine, ANameCannotActOnTheTerminal) {
  SKIP_ON_WINDOWS(test::NO_PSEUDO_TERMINAL);
  TerminalCapture terminal(test::STDERR_FD);
  // The name carries a window-title sequence, a bell, a newline and a byte that is not valid
  // UTF-8. Control bytes must come out as visible \x escapes and the invalid byte as U+FFFD,
  // encoded ef bf bd.
  ProgressLine progress("polizas\x1b]0;pwned\x07\n\xff.csv", 1000, AT_ONCE);
  progress.update(500, 10);
  const std::string line = terminal.take();
  EXPECT_EQ(line.rfind("\rpolizas\\x1b]0;pwned\\x07\\x0a\xef\xbf\xbd.csv: 50% · ", 0), 0u) << line;
  progress.finish();
}

TEST(ProgressLine, NothingBeforeTheDelayNorAnythingToErase) {
  SKIP_ON_WINDOWS(test::NO_PSEUDO_TERMINAL);
  TerminalCapture terminal(test::STDERR_FD);
  {
    // The one-minute delay outlasts the test, so neither update draws. The destructor must then
    // stay silent too, as an erase sequence would touch a line that was never written.
    ProgressLine progress("polizas_2024.csv", 1000, {milliseconds(60'000), milliseconds(0)});
    progress.update(500, 10);
    progress.update(1000, 20);
  }
  EXPECT_EQ(terminal.take(), "");
}

TEST(ProgressLine, RewritesAtMostOncePerInterval) {
  SKIP_ON_WINDOWS(test::NO_PSEUDO_TERMINAL);
  TerminalCapture terminal(test::STDERR_FD);
  // The first update is drawn and the second falls within the one-minute interval, so it is
  // dropped. Erasing in finish does not wait for the interval.
  ProgressLine progress("f.csv", 100, {milliseconds(0), milliseconds(60'000)});
  progress.update(10, 1);
  EXPECT_NE(terminal.take(), "");
  progress.update(20, 2);
  EXPECT_EQ(terminal.take(), "");
  progress.finish();
  EXPECT_EQ(terminal.take(), "\r\x1b[K");
}

TEST(ProgressLine, NothingWhenStandardErrorIsNotATerminal) {
  // Both streams are captured, so a line sent to standard output instead would also be noticed.
  OutputCapture err(test::STDERR_FD);
  OutputCapture out(test::STDOUT_FD);
  {
    ProgressLine progress("polizas_2024.csv", 1000, AT_ONCE);
    progress.update(500, 10);
    progress.finish();
  }
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(out.text(), "");
}

}  // namespace
}  // namespace calidad
