#include "domain/io/xlsx/xlsx_zip.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/errors.h"
#include "core/input_file.h"
#include "core/text.h"

namespace calidad {

namespace {

// First bytes of an OLE2 compound file: what Excel writes for a workbook
// saved with a password (the real package is encrypted inside it) and for
// the legacy .xls format.
constexpr std::array<unsigned char, 8> OLE_MAGIC = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

std::string size_text(uint64_t bytes) {
  if (bytes >= (1u << 20)) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string libzip_message(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The key under which a part is found: ASCII letters in lower case, as part
// names are compared without regard to case, and a backslash read as "/", as
// some generators on Windows store "xl\worksheets\sheet1.xml".
std::string part_key(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (c == '\\') {
      c = '/';
    }
  }
  return key;
}

constexpr zip_int64_t AMBIGUOUS = -2;

}  // namespace

struct ZipPackage::Impl {
  zip_t* archive = nullptr;
  // Entry index by part_key; AMBIGUOUS where several entries share a key.
  std::unordered_map<std::string, zip_int64_t> entries;
  ~Impl() {
    if (archive != nullptr) zip_discard(archive);
  }

  void index_entries() {
    const zip_int64_t n = zip_get_num_entries(archive, 0);
    entries.reserve(static_cast<size_t>(std::max<zip_int64_t>(n, 0)));
    for (zip_int64_t i = 0; i < n; ++i) {
      const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
      if (name == nullptr) continue;
      const auto [it, fresh] = entries.emplace(part_key(name), i);
      if (!fresh) it->second = AMBIGUOUS;
    }
  }

  // The entry of a part, or -1 when there is none. Several entries that
  // answer to the same name make the package ambiguous: which one a program
  // reads would be anyone's guess, so none is.
  zip_int64_t locate(std::string_view part) const {
    const auto it = entries.find(part_key(part));
    if (it == entries.end()) return -1;
    if (it->second == AMBIGUOUS) {
      throw ValueError("el libro contiene varias partes con el nombre " + visible_fragment(part) +
                       "; no se sabe cuál leer");
    }
    return it->second;
  }
};

ZipPackage::ZipPackage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipPackage::~ZipPackage() = default;

std::unique_ptr<ZipPackage> ZipPackage::open(const std::filesystem::path& path) {
  std::FILE* fp = open_input_stream(path);
  std::array<unsigned char, 8> head{};
  const size_t got = std::fread(head.data(), 1, head.size(), fp);
  if (got == head.size() && head == OLE_MAGIC) {
    std::fclose(fp);
    throw ValueError(
        "el libro está protegido con contraseña (cifrado) o es un libro .xls antiguo; "
        "guárdelo como .xlsx sin contraseña");
  }
  if (got < 4 || head[0] != 'P' || head[1] != 'K') {
    std::fclose(fp);
    throw ValueError("el fichero no es un libro XLSX (no es un archivo ZIP)");
  }
  std::rewind(fp);

  zip_error_t error;
  zip_error_init(&error);
  // The source takes ownership of fp, also when creating it fails.
  zip_source_t* source = zip_source_filep_create(fp, 0, -1, &error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw ValueError("no se pudo abrir el fichero: " + text);
  }
  // No ZIP_CHECKCONS: its strict comparison of local and central headers
  // refuses sound ZIP64 packages (libxlsxwriter's among them). Damage is
  // still caught: a cut-off file has no directory, and every entry is
  // checked against its CRC and sizes as it is inflated.
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    zip_source_free(source);
    // It began like a ZIP archive, so a missing directory means a cut-off file.
    throw ValueError("el archivo ZIP del libro está dañado o truncado (" + libzip_message(code) + ")");
  }
  zip_error_fini(&error);
  auto impl = std::make_unique<Impl>();
  impl->archive = archive;
  impl->index_entries();
  return std::unique_ptr<ZipPackage>(new ZipPackage(std::move(impl)));
}

bool ZipPackage::has_part(std::string_view part) const { return impl_->locate(part) >= 0; }

bool ZipPackage::stream_part(std::string_view part, uint64_t max_inflated, const Sink& sink,
                             bool required) const {
  const zip_int64_t index = impl_->locate(part);
  if (index < 0) {
    if (!required) return false;
    throw ValueError("falta la parte " + visible_fragment(part) + " del libro");
  }
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(impl_->archive, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
    throw ValueError("el archivo ZIP del libro está dañado (" + visible_fragment(part) + ")");
  }
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
    throw ValueError("el libro está cifrado (" + visible_fragment(part) + ")");
  }
  // Declared sizes are checked up front for a quick refusal, and the real
  // inflated count is checked below, since a hostile header can lie.
  if ((st.valid & ZIP_STAT_SIZE) != 0 && st.size > max_inflated) {
    throw ValueError("la parte " + visible_fragment(part) + " supera el tamaño máximo descomprimido de " +
                     size_text(max_inflated));
  }
  const uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) != 0 ? st.comp_size : 0;

  std::unique_ptr<zip_file_t, FileCloser> file(
      zip_fopen_index(impl_->archive, static_cast<zip_uint64_t>(index), 0));
  if (!file) {
    const int code = zip_error_code_zip(zip_get_error(impl_->archive));
    if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_ENCRNOTSUPP) {
      throw ValueError("el libro está cifrado (" + visible_fragment(part) + ")");
    }
    throw ValueError("no se pudo leer la parte " + visible_fragment(part) + " del libro (" + libzip_message(code) +
                     ")");
  }
  std::vector<char> buffer(ZIP_CHUNK);
  uint64_t total = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n < 0) {
      const int code = zip_error_code_zip(zip_file_get_error(file.get()));
      throw ValueError("el archivo ZIP del libro está dañado o truncado (" + visible_fragment(part) + ": " +
                       libzip_message(code) + ")");
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total > max_inflated) {
      throw ValueError("la parte " + visible_fragment(part) + " supera el tamaño máximo descomprimido de " +
                       size_text(max_inflated));
    }
    if (total > ZIP_RATIO_FLOOR && total / ZIP_MAX_RATIO > compressed) {
      throw ValueError("la parte " + visible_fragment(part) +
                       " tiene una tasa de compresión anómala (posible bomba ZIP); no se lee");
    }
    sink(buffer.data(), static_cast<size_t>(n));
  }
  return true;
}

uint64_t ZipPackage::declared_size(std::string_view part) const {
  const auto it = impl_->entries.find(part_key(part));
  const zip_int64_t index = it == impl_->entries.end() ? -1 : it->second;
  if (index < 0) return 0;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(impl_->archive, static_cast<zip_uint64_t>(index), 0, &st) != 0) return 0;
  return (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
}

std::optional<std::string> ZipPackage::read_part(std::string_view part, uint64_t max_inflated,
                                                 bool required) const {
  std::string out;
  const bool found =
      stream_part(part, max_inflated, [&out](char* data, size_t size) { out.append(data, size); }, required);
  if (!found) return std::nullopt;
  return out;
}

std::optional<std::string> resolve_part_name(std::string_view source_part, std::string_view target) {
  std::string decoded;
  decoded.reserve(target.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < target.size(); ++i) {
    if (target[i] == '%' && i + 2 < target.size() && hex(target[i + 1]) >= 0 &&
        hex(target[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hex(target[i + 1]) * 16 + hex(target[i + 2])));
      i += 2;
    } else {
      decoded.push_back(target[i] == '\\' ? '/' : target[i]);
    }
  }
  if (decoded.empty()) return std::nullopt;

  std::string joined;
  if (decoded.front() == '/') {
    joined = decoded;
  } else {
    const size_t slash = source_part.rfind('/');
    joined = slash == std::string_view::npos ? decoded
                                             : std::string(source_part.substr(0, slash + 1)) + decoded;
  }
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    const std::string segment = joined.substr(start, end - start);
    if (segment == "..") {
      if (segments.empty()) return std::nullopt;
      segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  if (segments.empty()) return std::nullopt;
  std::string out;
  for (const std::string& s : segments) {
    if (!out.empty()) out.push_back('/');
    out += s;
  }
  return out;
}

}  // namespace calidad
