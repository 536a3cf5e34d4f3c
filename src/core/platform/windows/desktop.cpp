#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <system_error>

#include "core/platform/platform.h"

namespace calidad::platform {

void open_with_default_program(const std::filesystem::path& path) {
  // The shell's "open" verb on the file itself: no command line is built,
  // so nothing in the name is ever interpreted.
  const HINSTANCE result =
      ::ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // Values above 32 mean success; the rest are error codes.
  if (reinterpret_cast<std::intptr_t>(result) <= 32) {
    const DWORD error = ::GetLastError();
    throw std::system_error(static_cast<int>(error != 0 ? error : ERROR_NO_ASSOCIATION), std::system_category(),
                            "No se pudo abrir el informe con el programa predeterminado");
  }
}

}  // namespace calidad::platform
