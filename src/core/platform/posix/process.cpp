#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include <cerrno>
#include <string>
#include <system_error>

#include "core/platform/platform.h"

namespace calidad::platform {

// Arrow's jemalloc pool already keeps freed memory (main picks it), and the C
// library's allocator serves the rest well.
void prepare_process() {}

void give_back_freed_memory() {}

std::filesystem::path executable_path() {
#ifdef __APPLE__
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
    throw std::system_error(ENAMETOOLONG, std::generic_category(), "ruta del ejecutable");
  }
  return std::filesystem::canonical(buffer.c_str());
#else
  return std::filesystem::canonical("/proc/self/exe");
#endif
}

}  // namespace calidad::platform
