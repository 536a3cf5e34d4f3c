#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/platform/platform.h"

namespace calidad::platform {

int open_read_only(const std::filesystem::path& path) {
  // Non-blocking only so that opening a pipe returns at once; reads of a
  // regular file never block either way.
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

int open_for_append(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

bool is_regular_file(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

std::ptrdiff_t write_some(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }

int close_file(int fd) { return ::close(fd); }

std::FILE* read_stream(int fd) { return ::fdopen(fd, "rb"); }

}  // namespace calidad::platform
