#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/errors.h"
#include "core/platform/platform.h"
#include "core/system_errors.h"

extern char** environ;

namespace calidad::platform {

namespace {

// The command that opens a file with the system's default program.
#ifdef __APPLE__
constexpr const char* OPEN_COMMAND = "open";
#else
constexpr const char* OPEN_COMMAND = "xdg-open";
#endif

}  // namespace

void open_with_default_program(const std::filesystem::path& path) {
  // An argument vector, never a shell: a path with blanks, quotes or other
  // shell characters reaches the opener as one literal argument. The opener
  // is looked up on PATH; its exit status is not examined.
  std::string command(OPEN_COMMAND);
  std::string argument = path.string();
  char* argv[] = {command.data(), argument.data(), nullptr};

  pid_t child = 0;
  const int started = ::posix_spawnp(&child, command.c_str(), nullptr, nullptr, argv, environ);
  if (started != 0) {
    const std::error_code error(started, std::generic_category());
    const std::string why = classify_error(error) == ErrorKind::kNotFound ? "no está instalado o no se encuentra"
                                                                          : describe_system_error(error);
    throw SystemError("No se pudo iniciar " + command + ": " + why, path, error);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) == -1 && errno == EINTR) {
  }
}

}  // namespace calidad::platform
