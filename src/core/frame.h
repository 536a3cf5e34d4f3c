#ifndef CALIDAD_CORE_FRAME_H_
#define CALIDAD_CORE_FRAME_H_

// Frame: the in-memory table that every reader fills and every rule reads.
//
// A Frame is an ordered list of named columns over a common number of rows.
// Each column has one Kind; any cell may be null. Storage is a set of
// immutable Apache Arrow arrays, one contiguous array per column, shared
// between copies: copying a Frame is cheap (it copies pointers) and a copy
// never sees later renames or column replacements of the original. Arrow
// types never appear in this header; readers and writers that need them use
// core/frame_arrow.h. The counting kernels over a Frame's columns are in
// core/frame_kernels.h.
//
// Physical layout per kind (what the views below expose):
//   kText      UTF-8 strings (32- or 64-bit offsets)
//   kInteger   int64; a column whose values all fit 8 or 32 bits keeps
//              them in that width instead; the view gives int64 either way
//   kDecimal   double; a column whose values are all hundredths (n / 100.0
//              exactly, |n| < 10^9: amounts in cents) keeps n as int32
//              instead (half the memory); the view gives the doubles either way
//   kBoolean   bit-packed booleans
//   kDate      int64 microseconds since 1970-01-01T00:00, no time zone; a
//              column whose dates are all whole days keeps int32 days
//              since 1970-01-01 instead (half the memory); the view gives
//              microseconds either way
//   kCategory  int32 codes into a dictionary of int32 category values; a
//              cell compares by its category value, never by its code
//
// Thread safety: a const Frame may be read from several threads; mutation
// (rename, replace) needs exclusive access. All views returned by a Frame
// point into its storage and stay valid while any Frame sharing that column
// exists and the column is not replaced.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/calendar.h"  // Micros, and the civil dates of kDate cells

namespace calidad {

enum class Kind { kText, kInteger, kDecimal, kBoolean, kDate, kCategory };

// "texto", "entero", ... : used in error texts and test output.
std::string_view kind_name(Kind kind);

// True for kInteger and kDecimal, the numeric kinds of the rules.
inline bool is_numeric(Kind kind) { return kind == Kind::kInteger || kind == Kind::kDecimal; }

// ---- Cells (slow path: tests, messages, small outputs) ---------------------
struct DateCell {
  Micros micros;
  bool operator==(const DateCell&) const = default;
};
struct CategoryCell {
  int32_t value;  // the category value, not the code
  bool operator==(const CategoryCell&) const = default;
};
// std::monostate is a null cell.
using Cell = std::variant<std::monostate, std::string, int64_t, double, bool, DateCell, CategoryCell>;

// ---- Zero-copy column views (fast path: kernels and rules) -----------------
// validity == nullptr means no nulls. Bit i of validity (LSB first) set means
// row i is valid. Indices are row numbers of the Frame.
class ValidityView {
 public:
  ValidityView() = default;
  ValidityView(const uint8_t* bits, int64_t offset) : bits_(bits), offset_(offset) {}
  bool is_valid(int64_t i) const {
    if (bits_ == nullptr) return true;
    const int64_t j = i + offset_;
    return (bits_[j >> 3] >> (j & 7)) & 1;
  }
  bool is_null(int64_t i) const { return !is_valid(i); }
  bool has_nulls() const { return bits_ != nullptr; }

 private:
  const uint8_t* bits_ = nullptr;
  int64_t offset_ = 0;
};

template <typename T>
struct PrimitiveView {
  const T* values = nullptr;  // already adjusted for the array offset
  ValidityView validity;
  int64_t length = 0;
  bool is_null(int64_t i) const { return validity.is_null(i); }
  T operator[](int64_t i) const { return values[i]; }
};
// An integer column's values as int64, whatever its storage.
struct Int64View {
  const int64_t* values = nullptr;  // exactly one of the three is set
  const int32_t* values32 = nullptr;
  const int8_t* values8 = nullptr;
  ValidityView validity;
  int64_t length = 0;
  bool is_null(int64_t i) const { return validity.is_null(i); }
  int64_t operator[](int64_t i) const {
    return values != nullptr ? values[i] : values32 != nullptr ? int64_t{values32[i]} : int64_t{values8[i]};
  }
};

// A decimal column's values as doubles, whatever its storage.
struct DoubleView {
  const double* values = nullptr;  // exactly one of the two is set
  const int32_t* hundredths = nullptr;
  ValidityView validity;
  int64_t length = 0;
  bool is_null(int64_t i) const { return validity.is_null(i); }
  double operator[](int64_t i) const {
    return values != nullptr ? values[i] : static_cast<double>(hundredths[i]) / 100.0;
  }
};

// A date column's values as microseconds, whatever its storage.
struct DateView {
  const Micros* micros = nullptr;  // exactly one of the two is set
  const int32_t* days = nullptr;
  ValidityView validity;
  int64_t length = 0;
  bool is_null(int64_t i) const { return validity.is_null(i); }
  Micros operator[](int64_t i) const { return days != nullptr ? days[i] * MICROS_PER_DAY : micros[i]; }
};

struct BoolView {
  const uint8_t* bits = nullptr;
  int64_t offset = 0;
  ValidityView validity;
  int64_t length = 0;
  bool is_null(int64_t i) const { return validity.is_null(i); }
  bool operator[](int64_t i) const {
    const int64_t j = i + offset;
    return (bits[j >> 3] >> (j & 7)) & 1;
  }
};

struct TextView {
  const int32_t* offsets32 = nullptr;  // exactly one of the two is set
  const int64_t* offsets64 = nullptr;
  const char* data = nullptr;
  ValidityView validity;
  int64_t length = 0;
  bool is_null(int64_t i) const { return validity.is_null(i); }
  std::string_view operator[](int64_t i) const {
    if (offsets32 != nullptr) {
      return {data + offsets32[i], static_cast<size_t>(offsets32[i + 1] - offsets32[i])};
    }
    return {data + offsets64[i], static_cast<size_t>(offsets64[i + 1] - offsets64[i])};
  }
};

// A category column keeps one code per row into its sorted categories: 8-bit
// codes when it has at most CATEGORY_NARROW_MAX categories, else 32-bit.
inline constexpr size_t CATEGORY_NARROW_MAX = 128;
struct CategoryView {
  const int8_t* codes8 = nullptr;  // exactly one of the two is set
  const int32_t* codes32 = nullptr;
  ValidityView validity;
  int64_t length = 0;
  std::vector<int32_t> categories;  // category value of each code
  bool is_null(int64_t i) const { return validity.is_null(i); }
  int32_t code(int64_t i) const { return codes8 != nullptr ? codes8[i] : codes32[i]; }
  int32_t operator[](int64_t i) const { return categories[static_cast<size_t>(code(i))]; }
};

// Row mask: one byte per row, non-zero keeps the row.
using RowMask = std::vector<uint8_t>;

class Frame {
 public:
  struct Column;  // storage, defined in frame.cpp / frame_arrow.h

  // No columns, no rows.
  Frame();
  ~Frame();
  Frame(const Frame&);
  Frame& operator=(const Frame&);
  Frame(Frame&&) noexcept;
  Frame& operator=(Frame&&) noexcept;

  int64_t num_rows() const { return num_rows_; }
  int num_columns() const { return static_cast<int>(names_.size()); }
  // No rows, or no columns.
  bool empty() const { return num_rows_ == 0 || names_.empty(); }

  const std::vector<std::string>& column_names() const { return names_; }
  const std::string& column_name(int i) const { return names_.at(static_cast<size_t>(i)); }
  // Index of the first column with exactly this name, or -1.
  int column_index(std::string_view name) const;
  bool has_column(std::string_view name) const { return column_index(name) >= 0; }
  Kind kind(int i) const;
  // Throws ValueError "La columna \"{name}\" no existe" when absent.
  Kind kind(std::string_view name) const;
  int require_column(std::string_view name) const;

  // Renaming in place. rename_columns takes one name per column.
  void rename_column(int i, std::string name);
  void rename_columns(const std::vector<std::string>& names);

  // Cell access, slow path.
  Cell cell(int col, int64_t row) const;
  bool is_null(int col, int64_t row) const;

  // Zero-copy views; each throws std::logic_error when the kind differs.
  TextView text(int col) const;
  Int64View integers(int col) const;
  DoubleView decimals(int col) const;
  BoolView booleans(int col) const;
  DateView dates(int col) const;
  CategoryView categories(int col) const;

  // ---- Selection (new Frames sharing nothing mutable with this one) ----
  Frame filter(const RowMask& mask) const;             // rows whose mask byte is non-zero
  Frame take(const std::vector<int64_t>& rows) const;  // rows in the given order
  // The named columns, in the given order; throws ValueError when one is absent.
  Frame select(const std::vector<std::string>& names) const;

  // Concatenation by column name, in order of first appearance; a frame that
  // lacks a column contributes nulls. When the same name has different kinds
  // in different frames, the result column is text holding each cell's text
  // form (see docs/decisions.md). Rows keep frame order. No frames: empty Frame.
  static Frame concatenate(const std::vector<Frame>& frames);
  // The same for frames the caller gives up: each input column is released
  // as soon as its output column is built, so the peak memory is about one
  // copy of the data instead of two (a Frame elsewhere that shares a column
  // keeps it alive). The given frames are left without columns or rows.
  static Frame concatenate_consuming(std::vector<Frame>&& frames);

  // ---- Internal: used by frame_arrow.h and the kernels -----------------
  const std::vector<std::shared_ptr<Column>>& storage() const { return columns_; }
  void set_storage(std::vector<std::string> names, std::vector<std::shared_ptr<Column>> columns,
                   int64_t num_rows);
  void replace_column_storage(int i, std::shared_ptr<Column> column);

 private:
  static Frame concatenate_impl(std::vector<Frame>& frames, bool release);
  std::vector<std::string> names_;
  std::vector<std::shared_ptr<Column>> columns_;
  int64_t num_rows_ = 0;
};

// Builds small frames in code: tests, fixtures, writers of summaries.
class FrameBuilder {
 public:
  FrameBuilder& text(std::string name, const std::vector<std::optional<std::string>>& values);
  FrameBuilder& integer(std::string name, const std::vector<std::optional<int64_t>>& values);
  FrameBuilder& decimal(std::string name, const std::vector<std::optional<double>>& values);
  FrameBuilder& boolean(std::string name, const std::vector<std::optional<bool>>& values);
  // Dates as "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS".
  FrameBuilder& date(std::string name, const std::vector<std::optional<std::string>>& values);
  FrameBuilder& date_micros(std::string name, const std::vector<std::optional<Micros>>& values);
  FrameBuilder& category(std::string name, const std::vector<std::optional<int32_t>>& values);
  // Throws std::logic_error when the columns differ in length.
  Frame build() const;

 private:
  std::vector<std::string> names_;
  std::vector<std::shared_ptr<Frame::Column>> columns_;
  std::optional<int64_t> rows_;
  void add(std::string name, std::shared_ptr<Frame::Column> column, int64_t rows);
};

}  // namespace calidad

#endif  // CALIDAD_CORE_FRAME_H_
