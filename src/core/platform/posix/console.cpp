#include <sys/ioctl.h>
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

// A terminal outlives the program that writes to it.
bool console_is_own() { return false; }

void wait_for_enter() {
  for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar()) {
  }
}

}  // namespace calidad::platform
