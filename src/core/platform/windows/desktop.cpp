#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <system_error>

#include "core/errors.h"
#include "core/platform/platform.h"
#include "core/system_errors.h"
#include "core/text.h"
#include "core/platform/windows/windows_error.h"

namespace calidad::platform {

void open_with_default_program(const std::filesystem::path& path) {
  // The shell's "open" verb on the file itself: no command line is built,
  // so nothing in the name is ever interpreted.
  const HINSTANCE result =
      ::ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // Values above 32 mean success; the rest are error codes.
  const auto code = reinterpret_cast<std::intptr_t>(result);
  if (code <= 32) {
    DWORD error = ::GetLastError();
    if (error == 0) {
      // Some failures set no last error: their result code tells.
      error = code == SE_ERR_NOASSOC ? ERROR_NO_ASSOCIATION
              : code == SE_ERR_SHARE ? ERROR_SHARING_VIOLATION
              : code == SE_ERR_OOM   ? ERROR_NOT_ENOUGH_MEMORY
              : code > 0             ? static_cast<DWORD>(code)  // the rest are Win32 codes
                                     : ERROR_NOT_ENOUGH_MEMORY;  // 0: out of memory or resources
    }
    const std::error_code code(static_cast<int>(error), windows_category());
    // The report was just written: what is not found is the program that
    // opens its kind of file.
    const std::string kind = path_to_utf8(path.extension());
    const std::string why = error == ERROR_NO_ASSOCIATION ? "no hay ningún programa asociado a los ficheros " + kind
                            : classify_error(code) == ErrorKind::kNotFound
                                ? "no se encuentra el programa asociado a los ficheros " + kind
                                : describe_system_error(code);
    throw SystemError("No se pudo abrir el informe con el programa predeterminado: " + why, path, code);
  }
}

}  // namespace calidad::platform
