#ifndef CALIDAD_CORE_PLATFORM_EXTENDED_PATHS_H_
#define CALIDAD_CORE_PLATFORM_EXTENDED_PATHS_H_

// Windows paths in their extended-length form, which the system takes
// whatever their length (up to about 32,767 characters), where the ordinary
// form stops at 260 unless the machine's long-path policy is on. The text
// functions work on UTF-8 text and are the same on every system (so they
// can be tested anywhere); the platform layer applies them on Windows only.
//
//   C:\a\b                 ->  \\?\C:\a\b
//   \\server\share\a       ->  \\?\UNC\server\share\a
//   \\?\..., \\.\...        ->  unchanged (already extended, or a device)
//
// An extended path is taken literally by the system, so the conversion does
// what the system would otherwise do: "/" becomes "\", repeated separators
// are one, and "." and ".." segments are resolved (".." never climbs above
// the drive or the share).

#include <filesystem>
#include <string>
#include <string_view>

namespace calidad::platform {

// The extended-length form of an absolute Windows path. A path that is not
// absolute (relative, or drive-relative such as "C:a") comes back unchanged.
std::string extended_length_path(std::string_view path);

// The ordinary form of a path in extended-length form ("\\?\C:\a" ->
// "C:\a", "\\?\UNC\s\x" -> "\\s\x"); any other path comes back unchanged.
std::string ordinary_path(std::string_view path);

// The path as the system is given it: on Windows, made absolute (against the
// current folder) and in extended-length form; elsewhere `path` itself.
std::filesystem::path to_system_path(const std::filesystem::path& path);

}  // namespace calidad::platform

#endif  // CALIDAD_CORE_PLATFORM_EXTENDED_PATHS_H_
