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
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string_view>

namespace calidad::platform {

// ---- line ends ---------------------------------------------------------------------

// How the report file ends its lines: the platform's line ending.
#ifdef _WIN32
inline constexpr std::string_view LINE_ENDING = "\r\n";
#else
inline constexpr std::string_view LINE_ENDING = "\n";
#endif

// ---- files (files.cpp) ---------------------------------------------------------------

// A read-only descriptor of the file at `path`, never blocking on a pipe,
// not inherited by child processes. -1 with errno set on failure.
int open_read_only(const std::filesystem::path& path);

// A descriptor for appending to `path` (created, readable and writable by
// its owner and whoever the system's defaults allow, when missing), not
// inherited by child processes. -1 with errno set on failure.
int open_for_append(const std::filesystem::path& path);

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
// write plain text then.
bool enable_console_sequences(std::FILE* stream);

// Width in columns of the console behind `stream`; 0 when unknown.
int console_width(std::FILE* stream);

// ---- the desktop (desktop.cpp) ---------------------------------------------------------

// Opens `path` with the user's default program for its kind, the way a
// double click would, and returns once the request is handed over. Throws
// std::system_error whose what() holds the system's description when it
// cannot be handed over.
void open_with_default_program(const std::filesystem::path& path);

// ---- the process (process.cpp) -----------------------------------------------------------

// The absolute path of the running executable. Throws std::system_error.
std::filesystem::path executable_path();

// ---- the clock (clock.cpp) -----------------------------------------------------------------

// `when` in the local time zone.
std::tm local_time(std::time_t when);

}  // namespace calidad::platform

#endif  // CALIDAD_CORE_PLATFORM_PLATFORM_H_
