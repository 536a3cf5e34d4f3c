#include "core/input_file.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/platform/platform.h"

namespace calidad {

int open_input_file(const std::filesystem::path& path) {
  const int fd = platform::open_read_only(path);
  if (fd < 0) throw ValueError("no se pudo abrir el fichero: " + std::string(std::strerror(errno)));
  if (!platform::is_regular_file(fd)) {
    platform::close_file(fd);
    throw ValueError("no se pudo abrir el fichero: no es un fichero normal");
  }
  return fd;
}

void close_input_file(int fd) { platform::close_file(fd); }

std::FILE* open_input_stream(const std::filesystem::path& path) {
  const int fd = open_input_file(path);
  std::FILE* stream = platform::read_stream(fd);
  if (stream == nullptr) {
    const int error = errno;
    platform::close_file(fd);
    throw ValueError("no se pudo abrir el fichero: " + std::string(std::strerror(error)));
  }
  return stream;
}

}  // namespace calidad
