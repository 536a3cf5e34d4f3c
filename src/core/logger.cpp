#include "core/logger.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <random>
#include <system_error>
#include <utility>

#include "core/parallel.h"
#include "core/platform/platform.h"
#include "core/system_errors.h"
#include "core/text.h"

namespace calidad {

namespace {

struct LevelEntry {
  std::string_view name;
  int number;
};

// SUCCESS sits between INFO and WARNING. It is part of the table from the
// start rather than added by the first logger, so a level name resolves the
// same way whether or not a logger exists yet.
constexpr std::array<LevelEntry, 6> LEVELS = {{
    {"DEBUG", 10},
    {"INFO", 20},
    {"SUCCESS", SUCCESS_LEVEL},
    {"WARNING", 30},
    {"ERROR", 40},
    {"CRITICAL", 50},
}};
constexpr int INFO_LEVEL = 20;
constexpr int WARNING_LEVEL = 30;
constexpr int ERROR_LEVEL = 40;
constexpr int DEBUG_LEVEL = 10;

// True when standard output is a console that shows colour sequences (on
// Windows, once virtual-terminal processing is switched on).
bool stdout_is_terminal() { return platform::enable_console_sequences(stdout); }

std::string new_identity() {
  std::random_device seed;
  std::mt19937 engine(seed());
  std::uniform_int_distribution<int> digit(0, 15);
  std::string identity = "preprocesador_";
  for (int i = 0; i < 8; ++i) identity += "0123456789abcdef"[digit(engine)];
  return identity;
}

// Failures to write carry their cause as an errno value: what()
// is the Spanish description of it (the caller names the destination).
[[noreturn]] void throw_errno(int error) {
  throw std::runtime_error(describe_system_error(std::error_code(error, std::generic_category())));
}

void write_all(std::FILE* stream, std::string_view text) {
  if (const int error = platform::write_text(stream, text); error != 0) throw_errno(error);
}

bool in_range(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// Length of the match of \x1B(?:[@-Z\\-_]|\[[0-?]*[ -/]*[@-~]) at `pos`, or 0.
// The three runs of the bracketed form use disjoint byte ranges, so matching
// each greedily finds the same match a backtracking engine would. Every byte
// of the pattern is ASCII, so working on UTF-8 bytes equals working on code
// points.
size_t ansi_match_length(std::string_view text, size_t pos) {
  if (text[pos] != '\x1b' || pos + 1 >= text.size()) return 0;
  const auto first = static_cast<unsigned char>(text[pos + 1]);
  if (in_range(first, '@', 'Z') || in_range(first, '\\', '_')) return 2;
  if (first != '[') return 0;
  size_t i = pos + 2;
  while (i < text.size() && in_range(static_cast<unsigned char>(text[i]), 0x30, 0x3F)) ++i;
  while (i < text.size() && in_range(static_cast<unsigned char>(text[i]), 0x20, 0x2F)) ++i;
  if (i < text.size() && in_range(static_cast<unsigned char>(text[i]), 0x40, 0x7E)) return i + 1 - pos;
  return 0;
}

std::string to_platform_line_endings(std::string text) {
  if (REPORT_LINE_ENDING == "\n") return text;
  std::string converted;
  converted.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      converted += REPORT_LINE_ENDING;
    } else {
      converted += c;
    }
  }
  return converted;
}

}  // namespace

// ---- Levels and escapes -----------------------------------------------------

int level_from_name(std::string_view name) {
  const std::string upper = to_upper_unicode(name);
  for (const auto& level : LEVELS) {
    if (level.name == upper) return level.number;
  }
  return INFO_LEVEL;
}

const std::vector<std::string>& VALID_LEVELS() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> result;
    for (const auto& level : LEVELS) result.emplace_back(level.name);
    return result;
  }();
  return names;
}

std::string strip_ansi(std::string_view line) {
  std::string result;
  result.reserve(line.size());
  size_t pos = 0;
  while (pos < line.size()) {
    const size_t length = ansi_match_length(line, pos);
    if (length > 0) {
      pos += length;
    } else {
      result += line[pos++];
    }
  }
  return result;
}

// ---- Sinks ------------------------------------------------------------------

// A destination of lines. write() adds the line break and flushes; it throws
// std::system_error when the line could not be written whole.
class ImprovedLogger::Sink {
 public:
  virtual ~Sink() = default;
  virtual bool is_file() const = 0;
  virtual void write(std::string_view line) = 0;
  virtual void close() = 0;
  virtual std::string description() const = 0;
};

namespace {

// Standard output, prepared for colour sequences when the sink is attached:
// on a terminal every write ends by resetting all attributes, so a colour
// never leaks into the next line or the shell; elsewhere (a pipe, a file)
// escape sequences are dropped, so redirected output is plain text. The
// stream itself is never closed: it belongs to the process.
class ConsoleSink final : public ImprovedLogger::Sink {
 public:
  ConsoleSink() : terminal_(stdout_is_terminal()) {}
  bool is_file() const override { return false; }
  void write(std::string_view line) override {
    std::string text = terminal_ ? std::string(line) : strip_ansi(line);
    text += '\n';
    if (terminal_) text += Colors::RESET;
    write_all(stdout, text);
  }
  void close() override { std::fflush(stdout); }
  std::string description() const override { return "la consola"; }

 private:
  bool terminal_;
};

// The report file, opened for appending; the line endings are exactly the
// ones written here. Each line, its line break included, goes to the file in
// a single write() straight from this buffer, never through a stdio buffer
// that would cut a line longer than itself into two writes: a run killed at
// any moment leaves whole lines only.
class FileSink final : public ImprovedLogger::Sink {
 public:
  explicit FileSink(const std::filesystem::path& path) : path_(path) {
    std::error_code error;
    fd_ = platform::open_for_append(path, error);
    if (fd_ < 0) throw_system_error("no se pudo crear el fichero del informe", path, error);
  }
  ~FileSink() override {
    if (fd_ >= 0) platform::close_file(fd_);
  }
  bool is_file() const override { return true; }
  void write(std::string_view line) override {
    if (fd_ < 0) throw std::runtime_error("el informe ya está cerrado");
    const std::string text = to_platform_line_endings(strip_ansi(line) + '\n');
    size_t done = 0;
    while (done < text.size()) {
      // Only a full disk or a signal makes write() stop short; the rest of
      // the line then follows at once.
      const std::ptrdiff_t n = platform::write_some(fd_, text.data() + done, text.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw_errno(errno);
      }
      done += static_cast<size_t>(n);
    }
  }
  void close() override {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && platform::close_file(fd) != 0) throw_errno(errno);
  }
  std::string description() const override { return "el informe " + path_for_report(path_); }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace

// ---- ImprovedLogger ---------------------------------------------------------

ImprovedLogger::ImprovedLogger(std::optional<std::filesystem::path> log_file_path)
    : identity_(new_identity()), log_file_(log_file_path) {
  configure("INFO", std::move(log_file_path));
}

ImprovedLogger::ImprovedLogger(DeferredTag, const ImprovedLogger& model)
    : identity_(model.identity_),
      threshold_(model.threshold_),
      indent_level_(model.indent_level_),
      log_file_(model.log_file_),
      console_colors_(model.console_colors_),
      deferred_(true) {}

std::unique_ptr<ImprovedLogger> ImprovedLogger::deferred() const {
  return std::make_unique<ImprovedLogger>(DeferredTag{}, *this);
}

void ImprovedLogger::replay_into(ImprovedLogger& target) {
  std::vector<KeptLine> lines = std::move(kept_);
  kept_.clear();
  for (const KeptLine& kept : lines) target.emit(kept.level, kept.line, kept.which);
}

ImprovedLogger::~ImprovedLogger() {
  try {
    close();
  } catch (...) {  // a destructor must not throw; close() already ignores sink failures
  }
}

void ImprovedLogger::configure(std::string_view level, std::optional<std::filesystem::path> log_file,
                               bool console, bool use_colors) {
  close();
  threshold_ = level_from_name(level);
  console_colors_ = use_colors && stdout_is_terminal();
  if (console) sinks_.push_back(std::make_unique<ConsoleSink>());
  if (log_file) {
    log_file_ = *log_file;
    if (log_file->has_parent_path()) {
      std::error_code error;
      platform::create_folders(log_file->parent_path(), error);
      if (error) throw_system_error("no se pudo crear la carpeta", log_file->parent_path(), error);
    }
    sinks_.push_back(std::make_unique<FileSink>(*log_file));
  }
}

std::string ImprovedLogger::_format_message(std::string_view message, std::string_view icon,
                                            std::string_view color, bool use_indent) const {
  std::string line;
  if (use_indent) line.assign(static_cast<size_t>(std::max(0, indent_level_)) * 2, ' ');
  const bool colored = console_colors_ && !color.empty();
  if (colored) line += color;
  if (!icon.empty()) {
    line += icon;
    line += ' ';
  }
  line += message;
  if (colored) line += Colors::RESET;
  return line;
}

ImprovedLogger::IndentGuard::IndentGuard(ImprovedLogger& logger, int levels)
    : logger_(logger), levels_(levels) {
  logger_.indent_level_ += levels_;
}

ImprovedLogger::IndentGuard::~IndentGuard() {
  logger_.indent_level_ = std::max(0, logger_.indent_level_ - levels_);
}

void ImprovedLogger::emit(int level, const std::string& line, Sinks which) {
  if (level < threshold_) return;
  if (deferred_) {
    kept_.push_back({level, line, which});
    return;
  }
  for (const auto& sink : sinks_) {
    if (which == Sinks::kConsoleOnly && sink->is_file()) continue;
    try {
      sink->write(line);
    } catch (const std::exception& failure) {
      // The report must not stop because one destination failed: say so on
      // standard error and let the other sinks have the line.
      std::fprintf(stderr, "calidad: no se pudo escribir una línea en %s: %s\n",
                   sink->description().c_str(), failure.what());
      std::fflush(stderr);
    }
  }
}

void ImprovedLogger::info(std::string_view message, std::string_view icon, bool use_indent) {
  emit(INFO_LEVEL, _format_message(message, icon, "", use_indent));
}

void ImprovedLogger::success(std::string_view message, std::string_view icon, bool use_indent) {
  emit(SUCCESS_LEVEL, _format_message(message, icon, Colors::GREEN, use_indent));
}

void ImprovedLogger::warning(std::string_view message, std::string_view icon, bool use_indent) {
  emit(WARNING_LEVEL, _format_message(message, icon, Colors::YELLOW, use_indent));
}

void ImprovedLogger::error(std::string_view message, std::string_view icon, bool use_indent) {
  emit(ERROR_LEVEL, _format_message(message, icon, Colors::RED, use_indent));
}

void ImprovedLogger::debug(std::string_view message, std::string_view icon, bool use_indent) {
  emit(DEBUG_LEVEL, _format_message(message, icon, Colors::GRAY, use_indent));
}

void ImprovedLogger::raw_message(std::string_view message, bool use_indent) {
  emit(INFO_LEVEL, _format_message(message, "", "", use_indent));
}

void ImprovedLogger::section_header(std::string_view title) {
  std::string line = "\n";  // appended rather than "\n" + ..., which trips GCC 12's -Wrestrict
  line += to_upper_unicode(title);
  emit(INFO_LEVEL, line);
}

void ImprovedLogger::subsection_header(std::string_view title, int width) {
  section_header(title);
  emit(INFO_LEVEL, std::string(static_cast<size_t>(std::max(0, width)), '-'));
}

void ImprovedLogger::section_header(std::string_view title, std::string_view name) {
  std::string line = "\n";
  line += to_upper_unicode(title);
  line += visible_text(to_upper_unicode(name));
  emit(INFO_LEVEL, line);
}

void ImprovedLogger::subsection_header(std::string_view title, std::string_view name, int width) {
  section_header(title, name);
  emit(INFO_LEVEL, std::string(static_cast<size_t>(std::max(0, width)), '-'));
}

void ImprovedLogger::task_header(std::string_view title) { section_header(title); }

void ImprovedLogger::status_line(std::string_view label, std::string_view status, int width) {
  const long dots = std::max<long>(2, static_cast<long>(width) - static_cast<long>(count_code_points(label)));
  std::string text(label);
  text += ' ';
  text.append(static_cast<size_t>(dots), '.');
  text += ' ';
  text += status;

  int level = INFO_LEVEL;
  std::string_view color;
  if (status == "Ok") {
    level = SUCCESS_LEVEL;
    color = Colors::GREEN;
  } else if (status == "ATENCION") {
    level = WARNING_LEVEL;
    color = Colors::YELLOW;
  } else if (status == "ERROR") {
    level = ERROR_LEVEL;
    color = Colors::RED;
  }
  emit(level, _format_message(text, "", color, true));
}

void ImprovedLogger::console_only(std::string_view message, std::string_view level) {
  const int number = level_from_name(level);
  if (sinks_.empty() && !deferred_) return;
  emit(number, std::string(message), Sinks::kConsoleOnly);
}

void ImprovedLogger::clear_log_file() {
  if (!log_file_ || !platform::entry_exists(*log_file_)) return;
  std::error_code error;
  platform::resize_file(*log_file_, 0, error);
  if (error) throw_system_error("no se pudo vaciar el fichero del informe", *log_file_, error);
}

void ImprovedLogger::close() {
  for (const auto& sink : sinks_) {
    try {
      sink->close();
    } catch (...) {  // a sink that fails to close is detached all the same
    }
  }
  sinks_.clear();
}

void run_in_report_order(const std::vector<ReportTask>& tasks, ImprovedLogger& logger, bool side_by_side) {
  if (!side_by_side || tasks.size() < 2 || worker_count() < 2) {
    for (const ReportTask& task : tasks) task(logger);
    return;
  }
  // Every deferred logger is made here, before any task runs, so each one
  // starts from the logger's state at this point, as a one-by-one run would.
  std::vector<std::unique_ptr<ImprovedLogger>> lines;
  lines.reserve(tasks.size());
  for (size_t t = 0; t < tasks.size(); ++t) lines.push_back(logger.deferred());
  const std::vector<std::exception_ptr> errors = run_side_by_side(
      tasks.size(), [&](size_t t) { tasks[t](*lines[t]); }, AfterFailure::kStopTaking);
  for (size_t t = 0; t < tasks.size(); ++t) {
    lines[t]->replay_into(logger);
    if (errors[t]) std::rethrow_exception(errors[t]);
  }
}

}  // namespace calidad
