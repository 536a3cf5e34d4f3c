#ifndef CALIDAD_DOMAIN_IO_CONVERSION_COLUMN_CONVERTERS_H_
#define CALIDAD_DOMAIN_IO_CONVERSION_COLUMN_CONVERTERS_H_

// Incremental conversion of text columns to dates, decimals, integers or
// categories, over the raw bytes of Arrow string arrays (cell spellings as
// in cell_parsers.h). Nothing here knows of schemas: what to convert and
// what a failure means is the caller's.
//
// A column may be fed as one array (a Frame column), as the chunks of a
// streaming read, or as the field values of parsed blocks (consume_fields),
// and the outcome is the same. Blocks may also be converted apart, each by
// a converter of its own (a piece), and the pieces joined in row order with
// append(): the outcome is again the same as one converter fed every row. A
// column converts whole or not at all: a converter remembers whether every
// non-null value so far fitted and, once one does not, stops parsing and
// frees its buffers. Nulls stay null. Arrays and fields handed to consume()
// and consume_fields() are only read during the call.
//
// Arrow failures while building arrays are internal errors, not data
// errors: they surface as std::runtime_error (see check_arrow).

#include <arrow/api.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "domain/io/conversion/cell_parsers.h"

namespace calidad {

// What a column is converted to.
enum class Target : uint8_t { kFecha, kDecimal, kEntero, kCategoria };

// Throws std::runtime_error with the status text when `status` is not ok.
void check_arrow(const arrow::Status& status);
template <typename T>
T check_arrow(arrow::Result<T> result) {
  check_arrow(result.status());
  return std::move(result).ValueUnsafe();
}

// Text to dates, kept as whole days (date32, the Frame's storage of a date
// column without times of day: every format is a date alone). Tracks which formats every non-null value matches and
// keeps the dates under each such format (at most two once a value is seen:
// only the two-digit-year pairs are ambiguous). `pool` must outlive the
// converter and the arrays it finishes.
class DateColumnConverter {
 public:
  explicit DateColumnConverter(arrow::MemoryPool* pool = arrow::default_memory_pool())
      : pool_(pool), validity_(pool) {}
  // Rows expected in all, so buffers grow once; a hint only.
  void reserve(int64_t rows) { reserve_ = rows; }
  // `text` is utf8 or large_utf8 (std::logic_error otherwise).
  void consume(const arrow::Array& text);
  // The next rows as field values of a parsed CSV block: an empty field is
  // null, any other is the value's text.
  void consume_fields(std::span<const std::string_view> fields);
  // Joins `piece`, a converter that took the rows following this one's, as
  // if this converter had taken them: the formats left are those both
  // admit. `piece` is only read.
  void append(const DateColumnConverter& piece);
  // Bit i: every non-null value so far matches FORMATOS_FECHA[i]. 0: failed.
  uint8_t formats() const { return formats_; }
  int64_t length() const { return length_; }
  // date32 array of the dates under format i; formats() must hold
  // bit i (std::logic_error otherwise). Call once: the buffers are handed over.
  std::shared_ptr<arrow::Array> finish(int format);

 private:
  void start_buffers(uint8_t formats, int64_t prior_rows, int64_t capacity);
  void reserve_rows(int64_t n);
  template <typename IsNull, typename Values>
  void convert_rows(int64_t n, IsNull&& is_null, const Values& values);
  void finish_rows(int64_t n);
  arrow::MemoryPool* pool_;
  uint8_t formats_ = ALL_DATE_FORMATS;
  bool started_ = false;  // a non-null value has been seen
  int64_t length_ = 0;
  int64_t reserve_ = 0;
  arrow::TypedBufferBuilder<bool> validity_;
  int64_t null_count_ = 0;
  std::array<std::unique_ptr<arrow::TypedBufferBuilder<int32_t>>, 8> values_;
};

// Text to decimals (kDecimal: the Frame's decimal storage, core/frame.h:
// hundredths as decimal32(9, 2) while every value is one, else float64),
// integers (kEntero: the Frame's integer storage, int8, int32 or int64 by
// the values' range) or category (kCategoria: the
// Frame's category layout, core/frame.h: dictionary<int8, int32> for at most
// CATEGORY_NARROW_MAX categories, else dictionary<int32, int32>, the
// categories sorted ascending; values must fit 32 bits). Not for kFecha.
// Category values are held in 8 bits until one does not fit. `pool` as for
// DateColumnConverter.
class NumberColumnConverter {
 public:
  explicit NumberColumnConverter(Target target, arrow::MemoryPool* pool = arrow::default_memory_pool())
      : target_(target), pool_(pool), validity_(pool), doubles_(pool), int64s_(pool), int32s_(pool), int8s_(pool) {}
  void reserve(int64_t rows) { reserve_ = rows; }
  void consume(const arrow::Array& text);
  // As DateColumnConverter::consume_fields.
  void consume_fields(std::span<const std::string_view> fields);
  // Joins `piece`, a converter of the same target that took the rows
  // following this one's. `piece` is only read.
  void append(const NumberColumnConverter& piece);
  // Every non-null value so far converted.
  bool ok() const { return ok_; }
  int64_t length() const { return length_; }
  // ok() must hold (std::logic_error otherwise). Call once.
  std::shared_ptr<arrow::Array> finish();

 private:
  void reserve_rows(int64_t n);
  template <typename IsNull, typename Values>
  void convert_rows(int64_t n, IsNull&& is_null, const Values& values);
  void fail();
  // Category values from 8 to 32 bits, integers from 8 to 64, or decimals
  // from hundredths to doubles, the rows so far included.
  void widen();
  // Calls f(narrow, wide, widen_value) with the target's two buffers, as
  // pointers to members, and the conversion of one narrow value to wide.
  template <typename F>
  static void with_buffers(Target target, F&& f);
  Target target_;
  arrow::MemoryPool* pool_;
  bool ok_ = true;
  int64_t length_ = 0;
  int64_t reserve_ = 0;
  int64_t null_count_ = 0;
  arrow::TypedBufferBuilder<bool> validity_;
  arrow::TypedBufferBuilder<double> doubles_;
  arrow::TypedBufferBuilder<int64_t> int64s_;
  arrow::TypedBufferBuilder<int32_t> int32s_;
  arrow::TypedBufferBuilder<int8_t> int8s_;
  // Category values in int32s_ and integers in int64s_, not int8s_;
  // decimals in doubles_, not as hundredths in int32s_.
  bool wide_ = false;
};

// Dictionary-encodes `length` int32 values (with `validity` as given, null
// for all valid) into the category layout: codes into a dictionary of the
// distinct values, sorted. A mutable `values` buffer is overwritten with the
// codes: the caller hands it over.
std::shared_ptr<arrow::Array> encode_categories(const std::shared_ptr<arrow::Buffer>& values,
                                                const std::shared_ptr<arrow::Buffer>& validity,
                                                int64_t length, int64_t null_count,
                                                arrow::MemoryPool* pool = arrow::default_memory_pool());
// The same for int8 values, into the category layout (8-bit codes for at
// most CATEGORY_NARROW_MAX categories); a mutable `values` buffer becomes
// the codes when they are 8-bit.
std::shared_ptr<arrow::Array> encode_small_categories(const std::shared_ptr<arrow::Buffer>& values,
                                                      const std::shared_ptr<arrow::Buffer>& validity,
                                                      int64_t length, int64_t null_count,
                                                      arrow::MemoryPool* pool = arrow::default_memory_pool());

}  // namespace calidad

#endif  // CALIDAD_DOMAIN_IO_CONVERSION_COLUMN_CONVERTERS_H_
