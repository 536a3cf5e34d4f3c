#ifndef CALIDAD_DOMAIN_IO_ESCRITORES_H_
#define CALIDAD_DOMAIN_IO_ESCRITORES_H_

// The table writer: saves a Frame as a Parquet file and, below a row limit,
// also as a one-sheet XLSX workbook. The validation run never calls it.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/frame.h"

namespace calidad {

// Row limit below which the XLSX copy is written too (strictly fewer rows).
inline constexpr int64_t MAX_FILAS_EXCEL = 500'000;

// Name of the single sheet of the written workbook.
inline constexpr std::string_view HOJA_EXCEL = "datos";

// Parquet settings, chosen for fast reading: Snappy pages (cheapest to
// decompress) and row groups of 2^20 rows. The Arrow schema is stored in the
// file, so every kind reads back as written (categories included).
inline constexpr int64_t PARQUET_FILAS_POR_GRUPO = 1 << 20;

// Writes `df` to `out_path` with its extension replaced by ".parquet" (or
// given that extension when it has none) and, when df.num_rows() < max_excel,
// also to `out_path` with its extension replaced by ".xlsx".
//
// - The parent folder of out_path is created with every missing ancestor.
// - Existing files of those names are overwritten. Each file is written under
//   a temporary name ("~{name}.tmp") in the same folder and renamed into place
//   when complete, so a failed write never leaves a truncated file under the
//   final name; the temporary file is removed on failure.
// - Parquet: every column with its kind; row numbers are not written.
// - XLSX (constant-memory mode, rows streamed in order): the column names as
//   the first row; text as strings, integers, decimals and categories (their
//   category value) as numbers, booleans as booleans, dates as date numbers
//   with the format "yyyy-mm-dd" (or "yyyy-mm-dd hh:mm:ss" when a value of
//   the column has a time of day); nulls and NaN as empty cells. Values the
//   format cannot hold as such are written as text: infinite decimals
//   ("inf", "-inf") and dates outside 1900-01-01..9999-12-31
//   ("YYYY-MM-DD HH:MM:SS"). Numbers keep 16 significant digits.
//
// Failures are not caught: a folder that cannot be created throws
// SystemError (a filesystem_error); a write that fails throws ValueError
// "No se pudo escribir el fichero {path}: {detail}" naming the final file.
// A failure while writing the workbook leaves the Parquet file in place.
// An out_path without a file name (empty, "." or "..", or ending in a
// separator) throws ValueError before anything is written.
//
// Precondition for the workbook: the process's C locale uses "." as decimal
// point (the program never changes it); otherwise ValueError.
void guardar_fichero(const Frame& df, const std::filesystem::path& out_path,
                     int64_t max_excel = MAX_FILAS_EXCEL);

}  // namespace calidad

#endif  // CALIDAD_DOMAIN_IO_ESCRITORES_H_
