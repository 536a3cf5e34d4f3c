#ifndef CALIDAD_CORE_SYSTEM_ERRORS_H_
#define CALIDAD_CORE_SYSTEM_ERRORS_H_

// The operating system's errors in Spanish, with what the user can do about
// them, the same on every system: a file open in another program, no
// permission, a missing file or folder, a full disk, a read-only or synced
// folder that refuses writes... The system's own texts are English on Linux
// and in the language of the installation on Windows; these are the user's.

#include <filesystem>
#include <string>
#include <system_error>

#include "core/errors.h"

namespace calidad {

// The Spanish description of `error` (errno, or a Windows code from the
// platform layer), for instance "está abierto en otro programa; ciérrelo y
// vuelva a ejecutar". A code without a description of its own gives "error
// del sistema (código N)".
std::string describe_system_error(const std::error_code& error);

// "{action} {path as the report shows it}: {describe_system_error(error)}"
// as a SystemError.
[[noreturn]] void throw_system_error(const std::string& action, const std::filesystem::path& path,
                                     const std::error_code& error);

}  // namespace calidad

#endif  // CALIDAD_CORE_SYSTEM_ERRORS_H_
