#ifndef CALIDAD_DOMAIN_IO_ESCANEO_H_
#define CALIDAD_DOMAIN_IO_ESCANEO_H_

// The folder scan: sorts a folder's files into per-type lists by their names
// and reports each decision at once on the logger. Unlike discovery
// (descubrimiento.h) it keeps the folder's own listing order, never opens a
// workbook and takes a replaceable keyword table.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "domain/io/nombres.h"

namespace calidad {

class ImprovedLogger;

// Type key (table order) -> paths in the folder's own listing order.
using ScanResult = std::vector<std::pair<std::string, std::vector<std::filesystem::path>>>;

// Scans `carpeta` (not its sub-folders). Every key of `tipos` (of
// VELQUIN_FILE_TYPES when null) has its entry, even an empty one. A missing
// folder writes an error line and gives the empty lists; a folder that
// cannot be listed throws SystemError (a filesystem_error). With `verbose`,
// every file taken is also reported. `tipos` is only read during the call.
ScanResult escanea_carpetas(const std::filesystem::path& carpeta, ImprovedLogger& logger,
                            bool verbose = true, const KeywordTable* tipos = nullptr);

}  // namespace calidad

#endif  // CALIDAD_DOMAIN_IO_ESCANEO_H_
