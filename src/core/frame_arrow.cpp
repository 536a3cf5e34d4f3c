/*
 * Turns Arrow arrays into the columns of a Frame and back, storing each column in a compact layout
 * that loses nothing. On the way in, the chunks of a column are joined into one array, normalise
 * reduces the many Arrow types to a few storage layouts, and the narrowing functions shrink a
 * column when all its non-null values fit. On the way out, frame_to_arrow widens integers, dates
 * and decimals again, so its tables don't show how they were stored. A narrowing function hands
 * back the very array it was given when it can't shrink it, and callers rely on that. Categories
 * are int32 values behind a dictionary, marked in the field metadata so that they can be
 * recognised if they come back as plain integers.
 */
#include "core/frame_arrow.h"

#include <arrow/api.h>
#include <arrow/array/concatenate.h>
#include <arrow/compute/api.h>
#include <arrow/compute/initialize.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/utf8.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/errors.h"
#include "core/text.h"

namespace calidad {

namespace cp = arrow::compute;

// ---- Conversions and casts -------------------------------------------------

void throw_if_error(const arrow::Status& status, const std::string& context) {
  // The message follows the context directly, so callers pass a context with its own separator,
  // such as "arrow compute: ".
  if (!status.ok()) throw ValueError(context + status.message());
}

// These are the wide types used for exchange and as cast targets, not necessarily what a column
// holds: an integer column may be stored as int8, and a date column as date32.
std::shared_ptr<arrow::DataType> arrow_type_for(Kind kind) {
  switch (kind) {
    case Kind::kText: return arrow::utf8();
    case Kind::kInteger: return arrow::int64();
    case Kind::kDecimal: return arrow::float64();
    case Kind::kBoolean: return arrow::boolean();
    case Kind::kDate: return arrow::timestamp(arrow::TimeUnit::MICRO);
    case Kind::kCategory: return arrow::dictionary(arrow::int32(), arrow::int32());
  }
  return arrow::utf8();
}

// Applied both to incoming types and to the result of normalise, so every storage layout must have
// a kind here as well. An empty result means the type isn't supported.
std::optional<Kind> kind_of_arrow_type(const arrow::DataType& type) {
  using arrow::Type;
  switch (type.id()) {
    case Type::INT8: case Type::INT16: case Type::INT32: case Type::INT64:
    case Type::UINT8: case Type::UINT16: case Type::UINT32: case Type::UINT64:
      return Kind::kInteger;
    case Type::HALF_FLOAT: case Type::FLOAT: case Type::DOUBLE:
    case Type::DECIMAL32: case Type::DECIMAL64: case Type::DECIMAL128: case Type::DECIMAL256:
      return Kind::kDecimal;
    case Type::BOOL:
      return Kind::kBoolean;
    // A column of type null has no values to judge by, so it counts as text; normalise then gives
    // it a real string type.
    case Type::STRING: case Type::LARGE_STRING: case Type::STRING_VIEW: case Type::NA:
    // For bytes this is provisional: binary_as_text still throws if a value isn't UTF-8.
    case Type::BINARY: case Type::LARGE_BINARY: case Type::BINARY_VIEW:
      return Kind::kText;
    case Type::DATE32: case Type::DATE64: case Type::TIMESTAMP:
      return Kind::kDate;
    case Type::DICTIONARY: {
      const auto& value_type = *static_cast<const arrow::DictionaryType&>(type).value_type();
      // Integer values behind a dictionary make a category, while a dictionary of strings is only
      // a compressed form of text, which normalise decodes. Other value types, such as doubles,
      // are refused.
      if (arrow::is_integer(value_type.id())) return Kind::kCategory;
      if (arrow::is_string(value_type.id()) || arrow::is_binary(value_type.id()) ||
          value_type.id() == Type::STRING_VIEW || value_type.id() == Type::BINARY_VIEW) {
        return Kind::kText;
      }
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

void ensure_arrow_compute() {
  static std::once_flag once;
  // If the initialisation throws, call_once leaves the flag unset and the next caller tries again.
  std::call_once(once, [] { throw_if_error(cp::Initialize(), "arrow compute: "); });
}

std::shared_ptr<arrow::Array> cast_array(const std::shared_ptr<arrow::Array>& a,
                                         const std::shared_ptr<arrow::DataType>& to, const std::string& ctx,
                                         bool allow_truncate) {
  ensure_arrow_compute();
  // A safe cast fails instead of changing a value: a uint64 above the int64 maximum ends in an
  // error that starts with ctx. The one loss a caller can permit is dropping the finer part of a
  // time.
  cp::CastOptions opts = cp::CastOptions::Safe(to);
  opts.allow_time_truncate = allow_truncate;
  return value_or_throw(cp::Cast(arrow::Datum(a), opts), ctx).make_array();
}

std::shared_ptr<arrow::Array> category_from_int32(const std::shared_ptr<arrow::Array>& values,
                                                  const std::string& ctx) {
  ensure_arrow_compute();
  // Codes are numbered in order of first appearance, and nulls stay null in the codes: 30, 10,
  // null, 30 gives the dictionary 30, 10 and the codes 0, 1, null, 0.
  arrow::Datum d = value_or_throw(cp::DictionaryEncode(values), ctx);
  return narrow_category_codes(d.make_array());
}

// The argument must be a dictionary array, since the cast below is unchecked, and its values must
// be int32, because the result type is fixed to that. Only the codes are rewritten; the dictionary
// is shared with the input.
std::shared_ptr<arrow::Array> narrow_category_codes(const std::shared_ptr<arrow::Array>& a) {
  const auto& d = static_cast<const arrow::DictionaryArray&>(*a);
  // Codes that aren't int32 are left alone, which covers those already narrowed. The size test
  // looks at the length of the dictionary, not at the codes in use, so no scan of the rows is
  // needed.
  if (d.indices()->type_id() != arrow::Type::INT32 ||
      static_cast<size_t>(d.dictionary()->length()) > CATEGORY_NARROW_MAX) {
    return a;
  }
  const auto& wide = static_cast<const arrow::Int32Array&>(*d.indices());
  const int64_t n = wide.length();
  auto buffer = value_or_throw(arrow::AllocateBuffer(n, arrow::default_memory_pool()), "categorías: ");
  auto* out = reinterpret_cast<int8_t*>(buffer->mutable_data());
  const int32_t* in = wide.raw_values();
  // A null slot's code may be anything: it becomes 0.
  if (wide.null_count() == 0) {
    for (int64_t i = 0; i < n; ++i) out[i] = static_cast<int8_t>(in[i]);
  } else {
    for (int64_t i = 0; i < n; ++i) out[i] = wide.IsValid(i) ? static_cast<int8_t>(in[i]) : int8_t{0};
  }
  std::shared_ptr<arrow::Buffer> validity;
  if (wide.null_count() > 0) {
    // raw_values already allows for the offset of a slice, but the bitmap doesn't. With an offset
    // of 3, slot 0 of the new array belongs to bit 3 of the old bitmap, so the bits are copied
    // down to start at 0; without an offset the bitmap can be shared.
    validity = wide.offset() == 0
                   ? wide.null_bitmap()
                   : value_or_throw(arrow::internal::CopyBitmap(arrow::default_memory_pool(), wide.null_bitmap_data(),
                                                                wide.offset(), n),
                                    "categorías: ");
  }
  auto narrow = arrow::MakeArray(
      arrow::ArrayData::Make(arrow::int8(), n, {validity, std::shared_ptr<arrow::Buffer>(std::move(buffer))},
                             wide.null_count()));
  return std::make_shared<arrow::DictionaryArray>(arrow::dictionary(arrow::int8(), arrow::int32()), narrow,
                                                  d.dictionary());
}

namespace {

// The 0-based index of the first non-null value of a binary or large binary
// array that is not valid UTF-8, or -1 when every value is text.
template <typename ArrayType>
int64_t first_non_utf8(const arrow::Array& array) {
  static std::once_flag once;
  // ValidateUTF8 requires this initialisation to have run first.
  std::call_once(once, [] { arrow::util::InitializeUTF8(); });
  const auto& a = static_cast<const ArrayType&>(array);
  for (int64_t i = 0; i < a.length(); ++i) {
    if (a.IsNull(i)) continue;
    const std::string_view v = a.GetView(i);
    if (!arrow::util::ValidateUTF8(reinterpret_cast<const uint8_t*>(v.data()), static_cast<int64_t>(v.size()))) {
      return i;
    }
  }
  return -1;
}

// Bytes without a text annotation (Parquet's BYTE_ARRAY as Impala, Hive and
// older Spark write text columns) are text when every value is UTF-8.
std::shared_ptr<arrow::Array> binary_as_text(const std::string& shown, const std::shared_ptr<arrow::Array>& a,
                                             const std::string& ctx) {
  using arrow::Type;
  std::shared_ptr<arrow::Array> bytes = a;
  // Views have a different memory layout, so they are first rewritten as plain binary. That leaves
  // two layouts to check, with 32-bit and 64-bit offsets.
  if (a->type_id() == Type::BINARY_VIEW) bytes = cast_array(a, arrow::binary(), ctx);
  const bool large = bytes->type_id() == Type::LARGE_BINARY;
  const int64_t bad = large ? first_non_utf8<arrow::LargeBinaryArray>(*bytes) : first_non_utf8<arrow::BinaryArray>(*bytes);
  if (bad >= 0) {
    // The row is counted from 1 for the reader. Chunks were joined before this point, so for a
    // chunked column it is the row in the whole column.
    throw ValueError("La columna '" + shown + "' tiene un tipo de datos no admitido (" +
                     visible_fragment(a->type()->ToString()) + "): el valor de la fila " + std::to_string(bad + 1) +
                     " no es texto UTF-8");
  }
  // Binary and string arrays share one layout, so the view only changes the type and copies no
  // text. View doesn't check the bytes, which is why the scan above has to come first.
  return value_or_throw(bytes->View(large ? arrow::large_utf8() : arrow::utf8()), ctx);
}

// Returns an array in one of the storage layouts: boolean, string or large string, int8, int32 or
// int64, double or decimal32(9, 2), date32 or zoneless microseconds, or a dictionary with int32
// values. The first switch handles types that need their own treatment; other integers and
// decimals drop to the second, which widens them before narrowing.
std::shared_ptr<arrow::Array> normalise(const std::string& name, std::shared_ptr<arrow::Array> a) {
  using arrow::Type;
  // The name, and a nested type's field names, come from the file.
  const std::string shown = visible_fragment(name);
  const std::string ctx = "columna '" + shown + "': ";
  const auto kind = kind_of_arrow_type(*a->type());
  if (!kind) {
    throw ValueError("La columna '" + shown + "' tiene un tipo de datos no admitido (" +
                     visible_fragment(a->type()->ToString()) + ")");
  }
  switch (a->type_id()) {
    case Type::BOOL: case Type::STRING: case Type::LARGE_STRING:
      return a;
    case Type::INT64:
      return narrow_integers(a);
    case Type::DOUBLE:
      return narrow_decimals(a);
    case Type::DECIMAL32:
      // Only this precision and scale may be stored as it is, because decimals_as_doubles divides
      // by 100 without looking at the type. Other decimal32 types go through double.
      if (a->type()->Equals(*decimal_storage_type())) return a;
      return narrow_decimals(cast_array(a, arrow::float64(), ctx));
    case Type::NA:
      // A null array carries no string buffers, so an all-null string array of the same length is
      // built for it.
      return value_or_throw(arrow::MakeArrayOfNull(arrow::utf8(), a->length()), ctx);
    case Type::STRING_VIEW:
      return cast_array(a, arrow::utf8(), ctx);
    case Type::BINARY: case Type::LARGE_BINARY: case Type::BINARY_VIEW:
      return binary_as_text(shown, a, ctx);
    case Type::TIMESTAMP: {
      const auto& ts = static_cast<const arrow::TimestampType&>(*a->type());
      if (ts.unit() == arrow::TimeUnit::MICRO && ts.timezone().empty()) return narrow_dates(a);
      // Zoned values are UTC instants: keep them as UTC wall time. Whole
      // days of any unit become days at once; other values microseconds.
      auto plain = arrow::timestamp(ts.unit());
      // The view drops the zone from the type and leaves the stored numbers untouched.
      auto view = value_or_throw(a->View(plain), ctx);
      auto days = narrow_dates(view);
      // Comparing pointers is enough, since narrow_dates returns its own argument when a value
      // isn't a whole day.
      if (days != view) return days;
      // Dropping the part below a microsecond can itself produce whole days, hence the second try:
      // 86,400,000,000,500 ns becomes 86,400,000,000 µs, which is day 1. Going from seconds to
      // microseconds can overflow, and then the cast throws.
      return narrow_dates(cast_array(view, arrow_type_for(Kind::kDate), ctx, /*allow_truncate=*/true));
    }
    case Type::DATE32:
      return a;
    case Type::DATE64:
      return narrow_dates(cast_array(a, arrow_type_for(Kind::kDate), ctx));
    case Type::DICTIONARY: {
      const auto& dict = static_cast<const arrow::DictionaryArray&>(*a);
      if (*kind == Kind::kText) {
        auto decoded = value_or_throw(cp::Take(*dict.dictionary(), *dict.indices()), ctx);
        // The decoded array has the dictionary's value type, which may be a view or binary, so it
        // goes through normalise once more for its own conversion and UTF-8 check.
        return normalise(name, decoded);
      }
      // The category layout already (8- or 32-bit codes into int32 values).
      if ((dict.indices()->type_id() == Type::INT32 || dict.indices()->type_id() == Type::INT8) &&
          dict.dictionary()->type_id() == Type::INT32) {
        return narrow_category_codes(a);
      }
      ensure_arrow_compute();
      // Any other integer dictionary is unpacked to one value per row, cast and encoded afresh. A
      // value outside int32, such as 3,000,000,000, makes the cast throw.
      auto values = value_or_throw(cp::Take(*dict.dictionary(), *dict.indices()), ctx);
      return category_from_int32(cast_array(values, arrow::int32(), ctx), ctx);
    }
    default:
      break;
  }
  switch (*kind) {
    case Kind::kInteger: return narrow_integers(cast_array(a, arrow::int64(), ctx));
    case Kind::kDecimal: return narrow_decimals(cast_array(a, arrow::float64(), ctx));
    default: break;
  }
  throw ValueError("La columna '" + shown + "' tiene un tipo de datos no admitido (" +
                   visible_fragment(a->type()->ToString()) + ")");
}

}  // namespace

std::shared_ptr<Frame::Column> column_from_arrow(const std::string& name,
                                                 const std::shared_ptr<arrow::Array>& data) {
  auto array = normalise(name, data);
  auto kind = kind_of_arrow_type(*array->type());
  // The kind is read from the normalised array. It can be dereferenced unchecked because normalise
  // returns only types that have one.
  return std::make_shared<Frame::Column>(Frame::Column{*kind, std::move(array)});
}

std::shared_ptr<Frame::Column> column_from_arrow(const std::string& name,
                                                 const std::shared_ptr<arrow::ChunkedArray>& data) {
  std::shared_ptr<arrow::Array> combined;
  if (data->num_chunks() == 1) {
    // A single chunk is used directly, with no copy; it may be a slice, which is why the narrowing
    // functions allow for offsets.
    combined = data->chunk(0);
  } else if (data->num_chunks() == 0) {
    // Concatenate needs at least one array, so a column without chunks gets an empty array of its
    // declared type.
    combined = value_or_throw(arrow::MakeEmptyArray(data->type()), name + ": ");
  } else if (data->type()->id() == arrow::Type::STRING || data->type()->id() == arrow::Type::BINARY) {
    // Text beyond 2 GiB in one column needs 64-bit offsets.
    const bool text = data->type()->id() == arrow::Type::STRING;
    int64_t bytes = 0;
    for (const auto& c : data->chunks()) {
      // StringArray derives from BinaryArray, so one cast serves both types.
      const auto& s = static_cast<const arrow::BinaryArray&>(*c);
      bytes += s.total_values_length();
    }
    // A 32-bit offset reaches 2,147,483,647 bytes, and from that total on the large types are
    // used. Every chunk is cast, even a small one, because Concatenate accepts only arrays of
    // equal type.
    if (bytes >= (int64_t{1} << 31) - 1) {
      arrow::ArrayVector large;
      for (const auto& c : data->chunks()) {
        large.push_back(cast_array(c, text ? arrow::large_utf8() : arrow::large_binary(), name + ": "));
      }
      combined = value_or_throw(arrow::Concatenate(large), name + ": ");
    } else {
      combined = value_or_throw(arrow::Concatenate(data->chunks()), name + ": ");
    }
  } else {
    combined = value_or_throw(arrow::Concatenate(data->chunks()), name + ": ");
  }
  return column_from_arrow(name, combined);
}

Frame frame_from_arrow(const arrow::Table& table) {
  std::vector<std::string> names;
  std::vector<std::shared_ptr<Frame::Column>> cols;
  for (int i = 0; i < table.num_columns(); ++i) {
    const auto& field = table.field(i);
    names.push_back(field->name());
    cols.push_back(column_from_arrow(names.back(), table.column(i)));
    // A category that comes back as a dictionary already has its kind; this is for one that lost
    // its dictionary and kept only the mark in the metadata. A field without the key gives an
    // empty text and stays an integer.
    if (cols.back()->kind == Kind::kInteger && field->metadata() != nullptr &&
        field->metadata()->Get(CATEGORY_METADATA_KEY).ValueOr("") == CATEGORY_METADATA_VALUE) {
      const std::string ctx = "columna '" + names.back() + "': ";
      // The first conversion may have left int8, int32 or int64, so the values are brought to
      // int32, the value type of categories, before encoding. Marked integers outside that range
      // throw.
      cols.back() = column_from_arrow(
          names.back(), category_from_int32(cast_array(cols.back()->array, arrow::int32(), ctx), ctx));
    }
  }
  Frame f;
  // The row count is passed separately because a table without columns has no array to take it
  // from.
  f.set_storage(std::move(names), std::move(cols), table.num_rows());
  return f;
}

std::shared_ptr<arrow::Table> frame_to_arrow(const Frame& frame) {
  arrow::FieldVector fields;
  arrow::ArrayVector arrays;
  for (int i = 0; i < frame.num_columns(); ++i) {
    const auto& a = frame.storage()[static_cast<size_t>(i)]->array;
    const Kind kind = frame.kind(i);
    // These kinds may be stored narrower than their exchange type, so the field declares the wide
    // type and the array is converted to match below. Text, booleans and categories go out as
    // stored, including large strings and int8 codes.
    const bool narrowed = kind == Kind::kInteger || kind == Kind::kDate || kind == Kind::kDecimal;
    auto field = arrow::field(frame.column_name(i), narrowed ? arrow_type_for(kind) : a->type());
    if (frame.kind(i) == Kind::kCategory) {
      field = field->WithMetadata(arrow::key_value_metadata({CATEGORY_METADATA_KEY}, {CATEGORY_METADATA_VALUE}));
    }
    fields.push_back(std::move(field));
    if (a->type_id() == arrow::Type::DATE32) {
      arrays.push_back(cast_array(a, arrow_type_for(Kind::kDate), frame.column_name(i) + ": "));
    } else if (a->type_id() == arrow::Type::DECIMAL32) {
      arrays.push_back(decimals_as_doubles(a));
    } else if (kind == Kind::kInteger && a->type_id() != arrow::Type::INT64) {
      arrays.push_back(cast_array(a, arrow::int64(), frame.column_name(i) + ": "));
    } else {
      arrays.push_back(a);
    }
  }
  return arrow::Table::Make(arrow::schema(fields), arrays, frame.num_rows());
}

namespace {
// The validity of `a` as a buffer from bit 0, or null when nothing is null.
std::shared_ptr<arrow::Buffer> validity_from_zero(const arrow::Array& a, const std::string& ctx) {
  // Arrow reads a missing bitmap as "all valid".
  if (a.null_count() == 0) return nullptr;
  if (a.offset() == 0) return a.null_bitmap();
  return value_or_throw(
      arrow::internal::CopyBitmap(arrow::default_memory_pool(), a.null_bitmap_data(), a.offset(), a.length()), ctx);
}
}  // namespace

namespace {
// The days of timestamps of PER_DAY units a day into `days`, or false when
// one (not null) is not a whole day whose midnight 64-bit microseconds can
// hold. A null slot becomes 0. The unit a constant, so that no value takes a
// division instruction.
template <int64_t PER_DAY>
bool whole_days(const arrow::TimestampArray& ts, int32_t* days) {
  // The limit is 106,751,991 days, which also fits in int32. It guarantees that a date narrowed
  // here can be widened to microseconds again in frame_to_arrow, even if it arrived in seconds,
  // which reach much further.
  constexpr int64_t MAX_DAYS = std::numeric_limits<int64_t>::max() / MICROS_PER_DAY;
  const int64_t n = ts.length();
  const int64_t* values = ts.raw_values();
  const bool nulls = ts.null_count() > 0;
  bool bad = false;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t q = values[i] / PER_DAY;
    // With 86,400 seconds a day, -86,400 gives q = -1 and no remainder, so it is day -1; -1 gives
    // q = 0 and a remainder of -1, so it isn't a whole day.
    const bool whole = values[i] - q * PER_DAY == 0 && q <= MAX_DAYS && q >= -MAX_DAYS;
    const bool null = nulls && ts.IsNull(i);
    // Failures are collected instead of ending the loop. The cast below may then cut off a q that
    // is too large, which does no harm because the caller discards the days when the result is
    // false.
    bad |= !whole && !null;
    days[i] = null ? 0 : static_cast<int32_t>(q);
  }
  return !bad;
}
}  // namespace

// All or nothing: one time of day keeps the whole column as timestamps. An empty or all-null
// column passes and becomes date32. The zone isn't looked at, so normalise removes it beforehand.
std::shared_ptr<arrow::Array> narrow_dates(const std::shared_ptr<arrow::Array>& a) {
  if (a->type_id() != arrow::Type::TIMESTAMP) return a;
  const auto& ts = static_cast<const arrow::TimestampArray&>(*a);
  const int64_t n = ts.length();
  auto buffer = value_or_throw(arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(int32_t))), "fechas: ");
  auto* days = reinterpret_cast<int32_t*>(buffer->mutable_data());
  bool whole = false;
  switch (static_cast<const arrow::TimestampType&>(*a->type()).unit()) {
    case arrow::TimeUnit::SECOND: whole = whole_days<MICROS_PER_DAY / 1'000'000>(ts, days); break;
    case arrow::TimeUnit::MILLI: whole = whole_days<MICROS_PER_DAY / 1'000>(ts, days); break;
    case arrow::TimeUnit::MICRO: whole = whole_days<MICROS_PER_DAY>(ts, days); break;
    case arrow::TimeUnit::NANO: whole = whole_days<MICROS_PER_DAY * 1'000>(ts, days); break;
  }
  if (!whole) return a;
  return arrow::MakeArray(arrow::ArrayData::Make(
      arrow::date32(), n, {validity_from_zero(ts, "fechas: "), std::shared_ptr<arrow::Buffer>(std::move(buffer))},
      ts.null_count()));
}

// Goes straight from int8 to int32, with no 16-bit step. Values from 5 to 200 need int32, since
// 200 exceeds 127; a single 3,000,000,000 keeps the column in int64.
std::shared_ptr<arrow::Array> narrow_integers(const std::shared_ptr<arrow::Array>& a) {
  if (a->type_id() != arrow::Type::INT64) return a;
  const auto& ints = static_cast<const arrow::Int64Array&>(*a);
  const int64_t n = ints.length();
  const int64_t* values = ints.raw_values();
  const bool nulls = ints.null_count() > 0;
  // Starting both bounds at 0 can't force a wider type, as 0 fits them all, and it sends empty and
  // all-null columns to int8.
  int64_t lo = 0;
  int64_t hi = 0;
  if (nulls) {
    for (int64_t i = 0; i < n; ++i) {
      if (ints.IsNull(i)) continue;
      lo = std::min(lo, values[i]);
      hi = std::max(hi, values[i]);
    }
  } else {
    for (int64_t i = 0; i < n; ++i) {
      lo = std::min(lo, values[i]);
      hi = std::max(hi, values[i]);
    }
  }
  // The argument zero serves only to name the element type T. The lambda must run after the range
  // test, because its casts don't check for overflow.
  auto narrow = [&](auto zero, const std::shared_ptr<arrow::DataType>& type) {
    using T = decltype(zero);
    auto buffer = value_or_throw(arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(T))), "enteros: ");
    auto* out = reinterpret_cast<T*>(buffer->mutable_data());
    // A null slot may hold anything: it becomes 0.
    if (nulls) {
      for (int64_t i = 0; i < n; ++i) out[i] = ints.IsNull(i) ? T{0} : static_cast<T>(values[i]);
    } else {
      for (int64_t i = 0; i < n; ++i) out[i] = static_cast<T>(values[i]);
    }
    return arrow::MakeArray(arrow::ArrayData::Make(
        type, n, {validity_from_zero(ints, "enteros: "), std::shared_ptr<arrow::Buffer>(std::move(buffer))},
        ints.null_count()));
  };
  if (lo >= INT8_MIN && hi <= INT8_MAX) return narrow(int8_t{0}, arrow::int8());
  if (lo >= INT32_MIN && hi <= INT32_MAX) return narrow(int32_t{0}, arrow::int32());
  return a;
}

// Succeeds only if k / 100 gives back exactly the same double, and leaves the output untouched
// otherwise. 0.29 * 100 comes out just below 29, rounds to 29, and 29 / 100 is 0.29 again, so it
// passes. 0.125 gives 12.5, rounds to 13, and 0.13 differs, so it fails.
bool hundredths_of(double v, int32_t& hundredths) {
  // Nine digits is what decimal32(9, 2) holds, so the largest value is 9,999,999.99. Testing the
  // range first also keeps the cast to int32 defined.
  constexpr double LIMIT = 999'999'999.0;
  const double scaled = v * 100.0;
  // NaN and infinities fail the range test; -0.0 and 0.0 differ in sign.
  if (!(scaled >= -LIMIT && scaled <= LIMIT)) return false;
  // The nearest whole number (a rounding off by one only fails the test
  // below, which decides).
  const auto k = static_cast<int32_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
  const double back = static_cast<double>(k) / 100.0;
  // -0.0 compares equal to 0.0 but would come back without its sign, so it is refused.
  if (back != v || std::signbit(back) != std::signbit(v)) return false;
  hundredths = k;
  return true;
}

// One shared instance, used both to build narrowed columns and to recognise them in normalise. The
// scale of 2 must agree with the factor 100 in the functions around it.
const std::shared_ptr<arrow::DataType>& decimal_storage_type() {
  static const std::shared_ptr<arrow::DataType> type = arrow::decimal32(9, 2);
  return type;
}

// One value that isn't exact in hundredths, such as 0.125 or NaN, keeps the whole column as
// doubles, and the partly filled buffer is dropped.
std::shared_ptr<arrow::Array> narrow_decimals(const std::shared_ptr<arrow::Array>& a) {
  if (a->type_id() != arrow::Type::DOUBLE) return a;
  const auto& d = static_cast<const arrow::DoubleArray&>(*a);
  const int64_t n = d.length();
  const double* values = d.raw_values();
  const bool nulls = d.null_count() > 0;
  auto buffer = value_or_throw(arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(int32_t))), "decimales: ");
  auto* hundredths = reinterpret_cast<int32_t*>(buffer->mutable_data());
  if (nulls) {
    for (int64_t i = 0; i < n; ++i) {
      if (d.IsNull(i)) {
        hundredths[i] = 0;
      } else if (!hundredths_of(values[i], hundredths[i])) {
        return a;
      }
    }
  } else {
    // The test of hundredths_of without a branch per value, so that the
    // compiler does several at once; judged a slice at a time.
    constexpr int64_t SLICE = 1024;
    constexpr double LIMIT = 999'999'999.0;
    for (int64_t from = 0; from < n; from += SLICE) {
      const int64_t to = std::min(n, from + SLICE);
      int bad = 0;
      for (int64_t i = from; i < to; ++i) {
        const double v = values[i];
        const double scaled = v * 100.0;
        const bool in_range = scaled >= -LIMIT && scaled <= LIMIT;
        // Values out of range, NaN included, are replaced by 0 because converting them to int32
        // would be undefined. The slice is still rejected through in_range.
        const double r = in_range ? scaled : 0.0;
        const auto k = static_cast<int32_t>(r < 0 ? r - 0.5 : r + 0.5);
        const double back = static_cast<double>(k) / 100.0;
        // The single bars evaluate all three tests without short-circuiting. They must accept the
        // same values as hundredths_of, or a column would be stored differently depending on
        // whether it has nulls.
        bad |= static_cast<int>(!in_range) | static_cast<int>(back != v) |
               static_cast<int>(std::signbit(back) != std::signbit(v));
        hundredths[i] = k;
      }
      if (bad != 0) return a;
    }
  }
  return arrow::MakeArray(arrow::ArrayData::Make(decimal_storage_type(), n,
                                                 {validity_from_zero(d, "decimales: "),
                                                  std::shared_ptr<arrow::Buffer>(std::move(buffer))},
                                                 d.null_count()));
}

std::shared_ptr<arrow::Array> decimals_as_doubles(const std::shared_ptr<arrow::Array>& a) {
  if (a->type_id() != arrow::Type::DECIMAL32) return a;
  const auto& d = static_cast<const arrow::Decimal32Array&>(*a);
  const int64_t n = d.length();
  const auto* hundredths = reinterpret_cast<const int32_t*>(d.raw_values());
  auto buffer = value_or_throw(arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(double))), "decimales: ");
  auto* values = reinterpret_cast<double*>(buffer->mutable_data());
  // This is the same division that the narrowing test compared against, so each narrowed value
  // returns as the identical double. Null slots are converted too, which is harmless because any
  // int32 can be.
  for (int64_t i = 0; i < n; ++i) values[i] = static_cast<double>(hundredths[i]) / 100.0;
  return arrow::MakeArray(arrow::ArrayData::Make(arrow::float64(), n,
                                                 {validity_from_zero(d, "decimales: "),
                                                  std::shared_ptr<arrow::Buffer>(std::move(buffer))},
                                                 d.null_count()));
}

// The array comes in its storage layout, so a reader of an integer column must be ready for int8,
// int32 or int64. The reference points into the column itself and is valid only as long as that
// column exists.
const std::shared_ptr<arrow::Array>& arrow_array(const Frame& frame, int col) {
  return frame.storage().at(static_cast<size_t>(col))->array;
}

void set_arrow_column(Frame& frame, int col, const std::shared_ptr<arrow::Array>& array) {
  // A wrong length is a mistake in the calling code, not in the user's data, hence logic_error
  // instead of ValueError.
  if (array->length() != frame.num_rows()) {
    throw std::logic_error("set_arrow_column: length differs from the frame's rows");
  }
  // The new array passes through the same normalising as imported data, so the column's kind and
  // storage type may change while its name stays.
  frame.replace_column_storage(col, column_from_arrow(frame.column_name(col), array));
}

}  // namespace calidad
