// The report logger: line composition, both sinks, levels and the report file.
#include "core/logger.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <stdexcept>

#include "support/support.h"

namespace calidad {
namespace {

namespace fs = std::filesystem;
using test::OutputCapture;
using test::read_file;
using test::TempDir;
using test::TerminalCapture;
using test::write_file;

std::string dots(size_t n) { return std::string(n, '.'); }

// The name of `level`, or of the named level just above it.
std::string level_name(int level, bool above) {
  for (const auto& name : VALID_LEVELS()) {
    const int number = level_from_name(name);
    if (above ? number > level : number == level) return name;
  }
  throw std::logic_error("no such level");
}

class LoggerTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path report = dir / "resultados" / "informe.txt";
  // The report's lines, each ended by "\n" (the platform's line ending is
  // checked and replaced).
  std::string report_text() const { return test::report_lines(read_file(report)); }
};

// ---- Text helpers -------------------------------------------------------------

TEST(StripAnsi, RemovesEveryMatchOfTheEscapePatternAndNothingElse) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"\x1b[31mrojo\x1b[0m", "rojo"},
      {"\x1b[1;33;40mX\x1b[m", "X"},                   // parameters, and none at all
      {"\x1b[?25l", ""},                               // private parameter byte
      {"\x1b[1 q", ""},                                // intermediate byte before the final one
      {"a\x1bMb", "ab"},                               // single character in @-Z
      {"a\x1b\\b\x1b_c", "abc"},                       // backslash to underscore
      {"\x1bzx", "\x1bzx"},                            // lower case is not in either range
      {"\x1b[", "\x1b["},                              // unfinished
      {"\x1b[31", "\x1b[31"},                          // no final byte
      {"\x1b[31\xc3\xb1", "\x1b[31\xc3\xb1"},          // a multi-byte character is no final byte
      {"\x1b\x1b[0m", "\x1b"},                         // the second escape starts the match
      {"a\xc3\xb1o \x1b[32m\xc3\xb3k\x1b[0m", "a\xc3\xb1o \xc3\xb3k"},  // UTF-8 kept intact
      {"sin secuencias", "sin secuencias"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    EXPECT_EQ(strip_ansi(c.input), c.expected);
  }
}

TEST(Levels, NamesResolveIgnoringCaseAndUnknownNamesMeanInfo) {
  struct Case {
    std::string name;
    int level;
  };
  const std::vector<Case> cases = {{"success", 25}, {"SUCCESS", 25}, {"sUcCeSs", 25}, {"debug", 10},
                                   {"Info", 20},    {"warning", 30}, {"ERROR", 40},   {"critical", 50},
                                   {"verbose", 20}, {"", 20},        {"warn", 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(level_from_name(c.name), c.level);
  }
  EXPECT_EQ(VALID_LEVELS(),
            (std::vector<std::string>{"DEBUG", "INFO", "SUCCESS", "WARNING", "ERROR", "CRITICAL"}));
}

// ---- Status lines -------------------------------------------------------------

TEST_F(LoggerTest, StatusLineDotsAndTheLevelOfEachStatus) {
  struct Case {
    std::string label;
    std::string status;
    int width;
    std::string expected;
    int level;
  };
  const std::string l58(58, 'a'), l57(57, 'b'), l59(59, 'c'), l75(75, 'd');
  const std::vector<Case> cases = {
      {"x", "Ok", 60, "x " + dots(59) + " Ok", 25},
      {l57, "Ok", 60, l57 + " " + dots(3) + " Ok", 25},
      {l58, "Ok", 60, l58 + " " + dots(2) + " Ok", 25},
      {l59, "ATENCION", 60, l59 + " " + dots(2) + " ATENCION", 30},
      {l75, "ERROR", 60, l75 + " " + dots(2) + " ERROR", 40},
      // Width counts characters: 12 code points, 14 bytes.
      {"Años válidos", "Ok", 60, "Años válidos " + dots(48) + " Ok", 25},
      {"abc", "Ok", 10, "abc " + dots(7) + " Ok", 25},
      {"", "ERROR", 60, " " + dots(60) + " ERROR", 40},
      // Only the three exact words choose a level; everything else is INFO.
      {"Columnas", "ok", 60, "Columnas " + dots(52) + " ok", 20},
      {"Columnas", "OK", 60, "Columnas " + dots(52) + " OK", 20},
      {"Columnas", "Atencion", 60, "Columnas " + dots(52) + " Atencion", 20},
      {"Columnas", "Omitido", 60, "Columnas " + dots(52) + " Omitido", 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " / " + c.status);
    // Written at its level: seen with that threshold, not with the next one up.
    for (const bool above : {false, true}) {
      fs::remove(report);
      ImprovedLogger logger;
      logger.configure(level_name(c.level, above), report, /*console=*/false);
      logger.status_line(c.label, c.status, c.width);
      EXPECT_EQ(report_text(), above ? "" : c.expected + "\n") << level_name(c.level, above);
    }
  }
}

// ---- Colours ------------------------------------------------------------------

TEST_F(LoggerTest, OnATerminalTheConsoleGetsColoursAndTheFileNever) {
  SKIP_ON_WINDOWS(test::NO_PSEUDO_TERMINAL);
  struct Case {
    std::string name;
    std::function<void(ImprovedLogger&)> write;
    std::string plain;  // the line without colour
    std::string_view color;
  };
  const std::vector<Case> cases = {
      {"warning at depth 1",
       [](ImprovedLogger& l) {
         auto scope = l.indent();
         l.warning("Cuidado");
       },
       "  Cuidado", Colors::YELLOW},
      {"info", [](ImprovedLogger& l) { l.info("Dato"); }, "Dato", ""},
      {"success", [](ImprovedLogger& l) { l.success("Bien"); }, "Bien", Colors::GREEN},
      {"error", [](ImprovedLogger& l) { l.error("Mal"); }, "Mal", Colors::RED},
      {"raw", [](ImprovedLogger& l) { l.raw_message("crudo"); }, "crudo", ""},
      {"status Ok", [](ImprovedLogger& l) { l.status_line("a", "Ok", 4); }, "a ... Ok", Colors::GREEN},
      {"status ATENCION", [](ImprovedLogger& l) { l.status_line("a", "ATENCION", 4); }, "a ... ATENCION",
       Colors::YELLOW},
      {"status ERROR", [](ImprovedLogger& l) { l.status_line("a", "ERROR", 4); }, "a ... ERROR",
       Colors::RED},
      {"status ok", [](ImprovedLogger& l) { l.status_line("a", "ok", 4); }, "a ... ok", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(report);
    std::string console;
    {
      TerminalCapture terminal(test::STDOUT_FD);
      ImprovedLogger logger(report);
      EXPECT_TRUE(logger.console_colors());
      c.write(logger);
      console = terminal.take();
    }
    const std::string colored =
        c.color.empty() ? c.plain : c.plain.substr(0, c.plain.find_first_not_of(' ')) +
                                        std::string(c.color) + c.plain.substr(c.plain.find_first_not_of(' ')) +
                                        std::string(Colors::RESET);
    // The terminal resets all attributes after every line it is given.
    EXPECT_EQ(console, colored + "\n" + std::string(Colors::RESET));
    EXPECT_EQ(report_text(), c.plain + "\n");
  }
}

TEST_F(LoggerTest, DebugIsGreyAndOnlyWrittenWithADebugThreshold) {
  SKIP_ON_WINDOWS(test::NO_PSEUDO_TERMINAL);
  TerminalCapture terminal(test::STDOUT_FD);
  ImprovedLogger logger(report);
  logger.debug("oculto");
  EXPECT_EQ(terminal.take(), "");
  logger.configure("debug", report);
  logger.debug("visible");
  EXPECT_EQ(terminal.take(), std::string(Colors::GRAY) + "visible" + std::string(Colors::RESET) + "\n" +
                                 std::string(Colors::RESET));
  logger.configure("no-such-level", report);
  logger.debug("oculto otra vez");
  logger.info("info");
  EXPECT_EQ(terminal.take(), "info\n" + std::string(Colors::RESET));
  EXPECT_EQ(report_text(), "visible\ninfo\n");
}

TEST_F(LoggerTest, WithoutATerminalNeitherSinkReceivesAnEscapeCharacter) {
  OutputCapture out(test::STDOUT_FD);
  ImprovedLogger logger(report);
  EXPECT_FALSE(logger.console_colors());
  logger.success("Bien");
  logger.warning("Cuidado");
  logger.error("Mal");
  logger.status_line("Etiqueta", "Ok", 12);
  logger.info("\x1b[1mnegrita\x1b[0m escrita por quien llama");
  const std::string console = out.text();
  const std::string expected = "Bien\nCuidado\nMal\nEtiqueta .... Ok\nnegrita escrita por quien llama\n";
  EXPECT_EQ(console, expected);
  EXPECT_EQ(report_text(), expected);
}

// ---- Headers and indentation ----------------------------------------------------

TEST_F(LoggerTest, HeadersAreUpperCasedNeverIndentedAndFollowEmptyLines) {
  OutputCapture out(test::STDOUT_FD);
  ImprovedLogger logger(report);
  {
    auto scope = logger.indent(2);
    logger.section_header("\n\nResultados del Excel: maestro_straße_ó.xlsx");
    logger.subsection_header("Resumen inicial", 60);
    logger.task_header("tarea");
    logger.subsection_header("por defecto");
  }
  const std::string expected = "\n\n\nRESULTADOS DEL EXCEL: MAESTRO_STRASSE_Ó.XLSX\n"
                               "\nRESUMEN INICIAL\n" +
                               std::string(60, '-') + "\n" + "\nTAREA\n" + "\nPOR DEFECTO\n" +
                               std::string(80, '-') + "\n";
  EXPECT_EQ(report_text(), expected);
  EXPECT_EQ(out.text(), expected);
}

// A heading naming an input upper-cases the name and only then shows it: the
// escapes keep their lower case, and on a terminal the only escape sequence
// left is the console's own reset after the line.
TEST_F(LoggerTest, HeadingsNamingAnInputShowItsControlCharactersAndBadBytes) {
  SKIP_ON_WINDOWS(test::NO_PSEUDO_TERMINAL);
  const std::string name = "conceptos_año\x1b]0;pwned\x07\xff.csv";
  const std::string shown = "CONCEPTOS_AÑO\\x1b]0;PWNED\\x07\xef\xbf\xbd.CSV";
  std::string console;
  {
    TerminalCapture terminal(test::STDOUT_FD);
    ImprovedLogger logger(report);
    logger.section_header("\n\nAnalisis de ", name);
    logger.subsection_header("\nHoja: ", "Hoja\x1b" "c", 60);
    console = terminal.take();
  }
  const std::string expected =
      "\n\n\nANALISIS DE " + shown + "\n" + "\n\nHOJA: HOJA\\x1b" "C\n" + std::string(60, '-') + "\n";
  EXPECT_EQ(report_text(), expected);
  EXPECT_EQ(strip_ansi(console), expected);
  EXPECT_EQ(console.find("\x1b]"), std::string::npos);
  EXPECT_EQ(console.find("\x1b" "c"), std::string::npos);
}

TEST_F(LoggerTest, IndentationScopesAddUpAndAreRestoredEvenByAFailure) {
  OutputCapture out(test::STDOUT_FD);
  ImprovedLogger logger(report);
  {
    auto one = logger.indent();
    logger.raw_message();
    logger.info("uno", "»");
    logger.info("sin sangría", "", /*use_indent=*/false);
    {
      auto three = logger.indent(2);
      logger.status_line("tres", "Ok", 6);
    }
    try {
      auto more = logger.indent(4);
      EXPECT_EQ(logger.indent_level(), 5);
      throw std::runtime_error("fallo");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(logger.indent_level(), 1);
    logger.info("otra vez uno");
  }
  EXPECT_EQ(logger.indent_level(), 0);
  {
    // A negative scope never indents by less than nothing, and the depth
    // comes back to 0, not below.
    auto negative = logger.indent(-3);
    logger.info("cero");
  }
  EXPECT_EQ(logger.indent_level(), 0);
  logger.info("fin");
  EXPECT_EQ(report_text(),
            "  \n  » uno\nsin sangría\n      tres .. Ok\n  otra vez uno\ncero\nfin\n");
}

// ---- console_only ---------------------------------------------------------------

TEST_F(LoggerTest, ConsoleOnlyNeverReachesTheFileWhichKeepsReceivingLines) {
  OutputCapture out(test::STDOUT_FD);
  ImprovedLogger logger(report);
  {
    auto scope = logger.indent();
    logger.console_only("solo en consola");
    logger.console_only("depuración", "debug");  // below the threshold: nowhere
    logger.console_only("aviso", "Warning");
    logger.info("después");
  }
  EXPECT_EQ(out.text(), "solo en consola\naviso\n  después\n");
  EXPECT_EQ(report_text(), "  después\n");

  logger.configure("INFO", std::nullopt, /*console=*/false);  // no sink at all
  logger.console_only("a nadie");
  EXPECT_EQ(out.text(), "solo en consola\naviso\n  después\n");
  EXPECT_EQ(logger.log_file(), report);  // kept without a file sink
}

TEST_F(LoggerTest, ADeferredLoggerKeepsItsLinesUntilReplayedAndWritesThemAsTheLoggerWould) {
  OutputCapture out(test::STDOUT_FD);
  ImprovedLogger logger(report);
  logger.configure("WARNING", report);
  auto scope = logger.indent();
  const std::unique_ptr<ImprovedLogger> aparte = logger.deferred();
  {
    auto mas = aparte->indent();  // its own indentation from here on
    aparte->warning("aviso");
    aparte->info("por debajo del umbral");
    aparte->console_only("solo en consola", "ERROR");
  }
  aparte->error("error");
  logger.error("antes");
  EXPECT_EQ(report_text(), "  antes\n");  // nothing of the deferred lines yet
  aparte->replay_into(logger);
  aparte->replay_into(logger);  // the lines were handed on once
  logger.error("después");
  EXPECT_EQ(out.text(), "  antes\n    aviso\nsolo en consola\n  error\n  después\n");
  EXPECT_EQ(report_text(), "  antes\n    aviso\n  error\n  después\n");
  EXPECT_EQ(aparte->identity(), logger.identity());
}

// ---- The report file ------------------------------------------------------------

TEST_F(LoggerTest, ConstructionCreatesTheFoldersAndTheFileAndAppends) {
  write_file(report, test::with_line_ending("anterior\n", test::REPORT_FILE_LINE_ENDING));
  OutputCapture out(test::STDOUT_FD);
  ImprovedLogger logger(report);
  logger.info("nueva");
  EXPECT_EQ(report_text(), "anterior\nnueva\n");  // flushed before close

  const fs::path deep = dir / "a" / "b" / "c.txt";
  ImprovedLogger other(deep);
  EXPECT_TRUE(fs::exists(deep));
  EXPECT_EQ(fs::file_size(deep), 0u);
}

// In the file every line break, inside a line's text or at its end, is the
// platform's line ending ("\r\n" on Windows); the console gets "\n", which a
// Windows console stream in text mode writes as "\r\n" too.
TEST_F(LoggerTest, EveryLineBreakInTheFileIsThePlatformsLineEnding) {
  OutputCapture out(test::STDOUT_FD);
  ImprovedLogger logger(report);
  logger.info("uno\ndos");
  logger.section_header("fin");
  logger.status_line("a", "Ok", 4);
  const std::string lines = "uno\ndos\n\nFIN\na ... Ok\n";
  EXPECT_EQ(read_file(report), test::with_line_ending(lines, test::REPORT_FILE_LINE_ENDING));
  EXPECT_EQ(out.bytes(), test::with_line_ending(lines, test::CONSOLE_LINE_ENDING));
}

TEST_F(LoggerTest, ConstructionFailsWhenTheReportCannotBeCreated) {
  write_file(dir / "fichero", "no soy una carpeta");
  EXPECT_THROW(ImprovedLogger(dir / "fichero" / "informe.txt"), fs::filesystem_error);
}

TEST_F(LoggerTest, ClearLogFileEmptiesAnExistingFileAndCreatesNone) {
  OutputCapture out(test::STDOUT_FD);
  {
    ImprovedLogger logger(report);
    logger.info("primera ejecución");
    logger.clear_log_file();
    EXPECT_EQ(fs::file_size(report), 0u);
    logger.info("segunda ejecución");  // the open file keeps appending, from the start
    EXPECT_EQ(report_text(), "segunda ejecución\n");

    logger.close();
    fs::remove(report);
    logger.clear_log_file();
    EXPECT_FALSE(fs::exists(report));
  }
  ImprovedLogger without_file;
  EXPECT_NO_THROW(without_file.clear_log_file());
  EXPECT_FALSE(without_file.log_file().has_value());
}

TEST_F(LoggerTest, CloseDetachesEverySinkAndASecondCloseDoesNothing) {
  OutputCapture out(test::STDOUT_FD);
  ImprovedLogger logger(report);
  logger.info("antes");
  logger.close();
  logger.close();
  logger.info("después");
  logger.console_only("después");
  EXPECT_EQ(out.text(), "antes\n");
  EXPECT_EQ(report_text(), "antes\n");
  EXPECT_EQ(logger.log_file(), report);
}

TEST_F(LoggerTest, ASinkThatFailsIsReportedOnStderrAndTheOtherSinkStillWrites) {
  SKIP_ON_WINDOWS("no device that refuses every write like /dev/full, and wine enforces no byte-range lock "
                  "against a write");
  {
    OutputCapture err(test::STDERR_FD);
    OutputCapture out(test::STDOUT_FD);
    ImprovedLogger logger(test::full_device());
    logger.info("línea");
    logger.info("otra");
    EXPECT_EQ(out.text(), "línea\notra\n");
    const std::string stderr_text = err.text();
    EXPECT_NE(stderr_text.find(path_to_utf8(test::full_device())), std::string::npos) << stderr_text;
    EXPECT_NE(stderr_text.find(": el disco está lleno; libere espacio y vuelva a ejecutar\n"), std::string::npos)
        << stderr_text;
  }
  {
    OutputCapture err(test::STDERR_FD);
    test::FdRedirect full(test::STDOUT_FD, test::full_device());
    ImprovedLogger logger(report);
    logger.info("línea");
    logger.info("otra");
    EXPECT_EQ(report_text(), "línea\notra\n");
    EXPECT_NE(err.text().find("consola"), std::string::npos) << err.text();
  }
}

// Write system calls made by this process so far (/proc/self/io), or -1
// where the kernel does not count them.
long write_calls() {
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    long value = 0;
    io >> value;
    if (key == "syscw:") return value;
  }
  return -1;
}

// A run killed at any moment must leave whole lines in the report, so each
// line reaches the file in one write, even one far longer than any buffer.
TEST_F(LoggerTest, EachLineReachesTheFileInOneWrite) {
  SKIP_ON_WINDOWS("no count of a process's write calls (no /proc/self/io, and wine's GetProcessIoCounters "
                  "counts nothing)");
  if (write_calls() < 0) GTEST_SKIP() << "/proc/self/io does not count write calls here";
  ImprovedLogger logger(report);
  logger.configure("INFO", report, /*console=*/false);
  for (const size_t length : {size_t{10}, size_t{5000}, size_t{1} << 20}) {
    SCOPED_TRACE(length);
    const std::string line(length, 'x');
    const long before = write_calls();
    logger.info(line);
    EXPECT_EQ(write_calls() - before, 1);
  }
  EXPECT_EQ(fs::file_size(report), 10u + 5000u + (1u << 20) + 3u);
}

TEST(LoggerIdentity, EachLoggerDrawsItsOwnChannelIdentity) {
  ImprovedLogger first;
  ImprovedLogger second;
  const std::regex form("preprocesador_[0-9a-f]{8}");
  EXPECT_TRUE(std::regex_match(first.identity(), form)) << first.identity();
  EXPECT_TRUE(std::regex_match(second.identity(), form)) << second.identity();
  EXPECT_NE(first.identity(), second.identity());
}

}  // namespace
}  // namespace calidad
