#include "core/progress.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "core/platform/platform.h"
#include "core/text.h"

namespace calidad {

namespace {

std::atomic<int64_t> g_delay_ms{1000};
std::atomic<int64_t> g_interval_ms{200};

// "1.234.567": the grouping of the report's counts.
std::string grouped(int64_t v) {
  std::string digits = std::to_string(v);
  std::string out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out.push_back('.');
    out.push_back(digits[i]);
  }
  return out;
}

// The terminal's width in columns, 0 when unknown.
int terminal_width() { return platform::console_width(stderr); }

// Writes all of `text` to standard error, unbuffered; a failure is ignored:
// progress is never worth an error.
void emit(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

constexpr const char* ERASE_LINE = "\r\x1b[K";

}  // namespace

ProgressOptions progress_options() {
  return {std::chrono::milliseconds(g_delay_ms.load()), std::chrono::milliseconds(g_interval_ms.load())};
}

void set_progress_options(const ProgressOptions& options) {
  g_delay_ms = options.delay.count();
  g_interval_ms = options.interval.count();
}

ProgressLine::ProgressLine(std::string name, int64_t total_bytes, ProgressOptions options)
    : name_(visible_text(name)),
      total_bytes_(total_bytes),
      options_(options),
      terminal_(platform::enable_console_sequences(stderr)),
      start_(Clock::now()),
      last_(start_) {}

ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::update(int64_t bytes_done, int64_t rows_done) {
  if (!terminal_) return;
  const Clock::time_point now = Clock::now();
  if (now - start_ < options_.delay) return;
  if (shown_ && now - last_ < options_.interval) return;
  last_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // Anything written to stdout so far must reach the terminal before the
  // line, or it would land in the middle of it.
  std::fflush(stdout);
  std::string line = "\r";
  line += text(name_, bytes_done, total_bytes_, rows_done, seconds, terminal_width());
  line += "\x1b[K";
  emit(line);
  shown_ = true;
}

void ProgressLine::finish() {
  if (!shown_) return;
  emit(ERASE_LINE);
  shown_ = false;
}

std::string ProgressLine::text(const std::string& name, int64_t bytes_done, int64_t total_bytes, int64_t rows_done,
                               double seconds, int width) {
  std::string out = name + ": ";
  if (total_bytes > 0) {
    const int64_t percent = std::clamp<int64_t>(bytes_done * 100 / total_bytes, 0, 100);
    out += std::to_string(percent) + "% · ";
  }
  const auto rate = static_cast<int64_t>(seconds > 0 ? static_cast<double>(rows_done) / seconds : 0.0);
  out += grouped(rate) + " filas/s";
  if (width > 0) {
    // Cut at a character boundary so that a line never wraps: a wrapped line
    // could not be rewritten in place.
    const auto limit = static_cast<size_t>(std::max(width - 1, 0));
    size_t chars = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      if ((static_cast<unsigned char>(out[i]) & 0xC0) == 0x80) continue;
      if (chars++ == limit) {
        out.resize(i);
        break;
      }
    }
  }
  return out;
}

}  // namespace calidad
