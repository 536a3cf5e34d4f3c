#ifndef CALIDAD_TESTS_SUPPORT_SUPPORT_H_
#define CALIDAD_TESTS_SUPPORT_SUPPORT_H_

// Helpers shared by the tests: temporary folders, files, capturing what the
// process writes on its standard streams, stand-ins for external commands and
// running a program as a child process.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calidad::test {

// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Whole file as bytes; throws when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Creates or replaces the file (binary); creates missing folders.
void write_file(const std::filesystem::path& path, const std::string& text);
// Rewrites the row counts in the footer of the Parquet file at `path` the
// way a damaged or hostile file would hold them: of the footer's i64 fields
// equal to `rows` (in footer order: the file's row count, each column
// chunk's count of values, each row group's row count), those at the
// positions in `which` become `value`, and the footer's length is mended.
// Returns how many such fields the footer held.
size_t rewrite_parquet_row_counts(const std::filesystem::path& path, int64_t rows, int64_t value,
                                  const std::vector<size_t>& which);
// write_file, then marks it executable.
void write_executable(const std::filesystem::path& path, const std::string& text);

// Points file descriptor `fd` (STDOUT_FILENO or STDERR_FILENO) at a fresh
// temporary file until release() or destruction. The stdio streams are
// flushed on both edges so nothing crosses over.
class OutputCapture {
 public:
  explicit OutputCapture(int fd);
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;
  // Everything written to the descriptor so far.
  std::string text();
  // Restores the descriptor; text() keeps working afterwards.
  void release();

 private:
  int fd_;
  int saved_ = -1;
  std::filesystem::path file_;
};

// Like OutputCapture, but `fd` becomes the slave side of a pseudo-terminal in
// raw mode, so isatty(fd) holds and the bytes arrive untranslated.
class TerminalCapture {
 public:
  explicit TerminalCapture(int fd);
  ~TerminalCapture();
  TerminalCapture(const TerminalCapture&) = delete;
  TerminalCapture& operator=(const TerminalCapture&) = delete;
  // Everything written since the last call (drains the terminal).
  std::string take();
  void release();

 private:
  int fd_;
  int saved_ = -1;
  int master_ = -1;
  int slave_ = -1;
};

// Points `fd` at an existing file or device (for instance /dev/full) until
// destroyed.
class FdRedirect {
 public:
  FdRedirect(int fd, const std::filesystem::path& target);
  ~FdRedirect();
  FdRedirect(const FdRedirect&) = delete;
  FdRedirect& operator=(const FdRedirect&) = delete;

 private:
  int fd_;
  int saved_ = -1;
};

// Sets an environment variable for the object's lifetime, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The command the program runs to open a file with the default program on
// this (non-Windows, non-macOS) system, which StandInOpener replaces.
inline constexpr std::string_view OPEN_COMMAND = "xdg-open";

// A stand-in for the desktop's file opener: an executable script named
// `command` in `bin_dir` that records its arguments, one line per call, in a
// log file next to it and exits with `exit_status`. Put bin_dir first (or
// alone) on PATH so that the machine's real opener is never started.
class StandInOpener {
 public:
  StandInOpener(const std::filesystem::path& bin_dir, const std::string& command, int exit_status = 0);
  const std::filesystem::path& bin_dir() const { return bin_dir_; }
  // One entry per call: its arguments, each followed by '|'.
  std::vector<std::string> calls() const;

 private:
  std::filesystem::path bin_dir_;
  std::filesystem::path log_;
};

// The full path of `name` on the current PATH, if any.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

struct ProcessResult {
  int exit_code = -1;  // 128 + signal number when killed by a signal
  std::string out;
  std::string err;
  bool timed_out = false;  // ChildProcess::wait killed it at its time limit
  long peak_rss_kib = 0;   // the child's peak resident memory (getrusage)
};

struct ChildOptions {
  // Leaves the capabilities that let root read and search any file
  // (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) out of the child's bounding set,
  // so file permissions hold for it even when the tests run as root.
  // Without the privilege to drop them (CAP_SETPCAP) the child runs as is.
  bool drop_file_permission_override = false;
};

// argv[0] (a path, not looked up) started with exactly the given environment
// ("NAME=value" entries) in folder `cwd`, its standard output and error
// going to files. For tests that watch a run: a time limit, its peak memory,
// killing it midway. A child still running when the object goes is killed
// (SIGKILL) and reaped.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
               const std::vector<std::string>& env, const ChildOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  // True until the child has ended (it is reaped then).
  bool running();
  // Sends `signal` to a running child.
  void kill(int signal);
  // Waits for the end, at most `limit` when given: past it the child is
  // killed with SIGKILL and `timed_out` is set. Then returns its exit status,
  // peak memory and what it wrote. Call once.
  ProcessResult wait(std::optional<double> limit_seconds = std::nullopt);

 private:
  bool reap(bool block);
  TempDir streams_;
  int pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
  long peak_rss_kib_ = 0;
};

// Runs argv[0] (a path, not looked up) with exactly the given environment
// ("NAME=value" entries) in folder `cwd`, waits for it and returns what it
// wrote on its standard output and error.
ProcessResult run_process(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                          const std::vector<std::string>& env);

}  // namespace calidad::test

#endif  // CALIDAD_TESTS_SUPPORT_SUPPORT_H_
