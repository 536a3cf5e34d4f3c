// File readers: a dispatch by extension. Workbooks and Parquet files are
// read whole, then converted by datatype_converter; a CSV file is read by
// the CSV wing (csv/csv_reader.h: detection, then the full read with the
// schema's typed columns converted while the file streams), and
// convert_frame settles each conversion in the schema's order (dates,
// decimals, integers, categories), writing the warnings or raising in
// strict mode. Read failures become "Error cargando {path}: {text}";
// conversion failures other than the strict ValueError become "Error en los
// datos de {path}: {text}".

#include "domain/io/lectores.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "core/errors.h"
#include "core/text.h"
#include "domain/io/conversion_tipos.h"
#include "domain/io/csv/csv_reader.h"
#include "domain/io/parquet/parquet_reader.h"
#include "domain/io/xlsx/xlsx_workbook.h"

namespace calidad {

Frame& datatype_converter(Frame& df, const DataSchema& schema, bool strict) {
  convert_frame(df, schema, strict);
  return df;
}

Frame read_csv_parquet_excel(const std::filesystem::path& file_path, const DataSchema& schema, bool strict) {
  std::string ext = path_to_utf8(file_path.extension());
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });

  // What the read produced: a frame read whole, or a CSV read whose schema
  // columns were converted while the file streamed.
  Frame frame;
  std::optional<CsvReadResult> csv;
  try {
    if (ext == ".parquet") {
      ParquetReadOptions options;
      options.on_column = [&schema](Frame& column) { convert_category_early(column, schema); };
      frame = read_parquet(file_path, options);
    } else if (ext == ".xlsx") {
      frame = XlsxWorkbook::open(file_path)->read_first_sheet();
    } else {
      csv = read_csv(file_path, csv_targets(schema));
    }
  } catch (const std::exception& e) {
    throw ValueError("Error cargando " + path_for_report(file_path) + ": " + visible_text(e.what()));
  }
  try {
    if (csv) return convert_frame(std::move(*csv), schema, strict);
    datatype_converter(frame, schema, strict);
  } catch (const ValueError&) {
    throw;
  } catch (const std::exception& e) {
    throw ValueError("Error en los datos de " + path_for_report(file_path) + ": " + visible_text(e.what()));
  }
  return frame;
}

Frame leer_hoja(const XlsxWorkbook& libro, const std::string& hoja, const DataSchema& schema, bool strict) {
  Frame df = libro.read_sheet(hoja);
  datatype_converter(df, schema, strict);
  return df;
}

Frame lee_lista_ficheros(const std::vector<std::filesystem::path>& file_list, const DataSchema& schema) {
  if (file_list.empty()) return Frame();
  std::vector<Frame> frames;
  frames.reserve(file_list.size());
  for (const auto& f : file_list) frames.push_back(read_csv_parquet_excel(f, schema));
  return Frame::concatenate(frames);
}

}  // namespace calidad
