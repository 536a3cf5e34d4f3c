#ifndef CALIDAD_CORE_LOGGER_H_
#define CALIDAD_CORE_LOGGER_H_

// ImprovedLogger: the only writer of the report. Every line goes to two sinks
// in order of attachment: the console (standard output, coloured only when it
// is a terminal) and the report file (UTF-8, no BOM, ANSI sequences removed,
// flushed line by line). One logger per run, created by main and passed by
// reference to every component that writes; it is not thread-safe.
//
// Writing never throws: a sink that fails to write a line reports the failure
// on standard error and the other sinks still receive the line. Construction,
// configure and clear_log_file throw when the report file cannot be prepared.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/platform.h"

namespace calidad {

// ECMA-48 SGR sequences.
namespace Colors {
inline constexpr std::string_view RESET = "\x1b[0m";
inline constexpr std::string_view BOLD = "\x1b[1m";
inline constexpr std::string_view DIM = "\x1b[2m";
inline constexpr std::string_view RED = "\x1b[31m";
inline constexpr std::string_view GREEN = "\x1b[32m";
inline constexpr std::string_view YELLOW = "\x1b[33m";
inline constexpr std::string_view BLUE = "\x1b[34m";
inline constexpr std::string_view MAGENTA = "\x1b[35m";
inline constexpr std::string_view CYAN = "\x1b[36m";
inline constexpr std::string_view WHITE = "\x1b[37m";
inline constexpr std::string_view GRAY = "\x1b[90m";
}  // namespace Colors

// Default icons of the level operations; all empty, so no line carries one.
namespace LogIcons {
inline constexpr std::string_view SEARCH = "", SUCCESS = "", ERROR = "", WARNING = "", INFO = "",
                                  PROCESS = "", FILE = "", FOLDER = "", LIGHTBULB = "", SAVE = "",
                                  CALENDAR = "", NUMBERS = "", CATEGORY = "", CLEAN = "", STATS = "",
                                  TIMER = "", ROCKET = "", CHECK = "", CROSS = "", ARROW_RIGHT = "",
                                  ARROW_DOWN = "", BULLET = "";
}  // namespace LogIcons

inline constexpr int SUCCESS_LEVEL = 25;

// How the report file ends its lines: the platform's line ending.
inline constexpr std::string_view REPORT_LINE_ENDING = platform::LINE_ENDING;

// Level number of a name, upper-cased first; unknown names give INFO (20).
// The table is DEBUG 10, INFO 20, SUCCESS 25, WARNING 30, ERROR 40, CRITICAL 50.
int level_from_name(std::string_view name);
// The six level names, in ascending order of level.
const std::vector<std::string>& VALID_LEVELS();

// Removes every match of \x1B(?:[@-Z\\-_]|\[[0-?]*[ -/]*[@-~]) from a line.
std::string strip_ansi(std::string_view line);

class ImprovedLogger {
 public:
  class Sink;  // console or report file; defined in logger.cpp

  // Draws the channel identity and runs configure("INFO", log_file_path).
  // Throws (std::filesystem::filesystem_error) when the report's folder
  // cannot be created or the file cannot be opened for appending.
  explicit ImprovedLogger(std::optional<std::filesystem::path> log_file_path = std::nullopt);
  ~ImprovedLogger();  // runs close(), ignoring failures
  ImprovedLogger(const ImprovedLogger&) = delete;
  ImprovedLogger& operator=(const ImprovedLogger&) = delete;

  // The report file's path; stays readable after close().
  const std::optional<std::filesystem::path>& log_file() const { return log_file_; }

  // Closes every sink, then: threshold from `level` (unknown names mean
  // INFO); colours only when `use_colors` and standard output is a terminal
  // now; a console sink when `console`; a file sink on `log_file` when given
  // (its folder created, the file opened for appending and recorded as
  // log_file()). Without `log_file` the recorded path is kept but no file
  // sink is attached.
  void configure(std::string_view level = "INFO",
                 std::optional<std::filesystem::path> log_file = std::nullopt, bool console = true,
                 bool use_colors = true);

  // Indentation (two blanks a level, when use_indent), then, with colours on
  // and a colour given, colour + icon + message + RESET, else icon + message.
  // A non-empty icon is followed by one blank.
  std::string _format_message(std::string_view message, std::string_view icon = "",
                              std::string_view color = "", bool use_indent = true) const;

  // Scoped indentation: depth grows by `levels` while the guard lives and
  // shrinks again (never below 0) when it is destroyed, also during unwinding.
  class IndentGuard {
   public:
    // The logger must outlive the guard.
    IndentGuard(ImprovedLogger& logger, int levels);
    ~IndentGuard();
    IndentGuard(const IndentGuard&) = delete;
    IndentGuard& operator=(const IndentGuard&) = delete;

   private:
    ImprovedLogger& logger_;
    int levels_;
  };
  [[nodiscard]] IndentGuard indent(int levels = 1) { return IndentGuard(*this, levels); }

  void info(std::string_view message, std::string_view icon = LogIcons::INFO, bool use_indent = true);
  void success(std::string_view message, std::string_view icon = LogIcons::SUCCESS,
               bool use_indent = true);
  void warning(std::string_view message, std::string_view icon = LogIcons::WARNING,
               bool use_indent = true);
  void error(std::string_view message, std::string_view icon = LogIcons::ERROR, bool use_indent = true);
  void debug(std::string_view message, std::string_view icon = LogIcons::SEARCH, bool use_indent = true);
  // An INFO line without icon or colour.
  void raw_message(std::string_view message = "", bool use_indent = true);

  // Headers: INFO, never indented or coloured. One line "\n" + upper-cased
  // title (so an empty line precedes it); the subsection header adds a line
  // of `width` hyphens.
  void section_header(std::string_view title);
  void subsection_header(std::string_view title, int width = 80);
  // Headers naming an input (a file, a sheet): `title` as above, followed by
  // `name` upper-cased and only then shown as visible_text shows it
  // (core/text.h), so the heading shows the name's control characters and
  // ill-formed bytes exactly as every other line showing the name does.
  void section_header(std::string_view title, std::string_view name);
  void subsection_header(std::string_view title, std::string_view name, int width = 80);
  void task_header(std::string_view title);

  // "{label} {dots} {status}", dots = max(2, width - code points of label).
  // "Ok" is green at SUCCESS, "ATENCION" yellow at WARNING, "ERROR" red at
  // ERROR (exact comparison); any other status plain at INFO. Indented.
  void status_line(std::string_view label, std::string_view status, int width = 60);

  // The message as it is (no indentation, icon or colour) to every sink but
  // the report file. Nothing happens when the logger has no sink at all.
  void console_only(std::string_view message, std::string_view level = "INFO");

  // Empties the report file when log_file() is set and the file exists;
  // never creates it. Throws (std::filesystem::filesystem_error) when the
  // file cannot be opened for writing.
  void clear_log_file();
  // Closes and detaches every sink, ignoring failures to close. Idempotent;
  // nothing is written through a closed logger.
  void close();

  int indent_level() const { return indent_level_; }
  bool console_colors() const { return console_colors_; }
  // "preprocesador_" + 8 lower-case hex digits, drawn at construction. Each
  // logger owns its sinks outright, so equal identities would share nothing;
  // the identity is never written anywhere.
  const std::string& identity() const { return identity_; }

  // A logger for work done away from this one, on another thread: it formats
  // every line exactly as this logger would now (threshold, indentation,
  // colours; the identity is shared) but has no sink and keeps its lines in
  // memory. replay_into() hands them on. The two loggers share nothing after
  // the call, so each may be used on its own thread.
  std::unique_ptr<ImprovedLogger> deferred() const;
  // Writes the lines this deferred logger kept, in the order they came, to
  // `target` as if `target` had written them itself, and forgets them.
  // Nothing happens for a logger that is not deferred.
  void replay_into(ImprovedLogger& target);

 private:
  struct DeferredTag {};

 public:
  // For deferred() only: the tag cannot be named outside this class.
  ImprovedLogger(DeferredTag, const ImprovedLogger& model);

 private:
  enum class Sinks { kAll, kConsoleOnly };
  struct KeptLine {
    int level;
    std::string line;
    Sinks which;
  };
  void emit(int level, const std::string& line, Sinks which = Sinks::kAll);

  std::string identity_;
  std::vector<std::unique_ptr<Sink>> sinks_;
  int threshold_ = 20;
  int indent_level_ = 0;
  std::optional<std::filesystem::path> log_file_;
  bool console_colors_ = false;
  bool deferred_ = false;
  std::vector<KeptLine> kept_;
};

// A piece of work that writes its lines to the logger it is given.
using ReportTask = std::function<void(ImprovedLogger&)>;

// Runs `tasks` so that `logger` receives exactly the lines a run of them one
// after the other would write, in task order. With `side_by_side` (and more
// than one task and core) the calling thread and the pool's free workers
// (run_side_by_side, core/parallel.h) take the next task, each writing to a
// deferred logger of `logger` made before any task starts;
// the kept lines are replayed in task order once all are done, so the tasks
// must not share anything they change. Otherwise they run here, one after
// the other, on `logger` itself. A task that throws: the lines of the tasks
// before it, and its own lines up to the throw, are written, then its
// exception is rethrown; nothing of the tasks after it is written (those not
// yet started do not run).
void run_in_report_order(const std::vector<ReportTask>& tasks, ImprovedLogger& logger, bool side_by_side);

}  // namespace calidad

#endif  // CALIDAD_CORE_LOGGER_H_
