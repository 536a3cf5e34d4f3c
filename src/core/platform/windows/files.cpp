#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <climits>

#include "core/platform/platform.h"

namespace calidad::platform {

int open_read_only(const std::filesystem::path& path) {
  // Wide-character opening: the path's UTF-16 reaches the system as it is.
  // A pipe opened for reading does not wait for a writer on Windows.
  return ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int open_for_append(const std::filesystem::path& path) {
  return ::_wopen(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

bool is_regular_file(int fd) {
  struct _stat64 st {};
  return ::_fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

std::ptrdiff_t write_some(int fd, const char* data, std::size_t size) {
  const unsigned count = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
  return ::_write(fd, data, count);
}

int close_file(int fd) { return ::_close(fd); }

std::FILE* read_stream(int fd) { return ::_fdopen(fd, "rb"); }

}  // namespace calidad::platform
