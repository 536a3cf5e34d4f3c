#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <climits>
#include <string>

#include "core/platform/extended_paths.h"
#include "core/platform/platform.h"
#include "core/platform/windows/windows_error.h"

namespace calidad::platform {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return std::error_code(static_cast<int>(::GetLastError()), windows_category()); }

std::string utf8_of(const std::wstring& text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                          nullptr);
  }
  return out;
}

std::wstring wide_of(const std::string& text) {
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// What the system is given: the extended-length form of the absolute path.
std::wstring system_name(const fs::path& path) { return to_system_path(path).wstring(); }

// A handle on whatever `path` names, links followed, for its attributes.
HANDLE open_for_attributes(const fs::path& path) {
  return ::CreateFileW(system_name(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool is_missing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
         code == ERROR_INVALID_DRIVE || code == ERROR_BAD_NETPATH || code == ERROR_BAD_NET_NAME ||
         code == ERROR_CANT_RESOLVE_FILENAME;
}

// A descriptor owning `handle` (closed with it), or -1 with `error` set.
int descriptor_of(HANDLE handle, int flags, std::error_code& error) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) {
    error = std::error_code(errno, std::generic_category());
    ::CloseHandle(handle);
  }
  return fd;
}

}  // namespace

fs::path to_system_path(const fs::path& path) {
  // \\?\... and \\.\... (a device, a pipe) go to the system as they are.
  const std::wstring& native = path.native();
  if (native.size() >= 4 && (native[0] == L'\\' || native[0] == L'/') && (native[1] == L'\\' || native[1] == L'/') &&
      (native[2] == L'?' || native[2] == L'.') && (native[3] == L'\\' || native[3] == L'/')) {
    return path;
  }
  fs::path full = path;
  if (!path.is_absolute()) {
    std::error_code ignored;
    full = fs::absolute(path, ignored);
    if (full.empty()) return path;
  }
  return fs::path(wide_of(extended_length_path(utf8_of(full.wstring()))));
}

int open_read_only(const fs::path& path, std::error_code& error) {
  // Others may go on reading, writing or even deleting the file: the
  // program must never stand in the way of the user's own programs. A
  // program that shares nothing (Excel with the workbook open) makes this
  // fail with a sharing violation, which says so.
  const HANDLE handle =
      ::CreateFileW(system_name(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = last_error();
    return -1;
  }
  return descriptor_of(handle, _O_RDONLY | _O_BINARY, error);
}

int open_for_append(const fs::path& path, std::error_code& error) {
  const HANDLE handle = ::CreateFileW(system_name(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = last_error();
    return -1;
  }
  return descriptor_of(handle, _O_WRONLY | _O_APPEND | _O_BINARY, error);
}

EntryKind entry_kind(const fs::path& path, std::error_code& error) {
  const HANDLE handle = open_for_attributes(path);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (is_missing(code)) return EntryKind::kMissing;
    error = std::error_code(static_cast<int>(code), windows_category());
    return EntryKind::kUnknown;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
  const DWORD type = ::GetFileType(handle);
  if (!known && type == FILE_TYPE_DISK) error = last_error();
  ::CloseHandle(handle);
  if (type != FILE_TYPE_DISK) return EntryKind::kOther;  // a pipe or a device
  if (!known) return EntryKind::kUnknown;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::kFolder : EntryKind::kRegularFile;
}

bool entry_exists(const fs::path& path) {
  return ::GetFileAttributesW(system_name(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<fs::path> list_folder(const fs::path& folder, std::error_code& error) {
  std::vector<fs::path> out;
  std::wstring pattern = system_name(folder);
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data{};
  const HANDLE find =
      ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_NOT_FOUND) error = std::error_code(static_cast<int>(code), windows_category());
    return out;
  }
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") out.push_back(folder / name);
  } while (::FindNextFileW(find, &data));
  const DWORD code = ::GetLastError();
  ::FindClose(find);
  if (code != ERROR_NO_MORE_FILES) {
    error = std::error_code(static_cast<int>(code), windows_category());
    out.clear();
  }
  return out;
}

void create_folders(const fs::path& folder, std::error_code& error) {
  const fs::path full = folder.is_absolute() ? folder : fs::absolute(folder, error);
  if (error) return;
  // From the deepest existing ancestor down.
  std::vector<fs::path> missing;
  for (fs::path at = full.lexically_normal(); !at.empty(); at = at.parent_path()) {
    std::error_code kind_error;
    const EntryKind kind = entry_kind(at, kind_error);
    if (kind == EntryKind::kFolder) break;
    if (kind != EntryKind::kMissing) {
      error = kind_error ? kind_error : std::error_code(ERROR_DIRECTORY, windows_category());
      return;
    }
    missing.push_back(at);
    if (at == at.root_path() || at.parent_path() == at) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!::CreateDirectoryW(system_name(*it).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      error = last_error();
      return;
    }
  }
}

std::uintmax_t file_size(const fs::path& path, std::error_code& error) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(system_name(path).c_str(), GetFileExInfoStandard, &data)) {
    error = last_error();
    return static_cast<std::uintmax_t>(-1);
  }
  return (static_cast<std::uintmax_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void resize_file(const fs::path& path, std::uintmax_t size, std::error_code& error) {
  const HANDLE handle = ::CreateFileW(system_name(path).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = last_error();
    return;
  }
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle)) error = last_error();
  ::CloseHandle(handle);
}

void rename_file(const fs::path& from, const fs::path& to, std::error_code& error) {
  if (!::MoveFileExW(system_name(from).c_str(), system_name(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = last_error();
  }
}

void remove_file(const fs::path& path, std::error_code& error) {
  if (!::DeleteFileW(system_name(path).c_str()) && !is_missing(::GetLastError())) error = last_error();
}

std::error_code native_error(int code) { return std::error_code(code, windows_category()); }

ErrorKind classify_error(const std::error_code& error) {
  if (error.category() != windows_category()) {
    // errno values of the C runtime.
    switch (error.value()) {
      case ENOENT: return ErrorKind::kNotFound;
      case EACCES: case EPERM: return ErrorKind::kNoPermission;
      case EBUSY: return ErrorKind::kLocked;
      case ENOSPC: return ErrorKind::kDiskFull;
      case EROFS: return ErrorKind::kReadOnly;
      case ENOTDIR: return ErrorKind::kNotAFolder;
      case EISDIR: return ErrorKind::kIsAFolder;
      case ENAMETOOLONG: return ErrorKind::kNameTooLong;
      case EEXIST: return ErrorKind::kExists;
      case ENOMEM: return ErrorKind::kNoMemory;
      case EIO: return ErrorKind::kIo;
      default: return ErrorKind::kOther;
    }
  }
  const auto code = static_cast<DWORD>(error.value());
  if (is_missing(code)) return ErrorKind::kNotFound;
  // The cloud files API (OneDrive, SharePoint): ERROR_CLOUD_FILE_* codes.
  if (code >= 358 && code <= 404) return ErrorKind::kSyncedFolder;
  switch (code) {
    case ERROR_ACCESS_DENIED: case ERROR_PRIVILEGE_NOT_HELD: case ERROR_NETWORK_ACCESS_DENIED:
      return ErrorKind::kNoPermission;
    case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION: case ERROR_USER_MAPPED_FILE:
      return ErrorKind::kLocked;
    case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: case 1295:  // ERROR_DISK_QUOTA_EXCEEDED
      return ErrorKind::kDiskFull;
    case ERROR_WRITE_PROTECT: case ERROR_FILE_READ_ONLY:
      return ErrorKind::kReadOnly;
    case ERROR_DIRECTORY:
      return ErrorKind::kNotAFolder;
    case ERROR_FILENAME_EXCED_RANGE: case ERROR_BUFFER_OVERFLOW:
      return ErrorKind::kNameTooLong;
    case ERROR_ALREADY_EXISTS: case ERROR_FILE_EXISTS:
      return ErrorKind::kExists;
    case ERROR_NOT_ENOUGH_MEMORY: case ERROR_OUTOFMEMORY:
      return ErrorKind::kNoMemory;
    case ERROR_CRC: case ERROR_READ_FAULT: case ERROR_WRITE_FAULT: case ERROR_UNEXP_NET_ERR:
    case ERROR_NETNAME_DELETED: case ERROR_SEM_TIMEOUT:
      return ErrorKind::kIo;
    default:
      return ErrorKind::kOther;
  }
}

bool is_regular_file(int fd) {
  struct _stat64 st {};
  return ::_fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

std::ptrdiff_t write_some(int fd, const char* data, std::size_t size) {
  const unsigned count = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
  return ::_write(fd, data, count);
}

int close_file(int fd) { return ::_close(fd); }

std::FILE* read_stream(int fd) { return ::_fdopen(fd, "rb"); }

}  // namespace calidad::platform
