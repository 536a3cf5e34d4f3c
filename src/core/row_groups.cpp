#include "core/row_groups.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/hashing.h"

namespace calidad::internal {

CellReader::CellReader(const Frame& frame, int col) : kind_(frame.kind(col)) {
  switch (kind_) {
    case Kind::kText: text_ = frame.text(col); break;
    case Kind::kInteger: ints_ = frame.integers(col); break;
    case Kind::kDecimal: doubles_ = frame.decimals(col); break;
    case Kind::kBoolean: bools_ = frame.booleans(col); break;
    case Kind::kDate: dates_ = frame.dates(col); break;
    case Kind::kCategory: cats_ = frame.categories(col); break;
  }
}

namespace {
uint64_t hash_whole(int64_t v, uint8_t cls) { return mix64(static_cast<uint64_t>(v) * 0x9E3779B97F4A7C15ULL + cls); }
CellKey whole(int64_t v) {
  CellKey k;
  k.cls = CellKey::kWhole;
  k.whole = v;
  return k;
}
}  // namespace

bool CellReader::is_null(int64_t row) const {
  switch (kind_) {
    case Kind::kText: return text_.is_null(row);
    case Kind::kInteger: return ints_.is_null(row);
    case Kind::kDecimal: return doubles_.is_null(row);
    case Kind::kBoolean: return bools_.is_null(row);
    case Kind::kDate: return dates_.is_null(row);
    case Kind::kCategory: return cats_.is_null(row);
  }
  return true;
}

CellKey CellReader::key(int64_t row, NullMode mode) const {
  CellKey k;
  if (is_null(row)) {
    if (mode == NullMode::kNullIsEmptyText) k.cls = CellKey::kText;
    return k;
  }
  switch (kind_) {
    case Kind::kText:
      k.cls = CellKey::kText;
      k.text = text_[row];
      return k;
    case Kind::kInteger: return whole(ints_[row]);
    case Kind::kBoolean: return whole(bools_[row] ? 1 : 0);
    case Kind::kCategory: return whole(cats_[row]);
    case Kind::kDate:
      k.cls = CellKey::kDate;
      k.whole = dates_[row];
      return k;
    case Kind::kDecimal: {
      double d = doubles_[row];
      if (d >= -9.2e18 && d <= 9.2e18 && static_cast<double>(static_cast<int64_t>(d)) == d) {
        return whole(static_cast<int64_t>(d));  // also folds -0.0 into 0
      }
      if (std::isnan(d)) d = std::numeric_limits<double>::quiet_NaN();
      k.cls = CellKey::kFraction;
      std::memcpy(&k.whole, &d, sizeof d);
      return k;
    }
  }
  return k;
}

uint64_t CellReader::hash(const CellKey& k) {
  switch (k.cls) {
    case CellKey::kText: return hash_bytes(k.text);
    case CellKey::kNull: return 0x6E756C6C6E756C6CULL;
    default: return hash_whole(k.whole, k.cls);
  }
}

void CellReader::prefetch(int64_t row) const {
  const void* at = nullptr;
  switch (kind_) {
    case Kind::kText:
      at = text_.offsets32 != nullptr ? static_cast<const void*>(text_.offsets32 + row)
                                      : static_cast<const void*>(text_.offsets64 + row);
      break;
    case Kind::kInteger:
      at = ints_.values != nullptr     ? static_cast<const void*>(ints_.values + row)
           : ints_.values32 != nullptr ? static_cast<const void*>(ints_.values32 + row)
                                       : static_cast<const void*>(ints_.values8 + row);
      break;
    case Kind::kDecimal:
      at = doubles_.values != nullptr ? static_cast<const void*>(doubles_.values + row)
                                      : static_cast<const void*>(doubles_.hundredths + row);
      break;
    case Kind::kDate:
      at = dates_.days != nullptr ? static_cast<const void*>(dates_.days + row)
                                  : static_cast<const void*>(dates_.micros + row);
      break;
    case Kind::kCategory:
      at = cats_.codes8 != nullptr ? static_cast<const void*>(cats_.codes8 + row)
                                   : static_cast<const void*>(cats_.codes32 + row);
      break;
    case Kind::kBoolean: return;
  }
  __builtin_prefetch(at);
}

namespace {

// The per-row loop of hash_rows for one view; hash_of(view, i) hashes a
// valid cell.
template <typename View, typename HashOf>
void fold_hashes(const View& view, int64_t begin, int64_t end, uint64_t null_hash, const uint8_t* chosen,
                 uint64_t* acc, HashOf hash_of) {
  const bool nulls = view.validity.has_nulls();
  for (int64_t i = begin; i < end; ++i) {
    if (chosen != nullptr && chosen[i] == 0) continue;
    const uint64_t h = nulls && view.is_null(i) ? null_hash : hash_of(view, i);
    acc[i - begin] = combine_hash(acc[i - begin], h);
  }
}

}  // namespace

void CellReader::hash_rows(int64_t begin, int64_t end, NullMode mode, const uint8_t* chosen, uint64_t* acc) const {
  CellKey null_key;
  if (mode == NullMode::kNullIsEmptyText) null_key.cls = CellKey::kText;
  const uint64_t null_hash = hash(null_key);
  switch (kind_) {
    case Kind::kText:
      if (text_.offsets32 != nullptr) {
        fold_hashes(text_, begin, end, null_hash, chosen, acc, [](const TextView& t, int64_t i) {
          const int32_t* o = t.offsets32;
          return hash_bytes(std::string_view(t.data + o[i], static_cast<size_t>(o[i + 1] - o[i])));
        });
      } else {
        fold_hashes(text_, begin, end, null_hash, chosen, acc,
                    [](const TextView& t, int64_t i) { return hash_bytes(t[i]); });
      }
      return;
    case Kind::kInteger:
      fold_hashes(ints_, begin, end, null_hash, chosen, acc,
                  [](const Int64View& v, int64_t i) { return hash_whole(v[i], CellKey::kWhole); });
      return;
    case Kind::kCategory:
      fold_hashes(cats_, begin, end, null_hash, chosen, acc,
                  [](const CategoryView& v, int64_t i) { return hash_whole(v[i], CellKey::kWhole); });
      return;
    case Kind::kDate:
      fold_hashes(dates_, begin, end, null_hash, chosen, acc,
                  [](const DateView& v, int64_t i) { return hash_whole(v[i], CellKey::kDate); });
      return;
    case Kind::kBoolean:
    case Kind::kDecimal:
      // Rare as keys: the general path.
      for (int64_t i = begin; i < end; ++i) {
        if (chosen != nullptr && chosen[i] == 0) continue;
        acc[i - begin] = combine_hash(acc[i - begin], hash(key(i, mode)));
      }
      return;
  }
}

void sort_by_hash(RowRef* first, RowRef* last, std::vector<RowRef>& scratch, std::vector<size_t>& start) {
  auto by_hash = [](const RowRef& a, const RowRef& b) { return a.hash < b.hash; };
  const auto n = static_cast<size_t>(last - first);
  if (n < 64) {
    std::sort(first, last, by_hash);
    return;
  }
  int bits = 1;
  while (bits < 16 && (n >> (bits + 3)) > 0) ++bits;
  const int shift = 32 - bits;
  start.assign((size_t{1} << bits) + 1, 0);
  for (const RowRef* r = first; r != last; ++r) ++start[(r->hash >> shift) + 1];
  for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
  scratch.resize(n);
  for (const RowRef* r = first; r != last; ++r) scratch[start[r->hash >> shift]++] = *r;
  // start[b] is now where bucket b ends.
  size_t from = 0;
  for (size_t b = 0; b + 1 < start.size(); ++b) {
    const size_t to = start[b];
    if (to - from > 1) {
      std::sort(scratch.begin() + static_cast<std::ptrdiff_t>(from), scratch.begin() + static_cast<std::ptrdiff_t>(to),
                by_hash);
    }
    from = to;
  }
  std::copy(scratch.begin(), scratch.end(), first);
}

}  // namespace calidad::internal
