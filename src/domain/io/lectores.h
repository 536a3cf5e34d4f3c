#ifndef CALIDAD_DOMAIN_IO_LECTORES_H_
#define CALIDAD_DOMAIN_IO_LECTORES_H_

// The file readers: a loose CSV file (the CSV wing, csv/csv_reader.h,
// detects its encoding and separator and reads it), Parquet file or
// workbook (its first worksheet), and a sheet of a workbook already open,
// each read into a Frame and converted to the kinds its schema prescribes. Loose files and sheets are converted alike, by
// datatype_converter or, for CSV, by the same steps over the columns
// converted while the file streamed (conversion_tipos.h); the conversion
// warnings go to standard error.

#include <filesystem>
#include <string>
#include <vector>

#include "core/frame.h"
#include "domain/io/csv/csv_detection.h"
#include "domain/schemas/data_schema.h"

namespace calidad {

class XlsxWorkbook;

// detectar_encoding_y_separador and EncodingYSeparador come from the CSV
// wing (csv/csv_detection.h), which owns the whole reading of a CSV file.

// Reads a loose file by its extension (.parquet, .xlsx, anything else as
// CSV) and converts it with `schema`. Throws ValueError: "Error cargando
// {path}: {reason}" when the file cannot be read, the strict conversion's
// error as it is, "Error en los datos de {path}: {reason}" for any other
// failure of the conversion.
Frame read_csv_parquet_excel(const std::filesystem::path& file_path, const DataSchema& schema,
                             bool strict = false);

// The conversion of a frame read whole (convert_frame of conversion_tipos.h):
// converts `df` in place and returns it. Errors pass as they are.
Frame& datatype_converter(Frame& df, const DataSchema& schema, bool strict = false);

// Reads sheet `hoja` of `libro` and converts it as read_csv_parquet_excel
// converts a workbook's first sheet. Errors of the read and of the
// conversion pass as they are (ValueError for a sheet that cannot be read).
// Uses `libro` only during the call, from the calling thread.
Frame leer_hoja(const XlsxWorkbook& libro, const std::string& hoja, const DataSchema& schema,
                bool strict = false);

// The files read in order (read_csv_parquet_excel, not strict) and joined
// by column name; an empty frame for no files. The first file that fails
// ends the read with its error.
Frame lee_lista_ficheros(const std::vector<std::filesystem::path>& file_list, const DataSchema& schema);

}  // namespace calidad

#endif  // CALIDAD_DOMAIN_IO_LECTORES_H_
