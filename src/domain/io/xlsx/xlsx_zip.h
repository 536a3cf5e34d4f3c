#ifndef CALIDAD_DOMAIN_IO_XLSX_XLSX_ZIP_H_
#define CALIDAD_DOMAIN_IO_XLSX_XLSX_ZIP_H_

// The package layer of the XLSX reader: a read-only ZIP archive (libzip)
// whose entries are looked up by part name and streamed in chunks. Nothing is
// ever extracted to disk and entry names are never used as paths.
//
// Safety limits, enforced while inflating (declared sizes are not trusted):
//   - per-entry cap on inflated bytes (the caller picks it per part);
//   - inflation ratio: past ZIP_RATIO_FLOOR inflated bytes, an entry may not
//     inflate to more than ZIP_MAX_RATIO times its compressed size.
// Every failure is a ValueError with a Spanish description naming the part.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace calidad {

// Caps on inflated bytes per part: worksheets and the shared-string table may
// be large, every other part of a workbook is small.
inline constexpr uint64_t ZIP_MAX_LARGE_PART = 4ULL << 30;  // 4 GiB
inline constexpr uint64_t ZIP_MAX_SMALL_PART = 64ULL << 20;  // 64 MiB
inline constexpr uint64_t ZIP_MAX_RATIO = 250;
inline constexpr uint64_t ZIP_RATIO_FLOOR = 16ULL << 20;  // 16 MiB
inline constexpr size_t ZIP_CHUNK = 256 * 1024;

class ZipPackage {
 public:
  // Opens the archive read-only. Throws ValueError when the file cannot be
  // opened, is an OLE container (encrypted workbook or legacy .xls), is not a
  // ZIP archive or its directory is damaged.
  static std::unique_ptr<ZipPackage> open(const std::filesystem::path& path);
  ~ZipPackage();
  ZipPackage(const ZipPackage&) = delete;
  ZipPackage& operator=(const ZipPackage&) = delete;

  // Parts are found by name without regard to ASCII case (part names are
  // case-insensitive), a backslash in a stored name read as "/". A name that
  // several entries answer to throws ValueError wherever it is asked for.
  //
  // True when an entry of that part name exists.
  bool has_part(std::string_view part) const;

  // Streams the inflated bytes of a part to `sink`, in chunks of at most
  // ZIP_CHUNK bytes. The buffer handed to the sink is writable and valid only
  // during the call. Throws ValueError when the part is missing (only if
  // `required`; otherwise returns false), encrypted, damaged, or breaks the
  // limits above. Exceptions thrown by the sink pass through unchanged.
  using Sink = std::function<void(char* data, size_t size)>;
  bool stream_part(std::string_view part, uint64_t max_inflated, const Sink& sink,
                   bool required = true) const;

  // The inflated size that the archive declares for a part, 0 when the part
  // is missing or declares none. Only a hint (for progress): a hostile header
  // can lie, which stream_part guards against.
  uint64_t declared_size(std::string_view part) const;

  // Whole part as text (small parts only: capped by `max_inflated`).
  std::optional<std::string> read_part(std::string_view part, uint64_t max_inflated,
                                       bool required = true) const;

  struct Impl;

 private:
  explicit ZipPackage(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Joins a relationship target to the folder of its source part and removes
// "." and ".." segments; a leading "/" makes the target absolute. Percent
// escapes are decoded. Returns nullopt when the target climbs above the
// package root or is empty.
std::optional<std::string> resolve_part_name(std::string_view source_part, std::string_view target);

}  // namespace calidad

#endif  // CALIDAD_DOMAIN_IO_XLSX_XLSX_ZIP_H_
