#include "core/platform/extended_paths.h"

#include <vector>

namespace calidad::platform {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// `root` followed by the segments of `rest`, separators unified and "." and
// ".." resolved within it.
std::string join_normalised(std::string root, std::string_view rest) {
  std::vector<std::string_view> segments;
  size_t at = 0;
  while (at < rest.size()) {
    while (at < rest.size() && is_separator(rest[at])) ++at;
    size_t end = at;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const std::string_view segment = rest.substr(at, end - at);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    at = end;
  }
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) root += '\\';
    root += segments[i];
  }
  return root;
}

}  // namespace

std::string extended_length_path(std::string_view path) {
  if (path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) && (path[2] == '?' || path[2] == '.') &&
      is_separator(path[3])) {
    return std::string(path);
  }
  // C:\...
  if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':' && is_separator(path[2])) {
    return join_normalised("\\\\?\\" + std::string(path.substr(0, 2)) + "\\", path.substr(3));
  }
  // \\server\share\...
  if (path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]) && !is_separator(path[2])) {
    size_t at = 2;
    while (at < path.size() && !is_separator(path[at])) ++at;
    const std::string_view server = path.substr(2, at - 2);
    while (at < path.size() && is_separator(path[at])) ++at;
    size_t end = at;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::string_view share = path.substr(at, end - at);
    if (share.empty()) return std::string(path);  // no share: not a UNC path the system takes
    return join_normalised("\\\\?\\UNC\\" + std::string(server) + "\\" + std::string(share) + "\\",
                           path.substr(end));
  }
  return std::string(path);
}

std::string ordinary_path(std::string_view path) {
  if (path.substr(0, 8) == "\\\\?\\UNC\\") return "\\\\" + std::string(path.substr(8));
  if (path.substr(0, 4) == "\\\\?\\") return std::string(path.substr(4));
  return std::string(path);
}

}  // namespace calidad::platform
