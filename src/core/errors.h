#ifndef CALIDAD_CORE_ERRORS_H_
#define CALIDAD_CORE_ERRORS_H_

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace calidad {

// The one error kind that carries a user-facing Spanish message. Raised where
// a library status is converted (readers, Frame) and by the design's own
// checks; caught only per file and per sheet by the orchestrator. what() is
// the exact report text.
class ValueError : public std::runtime_error {
 public:
  explicit ValueError(const std::string& message) : std::runtime_error(message) {}
};

// A file or folder that must exist was not found. what() is the exact message.
class FileNotFoundError : public std::runtime_error {
 public:
  explicit FileNotFoundError(const std::string& message) : std::runtime_error(message) {}
};

// A file-system operation failed: what() is the Spanish text that says
// what, where and why ("no se pudo crear la carpeta {path}: {cause}"), never
// the library's English one. A std::filesystem::filesystem_error, so it is
// caught where those are (per file and per sheet by the orchestrator).
class SystemError : public std::filesystem::filesystem_error {
 public:
  SystemError(const std::string& message, const std::filesystem::path& path, std::error_code code)
      : std::filesystem::filesystem_error(message, path, code), message_(message) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace calidad

#endif  // CALIDAD_CORE_ERRORS_H_
