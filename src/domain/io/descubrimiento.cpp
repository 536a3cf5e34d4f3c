#include "domain/io/descubrimiento.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "core/errors.h"
#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/system_errors.h"
#include "core/text.h"
#include "domain/config.h"
#include "domain/io/xlsx/xlsx_zip.h"

namespace calidad {

namespace fs = std::filesystem;

namespace {

// The end of the name from its last point on, lower-cased ("" without one).
std::string lower_extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : to_lower_unicode(std::string_view(name).substr(dot));
}

bool is_supported_extension(const std::string& extension) {
  return std::find(EXTENSIONES_SOPORTADAS.begin(), EXTENSIONES_SOPORTADAS.end(), extension) !=
         EXTENSIONES_SOPORTADAS.end();
}

}  // namespace

InputDiscovery::InputDiscovery() {
  for (std::string_view tipo : TIPOS_DATOS) loose_files.emplace_back(std::string(tipo), std::vector<fs::path>{});
}

bool InputDiscovery::has_processable_inputs() const { return !master_workbooks.empty() || loose_files_count() > 0; }

int64_t InputDiscovery::loose_files_count() const {
  int64_t count = 0;
  for (const auto& entry : loose_files) count += static_cast<int64_t>(entry.second.size());
  return count;
}

const std::vector<fs::path>& InputDiscovery::loose_files_of(std::string_view tipo) const {
  for (const auto& entry : loose_files) {
    if (entry.first == tipo) return entry.second;
  }
  throw std::out_of_range("tipo de datos desconocido: " + std::string(tipo));
}

std::vector<fs::path>& InputDiscovery::loose_files_of(std::string_view tipo) {
  return const_cast<std::vector<fs::path>&>(static_cast<const InputDiscovery&>(*this).loose_files_of(tipo));
}

std::vector<fs::path> _iter_supported_files(const fs::path& data_folder) {
  struct Candidate {
    std::string key;   // lower-cased name: the order
    std::string name;  // the name as written: ties between names that differ only in case
    fs::path path;
  };
  std::vector<Candidate> kept;
  std::error_code error;
  const std::vector<fs::path> entries = platform::list_folder(data_folder, error);
  if (error) throw_system_error("no se pudo leer la carpeta", data_folder, error);
  for (const fs::path& path : entries) {
    std::string name = path_to_utf8(path.filename());
    if (name.empty() || name.front() == '~' || name.front() == '.') continue;
    if (!is_supported_extension(lower_extension(name))) continue;
    std::error_code ec;
    // Links are followed: a link to a regular file counts, a broken one not.
    if (platform::entry_kind(path, ec) != platform::EntryKind::kRegularFile) continue;
    kept.push_back({to_lower_unicode(name), std::move(name), path});
  }
  std::sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
    // UTF-8 byte order is code point order.
    return a.key != b.key ? a.key < b.key : a.name < b.name;
  });
  std::vector<fs::path> out;
  out.reserve(kept.size());
  for (Candidate& c : kept) out.push_back(std::move(c.path));
  return out;
}

void _classify_loose_file(const fs::path& archivo, InputDiscovery& discovery) {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "\"" + name.
  std::string quoted(1, '"');
  quoted += path_for_report(archivo.filename());
  quoted += '"';
  const std::optional<int> year = identify_filename_year(archivo);
  const bool reporting = year && is_year_to_process(*year);
  if (!reporting) {
    const std::string reason = year ? "año " + std::to_string(*year) + " fuera del rango esperado (" +
                                          years_to_process_text() + ")"
                                    : "no se detectó un año válido en el nombre";
    discovery.issues.push_back(quoted + ": no se procesará porque " + reason + ".");
    discovery.unrecognized_files.push_back(archivo);
    return;
  }
  const std::optional<std::string> tipo = identify_file_type(archivo);
  if (!tipo) {
    discovery.issues.push_back(quoted + ": no se procesará porque el nombre no identifica el tipo de fichero.");
    discovery.unrecognized_files.push_back(archivo);
    return;
  }
  discovery.loose_files_of(*tipo).push_back(archivo);
}

InputDiscovery discover_input_files(const fs::path& data_folder, ImprovedLogger& logger) {
  InputDiscovery discovery;
  std::error_code ec;
  if (platform::entry_kind(data_folder, ec) != platform::EntryKind::kFolder) {
    fs::path shown = fs::absolute(data_folder, ec);
    if (ec) shown = data_folder;
    logger.error("La carpeta " + path_for_report(shown) + " no existe");
    return discovery;
  }
  const std::vector<fs::path> files = _iter_supported_files(data_folder);
  discovery.total_files = static_cast<int64_t>(files.size());
  for (const fs::path& archivo : files) {
    if (lower_extension(path_to_utf8(archivo.filename())) == ".xlsx") {
      try {
        if (auto structure = detect_excel_master_structure(archivo)) {
          discovery.master_workbooks.emplace_back(archivo, std::move(*structure));
          continue;
        }
      } catch (const ValueError& e) {
        // A faulty master is never taken for a loose file.
        discovery.invalid_master_files.push_back(archivo);
        discovery.issues.push_back(visible_text(e.what()));
        continue;
      }
    }
    _classify_loose_file(archivo, discovery);
  }
  return discovery;
}

}  // namespace calidad
