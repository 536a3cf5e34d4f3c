#include "domain/io/parquet/parquet_reader.h"

#include <arrow/io/file.h>
#include <parquet/arrow/reader.h>
#include <parquet/exception.h>
#include <parquet/metadata.h>
#include <parquet/properties.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/frame_arrow.h"
#include "core/input_file.h"
#include "core/progress.h"
#include "core/parallel.h"
#include "core/reader_pool.h"
#include "core/text.h"

namespace calidad {

namespace {

// Compressed bytes of each column's chunks over all row groups: the measure
// of the progress line.
std::vector<int64_t> column_bytes(const parquet::FileMetaData& metadata, int columns) {
  std::vector<int64_t> bytes(static_cast<size_t>(columns), 0);
  for (int g = 0; g < metadata.num_row_groups(); ++g) {
    const auto group = metadata.RowGroup(g);
    for (int c = 0; c < columns && c < group->num_columns(); ++c) {
      bytes[static_cast<size_t>(c)] += group->ColumnChunk(c)->total_compressed_size();
    }
  }
  return bytes;
}

// The memory one read decodes into, counted: what the Parquet reader
// allocates for the columns and for the pages it decompresses goes through
// it to reader_pool(), and an allocation that would take the bytes held past
// the read's limit fails (the reader then fails with Arrow's out-of-memory
// status, and `exceeded` tells why). Process-wide, because the Frame's
// columns keep the buffers and their pool; one read at a time uses it
// (read_parquet holds `session`), counting from what was held when it began.
class DecodeBudget final : public arrow::MemoryPool {
 public:
  std::mutex session;

  void start(int64_t limit) {
    base_ = held_.load();
    limit_ = limit;
    exceeded_ = false;
  }
  bool exceeded() const { return exceeded_.load(); }

  arrow::Status Allocate(int64_t size, int64_t alignment, uint8_t** out) override {
    ARROW_RETURN_NOT_OK(take(size));
    const arrow::Status st = pool()->Allocate(size, alignment, out);
    if (!st.ok()) held_ -= size;
    return st;
  }
  arrow::Status Reallocate(int64_t old_size, int64_t new_size, int64_t alignment, uint8_t** ptr) override {
    ARROW_RETURN_NOT_OK(take(new_size - old_size));
    const arrow::Status st = pool()->Reallocate(old_size, new_size, alignment, ptr);
    if (!st.ok()) held_ -= new_size - old_size;
    return st;
  }
  void Free(uint8_t* buffer, int64_t size, int64_t alignment) override {
    pool()->Free(buffer, size, alignment);
    held_ -= size;
  }
  void ReleaseUnused() override { pool()->ReleaseUnused(); }
  int64_t bytes_allocated() const override { return held_.load(); }
  int64_t max_memory() const override { return pool()->max_memory(); }
  int64_t total_bytes_allocated() const override { return pool()->total_bytes_allocated(); }
  int64_t num_allocations() const override { return pool()->num_allocations(); }
  std::string backend_name() const override { return pool()->backend_name(); }

 private:
  static arrow::MemoryPool* pool() { return reader_pool(); }

  arrow::Status take(int64_t bytes) {
    const int64_t now = held_.fetch_add(bytes) + bytes;
    if (bytes > 0 && now - base_ > limit_) {
      held_ -= bytes;
      exceeded_ = true;
      return arrow::Status::OutOfMemory("límite de memoria de la lectura");
    }
    return arrow::Status::OK();
  }

  std::atomic<int64_t> held_{0};
  int64_t base_ = 0;
  int64_t limit_ = std::numeric_limits<int64_t>::max();
  std::atomic<bool> exceeded_{false};
};

DecodeBudget& decode_budget() {
  static DecodeBudget budget;
  return budget;
}

std::string mib_text(int64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Messages quote the library and the file through visible_fragment (core/text).

// A column read in batches of `batch_rows` rows: the reader reserves room
// for one batch at a time, whatever the row groups declare. Fails when the
// column holds another number of rows than the file declares.
std::shared_ptr<arrow::ChunkedArray> read_column(parquet::arrow::FileReader& reader, int i,
                                                 const std::string& name, int64_t rows, int64_t batch_rows) {
  std::shared_ptr<arrow::ChunkedArray> whole;
  if (rows == 0) {  // nothing to reserve: the empty column with its type
    const arrow::Status st = reader.ReadColumn(i, &whole);
    if (!st.ok()) throw ValueError("no se puede leer el fichero Parquet: " + visible_fragment(st.message()));
    return whole;
  }
  std::unique_ptr<parquet::arrow::ColumnReader> column;
  arrow::Status st = reader.GetColumn(i, &column);
  if (!st.ok()) throw ValueError("no se puede leer el fichero Parquet: " + visible_fragment(st.message()));
  std::vector<std::shared_ptr<arrow::Array>> chunks;
  int64_t read = 0;
  while (read < rows) {
    std::shared_ptr<arrow::ChunkedArray> batch;
    st = column->NextBatch(std::min(batch_rows, rows - read), &batch);
    if (!st.ok()) throw ValueError("no se puede leer el fichero Parquet: " + visible_fragment(st.message()));
    if (batch->length() == 0) break;
    read += batch->length();
    for (const auto& chunk : batch->chunks()) chunks.push_back(chunk);
  }
  if (read != rows) {
    throw ValueError("el fichero Parquet declara " + std::to_string(rows) + " filas pero la columna '" + visible_fragment(name) +
                     "' tiene " + std::to_string(read));
  }
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks));
}


}  // namespace

void check_column_types(const arrow::Schema& schema) {
  for (const auto& field : schema.fields()) {
    if (kind_of_arrow_type(*field->type())) continue;
    throw ValueError("La columna '" + visible_fragment(field->name()) + "' tiene un tipo de datos no admitido (" +
                     visible_fragment(field->type()->ToString()) + ")");
  }
}

void check_declared_rows(const parquet::FileMetaData& metadata, int64_t file_size) {
  const int64_t rows = metadata.num_rows();
  const auto refuse = [](const std::string& why) {
    throw ValueError("el pie del fichero Parquet no es coherente: " + why);
  };
  if (rows < 0) refuse("declara " + std::to_string(rows) + " filas");
  int64_t sum = 0;
  for (int g = 0; g < metadata.num_row_groups(); ++g) {
    const auto group = metadata.RowGroup(g);
    const int64_t group_rows = group->num_rows();
    if (group_rows < 0 || group_rows > rows - sum) {
      refuse("sus grupos de filas declaran más filas que el fichero (" + std::to_string(rows) + ")");
    }
    sum += group_rows;
    for (int c = 0; c < group->num_columns(); ++c) {
      // Every row holds at least one value (or null) of every column.
      const int64_t values = group->ColumnChunk(c)->num_values();
      if (values < group_rows) {
        refuse("el grupo de filas " + std::to_string(g + 1) + " declara " + std::to_string(group_rows) +
               " filas y su columna " + std::to_string(c + 1) + " solo " + std::to_string(values) + " valores");
      }
    }
  }
  if (sum != rows) {
    refuse("declara " + std::to_string(rows) + " filas y sus grupos de filas " + std::to_string(sum));
  }
  const int64_t columns = std::max(1, metadata.num_columns());
  if (rows > parquet_max_cells(file_size) / columns) {
    refuse("declara " + std::to_string(rows) + " filas de " + std::to_string(columns) + " columnas en " +
           std::to_string(file_size) + " bytes, más de las que el fichero puede contener");
  }
}

int64_t parquet_max_decoded_bytes(int64_t file_size) {
  constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
  if (file_size > MAX / PARQUET_MAX_DECODED_PER_BYTE) return MAX;
  return std::max(PARQUET_DECODED_FLOOR, file_size * PARQUET_MAX_DECODED_PER_BYTE);
}

int64_t parquet_max_cells(int64_t file_size) {
  constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
  if (file_size > MAX / PARQUET_MAX_CELLS_PER_BYTE) return MAX;
  return std::max(PARQUET_CELLS_FLOOR, file_size * PARQUET_MAX_CELLS_PER_BYTE);
}

namespace {

// One attempt at reading the file, the columns on two threads unless
// `one_thread`. Throws OverBudget when the decode budget ran out.
struct OverBudget {
  int64_t file_size;
  int64_t limit;
};

Frame read_attempt(const std::filesystem::path& path, const ParquetReadOptions& options, bool one_thread) {
  const int fd = open_input_file(path);
  auto file = arrow::io::ReadableFile::Open(fd, reader_pool());  // owns fd, also when it fails
  if (!file.ok()) throw ValueError("no se pudo abrir el fichero: " + visible_fragment(file.status().message()));
  const auto size = (*file)->GetSize();
  if (!size.ok()) throw ValueError("no se puede leer el fichero Parquet: " + visible_fragment(size.status().message()));
  DecodeBudget& budget = decode_budget();
  const int64_t max_decoded = std::min(options.max_decoded_bytes, parquet_max_decoded_bytes(*size));
  budget.start(max_decoded);
  const auto throw_over_budget = [&]() { throw OverBudget{*size, max_decoded}; };
  std::vector<std::string> names;
  std::vector<std::shared_ptr<Frame::Column>> columns;
  int64_t rows = 0;
  try {
    std::unique_ptr<parquet::arrow::FileReader> reader;
    {
      parquet::arrow::FileReaderBuilder builder;
      // Decompressed pages come from the budget too: a page may declare, and
      // inflate to, far more than the file holds.
      arrow::Status st = builder.Open(*file, parquet::ReaderProperties(&budget));
      if (st.ok()) st = builder.memory_pool(&budget)->Build(&reader);
      if (!st.ok()) throw ValueError("no es un fichero Parquet válido: " + visible_fragment(st.message()));
    }
    std::shared_ptr<arrow::Schema> schema;
    auto st = reader->GetSchema(&schema);
    if (!st.ok()) throw ValueError("no es un fichero Parquet válido: " + visible_fragment(st.message()));
    const auto metadata = reader->parquet_reader()->metadata();
    rows = metadata->num_rows();
    check_declared_rows(*metadata, *size);
    check_column_types(*schema);
    const int n = schema->num_fields();

    // Columns are read in tasks of one column each, by the calling thread
    // and one helper: each task reads its column and turns it into the
    // Frame's column, and its Arrow data is let go then, so at most two
    // columns' Arrow data are held besides the Frame (the whole Arrow table
    // and the Frame never coexist). Tasks are taken in column order and none
    // is taken after a failure, so the failure reported is the first
    // column's that fails, as if read one by one.
    columns.resize(static_cast<size_t>(n));
    std::vector<std::exception_ptr> failures(static_cast<size_t>(n));
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    const std::vector<int64_t> bytes = column_bytes(*metadata, n);
    int64_t total_bytes = 0;
    for (const int64_t b : bytes) total_bytes += b;
    std::atomic<int64_t> bytes_done{0};
    parquet::arrow::FileReader& fr = *reader;
    auto work = [&](ProgressLine* progress) {
      for (int i = next.fetch_add(1); i < n && !failed.load(); i = next.fetch_add(1)) {
        try {
          const auto data = read_column(fr, i, schema->field(i)->name(), rows, std::max<int64_t>(1, options.batch_rows));
          // Through a one-column table, for the Frame's reading of field metadata.
          Frame one = frame_from_arrow(*arrow::Table::Make(arrow::schema({schema->field(i)}), {data}, rows));
          if (options.on_column) options.on_column(one);
          columns[static_cast<size_t>(i)] = one.storage().front();
        } catch (...) {
          failures[static_cast<size_t>(i)] = std::current_exception();
          failed.store(true);
        }
        const int64_t done = bytes_done.fetch_add(bytes[static_cast<size_t>(i)]) + bytes[static_cast<size_t>(i)];
        if (progress != nullptr) {
          // Rows are read column by column: the rows done are the share of
          // the bytes done.
          const double share = total_bytes > 0 ? static_cast<double>(done) / static_cast<double>(total_bytes) : 0;
          progress->update(done, static_cast<int64_t>(share * static_cast<double>(rows)));
        }
      }
    };
    {
      ProgressLine progress(path_to_utf8(path.filename()), total_bytes);
      TaskHandle helper;
      if (n > 1 && worker_count() > 1 && !one_thread) helper = run_async([&work] { work(nullptr); });
      try {
        work(&progress);
      } catch (...) {
        failed.store(true);
        helper.reset();
        throw;
      }
      if (helper.valid()) helper.wait();
      // The helper may finish last: the line shows the whole file done.
      if (!failed.load()) progress.update(total_bytes, rows);
    }
    if (budget.exceeded()) throw_over_budget();
    for (int i = 0; i < n; ++i) {
      if (failures[static_cast<size_t>(i)]) std::rethrow_exception(failures[static_cast<size_t>(i)]);
    }
    for (int i = 0; i < n; ++i) names.push_back(schema->field(i)->name());
  } catch (const parquet::ParquetException& e) {
    if (budget.exceeded()) throw_over_budget();
    throw ValueError("no es un fichero Parquet válido: " + visible_fragment(e.what()));
  } catch (const ValueError&) {
    if (budget.exceeded()) throw_over_budget();
    throw;
  }
  Frame frame;
  frame.set_storage(std::move(names), std::move(columns), rows);
  return frame;
}

}  // namespace

Frame read_parquet(const std::filesystem::path& path, const ParquetReadOptions& options) {
  std::lock_guard<std::mutex> session(decode_budget().session);
  try {
    return read_attempt(path, options, /*one_thread=*/false);
  } catch (const OverBudget&) {
    // What is held at a moment depends on how the two threads' columns
    // interleave: the verdict is that of a read column by column, which is
    // the same on every run.
  }
  try {
    return read_attempt(path, options, /*one_thread=*/true);
  } catch (const OverBudget& over) {
    throw ValueError("los datos del fichero Parquet (" + std::to_string(over.file_size) +
                     " bytes) ocupan descomprimidos más de " + mib_text(over.limit) +
                     "; no se lee (posible bomba de descompresión)");
  }
}

}  // namespace calidad
