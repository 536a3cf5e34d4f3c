#ifndef CALIDAD_CORE_FRAME_KERNELS_H_
#define CALIDAD_CORE_FRAME_KERNELS_H_

// Counting kernels over a Frame's columns: nulls, negatives, membership,
// distinct combinations, distinct values per identifier, dates per year and
// combinations missing from another frame. They read the column views and
// never change a frame.
//
// Columns are given by index (0 <= col < num_columns(), else
// std::out_of_range) unless a function says otherwise. The grouping kernels
// compare cells exactly (core/row_groups.h): a hash collision never merges two
// different keys, and a frame of more than 2^32 rows makes them throw
// std::length_error. Large frames are shared out between the cores; the
// result never depends on how many there are.
//
// Thread safety: a kernel only reads its frames, so several may run at once
// on the same const Frame.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/frame.h"

namespace calidad {

// Null cells of a column.
int64_t null_count(const Frame& frame, int col);

// Cells below zero; 0 for columns that are not numeric.
int64_t count_below_zero(const Frame& frame, int col);

// Non-null cells whose value equals none of `allowed`. Numeric cells compare
// by value (decimal 3.0 equals 3), category cells by category value,
// booleans as 0/1; text and date cells never equal a number.
int64_t count_not_in(const Frame& frame, int col, const std::vector<int64_t>& allowed);
// The same as a row mask: one byte per row, 1 for the rows counted.
RowMask mask_not_in(const Frame& frame, int col, const std::vector<int64_t>& allowed);

// Number of distinct value combinations over the columns; nulls are equal
// to each other. 0 columns or 0 rows: 0.
int64_t count_distinct(const Frame& frame, const std::vector<int>& cols);

// Per-identifier statistics of distinct_values_per_id().
struct IdValueStats {
  // For each row, the group of its identifier, or -1 when the identifier is null.
  std::vector<int64_t> group_of_row;
  // For each group (distinct non-null identifier, in order of first appearance):
  std::vector<int64_t> distinct_values;  // distinct non-null values in the value column
  std::vector<int64_t> first_row;        // first row holding that identifier
};

// Distinct non-null values of value_col per non-null identifier of id_col.
IdValueStats distinct_values_per_id(const Frame& frame, int id_col, int value_col);
// Number of non-null identifiers with more than one distinct non-null
// value (the fast path of distinct_values_per_id when only the count matters).
int64_t count_ids_with_multiple_values(const Frame& frame, int id_col, int value_col);

// Groupings of a frame's rows made once and read by several counts. While a
// SharedGroupings lives, count_distinct over a frame holding the same
// column storage as `frame` (it, or a copy of it) and exactly the columns of
// one of `keys`, and count_ids_with_multiple_values and
// distinct_values_per_id whose identifier column alone is one of `keys`,
// read the grouping made here instead of grouping the rows again; every
// result is the same either way. The groupings are made on all the cores
// when the object is built and released with it; their key columns are kept
// alive meanwhile. Kernels on several threads may read them at once.
// Throws std::out_of_range for a bad column index.
class SharedGroupings {
 public:
  SharedGroupings(const Frame& frame, const std::vector<std::vector<int>>& keys);
  ~SharedGroupings();
  SharedGroupings(const SharedGroupings&) = delete;
  SharedGroupings& operator=(const SharedGroupings&) = delete;
};

// Calendar years of the non-null dates of a date column that satisfy
// pred(Micros), each with its number of dates. A column of another kind
// throws std::logic_error.
template <typename Pred>
std::map<int, int64_t> count_dates_by_year(const Frame& frame, int col, Pred pred) {
  // Years 0..9999 are counted in a flat table, any other in the map.
  std::vector<int64_t> common(10000, 0);
  std::map<int, int64_t> out;
  const DateView v = frame.dates(col);
  for (int64_t i = 0; i < v.length; ++i) {
    if (v.is_null(i) || !pred(v[i])) continue;
    const int y = year_of(v[i]);
    if (y >= 0 && y < 10000) {
      ++common[static_cast<size_t>(y)];
    } else {
      ++out[y];
    }
  }
  for (int y = 0; y < 10000; ++y) {
    if (common[static_cast<size_t>(y)] != 0) out[y] = common[static_cast<size_t>(y)];
  }
  return out;
}

// Number of distinct combinations of `cols` in `second` that `first` lacks.
// A null and an empty text are the same value; otherwise values compare
// exactly as held (the text "1" never equals the integer 1). Throws
// ValueError when a column is missing from either frame.
int64_t count_missing_combinations(const Frame& first, const Frame& second,
                                   const std::vector<std::string>& cols);
// The same over chosen rows, as if both frames were filtered first (without
// the copies): the rows of `first` whose byte in `first_rows` is non-zero
// and those of `second` whose byte in `second_rows` is. Each mask holds one
// byte per row of its frame (std::invalid_argument otherwise).
int64_t count_missing_combinations(const Frame& first, const RowMask& first_rows, const Frame& second,
                                   const RowMask& second_rows, const std::vector<std::string>& cols);

// The rows of one frame grouped by the hash of some key columns, for several
// counts of missing combinations over the same frame without hashing it
// again. A null and an empty text are one value, as above. Holds views of
// `frame`, which must outlive the index and stay unchanged. Throws
// ValueError when a column is missing. Built on all the cores.
class KeyIndex {
 public:
  KeyIndex(const Frame& frame, const std::vector<std::string>& cols);
  ~KeyIndex();
  KeyIndex(KeyIndex&&) noexcept;
  KeyIndex& operator=(KeyIndex&&) noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  friend int64_t count_missing_combinations(const KeyIndex& first, const RowMask* first_rows,
                                            const KeyIndex& second, const RowMask* second_rows);
};
// count_missing_combinations over two indexes built with the same columns
// (their frames may be one and the same), on the rows each mask keeps (every
// row when null; a mask holds one byte per row of its frame). Throws
// std::invalid_argument when the indexes differ in their number of columns
// or a mask in its length.
int64_t count_missing_combinations(const KeyIndex& first, const RowMask* first_rows, const KeyIndex& second,
                                   const RowMask* second_rows);

}  // namespace calidad

#endif  // CALIDAD_CORE_FRAME_KERNELS_H_
