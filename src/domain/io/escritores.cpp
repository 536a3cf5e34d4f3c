#include "domain/io/escritores.h"

#include <arrow/io/file.h>
#include <parquet/arrow/writer.h>
#include <parquet/properties.h>
#include <xlsxwriter.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/errors.h"
#include "core/frame_arrow.h"
#include "core/platform/platform.h"
#include "core/system_errors.h"
#include "core/text.h"
#include "domain/io/xlsx/xlsx_zip.h"

namespace calidad {
namespace {

std::string error_prefix(const std::filesystem::path& final_path) {
  return "No se pudo escribir el fichero " + path_for_report(final_path) + ": ";
}

// A file being written under "~{name}.tmp" beside its final name. commit()
// renames it into place; destruction without commit() removes it, so a
// failed write leaves neither a truncated final file nor the temporary one.
class TemporaryOutput {
 public:
  explicit TemporaryOutput(const std::filesystem::path& final_path) : final_(final_path), temp_(final_path) {
    std::filesystem::path name = "~";
    name += final_path.filename();
    name += ".tmp";
    temp_.replace_filename(name);
  }
  ~TemporaryOutput() {
    if (!committed_) {
      std::error_code ignored;
      platform::remove_file(temp_, ignored);
    }
  }
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;

  const std::filesystem::path& temp() const { return temp_; }

  void commit() {
    std::error_code ec;
    platform::rename_file(temp_, final_, ec);
    if (ec) throw ValueError(error_prefix(final_) + describe_system_error(ec));
    committed_ = true;
  }

 private:
  std::filesystem::path final_;
  std::filesystem::path temp_;
  bool committed_ = false;
};

// ---- Parquet ------------------------------------------------------------------

void write_parquet(const Frame& df, const std::filesystem::path& final_path) {
  const std::string context = error_prefix(final_path);
  TemporaryOutput out(final_path);

  const std::shared_ptr<parquet::WriterProperties> properties =
      parquet::WriterProperties::Builder()
          .compression(parquet::Compression::SNAPPY)
          ->max_row_group_length(PARQUET_FILAS_POR_GRUPO)
          ->build();
  // The stored Arrow schema is what brings dictionary<int32, int32> back as a
  // category column instead of plain int32.
  const std::shared_ptr<parquet::ArrowWriterProperties> arrow_properties =
      parquet::ArrowWriterProperties::Builder().store_schema()->build();

  const std::shared_ptr<arrow::Table> table = frame_to_arrow(df);
  std::shared_ptr<arrow::io::FileOutputStream> stream =
      value_or_throw(arrow::io::FileOutputStream::Open(path_to_utf8(out.temp())), context);
  const arrow::Status written =
      parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), stream,
                                 PARQUET_FILAS_POR_GRUPO, properties, arrow_properties);
  const arrow::Status closed = stream->Close();
  throw_if_error(written, context);
  throw_if_error(closed, context);
  out.commit();
}

// ---- XLSX -----------------------------------------------------------------------

// Excel serial days for the 1900 date system, as worksheet_write_datetime
// computes them: serial 1 is 1900-01-01 and, because Excel counts a phantom
// 1900-02-29, days from 1900-03-01 on count from 1899-12-30.
const Micros EXCEL_FIRST_DATE = micros_from_civil(1900, 1, 1);
const Micros EXCEL_MARCH_1900 = micros_from_civil(1900, 3, 1);
const Micros EXCEL_END = micros_from_civil(10000, 1, 1);
const Micros EXCEL_EPOCH = micros_from_civil(1899, 12, 30);

bool excel_can_hold(Micros t) { return t >= EXCEL_FIRST_DATE && t < EXCEL_END; }

double excel_serial(Micros t) {
  const Micros from = t < EXCEL_MARCH_1900 ? EXCEL_EPOCH + MICROS_PER_DAY : EXCEL_EPOCH;
  const Micros elapsed = t - from;
  const Micros days = elapsed / MICROS_PER_DAY;
  const Micros rest = elapsed % MICROS_PER_DAY;
  return static_cast<double>(days) + static_cast<double>(rest) / static_cast<double>(MICROS_PER_DAY);
}

bool has_time_of_day(const DateView& v) {
  for (int64_t i = 0; i < v.length; ++i) {
    if (!v.is_null(i) && ((v[i] % MICROS_PER_DAY) + MICROS_PER_DAY) % MICROS_PER_DAY != 0) return true;
  }
  return false;
}

// One column ready for row-by-row writing: the view of its kind and, for
// dates, its number format.
struct XlsxColumn {
  Kind kind;
  TextView text;
  Int64View int64s;
  DateView dates;
  DoubleView decimals;
  BoolView booleans;
  CategoryView categories;
  lxw_format* date_format = nullptr;
};

// On an early exit the workbook is still closed, not merely freed:
// lxw_workbook_free() would leave the constant-memory row file open. What the
// close writes goes to the temporary name, which is then removed.
struct WorkbookCloser {
  void operator()(lxw_workbook* wb) const { workbook_close(wb); }
};

class XlsxWriter {
 public:
  XlsxWriter(const std::filesystem::path& final_path, const std::filesystem::path& temp_path)
      : context_(error_prefix(final_path)),
        temp_text_(path_to_utf8(temp_path)),
        folder_text_(path_to_utf8(temp_path.has_parent_path() ? temp_path.parent_path() : ".")) {}

  void write(const Frame& df) {
    if (df.num_rows() + 1 > LXW_ROW_MAX || df.num_columns() > LXW_COL_MAX) {
      throw ValueError(context_ + "la hoja admite como máximo " + std::to_string(LXW_ROW_MAX) +
                       " filas y " + std::to_string(LXW_COL_MAX) + " columnas");
    }
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    // The library's scratch files go beside the output, not where tmpfile()
    // puts them: on Windows that is the root of the drive, which a user
    // normally may not write to.
    options.tmpdir = folder_text_.data();
    workbook_.reset(workbook_new_opt(temp_text_.c_str(), &options));
    if (!workbook_) throw ValueError(context_ + "no se pudo crear el libro");
    const std::string sheet_name(HOJA_EXCEL);
    sheet_ = workbook_add_worksheet(workbook_.get(), sheet_name.c_str());
    if (sheet_ == nullptr) throw ValueError(context_ + "no se pudo crear la hoja");
    lxw_format* date_only = workbook_add_format(workbook_.get());
    format_set_num_format(date_only, "yyyy-mm-dd");
    lxw_format* date_time = workbook_add_format(workbook_.get());
    format_set_num_format(date_time, "yyyy-mm-dd hh:mm:ss");

    std::vector<XlsxColumn> columns;
    columns.reserve(static_cast<size_t>(df.num_columns()));
    for (int c = 0; c < df.num_columns(); ++c) {
      put_text(0, c, df.column_name(c));
      XlsxColumn& column = columns.emplace_back();
      column.kind = df.kind(c);
      switch (column.kind) {
        case Kind::kText: column.text = df.text(c); break;
        case Kind::kInteger: column.int64s = df.integers(c); break;
        case Kind::kDecimal: column.decimals = df.decimals(c); break;
        case Kind::kBoolean: column.booleans = df.booleans(c); break;
        case Kind::kCategory: column.categories = df.categories(c); break;
        case Kind::kDate:
          column.dates = df.dates(c);
          column.date_format = has_time_of_day(column.dates) ? date_time : date_only;
          break;
      }
    }
    // Constant-memory mode flushes a row when the next one starts, so cells
    // go strictly row by row.
    for (int64_t r = 0; r < df.num_rows(); ++r) {
      const auto row = static_cast<lxw_row_t>(r + 1);
      for (int c = 0; c < df.num_columns(); ++c) put_cell(row, c, columns[static_cast<size_t>(c)], r);
    }
    check(workbook_close(workbook_.release()), "al cerrar el libro");
  }

 private:
  void check(lxw_error err, std::string_view where) const {
    if (err != LXW_NO_ERROR) throw ValueError(context_ + lxw_strerror(err) + " (" + std::string(where) + ")");
  }
  void check_cell(lxw_error err, lxw_row_t row, int col) const {
    if (err != LXW_NO_ERROR) {
      throw ValueError(context_ + lxw_strerror(err) + " (fila " + std::to_string(row + 1) + ", columna " +
                       std::to_string(col + 1) + ")");
    }
  }

  void put_text(lxw_row_t row, int col, std::string_view text) {
    buffer_.assign(text);
    check_cell(worksheet_write_string(sheet_, row, static_cast<lxw_col_t>(col), buffer_.c_str(), nullptr),
               row, col);
  }
  void put_number(lxw_row_t row, int col, double value, lxw_format* format = nullptr) {
    check_cell(worksheet_write_number(sheet_, row, static_cast<lxw_col_t>(col), value, format), row, col);
  }

  // A null cell is not written at all, which leaves it empty.
  void put_cell(lxw_row_t row, int col, const XlsxColumn& column, int64_t r) {
    const auto xcol = static_cast<lxw_col_t>(col);
    switch (column.kind) {
      case Kind::kText:
        if (!column.text.is_null(r)) put_text(row, col, column.text[r]);
        break;
      case Kind::kInteger:
        if (!column.int64s.is_null(r)) put_number(row, col, static_cast<double>(column.int64s[r]));
        break;
      case Kind::kDecimal: {
        if (column.decimals.is_null(r)) break;
        const double x = column.decimals[r];
        if (std::isinf(x)) {
          put_text(row, col, x > 0 ? "inf" : "-inf");
        } else if (!std::isnan(x)) {
          put_number(row, col, x);
        }
        break;
      }
      case Kind::kBoolean:
        if (!column.booleans.is_null(r)) {
          check_cell(worksheet_write_boolean(sheet_, row, xcol, column.booleans[r] ? 1 : 0, nullptr), row, col);
        }
        break;
      case Kind::kCategory:
        if (!column.categories.is_null(r)) put_number(row, col, static_cast<double>(column.categories[r]));
        break;
      case Kind::kDate: {
        if (column.dates.is_null(r)) break;
        const Micros t = column.dates[r];
        if (excel_can_hold(t)) {
          put_number(row, col, excel_serial(t), column.date_format);
        } else {
          put_text(row, col, format_timestamp(t));
        }
        break;
      }
    }
  }

  std::string context_;
  std::string temp_text_;
  std::unique_ptr<lxw_workbook, WorkbookCloser> workbook_;
  lxw_worksheet* sheet_ = nullptr;
  std::string buffer_;
  std::string folder_text_;
};

void write_xlsx(const Frame& df, const std::filesystem::path& final_path) {
  // libxlsxwriter prints numbers with the C library's printf, which follows
  // the process locale: a decimal comma would make every decimal unreadable.
  const char* point = std::localeconv()->decimal_point;
  if (point == nullptr || std::strcmp(point, ".") != 0) {
    throw ValueError(error_prefix(final_path) +
                     "la configuración regional del proceso no usa el punto como separador decimal");
  }
  TemporaryOutput out(final_path);
  XlsxWriter(final_path, out.temp()).write(df);
  out.commit();
}

}  // namespace

void guardar_fichero(const Frame& df, const std::filesystem::path& out_path, int64_t max_excel) {
  const std::filesystem::path name = out_path.filename();
  if (name.empty() || name == "." || name == "..") {
    throw ValueError("La ruta de salida " + path_for_report(out_path) + " no nombra un fichero");
  }
  if (out_path.has_parent_path()) {
    std::error_code error;
    platform::create_folders(out_path.parent_path(), error);
    if (error) throw_system_error("no se pudo crear la carpeta", out_path.parent_path(), error);
  }

  write_parquet(df, std::filesystem::path(out_path).replace_extension(".parquet"));
  if (df.num_rows() < max_excel) {
    write_xlsx(df, std::filesystem::path(out_path).replace_extension(".xlsx"));
  }
}

}  // namespace calidad
