// The incremental column converters: the outcome does not depend on how a
// column is chunked, and a column converts whole or not at all.
#include "domain/io/conversion/column_converters.h"

#include <arrow/json/from_string.h>
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/frame_arrow.h"
#include "support/date_formats.h"

namespace calidad {
namespace {

using test::DAY_US;
using test::days;
using test::format_index;

// Expected masks are written with format spellings, so the tests do not depend on bit positions.
uint8_t bits(std::initializer_list<std::string_view> formats) { return test::format_bits(formats); }

// Builds the Arrow column that the converters read, with an empty optional as a null. An empty
// string would be a value, not a null.
std::shared_ptr<arrow::Array> texts(const std::vector<std::optional<std::string>>& values) {
  arrow::StringBuilder b;
  for (const auto& v : values) {
    EXPECT_TRUE((v ? b.Append(*v) : b.AppendNull()).ok());
  }
  return b.Finish().ValueOrDie();
}

// Feeds `values` in chunks of `chunk` rows (slices, so offsets are exercised).
template <typename Converter>
void feed(Converter& c, const std::shared_ptr<arrow::Array>& all, int64_t chunk) {
  // Slice shares the buffers and moves the offset, so a converter that read from the start of the
  // buffer would see the first rows again. Arrow shortens the last slice: five rows in chunks of 2
  // come as 2, 2 and 1.
  for (int64_t i = 0; i < all->length(); i += chunk) c.consume(*all->Slice(i, chunk));
}

TEST(DateColumnConverter, SameOutcomeWhateverTheChunking) {
  // The leading null and the late deciding value are deliberate: rows before "31-12-99" fit two
  // formats, and in chunks of 1 they are consumed long before the choice is settled.
  const auto col = texts({std::nullopt, "10-11-12", std::nullopt, "01-02-24", "31-12-99"});
  for (const int64_t chunk : {1, 2, 5}) {
    SCOPED_TRACE(chunk);
    DateColumnConverter c;
    feed(c, col, chunk);
    // "31-12-99" rules out "%y-%m-%d" (day 99), leaving "%d-%m-%y".
    ASSERT_EQ(c.formats(), bits({"%d-%m-%y"}));
    // finish() takes the index of one format, which should be among those left in formats().
    auto out = c.finish(format_index("%d-%m-%y"));
    ASSERT_EQ(out->length(), 5);
    EXPECT_EQ(out->null_count(), 2);
    // The type is asserted before the static_cast below, which does no check of its own.
    ASSERT_EQ(out->type_id(), arrow::Type::DATE32);
    const auto& d = static_cast<const arrow::Date32Array&>(*out);
    EXPECT_TRUE(d.IsNull(0));
    // "10-11-12" is 10 November 2012 here, not 12 November 2010. The day-first reading must still
    // be available for rows consumed while both formats were open.
    EXPECT_EQ(d.Value(1), days(2012, 11, 10));
    EXPECT_EQ(d.Value(3), days(2024, 2, 1));
    EXPECT_EQ(d.Value(4), days(1999, 12, 31));
  }
}

// An ambiguous column is not settled by the converter: both bits stay set and the caller picks one
// through finish().
TEST(DateColumnConverter, AmbiguousColumnKeepsBothReadings) {
  DateColumnConverter c;
  c.consume(*texts({"10-11-12", "01-02-03"}));
  ASSERT_EQ(c.formats(), bits({"%y-%m-%d", "%d-%m-%y"}));
  auto year_first = c.finish(format_index("%y-%m-%d"));
  EXPECT_EQ(static_cast<const arrow::Date32Array&>(*year_first).Value(0), days(2010, 11, 12));
}

TEST(DateColumnConverter, MixedFormatsOrTimesFail) {
  // Three ways to end with no format: values that are valid alone but share no format, a value
  // with a time, and a date that does not exist (30 February).
  for (const auto& col : {texts({"2024-01-15", "15/01/2024"}), texts({"2024-01-15 00:00:00"}),
                          texts({"2024-01-15", "2024-02-30"})}) {
    DateColumnConverter c;
    // Chunks of one row make the mask carry over between calls; a mask started afresh in each call
    // would end with the format of the last value.
    feed(c, col, 1);
    EXPECT_EQ(c.formats(), 0);
  }
  DateColumnConverter all_null;
  all_null.consume(*texts({std::nullopt, std::nullopt}));
  // Nulls rule nothing out, so the full mask remains and format 0 is a valid choice for finish().
  EXPECT_EQ(all_null.formats(), ALL_DATE_FORMATS);
  EXPECT_EQ(all_null.finish(0)->null_count(), 2);
}

TEST(NumberColumnConverter, ConvertsWholeOrNotAtAll) {
  // Decimals are kept as hundredths while every value is one (a value
  // that is not, first or later, turns the column to doubles); either way
  // they read as the doubles the texts spell.
  const struct {
    std::vector<std::optional<std::string>> values;
    const char* doubles;
    // The storage follows from the values: decimal32(9, 2) holds nine digits, two of them
    // decimals. "-0.125" needs three decimals, "10000000.00" needs ten digits and "-0" would lose
    // its sign, so those columns become doubles.
    const char* storage;
  } decimals[] = {
      {{"1.5", std::nullopt, "-2"}, "[1.5, null, -2]", "decimal32(9, 2)"},
      {{"1.5", std::nullopt, "-0.125", "7"}, "[1.5, null, -0.125, 7]", "double"},
      {{"1e300", "0.01"}, "[1e300, 0.01]", "double"},
      {{"-0", "0"}, "[-0.0, 0.0]", "double"},
      {{"9999999.99", "-9999999.99"}, "[9999999.99, -9999999.99]", "decimal32(9, 2)"},
      {{"10000000.00"}, "[10000000]", "double"},
  };
  for (const auto& d : decimals) {
    // The value that forces doubles may come in the first chunk or in a later one, after rows
    // already held as hundredths. Both must end in the same storage.
    for (const int64_t chunk : {1, 2, 10}) {
      SCOPED_TRACE(std::string(d.doubles) + ", chunks of " + std::to_string(chunk));
      NumberColumnConverter c(Target::kDecimal);
      feed(c, texts(d.values), chunk);
      ASSERT_TRUE(c.ok());
      auto out = c.finish();
      EXPECT_EQ(out->type()->ToString(), d.storage);
      const auto doubles = decimals_as_doubles(out);
      const auto expected = arrow::json::ArrayFromJSONString(arrow::float64(), d.doubles).ValueOrDie();
      // By default Arrow treats 0.0 and -0.0 as equal. Turning that off makes the "-0" row prove
      // that the sign survives.
      EXPECT_TRUE(doubles->Equals(*expected, arrow::EqualOptions().signed_zeros_equal(false)))
          << doubles->ToString();
    }
  }
  {
    NumberColumnConverter c(Target::kEntero);
    // "3.0" is a whole number but not spelled as an integer, so the column fails, and the valid
    // "4" after it does not bring it back.
    feed(c, texts({"1", "2", "3.0", "4"}), 1);
    EXPECT_FALSE(c.ok());
  }
  {
    NumberColumnConverter c(Target::kCategoria);
    // One more than the largest 32-bit integer. Categories are stored as int32, so this value has
    // no place in the dictionary.
    feed(c, texts({"2147483648"}), 1);
    EXPECT_FALSE(c.ok());
  }
}

TEST(NumberColumnConverter, CategoriesAreSortedDistinctValues) {
  // Values in 8 bits, values beyond them (the first one after 8-bit ones),
  // and more than CATEGORY_NARROW_MAX categories: sorted categories, the
  // Frame's layout (8-bit codes up to CATEGORY_NARROW_MAX categories).
  std::vector<std::optional<std::string>> many;
  // These 256 values fit in 8 bits, yet the expected codes are 32-bit: the number of categories
  // sets the width of the codes, not the size of the values. The row with 2000000000 shows the
  // opposite case, a large value with 8-bit codes.
  for (int v = -128; v < 128; ++v) many.push_back(std::to_string(v));
  many.push_back(std::nullopt);
  const struct {
    const char* name;
    std::vector<std::optional<std::string>> values;
    const char* type;
  } cases[] = {
      {"small codes", {"5", "1", std::nullopt, "5", "3"}, "dictionary<values=int32, indices=int8, ordered=0>"},
      {"large values", {"7", "-5", "2000000000", "-5", std::nullopt}, "dictionary<values=int32, indices=int8, ordered=0>"},
      {"256 categories", many, "dictionary<values=int32, indices=int32, ordered=0>"},
  };
  for (const auto& c : cases) {
    for (const int chunk : {1, 2, 1000}) {
      SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
      NumberColumnConverter conv(Target::kCategoria);
      feed(conv, texts(c.values), chunk);
      ASSERT_TRUE(conv.ok());
      auto out = conv.finish();
      ASSERT_EQ(out->type()->ToString(), c.type);
      const auto& dict = static_cast<const arrow::DictionaryArray&>(*out);
      const auto& d = static_cast<const arrow::Int32Array&>(*dict.dictionary());
      // A strict less-than proves two things at once: the categories are sorted and none is
      // repeated.
      for (int64_t k = 1; k < d.length(); ++k) EXPECT_LT(d.Value(k - 1), d.Value(k));
      for (int64_t i = 0; i < out->length(); ++i) {
        // Nulls are tested first, since a null row has no meaningful code to look up in the
        // dictionary.
        if (!c.values[static_cast<size_t>(i)]) {
          EXPECT_TRUE(out->IsNull(i));
          continue;
        }
        // Each code is turned back into its category's text. This works because the inputs are
        // written as std::to_string writes them, without plus signs or leading zeros.
        EXPECT_EQ(std::to_string(d.Value(dict.GetValueIndex(i))), *c.values[static_cast<size_t>(i)]);
      }
    }
  }
}

// ---- Field values and pieces -------------------------------------------------------

// A column given as CSV fields ("" is null) and the same column as an array.
struct FieldColumn {
  const char* name;
  // The views point at string literals, which outlive the tests.
  std::vector<std::string_view> fields;
};

// Gives the reference its input through the other entry point, consume(), so the tests compare the
// two ways in as well as the joining.
std::shared_ptr<arrow::Array> array_of(const std::vector<std::string_view>& fields) {
  std::vector<std::optional<std::string>> values;
  for (const std::string_view f : fields) {
    values.push_back(f.empty() ? std::nullopt : std::optional<std::string>(std::string(f)));
  }
  return texts(values);
}

// Converts `fields` in pieces cut at `cuts` (row indices), each piece by a
// converter of its own fed with consume_fields, joined with append().
template <typename Converter, typename... Args>
void in_pieces(Converter& whole, const std::vector<std::string_view>& fields, const std::vector<size_t>& cuts,
               Args... args) {
  // With five fields, the cuts {1, 3} give rows [0, 1), [1, 3) and [3, 5). Cuts must ascend and
  // stay within the size, or subspan() would reach outside the fields.
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(fields.size());
  for (const size_t to : ends) {
    // The arguments are used again for each piece, so they are passed as copies and not moved.
    // Dates need none; numbers need their target.
    Converter piece(args...);
    piece.consume_fields(std::span<const std::string_view>(fields).subspan(from, to - from));
    whole.append(piece);
    from = to;
  }
}

// No cut gives one piece with the whole column. A cut at 0 gives an empty first piece and the
// repeated 2 an empty one in the middle, so append() must accept a piece without rows.
const std::vector<std::vector<size_t>> CUTS = {{}, {0}, {1}, {2}, {1, 3}, {2, 2, 4}};

TEST(DateColumnConverter, PiecesOfFieldsJoinAsOneArrayConverts) {
  // "formats that only pieces admit" cut at 2 gives two pieces that each fit one format while the
  // joined column fits none: joining has to intersect the masks. In "ambiguous until the last row"
  // a later piece narrows what earlier ones left open.
  const std::vector<FieldColumn> columns = {
      {"nulls before the first value", {"", "", "15/01/2024", "", "01/02/2024"}},
      {"nulls after the last value", {"2024-01-15", "", "", ""}},
      {"ambiguous until the last row", {"10-11-12", "01-02-03", "", "31-12-99"}},
      {"ambiguous to the end", {"10-11-12", "", "01-02-03"}},
      {"formats that only pieces admit", {"2024-01-15", "2024-01-16", "15/01/2024", "16/01/2024"}},
      {"a value no format admits", {"2024-01-15", "", "2024-02-30", "2024-03-01"}},
      {"every row null", {"", "", ""}},
  };
  for (const FieldColumn& c : columns) {
    DateColumnConverter reference;
    reference.consume(*array_of(c.fields));
    for (const auto& cuts : CUTS) {
      SCOPED_TRACE(std::string(c.name) + ", cuts " + testing::PrintToString(cuts));
      // Cuts ascend, so the last is the largest. One equal to the size is kept and gives an empty
      // last piece.
      if (!cuts.empty() && cuts.back() > c.fields.size()) continue;
      DateColumnConverter joined;
      in_pieces(joined, c.fields, cuts);
      ASSERT_EQ(joined.formats(), reference.formats());
      // With no format left there are no dates to compare; agreeing on the failure is the whole
      // test for that column.
      if (reference.formats() == 0) continue;
      EXPECT_EQ(joined.length(), reference.length());
      // Every format left holds the same dates (each finish hands its
      // buffers over, so a fresh pair per format).
      for (int f = 0; f < 8; ++f) {
        // Formats already ruled out are passed over, as finish() is meant for one of those left.
        if (((reference.formats() >> f) & 1) == 0) continue;
        DateColumnConverter expected;
        expected.consume(*array_of(c.fields));
        DateColumnConverter got;
        in_pieces(got, c.fields, cuts);
        EXPECT_TRUE(got.finish(f)->Equals(*expected.finish(f))) << "format " << f;
      }
    }
  }
}

TEST(NumberColumnConverter, PiecesOfFieldsJoinAsOneArrayConverts) {
  const struct {
    Target target;
    FieldColumn column;
  } cases[] = {
      {Target::kDecimal, {"decimals with nulls", {"1.5", "", "-2", " 3e2 ", ""}}},
      {Target::kEntero, {"integers", {"", "7", "-9223372036854775808", "12"}}},
      {Target::kEntero, {"integers past 8 bits late", {"1", "", "3", "300", "-5"}}},
      {Target::kDecimal, {"decimals past hundredths late", {"1.5", "", "2.25", "0.125", "3"}}},
      {Target::kEntero, {"an integer that is not", {"1", "2", "3.0", "4"}}},
      {Target::kCategoria, {"categories", {"5", "1", "", "5", "3"}}},
      {Target::kCategoria, {"categories past 8 bits late", {"5", "1", "", "300", "-200", "3"}}},
      {Target::kCategoria, {"categories past 8 bits early", {"1000", "1", "", "3"}}},
      {Target::kCategoria, {"a category beyond 32 bits", {"5", "1", "2147483648"}}},
  };
  for (const auto& c : cases) {
    for (const auto& cuts : CUTS) {
      SCOPED_TRACE(std::string(c.column.name) + ", cuts " + testing::PrintToString(cuts));
      if (!cuts.empty() && cuts.back() > c.column.fields.size()) continue;
      NumberColumnConverter reference(c.target);
      reference.consume(*array_of(c.column.fields));
      NumberColumnConverter joined(c.target);
      in_pieces(joined, c.column.fields, cuts, c.target);
      // Success and failure must match first: a bad value in one piece has to fail the joined
      // column just as it fails the column read whole.
      ASSERT_EQ(joined.ok(), reference.ok());
      if (!reference.ok()) continue;
      EXPECT_EQ(joined.length(), reference.length());
      // Arrow's Equals compares types too, so the joined column must end in the same storage and
      // code width as the reference, not just hold equal numbers.
      EXPECT_TRUE(joined.finish()->Equals(*reference.finish()));
    }
  }
}

TEST(NumberColumnConverter, AFailedPieceFailsTheColumn) {
  NumberColumnConverter whole(Target::kDecimal);
  NumberColumnConverter good(Target::kDecimal);
  NumberColumnConverter bad(Target::kDecimal);
  const std::vector<std::string_view> ok_fields = {"1", "2"};
  // The first field is a valid number, so the piece fails as a whole because of its second one.
  const std::vector<std::string_view> bad_fields = {"3", "n/a"};
  good.consume_fields(ok_fields);
  bad.consume_fields(bad_fields);
  whole.append(good);
  ASSERT_TRUE(whole.ok());
  // The column was good until now: the failure has to come across from the piece even though the
  // rows already joined were valid.
  whole.append(bad);
  EXPECT_FALSE(whole.ok());
  whole.append(good);  // a failed column stays failed
  EXPECT_FALSE(whole.ok());
}

}  // namespace
}  // namespace calidad
