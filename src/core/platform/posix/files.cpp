#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform/extended_paths.h"
#include "core/platform/platform.h"

namespace calidad::platform {

namespace fs = std::filesystem;

namespace {

std::error_code last_errno() { return std::error_code(errno, std::generic_category()); }

}  // namespace

std::filesystem::path to_system_path(const std::filesystem::path& path) { return path; }

int open_read_only(const fs::path& path, std::error_code& error) {
  // Non-blocking only so that opening a pipe returns at once; reads of a
  // regular file never block either way.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) error = last_errno();
  return fd;
}

int open_for_append(const fs::path& path, std::error_code& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) error = last_errno();
  return fd;
}

EntryKind entry_kind(const fs::path& path, std::error_code& error) {
  const fs::file_status status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found) {
    error.clear();
    return EntryKind::kMissing;
  }
  if (error) return EntryKind::kUnknown;
  if (fs::is_regular_file(status)) return EntryKind::kRegularFile;
  if (fs::is_directory(status)) return EntryKind::kFolder;
  return EntryKind::kOther;
}

bool entry_exists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

std::vector<fs::path> list_folder(const fs::path& folder, std::error_code& error) {
  std::vector<fs::path> out;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    out.push_back(it->path());
  }
  if (error) out.clear();
  return out;
}

void create_folders(const fs::path& folder, std::error_code& error) {
  fs::create_directories(folder, error);
  std::error_code ignored;
  if (fs::is_directory(folder, ignored)) {
    error.clear();
  } else if (!error || error == std::errc::file_exists) {
    error = std::make_error_code(std::errc::not_a_directory);  // a file of that name
  }
}

std::uintmax_t file_size(const fs::path& path, std::error_code& error) { return fs::file_size(path, error); }

void resize_file(const fs::path& path, std::uintmax_t size, std::error_code& error) {
  fs::resize_file(path, size, error);
}

void rename_file(const fs::path& from, const fs::path& to, std::error_code& error) { fs::rename(from, to, error); }

void remove_file(const fs::path& path, std::error_code& error) { fs::remove(path, error); }

bool is_regular_file(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

std::ptrdiff_t write_some(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }

int close_file(int fd) { return ::close(fd); }

std::FILE* read_stream(int fd) { return ::fdopen(fd, "rb"); }

std::error_code native_error(int code) { return std::error_code(code, std::generic_category()); }

ErrorKind classify_error(const std::error_code& error) {
  // On POSIX every code here is an errno value, whichever category holds it.
  switch (error.value()) {
    case ENOENT: return ErrorKind::kNotFound;
    case EACCES: case EPERM: return ErrorKind::kNoPermission;
    case EBUSY: case ETXTBSY: return ErrorKind::kLocked;
    case ENOSPC: case EDQUOT: return ErrorKind::kDiskFull;
    case EROFS: return ErrorKind::kReadOnly;
    case ENOTDIR: return ErrorKind::kNotAFolder;
    case EISDIR: return ErrorKind::kIsAFolder;
    case ENAMETOOLONG: return ErrorKind::kNameTooLong;
    case EEXIST: return ErrorKind::kExists;
    case ENOMEM: return ErrorKind::kNoMemory;
    case EIO: return ErrorKind::kIo;
    default: return ErrorKind::kOther;
  }
}

}  // namespace calidad::platform
