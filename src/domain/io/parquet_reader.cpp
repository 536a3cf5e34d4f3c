#include "domain/io/parquet_reader.h"

#include <arrow/io/file.h>
#include <parquet/arrow/reader.h>
#include <parquet/exception.h>

#include "core/errors.h"
#include "core/frame_arrow.h"
#include "domain/io/input_file.h"
#include "domain/io/reader_pool.h"

namespace calidad {

Frame read_parquet(const std::filesystem::path& path) {
  const int fd = open_input_file(path);
  auto file = arrow::io::ReadableFile::Open(fd, reader_pool());  // owns fd, also when it fails
  if (!file.ok()) throw ValueError("no se pudo abrir el fichero: " + file.status().message());
  // Column by column, so that a column's Arrow data is let go once it is in
  // the Frame: the whole Arrow table and the Frame never coexist.
  std::vector<std::string> names;
  std::vector<std::shared_ptr<Frame::Column>> columns;
  int64_t rows = 0;
  try {
    auto reader = parquet::arrow::OpenFile(*file, reader_pool());
    if (!reader.ok()) throw ValueError("no es un fichero Parquet válido: " + reader.status().message());
    std::shared_ptr<arrow::Schema> schema;
    auto st = (*reader)->GetSchema(&schema);
    if (!st.ok()) throw ValueError("no es un fichero Parquet válido: " + st.message());
    rows = (*reader)->parquet_reader()->metadata()->num_rows();
    for (int i = 0; i < schema->num_fields(); ++i) {
      std::shared_ptr<arrow::ChunkedArray> data;
      st = (*reader)->ReadColumn(i, &data);
      if (!st.ok()) throw ValueError("no se puede leer el fichero Parquet: " + st.message());
      // Through a one-column table, for the Frame's reading of field metadata.
      const Frame one = frame_from_arrow(*arrow::Table::Make(arrow::schema({schema->field(i)}), {data}, rows));
      names.push_back(schema->field(i)->name());
      columns.push_back(one.storage().front());
    }
  } catch (const parquet::ParquetException& e) {
    throw ValueError(std::string("no es un fichero Parquet válido: ") + e.what());
  }
  Frame frame;
  frame.set_storage(std::move(names), std::move(columns), rows);
  return frame;
}

}  // namespace calidad
