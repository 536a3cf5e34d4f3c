#ifndef CALIDAD_CORE_ROW_GROUPS_H_
#define CALIDAD_CORE_ROW_GROUPS_H_

// Grouping of rows by exact key equality, the engine behind the duplicate,
// per-identifier and cross-frame counts of core/frame_kernels.h.
//
// Steps: (1) every row gets a 64-bit hash of its key cells; (2) the row
// references are sorted by hash with one radix partition on the top bits and
// a small sort per bucket (sequential passes, so a few million rows stay
// cache-friendly, unlike one large hash table); (3) runs of equal hashes are
// split into groups by comparing the real cells, so a hash collision can never
// merge two different keys: every count stays exact.

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/frame.h"

namespace calidad::internal {

// How a null cell takes part in a key.
enum class NullMode {
  kNullIsValue,      // all nulls equal each other and nothing else
  kNullIsEmptyText,  // a null is the empty text
};

// One cell normalised for comparison: numbers compare by value across
// integer, decimal, boolean and category cells; text never equals a number;
// dates are their own class.
struct CellKey {
  enum Class : uint8_t { kNull, kText, kWhole, kFraction, kDate } cls = kNull;
  int64_t whole = 0;  // kWhole value, kDate micros, kFraction bit pattern
  std::string_view text;
  bool operator==(const CellKey& o) const {
    return cls == o.cls && whole == o.whole && (cls != kText || text == o.text);
  }
};

// Reads one column's cells as keys, without per-cell allocation.
class CellReader {
 public:
  CellReader(const Frame& frame, int col);
  bool is_null(int64_t row) const;
  CellKey key(int64_t row, NullMode mode) const;
  static uint64_t hash(const CellKey& k);
  // Folds hash(key(i, mode)) into acc[i - begin] with combine_hash for every
  // row i in [begin, end) that `chosen` keeps (every row when null): the
  // same values as the per-cell calls, one column at a time, with the
  // column's kind settled once instead of per cell.
  void hash_rows(int64_t begin, int64_t end, NullMode mode, const uint8_t* chosen, uint64_t* acc) const;
  // Asks for what reading row's cell touches first (its value, or a text's
  // offsets) to be brought into the cache; a hint, for rows read out of order.
  void prefetch(int64_t row) const;

 private:
  Kind kind_;
  TextView text_;
  Int64View ints_;
  DoubleView doubles_;
  BoolView bools_;
  DateView dates_;
  CategoryView cats_;
};

// Rows are cut into 2^PARTITION_BITS partitions by the top bits of their
// key's 64-bit hash; a reference keeps the next 32 bits, which order the
// rows inside their partition. Equal keys share a partition and a hash.
inline constexpr int PARTITION_BITS = 8;
inline constexpr size_t PARTITIONS = size_t{1} << PARTITION_BITS;
inline size_t partition_of(uint64_t h) { return static_cast<size_t>(h >> (64 - PARTITION_BITS)); }
inline uint32_t ref_hash(uint64_t h) { return static_cast<uint32_t>(h >> (64 - PARTITION_BITS - 32)); }

// One row and 32 bits of its key's hash (ref_hash): eight bytes, so that a
// few million rows take a few tens of megabytes.
struct RowRef {
  uint32_t hash;
  uint32_t row;
};

// Hash of the key cells of one row over several readers.
inline uint64_t combine_hash(uint64_t acc, uint64_t h) {
  acc ^= h + 0x9E3779B97F4A7C15ULL + (acc << 6) + (acc >> 2);
  return acc;
}

// Sorts [first, last) by hash (ties in any order): a counting pass and a
// scatter on the top hash bits into buckets of about eight refs each, then
// a small sort per bucket, all within the range (a partition's few hundred
// kilobytes stay in cache). `scratch` and `start` are the caller's, reused
// between calls.
void sort_by_hash(RowRef* first, RowRef* last, std::vector<RowRef>& scratch, std::vector<size_t>& start);

// Calls on_group(first, last) once per group of refs whose keys are equal,
// refs being sorted by hash. Rows inside a run of equal hashes are reordered
// so that every group is contiguous. equal(a, b) compares two refs' keys.
template <typename Equal, typename OnGroup>
void for_each_group(RowRef* begin, RowRef* end, Equal equal, OnGroup on_group);
template <typename Equal, typename OnGroup>
void for_each_group(std::vector<RowRef>& refs, Equal equal, OnGroup on_group) {
  for_each_group(refs.data(), refs.data() + refs.size(), equal, on_group);
}

// The same over the refs [begin, end), sorted by hash.
template <typename Equal, typename OnGroup>
void for_each_group(RowRef* begin, RowRef* end, Equal equal, OnGroup on_group) {
  RowRef* const refs = begin;
  size_t i = 0;
  const auto n = static_cast<size_t>(end - begin);
  while (i < n) {
    size_t j = i + 1;
    while (j < n && refs[j].hash == refs[i].hash) ++j;
    if (j - i == 1) {
      on_group(&refs[i], &refs[i] + 1);
    } else {
      // Usually one group; a collision splits the run.
      size_t start = i;
      while (start < j) {
        const RowRef pivot = refs[start];
        RowRef* mid = std::partition(refs + start + 1, refs + j, [&](const RowRef& r) { return equal(pivot, r); });
        const auto stop = static_cast<size_t>(mid - refs);
        on_group(&refs[start], refs + stop);
        start = stop;
      }
    }
    i = j;
  }
}

}  // namespace calidad::internal

#endif  // CALIDAD_CORE_ROW_GROUPS_H_
