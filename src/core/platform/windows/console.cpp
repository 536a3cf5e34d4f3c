#include <io.h>
#include <windows.h>

#include "core/platform/platform.h"

namespace calidad::platform {

namespace {

// The console handle behind stdout or stderr, or nullptr when the stream
// goes to a file or a pipe.
HANDLE console_of(std::FILE* stream) {
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return nullptr;
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) ? handle : nullptr;
}

}  // namespace

bool is_console(std::FILE* stream) { return console_of(stream) != nullptr; }

bool enable_console_sequences(std::FILE* stream) {
  const HANDLE handle = console_of(stream);
  if (handle == nullptr) return false;
  // The program writes UTF-8; the console shows it as such only in that
  // code page (it starts in the OEM one).
  ::SetConsoleOutputCP(CP_UTF8);
  DWORD mode = 0;
  if (!::GetConsoleMode(handle, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  // Windows 10 and later; older consoles refuse the mode and get plain text.
  return ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int console_width(std::FILE* stream) {
  const HANDLE handle = console_of(stream);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (handle == nullptr || !::GetConsoleScreenBufferInfo(handle, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace calidad::platform
