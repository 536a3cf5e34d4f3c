#ifndef CALIDAD_CORE_PLATFORM_PLATFORM_H_
#define CALIDAD_CORE_PLATFORM_PLATFORM_H_

// What differs between the operating systems, behind one set of
// declarations. Each concern has one implementation per system:
// core/platform/posix/<concern>.cpp and core/platform/windows/<concern>.cpp;
// the build compiles the folder of the target system. Nothing outside this
// folder tests for the system.
//
// Paths cross this interface as std::filesystem::path, never as narrow
// strings: on Windows a path is UTF-16 and a narrow string would be read in
// the code page of the moment (text <-> path goes through core/text.h).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace calidad::platform {

// ---- line ends ---------------------------------------------------------------------

// How the report file ends its lines: the platform's line ending.
#ifdef _WIN32
inline constexpr std::string_view LINE_ENDING = "\r\n";
#else
inline constexpr std::string_view LINE_ENDING = "\n";
#endif

// ---- files and folders (files.cpp) -------------------------------------------------------
//
// Every operation takes a path as the program knows it (absolute or
// relative, in the system's ordinary notation) and hands paths back in that
// notation. On Windows the path reaches the system in its extended-length
// form (\\?\C:\..., \\?\UNC\server\share\..., see extended_paths.h), so that
// folders deeper than 260 characters (OneDrive, SharePoint) work whatever
// the machine's long-path policy. Failures give the system's error code in
// `error` (a Windows code on Windows where the system gave one, else errno).

// A read-only descriptor of the file at `path`, never blocking on a pipe,
// not inherited by child processes; others may read, write or delete the
// file meanwhile. -1 with `error` set on failure.
int open_read_only(const std::filesystem::path& path, std::error_code& error);

// A descriptor for appending to `path` (created, readable and writable by
// its owner and whoever the system's defaults allow, when missing), not
// inherited by child processes. -1 with `error` set on failure.
int open_for_append(const std::filesystem::path& path, std::error_code& error);

// What is at `path`, links followed (a dangling link is kMissing, as is a
// path whose folders do not exist); kUnknown with `error` set when the
// system cannot tell (no permission to look).
enum class EntryKind { kMissing, kRegularFile, kFolder, kOther, kUnknown };
EntryKind entry_kind(const std::filesystem::path& path, std::error_code& error);

// True when `path` names an entry, links not followed: a dangling link counts.
bool entry_exists(const std::filesystem::path& path);

// The paths of the entries of `folder` ("." and ".." left out), in the
// order the system lists them; `error` set when it cannot be listed.
std::vector<std::filesystem::path> list_folder(const std::filesystem::path& folder, std::error_code& error);

// Creates `folder` and whatever of its ancestors is missing; a folder that
// exists is no failure, a file of that name is (ENOTDIR).
void create_folders(const std::filesystem::path& folder, std::error_code& error);

// Size in bytes of the file at `path`; `error` set on failure.
std::uintmax_t file_size(const std::filesystem::path& path, std::error_code& error);

// Cuts the file at `path` to `size` bytes.
void resize_file(const std::filesystem::path& path, std::uintmax_t size, std::error_code& error);

// Renames `from` to `to`, replacing `to`; removes a file.
void rename_file(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error);
void remove_file(const std::filesystem::path& path, std::error_code& error);

// The class of a system error code from these operations (or errno), for
// the Spanish descriptions of core/system_errors.h.
enum class ErrorKind {
  kNotFound, kNoPermission, kLocked, kDiskFull, kReadOnly, kSyncedFolder, kNotAFolder, kIsAFolder,
  kNameTooLong, kExists, kNoMemory, kIo, kOther
};
ErrorKind classify_error(const std::error_code& error);
// A code as this system's operations report it: a Windows code on Windows,
// errno elsewhere (tests).
std::error_code native_error(int code);

// True when `fd` refers to a regular file (not a pipe, device or folder).
bool is_regular_file(int fd);

// Writes up to `size` bytes; the count written, or -1 with errno set.
std::ptrdiff_t write_some(int fd, const char* data, std::size_t size);

// Closes `fd`; 0, or -1 with errno set.
int close_file(int fd);

// A binary read stream owning `fd` (closed with std::fclose), or nullptr
// with errno set, `fd` then still the caller's.
std::FILE* read_stream(int fd);

// ---- the console (console.cpp) ---------------------------------------------------------

// True when `stream` (stdout or stderr) is an interactive console.
bool is_console(std::FILE* stream);

// Makes the console behind `stream` show UTF-8 text and interpret ANSI
// colour and cursor sequences. False when `stream` is no console or cannot interpret them:
// write plain text then. Whatever it changes in the console (code pages,
// modes) is put back as the process ends, on every way out: a normal end,
// std::exit, an uncaught failure, Ctrl+C or the window being closed.
bool enable_console_sequences(std::FILE* stream);

// True when the console the program writes to was opened for it alone and
// closes with it (Windows, started from the file explorer: no other process
// shares it) and can be read from: what the program says last would vanish
// with the window unless it waits.
bool console_is_own();

// Waits until the user presses Enter on the console (or its input ends).
void wait_for_enter();

// Width in columns of the console behind `stream`; 0 when unknown.
int console_width(std::FILE* stream);

// Writes `text` to `stream` (stdout or stderr) at once, after whatever the
// stream still buffers; on Windows each line break goes out as CR LF, as
// the C runtime's text mode writes it. 0, or the errno of the failure.
int write_text(std::FILE* stream, std::string_view text);

// ---- the desktop (desktop.cpp) ---------------------------------------------------------

// Opens `path` with the user's default program for its kind, the way a
// double click would, and returns once the request is handed over. Throws
// SystemError (core/errors.h), whose what() says in Spanish what failed and
// why, when it cannot be handed over.
void open_with_default_program(const std::filesystem::path& path);

// ---- the process (process.cpp) -----------------------------------------------------------

// What the process needs set up before it does anything else; main calls it
// first. On Windows: the memory allocator keeps what the program frees for
// its next buffers rather than handing it back to the system (see
// windows/process.cpp). Nothing elsewhere.
void prepare_process();

// From now on, the large blocks the run frees go back to the system instead
// of staying with the process for its next buffers (prepare_process's
// choice). Kept, they spare the system's zeroing of fresh pages when large
// tables are read; for small inputs they only raise the peak (a small file
// that decodes into ever larger buffers would keep every outgrown one). One
// way only: there is no going back to keeping (see windows/process.cpp).
// Nothing on other systems, where the allocators decide.
void give_back_freed_memory();

// The absolute path of the running executable. Throws std::system_error.
std::filesystem::path executable_path();

// ---- the clock (clock.cpp) -----------------------------------------------------------------

// `when` in the local time zone.
std::tm local_time(std::time_t when);

}  // namespace calidad::platform

#endif  // CALIDAD_CORE_PLATFORM_PLATFORM_H_
