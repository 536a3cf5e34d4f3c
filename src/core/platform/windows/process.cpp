#include <windows.h>

#include <string>
#include <system_error>

#include <mimalloc.h>

#include "core/platform/platform.h"
#include "core/platform/windows/windows_error.h"

namespace calidad::platform {

namespace {

// Address space set aside for large blocks; more comes from the system.
constexpr size_t RESERVED_ARENA = size_t{16} << 30;

}  // namespace

void prepare_process() {
  // mimalloc serves Arrow's pool and the program's own allocations
  // (allocator.cpp). Left to its defaults it decommits the memory a run
  // frees and hands the large blocks (a column of a large table) back to the
  // system at once, and every new block then costs fresh pages that the
  // system zeroes: under wine, half of a large CSV read was spent there. So
  // freed memory stays committed for reuse, and large blocks come from an
  // arena of address space reserved here (nothing of it is committed until
  // used, so it costs no memory). A block given back to the arena stays
  // committed too while decommitting is off (the Windows libraries' mimalloc
  // carries that change: scripts/windows_deps.sh).
  mi_option_disable(mi_option_allow_decommit);
  mi_option_set(mi_option_decommit_delay, 60'000);
  mi_reserve_os_memory(RESERVED_ARENA, /*commit=*/false, /*allow_large=*/false);
}

void give_back_freed_memory() {
  // Read as each block is given back to the arena. Switching it off again
  // would be unsound: a segment made while decommitting is on may give back
  // part of its memory, and the arena would then take the block for fully
  // committed.
  mi_option_enable(mi_option_allow_decommit);
}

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
