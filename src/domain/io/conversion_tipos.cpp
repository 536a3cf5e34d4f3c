#include "domain/io/conversion_tipos.h"

#include <arrow/api.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <optional>

#include "core/errors.h"
#include "core/frame_arrow.h"
#include "core/parallel.h"

namespace calidad {

// ---- The conversion sequence ---------------------------------------------------

std::vector<ConversionStep> conversion_steps(const DataSchema& schema) {
  std::vector<ConversionStep> steps;
  for (const auto& c : schema.campos_fecha()) steps.push_back({Target::kFecha, c});
  for (const auto& c : schema.campos_float()) steps.push_back({Target::kDecimal, c});
  for (const auto& c : schema.campos_int()) steps.push_back({Target::kEntero, c});
  for (const auto& c : schema.campos_category()) steps.push_back({Target::kCategoria, c});
  return steps;
}

std::vector<CsvColumnTarget> csv_targets(const DataSchema& schema) {
  std::vector<CsvColumnTarget> targets;
  for (ConversionStep& step : conversion_steps(schema)) targets.push_back({step.target, std::move(step.column)});
  return targets;
}

std::vector<int> ConversionRun::date_format_order() const {
  std::vector<int> order;
  if (remembered_ >= 0) order.push_back(remembered_);
  for (int f = 0; f < static_cast<int>(FORMATOS_FECHA.size()); ++f) {
    if (f != remembered_) order.push_back(f);
  }
  return order;
}

int ConversionRun::choose_date_format(uint8_t formats) {
  for (const int f : date_format_order()) {
    if ((formats >> f) & 1) {
      remembered_ = f;
      return f;
    }
  }
  return -1;
}

void ConversionRun::accept_dates_unchanged() { remembered_ = date_format_order().front(); }

void ConversionRun::fail(const ConversionStep& step) const {
  if (strict_) throw ValueError("No se pudo convertir la columna '" + step.column + "'");
  write_warning(conversion_warning(step));
}

namespace {

std::shared_ptr<arrow::Buffer> copy_validity(const arrow::Array& a) {
  if (a.null_count() == 0) return nullptr;
  arrow::TypedBufferBuilder<bool> b;
  check_arrow(b.Reserve(a.length()));
  b.UnsafeAppend(a.null_bitmap_data(), a.offset(), a.length());
  return check_arrow(b.Finish());
}

// Integral value of a decimal cell that fits [lo, hi], else nullopt.
std::optional<int64_t> integral(double v, double lo, double hi) {
  if (!std::isfinite(v) || v != std::trunc(v) || v < lo || v > hi) return std::nullopt;
  return static_cast<int64_t>(v);
}

constexpr double INT64_LO = -9223372036854775808.0;
constexpr double INT64_HI = 9223372036854774784.0;  // largest double below 2^63
constexpr double INT32_LO = -2147483648.0;
constexpr double INT32_HI = 2147483647.0;

// Numbers of an integer or decimal column as T (decimals must be integral;
// every value within [lo], [hi], which T holds); nullopt when one is not.
template <typename T>
std::optional<std::shared_ptr<arrow::Buffer>> whole_numbers(const Frame& df, int col, double lo, double hi) {
  const int64_t n = df.num_rows();
  arrow::TypedBufferBuilder<T> out;
  check_arrow(out.Reserve(n));
  if (df.kind(col) == Kind::kInteger) {
    const Int64View v = df.integers(col);
    for (int64_t i = 0; i < n; ++i) {
      const int64_t x = v.is_null(i) ? 0 : v[i];
      if (x < lo || x > hi) return std::nullopt;
      out.UnsafeAppend(static_cast<T>(x));
    }
  } else {
    const DoubleView v = df.decimals(col);
    for (int64_t i = 0; i < n; ++i) {
      if (v.is_null(i)) {
        out.UnsafeAppend(T{0});
        continue;
      }
      const auto x = integral(v[i], lo, hi);
      if (!x) return std::nullopt;
      out.UnsafeAppend(static_cast<T>(*x));
    }
  }
  return check_arrow(out.Finish());
}

// The step's conversion of the frame's column as it stands. Returns the new
// array, the column's own array when it already has the target kind, or
// nullptr when it does not convert.
std::shared_ptr<arrow::Array> convert_existing(const Frame& df, int col, Target target, ConversionRun& run) {
  const Kind kind = df.kind(col);
  const auto& array = arrow_array(df, col);
  const int64_t n = df.num_rows();
  if (kind == Kind::kText) {
    if (target == Target::kFecha) {
      DateColumnConverter c;
      c.consume(*array);
      const int f = run.choose_date_format(c.formats());
      return f < 0 ? nullptr : c.finish(f);
    }
    NumberColumnConverter c(target);
    c.consume(*array);
    return c.ok() ? c.finish() : nullptr;
  }
  switch (target) {
    case Target::kFecha:
      if (kind != Kind::kDate) return nullptr;
      run.accept_dates_unchanged();
      return array;
    case Target::kDecimal: {
      if (kind == Kind::kDecimal) return array;
      if (kind != Kind::kInteger) return nullptr;
      const Int64View v = df.integers(col);
      arrow::TypedBufferBuilder<double> out;
      check_arrow(out.Reserve(n));
      for (int64_t i = 0; i < n; ++i) out.UnsafeAppend(static_cast<double>(v[i]));
      return arrow::MakeArray(arrow::ArrayData::Make(arrow::float64(), n, {copy_validity(*array), check_arrow(out.Finish())},
                                                     array->null_count()));
    }
    case Target::kEntero: {
      if (kind == Kind::kInteger) return array;
      if (kind != Kind::kDecimal) return nullptr;
      auto values = whole_numbers<int64_t>(df, col, INT64_LO, INT64_HI);
      if (!values) return nullptr;
      return arrow::MakeArray(
          arrow::ArrayData::Make(arrow::int64(), n, {copy_validity(*array), *values}, array->null_count()));
    }
    case Target::kCategoria: {
      if (kind == Kind::kCategory) return array;
      if (kind != Kind::kInteger && kind != Kind::kDecimal) return nullptr;
      if (array->type_id() == arrow::Type::INT8) {
        // Small codes, kept in 8 bits: encoded from them at once (through a
        // read-only slice: the column's own values stay as they are).
        return encode_small_categories(arrow::SliceBuffer(array->data()->buffers[1], array->offset(), n),
                                       copy_validity(*array), n, array->null_count());
      }
      auto values = whole_numbers<int32_t>(df, col, INT32_LO, INT32_HI);
      if (!values) return nullptr;
      return encode_categories(*values, copy_validity(*array), n, array->null_count());
    }
  }
  return nullptr;
}

}  // namespace

namespace {

// A conversion computed ahead of its step: the array (nullptr: does not
// convert) or the exception the step would have thrown.
struct Adelantada {
  bool hecha = false;
  std::shared_ptr<arrow::Array> array;
  std::exception_ptr error;
};

// On a large frame, the steps whose outcome depends on nothing but their
// column as read (not a date step: the remembered format orders those; not
// a column converted while the file was read; not a column two steps name)
// are computed here side by side, one column per worker at a time. They are
// applied, warned about and their errors thrown in step order afterwards, so
// the outcome is the one-by-one run's.
std::vector<Adelantada> adelantar(const Frame& df, const std::vector<ConversionStep>& steps, bool strict,
                                  const std::map<int, CsvConvertedColumn>* streamed) {
  std::vector<Adelantada> out(steps.size());
  if (parts_for(df.num_rows()) < 2) return out;
  std::vector<int> usos(static_cast<size_t>(df.num_columns()), 0);
  for (const ConversionStep& step : steps) {
    const int col = df.column_index(step.column);
    if (col >= 0) ++usos[static_cast<size_t>(col)];
  }
  std::vector<size_t> elegidos;
  for (size_t i = 0; i < steps.size(); ++i) {
    const int col = df.column_index(steps[i].column);
    if (col < 0 || steps[i].target == Target::kFecha || usos[static_cast<size_t>(col)] != 1) continue;
    if (streamed != nullptr && streamed->count(col) != 0) continue;
    elegidos.push_back(i);
  }
  if (elegidos.size() < 2) return out;
  // Each worker takes the next column left: their costs differ widely.
  std::atomic<size_t> siguiente{0};
  for_each_part(static_cast<int64_t>(elegidos.size()), worker_count(), [&](int, int64_t, int64_t) {
    ConversionRun run(strict);  // steps other than dates never consult it
    for (size_t k = siguiente++; k < elegidos.size(); k = siguiente++) {
      const size_t i = elegidos[k];
      Adelantada& a = out[i];
      try {
        a.array = convert_existing(df, df.column_index(steps[i].column), steps[i].target, run);
      } catch (...) {
        a.error = std::current_exception();
      }
      a.hecha = true;
    }
  });
  return out;
}

// The outcome of a column converted while its file streamed: the
// converter's array, or nullptr when it failed (the frame holds its text).
std::shared_ptr<arrow::Array> settle_streamed(CsvConvertedColumn& streamed, ConversionRun& run) {
  if (streamed.dates) {
    const int f = run.choose_date_format(streamed.dates->formats());
    return f < 0 ? nullptr : streamed.dates->finish(f);
  }
  if (streamed.numbers && streamed.numbers->ok()) return streamed.numbers->finish();
  return nullptr;
}

// The sequence of steps over `df`; `streamed`, when given, holds the columns
// converted while the file was read, each settled at its first step.
void run_steps(Frame& df, const DataSchema& schema, bool strict, std::map<int, CsvConvertedColumn>* streamed) {
  ConversionRun run(strict);
  std::vector<bool> touched(static_cast<size_t>(df.num_columns()), false);
  const std::vector<ConversionStep> steps = conversion_steps(schema);
  std::vector<Adelantada> adelantadas = adelantar(df, steps, strict, streamed);
  for (size_t i = 0; i < steps.size(); ++i) {
    const ConversionStep& step = steps[i];
    const int col = df.column_index(step.column);
    if (col < 0) {
      // An absent date column is skipped silently; the others count as failed.
      if (step.target != Target::kFecha) run.fail(step);
      continue;
    }
    const bool first_touch = !touched[static_cast<size_t>(col)];
    touched[static_cast<size_t>(col)] = true;
    std::shared_ptr<arrow::Array> converted;
    const auto found = streamed != nullptr && first_touch ? streamed->find(col)
                                                           : std::map<int, CsvConvertedColumn>::iterator();
    if (streamed != nullptr && first_touch && found != streamed->end()) {
      // Converted while the file was read; only the choice is left.
      CsvConvertedColumn conversion = std::move(found->second);
      streamed->erase(found);
      converted = settle_streamed(conversion, run);
    } else if (adelantadas[i].hecha) {
      if (adelantadas[i].error) std::rethrow_exception(adelantadas[i].error);
      converted = std::move(adelantadas[i].array);
    } else {
      converted = convert_existing(df, col, step.target, run);
    }
    if (converted == nullptr) {
      run.fail(step);
      continue;
    }
    if (converted != arrow_array(df, col)) set_arrow_column(df, col, converted);
  }
}

}  // namespace

void convert_frame(Frame& df, const DataSchema& schema, bool strict) { run_steps(df, schema, strict, nullptr); }

void convert_category_early(Frame& column, const DataSchema& schema) {
  if (column.num_columns() != 1) return;
  const std::string& name = column.column_name(0);
  int named = 0;
  bool category = false;
  for (const ConversionStep& step : conversion_steps(schema)) {
    if (step.column != name) continue;
    ++named;
    category = step.target == Target::kCategoria;
  }
  if (named != 1 || !category) return;
  ConversionRun run(/*strict=*/false);  // a category step never consults it
  const auto converted = convert_existing(column, 0, Target::kCategoria, run);
  if (converted != nullptr && converted != arrow_array(column, 0)) set_arrow_column(column, 0, converted);
}

Frame convert_frame(CsvReadResult read, const DataSchema& schema, bool strict) {
  run_steps(read.frame, schema, strict, &read.converted);
  return std::move(read.frame);
}

std::string conversion_warning(const ConversionStep& step) {
  const std::string quoted = "'" + step.column + "'";
  switch (step.target) {
    case Target::kFecha:
      return "No se pudo convertir " + quoted +
             " a fecha con ninguno de los formatos conocidos. Verifique el formato de las fechas en el "
             "fichero.";
    case Target::kDecimal:
      return "No se pudo convertir " + quoted + " a Float64. La columna se mantiene como texto.";
    case Target::kEntero:
      return "No se pudo convertir " + quoted + " a Int64. La columna se mantiene como texto.";
    case Target::kCategoria:
      return "No se pudo convertir " + quoted + " a category. La columna se mantiene como texto.";
  }
  return {};
}

void write_warning(const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace calidad
