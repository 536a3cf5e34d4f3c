/*
 * Checks the steps that bring table rows with equal keys together: hashing columns into one
 * accumulator per row, sorting row references by hash, and splitting the sorted references into
 * groups. The hash only places candidates next to each other; a comparison of the real keys
 * decides which rows belong together. References must therefore be sorted by hash before they are
 * split. The hashing and sorting tests compare with a plain reference computation, and the
 * grouping test with groups worked out by hand.
 */
#include "core/row_groups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>

namespace calidad::internal {
namespace {

TEST(RowGroups, ColumnHashesEqualTheCellByCellHashes) {
  // Every kind with nulls, text without nulls, in both null modes, over all
  // rows and over chosen rows of a slice: hash_rows folds exactly the value
  // hash(key(i, mode)) into the row's accumulator and leaves the rows it
  // does not choose alone.
  using std::nullopt;
  const Frame f = FrameBuilder()
                      .text("t", {"a", nullopt, "", "a much longer text than eight bytes"})
                      .text("t2", {"x", "y", "", "z"})
                      .integer("i", {1, -2, nullopt, 1})
                      .decimal("d", {-0.5, 3.0, nullopt, 1e300})
                      .boolean("b", {true, nullopt, false, true})
                      .date("f", {"2024-01-15", "1909-12-31 23:59:59", nullopt, "2024-01-15"})
                      .category("c", {5, nullopt, 5, 52})
                      .build();
  const std::vector<uint8_t> mask = {1, 0, 1, 1};
  for (int col = 0; col < f.num_columns(); ++col) {
    const CellReader reader(f, col);
    for (const NullMode mode : {NullMode::kNullIsValue, NullMode::kNullIsEmptyText}) {
      for (const bool masked : {false, true}) {
        // The slice from row 1 tells the two index bases apart: the mask is read by absolute row,
        // the accumulator by offset from begin. For row 2 of that slice these are mask[2] and
        // acc[1].
        for (const auto& [begin, end] : {std::pair<int64_t, int64_t>{0, 4}, {1, 4}}) {
          SCOPED_TRACE(f.column_name(col) + (mode == NullMode::kNullIsValue ? " null is a value" : " null is empty text") +
                       (masked ? ", masked" : "") + ", rows from " + std::to_string(begin));
          std::vector<uint64_t> acc;
          // Each row starts from a different value, so a hash folded into the wrong slot, or one
          // that overwrites instead of combining, gives a mismatch.
          for (int64_t i = begin; i < end; ++i) acc.push_back(static_cast<uint64_t>(i) * 1000003);
          const std::vector<uint64_t> before = acc;
          reader.hash_rows(begin, end, mode, masked ? mask.data() : nullptr, acc.data());
          for (int64_t i = begin; i < end; ++i) {
            const auto k = static_cast<size_t>(i - begin);
            const uint64_t expected = masked && mask[static_cast<size_t>(i)] == 0
                                          ? before[k]
                                          : combine_hash(before[k], CellReader::hash(reader.key(i, mode)));
            EXPECT_EQ(acc[k], expected) << "row " << i;
          }
        }
      }
    }
  }
}

TEST(RowGroups, RadixSortOrdersLargeInputsByHash) {
  // Few distinct hashes, fully random ones, hashes that differ only below the
  // radix digits, one hash for every row, and ranges too short for the
  // radix pass: sorted by hash, rows kept.
  struct Case {
    const char* name;
    size_t size;
    uint32_t (*make)(std::mt19937&);
  };
  // The first generator yields at most 5000 distinct hashes, about 40 rows each; multiplying by an
  // odd constant keeps them distinct modulo 2^32 while spreading them over the high bits. Sizes 63
  // and 64 sit on either side of the radix threshold.
  const Case cases[] = {
      {"5000 values", 200'000, [](std::mt19937& g) -> uint32_t { return g() % 5000 * 2654435761U; }},
      {"random", 200'000, [](std::mt19937& g) -> uint32_t { return static_cast<uint32_t>(g()); }},
      {"low bits only", 200'000, [](std::mt19937& g) -> uint32_t { return 0xABCD0000U | (g() & 0xFFFF); }},
      {"one hash", 200'000, [](std::mt19937&) -> uint32_t { return 42U; }},
      {"short", 63, [](std::mt19937& g) -> uint32_t { return static_cast<uint32_t>(g()); }},
      {"just long enough", 64, [](std::mt19937& g) -> uint32_t { return static_cast<uint32_t>(g()); }},
  };
  // One pair of work vectors serves every case, so the sort must not depend on receiving them
  // empty.
  std::vector<RowRef> scratch;
  std::vector<size_t> start;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(7);
    std::vector<RowRef> refs(c.size);
    for (size_t i = 0; i < refs.size(); ++i) refs[i] = {c.make(rng), static_cast<uint32_t>(i)};
    std::vector<RowRef> expected = refs;
    sort_by_hash(refs.data(), refs.data() + refs.size(), scratch, start);
    // The order among equal hashes is left open, so only the hashes are compared with this
    // reference; the rows are checked separately below.
    std::sort(expected.begin(), expected.end(), [](const RowRef& a, const RowRef& b) { return a.hash < b.hash; });
    ASSERT_EQ(refs.size(), expected.size());
    for (size_t i = 0; i < refs.size(); ++i) ASSERT_EQ(refs[i].hash, expected[i].hash) << i;
    // Row numbers are the initial positions, so with the size unchanged, no row seen twice also
    // means no row lost.
    std::vector<bool> seen(refs.size(), false);
    for (const RowRef& r : refs) {
      ASSERT_FALSE(seen[r.row]) << "row " << r.row << " twice";
      seen[r.row] = true;
    }
  }
}

TEST(RowGroups, EqualHashesWithDifferentKeysStaySeparateGroups) {
  // Rows 0..5 all collide on one hash; their real keys are 0,1,0,2,1,0.
  const std::vector<int> key = {0, 1, 0, 2, 1, 0};
  std::vector<RowRef> refs;
  for (uint32_t r = 0; r < key.size(); ++r) refs.push_back({42, r});
  // Row 6 has a hash of its own and no entry in key, which is why the equality function below
  // compares it by row number instead of looking it up.
  refs.push_back({7, 6});
  std::sort(refs.begin(), refs.end(), [](const RowRef& a, const RowRef& b) { return a.hash < b.hash; });
  std::vector<std::vector<uint32_t>> groups;
  // The first function decides whether two references share a key, and the second receives each
  // group as a half-open range. Colliding rows 0 to 5 must split by key into {0, 2, 5}, {1, 4} and
  // {3}, although their hashes are all 42.
  for_each_group(
      refs, [&](const RowRef& a, const RowRef& b) { return a.row == 6 || b.row == 6 ? a.row == b.row : key[a.row] == key[b.row]; },
      [&](const RowRef* f, const RowRef* l) {
        std::vector<uint32_t> rows;
        for (const RowRef* r = f; r != l; ++r) rows.push_back(r->row);
        std::sort(rows.begin(), rows.end());
        groups.push_back(rows);
      });
  // Neither the order of groups nor that of rows within a group is being tested, so both are
  // sorted before the comparison.
  std::sort(groups.begin(), groups.end());
  EXPECT_EQ(groups, (std::vector<std::vector<uint32_t>>{{0, 2, 5}, {1, 4}, {3}, {6}}));
}

}  // namespace
}  // namespace calidad::internal
