#ifndef CALIDAD_CORE_PLATFORM_WINDOWS_WINDOWS_ERROR_H_
#define CALIDAD_CORE_PLATFORM_WINDOWS_WINDOWS_ERROR_H_

// Windows error codes (GetLastError()) as std::error_code: message() is the
// system's own description, in UTF-8 (the C++ runtime's system category
// has no text for most of these codes).

#include <system_error>

namespace calidad::platform {

const std::error_category& windows_category();

}  // namespace calidad::platform

#endif  // CALIDAD_CORE_PLATFORM_WINDOWS_WINDOWS_ERROR_H_
