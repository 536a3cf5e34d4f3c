#include "core/frame.h"

#include <arrow/api.h>
#include <arrow/array/concatenate.h>
#include <arrow/compute/api.h>
#include <arrow/compute/initialize.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "core/errors.h"
#include "core/frame_arrow.h"
#include "core/parallel.h"
#include "core/text.h"

namespace calidad {

namespace cp = arrow::compute;

namespace {

std::string missing_column_message(std::string_view name) {
  return "La columna \"" + visible_fragment(name) + "\" no existe";
}

const uint8_t* validity_bits(const arrow::Array& a) {
  return a.null_count() == 0 ? nullptr : a.null_bitmap_data();
}

}  // namespace

// ---- Kinds -------------------------------------------------------------------

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::kText: return "texto";
    case Kind::kInteger: return "entero";
    case Kind::kDecimal: return "decimal";
    case Kind::kBoolean: return "booleano";
    case Kind::kDate: return "fecha";
    case Kind::kCategory: return "categoría";
  }
  return "?";
}

// ---- Frame basics -----------------------------------------------------------

Frame::Frame() = default;
Frame::~Frame() = default;
Frame::Frame(const Frame&) = default;
Frame& Frame::operator=(const Frame&) = default;
Frame::Frame(Frame&&) noexcept = default;
Frame& Frame::operator=(Frame&&) noexcept = default;

void Frame::set_storage(std::vector<std::string> names, std::vector<std::shared_ptr<Column>> columns,
                        int64_t num_rows) {
  if (names.size() != columns.size()) throw std::logic_error("Frame: names and columns differ in count");
  for (const auto& c : columns) {
    if (c->array->length() != num_rows) throw std::logic_error("Frame: columns differ in length");
  }
  names_ = std::move(names);
  columns_ = std::move(columns);
  num_rows_ = num_rows;
}

void Frame::replace_column_storage(int i, std::shared_ptr<Column> column) {
  if (column->array->length() != num_rows_) throw std::logic_error("Frame: column length differs");
  columns_.at(static_cast<size_t>(i)) = std::move(column);
}

int Frame::column_index(std::string_view name) const {
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return static_cast<int>(i);
  }
  return -1;
}

int Frame::require_column(std::string_view name) const {
  const int i = column_index(name);
  if (i < 0) throw ValueError(missing_column_message(name));
  return i;
}

Kind Frame::kind(int i) const { return columns_.at(static_cast<size_t>(i))->kind; }
Kind Frame::kind(std::string_view name) const { return kind(require_column(name)); }

void Frame::rename_column(int i, std::string name) { names_.at(static_cast<size_t>(i)) = std::move(name); }

void Frame::rename_columns(const std::vector<std::string>& names) {
  if (names.size() != names_.size()) throw std::logic_error("rename_columns: one name per column");
  names_ = names;
}

bool Frame::is_null(int col, int64_t row) const {
  return columns_.at(static_cast<size_t>(col))->array->IsNull(row);
}

namespace {
void check_kind(const Frame& f, int col, Kind expected) {
  if (f.kind(col) != expected) {
    throw std::logic_error("columna '" + f.column_name(col) + "' es de tipo " +
                           std::string(kind_name(f.kind(col))) + ", no " +
                           std::string(kind_name(expected)));
  }
}
template <typename ArrowArray, typename T>
PrimitiveView<T> primitive_view(const arrow::Array& a) {
  const auto& p = static_cast<const ArrowArray&>(a);
  PrimitiveView<T> v;
  v.values = reinterpret_cast<const T*>(p.raw_values());
  v.validity = ValidityView(validity_bits(a), a.offset());
  v.length = a.length();
  return v;
}
}  // namespace

TextView Frame::text(int col) const {
  check_kind(*this, col, Kind::kText);
  const arrow::Array& a = *columns_[static_cast<size_t>(col)]->array;
  TextView v;
  if (a.type_id() == arrow::Type::STRING) {
    const auto& s = static_cast<const arrow::StringArray&>(a);
    v.offsets32 = s.raw_value_offsets();
    v.data = reinterpret_cast<const char*>(s.raw_data());
  } else {
    const auto& s = static_cast<const arrow::LargeStringArray&>(a);
    v.offsets64 = s.raw_value_offsets();
    v.data = reinterpret_cast<const char*>(s.raw_data());
  }
  if (v.data == nullptr) v.data = "";
  v.validity = ValidityView(validity_bits(a), a.offset());
  v.length = a.length();
  return v;
}

Int64View Frame::integers(int col) const {
  check_kind(*this, col, Kind::kInteger);
  const arrow::Array& a = *columns_[static_cast<size_t>(col)]->array;
  Int64View v;
  switch (a.type_id()) {
    case arrow::Type::INT8: v.values8 = static_cast<const arrow::Int8Array&>(a).raw_values(); break;
    case arrow::Type::INT32: v.values32 = static_cast<const arrow::Int32Array&>(a).raw_values(); break;
    default: v.values = static_cast<const arrow::Int64Array&>(a).raw_values(); break;
  }
  v.validity = ValidityView(validity_bits(a), a.offset());
  v.length = a.length();
  return v;
}

DoubleView Frame::decimals(int col) const {
  check_kind(*this, col, Kind::kDecimal);
  const arrow::Array& a = *columns_[static_cast<size_t>(col)]->array;
  DoubleView v;
  if (a.type_id() == arrow::Type::DECIMAL32) {
    v.hundredths = reinterpret_cast<const int32_t*>(static_cast<const arrow::Decimal32Array&>(a).raw_values());
  } else {
    v.values = static_cast<const arrow::DoubleArray&>(a).raw_values();
  }
  v.validity = ValidityView(validity_bits(a), a.offset());
  v.length = a.length();
  return v;
}

DateView Frame::dates(int col) const {
  check_kind(*this, col, Kind::kDate);
  const arrow::Array& a = *columns_[static_cast<size_t>(col)]->array;
  DateView v;
  if (a.type_id() == arrow::Type::DATE32) {
    v.days = static_cast<const arrow::Date32Array&>(a).raw_values();
  } else {
    v.micros = static_cast<const arrow::TimestampArray&>(a).raw_values();
  }
  v.validity = ValidityView(validity_bits(a), a.offset());
  v.length = a.length();
  return v;
}

BoolView Frame::booleans(int col) const {
  check_kind(*this, col, Kind::kBoolean);
  const arrow::Array& a = *columns_[static_cast<size_t>(col)]->array;
  const auto& b = static_cast<const arrow::BooleanArray&>(a);
  BoolView v;
  v.bits = b.values()->data();
  v.offset = a.offset();
  v.validity = ValidityView(validity_bits(a), a.offset());
  v.length = a.length();
  return v;
}

CategoryView Frame::categories(int col) const {
  check_kind(*this, col, Kind::kCategory);
  const arrow::Array& a = *columns_[static_cast<size_t>(col)]->array;
  const auto& d = static_cast<const arrow::DictionaryArray&>(a);
  const auto& dict = static_cast<const arrow::Int32Array&>(*d.dictionary());
  CategoryView v;
  if (d.indices()->type_id() == arrow::Type::INT8) {
    v.codes8 = static_cast<const arrow::Int8Array&>(*d.indices()).raw_values();
  } else {
    v.codes32 = static_cast<const arrow::Int32Array&>(*d.indices()).raw_values();
  }
  v.validity = ValidityView(validity_bits(*d.indices()), d.indices()->offset());
  v.length = a.length();
  v.categories.assign(dict.raw_values(), dict.raw_values() + dict.length());
  return v;
}

Cell Frame::cell(int col, int64_t row) const {
  if (row < 0 || row >= num_rows_) throw std::out_of_range("Frame::cell: row out of range");
  if (is_null(col, row)) return std::monostate{};
  switch (kind(col)) {
    case Kind::kText: return std::string(text(col)[row]);
    case Kind::kInteger: return integers(col)[row];
    case Kind::kDecimal: return decimals(col)[row];
    case Kind::kBoolean: return booleans(col)[row];
    case Kind::kDate: return DateCell{dates(col)[row]};
    case Kind::kCategory: return CategoryCell{categories(col)[row]};
  }
  return std::monostate{};
}

// ---- Selection ----------------------------------------------------------------

namespace {

std::shared_ptr<arrow::Array> bool_mask(const RowMask& mask) {
  arrow::BooleanBuilder b;
  throw_if_error(b.AppendValues(mask.data(), static_cast<int64_t>(mask.size())));
  return value_or_throw(b.Finish());
}

}  // namespace

Frame Frame::filter(const RowMask& mask) const {
  if (static_cast<int64_t>(mask.size()) != num_rows_) throw std::logic_error("Frame::filter: mask length");
  ensure_arrow_compute();
  auto m = bool_mask(mask);
  const int64_t kept = std::count_if(mask.begin(), mask.end(), [](uint8_t x) { return x != 0; });
  std::vector<std::shared_ptr<Column>> cols;
  for (const auto& c : columns_) {
    auto out = value_or_throw(cp::Filter(c->array, m)).make_array();
    cols.push_back(std::make_shared<Column>(Column{c->kind, std::move(out)}));
  }
  Frame f;
  f.set_storage(names_, std::move(cols), kept);
  return f;
}

Frame Frame::take(const std::vector<int64_t>& rows) const {
  ensure_arrow_compute();
  arrow::Int64Builder b;
  throw_if_error(b.AppendValues(rows));
  auto idx = value_or_throw(b.Finish());
  std::vector<std::shared_ptr<Column>> cols;
  for (const auto& c : columns_) {
    auto out = value_or_throw(cp::Take(*c->array, *idx));
    cols.push_back(std::make_shared<Column>(Column{c->kind, std::move(out)}));
  }
  Frame f;
  f.set_storage(names_, std::move(cols), static_cast<int64_t>(rows.size()));
  return f;
}

Frame Frame::select(const std::vector<std::string>& names) const {
  std::vector<std::shared_ptr<Column>> cols;
  for (const auto& n : names) cols.push_back(columns_[static_cast<size_t>(require_column(n))]);
  Frame f;
  f.set_storage(names, std::move(cols), num_rows_);
  return f;
}

namespace {

// Text form of one cell for concatenations that mix kinds.
std::string cell_text(const Cell& c) {
  struct V {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, v);
      return std::string(buf, r.ptr);
    }
    std::string operator()(bool v) const { return v ? "True" : "False"; }
    std::string operator()(DateCell d) const { return format_timestamp(d.micros); }
    std::string operator()(CategoryCell c) const { return std::to_string(c.value); }
  };
  return std::visit(V{}, c);
}

std::shared_ptr<arrow::Array> as_text(const Frame& f, int col) {
  arrow::StringBuilder b;
  for (int64_t r = 0; r < f.num_rows(); ++r) {
    Cell c = f.cell(col, r);
    if (std::holds_alternative<std::monostate>(c)) {
      throw_if_error(b.AppendNull());
    } else {
      throw_if_error(b.Append(cell_text(c)));
    }
  }
  return value_or_throw(b.Finish());
}

std::shared_ptr<arrow::Array> category_values(const arrow::Array& a) {
  ensure_arrow_compute();
  const auto& d = static_cast<const arrow::DictionaryArray&>(a);
  return value_or_throw(cp::Take(*d.dictionary(), *d.indices()));
}

}  // namespace

Frame Frame::concatenate(const std::vector<Frame>& frames) {
  std::vector<Frame> copies = frames;  // copies share storage: no data is copied
  return concatenate_impl(copies, /*release=*/false);
}

Frame Frame::concatenate_consuming(std::vector<Frame>&& frames) {
  Frame out = concatenate_impl(frames, /*release=*/true);
  for (Frame& f : frames) f = Frame();
  return out;
}

Frame Frame::concatenate_impl(std::vector<Frame>& frames, bool release) {
  std::vector<std::string> order;
  for (const auto& f : frames) {
    for (const auto& n : f.names_) {
      if (std::find(order.begin(), order.end(), n) == order.end()) order.push_back(n);
    }
  }
  int64_t total = 0;
  for (const auto& f : frames) total += f.num_rows_;

  // Columns are joined independently: on a large result, each worker takes
  // the next column left. A released input column is only ever reset by the
  // worker that joined its name.
  std::vector<std::shared_ptr<Column>> out(order.size());
  auto join = [&](size_t c) {
    const std::string& name = order[c];
    std::optional<Kind> kind;
    bool mixed = false;
    for (const auto& f : frames) {
      const int i = f.column_index(name);
      if (i < 0) continue;
      if (kind && *kind != f.kind(i)) mixed = true;
      if (!kind) kind = f.kind(i);
    }
    const Kind result_kind = mixed ? Kind::kText : *kind;
    auto piece_type = result_kind == Kind::kCategory ? arrow::int32() : arrow_type_for(result_kind);
    // Date columns that all keep whole days join as days, decimal columns
    // that all keep hundredths as hundredths; any other mix joins in the
    // kind's canonical type, and is then narrowed again where it can be.
    // Integer columns of one width join in it.
    const bool narrowable =
        result_kind == Kind::kDate || result_kind == Kind::kDecimal || result_kind == Kind::kInteger;
    std::shared_ptr<arrow::DataType> narrow_type =
        result_kind == Kind::kDate ? arrow::date32() : result_kind == Kind::kDecimal ? decimal_storage_type() : nullptr;
    bool all_narrow = narrowable;
    for (const auto& f : frames) {
      const int i = f.column_index(name);
      if (!all_narrow || i < 0) continue;
      const auto& type = f.columns_[static_cast<size_t>(i)]->array->type();
      if (narrow_type == nullptr && type->id() != arrow::Type::INT64) narrow_type = type;
      all_narrow = narrow_type != nullptr && type->Equals(*narrow_type);
    }
    if (all_narrow) piece_type = narrow_type;
    arrow::ArrayVector pieces;
    for (const auto& f : frames) {
      const int i = f.column_index(name);
      if (i < 0) {
        pieces.push_back(value_or_throw(arrow::MakeArrayOfNull(piece_type, f.num_rows_)));
      } else if (mixed) {
        pieces.push_back(as_text(f, i));
      } else if (result_kind == Kind::kCategory) {
        pieces.push_back(category_values(*f.columns_[static_cast<size_t>(i)]->array));
      } else if (result_kind == Kind::kDate && !all_narrow) {
        pieces.push_back(cast_array(f.columns_[static_cast<size_t>(i)]->array, piece_type, name + ": "));
      } else if (result_kind == Kind::kDecimal && !all_narrow) {
        pieces.push_back(decimals_as_doubles(f.columns_[static_cast<size_t>(i)]->array));
      } else if (result_kind == Kind::kInteger && !all_narrow) {
        pieces.push_back(cast_array(f.columns_[static_cast<size_t>(i)]->array, piece_type, name + ": "));
      } else {
        pieces.push_back(f.columns_[static_cast<size_t>(i)]->array);
      }
    }
    if (result_kind == Kind::kText) {
      // 32-bit offsets cannot hold more than 2 GiB of text, nor mix with 64-bit ones.
      bool large = false;
      int64_t bytes = 0;
      for (const auto& p : pieces) {
        if (p->type_id() == arrow::Type::LARGE_STRING) large = true;
        else bytes += static_cast<const arrow::StringArray&>(*p).total_values_length();
      }
      if (large || bytes >= (int64_t{1} << 31) - 1) {
        for (auto& p : pieces) {
          if (p->type_id() != arrow::Type::LARGE_STRING) p = cast_array(p, arrow::large_utf8(), name + ": ");
        }
      }
    }
    std::shared_ptr<arrow::Array> joined =
        pieces.empty() ? value_or_throw(arrow::MakeEmptyArray(piece_type)) : value_or_throw(arrow::Concatenate(pieces));
    if (result_kind == Kind::kCategory) joined = category_from_int32(joined, name + ": ");
    if (result_kind == Kind::kDate && !all_narrow) joined = narrow_dates(joined);
    if (result_kind == Kind::kDecimal && !all_narrow) joined = narrow_decimals(joined);
    if (result_kind == Kind::kInteger && !all_narrow) joined = narrow_integers(joined);
    out[c] = std::make_shared<Column>(Column{result_kind, std::move(joined)});
    if (release) {
      // The joined column is built: the inputs' copies of it can go.
      pieces.clear();
      for (auto& f : frames) {
        const int i = f.column_index(name);
        if (i >= 0) f.columns_[static_cast<size_t>(i)].reset();
      }
    }
  };
  // A failure is rethrown for the first failing column in order, as a
  // column-by-column join would report it.
  std::vector<std::exception_ptr> failures(order.size());
  std::atomic<size_t> next{0};
  const int parts = std::min<int>(parts_for(total), static_cast<int>(std::max<size_t>(order.size(), 1)));
  for_each_part(static_cast<int64_t>(order.size()), parts, [&](int, int64_t, int64_t) {
    for (size_t c = next++; c < order.size(); c = next++) {
      try {
        join(c);
      } catch (...) {
        failures[c] = std::current_exception();
      }
    }
  });
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  Frame f;
  f.set_storage(std::move(order), std::move(out), total);
  return f;
}

// ---- FrameBuilder -------------------------------------------------------------

namespace {

template <typename Builder, typename T>
std::shared_ptr<arrow::Array> build_values(Builder& b, const std::vector<std::optional<T>>& values) {
  for (const auto& v : values) {
    if (v) {
      throw_if_error(b.Append(*v));
    } else {
      throw_if_error(b.AppendNull());
    }
  }
  return value_or_throw(b.Finish());
}

Micros parse_builder_date(const std::string& s) {
  int y = 0;
  unsigned mo = 0, d = 0, h = 0, mi = 0, se = 0;
  const int n = std::sscanf(s.c_str(), "%d-%u-%u %u:%u:%u", &y, &mo, &d, &h, &mi, &se);
  if (n != 3 && n != 6) throw std::invalid_argument("FrameBuilder: bad date '" + s + "'");
  return micros_from_civil(y, mo, d, h, mi, se);
}

}  // namespace

void FrameBuilder::add(std::string name, std::shared_ptr<Frame::Column> column, int64_t rows) {
  if (rows_ && *rows_ != rows) throw std::logic_error("FrameBuilder: columns differ in length");
  rows_ = rows;
  names_.push_back(std::move(name));
  columns_.push_back(std::move(column));
}

FrameBuilder& FrameBuilder::text(std::string name, const std::vector<std::optional<std::string>>& values) {
  arrow::StringBuilder b;
  auto a = build_values(b, values);
  add(std::move(name), std::make_shared<Frame::Column>(Frame::Column{Kind::kText, a}), a->length());
  return *this;
}

FrameBuilder& FrameBuilder::integer(std::string name, const std::vector<std::optional<int64_t>>& values) {
  arrow::Int64Builder b;
  auto a = narrow_integers(build_values(b, values));
  add(std::move(name), std::make_shared<Frame::Column>(Frame::Column{Kind::kInteger, a}), a->length());
  return *this;
}

FrameBuilder& FrameBuilder::decimal(std::string name, const std::vector<std::optional<double>>& values) {
  arrow::DoubleBuilder b;
  auto a = narrow_decimals(build_values(b, values));
  add(std::move(name), std::make_shared<Frame::Column>(Frame::Column{Kind::kDecimal, a}), a->length());
  return *this;
}

FrameBuilder& FrameBuilder::boolean(std::string name, const std::vector<std::optional<bool>>& values) {
  arrow::BooleanBuilder b;
  auto a = build_values(b, values);
  add(std::move(name), std::make_shared<Frame::Column>(Frame::Column{Kind::kBoolean, a}), a->length());
  return *this;
}

FrameBuilder& FrameBuilder::date_micros(std::string name, const std::vector<std::optional<Micros>>& values) {
  arrow::TimestampBuilder b(arrow_type_for(Kind::kDate), arrow::default_memory_pool());
  auto a = narrow_dates(build_values(b, values));
  add(std::move(name), std::make_shared<Frame::Column>(Frame::Column{Kind::kDate, a}), a->length());
  return *this;
}

FrameBuilder& FrameBuilder::date(std::string name, const std::vector<std::optional<std::string>>& values) {
  std::vector<std::optional<Micros>> micros;
  micros.reserve(values.size());
  for (const auto& v : values) micros.push_back(v ? std::optional<Micros>(parse_builder_date(*v)) : std::nullopt);
  return date_micros(std::move(name), micros);
}

FrameBuilder& FrameBuilder::category(std::string name, const std::vector<std::optional<int32_t>>& values) {
  arrow::Int32Builder b;
  auto ints = build_values(b, values);
  auto a = category_from_int32(ints, name + ": ");
  add(std::move(name), std::make_shared<Frame::Column>(Frame::Column{Kind::kCategory, a}), a->length());
  return *this;
}

Frame FrameBuilder::build() const {
  Frame f;
  f.set_storage(names_, columns_, rows_.value_or(0));
  return f;
}

}  // namespace calidad
