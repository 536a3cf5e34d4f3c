#ifndef CALIDAD_DOMAIN_IO_DESCUBRIMIENTO_H_
#define CALIDAD_DOMAIN_IO_DESCUBRIMIENTO_H_

// Input discovery: one look into the data folder that sorts every supported
// file into a master workbook, a loose file of one data type, a rejected
// master, or a file whose name does not say what it holds. Only names (and
// the sheet names of workbooks) are read. Problems become issue texts for the
// summary; the only report line is the one for a missing data folder.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/io/nombres.h"

namespace calidad {

class ImprovedLogger;

// The three data type keys, in their fixed order.
inline constexpr std::array<std::string_view, 3> TIPOS_DATOS = {"pólizas", "siniestros", "conceptos"};
// Supported extensions, lower-case with their leading point.
inline constexpr std::array<std::string_view, 3> EXTENSIONES_SOPORTADAS = {".csv", ".xlsx", ".parquet"};

// The discovery result: created empty, filled by one pass, then only read.
// Every supported file has exactly one outcome, so total_files equals the
// sum of the sizes of master_workbooks, invalid_master_files, all loose
// lists and unrecognized_files.
struct InputDiscovery {
  int64_t total_files = 0;
  std::vector<std::pair<std::filesystem::path, WorkbookStructure>> master_workbooks;
  // Type key (TIPOS_DATOS order, all three present) -> paths in processing order.
  std::vector<std::pair<std::string, std::vector<std::filesystem::path>>> loose_files;
  std::vector<std::filesystem::path> invalid_master_files;
  std::vector<std::filesystem::path> unrecognized_files;
  std::vector<std::string> issues;

  InputDiscovery();

  // At least one master workbook or one loose file.
  bool has_processable_inputs() const;
  // Loose files over the three types.
  int64_t loose_files_count() const;
  // The loose list of one type key; throws std::out_of_range for another key.
  const std::vector<std::filesystem::path>& loose_files_of(std::string_view tipo) const;
  std::vector<std::filesystem::path>& loose_files_of(std::string_view tipo);
};

// Discovers the inputs of `data_folder`. A missing folder writes the error
// line "La carpeta {path} no existe" on `logger` and gives an empty record. A
// failure to list an existing folder passes to the caller (SystemError:
// "no se pudo leer la carpeta {path}: {cause}").
InputDiscovery discover_input_files(const std::filesystem::path& data_folder, ImprovedLogger& logger);

// Regular files (links to one included) standing directly in the folder,
// whose names begin with neither "~" nor "." and whose lower-cased extension
// is supported; ordered by lower-cased file name, code point by code point.
std::vector<std::filesystem::path> _iter_supported_files(const std::filesystem::path& data_folder);

// Files `archivo` by its name as a loose file of its type, or as
// unrecognised with its issue text.
void _classify_loose_file(const std::filesystem::path& archivo, InputDiscovery& discovery);

}  // namespace calidad

#endif  // CALIDAD_DOMAIN_IO_DESCUBRIMIENTO_H_
