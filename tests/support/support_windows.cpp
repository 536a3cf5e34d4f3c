// The Windows side of the helpers (support.h): C runtime descriptors, the
// environment of the process, the stand-in opener behind a file association
// and CreateProcessW children.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "support/support.h"

namespace calidad::test {

namespace fs = std::filesystem;

namespace {

// For C runtime calls, which report through errno. Win32 calls use fail_win32, as their codes are
// numbered differently and need the system category.
[[noreturn]] void fail_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

[[noreturn]] void fail_win32(const std::string& what) {
  // Reads the thread's last error, so it has to follow the failed call before another Win32 call
  // replaces the code.
  throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

std::wstring wide(std::string_view utf8) {
  // The conversion call treats a length of 0 as an error, so empty text is answered here.
  if (utf8.empty()) return {};
  // The first call has no output buffer and returns the number of units needed; the second fills
  // them. As the length is passed explicitly, no terminating null is counted: the two bytes of "ñ"
  // give n = 1.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// The reverse of wide(), with the same two passes and the same early return for empty text.
std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

void flush_std_streams() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

// Points `fd` at `target_fd`, returning a duplicate of what `fd` was. The
// C runtime gives `fd` the mode (text or binary) of `target_fd`.
int swap_in(int fd, int target_fd) {
  // Text buffered so far belongs to the old target, so it goes out before `fd` is moved.
  flush_std_streams();
  const int saved = ::_dup(fd);
  if (saved < 0 || ::_dup2(target_fd, fd) < 0) fail_errno("_dup2");
  return saved;
}

// Setting `saved` to -1 makes a repeated call harmless, as when release() is followed by the
// destructor. The flush comes first so that pending text still reaches the redirect target.
void swap_back(int fd, int& saved) {
  if (saved < 0) return;
  flush_std_streams();
  ::_dup2(saved, fd);
  ::_close(saved);
  saved = -1;
}

// A name under the temporary folder that no file holds yet.
fs::path fresh_temp_name(const std::string& stem) {
  std::random_device seed;
  // Two 32-bit draws are combined into one 64-bit seed.
  std::mt19937_64 engine((static_cast<uint64_t>(seed()) << 32) ^ seed());
  for (;;) {
    std::ostringstream name;
    name << stem << std::hex << engine();
    const fs::path candidate = fs::temp_directory_path() / name.str();
    // The check doesn't reserve the name; a caller that creates a file must still do so
    // exclusively.
    if (!fs::exists(candidate)) return candidate;
  }
}

}  // namespace

fs::path current_executable() {
  std::wstring buffer(32768, L'\0');
  // The call returns the number of characters written, without the null, and resize cuts the
  // buffer to it. A failure returns 0, leaving an empty path on which canonical throws.
  buffer.resize(::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
  return fs::canonical(fs::path(buffer));
}

// Windows has no execute permission bit to set, so writing the file is enough.
void write_executable(const fs::path& path, const std::string& text) { write_file(path, text); }

void make_fifo(const fs::path& path) {
  throw std::logic_error("no named pipes in the file system on Windows: " + path_to_utf8(path));
}

// The folder is ignored because Windows keeps named pipes in a namespace of their own, outside the
// file system's folders.
NoRegularFile::NoRegularFile(const fs::path& /*folder*/, const std::string& name) {
  // path_ holds the random part for a moment; filename() drops the temporary folder. The next line
  // builds the full pipe name from it, so objects with the same `name` don't collide.
  path_ = fresh_temp_name("").filename();  // a random stem
  path_ = L"\\\\.\\pipe\\calidad_" + path_.wstring() + L"_" + wide(name);
  // Several instances, so that several opens may connect; each waits for
  // its client with an empty buffer, and nothing is ever written to it.
  for (int i = 0; i < 8; ++i) {
    const HANDLE instance = ::CreateNamedPipeW(path_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                               PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr);
    if (instance == INVALID_HANDLE_VALUE) fail_win32("CreateNamedPipeW " + path_to_utf8(path_));
    instances_.push_back(instance);
  }
}

NoRegularFile::~NoRegularFile() {
  // The pipe's name disappears when its last instance is closed.
  for (void* instance : instances_) ::CloseHandle(static_cast<HANDLE>(instance));
}

// The runtime takes an unsigned count and returns an int, so `size` must fit in an int. On a
// descriptor in text mode, line ends are translated as well.
long read_fd(int fd, char* buffer, size_t size) { return ::_read(fd, buffer, static_cast<unsigned>(size)); }
long write_fd(int fd, const char* data, size_t size) { return ::_write(fd, data, static_cast<unsigned>(size)); }
void close_fd(int fd) { ::_close(fd); }

bool is_read_only(int fd) {
  // A write of nothing is refused only on a handle without write access.
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD written = 0;
  // Both conditions are needed: a write that fails for another reason, such as an invalid handle,
  // doesn't count as read-only.
  return ::WriteFile(handle, "", 0, &written, nullptr) == 0 && ::GetLastError() == ERROR_ACCESS_DENIED;
}

bool is_inherited_by_children(int fd) {
  DWORD flags = 0;
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  // A handle that can't be queried counts as not inherited.
  return ::GetHandleInformation(handle, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

// ---- OutputCapture ------------------------------------------------------------

OutputCapture::OutputCapture(int fd) : fd_(fd) {
  // Another process could take the name before the open below; _O_EXCL then makes the open fail
  // instead of sharing the file.
  file_ = fresh_temp_name("calidad_capture_");
  // Text mode, the mode of a program's standard streams.
  const int file = ::_wopen(file_.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT, _S_IREAD | _S_IWRITE);
  if (file < 0) fail_errno("_wopen " + path_to_utf8(file_));
  // fd_ takes over text mode here, so a "\n" written through it is stored as "\r\n".
  saved_ = swap_in(fd_, file);
  ::_close(file);
}

OutputCapture::~OutputCapture() {
  // Must precede the removal: fd_ still holds the file open, and Windows refuses to delete a file
  // that the C runtime has open.
  release();
  std::error_code ignored;
  fs::remove(file_, ignored);
}

std::string OutputCapture::bytes() {
  // Brings the file up to date with what the program has written so far.
  flush_std_streams();
  return read_file(file_);
}

std::string OutputCapture::text() { return console_lines(bytes()); }

void OutputCapture::release() { swap_back(fd_, saved_); }

// ---- TerminalCapture ----------------------------------------------------------

TerminalCapture::TerminalCapture(int fd) : fd_(fd) {
  // As construction always throws, no object exists on which take() or release() could be called.
  throw std::logic_error("no pseudo-terminal on Windows");
}

TerminalCapture::~TerminalCapture() = default;

std::string TerminalCapture::take() { return ""; }

void TerminalCapture::release() {}

// ---- FdRedirect ---------------------------------------------------------------

fs::path full_device() { throw std::logic_error("no device that is always full on Windows"); }

// Walks the range region by region and stops at the first part that is reserved or free. A size of
// 0 gives true, as the loop doesn't run.
bool is_committed(const void* at, size_t size) {
  const char* p = static_cast<const char*>(at);
  const char* const end = p + size;
  while (p < end) {
    MEMORY_BASIC_INFORMATION region{};
    if (::VirtualQuery(p, &region, sizeof region) == 0 || region.State != MEM_COMMIT) return false;
    // RegionSize counts from BaseAddress, not from p. With p = 0x10800 and a region of 0x1000
    // bytes at 0x10000, the next query starts at 0x11000.
    p = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
  }
  return true;
}

FdRedirect::FdRedirect(int fd, const fs::path& target) : fd_(fd) {
  // Without _O_CREAT, a target that doesn't exist is an error.
  const int file = ::_wopen(target.c_str(), _O_WRONLY);
  if (file < 0) fail_errno("_wopen " + path_to_utf8(target));
  saved_ = swap_in(fd_, file);
  ::_close(file);
}

FdRedirect::~FdRedirect() {
  // A write that failed on the target may have set the error flags of these streams.
  std::clearerr(stdout);
  std::clearerr(stderr);
  swap_back(fd_, saved_);
}

// ---- ScopedEnv ----------------------------------------------------------------

namespace {

// Both copies of the environment: the process's own (what CreateProcess and
// ShellExecute hand on) and the C runtime's (what getenv reads).
void set_variable(const std::wstring& name, const std::optional<std::wstring>& value) {
  ::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  ::_wputenv_s(name.c_str(), value ? value->c_str() : L"");  // empty: removed
}

}  // namespace

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : name_(name) {
  // Has to be read before the variable is overwritten. A variable that wasn't set leaves old_
  // empty.
  if (const wchar_t* old = ::_wgetenv(wide(name).c_str())) old_ = utf8(old);
  set_variable(wide(name), wide(value));
}

ScopedEnv::~ScopedEnv() {
  // With no old value, std::nullopt makes set_variable remove the name from both copies.
  set_variable(wide(name_), old_ ? std::optional<std::wstring>(wide(*old_)) : std::nullopt);
}

std::optional<fs::path> find_on_path(const std::string& name) {
  const wchar_t* path = ::_wgetenv(L"PATH");
  if (path == nullptr) return std::nullopt;
  std::wistringstream folders(path);
  for (std::wstring folder; std::getline(folders, folder, L';');) {
    if (folder.empty()) continue;
    // Both spellings are tried in one folder before the next, so the order of PATH outranks the
    // extension: for "git" in "C:\a;C:\b", C:\a\git.exe is found before C:\b\git.
    for (const std::string& file : {name, name + ".exe"}) {
      const fs::path candidate = fs::path(folder) / path_from_utf8(file);
      std::error_code ec;
      // The error_code overload turns a PATH entry that is missing or can't be read into a plain
      // miss.
      if (fs::is_regular_file(candidate, ec)) return candidate;
    }
  }
  return std::nullopt;
}

// ---- StandInOpener ------------------------------------------------------------

namespace {

// The class of file that the stand-in association gives ".txt" files.
constexpr const wchar_t* STAND_IN_CLASS = L"calidad.prueba.informe";

void set_default_value(HKEY root, const std::wstring& key, const std::wstring& value) {
  HKEY opened = nullptr;
  // Opens the key if it exists and creates it otherwise, including the keys above it.
  LONG status = ::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr);
  if (status == ERROR_SUCCESS) {
    // A null name addresses the key's default value. The size is in bytes and includes the
    // terminating null: three characters take (3 + 1) * 2 = 8.
    status = ::RegSetValueExW(opened, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(opened);
  }
  if (status != ERROR_SUCCESS) {
    // Registry functions return their error code directly, so `status` is thrown rather than the
    // thread's last error.
    throw std::system_error(static_cast<int>(status), std::system_category(), "registry key " + utf8(key));
  }
}

// A missing key, another value type and a string that overflows the buffer all give nullopt, which
// the comparisons in `seen` treat as "not registered". RegGetValueW guarantees the terminating
// null that the wstring conversion relies on.
std::optional<std::wstring> default_value(HKEY root, const std::wstring& key) {
  wchar_t buffer[512];
  DWORD size = sizeof buffer;
  if (::RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buffer);
}

// The ".txt" association whose "open" runs OPEN_COMMAND, looked up on PATH,
// with the file as its one argument. Windows merges the user's classes
// (HKEY_CURRENT_USER\Software\Classes) into HKEY_CLASSES_ROOT, where the
// shell looks; wine 8 does not, so there the machine's classes get the same
// keys. Every call writes the same values.
void register_stand_in_association() {
  // The shell puts the file's path in place of %1; the quotes keep a path with blanks together as
  // one argument.
  const std::wstring command = wide(std::string(OPEN_COMMAND)) + L".exe \"%1\"";
  const std::wstring open_key = std::wstring(STAND_IN_CLASS) + L"\\shell\\open\\command";
  // Checks through the merged view that the shell uses, not through the keys that were written.
  // Both the class of ".txt" and the command of that class must match.
  const auto seen = [&] {
    return default_value(HKEY_CLASSES_ROOT, L".txt") == std::wstring(STAND_IN_CLASS) &&
           default_value(HKEY_CLASSES_ROOT, open_key) == command;
  };
  // Registry keys outlast the process, so a later call or run usually finds them and writes
  // nothing.
  if (seen()) return;
  // The user's keys come first, as they need no administrator rights; the machine's are written
  // just when those don't show up in the merged view.
  for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    set_default_value(root, L"Software\\Classes\\.txt", STAND_IN_CLASS);
    set_default_value(root, L"Software\\Classes\\" + open_key, command);
    if (seen()) return;
  }
  throw std::runtime_error("the shell does not see the stand-in opener's file association");
}

}  // namespace

StandInOpener::StandInOpener(const fs::path& bin_dir, const std::string& command, int exit_status)
    : bin_dir_(bin_dir), log_(bin_dir / path_from_utf8(command + ".calls")) {
  fs::create_directories(bin_dir);
  const fs::path program = bin_dir / path_from_utf8(command + ".exe");
  fs::copy_file(fs::path(CALIDAD_OPENER_STAND_IN), program, fs::copy_options::overwrite_existing);
  // The stand-in reads its exit status beside itself, and writes its log there.
  write_file(bin_dir / path_from_utf8(command + ".status"), std::to_string(exit_status));
  if (command == OPEN_COMMAND) register_stand_in_association();
}

// Registers the association without placing a program, so opening a ".txt" file looks for
// OPEN_COMMAND instead of starting the user's own editor.
void keep_the_real_opener_away() { register_stand_in_association(); }

int open_failure_value() { return ERROR_FILE_NOT_FOUND; }

std::string open_failure_detail() {
  // The stand-in association names a program that does not exist.
  return "No se pudo abrir el informe con el programa predeterminado: no se encuentra el programa asociado a los "
         "ficheros .txt";
}

// ---- ChildProcess -------------------------------------------------------------

namespace {

// One argument as the C runtime's command-line parser reads it back: quoted
// when it holds a blank or a quote or is empty; backslashes are doubled only
// where a quote follows them.
std::wstring quoted_argument(const std::wstring& arg) {
  // The test for empty matters: unquoted, an empty argument would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  // There is no end condition here, because a run of backslashes at the end of the argument needs
  // its own handling before the loop is left.
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      // Doubles the run and adds one backslash to escape the quote itself: one backslash and a
      // quote become three backslashes and a quote.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      // Before an ordinary character backslashes stand for themselves and are copied as they are.
      out.append(backslashes, L'\\');
    }
    out += arg[i];
  }
  return out + L"\"";
}

HANDLE inheritable_file(const fs::path& path, DWORD access, DWORD disposition) {
  // The TRUE marks the handle as inheritable; CreateProcessW passes on just the handles marked so.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE handle = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) fail_win32("CreateFileW " + path_to_utf8(path));
  return handle;
}

long peak_working_set_kib(HANDLE process) {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  // The 0 returned on failure can't lower the result in reap(), which keeps the larger value.
  if (!::GetProcessMemoryInfo(process, &counters, sizeof counters)) return 0;
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const fs::path& cwd,
                           const std::vector<std::string>& env, const ChildOptions& /*options*/) {
  std::wstring command_line;
  // An empty command_line marks the first argument, which gets no blank before it. That works
  // because quoted_argument returns at least two quotes. {"a b", "c"} gives "a b" c.
  for (const auto& arg : argv) command_line += (command_line.empty() ? L"" : L" ") + quoted_argument(wide(arg));

  // The environment block is a run of null-terminated strings closed by one more null:
  // A=1\0B=2\0\0.
  std::wstring block;
  bool has_system_root = false;
  for (const auto& entry : env) {
    const std::wstring w = wide(entry);
    // Windows ignores case in variable names, so the comparison does too; 11 is the length of
    // "SystemRoot=".
    if (_wcsnicmp(w.c_str(), L"SystemRoot=", 11) == 0) has_system_root = true;
    block += w;
    block += L'\0';
  }
  // Parts of Windows rely on SystemRoot to load, so it is added from the parent when the caller's
  // list lacks it.
  if (!has_system_root) {
    if (const wchar_t* root = ::_wgetenv(L"SystemRoot")) {
      block += std::wstring(L"SystemRoot=") + root;
      block += L'\0';
    }
  }
  block += L'\0';

  // Reading from NUL reports the end of the file at once, so the child can't wait for input.
  const HANDLE in = inheritable_file(L"NUL", GENERIC_READ, OPEN_EXISTING);
  const HANDLE out = inheritable_file(streams_ / "out", GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE err = inheritable_file(streams_ / "err", GENERIC_WRITE, CREATE_ALWAYS);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Without this flag the three handles below are ignored.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info{};
  const fs::path program = path_from_utf8(argv.at(0));
  flush_std_streams();
  const BOOL started =
      ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, /*inherit handles=*/TRUE,
                       CREATE_UNICODE_ENVIRONMENT, block.data(), cwd.c_str(), &startup, &info);
  // Saved at once, since closing the handles could replace it. They are closed whether or not the
  // start succeeded; a started child has its own copies.
  const DWORD error = ::GetLastError();
  ::CloseHandle(in);
  ::CloseHandle(out);
  ::CloseHandle(err);
  if (!started) {
    throw std::system_error(static_cast<int>(error), std::system_category(), "CreateProcessW " + argv.at(0));
  }
  ::CloseHandle(info.hThread);
  // This handle stays open until the destructor, so the exit code can still be asked for after the
  // child has ended.
  process_ = info.hProcess;
  pid_ = static_cast<int>(info.dwProcessId);
}

ChildProcess::~ChildProcess() {
  if (process_ == nullptr) return;
  if (!ended_) {
    ::TerminateProcess(static_cast<HANDLE>(process_), KILLED_EXIT_CODE);
    // TerminateProcess returns before the process is gone, so this waits for the end.
    reap(true);
  }
  ::CloseHandle(static_cast<HANDLE>(process_));
}

bool ChildProcess::reap(bool block) {
  if (ended_) return true;
  const HANDLE process = static_cast<HANDLE>(process_);
  // The peak so far, while the process still exists to be asked.
  peak_rss_kib_ = std::max(peak_rss_kib_, peak_working_set_kib(process));
  // With a timeout of 0 this just looks: a running child gives false.
  if (::WaitForSingleObject(process, block ? INFINITE : 0) != WAIT_OBJECT_0) return false;
  peak_rss_kib_ = std::max(peak_rss_kib_, peak_working_set_kib(process));
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) fail_win32("GetExitCodeProcess");
  // Large unsigned codes turn negative: 0xC0000005 becomes -1073741819.
  exit_code_ = static_cast<int>(code);
  ended_ = true;
  return true;
}

// A call that finds the child ended also stores its exit code.
bool ChildProcess::running() { return !reap(false); }

void ChildProcess::kill() {
  // Doesn't wait for the end. KILLED_EXIT_CODE becomes the child's exit code.
  if (!ended_) ::TerminateProcess(static_cast<HANDLE>(process_), KILLED_EXIT_CODE);
}

ProcessResult ChildProcess::wait(std::optional<double> limit_seconds) {
  ProcessResult result;
  // Without a limit the deadline is the largest time point, so the same loop serves both cases.
  const auto deadline = limit_seconds
                            ? std::chrono::steady_clock::now() + std::chrono::duration<double>(*limit_seconds)
                            : std::chrono::steady_clock::time_point::max();
  // Polled rather than waited on at once, so that the peak memory is read
  // while the child runs.
  while (!reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill();
      result.timed_out = true;
      // Waits for the killed child, so its exit code is stored and its output files are complete
      // before they are read.
      reap(true);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.exit_code = exit_code_;
  result.peak_rss_kib = peak_rss_kib_;
  const fs::path out_file = streams_ / "out";
  const fs::path err_file = streams_ / "err";
  result.out = fs::exists(out_file) ? read_file(out_file) : "";
  result.err = fs::exists(err_file) ? read_file(err_file) : "";
  return result;
}

// ---- UnreadableFile and run_on_terminal ------------------------------------------

UnreadableFile::UnreadableFile(const fs::path& path) : path_(path) {
  // Sharing nothing makes other attempts to open the file fail for as long as this handle is open;
  // its permissions stay untouched.
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, /*share=*/0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) fail_win32("CreateFileW " + path_to_utf8(path));
  handle_ = handle;
}

// Closing the handle is what makes the file readable again.
UnreadableFile::~UnreadableFile() { ::CloseHandle(static_cast<HANDLE>(handle_)); }

// Needs no probe: Windows applies sharing rules whatever the rights of the user who opens the
// file.
bool UnreadableFile::blocks(const ChildOptions& /*options*/) const { return true; }

ReadOnlyFile::ReadOnlyFile(const fs::path& path) : path_(path) {
  // Sharing for reading lets others read the file, while an open that asks for write access is
  // refused until the handle is closed.
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) fail_win32("CreateFileW " + path_to_utf8(path));
  handle_ = handle;
}

ReadOnlyFile::~ReadOnlyFile() { ::CloseHandle(static_cast<HANDLE>(handle_)); }

// Constant for the same reason as blocks(): the open handle refuses writers whatever their rights.
bool ReadOnlyFile::blocks_writes(const ChildOptions& /*options*/) const { return true; }

TerminalRun run_on_terminal(const std::vector<std::string>&, const fs::path&, const std::vector<std::string>&,
                            double) {
  throw std::logic_error("no pseudo-terminal on Windows");
}

}  // namespace calidad::test
