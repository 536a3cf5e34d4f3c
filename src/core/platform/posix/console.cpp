#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "core/platform/platform.h"

namespace calidad::platform {

bool is_console(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

// Terminals interpret the sequences themselves.
bool enable_console_sequences(std::FILE* stream) { return is_console(stream); }

int console_width(std::FILE* stream) {
  struct winsize ws {};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &ws) == 0) return ws.ws_col;
  return 0;
}

}  // namespace calidad::platform

namespace calidad::platform {

int write_text(std::FILE* stream, std::string_view text) {
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  const bool flushed = std::fflush(stream) == 0;
  if (written && flushed && !std::ferror(stream)) return 0;
  const int error = errno != 0 ? errno : EIO;
  std::clearerr(stream);  // the next text is tried afresh
  return error;
}

// A terminal outlives the program that writes to it.
bool console_is_own() { return false; }

void wait_for_enter() {
  for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar()) {
  }
}

}  // namespace calidad::platform
