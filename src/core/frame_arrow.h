#ifndef CALIDAD_CORE_FRAME_ARROW_H_
#define CALIDAD_CORE_FRAME_ARROW_H_

// The Arrow side of Frame, for readers, writers and the Frame kernels only.
// Rule code never includes this header.

#include <arrow/api.h>

#include <memory>
#include <string>
#include <vector>

#include "core/frame.h"

namespace calidad {

// One column's storage: a single contiguous Arrow array whose type is the
// canonical type of its kind (see arrow_type_for).
struct Frame::Column {
  Kind kind;
  std::shared_ptr<arrow::Array> array;
};

// Canonical Arrow type of each kind: utf8 (large_utf8 also accepted for
// text), int64 (int8 and int32 also kept, for a column of small values:
// see narrow_integers), float64 (decimal32(9, 2) also kept, for a column of
// hundredths: see narrow_decimals), boolean, timestamp[us] without zone
// (date32 also kept, for a column of whole days: see narrow_dates),
// dictionary<int32, int32> (stored as dictionary<int8, int32> when the
// column has at most CATEGORY_NARROW_MAX categories).
std::shared_ptr<arrow::DataType> arrow_type_for(Kind kind);

// Kind of an Arrow type once normalised, or nullopt when unsupported.
// Accepted: every integer width (-> kInteger), float/double (-> kDecimal),
// boolean, utf8/large_utf8/string_view and dictionaries of strings (-> kText),
// binary/large_binary/binary_view and dictionaries of them (-> kText: read as
// text when every value is UTF-8, else refused naming the first bad row),
// date32/date64 and timestamps of any unit (-> kDate; a time zone is
// dropped after conversion to UTC wall time), dictionary<int*, int*> (-> kCategory),
// null (-> kText, all null).
std::optional<Kind> kind_of_arrow_type(const arrow::DataType& type);

// Converts any accepted array to the canonical type of its kind, combining
// chunks into one array. Throws ValueError naming the column for an
// unsupported type.
std::shared_ptr<Frame::Column> column_from_arrow(const std::string& name,
                                                 const std::shared_ptr<arrow::ChunkedArray>& data);
std::shared_ptr<Frame::Column> column_from_arrow(const std::string& name,
                                                 const std::shared_ptr<arrow::Array>& data);

// Whole tables, in both directions. Column names are kept as they are
// (duplicates included). Integers go out as int64, dates as timestamp[us]
// and decimals as float64, whatever their storage. Category fields carry the field metadata
// CATEGORY_METADATA_KEY = CATEGORY_METADATA_VALUE, and frame_from_arrow turns
// an integer field so marked back into a category column: Parquet stores
// dictionary<int32, int32> as plain int32 and reads it back so even when the
// Arrow schema is stored in the file, while field metadata survives.
inline constexpr const char* CATEGORY_METADATA_KEY = "calidad.kind";
inline constexpr const char* CATEGORY_METADATA_VALUE = "category";
Frame frame_from_arrow(const arrow::Table& table);
std::shared_ptr<arrow::Table> frame_to_arrow(const Frame& frame);

// One column as its canonical Arrow array.
const std::shared_ptr<arrow::Array>& arrow_array(const Frame& frame, int col);
// Replaces column `col` in place (the name stays). The array must have
// frame.num_rows() elements; its type is normalised as above.
void set_arrow_column(Frame& frame, int col, const std::shared_ptr<arrow::Array>& array);

// Arrow's compute functions, registered once per process: call before any
// arrow::compute function.
void ensure_arrow_compute();
// `a` cast to `to` with Arrow's safe cast (truncating a time of day only when
// allowed); a failure throws ValueError with `context` before its message.
std::shared_ptr<arrow::Array> cast_array(const std::shared_ptr<arrow::Array>& a,
                                         const std::shared_ptr<arrow::DataType>& to, const std::string& context,
                                         bool allow_time_truncate = false);
// int32 values (nulls kept) in the category layout: dictionary<int8, int32>
// when there are at most CATEGORY_NARROW_MAX distinct values, else
// dictionary<int32, int32>.
std::shared_ptr<arrow::Array> category_from_int32(const std::shared_ptr<arrow::Array>& values,
                                                  const std::string& context);
// A dictionary<int32, int32> or <int8, int32> array in the category layout
// above: 32-bit codes become 8-bit ones when the dictionary is that small.
// The dictionary is kept as it is.
std::shared_ptr<arrow::Array> narrow_category_codes(const std::shared_ptr<arrow::Array>& dictionary_array);

// A date column's storage: date32 (days) when every non-null value of the
// timestamp array `a` (of any unit, its zone ignored) is a whole day whose
// midnight 64-bit microseconds can hold, else `a` itself; a date32 array is
// returned as it is.
std::shared_ptr<arrow::Array> narrow_dates(const std::shared_ptr<arrow::Array>& a);

// An integer column's storage: int8 or int32 when every non-null value of
// the int64 array `a` fits that width, else `a` itself; an int8 or int32
// array is returned as it is.
std::shared_ptr<arrow::Array> narrow_integers(const std::shared_ptr<arrow::Array>& a);

// A decimal column's storage: the hundredths as decimal32(9, 2) when every
// non-null value of the float64 array `a` is n / 100.0 exactly (the sign of
// a zero included) with |n| < 10^9, else `a` itself; a decimal32(9, 2)
// array is returned as it is. DECIMAL_STORAGE_TYPE is that type; its value
// n stands for the double n / 100.0.
std::shared_ptr<arrow::Array> narrow_decimals(const std::shared_ptr<arrow::Array>& a);
// Whether `v` is n / 100.0 exactly, the sign of a zero included, with
// |n| < 10^9; n goes to `hundredths` when it is.
bool hundredths_of(double v, int32_t& hundredths);
const std::shared_ptr<arrow::DataType>& decimal_storage_type();
// The float64 array of a decimal column, whatever its storage.
std::shared_ptr<arrow::Array> decimals_as_doubles(const std::shared_ptr<arrow::Array>& a);

// Converts an Arrow status to ValueError("{context}{status message}") when not ok.
void throw_if_error(const arrow::Status& status, const std::string& context = "");
template <typename T>
T value_or_throw(arrow::Result<T> result, const std::string& context = "") {
  throw_if_error(result.status(), context);
  return std::move(result).ValueUnsafe();
}

}  // namespace calidad

#endif  // CALIDAD_CORE_FRAME_ARROW_H_
