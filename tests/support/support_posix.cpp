// The POSIX side of the helpers (support.h): descriptors, pseudo-terminals,
// the environment, the shell-script opener and fork/exec children.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "support/support.h"

namespace calidad::test {

namespace fs = std::filesystem;

namespace {

// Turns the current errno into the exception, so callers come here straight from the failed call;
// another library call in between could replace the code.
[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Covers both iostream and stdio, since either may hold bytes meant for the descriptor's present
// target.
void flush_std_streams() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

// Points `fd` at `target_fd`, returning a duplicate of what `fd` was.
int swap_in(int fd, int target_fd) {
  // Text buffered so far belongs to the old target; flushed after dup2, it would land in the new
  // one.
  flush_std_streams();
  const int saved = ::dup(fd);
  if (saved < 0 || ::dup2(target_fd, fd) < 0) fail("dup2");
  return saved;
}

// Takes `saved` by reference and sets it to -1, so a second call does nothing. That lets release()
// be followed by the destructor.
void swap_back(int fd, int& saved) {
  if (saved < 0) return;
  // Flushes while `fd` still points at the redirect target, so that pending text ends up there and
  // not on the restored stream.
  flush_std_streams();
  ::dup2(saved, fd);
  ::close(saved);
  saved = -1;
}

// argv and env as execve takes them: null-terminated arrays of pointers
// into strings this object owns. Built before fork, so the child allocates
// nothing.
struct ExecArguments {
  // The pointers are taken from the members, not from the moved-from parameters, and after both
  // vectors have their final size. For example {"/bin/cat", "f"} becomes {p0, p1, nullptr}.
  ExecArguments(std::vector<std::string> argv, std::vector<std::string> env)
      : owned_args(std::move(argv)), owned_vars(std::move(env)) {
    for (auto& arg : owned_args) args.push_back(arg.data());
    args.push_back(nullptr);
    for (auto& var : owned_vars) vars.push_back(var.data());
    vars.push_back(nullptr);
  }
  // A copy would hold pointers into the strings of the original, so copying is ruled out.
  ExecArguments(const ExecArguments&) = delete;
  ExecArguments& operator=(const ExecArguments&) = delete;
  std::vector<std::string> owned_args;
  std::vector<std::string> owned_vars;
  std::vector<char*> args;
  std::vector<char*> vars;
};

}  // namespace

fs::path current_executable() { return fs::canonical("/proc/self/exe"); }

void write_executable(const fs::path& path, const std::string& text) {
  write_file(path, text);
  // Replaces the mode outright: 0700 + 0040 + 0010 gives 0750. The file has to exist first, hence
  // after the write.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                  fs::perm_options::replace);
}

void make_fifo(const fs::path& path) {
  // Fails if anything already exists at `path`.
  if (::mkfifo(path.c_str(), 0644) != 0) fail("mkfifo " + path.string());
}

NoRegularFile::NoRegularFile(const fs::path& folder, const std::string& name) : path_(folder / name) {
  make_fifo(path_);
}

// Removes nothing: the FIFO stays in its folder until that is cleared.
NoRegularFile::~NoRegularFile() = default;

// Passes the system's result through: the count, which may be short, 0 at the end of the file, or
// -1 with errno set.
long read_fd(int fd, char* buffer, size_t size) { return ::read(fd, buffer, size); }
long write_fd(int fd, const char* data, size_t size) { return ::write(fd, data, size); }
void close_fd(int fd) { ::close(fd); }
// O_RDONLY is 0 on Linux, so it can't be tested as a bit; the access bits are masked out and
// compared. A bad descriptor yields -1, whose masked bits differ from O_RDONLY, so the answer is
// false.
bool is_read_only(int fd) { return (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY; }
bool is_inherited_by_children(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0; }

// ---- OutputCapture ------------------------------------------------------------

OutputCapture::OutputCapture(int fd) : fd_(fd) {
  std::string pattern = (fs::temp_directory_path() / "calidad_capture_XXXXXX").string();
  // mkstemp writes the chosen name over the X's in `pattern`, which is why file_ is assigned
  // afterwards.
  const int file = ::mkstemp(pattern.data());
  if (file < 0) fail("mkstemp");
  file_ = pattern;
  saved_ = swap_in(fd_, file);
  ::close(file);
}

OutputCapture::~OutputCapture() {
  // Restores the descriptor before removing the file. The error_code overload of remove keeps a
  // failed removal from throwing out of the destructor.
  release();
  std::error_code ignored;
  fs::remove(file_, ignored);
}

std::string OutputCapture::bytes() {
  // Without this, text still held in the stream buffers would be absent from the file. The file
  // lives until the destructor, so reading works after release() too.
  flush_std_streams();
  return read_file(file_);
}

std::string OutputCapture::text() { return console_lines(bytes()); }

void OutputCapture::release() { swap_back(fd_, saved_); }

// ---- TerminalCapture ----------------------------------------------------------

TerminalCapture::TerminalCapture(int fd) : fd_(fd) {
  if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) fail("openpty");
  termios mode{};
  ::tcgetattr(slave_, &mode);
  ::cfmakeraw(&mode);  // no "\n" -> "\r\n" translation
  ::tcsetattr(slave_, TCSANOW, &mode);
  // slave_ stays open after the swap, unlike the file in OutputCapture, so the master sees no
  // hang-up when release() restores fd_.
  saved_ = swap_in(fd_, slave_);
}

TerminalCapture::~TerminalCapture() {
  // Must come before the closes, since it flushes pending text into the terminal.
  release();
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

// Reading consumes the bytes, so each call returns what arrived since the one before.
std::string TerminalCapture::take() {
  flush_std_streams();
  // The terminal hands written bytes to the master side asynchronously, so
  // read until it stays quiet for a moment.
  std::string text;
  char buffer[4096];
  pollfd ready{master_, POLLIN, 0};
  // Each chunk starts a new 100 ms wait; the loop ends at the first wait that brings nothing. With
  // no output at all the result is empty after about 100 ms.
  while (::poll(&ready, 1, 100) > 0 && (ready.revents & POLLIN)) {
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

void TerminalCapture::release() { swap_back(fd_, saved_); }

// ---- FdRedirect ---------------------------------------------------------------

fs::path full_device() { return "/dev/full"; }

bool is_committed(const void*, size_t) { throw std::logic_error("memory is committed only on Windows"); }

FdRedirect::FdRedirect(int fd, const fs::path& target) : fd_(fd) {
  // Neither creates nor truncates, so the target must exist already, as a device such as /dev/full
  // does.
  const int file = ::open(target.c_str(), O_WRONLY);
  if (file < 0) fail("open " + target.string());
  saved_ = swap_in(fd_, file);
  ::close(file);
}

FdRedirect::~FdRedirect() {
  // A failed write may have left the stream's error flag set.
  std::clearerr(stdout);
  std::clearerr(stderr);
  swap_back(fd_, saved_);
}

// ---- ScopedEnv ----------------------------------------------------------------

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : name_(name) {
  // Copied before setenv, which may invalidate the pointer from getenv. An unset variable leaves
  // old_ empty, which the destructor tells apart from one set to "".
  if (const char* old = std::getenv(name.c_str())) old_ = old;
  ::setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::optional<fs::path> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::istringstream folders(path);
  // Folders are tried in PATH order and the first match wins. "/a::/b" yields "/a", "" and "/b";
  // the empty entry is skipped.
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder) / name;
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// ---- StandInOpener ------------------------------------------------------------

StandInOpener::StandInOpener(const fs::path& bin_dir, const std::string& command, int exit_status)
    : bin_dir_(bin_dir), log_(bin_dir / (command + ".calls")) {
  // Only shell built-ins, so the script runs with any PATH.
  write_executable(bin_dir / command, "#!/bin/sh\n"
                                      "for a in \"$@\"; do printf '%s|' \"$a\" >> '" +
                                          log_.string() +
                                          "'; done\n"
                                          "printf '\\n' >> '" +
                                          log_.string() + "'\nexit " + std::to_string(exit_status) + "\n");
}

void keep_the_real_opener_away() {}

int open_failure_value() { return ENOENT; }

std::string open_failure_detail() {
  return "No se pudo iniciar " + std::string(OPEN_COMMAND) + ": no está instalado o no se encuentra";
}

// ---- ChildProcess -------------------------------------------------------------

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const fs::path& cwd,
                           const std::vector<std::string>& env, const ChildOptions& options) {
  const fs::path out_file = streams_ / "out";
  const fs::path err_file = streams_ / "err";
  // Built here, along with the two paths, because the child may not allocate after fork.
  ExecArguments exec(argv, env);

  flush_std_streams();
  pid_ = ::fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    // Only async-signal-safe calls from here on.
    const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The files are opened before chdir, so a relative path still starts from the parent's folder.
    // Failures in the child reach the parent as exit codes: 126 for this setup, 127 when execve
    // fails.
    if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0 ||
        ::chdir(cwd.c_str()) != 0) {
      ::_exit(126);
    }
    // For root, execve grants the capabilities left in the bounding set. Dropping these two makes
    // file permission bits count for the new program.
    if (options.drop_file_permission_override) {
      // Failure (no CAP_SETPCAP) leaves the child as privileged as before.
      ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
      ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
    }
    ::execve(exec.args[0], exec.args.data(), exec.vars.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
}

bool ChildProcess::reap(bool block) {
  // A child can be collected once; afterwards its pid may belong to another process, so the stored
  // result is used.
  if (ended_) return true;
  rusage usage{};
  int status = 0;
  for (;;) {
    // wait4 also reports the child's resource usage, from which the peak memory is taken.
    const pid_t got = ::wait4(pid_, &status, block ? 0 : WNOHANG, &usage);
    if (got == pid_) break;
    // Happens just with WNOHANG: the child is still running.
    if (got == 0) return false;
    if (errno != EINTR) fail("wait4");
  }
  ended_ = true;
  // A normal exit keeps its code; death by signal becomes 128 plus the signal, so SIGKILL (9)
  // gives 137.
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  peak_rss_kib_ = usage.ru_maxrss;  // kilobytes on Linux
  return true;
}

// Asking also collects a child that has ended and stores its exit code and peak memory.
bool ChildProcess::running() { return !reap(false); }

// Sends the signal without collecting the child; wait(), running() or the destructor does that.
void ChildProcess::kill() {
  if (!ended_) ::kill(pid_, SIGKILL);
}

// Output goes to files, not pipes, so the child can't stall on a full pipe while this waits, and
// the text is read after it has ended.
ProcessResult ChildProcess::wait(std::optional<double> limit_seconds) {
  ProcessResult result;
  if (limit_seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(*limit_seconds);
    while (!reap(false)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        result.timed_out = true;
        // Blocks until the killed child is gone, so that exit_code_ is set before it is copied
        // below.
        reap(true);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } else {
    reap(true);
  }
  result.exit_code = exit_code_;
  result.peak_rss_kib = peak_rss_kib_;
  const fs::path out_file = streams_ / "out";
  const fs::path err_file = streams_ / "err";
  // The file is absent if the child failed before creating it.
  result.out = fs::exists(out_file) ? read_file(out_file) : "";
  result.err = fs::exists(err_file) ? read_file(err_file) : "";
  return result;
}

// ---- UnreadableFile and run_on_terminal ------------------------------------------

UnreadableFile::UnreadableFile(const fs::path& path) : path_(path), perms_(fs::status(path).permissions()) {
  // The old permissions were stored by the initializer list, before this clears them.
  fs::permissions(path, fs::perms::none);
}

UnreadableFile::~UnreadableFile() {
  std::error_code ignored;
  fs::permissions(path_, perms_, ignored);
}

// Tries the read in a child with the same options, because root can ignore permission bits.
bool UnreadableFile::blocks(const ChildOptions& options) const {
  ChildProcess probe({"/bin/cat", path_.string()}, path_.parent_path(), {}, options);
  return probe.wait(60).exit_code != 0;
}

ReadOnlyFile::ReadOnlyFile(const fs::path& path) : path_(path), perms_(fs::status(path).permissions()) {
  // Takes away just the write bits: 0644 becomes 0444.
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

ReadOnlyFile::~ReadOnlyFile() {
  std::error_code ignored;
  fs::permissions(path_, perms_, ignored);
}

bool ReadOnlyFile::blocks_writes(const ChildOptions& options) const {
  // test(1) -w asks the system whether the child may write, writing nothing.
  ChildProcess probe({"/usr/bin/test", "-w", path_.string()}, path_.parent_path(), {}, options);
  return probe.wait(60).exit_code != 0;
}

// Both output streams share one terminal, so `output` holds them in the order they were written.
TerminalRun run_on_terminal(const std::vector<std::string>& argv, const fs::path& cwd,
                            const std::vector<std::string>& env, double limit_seconds) {
  TerminalRun run;
  ExecArguments exec(argv, env);
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) fail("openpty");
  termios mode{};
  ::tcgetattr(slave, &mode);
  ::cfmakeraw(&mode);
  ::tcsetattr(slave, TCSANOW, &mode);
  flush_std_streams();
  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    if (::dup2(slave, STDOUT_FILENO) < 0 || ::dup2(slave, STDERR_FILENO) < 0 || ::chdir(cwd.c_str()) != 0) {
      ::_exit(126);
    }
    ::close(master);
    ::close(slave);
    ::execve(exec.args[0], exec.args.data(), exec.vars.data());
    ::_exit(127);
  }
  ::close(slave);
  // With the parent's copy of the slave closed, the master reports the end once the child's side
  // closes it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_seconds);
  char buffer[1 << 16];
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    // Checked on every pass, so a program that prints without pause can't outrun the limit.
    if (std::chrono::steady_clock::now() >= deadline) {
      run.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    // Covers both a quiet 100 ms and an interrupted poll; either way the deadline is checked
    // again.
    if (::poll(&ready, 1, 100) <= 0) continue;
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program and its children have closed the terminal
    run.output.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace calidad::test
