#include "domain/io/escaneo.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/logger.h"
#include "core/platform/platform.h"
#include "core/system_errors.h"
#include "core/text.h"
#include "domain/config.h"
#include "domain/io/descubrimiento.h"
#include "domain/io/xlsx/xlsx_zip.h"

namespace calidad {
namespace {

// Regular files (links to one included) whose name is neither hidden nor an
// Office lock file and whose extension is one of the supported ones.
bool es_candidato(const std::filesystem::path& entry) {
  std::error_code ec;
  if (platform::entry_kind(entry, ec) != platform::EntryKind::kRegularFile) return false;
  const std::string name = path_to_utf8(entry.filename());
  if (name.empty() || name.front() == '~' || name.front() == '.') return false;
  const std::string extension = to_lower_unicode(path_to_utf8(entry.extension()));
  return std::find(EXTENSIONES_SOPORTADAS.begin(), EXTENSIONES_SOPORTADAS.end(), extension) !=
         EXTENSIONES_SOPORTADAS.end();
}

}  // namespace

ScanResult escanea_carpetas(const std::filesystem::path& carpeta, ImprovedLogger& logger, bool verbose,
                            const KeywordTable* tipos) {
  const KeywordTable& tabla = tipos != nullptr ? *tipos : VELQUIN_FILE_TYPES();
  ScanResult result;
  for (const auto& [key, keywords] : tabla) result.emplace_back(key, std::vector<std::filesystem::path>{});

  if (!platform::entry_exists(carpeta)) {
    logger.error("La carpeta " + path_for_report(carpeta) + " no existe");
    return result;
  }
  logger.info("Procesando carpeta: " + path_for_report(carpeta));
  logger.info("Extensiones de archivo buscadas: .xlsx, .parquet, .csv");
  logger.info(std::string(60, '-'));

  std::error_code error;
  const std::vector<std::filesystem::path> entries = platform::list_folder(carpeta, error);
  if (error) throw_system_error("no se pudo leer la carpeta", carpeta, error);
  for (const std::filesystem::path& archivo : entries) {
    if (!es_candidato(archivo)) continue;
    const std::string nombre = "\"" + path_for_report(archivo.filename()) + "\"";

    const std::optional<int> year = identify_filename_year(archivo);
    if (!year) {
      logger.warning(nombre + " no se procesará: no se detectó un año válido en el nombre");
      continue;
    }
    if (!is_year_to_process(*year)) {
      logger.warning(nombre + " no se procesará: año " + std::to_string(*year) + " fuera del rango esperado (" +
                     years_to_process_text() + ")");
      continue;
    }
    const std::optional<std::string> tipo = identify_file_type(archivo, &tabla);
    if (!tipo) {
      // The three types are named so whatever table is in use.
      logger.warning(nombre +
                     " no se procesará: el nombre no identifica el tipo de fichero (pólizas, siniestros o conceptos)");
      continue;
    }
    if (verbose) logger.info(nombre + " localizado");
    for (auto& [key, paths] : result) {
      if (key == *tipo) {
        paths.push_back(archivo);
        break;
      }
    }
  }
  return result;
}

}  // namespace calidad
