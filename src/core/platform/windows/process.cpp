#include <windows.h>

#include <string>
#include <system_error>

#include "core/platform/platform.h"
#include "core/platform/windows/windows_error.h"

namespace calidad::platform {

std::filesystem::path executable_path() {
  // Long paths (the manifest declares them) may exceed MAX_PATH: grow the
  // buffer until the name fits.
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      throw std::system_error(static_cast<int>(::GetLastError()), windows_category(), "ruta del ejecutable");
    }
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) {
      throw std::system_error(ERROR_INSUFFICIENT_BUFFER, windows_category(), "ruta del ejecutable");
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace calidad::platform
