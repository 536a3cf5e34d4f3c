#include "core/frame_kernels.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "core/frame_arrow.h"
#include "core/parallel.h"
#include "core/row_groups.h"

namespace calidad {

int64_t null_count(const Frame& frame, int col) { return arrow_array(frame, col)->null_count(); }

int64_t count_below_zero(const Frame& frame, int col) {
  int64_t n = 0;
  switch (frame.kind(col)) {
    case Kind::kInteger: {
      const Int64View v = frame.integers(col);
      for (int64_t i = 0; i < v.length; ++i) n += (v[i] < 0) & v.validity.is_valid(i);
      break;
    }
    case Kind::kDecimal: {
      const DoubleView v = frame.decimals(col);
      if (v.hundredths != nullptr) {
        for (int64_t i = 0; i < v.length; ++i) n += (v.hundredths[i] < 0) & v.validity.is_valid(i);
      } else {
        for (int64_t i = 0; i < v.length; ++i) n += (v.values[i] < 0) & v.validity.is_valid(i);
      }
      break;
    }
    default:
      break;
  }
  return n;
}

namespace {

// Membership in a set of whole numbers: a bitmap over [lo, hi] when the span
// is small, a sorted vector otherwise.
class AllowedSet {
 public:
  explicit AllowedSet(std::vector<int64_t> values) : sorted_(std::move(values)) {
    std::sort(sorted_.begin(), sorted_.end());
    sorted_.erase(std::unique(sorted_.begin(), sorted_.end()), sorted_.end());
    if (!sorted_.empty() && static_cast<uint64_t>(sorted_.back() - sorted_.front()) < (1u << 20)) {
      lo_ = sorted_.front();
      bitmap_.assign(static_cast<size_t>(sorted_.back() - lo_ + 1), 0);
      for (int64_t v : sorted_) bitmap_[static_cast<size_t>(v - lo_)] = 1;
    }
  }
  bool contains(int64_t v) const {
    if (!bitmap_.empty()) {
      const uint64_t k = static_cast<uint64_t>(v) - static_cast<uint64_t>(lo_);
      return k < bitmap_.size() && bitmap_[k];
    }
    return std::binary_search(sorted_.begin(), sorted_.end(), v);
  }
  bool contains(double v) const {
    if (!(v >= -9.2e18 && v <= 9.2e18)) return false;
    const auto i = static_cast<int64_t>(v);
    return static_cast<double>(i) == v && contains(i);
  }

 private:
  std::vector<int64_t> sorted_;
  std::vector<uint8_t> bitmap_;
  int64_t lo_ = 0;
};

}  // namespace

RowMask mask_not_in(const Frame& frame, int col, const std::vector<int64_t>& allowed) {
  const AllowedSet set(allowed);
  RowMask m(static_cast<size_t>(frame.num_rows()), 0);
  switch (frame.kind(col)) {
    case Kind::kInteger: {
      const Int64View v = frame.integers(col);
      for (int64_t i = 0; i < v.length; ++i) m[i] = v.validity.is_valid(i) && !set.contains(v[i]);
      break;
    }
    case Kind::kDecimal: {
      const DoubleView v = frame.decimals(col);
      for (int64_t i = 0; i < v.length; ++i) m[i] = v.validity.is_valid(i) && !set.contains(v[i]);
      break;
    }
    case Kind::kBoolean: {
      const BoolView v = frame.booleans(col);
      const bool t = set.contains(int64_t{1}), f = set.contains(int64_t{0});
      for (int64_t i = 0; i < v.length; ++i) m[i] = v.validity.is_valid(i) && !(v[i] ? t : f);
      break;
    }
    case Kind::kCategory: {
      const CategoryView v = frame.categories(col);
      std::vector<uint8_t> bad(v.categories.size());
      for (size_t k = 0; k < bad.size(); ++k) bad[k] = !set.contains(int64_t{v.categories[k]});
      for (int64_t i = 0; i < v.length; ++i) m[i] = v.validity.is_valid(i) && bad[static_cast<size_t>(v.code(i))];
      break;
    }
    case Kind::kText:
    case Kind::kDate: {
      const auto& a = *arrow_array(frame, col);
      for (int64_t i = 0; i < frame.num_rows(); ++i) m[i] = a.IsValid(i);
      break;
    }
  }
  return m;
}

int64_t count_not_in(const Frame& frame, int col, const std::vector<int64_t>& allowed) {
  const RowMask m = mask_not_in(frame, col, allowed);
  return std::count_if(m.begin(), m.end(), [](uint8_t x) { return x != 0; });
}

namespace {

using internal::CellKey;
using internal::CellReader;
using internal::NullMode;
using internal::partition_of;
using internal::PARTITIONS;
using internal::ref_hash;
using internal::RowRef;

// Readers of several key columns of one frame.
struct KeyColumns {
  std::vector<CellReader> readers;
  NullMode mode;
  KeyColumns(const Frame& f, const std::vector<int>& cols, NullMode m) : mode(m) {
    for (int c : cols) readers.emplace_back(f, c);
  }
  // The hash of row i's key cells (CellReader::hash of each, folded with
  // combine_hash) into out[i - begin] for the rows [begin, end) that
  // `chosen` keeps (all when null); the others' entries are left as they were.
  void hash_rows(int64_t begin, int64_t end, const uint8_t* chosen, uint64_t* out) const {
    for (int64_t i = begin; i < end; ++i) {
      if (chosen == nullptr || chosen[i] != 0) out[i - begin] = 0;
    }
    for (const auto& r : readers) r.hash_rows(begin, end, mode, chosen, out);
  }
  bool equal(int64_t row, const KeyColumns& other, int64_t other_row) const {
    for (size_t k = 0; k < readers.size(); ++k) {
      if (!(readers[k].key(row, mode) == other.readers[k].key(other_row, mode))) return false;
    }
    return true;
  }
};

void check_row_limit(int64_t rows) {
  if (rows > int64_t{0xFFFFFFFF}) throw std::length_error("Frame: more than 2^32 rows");
}

// Row references of one frame cut into partitions by the top bits of their
// key hash: partition p holds refs[start[p], start[p + 1]).
struct PartitionedRows {
  std::vector<RowRef> refs;
  std::vector<size_t> start;
};

// Hashes every row's key once (every row, or those `chosen` marks) and
// scatters the references by partition, both passes split between the
// cores: each part counts its own rows per partition and then writes them to
// its own places, so the result is the same however many parts there are.
PartitionedRows partition_rows(const KeyColumns& keys, int64_t rows, const RowMask* chosen = nullptr) {
  const int parts = parts_for(rows);
  auto taken = [chosen](int64_t i) { return chosen == nullptr || (*chosen)[static_cast<size_t>(i)] != 0; };
  std::vector<uint64_t> hashes(static_cast<size_t>(rows));
  std::vector<std::vector<size_t>> next(static_cast<size_t>(parts), std::vector<size_t>(PARTITIONS, 0));
  const uint8_t* chosen_bytes = chosen == nullptr ? nullptr : chosen->data();
  for_each_part(rows, parts, [&](int part, int64_t begin, int64_t end) {
    std::vector<size_t>& count = next[static_cast<size_t>(part)];
    // Column by column in slices that stay in cache.
    constexpr int64_t SLICE = 4096;
    for (int64_t from = begin; from < end; from += SLICE) {
      const int64_t to = std::min(end, from + SLICE);
      keys.hash_rows(from, to, chosen_bytes, hashes.data() + from);
      for (int64_t i = from; i < to; ++i) {
        if (taken(i)) ++count[partition_of(hashes[static_cast<size_t>(i)])];
      }
    }
  });
  PartitionedRows out;
  out.start.assign(PARTITIONS + 1, 0);
  size_t at = 0;
  for (size_t p = 0; p < PARTITIONS; ++p) {
    out.start[p] = at;
    for (auto& count : next) {
      const size_t c = count[p];
      count[p] = at;  // from here on: where the part's next row of p goes
      at += c;
    }
  }
  out.start[PARTITIONS] = at;
  out.refs.resize(at);
  for_each_part(rows, parts, [&](int part, int64_t begin, int64_t end) {
    std::vector<size_t>& place = next[static_cast<size_t>(part)];
    for (int64_t i = begin; i < end; ++i) {
      if (!taken(i)) continue;
      const uint64_t h = hashes[static_cast<size_t>(i)];
      out.refs[place[partition_of(h)]++] = {ref_hash(h), static_cast<uint32_t>(i)};
    }
  });
  return out;
}

// Calls fn(part, p, first, last) for the refs of each partition p that has
// any, the partitions shared out between `parts` parts as for_each_part does.
template <typename Fn>
void for_each_partition(PartitionedRows& rows, int parts, Fn&& fn) {
  for_each_part(static_cast<int64_t>(PARTITIONS), parts, [&](int part, int64_t begin, int64_t end) {
    for (auto p = static_cast<size_t>(begin); p < static_cast<size_t>(end); ++p) {
      if (rows.start[p] == rows.start[p + 1]) continue;
      fn(part, p, rows.refs.data() + rows.start[p], rows.refs.data() + rows.start[p + 1]);
    }
  });
}

}  // namespace

namespace internal {

// The rows of one frame grouped by exact equality of some key columns, a
// null equal to every other null of its column: group g holds the rows
// rows[starts[g], starts[g + 1]). Neither the groups nor the rows of a group
// come in any particular order.
struct KeyGroups {
  std::vector<uint32_t> rows;
  std::vector<uint32_t> starts;  // one more than the groups
  int64_t count() const { return starts.empty() ? 0 : static_cast<int64_t>(starts.size()) - 1; }
};

}  // namespace internal

namespace {

using internal::KeyGroups;

// Groups the frame's rows by the key columns: the rows are partitioned by
// hash, each partition is sorted and split into groups of equal keys on its
// own (the partitions shared out between the cores), and the groups are
// then laid out one after the other.
KeyGroups group_rows(const Frame& frame, const std::vector<int>& cols) {
  check_row_limit(frame.num_rows());
  KeyGroups out;
  if (cols.empty() || frame.num_rows() == 0) return out;
  const KeyColumns keys(frame, cols, NullMode::kNullIsValue);
  PartitionedRows parted = partition_rows(keys, frame.num_rows());
  const int parts = parts_for(frame.num_rows());
  // Once its partition is grouped, a ref's hash is no longer needed: it
  // becomes 1 for the first ref of a group and 0 for the others.
  std::vector<uint32_t> groups_in(PARTITIONS, 0);
  std::vector<std::vector<RowRef>> sort_space(static_cast<size_t>(parts));
  std::vector<std::vector<size_t>> bucket_space(static_cast<size_t>(parts));
  for_each_partition(parted, parts, [&](int part, size_t p, RowRef* first, RowRef* last) {
    internal::sort_by_hash(first, last, sort_space[static_cast<size_t>(part)], bucket_space[static_cast<size_t>(part)]);
    uint32_t groups = 0;
    internal::for_each_group(
        first, last, [&](const RowRef& a, const RowRef& b) { return keys.equal(a.row, keys, b.row); },
        [&](RowRef* g_first, RowRef* g_last) {
          ++groups;
          // Marking happens after the partition step that compared these
          // refs' hashes, and before any later run is compared.
          for (RowRef* r = g_first; r != g_last; ++r) r->hash = 0;
          g_first->hash = 1;
        });
    groups_in[p] = groups;
  });
  sort_space.clear();
  bucket_space.clear();
  std::vector<uint32_t> first_group(PARTITIONS + 1, 0);
  for (size_t p = 0; p < PARTITIONS; ++p) first_group[p + 1] = first_group[p] + groups_in[p];
  out.rows.resize(parted.refs.size());
  out.starts.resize(static_cast<size_t>(first_group[PARTITIONS]) + 1);
  for_each_partition(parted, parts, [&](int, size_t p, RowRef* first, RowRef* last) {
    auto at = static_cast<uint32_t>(first - parted.refs.data());
    uint32_t g = first_group[p];
    for (const RowRef* r = first; r != last; ++r, ++at) {
      out.rows[at] = r->row;
      if (r->hash == 1) out.starts[g++] = at;
    }
  });
  out.starts.back() = static_cast<uint32_t>(parted.refs.size());
  return out;
}

// Groupings made ahead by SharedGroupings, found by the storage of their
// key columns.
struct SharedEntry {
  const void* owner;
  std::vector<std::shared_ptr<Frame::Column>> columns;
  int64_t rows;
  std::shared_ptr<const KeyGroups> groups;
};
std::mutex shared_mutex;
std::vector<SharedEntry>& shared_entries() {
  static std::vector<SharedEntry> entries;
  return entries;
}

std::shared_ptr<const KeyGroups> find_shared(const Frame& frame, const std::vector<int>& cols) {
  std::lock_guard<std::mutex> lock(shared_mutex);
  for (const SharedEntry& e : shared_entries()) {
    if (e.rows != frame.num_rows() || e.columns.size() != cols.size()) continue;
    bool same = true;
    for (size_t k = 0; k < cols.size() && same; ++k) {
      same = e.columns[k] == frame.storage()[static_cast<size_t>(cols[k])];
    }
    if (same) return e.groups;
  }
  return nullptr;
}

// The grouping made ahead for these columns, or a new one.
std::shared_ptr<const KeyGroups> groups_of(const Frame& frame, const std::vector<int>& cols) {
  for (const int c : cols) (void)frame.kind(c);  // std::out_of_range for a bad index
  if (auto shared = find_shared(frame, cols)) return shared;
  return std::make_shared<const KeyGroups>(group_rows(frame, cols));
}

// Distinct non-null values among the rows [first, last) of one identifier.
int64_t distinct_values_in_group(const uint32_t* first, const uint32_t* last, const CellReader& values,
                                 std::vector<RowRef>& scratch) {
  const ptrdiff_t k = last - first;
  if (k == 1) return values.is_null(*first) ? 0 : 1;
  if (k <= 8) {
    // Most identifiers hold a handful of rows: compare the cells directly.
    CellKey seen[8];
    int64_t distinct = 0;
    for (const uint32_t* r = first; r != last; ++r) {
      if (values.is_null(*r)) continue;
      const CellKey key = values.key(*r, NullMode::kNullIsValue);
      if (std::find(seen, seen + distinct, key) == seen + distinct) seen[distinct++] = key;
    }
    return distinct;
  }
  scratch.clear();
  for (const uint32_t* r = first; r != last; ++r) {
    if (values.is_null(*r)) continue;
    scratch.push_back({ref_hash(CellReader::hash(values.key(*r, NullMode::kNullIsValue))), *r});
  }
  std::sort(scratch.begin(), scratch.end(), [](const RowRef& a, const RowRef& b) { return a.hash < b.hash; });
  int64_t distinct = 0;
  internal::for_each_group(
      scratch,
      [&](const RowRef& a, const RowRef& b) {
        return values.key(a.row, NullMode::kNullIsValue) == values.key(b.row, NullMode::kNullIsValue);
      },
      [&](const RowRef*, const RowRef*) { ++distinct; });
  return distinct;
}

// Whether the rows [first, last) hold two different non-null values: the
// fast path of distinct_values_in_group when only "more than one" matters.
bool several_values(const uint32_t* first, const uint32_t* last, const CellReader& values) {
  const uint32_t* r = first;
  while (r != last && values.is_null(*r)) ++r;
  if (r == last) return false;
  const CellKey seen = values.key(*r, NullMode::kNullIsValue);
  for (++r; r != last; ++r) {
    if (!values.is_null(*r) && !(values.key(*r, NullMode::kNullIsValue) == seen)) return true;
  }
  return false;
}

// Calls fn(part, g) for every group g of `groups` whose identifier is not
// null, the groups shared out between the cores. The rows of the groups a
// few steps ahead are fetched early: they are scattered over the frame.
template <typename Fn>
void for_each_id_group(const KeyGroups& groups, const CellReader& ids, const CellReader& values, int parts, Fn&& fn) {
  constexpr int64_t AHEAD = 8;
  const int64_t n = groups.count();
  for_each_part(n, parts, [&](int part, int64_t begin, int64_t end) {
    for (int64_t g = begin; g < end; ++g) {
      if (g + AHEAD < end) {
        const uint32_t* r = groups.rows.data() + groups.starts[static_cast<size_t>(g + AHEAD)];
        ids.prefetch(*r);
        values.prefetch(*r);
      }
      if (ids.is_null(groups.rows[groups.starts[static_cast<size_t>(g)]])) continue;
      fn(part, g);
    }
  });
}

}  // namespace

int64_t count_distinct(const Frame& frame, const std::vector<int>& cols) {
  if (cols.empty() || frame.num_rows() == 0) return 0;
  return groups_of(frame, cols)->count();
}

int64_t count_ids_with_multiple_values(const Frame& frame, int id_col, int value_col) {
  const auto groups = groups_of(frame, {id_col});
  const CellReader ids(frame, id_col);
  const CellReader values(frame, value_col);
  const int parts = parts_for(frame.num_rows());
  std::vector<int64_t> n(static_cast<size_t>(parts), 0);
  for_each_id_group(*groups, ids, values, parts, [&](int part, int64_t g) {
    const uint32_t* rows = groups->rows.data();
    n[static_cast<size_t>(part)] +=
        several_values(rows + groups->starts[static_cast<size_t>(g)], rows + groups->starts[static_cast<size_t>(g) + 1], values);
  });
  int64_t total = 0;
  for (const int64_t k : n) total += k;
  return total;
}

IdValueStats distinct_values_per_id(const Frame& frame, int id_col, int value_col) {
  struct Group {
    int64_t first_row;
    int64_t distinct;
  };
  const auto groups = groups_of(frame, {id_col});
  const CellReader ids(frame, id_col);
  const CellReader values(frame, value_col);
  std::vector<Group> found;
  std::vector<int64_t> group_of_row(static_cast<size_t>(frame.num_rows()), -1);
  std::vector<RowRef> scratch;
  // One part: the groups are numbered as they come.
  for_each_id_group(*groups, ids, values, 1, [&](int, int64_t g) {
    const uint32_t* first = groups->rows.data() + groups->starts[static_cast<size_t>(g)];
    const uint32_t* last = groups->rows.data() + groups->starts[static_cast<size_t>(g) + 1];
    int64_t min_row = *first;
    for (const uint32_t* r = first; r != last; ++r) {
      min_row = std::min<int64_t>(min_row, *r);
      group_of_row[*r] = static_cast<int64_t>(found.size());
    }
    found.push_back({min_row, distinct_values_in_group(first, last, values, scratch)});
  });
  // Number the groups in order of first appearance.
  std::vector<int64_t> order(found.size());
  for (size_t g = 0; g < order.size(); ++g) order[g] = static_cast<int64_t>(g);
  std::sort(order.begin(), order.end(),
            [&](int64_t a, int64_t b) { return found[a].first_row < found[b].first_row; });
  std::vector<int64_t> rank(found.size());
  IdValueStats s;
  for (size_t k = 0; k < order.size(); ++k) {
    rank[order[k]] = static_cast<int64_t>(k);
    s.distinct_values.push_back(found[order[k]].distinct);
    s.first_row.push_back(found[order[k]].first_row);
  }
  for (auto& g : group_of_row) {
    if (g >= 0) g = rank[g];
  }
  s.group_of_row = std::move(group_of_row);
  return s;
}

SharedGroupings::SharedGroupings(const Frame& frame, const std::vector<std::vector<int>>& keys) {
  for (const std::vector<int>& cols : keys) {
    SharedEntry entry{this, {}, frame.num_rows(), nullptr};
    for (const int c : cols) entry.columns.push_back(frame.storage().at(static_cast<size_t>(c)));
    if (cols.empty() || find_shared(frame, cols) != nullptr) continue;
    entry.groups = std::make_shared<const KeyGroups>(group_rows(frame, cols));
    std::lock_guard<std::mutex> lock(shared_mutex);
    shared_entries().push_back(std::move(entry));
  }
}

SharedGroupings::~SharedGroupings() {
  std::lock_guard<std::mutex> lock(shared_mutex);
  auto& entries = shared_entries();
  entries.erase(std::remove_if(entries.begin(), entries.end(), [this](const SharedEntry& e) { return e.owner == this; }),
                entries.end());
}

namespace {

// Distinct key combinations among the refs of `pb` (those `b_keep` keeps;
// all when null) that no ref of `pa` kept by `a_keep` holds. Both sides are
// partitioned by the same hash, so equal combinations meet in the same
// partition. Per partition, the second side's distinct combinations go into
// a small open-addressing table (hash, then an exact key check) that stays
// in cache, and one pass over the first side's refs of the partition marks
// those it holds. Partitions are shared out between the cores. The large
// first side is never sorted, and no probe wanders over a table the size of
// the second side.
int64_t probe_missing(const PartitionedRows& pa, const KeyColumns& ka, const uint8_t* a_keep,
                      const PartitionedRows& pb, const KeyColumns& kb, const uint8_t* b_keep, int parts) {
  struct Slot {
    uint32_t hash;
    uint32_t index;  // combination + 1; 0: empty
  };
  std::vector<int64_t> missing(static_cast<size_t>(parts), 0);
  for_each_part(static_cast<int64_t>(PARTITIONS), parts, [&](int part, int64_t begin, int64_t end) {
    std::vector<Slot> slots;
    std::vector<uint32_t> row_of;  // a row of the second side holding each combination
    std::vector<uint8_t> found;
    for (auto p = static_cast<size_t>(begin); p < static_cast<size_t>(end); ++p) {
      const RowRef* b_first = pb.refs.data() + pb.start[p];
      const RowRef* b_last = pb.refs.data() + pb.start[p + 1];
      if (b_first == b_last) continue;
      size_t capacity = 16;
      while (capacity < 2 * static_cast<size_t>(b_last - b_first)) capacity *= 2;
      const size_t mask = capacity - 1;
      slots.assign(capacity, Slot{0, 0});
      row_of.clear();
      for (const RowRef* r = b_first; r != b_last; ++r) {
        if (b_keep != nullptr && b_keep[r->row] == 0) continue;
        for (size_t pos = r->hash & mask;; pos = (pos + 1) & mask) {
          const Slot slot = slots[pos];
          if (slot.index == 0) {
            row_of.push_back(r->row);
            slots[pos] = {r->hash, static_cast<uint32_t>(row_of.size())};
            break;
          }
          if (slot.hash == r->hash && kb.equal(row_of[slot.index - 1], kb, r->row)) break;  // seen already
        }
      }
      found.assign(row_of.size(), 0);
      auto left = static_cast<int64_t>(row_of.size());
      const RowRef* a_last = pa.refs.data() + pa.start[p + 1];
      for (const RowRef* r = pa.refs.data() + pa.start[p]; r != a_last && left > 0; ++r) {
        if (a_keep != nullptr && a_keep[r->row] == 0) continue;
        for (size_t pos = r->hash & mask;; pos = (pos + 1) & mask) {
          const Slot slot = slots[pos];
          if (slot.index == 0) break;
          if (slot.hash != r->hash) continue;
          const uint32_t c = slot.index - 1;
          if (!found[c] && ka.equal(r->row, kb, row_of[c])) {
            found[c] = 1;
            --left;
            break;
          }
          // Found before, or another combination with the same hash: a row
          // of a found combination may look on, which only costs a probe.
        }
      }
      missing[static_cast<size_t>(part)] += left;
    }
  });
  int64_t total = 0;
  for (const int64_t m : missing) total += m;
  return total;
}

int64_t count_missing_in(const Frame& first, const RowMask* first_rows, const Frame& second,
                         const RowMask* second_rows, const std::vector<std::string>& cols) {
  std::vector<int> ia, ib;
  for (const auto& c : cols) {
    ia.push_back(first.require_column(c));
    ib.push_back(second.require_column(c));
  }
  if (cols.empty()) return 0;
  check_row_limit(first.num_rows());
  check_row_limit(second.num_rows());
  // A null and the empty text are one value on both sides.
  const KeyColumns ka(first, ia, NullMode::kNullIsEmptyText);
  const KeyColumns kb(second, ib, NullMode::kNullIsEmptyText);
  // Only the chosen rows are hashed and partitioned.
  const PartitionedRows pa = partition_rows(ka, first.num_rows(), first_rows);
  const PartitionedRows pb = partition_rows(kb, second.num_rows(), second_rows);
  return probe_missing(pa, ka, nullptr, pb, kb, nullptr, parts_for(first.num_rows() + second.num_rows()));
}

}  // namespace

int64_t count_missing_combinations(const Frame& first, const Frame& second,
                                   const std::vector<std::string>& cols) {
  return count_missing_in(first, nullptr, second, nullptr, cols);
}

int64_t count_missing_combinations(const Frame& first, const RowMask& first_rows, const Frame& second,
                                   const RowMask& second_rows, const std::vector<std::string>& cols) {
  if (first_rows.size() != static_cast<size_t>(first.num_rows()) ||
      second_rows.size() != static_cast<size_t>(second.num_rows())) {
    throw std::invalid_argument("count_missing_combinations: a mask's length differs from its frame's rows");
  }
  return count_missing_in(first, &first_rows, second, &second_rows, cols);
}

struct KeyIndex::Impl {
  Impl(const Frame& f, const std::vector<int>& cols) : keys(f, cols, NullMode::kNullIsEmptyText) {}
  KeyColumns keys;
  PartitionedRows rows;
  int64_t num_rows = 0;
  size_t num_cols = 0;
};

KeyIndex::KeyIndex(const Frame& frame, const std::vector<std::string>& cols) {
  std::vector<int> ic;
  for (const auto& c : cols) ic.push_back(frame.require_column(c));
  check_row_limit(frame.num_rows());
  impl_ = std::make_unique<Impl>(frame, ic);
  impl_->num_rows = frame.num_rows();
  impl_->num_cols = cols.size();
  if (!cols.empty()) impl_->rows = partition_rows(impl_->keys, frame.num_rows());
}

KeyIndex::~KeyIndex() = default;
KeyIndex::KeyIndex(KeyIndex&&) noexcept = default;
KeyIndex& KeyIndex::operator=(KeyIndex&&) noexcept = default;

int64_t count_missing_combinations(const KeyIndex& first, const RowMask* first_rows, const KeyIndex& second,
                                   const RowMask* second_rows) {
  const KeyIndex::Impl& a = *first.impl_;
  const KeyIndex::Impl& b = *second.impl_;
  if (a.num_cols != b.num_cols) {
    throw std::invalid_argument("count_missing_combinations: the indexes hold different numbers of key columns");
  }
  if ((first_rows != nullptr && first_rows->size() != static_cast<size_t>(a.num_rows)) ||
      (second_rows != nullptr && second_rows->size() != static_cast<size_t>(b.num_rows))) {
    throw std::invalid_argument("count_missing_combinations: a mask's length differs from its frame's rows");
  }
  if (a.num_cols == 0) return 0;
  return probe_missing(a.rows, a.keys, first_rows == nullptr ? nullptr : first_rows->data(), b.rows, b.keys,
                       second_rows == nullptr ? nullptr : second_rows->data(), parts_for(a.num_rows + b.num_rows));
}

}  // namespace calidad
