#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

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

// The console as the program found it: its code pages and the modes of the
// handles whose mode the program changes. The console outlives the program
// (cmd.exe goes on in it), so all of it is put back as the program ends.
struct SavedConsole {
  std::mutex mutex;
  bool saved = false;
  UINT input_code_page = 0;
  UINT output_code_page = 0;
  HANDLE handles[2] = {nullptr, nullptr};
  DWORD modes[2] = {0, 0};
  int count = 0;
};

SavedConsole& saved_console() {
  static SavedConsole saved;
  return saved;
}

void restore_console() {
  SavedConsole& s = saved_console();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.saved) return;
  // Text still buffered is UTF-8: it goes out before the code page changes.
  std::fflush(stdout);
  std::fflush(stderr);
  for (int i = 0; i < s.count; ++i) ::SetConsoleMode(s.handles[i], s.modes[i]);
  ::SetConsoleCP(s.input_code_page);
  ::SetConsoleOutputCP(s.output_code_page);
}

// Ctrl+C, Ctrl+Break and closing the window end the process without
// running atexit handlers: the console is put back first, and the event
// then goes on to the default handler, which ends the process.
BOOL WINAPI on_console_event(DWORD) {
  restore_console();
  return FALSE;
}

// Saves the console's state once, before the first change, and arranges
// for it to be put back however the process ends.
void save_console(HANDLE handle) {
  SavedConsole& s = saved_console();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.saved) {
    s.saved = true;
    s.input_code_page = ::GetConsoleCP();
    s.output_code_page = ::GetConsoleOutputCP();
    std::atexit(restore_console);
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
  }
  for (int i = 0; i < s.count; ++i) {
    if (s.handles[i] == handle) return;
  }
  DWORD mode = 0;
  if (s.count < 2 && ::GetConsoleMode(handle, &mode)) {
    s.handles[s.count] = handle;
    s.modes[s.count] = mode;
    ++s.count;
  }
}

}  // namespace

bool is_console(std::FILE* stream) { return console_of(stream) != nullptr; }

bool enable_console_sequences(std::FILE* stream) {
  const HANDLE handle = console_of(stream);
  if (handle == nullptr) return false;
  save_console(handle);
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

int write_text(std::FILE* stream, std::string_view text) {
  // Straight to the handle, one WriteFile a text: the C runtime's text mode
  // asks the system what the handle is for every piece it writes, which
  // under wine is a round trip to its server each time.
  std::fflush(stream);
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return EBADF;
  std::string out;
  out.reserve(text.size() + 16);
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  size_t done = 0;
  while (done < out.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(out.size() - done, 1u << 30));
    if (!::WriteFile(handle, out.data() + done, chunk, &written, nullptr)) {
      const DWORD code = ::GetLastError();
      return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL ? ENOSPC : EIO;
    }
    if (written == 0) return EIO;
    done += written;
  }
  return 0;
}

bool console_is_own() {
  // Started from the file explorer, the program is the only process
  // attached to a console made for it; from cmd.exe or PowerShell the shell
  // is attached too. The answer must be read from the console too.
  DWORD processes[2] = {0, 0};
  if (::GetConsoleProcessList(processes, 2) != 1) return false;
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  return input != nullptr && input != INVALID_HANDLE_VALUE && ::GetConsoleMode(input, &mode);
}

void wait_for_enter() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  ::FlushConsoleInputBuffer(input);
  wchar_t buffer[64];
  DWORD read = 0;
  // Line input: ReadConsoleW returns once Enter is pressed.
  while (::ReadConsoleW(input, buffer, 64, &read, nullptr) && read > 0) {
    if (buffer[read - 1] == L'\n' || buffer[read - 1] == L'\r') break;
  }
}

}  // namespace calidad::platform
